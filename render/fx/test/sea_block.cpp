// The deep-sea test block (see sea_block.h).
#include "render/fx/test/sea_block.h"

#include <cmath>

#include "render/fx/deepsea.h"
#include "render/ui/scene_fx.h"

namespace fx_test {

using namespace render;

std::vector<UI_Vec4> sea_values(const Sea_Case& c, float x0, float width, float height) {
    std::vector<UI_Vec4> v(fx::deepsea_slots, UI_Vec4{{0, 0, 0, 0}});
    const float eye_y = c.height > 0 ? c.height : fx::deepsea_floor_height(0, 0, 5) + 2.6f;
    const float n = std::sqrt(1 + c.look_up * c.look_up);
    const float fy = c.look_up / n, fz = -1 / n;
    v[scene_cam_pos] = {{0, eye_y, 0, 1}};
    v[scene_cam_right] = {{1, 0, 0, 0.38386f}};
    v[scene_cam_up] = {{0, -fz, fy, 12.25f}};
    v[scene_cam_fwd] = {{0, fy, fz, c.flags}};
    v[scene_desk] = {{0, 0, width, height}};
    v[scene_view] = {{x0, 0, 1, 0}};
    v[fx::deepsea_water] = {{c.darkness, 0.38f, 0.5f, 1}};
    v[fx::deepsea_light] = {{1, c.lamps, 0.55f, c.detail}};
    v[fx::deepsea_lamp] = {{0, -0.08f, 0, 0}};
    v[fx::deepsea_port] = {{c.port_shape, 0.45f, 0.35f, 0}};
    // kind, centre, length, facing, glow
    struct Thing {
        float kind, x, y, z, length, fx, fy, fz, glow;
    };
    const Thing things[] = {
        {0, -1.5f, eye_y - 0.3f, -5, 0.5f, 1, 0, 0, 1},   // a lanternfish
        {2, 2, eye_y - 1, -9, 1.3f, -1, 0, 0, 0.9f},      // an anglerfish's lure
        {3, 0.5f, eye_y + 0.4f, -7, 1.5f, 0, 1, 0, 0.5f}, // a jellyfish's light
        {10, -0.5f, eye_y - 0.8f, -4, 3, 0, 0, -1, 0.1f}, // a shrimp swarm
        {4, 1, 0, -6, 0.4f, 1, 0, 0, 0},                  // a crab (no light)
        {5, -3, eye_y - 1.5f, -12, 2.5f, 1, 0, 0, 0.8f},  // an eel's tail light
    };
    int k = 0;
    for (const Thing& t : things) {
        if (k >= c.creatures) break;
        v[fx::deepsea_body + k] = {{t.x, t.y, t.z, t.length}};
        v[fx::deepsea_head + k] = {{t.fx, t.fy, t.fz, t.kind}};
        v[fx::deepsea_move + k] = {{1.3f * (float)k, 0.2f, t.glow, 0.37f + 0.1f * (float)k}};
        ++k;
    }
    v[fx::deepsea_count] = {{(float)k, 5, 0, 0}};
    return v;
}

} // namespace fx_test
