// The Vulkan back end on a real driver (Mesa's lavapipe here, with the tests' switch that lets a
// software device through): the refusal of a software device without the switch, the start
// with its four pipelines, the pipeline cache file, buffers and textures, and one frame drawn by
// the CPU renderer and by Vulkan compared pixel by pixel. Every test runs under the validation
// layer and fails on any error it reports. Skips only when no Vulkan driver is installed.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "render/glyph_cache.h"
#include "render/renderer.h"
#include "render/soft.h"
#include "render/test/draw_support.h"
#include "render/ui_draw.h"
#include "render/vk/draw.h"
#include "render/vk/vk.h"

using namespace render;
using namespace render::vk;

namespace {

struct Env {
    std::string name;
    Env(const char* n, const char* v) : name(n) {
        if (v) setenv(n, v, 1);
        else unsetenv(n);
    }
    ~Env() { unsetenv(name.c_str()); }
};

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

namespace {

constexpr int64_t W = 160, H = 96;

struct Parity_Scene {
    render::Texture* picture = nullptr;
    Glyph_Atlas atlas;
    render::Texture* field = nullptr;
};

// A 10 x 10 picture of coloured cells (premultiplied, some translucent).
std::vector<uint8_t> picture_bytes() {
    std::vector<uint8_t> b(10 * 10 * 4);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            uint8_t* p = &b[(size_t)(y * 10 + x) * 4];
            uint8_t a = (x + y) % 3 == 0 ? 128 : 255;
            p[0] = (uint8_t)(x * 25 * a / 255), p[1] = (uint8_t)(y * 25 * a / 255);
            p[2] = (uint8_t)((x ^ y) * 20 * a / 255), p[3] = a;
        }
    return b;
}

// A distance field of a ring glyph in every channel (0.5 on the outline, range 4 texels).
std::vector<uint8_t> field_bytes(int n) {
    std::vector<uint8_t> b((size_t)(n * n * 4));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float dx = (float)x + 0.5f - (float)n / 2, dy = (float)y + 0.5f - (float)n / 2;
            float d = std::sqrt(dx * dx + dy * dy);
            float sd = std::min(d - (float)n * 0.18f, (float)n * 0.38f - d); // inside > 0
            float v = std::clamp(0.5f + sd / 8.0f, 0.0f, 1.0f);
            uint8_t q = (uint8_t)(v * 255 + 0.5f);
            uint8_t* p = &b[(size_t)(y * n + x) * 4];
            p[0] = p[1] = p[2] = p[3] = q;
        }
    return b;
}

// The frame: with `mask` every shape is opaque white, which shows where shapes cover pixels.
// With `shaded_only` the shaded triangle alone.
void parity_batch(UI_Batch& b, const Parity_Scene& s, bool mask, bool shaded_only = false) {
    ui_batch_reset(b, (float)W, (float)H);
    auto c = [&](UI_Color k) { return mask ? UI_Color{1, 1, 1, 1} : k; };
    if (shaded_only) {
        ui_triangle_gradient(b, {96, 4}, {156, 10}, {110, 40}, c({1, 0, 0, 1}), c({0, 1, 0, 1}),
                             c({0, 0, 1, 1}));
        return;
    }
    ui_rect(b, 4, 4, 40, 24, c({0.9f, 0.2f, 0.1f, 1}));                             // whole pixels
    ui_round_rect(b, 46.3f, 4.6f, 90.7f, 30.2f, 7.5f, c({0.1f, 0.5f, 0.9f, 0.8f})); // fan corners
    ui_triangle_gradient(b, {96, 4}, {156, 10}, {110, 40}, c({1, 0, 0, 1}), c({0, 1, 0, 1}),
                         c({0, 0, 1, 1}));
    const Vec2 stroke[] = {{8, 40}, {40, 60}, {70, 44}};
    ui_line(b, stroke, false, 1, 3.0f, c({0.2f, 0.8f, 0.3f, 1}));
    if (mask) {
        ui_rect(b, 80, 50, 90, 60, {1, 1, 1, 1});
        ui_rect(b, 100, 50, 120, 70, {1, 1, 1, 1});
    } else {
        ui_image_rect(b, s.picture, 80, 50, 90, 60, {0, 0}, {1, 1});   // 1:1
        ui_image_rect(b, s.picture, 100, 50, 120, 70, {0, 0}, {1, 1}); // 2x
    }
    for (int i = 0; i < 4; ++i) {
        float x = 8 + (float)i * 18;
        ui_glyph_quad(b, 0, x, 70, x + 16, 86, {0, 0}, {1, 1}, c({0.95f, 0.95f, 0.9f, 1}));
    }
}

} // namespace

