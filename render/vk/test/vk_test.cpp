// The Vulkan back end on a real driver (Mesa's lavapipe here, with the tests' switch that lets a
// software device through): the refusal of a software device without the switch, the start
// with its four pipelines, the pipeline cache file, buffers and textures, and one frame drawn by
// the CPU renderer and by Vulkan compared pixel by pixel. Every test runs under the validation
// layer and fails on any error it reports. Skips only when no Vulkan driver is installed.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "render/glyph/glyph_cache.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/soft/test/draw_support.h"
#include "render/soft/test/parity_frame.h"
#include "render/ui/ui_draw.h"
#include "render/vk/draw.h"
#include "render/vk/vk.h"
#include "test/support/scratch.h"

using namespace render;
using namespace render::vk;

namespace {

using Env = kivo_test::Env_Scope;

struct Dir {
    std::string path;
    Dir() {
        char tmpl[] = "/tmp/kivo-vk-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

class Vulkan : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KIVO_VULKAN_VALIDATE", "1", 1);
        if (!driver_present()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
        errors_before = validation_errors();
    }
    void TearDown() override {
        if (!IsSkipped()) { EXPECT_EQ(validation_errors(), errors_before) << "validation errors"; }
    }
    int64_t errors_before = 0;
};

// A started renderer without a window, freed at the end of the test.
struct Started {
    Vk_Renderer r;
    std::string why;
    explicit Started(const std::string& cache = "") { why = vk_renderer_start(r, {}, cache); }
    ~Started() { vk_renderer_destroy(r); }
};

struct Stat {
    ino_t ino = 0;
    off_t size = -1;
};
Stat stat_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_size};
}

} // namespace

TEST_F(Vulkan, SoftwareDeviceIsRefusedWithoutTheTestSwitch) {
    struct Case {
        const char* test;
        const char* software;
        bool starts;
    };
    const Case cases[] = {
        {nullptr, "1", false}, // the switch alone is not enough outside tests
        {"1", "yes", false},   // only exactly "1"
        {"1", nullptr, false},
        {"1", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.test ? c.test : "-") + " " + (c.software ? c.software : "-"));
        Env test("KIVO_TEST", c.test), soft("KIVO_VULKAN_SOFTWARE", c.software);
        Started s;
        if (s.r.device_name.empty() || s.why == "Vulkan would not start")
            GTEST_SKIP() << "the driver has no usable device: " << s.why;
        bool software = s.r.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ||
                        s.why == "the Vulkan device is a software one (the CPU renderer is faster)";
        if (!software) GTEST_SKIP() << "the device is a real GPU";
        if (c.starts) EXPECT_EQ(s.why, "");
        else EXPECT_EQ(s.why, "the Vulkan device is a software one (the CPU renderer is faster)");
    }
    setenv("KIVO_TEST", "1", 1);
}

TEST_F(Vulkan, StartBuildsTheFourPipelines) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    Started s;
    ASSERT_EQ(s.why, "");
    Pipelines& p = s.r.pipelines;
    for (Material m : {Material::Solid, Material::Glyph, Material::Image, Material::Mesh})
        EXPECT_NE(p.pipelines[(int)m][0].load(), VK_NULL_HANDLE) << (int)m;
    // The rest wait for their first draw.
    EXPECT_EQ(p.pipelines[(int)Material::Gradient][0].load(), VK_NULL_HANDLE);
    EXPECT_EQ(p.pipelines[(int)Material::Mesh][2].load(), VK_NULL_HANDLE);
    // Mask is Normal for every material but Image.
    EXPECT_EQ(pipeline_fx(s.r, Material::Solid, 6), p.pipelines[(int)Material::Solid][0].load());
    VkPipeline image_mask = pipeline_fx(s.r, Material::Image, 6);
    EXPECT_NE(image_mask, VK_NULL_HANDLE);
    EXPECT_NE(image_mask, p.pipelines[(int)Material::Image][0].load());
    EXPECT_NE(pipeline_fx(s.r, Material::Gradient, 0), VK_NULL_HANDLE);
    EXPECT_NE(pipeline_fx(s.r, Material::Mesh, 2), VK_NULL_HANDLE);
    EXPECT_EQ(pipeline_fx(s.r, Material::Effect, 0), VK_NULL_HANDLE);
    EXPECT_NE(s.r.stencil_format, VK_FORMAT_UNDEFINED);
    EXPECT_NE(s.r.white_set, VK_NULL_HANDLE);
}

