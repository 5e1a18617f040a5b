// The deep sea's frame in a window without a window system: the program queued over the whole
// framebuffer, frames closer than 2 ms not stepping the world (the time carried over), a long
// pause advancing it by one second only, the detail's frame budget (the monitor's rate) and
// frame cost (the renderer in use's record), the scenes switched off tearing the world and the
// detail down (on again: a new world at full detail), the travel setting into a made world, and
// the splits' ground over each scene, and no scene in a window nobody sees.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

#include "base/clock.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/ui/pixel_fx.h"
#include "render/ui/text/ui_text.h"
#include "sandbox/picture.h"
#include "src/app/scenes/scenes.h"

using namespace app;

namespace {

struct Sea_Run {
    std::unique_ptr<App> app = std::make_unique<App>();
    Window w;
    render::UI_Batch b;
    Sea_Run() { app->settings.vars.scene = Scene::Deep_Sea; }
    ~Sea_Run() { render::ui_batch_free(b); }
    bool frame() {
        render::ui_batch_reset(b, 320, 180);
        return sea_draw(*app, w, b, 320, 180);
    }
    Scene_State& s() { return scene_state(*app); }
};

} // namespace

TEST(Scenes, DeepSeaFrameQueuesTheProgram) {
    Sea_Run r;
    EXPECT_TRUE(r.frame());
    EXPECT_TRUE(r.s().sea.made);
    EXPECT_NE(r.s().sea.program, 0);
    ASSERT_EQ(r.b.cmds.len, 1);
    EXPECT_EQ(r.b.scene_data.len, 155);
}

// A window nobody sees (iconified, or not viewable: another workspace) draws no scene and wants
// no scene frames; one not yet shown draws its first frame with the scene.
TEST(Scenes, UnseenWindowDrawsNoScene) {
    static bool iconified, unseen;
    struct Case {
        const char* what;
        bool iconified, unseen, first_show, drawn;
    } cases[] = {{"seen", false, false, false, true},
                 {"iconified", true, true, false, false},
                 {"not viewable", false, true, false, false},
                 {"before it is first shown", false, true, true, true}};
    for (const Case& c : cases) {
        Sea_Run r;
        int handle = 0;
        r.w.handle = &handle;
        r.w.first_show = c.first_show;
        iconified = c.iconified, unseen = c.unseen;
        r.app->wins.sys.iconified = [](void*) { return iconified; };
        r.app->wins.sys.unseen = [](void*) { return unseen; };
        render::ui_batch_reset(r.b, 320, 180);
        EXPECT_EQ(scene_draw(*r.app, r.w, r.b, 320, 180), c.drawn) << c.what;
        EXPECT_EQ(r.b.cmds.len, c.drawn ? 1 : 0) << c.what;
    }
}

TEST(Scenes, StepsByTheTimeThatPassed) {
    Sea_Run r;
    r.frame();
    deepsea::World& sea = r.s().sea;
    // Less than 2 ms later: no step, and the time is kept for the next frame.
    const double clock = sea.clock;
    sea.stepped_at = sea.time.monotonic_ns() + 10'000'000; // "now" is before the last step
    r.frame();
    EXPECT_EQ(sea.clock, clock);
    // After a pause of 5 s the world advances by 1 s only.
    sea.stepped_at = sea.time.monotonic_ns() - 5'000'000'000;
    r.frame();
    EXPECT_NEAR(sea.clock - clock, 1.0, 1e-4);
}

