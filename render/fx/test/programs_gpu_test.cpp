// The frame band, the film look and a scene program on the GPUs of these machines (llvmpipe for
// OpenGL, lavapipe for Vulkan, through the tests' switches) beside their CPU twins drawn by the
// CPU renderer, at 320 x 180 with the Replace blend over transparent black so every pixel is the
// program's answer: within 3/255 on every pixel; premultiplied (no channel above alpha) with
// alpha the amount where the program answers full strength; a region drawn as two rectangles
// (and a scene as two regions side by side) the same as drawn whole; a still scene the same at
// any time. Skips a GPU only when its driver is missing, with the reason.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "render/fx/blackhole.h"
#include "render/fx/deepsea.h"
#include "render/fx/film_fx.h"
#include "render/fx/frame_band.h"
#include "render/fx/fx_test_sky.h"
#include "render/fx/planetarium.h"
#include "render/fx/test/sea_block.h"
#include "render/gl/api.h"
#include "render/gl/draw.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/soft/test/draw_support.h"
#include "render/ui/fx_lib.h"
#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"
#include "render/vk/draw.h"
#include "render/vk/vk.h"
#include "test/support/scratch.h"

using namespace render;
using kivo_test::Env_Scope;

namespace {

constexpr int64_t W = 320, H = 180;
constexpr uint32_t transparent = 0;
constexpr uint8_t replace = (uint8_t)GPU_Blend::Replace;

// The CPU twin of test/sky_fx.glsl, line for line.
void sky_soft(const Scene_In& i, const Scene_Env& env, float out[4]) {
    const UI_Vec4 right = scn_v(env, 1), up = scn_v(env, 2), fwd = scn_v(env, 3),
                  desk = scn_v(env, 4), view = scn_v(env, 5);
    float fbs = 1;
    if (view.v[2] > 0) fbs = view.v[2];
    float k = 2 * right.v[3];
    float spx = (view.v[0] + i.pos[0] / fbs - (desk.v[0] + desk.v[2] * 0.5f)) / desk.v[3];
    float spy = (view.v[1] + i.pos[1] / fbs - (desk.v[1] + desk.v[3] * 0.5f)) / desk.v[3];
    float ray[3];
    for (int c = 0; c < 3; ++c) ray[c] = fwd.v[c] + right.v[c] * (spx * k) - up.v[c] * (spy * k);
    float n = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    for (float& c : ray) c /= n;
    float still = fx_mod(fwd.v[3], 2) >= 1 ? 1.0f : 0.0f;
    float t = up.v[3] * (1 - still);
    float h = std::clamp(ray[1] * 0.5f + 0.5f, 0.0f, 1.0f);
    const float low[3] = {0.9f, 0.6f, 0.4f}, high[3] = {0.1f, 0.2f, 0.5f};
    const float wave[3] = {0.08f, 0.06f, 0}, sun[3] = {0.5f, 0.4f, 0.2f};
    float waves = 0.5f + 0.5f * std::sin(ray[0] * 12 + t * 2);
    float glow =
        std::pow(std::max(ray[0] * 0.2800f + ray[1] * 0.1867f + ray[2] * 0.9417f, 0.0f), 16.0f);
    for (int c = 0; c < 3; ++c) {
        float sky = low[c] * (1 - h) + high[c] * h + wave[c] * waves + sun[c] * glow;
        out[c] = std::min(sky, 1.0f) * i.amount;
    }
    out[3] = i.amount;
}

struct Programs {
    uint16_t band, film, sky, sea, planetarium, hole;
};
const Programs& programs() {
    static const Programs p = [] {
        const fx::Pixel_Program& b = fx::frame_band_program();
        return Programs{fx_make_start({b.name, b.spirv, b.glsl, b.soft}),
                        fx_make_start(fx::film_fx_desc()),
                        fx_make_start({"test_sky", fx_test_sky_spirv, fx_test_sky_glsl, nullptr,
                                       true, sky_soft}),
                        fx_make_start(fx::deepsea_desc()),
                        fx_make_start(fx::planetarium_desc()),
                        fx_make_start(fx::blackhole_desc())};
    }();
    return p;
}

// ---- the renderers ----

struct Gl_Run {
    gl::Gl_Context c;
    gl::Gl_Frames f;
    std::string why;
    Soft_Texture* white = nullptr;
    Gl_Run() {
        white = soft_texture_new(1, 1, 1);
        white->id = 990001;
        white->levels[0].pixels[0] = 0xFFFFFFFF;
        why = gl::gl_context_start(c, false);
        if (why.empty()) why = gl::gl_frames_start(c, f);
    }
    ~Gl_Run() {
        if (why.empty()) gl::gl_frames_stop(c, f);
        gl::gl_context_stop(c);
        soft_texture_free(white);
    }
    std::vector<uint32_t> draw(Renderer& cpu, const UI_Batch& b) {
        std::vector<uint32_t> px((size_t)(W * H), 0);
        Soft_Texture* images[scene_image_count] = {};
        scene_images_of(cpu, images);
        gl::Gl_Lists lists{b.verts,  b.glyph_verts, b.image_verts, b.cmds,
                           b.blocks, b.scene_data,  nullptr,       0,
                           b.weight, false,         white,         images};
        GLenum error = GL_NO_ERROR;
        EXPECT_EQ(gl::gl_lists_draw(c, f, lists, W, H, transparent, (uint8_t*)px.data(), &error),
                  "");
        EXPECT_EQ(error, (GLenum)GL_NO_ERROR);
        return px;
    }
};

struct Vk_Run {
    vk::Vk_Renderer r;
    vk::Texture_Cache cache;
    vk::Offscreen target;
    std::string why;
    Vk_Run() {
        why = vk::vk_renderer_start(r, {}, "");
        if (why.empty() && !vk::offscreen_make(r, W, H, target)) why = "no offscreen target";
    }
    ~Vk_Run() {
        if (r.device) {
            vk::texture_cache_free(r, cache);
            vk::offscreen_free(r, target);
        }
        vk::vk_renderer_destroy(r);
    }
    std::vector<uint32_t> draw(Renderer& cpu, const UI_Batch& b) {
        std::vector<uint32_t> px;
        EXPECT_TRUE(vk::offscreen_draw(r, cpu, cache, target, b, transparent, px));
        return px;
    }
};

// The CPU renderer, and each GPU whose driver is here.
struct Renderers {
    Env_Scope gl_switch{"KA_GL_SOFTWARE", "1"}, vk_switch{"KIVO_VULKAN_SOFTWARE", "1"};
    Renderer cpu;
    std::unique_ptr<Gl_Run> gl;
    std::unique_ptr<Vk_Run> vk;
    Renderers() {
        EXPECT_TRUE(soft_init(cpu));
        programs();
        if (!gl::gl_driver_present()) {
            std::printf("OpenGL left out: no EGL (libEGL.so.1) is installed\n");
        } else {
            gl = std::make_unique<Gl_Run>();
            EXPECT_EQ(gl->why, "");
        }
        if (!vk::driver_present()) {
            std::printf("Vulkan left out: no Vulkan driver (ICD) is installed\n");
        } else {
            vk = std::make_unique<Vk_Run>();
            EXPECT_EQ(vk->why, "");
        }
        // The Vulkan renderer builds the programs' pipelines in the background; until they are
        // built they are not queued.
        const Programs& p = programs();
        for (int i = 0; i < 20000; ++i) {
            if (program_usable(p.band) && program_usable(p.film) && program_usable(p.sky) &&
                program_usable(p.sea) && program_usable(p.planetarium) && program_usable(p.hole))
                break;
            timespec ms{0, 1'000'000};
            nanosleep(&ms, nullptr);
        }
    }
    ~Renderers() {
        vk.reset();
        gl.reset();
        renderer_destroy(cpu);
    }
    std::vector<uint32_t> on_cpu(const UI_Batch& b) {
        // The CPU renderer keeps a scene region's block for a second (so that it redraws an
        // animated scene about once a second); each picture here is of its own block.
        for (Scene_Slot& s : cpu.scenes.slots) s.in_use = 0;
        return render_test::draw_frame(cpu, b, W, H, transparent);
    }
    // Each GPU's picture of the batch, by name.
    std::vector<std::pair<const char*, std::vector<uint32_t>>> on_gpus(const UI_Batch& b) {
        std::vector<std::pair<const char*, std::vector<uint32_t>>> out;
        if (gl && gl->why.empty()) out.push_back({"OpenGL", gl->draw(cpu, b)});
        if (vk && vk->why.empty()) out.push_back({"Vulkan", vk->draw(cpu, b)});
        return out;
    }
};

int channel(uint32_t v, int k) { return (int)((v >> (8 * k)) & 255); }

// The largest channel difference and where.
struct Gap {
    int worst = 0;
    int64_t at = 0;
};
Gap gap(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Gap g;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int k = 0; k < 4; ++k)
            if (int d = std::abs(channel(a[i], k) - channel(b[i], k)); d > g.worst)
                g.worst = d, g.at = (int64_t)i;
    return g;
}