TEST_F(Vulkan, PipelineCacheFile) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    Dir dir;
    std::string path = dir.path + "/pipelines.bin";
    VkPhysicalDeviceProperties device{};
    {
        Started s(path);
        ASSERT_EQ(s.why, "");
        device = s.r.properties;
    }
    Stat first = stat_of(path);
    ASSERT_GE(first.size, 32) << "written at the first start";
    {
        Started s(path);
        ASSERT_EQ(s.why, "");
    }
    Stat second = stat_of(path);
    EXPECT_EQ(second.ino, first.ino) << "a second start with the same cache must not rewrite it";
    EXPECT_EQ(second.size, first.size);

    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string good = bytes.str();
    ASSERT_TRUE(cache_file_check(good, device));
    auto changed = [&](size_t at, char value) {
        std::string b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case refused[] = {
        {"empty", ""},
        {"shorter than the header", good.substr(0, 31)},
        {"header length past the end", changed(0, (char)0xFF)},
        {"header length below 32", changed(0, 8)},
        {"another header version", changed(4, 2)},
        {"another vendor", changed(8, (char)(good[8] ^ 1))},
        {"another device", changed(12, (char)(good[12] ^ 1))},
        {"another driver build", changed(16, (char)(good[16] ^ 1))},
    };
    for (const Case& c : refused) EXPECT_FALSE(cache_file_check(c.bytes, device)) << c.name;

    // A damaged file is refused, the start goes on with an empty cache and writes a good one.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << changed(16, (char)(good[16] ^ 1));
    }
    {
        Started s(path);
        ASSERT_EQ(s.why, "");
    }
    std::ifstream again(path, std::ios::binary);
    std::stringstream rewritten;
    rewritten << again.rdbuf();
    EXPECT_TRUE(cache_file_check(rewritten.str(), device));
    // No temporary file is left beside it.
    for (const char* leftover : {"/pipelines.bin.new", "/pipelines.bin.tmp"})
        EXPECT_NE(access((dir.path + leftover).c_str(), F_OK), 0) << leftover;
}

TEST_F(Vulkan, BuffersTexturesAndTeardown) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    int64_t buffers = gpu_counts.buffers.load(), textures = gpu_counts.textures.load();
    int64_t sets = gpu_counts.descriptor_sets.load();
    {
        Started s;
        ASSERT_EQ(s.why, "");
        GPU_Buffer b;
        ASSERT_TRUE(buffer_create(s.r, 1, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, b));
        EXPECT_EQ(b.size, 16u) << "one byte makes a 16-byte buffer";
        EXPECT_NE(b.mapped, nullptr);
        EXPECT_NE(b.block.chunk, nullptr) << "small buffers are pooled";
        GPU_Buffer big;
        ASSERT_TRUE(buffer_create(s.r, (16u << 20) + 1, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, big));
        EXPECT_EQ(big.block.chunk, nullptr) << "more than 16 MiB takes memory of its own";
        std::memset(big.mapped, 0x5A, big.size);
        vk::Texture t;
        ASSERT_TRUE(texture_create(s.r, 64, 32, VK_FORMAT_R8G8B8A8_UNORM,
                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, 1,
                                   1, VK_IMAGE_ASPECT_COLOR_BIT, t));
        texture_clear(s.r, t);
        std::vector<uint8_t> px(16 * 8 * 4, 0x80);
        const vk::Upload_Region regions[] = {
            {0, 0, 16, 8, px.data(), (int64_t)px.size()},
            {0, 0, 0, 10, px.data(), (int64_t)px.size()},     // empty: skipped
            {-1, 0, 4, 4, px.data(), (int64_t)px.size()},     // outside: skipped
            {60, 0, 16, 8, px.data(), (int64_t)px.size()},    // past the right edge: skipped
            {8, 8, 16, 8, px.data(), (int64_t)px.size() - 1}, // one byte short: skipped
        };
        texture_upload_regions_async(s.r, t, regions, (int64_t)std::size(regions));
        retire_texture(s.r, t, VK_NULL_HANDLE);
        buffer_destroy(s.r, b);
        GPU_Buffer zero;
        buffer_destroy(s.r, zero); // a zeroed record does nothing
        vk::Texture none;
        texture_destroy(s.r, none);
        buffer_destroy(s.r, big);
        // The upload buffer has work; the retire list holds the texture and the staging buffer
        // until teardown frees them with the device idle.
        EXPECT_EQ(s.r.uploads.retired.size(), 2u);
    }
    EXPECT_EQ(gpu_counts.buffers.load(), buffers);
    EXPECT_EQ(gpu_counts.textures.load(), textures);
    EXPECT_EQ(gpu_counts.descriptor_sets.load(), sets);
}

