// Document pages through the Vulkan back end on lavapipe beside the CPU renderer drawing the
// same prepared page: the paper, rectangles, non-zero and even-odd path fills, strokes, a
// Gouraud mesh and page pictures (one at its own size, one enlarged, one missing), plain and
// under the page colour theme; then the page tests' whole table, picture by picture (axial and
// radial gradients, meshes inside shapes, glyph runs, groups with their blends and opacity,
// knockout, clip chains, every blend mode, a turned page, themes). Away from the edges of shapes
// (where the CPU's exact areas and the GPU's samples differ) the pixels agree within a small
// step; the whole pictures on nearly all their pixels. The page images' and ramps' descriptor
// sets come from the page-image pool and go back with the page. Skips only when no Vulkan
// driver is installed.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "render/glyph/test/font_file.h"
#include "render/soft/glyph_atlas.h"
#include "render/soft/renderer.h"
#include "render/soft/test/page_scene.h"
#include "render/vk/draw.h"
#include "render/vk/page.h"
#include "render/vk/test/pixel_compare.h"
#include "test/support/scratch.h"

using namespace render;
using namespace page_test;

namespace {

constexpr int64_t W = 400, H = 300;
constexpr uint32_t ground = 0xFF202020;

using vk_test::largest_difference;

// A 16 x 16 picture of four coloured quarters, opaque but for a half-transparent band.
Picture quarters() {
    Picture p;
    p.width = p.height = 16;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t c =
                x < 8 ? (y < 8 ? 0xFFE03030 : 0xFF30C040) : (y < 8 ? 0xFF3050E0 : 0xFFF0F0F0);
            if (y == 12) c = 0x80404040; // premultiplied
            p.pixels.push_back(c);
        }
    return p;
}

Scene test_scene() {
    Scene s;
    s.paper[2] = 190, s.paper[3] = 140;
    s.rect(10, 10, 60, 40, solid(0.2f, 0.4f, 0.8f));
    s.rect(40, 25, 90, 55, solid(0.9f, 0.5f, 0.1f, 0.5f)); // over the first, half covering
    s.fill({star(130, 35, 28, 12, 5)}, solid(0.1f, 0.6f, 0.3f));
    s.fill({box(100, 70, 180, 130), box(120, 85, 160, 115)}, solid(0.7f, 0.1f, 0.5f), true);
    s.fill({circle(40, 100, 22), circle(55, 100, 22)}, solid(0.2f, 0.2f, 0.2f, 0.6f));
    s.stroke({{10, 135}, {50, 120}, {90, 135}}, false, 3, solid(0, 0, 0));
    s.mesh({vertex(70, 60, 255, 0, 0), vertex(95, 60, 0, 255, 0), vertex(70, 85, 0, 0, 255)});
    s.pictures = {quarters(), quarters(), quarters()};
    s.image(0, 150, 5, 158, 13);    // 16 pixels at scale 2: its own size
    s.image(1, 160, 5, 185, 30);    // enlarged
    s.image(2, 100, 135, 108, 140); // made missing below
    return s;
}

struct Vk_Page : ::testing::Test {
    kivo_test::Env_Scope soft{"KIVO_VULKAN_SOFTWARE", "1"}, validate{"KIVO_VULKAN_VALIDATE", "1"};
    int64_t errors_before = 0;
    Renderer cpu;
    vk::Vk_Renderer r;
    vk::Offscreen target;
    vk::Texture_Cache textures; // the glyph atlas pages' copies
    bool started = false, cpu_made = false;
    void SetUp() override {
        if (!vk::driver_present())
            GTEST_SKIP() << "no Vulkan driver (ICD) is installed: "
                            "install mesa-vulkan-drivers (lavapipe)";
        ASSERT_TRUE(cpu_made = soft_init(cpu));
        errors_before = vk::validation_errors();
        ASSERT_EQ(vk::vk_renderer_start(r, {}, ""), "");
        started = true;
        ASSERT_TRUE(vk::offscreen_make(r, W, H, target));
    }
    void TearDown() override {
        if (started) {
            EXPECT_EQ(vk::validation_errors(), errors_before) << "validation errors";
            vk::texture_cache_free(r, textures);
            vk::offscreen_free(r, target);
            vk::vk_renderer_destroy(r);
        }
        if (cpu_made) renderer_destroy(cpu);
    }
};

} // namespace

