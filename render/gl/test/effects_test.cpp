// Pixel programs drawn by the OpenGL back end on a real driver (llvmpipe here): programs whose
// GLSL body and CPU twin compute the same colours, drawn beside the CPU renderer in both APIs
// (and the two APIs byte for byte alike); programs that do not compile, are refused or name no
// slot in use leave the rest of the frame drawn; with parallel compilation a window's frame does
// not wait for a build while a capture does; a scene program reads its values and images. Skips
// only without EGL.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "render/gl/api.h"
#include "render/gl/draw.h"
#include "render/gl/fx_test_bands.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/soft/soft_pixels.h"
#include "render/soft/soft_ui.h"
#include "render/soft/test/draw_support.h"
#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"
#include "render/ui/ui_draw.h"
#include "test/support/scratch.h"

using namespace render;
using namespace render::gl;

namespace {

using Env = kivo_test::Env_Scope;

// A soft-edged disc of the colour, `amount` strong, centred in the region.
const char* const disc_body = R"glsl(
vec4 fx_gl_disc(Fx_In i) {
    float d = length(i.pos - i.size * 0.5);
    float a = clamp(i.radius - d + 0.5, 0.0, 1.0) * i.amount;
    return i.color * a;
}
)glsl";
void disc_cpu(const Fx_In& in, float out[4]) {
    float dx = in.pos[0] - in.size[0] * 0.5f, dy = in.pos[1] - in.size[1] * 0.5f;
    float a = std::clamp(in.radius - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f) * in.amount;
    for (int k = 0; k < 4; ++k) out[k] = in.color[k] * a;
}

// Across the region from p0 to p1 (premultiplied), moved by progress and stretched by scale,
// faded downwards by p2.x; flags above one half swap red and blue.
const char* const ramp_body = R"glsl(
vec4 fx_gl_ramp(Fx_In i) {
    float t = clamp(i.pos.x / i.size.x * i.scale + i.progress, 0.0, 1.0);
    vec4 c = mix(i.p0, i.p1, t) * (1.0 - i.p2.x * i.pos.y / i.size.y);
    if (i.flags > 0.5) c = c.bgra;
    return c;
}
)glsl";
void ramp_cpu(const Fx_In& in, float out[4]) {
    float t = std::clamp(in.pos[0] / in.size[0] * in.scale + in.progress, 0.0f, 1.0f);
    float fade = 1.0f - in.p2[0] * in.pos[1] / in.size[1];
    for (int k = 0; k < 4; ++k) out[k] = (in.p0[k] + (in.p1[k] - in.p0[k]) * t) * fade;
    if (in.flags > 0.5f) std::swap(out[0], out[2]);
}

const char* const broken_body = "vec4 fx_gl_broken(Fx_In i) { return not_a_name; }\n";
void red_cpu(const Fx_In&, float out[4]) { out[0] = out[3] = 1, out[1] = out[2] = 0; }

// The OpenGL back end builds from the body: the SPIR-V only has to be there.
const uint32_t unused_spirv[1] = {0x07230203};
uint16_t make(const char* name, const char* body, Pixel_Soft soft, Scene_Soft scene = nullptr) {
    return fx_make_start({name, unused_spirv, body, soft, scene != nullptr, scene});
}

// The same disc under another name.
const std::string disc_async_body = [] {
    std::string b = disc_body;
    b.replace(b.find("fx_gl_disc"), 10, "fx_gl_disc_async");
    return b;
}();

struct Programs {
    int disc, ramp, broken, broken_async, disc_async, bands;
};
const Programs& programs() {
    static const Programs p{
        make("gl_disc", disc_body, disc_cpu),
        make("gl_ramp", ramp_body, ramp_cpu),
        make("gl_broken", broken_body, red_cpu),
        make("gl_broken_async", broken_body, red_cpu),
        make("gl_disc_async", disc_async_body.c_str(), disc_cpu),
        make("test_bands", fx_test_bands_glsl, nullptr, render_test::bands_scene_soft),
    };
    return p;
}