// ---- one frame on both renderers ----

TEST_F(Vulkan, FrameMatchesTheCpuRenderer) {
    using namespace render_test;
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    Parity_Scene scene;
    ASSERT_TRUE(parity_scene_make(cpu, scene));
    Parity_Reference ref = parity_reference(cpu, scene);
    UI_Batch batch;
    parity_batch(batch, scene, false);

    std::vector<uint32_t> got;
    {
        Started s;
        ASSERT_EQ(s.why, "");
        Texture_Cache cache;
        Offscreen target;
        ASSERT_TRUE(offscreen_make(s.r, parity_width, parity_height, target));
        ASSERT_TRUE(offscreen_draw(s.r, cpu, cache, target, batch, parity_clear, got));
        texture_cache_free(s.r, cache);
        offscreen_free(s.r, target);
    }
    parity_check(got, ref, "vulkan");
    ui_batch_free(batch);
    renderer_destroy(cpu);
    parity_scene_free(cpu, scene);
}

// ---- Pixel and scene programs ----

#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"
#include "render/vk/fx_test_bands.h"
#include "render/vk/fx_vk_disc.h"
#include "render/vk/scene.h"

namespace {

void disc_cpu(const Fx_In& in, float out[4]) {
    float dx = in.pos[0] - in.size[0] / 2, dy = in.pos[1] - in.size[1] / 2;
    float a = std::sqrt(dx * dx + dy * dy) < in.radius ? in.amount : 0;
    out[0] = in.color[0] * a, out[1] = in.color[1] * a, out[2] = in.color[2] * a, out[3] = a;
}

// Programs with the disc's SPIR-V under names of their own (a slot per name).
uint16_t disc_program(const char* name) {
    return fx_make_start({name, fx_vk_disc_spirv, fx_vk_disc_glsl, disc_cpu});
}
uint16_t bands_program(const char* name) {
    return fx_make_start({name, fx_test_bands_spirv, fx_test_bands_glsl, nullptr, true,
                          render_test::bands_scene_soft});
}

Pixel_Block disc_block(int slot, float x, float y, float w, float h, float radius, float amount) {
    Pixel_Block e{};
    e.slot = (uint16_t)slot;
    e.region[0] = x, e.region[1] = y, e.region[2] = w, e.region[3] = h;
    e.radius = radius, e.amount = amount;
    e.color[0] = 1, e.color[1] = 0.5f, e.color[2] = 0.25f, e.color[3] = 1;
    return e;
}

void queue(UI_Batch& b, const Pixel_Block& e, float x0, float y0, float x1, float y1) {
    const Fx_Rect r{x0, y0, x1, y1};
    ASSERT_TRUE(ui_pixel(b, e, {&r, 1}));
}

int channel(uint32_t v, int k) { return (int)((v >> (8 * k)) & 255); }
int worst_gap(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int k = 0; k < 4; ++k)
            worst = std::max(worst, std::abs(channel(a[i], k) - channel(b[i], k)));
    return worst;
}

// Draws batches offscreen on a started renderer.
struct Drawn {
    Started s;
    Texture_Cache cache;
    Offscreen target;
    bool ok = false;
    Drawn(int64_t w, int64_t h) { ok = s.why.empty() && offscreen_make(s.r, w, h, target); }
    ~Drawn() {
        if (s.why.empty()) {
            texture_cache_free(s.r, cache);
            offscreen_free(s.r, target);
        }
    }
    std::vector<uint32_t> draw(Renderer& cpu, const UI_Batch& b, uint32_t clear) {
        std::vector<uint32_t> px;
        EXPECT_TRUE(offscreen_draw(s.r, cpu, cache, target, b, clear, px));
        return px;
    }
};

} // namespace