// Premultiplied pixels: no colour channel above alpha.
int64_t over_alpha(const std::vector<uint32_t>& px) {
    int64_t n = 0;
    for (uint32_t p : px)
        n += channel(p, 0) > channel(p, 3) || channel(p, 1) > channel(p, 3) ||
             channel(p, 2) > channel(p, 3);
    return n;
}

Pixel_Block block_of(uint16_t slot, float x, float y, float w, float h) {
    Pixel_Block e{};
    e.slot = slot;
    e.region[0] = x, e.region[1] = y, e.region[2] = w, e.region[3] = h;
    e.amount = 1, e.scale = 1;
    return e;
}

// The band's inputs as the sweep's draw procedure fills them.
Pixel_Block band_block(float radius, float band, float glow, float hot, float progress,
                       float amount) {
    Pixel_Block e = block_of(programs().band, 0, 0, W, H);
    e.radius = radius, e.progress = progress, e.amount = amount;
    e.color[0] = 1, e.color[1] = 0.55f, e.color[2] = 0.3f, e.color[3] = 1;
    e.p0[0] = band, e.p0[1] = glow, e.p0[2] = 1 / 0.3f, e.p0[3] = 0.1f;
    const float sigma = glow / 2;
    e.p1[0] = 0.9f, e.p1[1] = hot, e.p1[2] = 0.6f;
    e.p1[3] = sigma > 0 ? 1 / (sigma * (float)M_SQRT2) : 0;
    return e;
}