Pixel_Block block_of(int slot, float x, float y, float w, float h) {
    Pixel_Block e{};
    e.slot = (uint16_t)slot;
    e.region[0] = x, e.region[1] = y, e.region[2] = w, e.region[3] = h;
    e.radius = 11.3f, e.amount = 0.8f, e.progress = 0.1f, e.scale = 0.9f;
    e.color[0] = 0.9f, e.color[1] = 0.45f, e.color[2] = 0.1f, e.color[3] = 1;
    const float p0[4] = {0.2f, 0.1f, 0.05f, 0.3f}, p1[4] = {0.1f, 0.7f, 0.6f, 0.9f};
    std::memcpy(e.p0, p0, sizeof p0);
    std::memcpy(e.p1, p1, sizeof p1);
    e.p2[0] = 0.5f;
    return e;
}

void effect(UI_Batch& b, int slot, float x0, float y0, float x1, float y1, float flags = 0) {
    Pixel_Block e = block_of(slot, x0, y0, x1 - x0, y1 - y0);
    e.flags = flags;
    const Fx_Rect r{x0, y0, x1, y1};
    if (!ui_pixel(b, e, {&r, 1})) render_test::pixel_cmd_raw(b, e, x0, y0, x1, y1);
}

constexpr int64_t W = 96, H = 64;
constexpr uint32_t clear = 0xFF303840;

// A context current on this thread.
struct Started {
    Gl_Context c;
    Gl_Frames f;
    std::string why;
    Soft_Texture* white = soft_texture_new(1, 1, 1); // what scene programs sample
    explicit Started(bool es) {
        white->id = 900001;
        white->levels[0].pixels[0] = 0xFFFFFFFF;
        why = gl_context_start(c, es);
        if (why.empty()) why = gl_frames_start(c, f);
    }
    ~Started() {
        gl_frames_stop(c, f);
        gl_context_stop(c);
        soft_texture_free(white);
    }
    std::vector<uint32_t> draw(const UI_Batch& b, bool window,
                               Soft_Texture* const* scene_images = nullptr) {
        std::vector<uint32_t> px((size_t)(W * H), 0);
        Gl_Lists lists{b.verts,  b.glyph_verts, b.image_verts, b.cmds,
                       b.blocks, b.scene_data,  nullptr,       0,
                       b.weight, window,        white,         scene_images};
        GLenum error = GL_NO_ERROR;
        std::string failed = gl_lists_draw(c, f, lists, W, H, clear, (uint8_t*)px.data(), &error);
        EXPECT_EQ(failed, "");
        EXPECT_EQ(error, (GLenum)GL_NO_ERROR);
        return px;
    }
};

int channel_gap(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int k = 0; k < 32; k += 8)
        worst = std::max(worst, std::abs((int)((a >> k) & 255) - (int)((b >> k) & 255)));
    return worst;
}

class GlEffects : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!gl_driver_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
        programs();
    }
    Env soft{"KA_GL_SOFTWARE", "1"};
};

std::string api_name(const ::testing::TestParamInfo<bool>& p) { return p.param ? "ES" : "Desktop"; }

// Two programs over shapes, one of them clipped and one with its channels swapped.
void effects_batch(UI_Batch& b) {
    const Programs& p = programs();
    ui_batch_reset(b, W, H);
    ui_rect(b, 0, 0, 48, 64, {0.8f, 0.8f, 0.8f, 1});
    effect(b, p.disc, 4, 4, 36, 36);
    effect(b, p.ramp, 40, 0, 96, 30);
    effect(b, p.ramp, 40, 32, 96, 62, 1);
    b.clip[0] = 10, b.clip[1] = 40, b.clip[2] = 30, b.clip[3] = 60;
    effect(b, p.disc, 0, 36, 40, 64);
}

} // namespace