// A program is drawn by Vulkan as its CPU twin draws it (Normal and Screen blending over a
// rectangle): 2 per channel where the CPU picture is flat around a pixel, 64 on the disc's edge;
// a refused one is left out on the GPU too.
TEST_F(Vulkan, EffectMatchesItsCpuForm) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    if (fx_vk_disc_spirv.empty()) GTEST_SKIP() << "no glslangValidator: no SPIR-V";
    const int disc = disc_program("vk_disc");
    ASSERT_GT(disc, 0);
    int refused = 0;
    {
        Env refuse("KL_FX_REFUSE", "vk_disc_refused");
        refused = disc_program("vk_disc_refused");
    }
    ASSERT_GT(refused, 0);
    constexpr int64_t W = 96, H = 64;
    const uint32_t clear = 0xFF101820;
    UI_Batch b;
    ui_batch_reset(b, W, H);
    ui_rect(b, 40, 0, 96, 64, {0.2f, 0.4f, 0.9f, 1});
    queue(b, disc_block(disc, 4, 4, 40, 40, 15, 0.75f), 4, 4, 44, 44);
    b.blend = 2; // Screen
    queue(b, disc_block(disc, 50, 10, 40, 40, 12.5f, 0.5f), 50, 10, 90, 50);
    b.blend = 0;
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    std::vector<uint32_t> want = render_test::draw_frame(cpu, b, W, H, clear);
    std::vector<uint32_t> got, left_out;
    {
        Drawn d(W, H);
        ASSERT_TRUE(d.ok) << d.s.why;
        got = d.draw(cpu, b, clear);
        UI_Batch only;
        ui_batch_reset(only, W, H);
        render_test::pixel_cmd_raw(only, disc_block(refused, 4, 4, 40, 40, 15, 0.75f), 4, 4, 44,
                                   44);
        left_out = d.draw(cpu, only, clear);
        ui_batch_free(only);
    }
    ASSERT_EQ(got.size(), want.size());
    int inside = 0, edge = 0;
    int64_t disc_pixels = 0;
    for (int64_t y = 1; y + 1 < H; ++y)
        for (int64_t x = 1; x + 1 < W; ++x) {
            const uint32_t c = want[(size_t)(y * W + x)];
            bool flat = true;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx)
                    flat &= want[(size_t)((y + dy) * W + x + dx)] == c;
            int d = 0;
            for (int k = 0; k < 4; ++k)
                d = std::max(d, std::abs(channel(c, k) - channel(got[(size_t)(y * W + x)], k)));
            (flat ? inside : edge) = std::max(flat ? inside : edge, d);
            disc_pixels += c != clear && channel(c, 0) < 200 && x < 44; // the first disc
        }
    std::printf("effect: largest difference %d inside, %d on edges\n", inside, edge);
    EXPECT_GT(disc_pixels, 500);
    EXPECT_LE(inside, 2);
    EXPECT_LE(edge, 64);
    for (uint32_t p : left_out) ASSERT_EQ(p, clear);
    ui_batch_free(b);
    renderer_destroy(cpu);
}

// A program made while a renderer runs is built in the background (Normal and Screen, no draw
// asking), counted as building until then; one refused by KL_FX_REFUSE is not built; with the
// build delayed, a draw builds the pipeline itself and the teardown waits for the late builder.
TEST_F(Vulkan, EffectsBuildInTheBackground) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    if (fx_vk_disc_spirv.empty()) GTEST_SKIP() << "no glslangValidator: no SPIR-V";
    Started s;
    ASSERT_EQ(s.why, "");
    const int later = disc_program("vk_later");
    ASSERT_GT(later, 0);
    bool built = false;
    for (int i = 0; i < 2000 && !built; ++i) {
        built = s.r.pipelines.fx[later][0].load() && s.r.pipelines.fx[later][2].load() &&
                program_slot(later)->building.load() == 0;
        if (!built) usleep(5000);
    }
    EXPECT_TRUE(built) << "the background build did not finish";
    EXPECT_TRUE(program_usable(later));
    {
        Env refuse("KL_FX_REFUSE", " other ,  vk_refused ");
        const int refused = disc_program("vk_refused");
        ASSERT_GT(refused, 0);
        EXPECT_EQ(program_slot(refused)->failed.load(), 1);
        EXPECT_EQ(s.r.pipelines.fx_threads[refused], nullptr);
        EXPECT_EQ(pipeline_fx(s.r, Material::Effect, 0, refused), VK_NULL_HANDLE);
    }
    Env delay("KL_FX_COMPILE_DELAY_MS", "1500");
    const int slow = disc_program("vk_slow");
    ASSERT_GT(slow, 0);
    EXPECT_NE(s.r.pipelines.fx_threads[slow], nullptr);
    EXPECT_FALSE(program_usable(slow)) << "queued only once built";
    EXPECT_NE(pipeline_fx(s.r, Material::Effect, 2, slow), VK_NULL_HANDLE); // built here
    EXPECT_EQ(program_slot(slow)->building.load(), 1);
}