Pixel_Block film_block(float vignette, float grain, float seed, float amount) {
    Pixel_Block e = block_of(programs().film, 0, 0, W, H);
    e.p0[0] = vignette, e.p0[1] = grain, e.p0[2] = seed;
    e.amount = amount;
    return e;
}

// One region over the whole frame, or cut into a left and a right command.
void queue(UI_Batch& b, const Pixel_Block& e, bool halves) {
    if (!halves) {
        const Fx_Rect all{0, 0, W, H};
        ASSERT_TRUE(ui_pixel(b, e, {&all, 1}));
        return;
    }
    const Fx_Rect left{0, 0, W / 2, H}, right{W / 2, 0, W, H};
    ASSERT_TRUE(ui_pixel(b, e, {&left, 1}));
    b.seal = b.cmds.len; // the right half a command of its own
    ASSERT_TRUE(ui_pixel(b, e, {&right, 1}));
}

// The camera block of the test sky: looking along +z, a desktop of W x H, the region at `view_x`
// on it, at time `t`, still or not.
std::vector<UI_Vec4> sky_values(float view_x, float t, bool still) {
    std::vector<UI_Vec4> v(6, UI_Vec4{{0, 0, 0, 0}});
    v[scene_cam_pos] = {{0, 0, 0, 1}};
    v[scene_cam_right] = {{1, 0, 0, 0.6f}};
    v[scene_cam_up] = {{0, 1, 0, t}};
    v[scene_cam_fwd] = {{0, 0, 1, still ? 1.0f : 0.0f}};
    v[scene_desk] = {{0, 0, W, H}};
    v[scene_view] = {{view_x, 0, 1, 0}};
    return v;
}