// The frame budget comes from the window's monitor, else from the primary monitor (listed
// first), at 60 Hz when neither is known and never below 24 Hz. Former fault: a window without
// a monitor of its own was held at 60 Hz whatever the primary monitor showed.
TEST(Scenes, DetailBudgetFromTheMonitor) {
    using Of = bool (*)(void*, Monitor*);
    using List = std::vector<Monitor> (*)();
    const Of own_144 = [](void*, Monitor* m) {
        m->refresh = 144;
        return true;
    };
    const Of own_unknown = [](void*, Monitor*) { return false; };
    const List primary_75 = [] { return std::vector<Monitor>{{.refresh = 75}, {.refresh = 30}}; };
    const List primary_0 = [] { return std::vector<Monitor>{{.refresh = 0}}; };
    const List primary_20 = [] { return std::vector<Monitor>{{.refresh = 20}}; };
    const List none = [] { return std::vector<Monitor>{}; };
    struct Case {
        const char* what;
        bool handle;
        Of monitor_of;
        List monitors;
        float budget_ms;
    } cases[] = {
        {"the window's monitor", true, own_144, primary_75, 1000.0f / 144},
        {"the window's monitor unknown", true, own_unknown, primary_75, 1000.0f / 75},
        {"no window handle", false, own_144, primary_75, 1000.0f / 75},
        {"a primary monitor at 0 Hz", false, nullptr, primary_0, 1000.0f / 60},
        {"a primary monitor at 20 Hz", false, nullptr, primary_20, 1000.0f / 24},
        {"no monitors listed", false, nullptr, none, 1000.0f / 60},
        {"no window system", false, nullptr, nullptr, 1000.0f / 60},
    };
    int handle = 0;
    for (const Case& c : cases) {
        Sea_Run r;
        r.w.handle = c.handle ? &handle : nullptr;
        r.app->wins.sys.monitor_of = c.monitor_of;
        r.app->wins.sys.monitors = c.monitors;
        // Started two seconds ago: this call measures.
        r.s().detail.detail = 1;
        r.s().detail.measured_at = base::monotonic_raw_ns() - 2'000'000'000;
        scene_frame_cost(*r.app, r.w);
        EXPECT_NEAR(r.s().detail.budget, c.budget_ms, 1e-3) << c.what;
    }
}

// The frame cost is measured by the record of the renderer in use: the CPU renderer's own (here
// with no frames drawn by it: nothing measured), Vulkan's the window's. Former fault: the
// window's record stood in for an empty CPU record, and a CPU record left from before a switch
// to Vulkan went on deciding the detail.
TEST(Scenes, DetailCostFromTheRendererInUse) {
    float none[1];
    ASSERT_EQ(render::soft_frame_times(none, 1), 0) << "no CPU frames in this test";
    struct Case {
        const char* what;
        bool cpu;
        float cost_ms;
    } cases[] = {
        {"the CPU renderer", true, 0},
        {"Vulkan", false, 20},
    };
    for (const Case& c : cases) {
        Sea_Run r;
        static render::Soft_Renderer soft;
        static render::Renderer drawn;
        drawn.cpu = c.cpu ? &soft : nullptr;
        r.app->wins.gfx.renderer = [](App&) { return &drawn; };
        for (int i = 0; i < 5; ++i) r.w.timing.build_ms[i] = 20;
        r.w.timing.count = 5;
        r.s().detail.detail = 1;
        r.s().detail.measured_at = base::monotonic_raw_ns() - 2'000'000'000;
        scene_frame_cost(*r.app, r.w);
        EXPECT_EQ(r.s().detail.cost, c.cost_ms) << c.what;
    }
}

TEST(Scenes, SwitchingOffTearsDown) {
    Sea_Run r;
    r.frame();
    r.s().sea.clock = 50;
    r.s().detail.detail = 0.4f;
    r.app->settings.vars.deep_sea_travel = 2;
    sea_travel_apply(*r.app);
    EXPECT_FLOAT_EQ(r.s().sea.cruise, 0.7f);
    r.app->settings.vars.scene = Scene::None;
    scene_switched(*r.app);
    EXPECT_FALSE(r.s().sea.made);
    EXPECT_EQ(r.s().detail.detail, 0);
    EXPECT_EQ(r.s().planetarium_started, 0);
    r.app->settings.vars.scene = Scene::Deep_Sea;
    scene_switched(*r.app);
    EXPECT_NE(r.s().planetarium_started, 0);
    r.frame();
    EXPECT_TRUE(r.s().sea.made);
    EXPECT_LT(r.s().sea.clock, 1) << "a new world";
    EXPECT_EQ(r.s().sea.eye.x, 0);
}

