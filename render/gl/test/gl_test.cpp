// The OpenGL back end on a real driver (Mesa's llvmpipe here, let through by KA_GL_SOFTWARE=1):
// the context start in both APIs, every ported text compiled and linked in desktop 3.3 and ES
// 3.0, build failures reported by stage, and the texture cache's uploads and eviction. Skips
// only when no EGL is installed.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

#include "render/gl/api.h"
#include "render/gl/draw.h"
#include "render/gl/programs.h"
#include "render/gl/textures.h"
#include "render/soft/soft.h"
#include "render/soft/test/draw_support.h"
#include "render/soft/test/parity_frame.h"
#include "render/ui/ui_draw.h"
#include "test/support/scratch.h"

using namespace render;
using namespace render::gl;

namespace {

using Env = kivo_test::Env_Scope;

// A context current on this thread for the test, in the API asked for.
struct Started {
    Gl_Context c;
    std::string why;
    explicit Started(bool es) { why = gl_context_start(c, es); }
    ~Started() { gl_context_stop(c); }
};

class OpenGL : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!gl_driver_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    }
    Env soft{"KA_GL_SOFTWARE", "1"};
};

class OpenGLBoth : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_driver_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    }
    Env soft{"KA_GL_SOFTWARE", "1"};
};

std::string api_name(const ::testing::TestParamInfo<bool>& p) { return p.param ? "ES" : "Desktop"; }

} // namespace