// A scene program reads the values its draw names (a zeroed block for values beyond the list's)
// and the renderer's scene images, as its CPU twin does; two regions side by side read one block.
TEST_F(Vulkan, SceneProgramsReadTheirValuesAndImages) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    if (fx_test_bands_spirv.empty()) GTEST_SKIP() << "no glslangValidator: no SPIR-V";
    const int bands = bands_program("vk_bands");
    ASSERT_GT(bands, 0);
    constexpr int64_t W = 96, H = 64;
    const uint32_t clear = 0xFF303840;
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    UI_Batch b;
    ui_batch_reset(b, W, H);
    const UI_Vec4 values[4] = {{{0.5f, 0, 0, 0.5f}},
                               {{0, 0.8f, 0, 0.8f}},
                               {{0.1f, 0.2f, 0.6f, 1}},
                               {{0.3f, 0.3f, 0.3f, 0.4f}}};
    for (float x : {8.0f, 48.0f}) {
        Pixel_Block e = disc_block(bands, x, 4, 40, 24, 0, 1);
        const Fx_Rect r{x, 4, x + 40, 28};
        ASSERT_TRUE(ui_scene(b, e, values, 4, {&r, 1}));
    }
    EXPECT_EQ(b.scene_data.len, 4) << "one copy of the values";
    Pixel_Block beyond = disc_block(bands, 8, 36, 80, 24, 0, 1);
    beyond.scene_first = 100, beyond.scene_count = 4;
    const Fx_Rect br{8, 36, 88, 60};
    ASSERT_TRUE(ui_pixel(b, beyond, {&br, 1}));
    render::Texture* red = texture_create(cpu, 1, 1, 1, format_b8g8r8a8_unorm);
    ASSERT_NE(red, nullptr);
    red->cpu->levels[0].pixels[0] = 0xFF800000;
    {
        Drawn d(W, H);
        ASSERT_TRUE(d.ok) << d.s.why;
        for (bool image : {false, true, false}) {
            SCOPED_TRACE(image ? "a scene image" : "no scene images");
            scene_image_set(cpu, 5, image ? red : nullptr);
            std::vector<uint32_t> want = render_test::draw_frame(cpu, b, W, H, clear);
            std::vector<uint32_t> got = d.draw(cpu, b, clear);
            EXPECT_LE(worst_gap(got, want), 2);
            EXPECT_NE(got[(size_t)(10 * W + 12)], clear) << "the first band is drawn";
            EXPECT_EQ(got[(size_t)(45 * W + 40)], clear) << "values beyond the list's read zeros";
        }
        EXPECT_EQ(program_slot(bands)->failed.load(), 0);
    }
    scene_image_set(cpu, 5, nullptr);
    texture_destroy(cpu, red);
    ui_batch_free(b);
    renderer_destroy(cpu);
}