// The sky over [x0, x1) as one region whose top left is x0 on the desktop.
void queue_sky(UI_Batch& b, float x0, float x1, float t, bool still) {
    Pixel_Block e = block_of(programs().sky, x0, 0, x1 - x0, H);
    std::vector<UI_Vec4> v = sky_values(x0, t, still);
    const Fx_Rect r{x0, 0, x1, H};
    ASSERT_TRUE(ui_scene(b, e, v.data(), (int64_t)v.size(), {&r, 1}));
}

} // namespace

// The band and the film look against their twins: within 3/255 everywhere (the film's grain
// kept to at most 1.5/255 there, since the GPUs' sine and the CPU's part ways beyond the
// precision the hash asks of them; at full grain most pixels still agree), premultiplied, and the
// same in halves as whole.
TEST(ProgramsOnGpus, MatchTheirTwins) {
    struct Case {
        const char* what;
        Pixel_Block block;
        double share; // of the pixels within 3/255
    };
    const Case cases[] = {
        {"band: rounded, with glow and a white core", band_block(12, 4, 6, 1, 0.3f, 1), 1},
        {"band: square corners, no glow", band_block(0, 3, 0, 0.5f, 0.8f, 1), 1},
        {"band: a large radius, a wide glow, faded", band_block(120, 6, 12, 1, 0.55f, 0.5f), 1},
        {"band: thinner than half a pixel", band_block(6, 0.2f, 2, 0, 0.05f, 1), 1},
        {"film: vignette and fine grain", film_block(0.8f, 0.025f, 7.25f, 1), 1},
        {"film: another seed, faded", film_block(0.5f, 0.02f, 131.5f, 0.6f), 1},
        {"film: full grain", film_block(0.5f, 1, 131.5f, 1), 0.97},
    };
    Renderers rs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool halves : {false, true}) {
            UI_Batch b;
            ui_batch_reset(b, W, H);
            b.blend = replace;
            queue(b, c.block, halves);
            std::vector<uint32_t> want = rs.on_cpu(b);
            EXPECT_EQ(over_alpha(want), 0) << "CPU";
            int64_t lit = 0;
            for (uint32_t p : want) lit += channel(p, 3) > 0;
            EXPECT_GT(lit, 500) << "the program draws";
            for (auto& [name, got] : rs.on_gpus(b)) {
                SCOPED_TRACE(name);
                int64_t within = 0;
                for (size_t i = 0; i < got.size(); ++i)
                    within += gap({got[i]}, {want[i]}).worst <= 3;
                const Gap g = gap(got, want);
                if (!halves)
                    std::printf("%s, %s: largest difference %d/255, %.2f%% of pixels within 3\n",
                                c.what, name, g.worst, 100.0 * (double)within / (double)(W * H));
                if (c.share == 1) {
                    EXPECT_LE(g.worst, 3)
                        << "at " << g.at % W << "," << g.at / W << std::hex << " cpu "
                        << want[(size_t)g.at] << " gpu " << got[(size_t)g.at];
                }
                EXPECT_GE((double)within, c.share * (double)(W * H));
                EXPECT_EQ(over_alpha(got), 0);
            }
            ui_batch_free(b);
        }
    }
}

