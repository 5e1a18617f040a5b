// The deep-sea test block (see sea_block.h).
#include "render/fx/test/sea_block.h"

#include <array>
#include <cmath>

#include "render/fx/deepsea.h"
#include "render/ui/scene_fx.h"

namespace fx_test {

using namespace render;

// Fills a block for a camera above x = 0, z = 0 that looks towards negative z. All slots start at
// zero, so those of creatures not asked for stay empty.
std::vector<UI_Vec4> sea_values(const Sea_Case& c, float x0, float width, float height) {
    std::vector<UI_Vec4> v(fx::deepsea_slots, UI_Vec4{{0, 0, 0, 0}});
    // A height of 0 or less counts as not given and puts the eye 2.6 above the sea floor at that
    // point.
    const float eye_y = c.height > 0 ? c.height : fx::deepsea_floor_height(0, 0, 5) + 2.6f;
    // Brings the direction (0, look_up, -1) to length 1. With `look_up` 0.75, `n` is 1.25 and the
    // camera looks along (0, 0.6, -0.8).
    const float n = std::sqrt(1 + c.look_up * c.look_up);
    const float fy = c.look_up / n, fz = -1 / n;
    v[scene_cam_pos] = {{0, eye_y, 0, 1}};
    v[scene_cam_right] = {{1, 0, 0, 0.38386f}};
    // This is right x forward, so it stays at right angles to the view however far the camera
    // tilts. The fourth numbers of the camera slots are separate inputs, not parts of the vectors.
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
    // The order matters: a case with `creatures` 2 gets the first two rows. Apart from the crab,
    // heights are relative to the eye, so the creatures move with the camera when the case changes
    // its height.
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
        // Entry `k` of the three runs of slots describes one creature, so all three must use the
        // same index.
        v[fx::deepsea_body + k] = {{t.x, t.y, t.z, t.length}};
        v[fx::deepsea_head + k] = {{t.fx, t.fy, t.fz, t.kind}};
        v[fx::deepsea_move + k] = {{1.3f * (float)k, 0.2f, t.glow, 0.37f + 0.1f * (float)k}};
        ++k;
    }
    // The number of creatures written, not the number asked for: a case asking for 20 gets 6.
    v[fx::deepsea_count] = {{(float)k, 5, 0, 0}};
    return v;
}

std::vector<UI_Vec4> sky_values(const Sky_Case& c, float x0, float width, float height) {
    // Slots 0 to 88; the last one holds the count of bodies.
    std::vector<UI_Vec4> v(89, UI_Vec4{{0, 0, 0, 0}});
    v[scene_cam_pos] = {{0, 0, 0, 1}};
    v[scene_cam_right] = {{1, 0, 0, 0.3443276f}}; // a vertical field of view of 38 degrees
    v[scene_cam_up] = {{0, 0, 1, c.time}};
    v[scene_cam_fwd] = {{0, 1, 0, c.flags}};
    v[scene_desk] = {{0, 0, width, height}};
    v[scene_view] = {{x0, 0, 1, 0}};
    // A positive `sun_near` places the sun that far ahead along y, nearly in the middle of the
    // view; otherwise it stands to one side at a distance of about 1.
    v[6] = c.sun_near > 0 ? UI_Vec4{{0.0004f, c.sun_near, 0.0002f, 0.004650467f}}
                          : UI_Vec4{{0.3f, 0.95f, 0.05f, 0.004650467f}};
    v[7] = {{1.3f, 2.0f, 1.8f, 1.1f}};
    struct Body {
        float x, y, z, r, px, py, pz, w, kind, ar, ag, ab, air, inner, outer, opacity;
    };
    const Body bodies[] = {
        // an Earth with air, 3.2 radii ahead and a little aside
        {0.00002f, 0.000136f, -0.00001f, 0.0000426f, 0, 0.3978f, 0.9175f, 1.0f, 0, 0.3f, 0.55f,
         1.0f, 0.018f, 0, 0, 0},
        // a ringed giant beyond it
        {0.00025f, 0.0009f, 0.00006f, 0.00009f, 0.1045f, 0.3134f, 0.9439f, 0.3f, 1, 0.85f, 0.78f,
         0.6f, 0.01f, 1.239f, 2.27f, 0.9f},
        // a moon
        {-0.00007f, 0.00011f, 0.00002f, 0.0000116f, 0, 0, 1, 2.0f, 3, 0, 0, 0, 0, 0, 0, 0},
        // a comet
        {-0.0003f, 0.0008f, 0.0001f, 0.00002f, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0},
    };
    int k = 0;
    for (const Body& b : bodies) {
        if (k >= c.bodies) break;
        // Each body is spread over five runs of 16 slots, starting at 8, 24, 40, 56 and 72. Body 1
        // thus fills 9, 25, 41, 57 and 73; a 17th body would run into the next run.
        v[8 + k] = {{b.x, b.y, b.z, b.r}};
        v[24 + k] = {{b.px, b.py, b.pz, b.w}};
        v[40 + k] = {{-1, -1, -1, b.kind}};
        v[56 + k] = {{b.ar, b.ag, b.ab, b.air}};
        // An outer radius of 0 means no ring; of these bodies only the giant has one.
        v[72 + k] =
            b.outer > 0 ? UI_Vec4{{b.inner, b.outer, -1, b.opacity}} : UI_Vec4{{0, 0, -1, 0}};
        ++k;
    }
    v[88] = {{(float)k, 0.00004f, 0, 0}};
    return v;
}