TEST(Scenes, GroundOverEachScene) {
    auto app = std::make_unique<App>();
    Setting_Vars& v = app->settings.vars;
    v.deep_sea_veil = 35, v.black_hole_veil = 45, v.scene_veil = 75;
    struct Case {
        Scene scene;
        float alpha;
    };
    const Case cases[] = {{Scene::None, 1},
                          {Scene::Deep_Sea, 0.35f},
                          {Scene::Black_Hole, 0.45f},
                          {Scene::Planetarium, 0.75f}};
    for (const Case& c : cases) {
        v.scene = c.scene;
        EXPECT_FLOAT_EQ(scene_ground_alpha(*app), c.alpha) << (int)c.scene;
    }
}

TEST(Scenes, StatusText) {
    Sea_Run r;
    r.app->settings.vars.scene = Scene::None;
    EXPECT_EQ(sea_text(*r.app), "scene off");
    r.app->settings.vars.scene = Scene::Deep_Sea;
    EXPECT_EQ(sea_text(*r.app), "scene deep_sea\nlife not started yet");
    r.frame();
    deepsea::World& w = r.s().sea;
    for (int i = 0; i < 40; ++i) deepsea::step_world(w, 0.1f);
    auto put = [&](int slot, deepsea::Kind kind) {
        w.creatures[slot] = deepsea::Creature{};
        w.creatures[slot].alive = true;
        w.creatures[slot].kind = kind;
        w.creatures[slot].pos = w.eye + fx::glsl::vec3(0, 0, -50);
    };
    for (deepsea::Creature& c : w.creatures) c.alive = false;
    put(0, deepsea::Kind::Crab);
    put(1, deepsea::Kind::Crab);
    put(2, deepsea::Kind::Squid);
    put(3, deepsea::Kind::Leviathan);
    w.giant_slot = 3;
    w.special_slot = -1;
    const std::string text = sea_text(*r.app);
    EXPECT_EQ(text.rfind("scene deep_sea\nlife 4 s\ncamera ", 0), 0u) << text;
    EXPECT_NE(text.find("creatures Crab 2 Squid 1 Leviathan 1\nvisitor none, next in "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\ngiant Leviathan, 50 m off, next in "), std::string::npos) << text;
    EXPECT_NE(text.find("\ndarkness 75 %\nprogram "), std::string::npos) << text;
    EXPECT_NE(text.find("\ndetail 1.00, a frame "), std::string::npos) << text;
    for (const char* plain : {"plain", "rocks", "vents", "trench"}) {
        if (text.find(std::string(", ") + plain + "\n") != std::string::npos) return;
    }
    ADD_FAILURE() << "no terrain label: " << text;
}

TEST(Scenes, PlanetariumFrameAndText) {
    Sea_Run r;
    Setting_Vars& v = r.app->settings.vars;
    v.scene = Scene::Planetarium;
    v.scene_camera = Scene_Camera::Tour;
    v.scene_instruments = false;
    ::setenv("KIVOTERM_PLANETARIUM_MAPS", "/nonexistent-maps", 1);
    render::ui_batch_reset(r.b, 320, 180);
    EXPECT_TRUE(planetarium_draw(*r.app, r.w, r.b, 320, 180));
    ASSERT_EQ(r.b.cmds.len, 1) << "the scene alone, without the instruments";
    EXPECT_EQ(r.b.scene_data.len, 89);
    const render::UI_Vec4* block = &r.b.scene_data[0];
    EXPECT_EQ(block[88].v[0], 14) << "nine bodies and five comets";
    EXPECT_EQ(block[40 + 2].v[0], 0) << "the Earth's day map";
    EXPECT_EQ(block[72 + 6].v[1], 2.27f) << "Saturn's ring";
    EXPECT_EQ(block[40 + 10].v[3], 4) << "a comet";
    EXPECT_EQ(block[3].v[3], 3) << "flare and glare";
    // The camera is at the origin of the block, 3.2 Earth radii from the Earth.
    const float* e = block[8 + 2].v;
    EXPECT_NEAR(std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) / e[3], 3.2, 1e-3);
    // The maps loader ran with no folder: every file is named, none read.
    for (int i = 0; i < 200 && r.s().maps.loading; ++i) usleep(10000);
    const std::string text = planetarium_text(*r.app);
    EXPECT_EQ(text.rfind("scene planetarium\nmaps ready (no maps folder there; earth_day.jpg not "
                         "read; earth_with_clouds.jpg not read; ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("neptune.jpg not read), 0 of 11 from /nonexistent-maps\ncamera at Earth, "
                        "settled, time now, the moment 24"),
              std::string::npos)
        << text;
    // The desktop is the box round every monitor, whatever window was drawn last. Former
    // fault: a blank window's zero width made it "[0, 0, 0, 1]".
    r.app->wins.sys.monitors = [] {
        return std::vector<Monitor>{{.x = 0, .y = 0, .w = 1600, .h = 1000},
                                    {.x = 1600, .y = 200, .w = 800, .h = 600}};
    };
    EXPECT_NE(planetarium_text(*r.app).find("\ndesktop [0, 0, 2400, 1000]\n"), std::string::npos)
        << planetarium_text(*r.app);
    r.app->wins.sys.monitors = nullptr;
    // The view's numbers read back as the floats they are: a scale of 4/3 has no short decimal.
    r.s().view[2] = 4.0f / 3;
    const std::string drawn = planetarium_text(*r.app);
    const size_t at = drawn.find(" at [");
    ASSERT_NE(at, std::string::npos) << drawn;
    float view[4] = {};
    ASSERT_EQ(std::sscanf(drawn.c_str() + at + 5, "%f, %f, %f, %f", &view[0], &view[1], &view[2],
                          &view[3]),
              4)
        << drawn;
    EXPECT_EQ(view[2], 4.0f / 3) << drawn;
    v.scene_comets = false;
    render::ui_batch_reset(r.b, 320, 180);
    planetarium_draw(*r.app, r.w, r.b, 320, 180);
    EXPECT_EQ(r.b.scene_data[88].v[0], 9);
    for (int slot : {17, 33, 49, 65, 81}) EXPECT_EQ(r.b.scene_data[slot].v[3], 0) << slot;
    ::unsetenv("KIVOTERM_PLANETARIUM_MAPS");
}

