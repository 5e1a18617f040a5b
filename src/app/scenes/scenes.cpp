// The scenes behind the splits (see scenes.h): the deep sea's frame, the scene switches, the
// ground over a scene and the detail by frame cost.
#include "src/app/scenes/scenes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "reducemotion/reducemotion.h"
#include "render/fx/deepsea.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/ui/scene_fx.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

// A fixed day for test runs (KIVOTERM_SCENE_DAY, honoured only with KIVO_TEST and KIVOTERM_HOME
// set), so a window's dive is the same in every run.
int64_t test_day = -1;
int64_t wall_of_day() { return test_day * 86'400'000'000'000 + 43'200'000'000'000; }
deepsea::Clock sea_clock() {
    deepsea::Clock c = deepsea::system_clock();
    if (test_run()) {
        const std::optional<double> day = deepsea::parse_number(env_text("KIVOTERM_SCENE_DAY"));
        if (day && *day >= 0 && *day < 1e7) {
            test_day = (int64_t)*day;
            c.wall_ns = wall_of_day;
        }
    }
    return c;
}

// The refresh rate of the window's monitor, else of the primary monitor (the window system lists
// it first); 0 when unknown.
double window_rate(void* ctx) {
    auto* pair = static_cast<std::pair<App*, Window*>*>(ctx);
    Monitor m;
    Win_Sys& sys = pair->first->wins.sys;
    if (pair->second->handle && sys.monitor_of && sys.monitor_of(pair->second->handle, &m))
        return m.refresh;
    if (sys.monitors) {
        const std::vector<Monitor> list = sys.monitors();
        if (!list.empty()) return list.front().refresh;
    }
    return 0;
}

} // namespace

Scene_State& scene_state(App& app) { return held_get(app.scenes); }

float scene_frame_cost(App& app, Window& w) {
    Scene_State& s = scene_state(app);
    deepsea::Detail_Inputs in;
    in.now = base::monotonic_raw_ns();
    in.pinned = deepsea::parse_number(env_text("KIVOTERM_SCENE_DETAIL"));
    if (test_run()) in.cost_ms = deepsea::parse_number(env_text("KIVOTERM_SCENE_COST_MS"));
    std::pair<App*, Window*> ctx{&app, &w};
    in.rate_hz = window_rate;
    in.ctx = &ctx;
    // The CPU renderer (and OpenGL, which draws through it) keeps a record of its frames;
    // Vulkan keeps none, so its frames are the window's own record. The renderer in use
    // decides: the CPU renderer's record outlives a switch to Vulkan.
    const render::Renderer* r = app.wins.gfx.renderer ? app.wins.gfx.renderer(app) : nullptr;
    std::vector<float> times;
    if (r && r->cpu) {
        times.resize((size_t)render::frame_time_ring);
        times.resize((size_t)render::soft_frame_times(times.data(), render::frame_time_ring));
    } else {
        const int64_t kept = std::min(w.timing.count, Frame_Record::frames_kept);
        times.assign(w.timing.build_ms, w.timing.build_ms + kept);
    }
    in.frame_times = times;
    return deepsea::detail_step(s.detail, in);
}

bool sea_draw(App& app, Window& w, render::UI_Batch& b, float width, float height) {
    Scene_State& s = scene_state(app);
    deepsea::World& sea = s.sea;
    if (sea.program == 0) sea.program = render::fx_make_start(fx::deepsea_desc());
    if (sea.program == 0) return false;
    const Setting_Vars& v = app.settings.vars;
    if (!sea.made) deepsea::make_world(sea, sea_clock(), v.deep_sea_travel);
    const bool reduced = reducemotion::platform_reduced();
    const int64_t now = sea.time.monotonic_ns();
    const double elapsed = (double)(now - sea.stepped_at) / (double)base::ns_per_s;
    if (elapsed > 0.002) {
        if (!reduced) {
            float remaining = std::clamp((float)elapsed, 0.0f, 1.0f);
            while (remaining > 0.0001f) {
                const float h = std::min(remaining, 0.1f);
                deepsea::step_world(sea, h);
                remaining -= h;
            }
        }
        sea.stepped_at = now;
    }
    float desk[4], view[4];
    scene_desk_of(app, w, width, desk, view);
    deepsea::Block_Inputs in;
    in.fb_width = width;
    in.wx = view[0], in.wy = view[1], in.ww = width / view[2];
    std::copy(desk, desk + 4, in.desk);
    in.reduced = reduced;
    in.detail = scene_frame_cost(app, w);
    in.darkness = (int)v.deep_sea_darkness;
    in.exposure = (int)v.scene_exposure;
    in.lamps = v.deep_sea_lamps;
    in.porthole = v.deep_sea_porthole;
    in.now = now;
    float block[4 * fx::deepsea_slots];
    deepsea::fill_block(sea, block, in);
    render::Pixel_Block e{};
    e.slot = sea.program;
    e.region[0] = 0, e.region[1] = 0, e.region[2] = width, e.region[3] = height;
    e.amount = 1;
    e.scale = view[2];
    const render::Fx_Rect r{0, 0, width, height};
    render::ui_scene(b, e, reinterpret_cast<const render::UI_Vec4*>(block), fx::deepsea_slots,
                     {&r, 1});
    return !reduced;
}