std::vector<UI_Vec4> hole_values(float t, float flags, float darkness, float x0, float width,
                                 float height) {
    // Turns a point about the y axis by `a` and leaves its height alone.
    auto R = [](float a, float x, float y, float z) {
        return std::array<float, 3>{x * std::cos(a) + z * std::sin(a), y,
                                    z * std::cos(a) - x * std::sin(a)};
    };
    // Divides by the length, so the vector must not be zero.
    auto unit = [](std::array<float, 3> v) {
        const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::array<float, 3>{v[0] / n, v[1] / n, v[2] / n};
    };
    // One full turn takes 2400 of `t`, so 600 is a quarter turn. Meanwhile the elevation `e`
    // swings between 4 and 7 degrees and the distance `d` between 24 and 28.
    const float a = 2 * (float)M_PI * t / 2400;
    const float e = (1.5f * std::sin(t / 170) + 5.5f) * (float)M_PI / 180;
    const float d = 2 * std::sin(-t / 230) + 26;
    const auto pos = R(a, 3, d * std::sin(e), -d * std::cos(e));
    const auto at = R(a, 6.5f, 0, 0);
    const auto fwd = unit({at[0] - pos[0], at[1] - pos[1], at[2] - pos[2]});
    const auto right = unit({-fwd[2], 0, fwd[0]}); // fwd x (0, 1, 0)
    // Right x forward; both have length 1 and are at right angles, so this needs no `unit`.
    const std::array<float, 3> up{right[1] * fwd[2] - right[2] * fwd[1],
                                  right[2] * fwd[0] - right[0] * fwd[2],
                                  right[0] * fwd[1] - right[1] * fwd[0]};
    std::array<float, 3> r2, u2;
    for (int k = 0; k < 3; ++k) {
        // Rolls the camera about its line of sight by 17 degrees, whose cosine and sine these are.
        // Both lines read the unrolled vectors, which is why the results go to new arrays.
        r2[k] = right[k] * 0.9563048f - up[k] * 0.2923717f;
        u2[k] = up[k] * 0.9563048f + right[k] * 0.2923717f;
    }
    // The galaxy turns at 0.8 of the camera's rate and so drifts across the view, while the planet
    // turns with the camera's orbit.
    const auto galaxy = unit(R(0.8f * a, 0.22f, 0.1f, 0.97f));
    const auto planet = R(a, 11, 2.1f, -12);
    std::vector<UI_Vec4> v(11, UI_Vec4{{0, 0, 0, 0}});
    v[scene_cam_pos] = {{pos[0], pos[1], pos[2], 1}};
    v[scene_cam_right] = {{r2[0], r2[1], r2[2], 0.3225094f}};
    // Only the time stored in the block wraps, so 43210 becomes 10; the camera path above uses the
    // full `t`.
    v[scene_cam_up] = {{u2[0], u2[1], u2[2], std::fmod(t, 43200.0f)}};
    v[scene_cam_fwd] = {{fwd[0], fwd[1], fwd[2], flags}};
    v[scene_desk] = {{0, 0, width, height}};
    v[scene_view] = {{x0, 0, 1, 0}};
    v[6] = {{2.6f, 14, 1, 1}};
    v[7] = {{1, 1, 1, darkness}};
    v[8] = {{planet[0], planet[1], planet[2], 0.3f}};
    v[9] = {{galaxy[0], galaxy[1], galaxy[2], 0.16f}};
    v[10] = {{7, 0, 0, 0}};
    return v;
}

std::array<float, 4> twin_pixel(Scene_Soft twin, const std::vector<UI_Vec4>& block, float x,
                                float y, float amount) {
    // The twin gets a block of full size with zeros after the given values, so slots beyond a
    // short block can be read. The given block must not be longer than `scene_block_max`, or the
    // copy would write past the end.
    std::vector<UI_Vec4> full(scene_block_max, UI_Vec4{{0, 0, 0, 0}});
    std::copy(block.begin(), block.end(), full.begin());
    Scene_In in{};
    // Samples the middle of the pixel: x = 2 becomes 2.5.
    in.pos[0] = x + 0.5f, in.pos[1] = y + 0.5f;
    in.size[0] = 320, in.size[1] = 180;
    in.amount = amount;
    const Scene_Env env{full.data(), nullptr};
    std::array<float, 4> out{};
    twin(in, env, out.data());
    return out;
}

// Compares 14 rows of 29 pixels spread over the 320 x 180 picture and stops at the first
// difference. The match must be exact in all four channels, but a change that falls between the
// sampled pixels goes unnoticed.
bool same_twin_picture(Scene_Soft twin, const std::vector<UI_Vec4>& a,
                       const std::vector<UI_Vec4>& b) {
    for (float y = 3; y < 180; y += 13)
        for (float x = 2; x < 320; x += 11)
            if (twin_pixel(twin, a, x, y) != twin_pixel(twin, b, x, y)) return false;
    return true;
}

} // namespace fx_test