TEST(OpenGLStart, SoftwareDriverNeedsTheSwitch) {
    if (!gl_driver_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    for (const char* value : {(const char*)nullptr, "yes", "0"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        Env soft("KA_GL_SOFTWARE", value);
        Started s(false);
        if (s.why.empty())
            GTEST_SKIP() << "the driver is not a software one: " << s.c.renderer_text;
        EXPECT_TRUE(s.why.starts_with("the OpenGL driver is a software one (")) << s.why;
    }
}

TEST_P(OpenGL, StartsInTheAskedApi) {
    bool es = GetParam();
    Started s(es);
    ASSERT_EQ(s.why, "");
    EXPECT_EQ(s.c.is_es, es) << s.c.version_text;
    EXPECT_EQ(gl_version_refusal(s.c.version), "");
    EXPECT_FALSE(s.c.renderer_text.empty());
    EXPECT_EQ(s.c.gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_P(OpenGL, EveryPortedTextCompilesAndLinks) {
    bool es = GetParam();
    Started s(es);
    ASSERT_EQ(s.why, "");
    const Gl_Api& gl = s.c.gl;
    // The drawing programs, and the Vulkan back end's other pairs: the port must serve them all.
    struct Pair {
        const char* vert;
        const char* frag;
    };
    const Pair pairs[] = {{"glyph.vert", "glyph.frag"},    {"image.vert", "image.frag"},
                          {"mesh.vert", "mesh.frag"},      {"plain.vert", "flat.frag"},
                          {"plain.vert", "gradient.frag"}, {"fx.vert", "flat.frag"}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.vert) + " + " + p.frag);
        Gl_Build b =
            gl_build_start(gl, "pair", gl_builtin_text(p.vert), gl_builtin_text(p.frag), es);
        GLuint program = 0;
        EXPECT_EQ(gl_build_finish(gl, b, program), "");
        EXPECT_NE(program, 0u);
        EXPECT_EQ(b.program, 0u) << "the build is cleared";
        if (program) {
            EXPECT_NE(gl.GetUniformBlockIndex(program, "PC"), GL_INVALID_INDEX);
            gl.DeleteProgram(program);
        }
    }
    for (GL_Program p : {GL_Program::Glyph, GL_Program::Image, GL_Program::Mesh}) {
        SCOPED_TRACE(gl_program_name(p));
        GLuint program = 0;
        EXPECT_EQ(gl_program_build(gl, p, es, program), "");
        EXPECT_NE(program, 0u);
        gl.DeleteProgram(program);
    }
    EXPECT_EQ(gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_P(OpenGL, BuildFailuresNameTheStage) {
    bool es = GetParam();
    Started s(es);
    ASSERT_EQ(s.why, "");
    const Gl_Api& gl = s.c.gl;
    std::string vert(gl_builtin_text("mesh.vert")), frag(gl_builtin_text("mesh.frag"));
    std::string bad_vert = vert + "\nthis is not glsl;\n", bad_frag = frag + "\nnor this;\n";
    // An #include the port leaves as a line (too deep, or not a shared text) fails with the log.
    std::string literal =
        "#version 450\n#include \"nothing.glsl\"\n" + vert.substr(vert.find('\n') + 1);
    struct Case {
        const char* what;
        std::string v, f;
        const char* prefix;
    };
    const Case cases[] = {
        {"both fail", bad_vert, bad_frag, "Mesh vertex shader: "},
        {"fragment fails", vert, bad_frag, "Mesh fragment shader: "},
        {"include left as a line", literal, frag, "Mesh vertex shader: "},
        {"stages disagree", vert,
         "#version 450\nlayout(location = 0) in vec3 v_color;\n"
         "layout(location = 0) out vec4 o;\nvoid main() { o = vec4(v_color, 1.0); }\n",
         "Mesh program: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gl_Build b = gl_build_start(gl, "Mesh", c.v, c.f, es);
        GLuint program = 7;
        std::string why = gl_build_finish(gl, b, program);
        EXPECT_TRUE(why.starts_with(c.prefix)) << why;
        EXPECT_GT(why.size(), std::string(c.prefix).size()) << "with the driver's log";
        EXPECT_EQ(program, 0u);
        if (std::string(c.what) == "both fail") {
            EXPECT_EQ(why.find("fragment shader"), std::string::npos);
        }
    }
    EXPECT_EQ(gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_P(OpenGL, TextureCacheUploadsByVersionAndEvicts) {
    bool es = GetParam();
    Started s(es);
    ASSERT_EQ(s.why, "");
    const Gl_Api& gl = s.c.gl;
    Gl_Textures cache;
    Soft_Texture* once = soft_texture_new(8, 8, 1);
    Soft_Texture* often = soft_texture_new(16, 16, 3);
    ASSERT_TRUE(once && often);
    once->id = 1001;
    often->id = 1002;
    EXPECT_EQ(gl_texture(gl, es, cache, nullptr), 0u);
    GLuint a = gl_texture(gl, es, cache, once);
    GLuint b = gl_texture(gl, es, cache, often);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, a);
    EXPECT_EQ(gl_texture(gl, es, cache, once), a) << "the same texture again";
    // A changed rectangle of a one-level texture, and a whole change of a mipmapped one.
    soft_texture_dirty(once, 2, 2, 99, 5);
    once->version++;
    often->version++;
    EXPECT_EQ(gl_texture(gl, es, cache, once), a);
    EXPECT_EQ(once->dirty[2], 0) << "the dirty rectangle is taken";
    EXPECT_EQ(gl_texture(gl, es, cache, often), b);
    EXPECT_EQ(gl.GetError(), (GLenum)GL_NO_ERROR);

    // Frames as the draw code counts them. At the eviction of frame 640 `once` (last used at 39)
    // has been idle 601 frames and goes; `edge` (used at 40) 600 and stays; `often` is used
    // every 600 frames and never goes.
    Soft_Texture* edge = soft_texture_new(4, 4, 1);
    ASSERT_TRUE(edge);
    edge->id = 1003;
    for (uint64_t f = 1; f <= 1300; ++f) {
        cache.frame_count++;
        if (cache.frame_count == 39) gl_texture(gl, es, cache, once);
        if (cache.frame_count == 40) gl_texture(gl, es, cache, edge);
        if (cache.frame_count % 600 == 0) gl_texture(gl, es, cache, often);
        if (cache.frame_count % gl_evict_every == 0) gl_evict(gl, cache);
        if (cache.frame_count == 639) {
            EXPECT_TRUE(cache.entries.count(once->id)) << "no eviction since frame 576";
        }
        if (cache.frame_count == 640) {
            EXPECT_FALSE(cache.entries.count(once->id)) << "idle for 601 frames";
            EXPECT_TRUE(cache.entries.count(edge->id)) << "idle for 600 frames";
        }
    }
    EXPECT_FALSE(cache.entries.count(edge->id));
    EXPECT_TRUE(cache.entries.count(often->id)) << "used every 600 frames, it stays";
    gl_texture_forget(gl, cache, often->id);
    gl_texture_forget(gl, cache, often->id);
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_EQ(gl.GetError(), (GLenum)GL_NO_ERROR);
    soft_texture_free(once);
    soft_texture_free(often);
    soft_texture_free(edge);
}

// Mesh blends and clips beside the CPU renderer: Multiply and Screen over opaque colours, a
// command clipped wholly outside the frame and one whose clip touches it by half a pixel (both
// dropped), a clip cutting a rectangle. Drawn with the driver's samples and without: llvmpipe
// lets half the samples of the row above and the column left of a scissor box through when
// multisampling, so the cut edges are compared exactly only without.
TEST_P(OpenGL, BlendsAndClipsMatchTheCpuRenderer) {
    bool es = GetParam();
    constexpr int64_t w = 64, h = 32;
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    UI_Batch b;
    ui_batch_reset(b, w, h);
    ui_rect(b, 0, 0, 32, 32, {0.8f, 0.6f, 0.2f, 1});
    ui_rect(b, 32, 0, 64, 32, {0.1f, 0.3f, 0.7f, 1});
    b.blend = (uint8_t)GPU_Blend::Multiply;
    ui_rect(b, 4, 4, 60, 12, {0.5f, 0.9f, 0.4f, 1});
    b.blend = (uint8_t)GPU_Blend::Screen;
    ui_rect(b, 4, 20, 60, 28, {0.3f, 0.2f, 0.6f, 0.8f});
    b.blend = (uint8_t)GPU_Blend::Normal;
    const float clips[][4] = {{-20, 0, -1, 32}, {63.5f, 0, 64.5f, 32}, {5, 14, 20, 18}};
    for (const auto& c : clips) {
        std::copy(c, c + 4, b.clip);
        ui_rect(b, 0, 0, 64, 32, {1, 1, 1, 1});
    }
    const uint32_t clear = 0xFF000000;
    std::vector<uint32_t> want = render_test::draw_frame(cpu, b, w, h, clear);
    for (bool multisampled : {true, false}) {
        SCOPED_TRACE(multisampled ? "multisampled" : "one sample");
        std::vector<uint32_t> got;
        {
            Started s(es);
            ASSERT_EQ(s.why, "");
            Gl_Frames f;
            ASSERT_EQ(gl_frames_start(s.c, f), "");
            if (!multisampled) f.samples = 0, f.fb_width = 0; // frame buffers made again
            ASSERT_EQ(gl_batch_draw(s.c, f, cpu, b, w, h, clear, &got), "");
            gl_frames_stop(s.c, f);
        }
        ASSERT_EQ(got.size(), want.size());
        int worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            if (multisampled && i / w >= 13 && i / w < 18) continue;
            for (int k = 0; k < 32; k += 8) {
                int d = std::abs((int)((got[i] >> k) & 255) - (int)((want[i] >> k) & 255));
                if (d > worst) worst = d, at = i;
            }
        }
        EXPECT_LE(worst, 2) << "at " << at % w << "," << at / w << std::hex << " cpu " << want[at]
                            << " opengl " << got[at];
        EXPECT_EQ(got[(size_t)(w - 1)], want[(size_t)(w - 1)])
            << "the half-pixel clip draws nothing";
        EXPECT_EQ(got[(size_t)(16 * w + 10)], 0xFFFFFFFFu) << "inside the cutting clip";
    }
    ui_batch_free(b);
    renderer_destroy(cpu);
}

namespace {

// The parity frame drawn by OpenGL in one API, captured.
std::vector<uint32_t> gl_parity_frame(bool es, Renderer& cpu,
                                      const render_test::Parity_Scene& scene, std::string& why) {
    using namespace render_test;
    Started s(es);
    std::vector<uint32_t> got;
    why = s.why;
    if (!why.empty()) return got;
    Gl_Frames f;
    why = gl_frames_start(s.c, f);
    if (!why.empty()) return got;
    UI_Batch batch;
    parity_batch(batch, scene, false);
    why = gl_batch_draw(s.c, f, cpu, batch, parity_width, parity_height, parity_clear, &got);
    ui_batch_free(batch);
    gl_frames_stop(s.c, f);
    return got;
}

} // namespace

TEST_P(OpenGL, FrameMatchesTheCpuRenderer) {
    using namespace render_test;
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    Parity_Scene scene;
    ASSERT_TRUE(parity_scene_make(cpu, scene));
    Parity_Reference ref = parity_reference(cpu, scene);
    std::string why;
    std::vector<uint32_t> got = gl_parity_frame(GetParam(), cpu, scene, why);
    ASSERT_EQ(why, "");
    parity_check(got, ref, GetParam() ? "opengl es" : "opengl");
    renderer_destroy(cpu);
    parity_scene_free(cpu, scene);
}

TEST_F(OpenGLBoth, EsAndDesktopCapturesAreIdentical) {
    using namespace render_test;
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    Parity_Scene scene;
    ASSERT_TRUE(parity_scene_make(cpu, scene));
    std::string why_desktop, why_es;
    std::vector<uint32_t> desktop = gl_parity_frame(false, cpu, scene, why_desktop);
    std::vector<uint32_t> es = gl_parity_frame(true, cpu, scene, why_es);
    ASSERT_EQ(why_desktop, "");
    ASSERT_EQ(why_es, "");
    ASSERT_EQ(desktop.size(), es.size());
    int64_t differ = 0, first = -1;
    for (size_t i = 0; i < es.size(); ++i)
        if (es[i] != desktop[i] && differ++ == 0) first = (int64_t)i;
    EXPECT_EQ(differ, 0) << "first at " << first % parity_width << "," << first / parity_width;
    renderer_destroy(cpu);
    parity_scene_free(cpu, scene);
}

INSTANTIATE_TEST_SUITE_P(Api, OpenGL, ::testing::Values(false, true), api_name);