// The instruments over the scene: its labels and readout texts reach the label hook at whole
// pixels, in the window's UI scale, after the scene's rectangle.
TEST(Scenes, PlanetariumInstruments) {
    Sea_Run r;
    Setting_Vars& v = r.app->settings.vars;
    v.scene = Scene::Planetarium;
    v.scene_camera = Scene_Camera::Tour;
    r.w.ui_scale = 2;
    struct Seen {
        std::string text;
        float x, y, size;
    };
    std::vector<Seen> seen;
    const render::Label_Host before = render::ui_label_host();
    render::Label_Host host = before;
    host.user = &seen;
    host.hook = [](void* user, render::UI_Batch&, std::string_view text, float x, float y,
                   float size, float, render::UI_Color) {
        static_cast<std::vector<Seen>*>(user)->push_back({std::string(text), x, y, size});
    };
    render::ui_label_host_set(host);
    ::setenv("KIVOTERM_PLANETARIUM_MAPS", "/nonexistent-maps", 1);
    render::ui_batch_reset(r.b, 640, 360);
    planetarium_draw(*r.app, r.w, r.b, 640, 360);
    render::ui_label_host_set(before);
    for (int i = 0; i < 200 && r.s().maps.loading; ++i) usleep(10000);
    ::unsetenv("KIVOTERM_PLANETARIUM_MAPS");
    EXPECT_GT(r.b.cmds.len, 1);
    bool field = false, readout = false;
    for (const Seen& s : seen) {
        field = field || s.text == "FIELD   38.0\u00b0";
        if (s.text != "TARGET  EARTH") continue;
        readout = true;
        EXPECT_EQ(s.x, 640 - 360 + 20);
        EXPECT_EQ(s.y, 65) << "32 + 12 + 21";
        EXPECT_EQ(s.size, 21);
    }
    EXPECT_TRUE(field) << "the tour's field of view";
    EXPECT_TRUE(readout);
}