// Drawn in halves or whole, each renderer gives the same picture: the programs measure from
// their region, not from the rectangles.
TEST(ProgramsOnGpus, HalvesEqualTheWhole) {
    Renderers rs;
    for (const Pixel_Block& block : {band_block(12, 4, 6, 1, 0.3f, 1), film_block(1, 0.5f, 3, 1)}) {
        std::vector<std::vector<uint32_t>> pictures[2];
        for (bool halves : {false, true}) {
            UI_Batch b;
            ui_batch_reset(b, W, H);
            b.blend = replace;
            queue(b, block, halves);
            EXPECT_EQ(b.cmds.len, halves ? 2 : 1);
            pictures[halves].push_back(rs.on_cpu(b));
            for (auto& [name, got] : rs.on_gpus(b)) pictures[halves].push_back(got);
            ui_batch_free(b);
        }
        for (size_t i = 0; i < pictures[0].size(); ++i)
            EXPECT_EQ(pictures[0][i], pictures[1][i]) << i;
    }
}

// Where the program answers full strength the alpha is the amount: the film's vignette round a
// small region, the band's ring at the top of the frame.
TEST(ProgramsOnGpus, AlphaIsTheAmount) {
    Renderers rs;
    for (float amount : {1.0f, 0.6f, 0.25f}) {
        SCOPED_TRACE(amount);
        UI_Batch b;
        ui_batch_reset(b, W, H);
        b.blend = replace;
        Pixel_Block film = film_block(1, 0, 0, amount);
        film.region[0] = 140, film.region[1] = 80, film.region[2] = 40, film.region[3] = 20;
        const Fx_Rect all{0, 0, W, H};
        ASSERT_TRUE(ui_pixel(b, film, {&all, 1}));
        std::vector<std::pair<const char*, std::vector<uint32_t>>> pictures = rs.on_gpus(b);
        pictures.push_back({"CPU", rs.on_cpu(b)});
        const int want = (int)std::lround(amount * 255);
        for (auto& [name, px] : pictures) {
            SCOPED_TRACE(name);
            for (int64_t at : {(int64_t)0, 5 * W + 300, (H - 1) * W + 10})
                EXPECT_NEAR(channel(px[(size_t)at], 3), want, 1) << at;
            EXPECT_EQ(px[5 * W + 300] & 0xFFFFFF, 0u) << "black";
        }
        ui_batch_free(b);
        // The band at full strength over its ring: one pixel in from the top, behind the head.
        ui_batch_reset(b, W, H);
        b.blend = replace;
        Pixel_Block band = band_block(0, 4, 0, 0, 0.0055f, amount); // the head just ahead
        band.p1[0] = 1;
        ASSERT_TRUE(ui_pixel(b, band, {&all, 1}));
        pictures = rs.on_gpus(b);
        pictures.push_back({"CPU", rs.on_cpu(b)});
        for (auto& [name, px] : pictures) {
            SCOPED_TRACE(name);
            EXPECT_NEAR(channel(px[(size_t)(1 * W + 250)], 3), want, 1);
        }
        ui_batch_free(b);
    }
}

// A scene program against its twin; two regions side by side show one picture; with the still
// flag two times give the same frame, without it they do not.
TEST(ProgramsOnGpus, ScenesAreOnePictureAndStillWhenAsked) {
    Renderers rs;
    auto pictures = [&](void (*fill)(UI_Batch&)) {
        UI_Batch b;
        ui_batch_reset(b, W, H);
        b.blend = replace;
        fill(b);
        std::vector<std::vector<uint32_t>> out{rs.on_cpu(b)};
        for (auto& [name, got] : rs.on_gpus(b)) {
            Gap g = gap(got, out[0]);
            EXPECT_LE(g.worst, 3) << name << " at " << g.at % W << "," << g.at / W;
            out.push_back(got);
        }
        ui_batch_free(b);
        return out;
    };
    auto whole = pictures([](UI_Batch& b) { queue_sky(b, 0, W, 1.5f, false); });
    auto two = pictures([](UI_Batch& b) {
        queue_sky(b, 0, 120, 1.5f, false);
        queue_sky(b, 120, W, 1.5f, false);
    });
    auto still_early = pictures([](UI_Batch& b) { queue_sky(b, 0, W, 1, true); });
    auto still_late = pictures([](UI_Batch& b) { queue_sky(b, 0, W, 7, true); });
    auto moving_late = pictures([](UI_Batch& b) { queue_sky(b, 0, W, 7, false); });
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "CPU" : "a GPU");
        EXPECT_LE(gap(two[i], whole[i]).worst, 1) << "two regions, one picture";
        EXPECT_EQ(still_early[i], still_late[i]) << "still: the same at any time";
        EXPECT_GT(gap(moving_late[i], still_early[i]).worst, 8) << "moving: time shows";
    }
}