// With the driver's samples and without: llvmpipe lets half the samples of the row above and the
// column left of a scissor box through when multisampling, so those two lines of the clipped
// disc are compared only without.
TEST_P(GlEffects, ProgramsMatchTheirCpuTwins) {
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    UI_Batch b;
    effects_batch(b);
    std::vector<uint32_t> want = render_test::draw_frame(cpu, b, W, H, clear);
    EXPECT_NE(want[(size_t)(20 * W + 20)], 0xFFCCCCCCu) << "the disc is drawn";
    for (bool multisampled : {true, false}) {
        SCOPED_TRACE(multisampled ? "multisampled" : "one sample");
        Started s(GetParam());
        ASSERT_EQ(s.why, "");
        if (!multisampled) s.f.samples = 0, s.f.fb_width = 0; // frame buffers made again
        std::vector<uint32_t> got = s.draw(b, false);
        int worst = 0;
        int64_t at = 0;
        for (int64_t i = 0; i < W * H; ++i) {
            int64_t x = i % W, y = i / W;
            if (multisampled && ((y == 39 && x >= 9 && x < 30) || (x == 9 && y >= 39 && y < 60)))
                continue;
            int d = channel_gap(got[(size_t)i], want[(size_t)i]);
            if (d > worst) worst = d, at = i;
        }
        EXPECT_LE(worst, 2) << "at " << at % W << "," << at / W << std::hex << " cpu "
                            << want[(size_t)at] << " opengl " << got[(size_t)at];
        EXPECT_EQ(got[(size_t)(50 * W + 5)], want[(size_t)(50 * W + 5)]) << "outside the clip";
    }
    EXPECT_EQ(program_slot(programs().disc)->failed.load(), 0);
    ui_batch_free(b);
    renderer_destroy(cpu);
}