// Without the scene descriptor pool the failure is reported once, scene draws are skipped and
// their program marked failed; the rest of the list is drawn.
TEST_F(Vulkan, FailedSceneSetUpSkipsSceneDraws) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1"), fail("KIVO_VULKAN_FAIL", "scene_pool");
    if (fx_test_bands_spirv.empty()) GTEST_SKIP() << "no glslangValidator: no SPIR-V";
    const int doomed = bands_program("vk_bands_doomed");
    ASSERT_GT(doomed, 0);
    constexpr int64_t W = 64, H = 32;
    const uint32_t clear = 0xFF000000;
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    UI_Batch b;
    ui_batch_reset(b, W, H);
    const UI_Vec4 v{{1, 1, 1, 1}};
    const Fx_Rect r{0, 0, 32, 32};
    ASSERT_TRUE(ui_scene(b, disc_block(doomed, 0, 0, 32, 32, 0, 1), &v, 1, {&r, 1}));
    ui_rect(b, 32, 0, 64, 32, {1, 1, 1, 1});
    {
        Drawn d(W, H);
        ASSERT_TRUE(d.ok) << d.s.why;
        testing::internal::CaptureStderr();
        std::vector<uint32_t> first = d.draw(cpu, b, clear);
        render_test::pixel_cmd_raw(b, b.blocks[0], 0, 0, 32, 32); // queued again although marked
        std::vector<uint32_t> second = d.draw(cpu, b, clear);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(
            err.starts_with("vulkan: scene descriptor pool failed: ERROR_OUT_OF_DEVICE_MEMORY ("))
            << err;
        EXPECT_EQ(err.find("vulkan:", 1), std::string::npos) << "reported once: " << err;
        for (const auto& px : {first, second}) {
            EXPECT_EQ(px[(size_t)(10 * W + 10)], clear) << "the scene is not drawn";
            EXPECT_EQ(px[(size_t)(10 * W + 40)], 0xFFFFFFFFu) << "the rest is";
        }
        EXPECT_EQ(program_slot(doomed)->failed.load(), 1);
    }
    ui_batch_free(b);
    renderer_destroy(cpu);
}

// ---- the recording of a list ----

// Scissors cut at the frame's top and left (a clip wholly outside draws nothing); a text
// command whose atlas is not ready, or beyond the table, is left out while the rest is drawn;
// an empty list leaves the target cleared.
TEST_F(Vulkan, ScissorsAndCommandsLeftOut) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    constexpr int64_t W = 64, H = 48;
    const uint32_t clear = 0xFF000000;
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    Glyph_Atlas loading;
    loading.ready = false;
    loading.texture = cpu.white;
    ASSERT_TRUE(atlas_add(cpu, &loading));
    const uint32_t loading_index = (uint32_t)(cpu.atlases.len - 1);
    UI_Batch b;
    ui_batch_reset(b, W, H);
    b.clip[0] = -20, b.clip[1] = -10, b.clip[2] = 30, b.clip[3] = 20;
    ui_rect(b, 0, 0, W, H, {1, 0, 0, 1}); // red where the clip lets it through
    b.clip[0] = 70, b.clip[1] = 0, b.clip[2] = 90, b.clip[3] = H;
    ui_rect(b, 0, 0, W, H, {0, 1, 0, 1}); // wholly outside: nothing
    b.clip[0] = 0, b.clip[1] = 0, b.clip[2] = W, b.clip[3] = H;
    ui_glyph_quad(b, loading_index, 40, 30, 60, 46, {0, 0}, {1, 1}, {1, 1, 1, 1});
    ui_glyph_quad(b, loading_index + 5, 40, 30, 60, 46, {0, 0}, {1, 1}, {1, 1, 1, 1});
    ui_rect(b, 40, 0, 60, 10, {0, 0, 1, 1});
    std::vector<uint32_t> want = render_test::draw_frame(cpu, b, W, H, clear);
    UI_Batch empty;
    ui_batch_reset(empty, W, H);
    {
        Drawn d(W, H);
        ASSERT_TRUE(d.ok) << d.s.why;
        std::vector<uint32_t> got = d.draw(cpu, b, clear);
        EXPECT_EQ(got, want);
        EXPECT_EQ(got[(size_t)(19 * W + 29)], 0xFFFF0000u) << "inside the cut clip";
        EXPECT_EQ(got[(size_t)(20 * W + 10)], clear) << "below it";
        EXPECT_EQ(got[(size_t)(35 * W + 50)], clear) << "no text from an atlas still loading";
        EXPECT_EQ(got[(size_t)(5 * W + 50)], 0xFF0000FFu) << "the command after it";
        for (uint32_t p : d.draw(cpu, empty, 0xFF405060)) ASSERT_EQ(p, 0xFF405060u);
    }
    ui_batch_free(empty);
    ui_batch_free(b);
    {
        std::unique_lock hold(cpu.atlas_lock);
        --cpu.atlases.len;
    }
    renderer_destroy(cpu);
}