namespace {

// What a scene's pictures may have beyond 3/255 on each GPU: pixels where a last bit on one side
// of a hard edge of the design decides (0 for none).
struct Allowed {
    int64_t opengl = 0, vulkan = 0;
    bool one_picture = true; // the same drawn as two regions side by side
};

// One scene case on the CPU and each GPU, whole and as two regions split at x = 200, whose
// queueing `queue` does for a region [x0, x1).
void scene_matches_twin(Renderers& rs, const char* scene, const char* what,
                        const std::function<void(UI_Batch&, float, float)>& queue, Allowed allow) {
    SCOPED_TRACE(what);
    std::vector<uint32_t> pictures[2];
    for (int split = 0; split < 2; ++split) {
        UI_Batch b;
        ui_batch_reset(b, W, H);
        b.blend = replace;
        if (split) {
            queue(b, 0, 200);
            queue(b, 200, W);
        } else {
            queue(b, 0, W);
        }
        std::vector<uint32_t> want = rs.on_cpu(b);
        EXPECT_EQ(over_alpha(want), 0);
        for (auto& [name, got] : rs.on_gpus(b)) {
            const Gap g = gap(got, want);
            int64_t over = 0;
            for (size_t i = 0; i < got.size(); ++i) over += gap({got[i]}, {want[i]}).worst > 3;
            if (!split)
                std::printf("%s, %s, %s: largest difference %d/255, %lld pixels over 3\n", scene,
                            what, name, g.worst, (long long)over);
            const int64_t may = std::string(name) == "OpenGL" ? allow.opengl : allow.vulkan;
            if (may > 0) {
                EXPECT_LE(over, may) << name;
            } else {
                EXPECT_LE(g.worst, 3)
                    << name << " at " << g.at % W << "," << g.at / W << std::hex << " cpu "
                    << want[(size_t)g.at] << " gpu " << got[(size_t)g.at];
            }
        }
        pictures[split] = want;
        ui_batch_free(b);
    }
    if (allow.one_picture) { EXPECT_EQ(gap(pictures[0], pictures[1]).worst, 0) << "one picture"; }
}

void queue_sea(UI_Batch& b, const fx_test::Sea_Case& c, float x0, float x1) {
    Pixel_Block e = block_of(programs().sea, x0, 0, x1 - x0, H);
    std::vector<UI_Vec4> v = fx_test::sea_values(c, x0, W, H);
    const Fx_Rect r{x0, 0, x1, H};
    ASSERT_TRUE(ui_scene(b, e, v.data(), (int64_t)v.size(), {&r, 1}));
}

void queue_planetarium(UI_Batch& b, const fx_test::Sky_Case& c, float x0, float x1) {
    Pixel_Block e = block_of(programs().planetarium, x0, 0, x1 - x0, H);
    std::vector<UI_Vec4> v = fx_test::sky_values(c, x0, W, H);
    const Fx_Rect r{x0, 0, x1, H};
    ASSERT_TRUE(ui_scene(b, e, v.data(), (int64_t)v.size(), {&r, 1}));
}

} // namespace

