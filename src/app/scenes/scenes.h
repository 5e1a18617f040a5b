// The scenes behind the splits in the windows: the scene the settings choose drawn over each
// window's whole framebuffer before the splits, whose ground then lies over it partly
// transparent; the deep sea's world made on first use and stepped by the time that passed, its
// block written and one scene rectangle queued; the detail chosen by the frames' cost; and what
// switching the scenes off tears down.
// Entry points: scene_draw, sea_draw, scene_switched, sea_travel_apply, scene_ground_alpha,
// scene_frame_cost, sea_text, scene_at, planetarium_draw (src/app/scenes/planetarium.cpp),
// blackhole_draw (src/app/scenes/blackhole.cpp). Covered by
// src/app/scenes/test/scenes_test.cpp and, in a window,
// src/app/program/test/kivoterm_scenes_test.cpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/app/core/app.h"
#include "src/deepsea/detail.h"
#include "src/deepsea/world.h"
#include "src/planetarium/tour.h"

namespace render {
struct Texture;
}

namespace app {

// The planetarium's surface pictures: read and decoded once by a loader thread (in the picture
// helper's sandbox), uploaded into each renderer's scene images, the decoded copies dropped 5 s
// after an upload. The lock guards every field.
struct Scene_Maps {
    std::mutex lock;
    bool loading = false, loaded = false, dropped = false;
    std::vector<uint8_t> pixels[planetarium::map_count];
    int64_t width[planetarium::map_count] = {}, height[planetarium::map_count] = {};
    int count = 0;
    std::string message, folder;
    int64_t uploaded_at = 0;
    std::vector<render::Renderer*> renderers;
    std::vector<std::pair<render::Renderer*, render::Texture*>> textures;
    std::thread loader;
    ~Scene_Maps();
};

struct Scene_State {
    deepsea::World sea;
    deepsea::Detail_State detail;
    int64_t planetarium_started = 0; // monotonic ns; 0 unset
    int64_t blackhole_started = 0;
    int64_t due_ns = 0; // when the windows are drawn again for the scene (monotonic); 0 none
    uint16_t planetarium_program = 0;
    uint16_t blackhole_program = 0;
    planetarium::Tour_State tour;
    Scene_Maps maps;
    float desk[4] = {0, 0, 0, 0}; // the last planetarium frame's desktop and view
    float view[4] = {0, 0, 0, 0};
    // The control port's hold: while set, the planetarium and the black hole draw as at
    // hold_s seconds of their time. It outlives the scenes being switched off.
    bool hold = false;
    double hold_s = 0;
};

Scene_State& scene_state(App& app);

// Draws the chosen scene behind the splits of a window; true while it animates (the window
// then wants its next frame soon). False with no scene, a window nobody sees (iconified or not
// viewable) or no program.
bool scene_draw(App& app, Window& w, render::UI_Batch& b, float width, float height);
// After a window drew its scene animating: the next frame is due at once on a GPU, a second
// later on the CPU renderer (which refreshes a scene's picture about once a second).
void scene_wants_frame(App& app, Window& w, bool cpu, int64_t now);
// Whether the scene's next frame is due now (and then no longer pending).
bool scene_due(App& app, int64_t now);
// The planetarium's frame.
bool planetarium_draw(App& app, Window& w, render::UI_Batch& b, float width, float height);
// The planetarium's camera or look changed: it glides there and its tour starts again.
void planetarium_view_changed(App& app);
// The planetarium's part of the control text (sea_text holds the maps' lock around it).
std::string planetarium_text(App& app);
// The black hole's frame and its part of the control text (src/app/scenes/blackhole.cpp).
bool blackhole_draw(App& app, Window& w, render::UI_Batch& b, float width, float height);
std::string blackhole_text(App& app);
// The desktop rectangle of all monitors (the window's own when it lies wholly off them) and the
// view (window x, window y, framebuffer scale, framebuffer width) of a window.
void scene_desk_of(App& app, Window& w, float width, float desk[4], float view[4]);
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
// The control port's `scene at SECONDS | at off`: holds the scenes at a time or lets them run
// again. False (with the usage as the answer) for a word that is neither "off" nor a number of
// 0 or more.
bool scene_at(App& app, std::string_view word, std::string& answer);

} // namespace app
