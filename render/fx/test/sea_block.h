// Scene blocks for the scene programs' tests and benchmarks. The deep sea as the world writes
// it: the camera 2.6 m over the floor at the origin looking along -z and a little down (or
// from a given height), the lamps, the water, and creatures with their lights near the camera.
// The planetarium: the camera 3.2 radii from an Earth with air, a ringed giant, a moon and a
// comet beyond it, the Sun in view. The black hole on its camera's orbit.
#pragma once

#include <array>
#include <vector>

#include "render/ui/pixel_fx.h"
#include "render/ui/ui_draw.h"

namespace fx_test {

struct Sea_Case {
    const char* what;
    float height;     // the camera's y; 0: 2.6 m over the floor
    float look_up;    // the forward vector's y
    float flags;      // 1 still, 2 porthole
    float detail;     // light.w
    float darkness;   // water.x
    float lamps;      // light.y
    float port_shape; // port.x
    int creatures;
};

// The block of a region whose top left is x0 on a desktop of width x height.
std::vector<render::UI_Vec4> sea_values(const Sea_Case& c, float x0, float width, float height);

struct Sky_Case {
    const char* what;
    float flags;    // 1 flare, 2 glare, 4 reduced motion, 8 illustrated
    int bodies;     // 0: the sky, the Sun and the lens alone
    float sun_near; // 0: the Sun at 1 AU; else its distance, straight ahead
    float time;
};
std::vector<render::UI_Vec4> sky_values(const Sky_Case& c, float x0, float width, float height);

// The black hole as the scene drawing writes it at time t: the camera on its orbit 26 horizon
// radii out with a rolled horizon, the disk, the planet and the galaxy; flags 1 still, 2 the
// planet, 4 the galaxy; darkness 0..1.
std::vector<render::UI_Vec4> hole_values(float t, float flags, float darkness, float x0,
                                         float width, float height);

// A twin's pixel (x, y) of a 320 x 180 region for a block (padded to 256 slots, no images).
std::array<float, 4> twin_pixel(render::Scene_Soft twin, const std::vector<render::UI_Vec4>& block,
                                float x, float y, float amount = 1);
// Whether two blocks give a twin the same picture on a grid of pixels.
bool same_twin_picture(render::Scene_Soft twin, const std::vector<render::UI_Vec4>& a,
                       const std::vector<render::UI_Vec4>& b);

} // namespace fx_test