bool scene_draw(App& app, Window& w, render::UI_Batch& b, float width, float height) {
    // A window nobody sees draws no scene and asks for no scene frames: the window system's
    // exposure draws it again when it is shown. A window's first frame comes before it is
    // mapped, and has its scene.
    const Win_Sys& sys = app.wins.sys;
    if (w.handle && sys.iconified && sys.iconified(w.handle)) return false;
    if (w.handle && !w.first_show && sys.unseen && sys.unseen(w.handle)) return false;
    // Covered by other windows: no exposure may come when it is uncovered (a compositor keeps
    // its last picture), so the scene looks again at the pace of the CPU renderer's frames.
    if (w.handle && !w.first_show && app.settings.vars.scene != Scene::None && sys.covered &&
        sys.covered(w.handle)) {
        scene_wants_frame(app, w, true, base::monotonic_ns());
        return false;
    }
    switch (app.settings.vars.scene) {
    case Scene::Deep_Sea: return sea_draw(app, w, b, width, height);
    case Scene::Planetarium: return planetarium_draw(app, w, b, width, height);
    case Scene::Black_Hole: return blackhole_draw(app, w, b, width, height);
    default: return false;
    }
}

void scene_wants_frame(App& app, Window& w, bool cpu, int64_t now) {
    if (!cpu) {
        w.redraw_again = true;
        return;
    }
    Scene_State& s = scene_state(app);
    if (s.due_ns == 0) s.due_ns = now + base::ns_per_s;
}

bool scene_due(App& app, int64_t now) {
    if (!app.scenes.p) return false;
    Scene_State& s = *app.scenes.p;
    if (s.due_ns == 0 || now < s.due_ns) return false;
    s.due_ns = 0;
    return true;
}

void scene_switched(App& app) {
    Scene_State& s = scene_state(app);
    if (app.settings.vars.scene != Scene::None) {
        if (s.planetarium_started == 0) s.planetarium_started = base::monotonic_raw_ns();
    } else {
        s.planetarium_started = 0;
        deepsea::destroy_world(s.sea);
        s.detail = deepsea::Detail_State{};
        std::lock_guard<std::mutex> held(s.maps.lock);
        s.blackhole_started = 0;
        s.tour = planetarium::Tour_State{};
        // The pictures go with the scenes: the next planetarium loads or uploads them anew.
        for (auto& [r, t] : s.maps.textures) {
            for (int k = 0; k < planetarium::map_count; ++k)
                render::scene_image_set(*r, k, nullptr);
            render::texture_retire(*r, t);
        }
        s.maps.textures.clear();
        s.maps.renderers.clear();
    }
}

void sea_travel_apply(App& app) {
    Scene_State& s = scene_state(app);
    if (s.sea.made) s.sea.cruise = deepsea::cruise_of(app.settings.vars.deep_sea_travel);
}

float scene_ground_alpha(App& app) {
    const Setting_Vars& v = app.settings.vars;
    switch (v.scene) {
    case Scene::Deep_Sea: return (float)v.deep_sea_veil / 100;
    case Scene::Black_Hole: return (float)v.black_hole_veil / 100;
    case Scene::Planetarium: return (float)v.scene_veil / 100;
    default: return 1;
    }
}

