// The scenes behind the splits in the windows: the scene the settings choose drawn over each
// window's whole framebuffer before the splits, whose ground then lies over it partly
// transparent; the deep sea's world made on first use and stepped by the time that passed, its
// block written and one scene rectangle queued; the detail chosen by the frames' cost; and what
// switching the scenes off tears down.
// Entry points: scene_draw, sea_draw, scene_switched, sea_travel_apply, scene_ground_alpha,
// scene_frame_cost, sea_text. Covered by src/app/scenes/test/scenes_test.cpp and, in a window,
// src/app/program/test/scenes_window_test.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "src/app/core/app.h"
#include "src/deepsea/detail.h"
#include "src/deepsea/world.h"

namespace app {

struct Scene_State {
    deepsea::World sea;
    deepsea::Detail_State detail;
    int64_t planetarium_started = 0; // monotonic ns; 0 unset
    int64_t blackhole_started = 0;
    int64_t due_ns = 0; // when the windows are drawn again for the scene (monotonic); 0 none
};

Scene_State& scene_state(App& app);

// Draws the chosen scene behind the splits of a window; true while it animates (the window
// then wants its next frame soon). False with no scene, an iconified window or no program.
bool scene_draw(App& app, Window& w, render::UI_Batch& b, float width, float height);
// After a window drew its scene animating: the next frame is due at once on a GPU, a second
// later on the CPU renderer (which refreshes a scene's picture about once a second).
void scene_wants_frame(App& app, Window& w, bool cpu, int64_t now);
// Whether the scene's next frame is due now (and then no longer pending).
bool scene_due(App& app, int64_t now);
// The deep sea's frame.
bool sea_draw(App& app, Window& w, render::UI_Batch& b, float width, float height);
// The apply hook of the scene switches: off tears the scenes' state down.
void scene_switched(App& app);
// The deep sea's travel setting into a made world.
void sea_travel_apply(App& app);
// How solid the splits' ground is over the shown scene (its text-ground setting); 1 without.
float scene_ground_alpha(App& app);
// The detail to draw the scene at this frame.
float scene_frame_cost(App& app, Window& w);
// The deep sea's state as text, for the control port.
std::string sea_text(App& app);

} // namespace app