// A list's vertices go into one buffer of three sections, each from a multiple of 256 bytes; a
// buffer too small is made again at twice the size needed, so the next lists that fit use it.
TEST_F(Vulkan, OneUploadBufferGrownByDoubling) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    constexpr int64_t W = 32, H = 32;
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    auto batch_of = [](UI_Batch& b, int rects, int images) {
        ui_batch_reset(b, W, H);
        for (int i = 0; i < rects; ++i) ui_rect(b, 0, 0, 1 + i % 7, 1, {1, 1, 1, 1});
        for (int i = 0; i < images; ++i)
            ui_glyph_quad(b, 0, 0, 0, 2, 2, {0, 0}, {1, 1}, {1, 1, 1, 1});
    };
    UI_Batch b;
    batch_of(b, 10, 3);
    vk::Draw_Sections s = vk::draw_sections(b);
    EXPECT_EQ(s.glyph, 768u) << "60 mesh vertices of 12 bytes, rounded up to 256";
    EXPECT_EQ(s.image, 768u + 512u) << "18 glyph vertices of 20 bytes, rounded up";
    EXPECT_EQ(s.end, s.image);
    {
        Drawn d(W, H);
        ASSERT_TRUE(d.ok) << d.s.why;
        d.draw(cpu, b, 0xFF000000);
        EXPECT_EQ(d.target.upload.size, 2 * s.end);
        const VkBuffer first = d.target.upload.buffer;
        batch_of(b, 20, 3); // needs more, less than twice
        ASSERT_LE(vk::draw_sections(b).end, 2 * s.end);
        d.draw(cpu, b, 0xFF000000);
        EXPECT_EQ(d.target.upload.buffer, first) << "no new buffer";
        batch_of(b, 200, 30);
        d.draw(cpu, b, 0xFF000000);
        EXPECT_NE(d.target.upload.buffer, first);
        EXPECT_EQ(d.target.upload.size, 2 * vk::draw_sections(b).end);
    }
    ui_batch_free(b);
    renderer_destroy(cpu);
}

namespace {
std::string told;
int lost_calls = 0;
} // namespace

// The failure and loss lines name the call site's file from the source tree's top, however the
// build handed the file to the compiler; a second loss says nothing and calls nobody.
TEST(VulkanLines, NameTheSourceFileFromTheTreeTop) {
    const struct {
        const char* path;
        const char* named;
    } cases[] = {
        {"../../render/vk/vk.cpp", "render/vk/vk.cpp"},
        {"/work/clone/render/vk/present.cpp", "render/vk/present.cpp"},
        {"render/vk/mempool.cpp", "render/vk/mempool.cpp"},
        {"/home/render/src/render/vk/vk.cpp", "render/vk/vk.cpp"},
        {"/src/prerender/vk.cpp", "/src/prerender/vk.cpp"},
    };
    for (const auto& c : cases) EXPECT_STREQ(source_file(c.path), c.named) << c.path;
    void (*kept)(const char*) = log_line;
    told.clear();
    log_line = [](const char* line) { told += std::string(line) + "\n"; };
    Vk_Renderer r;
    r.on_lost = [] { ++lost_calls; };
    report_failure("vkQueueSubmit (frame)", VK_ERROR_DEVICE_LOST);
    check_lost(r, VK_ERROR_DEVICE_LOST);
    check_lost(r, VK_ERROR_DEVICE_LOST);
    log_line = kept;
    std::istringstream lines(told);
    std::string failure, lost, more;
    std::getline(lines, failure);
    std::getline(lines, lost);
    EXPECT_TRUE(failure.starts_with("vulkan: vkQueueSubmit (frame) failed: ERROR_DEVICE_LOST "
                                    "(render/vk/test/vk_test.cpp("))
        << failure;
    EXPECT_TRUE(
        lost.starts_with("vulkan: the device is marked lost at render/vk/test/vk_test.cpp:"))
        << lost;
    EXPECT_FALSE(std::getline(lines, more)) << "told once: " << told;
    EXPECT_EQ(lost_calls, 1);
    EXPECT_TRUE(r.lost.load());
}