// The deep sea against its twin at full detail and below it, through the porthole (each region
// has a porthole of its own), with the lamps off and from above the floor looking up.
TEST(ProgramsOnGpus, DeepSeaMatchesItsTwin) {
    using fx_test::Sea_Case;
    const Sea_Case cases[] = {
        {"over the floor, lamps on, creatures", 0, -0.12f, 0, 1, 0.75f, 1, 0, 6},
        {"still, through the round porthole", 0, -0.12f, 3, 1, 0.75f, 1, 0, 6},
        {"the wide porthole, strong lamps, a light dusk", 0, -0.2f, 2, 1, 0.2f, 1.7f, 1, 3},
        {"the lowest detail, lamps off", 0, -0.12f, 0, 0.05f, 0.75f, 0, 0, 6},
        {"from 3 m looking up", 3, 0.5f, 0, 1, 0.5f, 1, 0, 0},
    };
    Renderers rs;
    ASSERT_TRUE(program_usable(programs().sea)) << "the program is built";
    for (const Sea_Case& c : cases) {
        Allowed allow;
        allow.one_picture = c.flags < 2;
        scene_matches_twin(
            rs, "deep sea", c.what,
            [&](UI_Batch& b, float x0, float x1) { queue_sea(b, c, x0, x1); }, allow);
    }
}

// The planetarium against its twin: bodies with air, rings and a comet with the Sun and the
// lens in view, the illustrated style held still, close to the Sun, the sky alone. OpenGL on
// llvmpipe divides in its own last bits, and a faint star's profile reaches its cell's edge: a
// pixel there may take the neighbouring cell's star, a few dozen pixels of a frame; Vulkan has
// none.
TEST(ProgramsOnGpus, PlanetariumMatchesItsTwin) {
    using fx_test::Sky_Case;
    const Sky_Case cases[] = {
        {"bodies, the Sun in view, flare and glare", 3, 4, 0, 100},
        {"illustrated, held still", 15, 4, 0, 250},
        {"close to the Sun", 3, 0, 0.05f, 7},
        {"the sky alone, no lens", 0, 0, 0, 3},
    };
    Renderers rs;
    ASSERT_TRUE(program_usable(programs().planetarium)) << "the program is built";
    for (const Sky_Case& c : cases) {
        Allowed allow;
        allow.opengl = 64;
        scene_matches_twin(
            rs, "planetarium", c.what,
            [&](UI_Batch& b, float x0, float x1) { queue_planetarium(b, c, x0, x1); }, allow);
    }
}

// The black hole against its twin: from its orbit with the planet and the galaxy, later on the
// orbit, held still, dark. Where the planet's edge meets the end of one straight piece of the
// bent path, a last bit decides which piece takes it: a pixel or two of a frame.
TEST(ProgramsOnGpus, BlackHoleMatchesItsTwin) {
    struct Case {
        const char* what;
        float t, flags, darkness;
    };
    const Case cases[] = {
        {"the planet and the galaxy", 0, 6, 0},
        {"later on the orbit", 900, 6, 0},
        {"held still, no planet", 300, 5, 0},
        {"dark", 1500, 6, 1},
    };
    Renderers rs;
    ASSERT_TRUE(program_usable(programs().hole)) << "the program is built";
    for (const Case& c : cases) {
        Allowed allow;
        if (c.flags >= 6) allow.opengl = allow.vulkan = 4;
        scene_matches_twin(
            rs, "black hole", c.what,
            [&](UI_Batch& b, float x0, float x1) {
                Pixel_Block e = block_of(programs().hole, x0, 0, x1 - x0, H);
                std::vector<UI_Vec4> v = fx_test::hole_values(c.t, c.flags, c.darkness, x0, W, H);
                const Fx_Rect r{x0, 0, x1, H};
                ASSERT_TRUE(ui_scene(b, e, v.data(), (int64_t)v.size(), {&r, 1}));
            },
            allow);
    }
}