TEST_F(Vulkan, FrameMatchesTheCpuRenderer) {
    Env soft("KIVO_VULKAN_SOFTWARE", "1");
    Renderer cpu;
    ASSERT_TRUE(soft_init(cpu));
    Parity_Scene scene;
    scene.picture = texture_create(cpu, 10, 10, 1, format_r8g8b8a8_unorm);
    ASSERT_NE(scene.picture, nullptr);
    std::vector<uint8_t> pic = picture_bytes();
    texture_upload(cpu, scene.picture, pic.data(), (int64_t)pic.size());
    const int n = 32;
    scene.field = texture_create(cpu, n, n, 1, format_r8g8b8a8_unorm);
    std::vector<uint8_t> field = field_bytes(n);
    soft_texture_write_rows(scene.field->cpu, 0, 0, n, n, true, field.data(),
                            (int64_t)field.size());
    scene.atlas.texture = scene.field;
    scene.atlas.ready = true;
    scene.atlas.kind = 0;
    scene.atlas.distance_range = 4;
    ASSERT_TRUE(atlas_add(cpu, &scene.atlas));

    const uint32_t clear = 0xFF202428;
    UI_Batch batch, mask_batch, shaded_batch;
    parity_batch(batch, scene, false);
    parity_batch(mask_batch, scene, true);
    parity_batch(shaded_batch, scene, true, true);
    std::vector<uint32_t> want = render_test::draw_frame(cpu, batch, W, H, clear);
    std::vector<uint32_t> cover = render_test::draw_frame(cpu, mask_batch, W, H, 0xFF000000);
    std::vector<uint32_t> shaded = render_test::draw_frame(cpu, shaded_batch, W, H, 0xFF000000);

    std::vector<uint32_t> got;
    {
        Started s;
        ASSERT_EQ(s.why, "");
        Texture_Cache cache;
        Offscreen target;
        ASSERT_TRUE(offscreen_make(s.r, W, H, target));
        ASSERT_TRUE(offscreen_draw(s.r, cpu, cache, target, batch, clear, got));
        texture_cache_free(s.r, cache);
        offscreen_free(s.r, target);
    }
    ASSERT_EQ(got.size(), want.size());

    auto channel_diff = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int k = 0; k < 32; k += 8)
            d = std::max(d, std::abs((int)((a >> k) & 255) - (int)((b >> k) & 255)));
        return d;
    };
    struct Region {
        const char* name;
        int64_t x0, y0, x1, y1;
    };
    // Exact regions: the whole-pixel rectangle and the picture at its own size.
    const Region exact[] = {{"rectangle", 4, 4, 40, 24}, {"picture 1:1", 80, 50, 90, 60}};
    for (const Region& g : exact)
        for (int64_t y = g.y0; y < g.y1; ++y)
            for (int64_t x = g.x0; x < g.x1; ++x) {
                size_t i = (size_t)(y * W + x);
                ASSERT_EQ(got[i], want[i]) << g.name << " at " << x << "," << y;
            }
    // Elsewhere: a pixel whose 3 x 3 neighbourhood is wholly inside (or wholly outside) every
    // shape may differ by 2 per channel, an edge pixel by 64. The CPU renderer draws shaded
    // triangles without edge coverage (pixel centres), Vulkan with 4 samples: on their edges the
    // Vulkan pixel must lie within the colours of the CPU pixel's neighbourhood. The enlarged
    // picture is sharpened, which magnifies the driver's bilinear rounding: 3 there.
    auto neighbourhood = [&](const std::vector<uint32_t>& px, int64_t x, int64_t y, bool& in,
                             bool& out) {
        in = true, out = true;
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                int64_t xx = std::clamp<int64_t>(x + dx, 0, W - 1);
                int64_t yy = std::clamp<int64_t>(y + dy, 0, H - 1);
                uint32_t m = px[(size_t)(yy * W + xx)] & 0xFF;
                in &= m == 255;
                out &= m == 0;
            }
    };
    auto within_neighbours = [&](int64_t x, int64_t y, uint32_t v) {
        for (int k = 0; k < 32; k += 8) {
            int lo = 255, hi = 0;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    int64_t xx = std::clamp<int64_t>(x + dx, 0, W - 1);
                    int64_t yy = std::clamp<int64_t>(y + dy, 0, H - 1);
                    int c = (int)((want[(size_t)(yy * W + xx)] >> k) & 255);
                    lo = std::min(lo, c), hi = std::max(hi, c);
                }
            int c = (int)((v >> k) & 255);
            if (c < lo - 2 || c > hi + 2) return false;
        }
        return true;
    };
    int worst_inside = 0, worst_edge = 0;
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            bool all_in, all_out, shaded_in, shaded_out;
            neighbourhood(cover, x, y, all_in, all_out);
            neighbourhood(shaded, x, y, shaded_in, shaded_out);
            size_t i = (size_t)(y * W + x);
            int d = channel_diff(got[i], want[i]);
            bool enlarged = x >= 100 && x < 120 && y >= 50 && y < 70;
            if (!shaded_in && !shaded_out) {
                EXPECT_TRUE(within_neighbours(x, y, got[i]))
                    << "shaded edge at " << x << "," << y << std::hex << " cpu " << want[i]
                    << " vulkan " << got[i];
            } else if (all_in || all_out) {
                worst_inside = std::max(worst_inside, d);
                EXPECT_LE(d, enlarged ? 3 : 2) << "inside at " << x << "," << y << std::hex
                                               << " cpu " << want[i] << " vulkan " << got[i];
            } else {
                worst_edge = std::max(worst_edge, d);
                EXPECT_LE(d, 64) << "edge at " << x << "," << y << std::hex << " cpu " << want[i]
                                 << " vulkan " << got[i];
            }
        }
    std::printf("largest difference: %d inside shapes, %d on edges\n", worst_inside, worst_edge);
    ui_batch_free(batch);
    ui_batch_free(mask_batch);
    ui_batch_free(shaded_batch);
    renderer_destroy(cpu);
    texture_destroy(cpu, scene.picture);
    texture_destroy(cpu, scene.field);
}