namespace {

const char* const kind_names[deepsea::kind_count] = {
    "Lanternfish",  "School_Fish", "Anglerfish",        "Jellyfish", "Crab",
    "Gulper_Eel",   "Dragonfish",  "Siphonophore",      "Squid",     "Comb_Jelly",
    "Shrimp_Swarm", "Leviathan",   "Great_Siphonophore"};

// The kind of place under the camera, worked in single precision as the status has always
// printed it (the place's seed 885 folded into the constants).
const char* terrain_label(float x, float z) {
    const float w = std::sin(0.0131f * x + 1150.5f);
    const float r =
        std::sin(0.8f * std::sin(0.0071f * x + 885.0f) + 0.0117f * z + 1858.4998779296875f);
    const float e = w + r;
    const float p = std::sin(0.0173f * x - 0.0091f * z + 619.5f);
    const float q = std::sin(0.0193f * z + 0.0057f * x + 1681.5f);
    const float f = std::clamp((q + p - 0.2f) / 0.8f, 0.0f, 1.0f);
    auto S = [](float h) { return h * h * (3 - 2 * h); };
    const float a = S(std::clamp((-0.6f - e) / 0.7999999523162842f, 0.0f, 1.0f));
    const float b = S(std::clamp(e - 0.6f, 0.0f, 1.0f));
    const float m = (1 - a) * (1 - b) * S(f);
    const float o = std::max(1 - m - a - b, 0.0f);
    const float v[4] = {o, m, a, b};
    static const char* const names[4] = {"plain", "rocks", "vents", "trench"};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (v[i] > v[best]) best = i;
    return names[best];
}

std::string deep_sea_text(App& app) {
    Scene_State& s = scene_state(app);
    const deepsea::World& w = s.sea;
    if (!w.made) return "scene deep_sea\nlife not started yet";
    int counts[deepsea::kind_count] = {};
    for (const deepsea::Creature& c : w.creatures)
        if (c.alive) counts[(int)c.kind] += 1;
    std::string out = base::str_printf(
        "scene deep_sea\nlife %.0f s\ncamera %.1f %.1f %.1f, travelled %.0f m, %s\ncreatures",
        w.clock, w.eye.x, w.eye.y, w.eye.z, w.travelled, terrain_label(w.eye.x, w.eye.z));
    for (int k = 0; k < deepsea::kind_count; ++k)
        if (counts[k] > 0) out += base::str_printf(" %s %d", kind_names[k], counts[k]);
    std::string visitor = "none", giant = "none";
    if (w.special_slot >= 0) visitor = kind_names[(int)w.creatures[w.special_slot].kind];
    if (w.giant_slot >= 0) {
        const deepsea::Creature& g = w.creatures[w.giant_slot];
        giant = base::str_printf("%s, %.0f m off", kind_names[(int)g.kind],
                                 fx::glsl::length(g.pos - w.eye));
    }
    float detail = s.detail.detail > 0 ? s.detail.detail : 1;
    if (std::optional<double> pinned = deepsea::parse_number(env_text("KIVOTERM_SCENE_DETAIL")))
        detail = std::clamp((float)*pinned, 0.05f, 1.0f);
    out += base::str_printf(
        "\nvisitor %s, next in %.0f s\ngiant %s, next in %.0f s\nmood glow %.2f lamps %.2f\n"
        "darkness %d %%\nprogram %d\ndetail %.2f, a frame %.1f ms of %.1f",
        visitor.c_str(), std::max(w.next_special - w.clock, 0.0), giant.c_str(),
        std::max(w.next_giant - w.clock, 0.0), w.mood[0], w.mood[1],
        (int)app.settings.vars.deep_sea_darkness, (int)w.program, detail, s.detail.cost,
        s.detail.budget);
    return out;
}

} // namespace

bool scene_at(App& app, std::string_view word, std::string& answer) {
    Scene_State& s = scene_state(app);
    if (word == "off") {
        s.hold = false;
        answer = "running";
        return true;
    }
    const std::optional<double> at = deepsea::parse_number(word);
    if (!at || *at < 0) {
        answer = "scene at SECONDS (0 or more) or scene at off";
        return false;
    }
    s.hold = true;
    s.hold_s = *at;
    s.due_ns = 0; // the next frame is not put off by the pacing of the last one
    answer = base::str_printf("held at %.1f s", *at);
    return true;
}

std::string sea_text(App& app) {
    // The maps' lock also keeps the scene state steady while the answer is read from it.
    std::lock_guard<std::mutex> held(scene_state(app).maps.lock);
    switch (app.settings.vars.scene) {
    case Scene::None: return "scene off";
    case Scene::Deep_Sea: return deep_sea_text(app);
    case Scene::Planetarium: return planetarium_text(app);
    case Scene::Black_Hole: return blackhole_text(app);
    }
    return "scene off";
}

} // namespace app