TEST_F(Vk_Page, DrawnAsTheCpuRendererDrawsIt) {
    Page_GPU* page = scene_page(cpu, test_scene());
    ASSERT_TRUE(page);
    // The third picture is lost: neither renderer draws it.
    texture_destroy(cpu, page->images[2]);
    page->images[2] = nullptr;
    const int64_t sets_before = vk::gpu_counts.descriptor_sets.load();
    vk::Page_Vk gpu;
    vk::page_images_make(r, *page, gpu);
    ASSERT_EQ(gpu.images.size(), 3u);
    EXPECT_TRUE(gpu.image_sets[0] && gpu.image_sets[1]);
    EXPECT_EQ(gpu.image_sets[2], VK_NULL_HANDLE);
    EXPECT_EQ(gpu.images[2].image, VK_NULL_HANDLE);
    EXPECT_EQ(vk::gpu_counts.descriptor_sets.load(), sets_before + 2);
    const double transform[6] = {2, 0, 0, 2, 10, 10};
    struct Case {
        const char* name;
        Theme_Mode mode;
    };
    for (Case c : {Case{"plain", Theme_Mode::None}, Case{"mapped", Theme_Mode::Map},
                   Case{"inverted", Theme_Mode::Invert}}) {
        SCOPED_TRACE(c.name);
        Page_View view = view_of(transform, W, H);
        view.theme = {c.mode, {0.12f, 0.13f, 0.15f}, {0.85f, 0.86f, 0.80f}, 0};
        const std::vector<uint32_t> want = draw_page(cpu, page, view, W, H, ground);
        std::vector<uint32_t> got;
        std::string why;
        ASSERT_TRUE(vk::page_offscreen_draw(r, target, *page, gpu, view, ground, nullptr, 0,
                                            textures, got, why))
            << why;
        ASSERT_EQ(got.size(), want.size());
        int64_t within = 0, even = 0, even_within = 0;
        int worst_even = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int d = largest_difference(got[i], want[i]);
            within += d <= 2;
            if (vk_test::away_from_edges(want, W, H, (int64_t)i)) {
                ++even, even_within += d <= 2;
                worst_even = std::max(worst_even, d);
            }
        }
        EXPECT_GT(even, W * H * 8 / 10);
        EXPECT_EQ(even_within, even) << "worst away from edges " << worst_even;
        EXPECT_GE(within * 100, W * H * 97) << within << " of " << W * H;
        // The paper is drawn, and the pictures over it: the red quarter of each, at its own
        // size and enlarged, as the CPU has it.
        EXPECT_NE(got[(size_t)(14 * W + 14)], ground);
        for (int64_t at : {24 * W + 314, 30 * W + 340}) {
            EXPECT_NE(got[(size_t)at], got[(size_t)(14 * W + 14)]) << at % W << ", " << at / W;
            EXPECT_LE(largest_difference(got[(size_t)at], want[(size_t)at]), 2);
        }
    }
    vk::page_vk_destroy(r, gpu);
    EXPECT_TRUE(gpu.images.empty() && gpu.image_sets.empty());
    EXPECT_EQ(vk::gpu_counts.descriptor_sets.load(), sets_before);
    vk::page_set_free(r, VK_NULL_HANDLE); // nothing
    EXPECT_EQ(vk::gpu_counts.descriptor_sets.load(), sets_before);
    page_gpu_destroy(cpu, page);
}

