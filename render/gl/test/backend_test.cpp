// The OpenGL back end as a renderer on a real driver (llvmpipe here, let through by
// KA_GL_SOFTWARE=1), offscreen: frames queued as for the CPU renderer and drawn on its drawing
// thread, which alone holds the context; the parity frame beside the CPU renderer's; textures
// freed elsewhere deleted there; document page tiles between the window's layers as the CPU
// renderer shows them, kept while the view stays and evicted past their count; a failed back
// end drawing nothing while its frames still finish; the hand-over keeping queued uploads; the
// cap on error lines. Windows are covered by
// src/app/program/test/kivoterm_opengl_test.cpp. Skips only when no EGL is installed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "render/gl/backend.h"
#include "render/soft/page_tiles.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/soft/test/draw_support.h"
#include "render/soft/test/page_scene.h"
#include "render/soft/test/parity_frame.h"
#include "render/ui/ui_draw.h"
#include "test/support/scratch.h"

using namespace render;
using namespace render::gl;

namespace {

using Env = kivo_test::Env_Scope;

class GlRenderer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!gl_driver_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
        ASSERT_EQ(renderer_init_gl(r, Native_Window{}, GetParam()), "");
        b = gl_backend_of(r);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override { renderer_destroy(r); }
    Env soft{"KA_GL_SOFTWARE", "1"};
    Renderer r;
    GL_Backend* b = nullptr;
};

std::string api_name(const ::testing::TestParamInfo<bool>& p) { return p.param ? "ES" : "Desktop"; }

bool has_entry(GL_Backend& b, int64_t id) {
    return b.f.textures.entries.count(id) != 0; // read while the drawing thread is idle
}

constexpr int64_t page_w = 520, page_h = 360;

// A page of 500 x 700 units: its paper, a disc, a gradient band, an even-odd box and a
// half-transparent group, as the CPU renderer's tiles hold them.
page_test::Scene page_scene() {
    using namespace page_test;
    Scene s;
    s.paper[2] = 500, s.paper[3] = 700;
    s.fill({circle(250, 300, 160)}, solid(0.2f, 0.4f, 0.8f));
    s.rect(0, 120, 500, 170,
           linear(0, 0, 500, 0, {{0, {0.9f, 0.2f, 0.1f, 1}}, {1, {0.1f, 0.8f, 0.3f, 1}}}));
    s.fill({box(40, 420, 200, 560), box(80, 460, 160, 520)}, solid(0.7f, 0.1f, 0.5f), true);
    s.group(0.5f);
    s.rect(300, 400, 460, 600, solid(0.1f, 0.1f, 0.1f));
    s.end();
    return s;
}

// A frame of the ground under the pages, the pages, a band over them, through the renderer's
// drawing thread into memory.
std::vector<uint32_t> page_frame(Renderer& r, Render_Target* t,
                                 const std::vector<std::pair<const Page_GPU*, Page_View>>& pages) {
    UI_Batch b;
    ui_batch_reset(b, page_w, page_h);
    ui_rect(b, 0, 0, page_w, page_h, {0.3f, 0.3f, 0.35f, 1});
    b.split = b.cmds.len;
    ui_rect(b, 40, 170, 480, 190, {0.9f, 0.8f, 0.1f, 0.75f});
    std::vector<uint8_t> shot((size_t)(page_w * page_h * 4));
    Capture c{shot.data(), (int64_t)shot.size()};
    Soft_Frame* f = soft_frame_make(r, t, b, page_w, page_h, 0xFF000000);
    for (const auto& [page, view] : pages) EXPECT_TRUE(soft_frame_page(f, page, view));
    f->capture = &c;
    soft_frame_submit(r, f);
    soft_flush(r);
    soft_wait_idle(r);
    ui_batch_free(b);
    std::vector<uint32_t> px((size_t)(page_w * page_h));
    std::memcpy(px.data(), shot.data(), shot.size());
    return px;
}

// The largest channel difference of two pictures.
int largest_difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int s = 0; s < 32; s += 8)
            worst = std::max(worst, std::abs((int)(a[i] >> s & 255) - (int)(b[i] >> s & 255)));
    return worst;
}

} // namespace

