// The black hole behind the splits: its program registered, the camera on its slow orbit about
// 26 horizon radii out with a rolled horizon, the block of the disk, the planet and the galaxy
// queued as one scene rectangle, and its status text.
// Covered by src/app/scenes/test/scenes_test.cpp and src/app/program/test/kivoterm_scenes_test.cpp.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/clock.h"
#include "base/text.h"
#include "reducemotion/reducemotion.h"
#include "render/fx/blackhole.h"
#include "render/ui/scene_fx.h"
#include "src/app/scenes/scenes.h"

namespace app {

namespace {

using V3 = std::array<float, 3>;

// Turned by a about the y axis.
V3 turned(float a, V3 p) {
    return {p[0] * std::cos(a) + p[2] * std::sin(a), p[1], p[2] * std::cos(a) - p[0] * std::sin(a)};
}
V3 unit(V3 v) {
    const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

// The camera's place on its orbit at scene time t.
V3 orbit(float t) {
    const float a = 2 * (float)M_PI * t / 2400;
    const float e = (1.5f * std::sin(t / 170) + 5.5f) * (float)M_PI / 180;
    const float d = 2 * std::sin(-t / 230) + 26;
    return turned(a, {3, d * std::sin(e), -d * std::cos(e)});
}

// The scene time: the control port's hold, else the time since the first frame.
double hole_time(const Scene_State& s, int64_t now) {
    if (s.hold) return s.hold_s;
    return s.blackhole_started == 0 ? 0 : (double)(now - s.blackhole_started) / 1e9;
}

} // namespace

bool blackhole_draw(App& app, Window& w, render::UI_Batch& b, float width, float height) {
    Scene_State& s = scene_state(app);
    if (s.blackhole_program == 0) s.blackhole_program = render::fx_make_start(fx::blackhole_desc());
    if (s.blackhole_program == 0) return false;
    const int64_t now = base::monotonic_raw_ns();
    if (s.blackhole_started == 0) s.blackhole_started = now;
    const bool reduced = reducemotion::platform_reduced();
    const Setting_Vars& v = app.settings.vars;
    const float t = reduced ? 0 : (float)hole_time(s, now);
    const float a = 2 * (float)M_PI * t / 2400;
    const V3 pos = orbit(t), at = turned(a, {6.5f, 0, 0});
    const V3 fwd = unit({at[0] - pos[0], at[1] - pos[1], at[2] - pos[2]});
    const V3 right = unit({-fwd[2], 0, fwd[0]}); // fwd x (0, 1, 0)
    const V3 up{right[1] * fwd[2] - right[2] * fwd[1], right[2] * fwd[0] - right[0] * fwd[2],
                right[0] * fwd[1] - right[1] * fwd[0]};
    V3 r2, u2; // the horizon rolled by 17 degrees
    for (int k = 0; k < 3; ++k) {
        r2[k] = right[k] * 0.9563048f - up[k] * 0.2923717f;
        u2[k] = up[k] * 0.9563048f + right[k] * 0.2923717f;
    }
    const V3 galaxy = unit(turned(0.8f * a, {0.22f, 0.1f, 0.97f}));
    const V3 planet = turned(a, {11, 2.1f, -12});
    float desk[4], view[4];
    scene_desk_of(app, w, width, desk, view);
    const float flags = (reduced ? 1.0f : 0.0f) + (v.black_hole_planet ? 2.0f : 0.0f) +
                        (v.black_hole_galaxy ? 4.0f : 0.0f);
    const float exposure = (float)v.scene_exposure / 100;
    float block[4 * fx::blackhole_slots] = {
        pos[0],    pos[1],    pos[2],    exposure,
        r2[0],     r2[1],     r2[2],     0.3225094f,
        u2[0],     u2[1],     u2[2],     (float)std::fmod((double)t, 43200.0),
        fwd[0],    fwd[1],    fwd[2],    flags,
        desk[0],   desk[1],   desk[2],   desk[3],
        view[0],   view[1],   view[2],   0,
        2.6f,      14,        1,         1,
        1,         1,         1,         (float)v.black_hole_darkness / 100,
        planet[0], planet[1], planet[2], 0.3f,
        galaxy[0], galaxy[1], galaxy[2], 0.16f,
        7,         0,         0,         0};
    render::Pixel_Block e{};
    e.slot = s.blackhole_program;
    e.region[2] = width, e.region[3] = height;
    e.amount = 1;
    e.scale = view[2];
    const render::Fx_Rect r{0, 0, width, height};
    render::ui_scene(b, e, reinterpret_cast<const render::UI_Vec4*>(block), fx::blackhole_slots,
                     {&r, 1});
    return !reduced && !s.hold;
}

std::string blackhole_text(App& app) {
    Scene_State& s = scene_state(app);
    const float t = (float)hole_time(s, base::monotonic_raw_ns());
    const V3 p = orbit(t);
    const Setting_Vars& v = app.settings.vars;
    return base::str_printf(
        "scene black_hole\ncamera %.1f %.1f %.1f, %.1f horizon radii out, %.0f s in\nplanet %s\n"
        "galaxy %s\ndarkness %d %%\nprogram %d",
        p[0], p[1], p[2], std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), t,
        v.black_hole_planet ? "true" : "false", v.black_hole_galaxy ? "true" : "false",
        (int)v.black_hole_darkness, (int)s.blackhole_program);
}

} // namespace app