// Blends inside a group, whose layer starts bare: a command that also lies where nothing of the
// group was drawn yet shows its own colour there as on the CPU renderer (a lone fixed-function
// Multiply or Darken of a colour with nothing gives nothing), and over the group's opaque box
// and its half-transparent one as the CPU blends it. Darken and Lighten over the half-covered
// layer are the GPU's approximation (no blend factor takes the layer's alpha into the
// minimum and maximum): they are left out there.
TEST_F(Vk_Page, BlendsOverABareLayerAsTheCpuRendererDrawsThem) {
    struct Case {
        const char* name;
        Blend blend;
        float alpha;
        bool half_layer_exact;
    };
    const Case cases[] = {
        {"multiply", Blend::Multiply, 1, true}, {"multiply half", Blend::Multiply, 0.6f, true},
        {"darken", Blend::Darken, 1, false},    {"lighten", Blend::Lighten, 1, false},
        {"screen", Blend::Screen, 0.8f, true},  {"normal", Blend::Normal, 0.7f, true},
    };
    const double id[6] = {1, 0, 0, 1, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.paper[2] = W, s.paper[3] = H;
        s.group(1);
        s.rect(20, 20, 200, 150, solid(0.9f, 0.8f, 0.2f));           // opaque in the layer
        s.rect(220, 20, 380, 150, solid(0.8f, 0.2f, 0.3f, 0.5f));    // half covered
        s.rect(100, 60, 300, 260, solid(0.2f, 0.5f, 0.9f, c.alpha)); // the blend's
        s.ops.back().blend = (uint8_t)c.blend;
        s.end();
        Page_GPU* page = scene_page(cpu, s);
        ASSERT_TRUE(page);
        const Page_View view = view_of(id, W, H);
        const std::vector<uint32_t> want = draw_page(cpu, page, view, W, H, ground);
        vk::Page_Vk gpu;
        vk::page_images_make(r, *page, gpu);
        std::vector<uint32_t> got;
        std::string why;
        ASSERT_TRUE(vk::page_offscreen_draw(r, target, *page, gpu, view, ground, nullptr, 0,
                                            textures, got, why))
            << why;
        ASSERT_EQ(got.size(), want.size());
        // Where the command lies over the bare layer, the opaque box and the half-covered one.
        struct At {
            const char* where;
            int64_t x, y;
            bool exact;
        };
        for (At at : {At{"bare", 150, 220, true}, At{"opaque", 150, 100, true},
                      At{"half", 260, 100, c.half_layer_exact}}) {
            if (!at.exact) continue;
            const size_t i = (size_t)(at.y * W + at.x);
            EXPECT_LE(largest_difference(got[i], want[i]), 2)
                << at.where << ": " << std::hex << got[i] << " where the CPU draws " << want[i];
        }
        page_gpu_destroy(cpu, page);
        vk::page_vk_destroy(r, gpu);
    }
}

// The page tests' table, picture by picture: each display list drawn by the CPU renderer and
// by the Vulkan back end over the same ground. Away from edges (the CPU's exact areas against
// the GPU's four samples, glyph positions the CPU steps in eighths of a pixel) the pictures
// agree within 3/255 but for a few pixels, and within 2/255 on 97% of all pixels.
TEST_F(Vk_Page, TableAsTheCpuRendererDrawsIt) {
    render_test::Font_File font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!font.font) GTEST_SKIP() << "DejaVu Sans is not installed";
    constexpr int64_t w = page_case_width, h = page_case_height;
    Renderer prep; // not started: the atlas and the pictures are written at once
    Sdf_Atlas* atlas = sdf_atlas_new(prep, font.font, 1024, 48, 6);
    ASSERT_NE(atlas, nullptr);
    vk::Offscreen big;
    ASSERT_TRUE(vk::offscreen_make(r, w, h, big));
    for (const Page_Case& c : page_cases()) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.paper[2] = w, s.paper[3] = h;
        c.build(s, atlas);
        Page_GPU* page = scene_page(prep, s);
        ASSERT_NE(page, nullptr);
        Page_View view = view_of(c.transform, w, h);
        view.theme = c.theme;
        const std::vector<uint32_t> want = draw_page(prep, page, view, w, h, ground);
        std::vector<Atlas_Entry> atlases;
        for (Glyph_Atlas* a : prep.atlases)
            atlases.push_back(a && a->texture
                                  ? Atlas_Entry{a->texture->cpu, a->distance_range, a->kind}
                                  : Atlas_Entry{nullptr, 0, 0});
        vk::Page_Vk gpu;
        vk::page_images_make(r, *page, gpu);
        std::vector<uint32_t> got;
        std::string why;
        ASSERT_TRUE(vk::page_offscreen_draw(r, big, *page, gpu, view, ground, atlases.data(),
                                            (int64_t)atlases.size(), textures, got, why))
            << why;
        ASSERT_EQ(got.size(), want.size());
        int64_t within = 0, even = 0, even_apart = 0;
        int worst_even = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int d = largest_difference(got[i], want[i]);
            within += d <= 2;
            if (vk_test::away_from_edges(want, w, h, (int64_t)i)) {
                ++even, even_apart += d > 3;
                worst_even = std::max(worst_even, d);
            }
        }
        EXPECT_GT(even, w * h / 2);
        EXPECT_LE(even_apart * 1000, even) << "worst away from edges " << worst_even;
        EXPECT_GE(within * 100, w * h * 97) << within << " of " << w * h;
        vk::page_vk_destroy(r, gpu);
        page_gpu_destroy(prep, page);
    }
    vk::offscreen_free(r, big);
    sdf_atlas_free(atlas);
    renderer_destroy(prep);
}