TEST(GlEffectsBoth, EsAndDesktopAreIdentical) {
    if (!gl_driver_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    Env soft{"KA_GL_SOFTWARE", "1"};
    UI_Batch b;
    effects_batch(b);
    std::vector<uint32_t> desktop, es;
    {
        Started s(false);
        ASSERT_EQ(s.why, "");
        desktop = s.draw(b, false);
    }
    {
        Started s(true);
        ASSERT_EQ(s.why, "");
        es = s.draw(b, false);
    }
    EXPECT_EQ(desktop, es);
    ui_batch_free(b);
}

TEST_P(GlEffects, ProgramsThatCannotDrawLeaveTheRestDrawn) {
    const Programs& p = programs();
    Started s(GetParam());
    ASSERT_EQ(s.why, "");
    struct Case {
        const char* what;
        int slot;
        const char* message; // on standard error; "" for none
        bool marked;         // the registry entry is marked failed
    };
    const Case cases[] = {
        {"does not compile", p.broken,
         "opengl: the gl_broken effect would not compile: effect gl_broken fragment shader: ",
         true},
        {"slot 0", 0, "", false},
        {"beyond the slots in use", program_count() + 1, "", false},
        {"beyond every slot", 40, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (Program_Slot* slot = program_slot(c.slot)) slot->failed = 0; // the other API's run
        UI_Batch b;
        ui_batch_reset(b, W, H);
        effect(b, c.slot, 0, 0, 48, 64);
        ui_rect(b, 48, 0, 96, 64, {1, 1, 1, 1});
        testing::internal::CaptureStderr();
        std::vector<uint32_t> got = s.draw(b, false);
        std::string err = testing::internal::GetCapturedStderr();
        if (*c.message) {
            EXPECT_TRUE(err.starts_with(c.message)) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(got[(size_t)(10 * W + 10)], clear) << "the effect is not drawn";
        EXPECT_EQ(got[(size_t)(10 * W + 60)], 0xFFFFFFFFu) << "the rest is";
        if (Program_Slot* slot = program_slot(c.slot)) { EXPECT_EQ(slot->failed.load(), c.marked); }
        // Once marked, the program is not built again: no second message.
        testing::internal::CaptureStderr();
        s.draw(b, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ui_batch_free(b);
    }
}

TEST_P(GlEffects, WindowFramesDoNotWaitForParallelBuilds) {
    const Programs& p = programs();
    Started s(GetParam());
    ASSERT_EQ(s.why, "");
    bool parallel = false;
    GLint n = 0;
    s.c.gl.GetIntegerv(0x821D, &n); // GL_NUM_EXTENSIONS
    for (GLint i = 0; i < n; ++i) {
        const char* e = (const char*)s.c.gl.GetStringi(GL_EXTENSIONS, (GLuint)i);
        if (e && (!std::strcmp(e, "GL_KHR_parallel_shader_compile") ||
                  !std::strcmp(e, "GL_ARB_parallel_shader_compile")))
            parallel = true;
    }
    if (!parallel) GTEST_SKIP() << "the driver compiles in one thread only";
    s.f.parallel = true;
    Program_Slot* good = program_slot(p.disc_async);
    Program_Slot* bad = program_slot(p.broken_async);
    good->failed = bad->failed = 0;
    UI_Batch b;
    ui_batch_reset(b, W, H);
    effect(b, p.disc_async, 0, 0, 40, 40);
    effect(b, p.broken_async, 48, 0, 96, 40);
    // The window frame starts both builds and draws neither.
    std::vector<uint32_t> first = s.draw(b, true);
    EXPECT_EQ(first[(size_t)(20 * W + 20)], clear);
    EXPECT_EQ(good->building.load(), 1);
    EXPECT_EQ(bad->building.load(), 1);
    // A capture waits for the build and draws with it; the broken one is reported once done.
    testing::internal::CaptureStderr();
    std::vector<uint32_t> second = s.draw(b, false);
    for (int i = 0; i < 2000 && bad->building.load() > 0; ++i) {
        timespec ms{0, 1'000'000};
        nanosleep(&ms, nullptr);
        gl_fx_poll(s.c, s.f);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(second[(size_t)(20 * W + 20)], clear);
    EXPECT_EQ(second[(size_t)(20 * W + 60)], clear);
    EXPECT_EQ(good->building.load(), 0);
    EXPECT_EQ(bad->building.load(), 0);
    EXPECT_EQ(bad->failed.load(), 1);
    EXPECT_EQ(good->failed.load(), 0);
    EXPECT_TRUE(err.starts_with(
        "opengl: the effect gl_broken_async would not compile: effect gl_broken_async "
        "fragment shader: "))
        << err;
    ui_batch_free(b);
}

// A scene program reads the values its command names and the renderer's scene images; one
// naming values beyond the frame's reads a zeroed block (and so draws nothing), as the CPU
// renderer's does.
TEST_P(GlEffects, SceneProgramsReadTheirSlots) {
    const Programs& p = programs();
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    UI_Batch b;
    ui_batch_reset(b, W, H);
    const UI_Vec4 slots[4] = {{{0.5f, 0, 0, 0.5f}},
                              {{0, 0.8f, 0, 0.8f}},
                              {{0.1f, 0.2f, 0.6f, 1}},
                              {{0.3f, 0.3f, 0.3f, 0.4f}}};
    ASSERT_TRUE(base::array_append(b.scene_data, slots, 4));
    for (uint32_t first : {1u, 100u}) {
        Pixel_Block e = block_of(p.bands, 8, first == 1 ? 4 : 36, 80, 24);
        e.scene_first = first, e.scene_count = 4;
        const Fx_Rect r{8, e.region[1], 88, e.region[1] + 24};
        ASSERT_TRUE(ui_pixel(b, e, {&r, 1}));
    }
    Started s(GetParam());
    ASSERT_EQ(s.why, "");
    // Without scene images (white), then with a dark red one in slot 5.
    Texture* red = texture_create(cpu, 1, 1, 1, format_b8g8r8a8_unorm);
    ASSERT_NE(red, nullptr);
    red->cpu->levels[0].pixels[0] = 0xFF800000;
    for (bool image : {false, true}) {
        SCOPED_TRACE(image ? "a scene image" : "no scene images");
        scene_image_set(cpu, 5, image ? red : nullptr);
        Soft_Texture* images[scene_image_count] = {};
        scene_images_of(cpu, images);
        std::vector<uint32_t> want = render_test::draw_frame(cpu, b, W, H, clear);
        std::vector<uint32_t> got = s.draw(b, false, images);
        int worst = 0;
        int64_t at = 0;
        for (int64_t i = 0; i < W * H; ++i)
            if (int d = channel_gap(got[(size_t)i], want[(size_t)i]); d > worst) worst = d, at = i;
        EXPECT_LE(worst, 2) << "at " << at % W << "," << at / W << std::hex << " cpu "
                            << want[(size_t)at] << " opengl " << got[(size_t)at];
        EXPECT_NE(got[(size_t)(10 * W + 12)], clear) << "the first band is drawn";
        EXPECT_NE(got[(size_t)(10 * W + 12)], got[(size_t)(10 * W + 84)]) << "bands differ";
        EXPECT_EQ(got[(size_t)(45 * W + 40)], clear)
            << "a block beyond the frame's values is empty";
    }
    scene_image_set(cpu, 5, nullptr);
    texture_destroy(cpu, red);
    ui_batch_free(b);
    renderer_destroy(cpu);
}

INSTANTIATE_TEST_SUITE_P(Api, GlEffects, ::testing::Values(false, true), api_name);