TEST_P(GlRenderer, DrawsOnItsOwnThreadAsTheCpuRendererDoes) {
    using namespace render_test;
    EXPECT_NE(r.device_name.find(GetParam() ? "(OpenGL ES 3." : "(OpenGL "), std::string::npos)
        << r.device_name;
    // The starting thread let the context go.
    using Current = void* (*)();
    auto current = reinterpret_cast<Current>(dlsym(b->c.egl_lib, "eglGetCurrentContext"));
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current(), nullptr);

    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    Parity_Scene cpu_scene, gl_scene;
    ASSERT_TRUE(parity_scene_make(cpu, cpu_scene));
    Parity_Reference ref = parity_reference(cpu, cpu_scene);
    // The scene's picture reaches the GL renderer as a queued upload, run before the frame.
    ASSERT_TRUE(parity_scene_make(r, gl_scene));
    UI_Batch batch;
    parity_batch(batch, gl_scene, false);
    std::vector<uint32_t> got = draw_frame(r, batch, parity_width, parity_height, parity_clear);
    parity_check(got, ref, GetParam() ? "opengl es thread" : "opengl thread");
    EXPECT_EQ(current(), nullptr);
    EXPECT_EQ(b->failed.load(), 0) << b->error;

    // A texture freed on this thread is deleted on the drawing thread before its next batch.
    int64_t picture = gl_scene.picture->cpu->id;
    EXPECT_TRUE(has_entry(*b, picture));
    texture_destroy(r, gl_scene.picture);
    gl_scene.picture = nullptr;
    UI_Batch empty;
    ui_batch_reset(empty, parity_width, parity_height);
    draw_frame(r, empty, parity_width, parity_height, parity_clear);
    EXPECT_FALSE(has_entry(*b, picture));
    ui_batch_free(empty);
    ui_batch_free(batch);
    parity_scene_free(r, gl_scene);
    renderer_destroy(cpu);
    parity_scene_free(cpu, cpu_scene);
}

// Document pages as the CPU renderer shows them: its tiles of the page (drawn on its raster pool
// there too) laid between the window's layers, picture by picture; a tile stays uploaded while
// its view stays, a scroll uploads only the tiles that came into view, and tiles no frame
// draws any more go once more are kept than the frames need.
TEST_P(GlRenderer, PageTilesAsTheCpuRendererShowsThem) {
    Renderer prep; // the page's renderer, not started: its pictures are written at once
    Page_GPU* page = page_test::scene_page(prep, page_scene());
    ASSERT_NE(page, nullptr);
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    Render_Target* cpu_t = soft_target_offscreen();
    Render_Target* gl_t = soft_target_offscreen();
    auto view = [](double scale, double x, double y) {
        const double m[6] = {scale, 0, 0, scale, x, y};
        return page_test::view_of(m, page_w, page_h);
    };
    struct Case {
        const char* name;
        std::vector<std::pair<const Page_GPU*, Page_View>> pages;
    };
    const Case cases[] = {
        {"whole tiles", {{page, view(0.8, 30, 20)}}},
        {"scrolled", {{page, view(0.8, 30, -236)}}},
        {"a fraction off the pixels", {{page, view(0.6, 10.4, -30.6)}}},
        {"two views, the later over the earlier",
         {{page, view(0.4, 0, 0)}, {page, view(0.4, 200, 40)}}},
        {"none", {}},
    };
    std::map<const Page_Tile*, uint64_t> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> want = page_frame(cpu, cpu_t, c.pages);
        const std::vector<uint32_t> got = page_frame(r, gl_t, c.pages);
        // The tiles are the same pixels; the band over them blends within a step.
        EXPECT_LE(largest_difference(got, want), 1);
        if (c.pages.empty()) { EXPECT_EQ(b->f.textures.tile_draws, 0); }
        if (std::string(c.name) == "whole tiles") {
            EXPECT_EQ(b->f.textures.tile_draws, 4); // 400 x 560 pixels: 2 x 2 tiles in view
            for (const auto& [tile, e] : b->f.textures.tiles) kept[tile] = e.serial;
        }
        if (std::string(c.name) == "scrolled") {
            // The tiles drawn before keep their upload; the row that came into view is new.
            for (const auto& [tile, serial] : kept) {
                ASSERT_TRUE(b->f.textures.tiles.count(tile));
                EXPECT_EQ(b->f.textures.tiles.at(tile).serial, serial);
            }
            EXPECT_EQ(b->f.textures.tiles.size(), kept.size() + 2);
        }
    }
    // Past the count they are kept to, the tiles no frame drew for longest go.
    const size_t before = b->f.textures.tiles.size();
    EXPECT_LE(before, (size_t)gl_tiles_kept);
    for (int i = 0; i < 64 && b->f.textures.tiles.size() <= (size_t)gl_tiles_kept; ++i)
        page_frame(r, gl_t, {{page, view(0.5 + 0.05 * i, 0, 0)}});
    UI_Batch empty;
    ui_batch_reset(empty, page_w, page_h);
    for (int i = 0; i < (int)gl_evict_every; ++i)
        render_test::draw_frame(r, empty, page_w, page_h, 0);
    ui_batch_free(empty);
    EXPECT_LE(b->f.textures.tiles.size(), (size_t)gl_tiles_kept);
    soft_wait_idle(cpu);
    soft_target_free(cpu_t);
    soft_target_free(gl_t);
    renderer_destroy(cpu);
    page_gpu_destroy(prep, page);
}

