// The OpenGL back end as a renderer on a real driver (llvmpipe here, let through by
// KA_GL_SOFTWARE=1), offscreen: frames queued as for the CPU renderer and drawn on its drawing
// thread, which alone holds the context; the parity frame beside the CPU renderer's; textures
// freed elsewhere deleted there; a failed back end drawing nothing while its frames still
// finish; the hand-over keeping queued uploads; the cap on error lines. Windows are covered by
// src/app/program/test/kivoterm_opengl_test.cpp. Skips only when no EGL is installed.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "render/gl/backend.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/soft/test/draw_support.h"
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