// Maps that ImageMagick made, decoded in the picture helper's sandbox: a folder with only the
// Earth's day map and the Moon's loads two and names the nine others; a clouded Earth of
// another size than the day map is dropped without a word.
TEST(Scenes, PlanetariumMaps) {
    if (!sandbox::picture_pool_set_tools(KIVO_BIN_DIR))
        GTEST_SKIP() << "no kivotool in " << KIVO_BIN_DIR;
    struct Case {
        const char* what;
        bool clouds;
    };
    for (const Case& c : {Case{"day and moon", false}, Case{"and clouds of another size", true}}) {
        SCOPED_TRACE(c.what);
        char dir[] = "/tmp/kivo-maps-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string d = dir;
        std::string cmd = "convert -size 64x32 gradient:blue-green " + d +
                          "/earth_day.jpg && convert -size 32x16 gradient:gray60-gray30 " + d +
                          "/moon.jpg";
        if (c.clouds) cmd += " && convert -size 32x32 xc:white " + d + "/earth_with_clouds.jpg";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "ImageMagick makes the maps";
        Sea_Run r;
        r.app->settings.vars.scene = Scene::Planetarium;
        r.app->wins.pictures_sandboxed = true;
        ::setenv("KIVOTERM_PLANETARIUM_MAPS", dir, 1);
        render::ui_batch_reset(r.b, 320, 180);
        planetarium_draw(*r.app, r.w, r.b, 320, 180);
        for (int i = 0; i < 1000 && r.s().maps.loading; ++i) usleep(10000);
        const std::string text = planetarium_text(*r.app);
        std::string want = "maps ready (";
        if (!c.clouds) want += "earth_with_clouds.jpg not read; ";
        want += "earth_night.jpg not read; mars.jpg not read; venus.jpg not read; mercury.jpg not "
                "read; jupiter.jpg not read; saturn.jpg not read; uranus.jpg not read; neptune.jpg "
                "not read), 2 of 11 from " +
                d + "\n";
        EXPECT_NE(text.find(want), std::string::npos) << text;
        EXPECT_EQ(r.s().maps.width[(int)planetarium::Map::Earth_Clouds], 0);
        EXPECT_EQ(r.s().maps.width[(int)planetarium::Map::Moon], 32);
        ::unsetenv("KIVOTERM_PLANETARIUM_MAPS");
        std::system(("rm -rf " + d).c_str());
    }
}

TEST(Scenes, BlackHoleFrameAndText) {
    Sea_Run r;
    Setting_Vars& v = r.app->settings.vars;
    v.scene = Scene::Black_Hole;
    v.black_hole_planet = false;
    v.black_hole_darkness = 40;
    EXPECT_EQ(sea_text(*r.app).rfind("scene black_hole\ncamera 3.0 2.5 -25.9, 26.2 horizon radii "
                                     "out, 0 s in\nplanet false\ngalaxy true\ndarkness 40 %\n"
                                     "program 0",
                                     0),
              0u)
        << sea_text(*r.app);
    render::ui_batch_reset(r.b, 320, 180);
    EXPECT_TRUE(blackhole_draw(*r.app, r.w, r.b, 320, 180));
    ASSERT_EQ(r.b.scene_data.len, 11);
    const render::UI_Vec4* block = &r.b.scene_data[0];
    EXPECT_EQ(block[3].v[3], 4) << "the galaxy, no planet";
    EXPECT_FLOAT_EQ(block[7].v[3], 0.4f);
    EXPECT_EQ(block[10].v[0], 7);
    EXPECT_NEAR(block[1].v[3], 0.3225094f, 1e-7);
    // Off and on again: the orbit starts from the beginning.
    EXPECT_NE(r.s().blackhole_started, 0);
    v.scene = Scene::None;
    scene_switched(*r.app);
    EXPECT_EQ(r.s().blackhole_started, 0);
}