TEST_P(GlRenderer, AFailedBackEndDrawsNothingAndItsFramesStillFinish) {
    std::string why;
    EXPECT_FALSE(gl_failed(r, why));
    testing::internal::CaptureStderr();
    gl_fail(*b, "the OpenGL context is lost");
    gl_fail(*b, "a later failure");
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "opengl: the OpenGL context is lost\n");
    ASSERT_TRUE(gl_failed(r, why));
    EXPECT_EQ(why, "the OpenGL context is lost") << "the first message wins";
    UI_Batch batch;
    ui_batch_reset(batch, 16, 16);
    ui_rect(batch, 0, 0, 16, 16, {1, 1, 1, 1});
    int64_t before = r.cpu->done.load();
    std::vector<uint32_t> got = render_test::draw_frame(r, batch, 16, 16, 0xFF000000);
    EXPECT_EQ(r.cpu->done.load(), before + 1);
    EXPECT_EQ(got, std::vector<uint32_t>(16 * 16, 0)) << "not drawn, not captured";
    ui_batch_free(batch);
}

TEST_P(GlRenderer, TheHandOverKeepsQueuedUploadsAndTheAtlasTable) {
    Texture* t = texture_create(r, 2, 1, 1, format_r8g8b8a8_unorm);
    ASSERT_NE(t, nullptr);
    Glyph_Atlas atlas;
    atlas.texture = t;
    atlas.ready = true;
    ASSERT_TRUE(atlas_add(r, &atlas));
    const uint8_t rgba[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    texture_upload(r, t, rgba, sizeof rgba); // queued for a frame that never comes
    renderer_stop_gl(r);
    EXPECT_EQ(r.cpu, nullptr);
    EXPECT_EQ(r.targets.len, 0);
    EXPECT_EQ(r.atlases.len, 1);
    EXPECT_EQ(t->cpu->levels[0].pixels[0], 0xFFFF0000u);
    EXPECT_EQ(t->cpu->levels[0].pixels[1], 0xFF0000FFu);
    texture_destroy(r, t);
}

INSTANTIATE_TEST_SUITE_P(Api, GlRenderer, ::testing::Values(false, true), api_name);

TEST(GlErrorLines, AtMostEightInAProcess) {
    testing::internal::CaptureStderr();
    int printed = 0;
    for (int i = 0; i < 12; ++i) printed += gl_error_line(0x502);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_LE(printed, gl_error_lines);
    EXPECT_FALSE(gl_error_line(0x502));
    std::string line = "opengl: error 0x502 in a frame\n";
    size_t lines = 0;
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++lines;
    EXPECT_EQ(lines, (size_t)printed);
    EXPECT_EQ(text.size(), lines * line.size());
}

// A refused start leaves nothing running: no CPU renderer record, no drawing thread, no name.
TEST(GlRendererStart, ARefusedDriverLeavesNothing) {
    if (!gl_driver_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    for (const char* value : {(const char*)nullptr, "yes", "0"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        Env soft("KA_GL_SOFTWARE", value);
        Renderer r;
        std::string why = renderer_init_gl(r, Native_Window{}, false);
        if (why.empty()) {
            renderer_destroy(r);
            GTEST_SKIP() << "the driver is not a software one: " << r.device_name;
        }
        EXPECT_TRUE(why.starts_with("the OpenGL driver is a software one (")) << why;
        EXPECT_EQ(r.cpu, nullptr);
        EXPECT_EQ(gl_backend_of(r), nullptr);
        EXPECT_EQ(r.device_name, "");
    }
}
