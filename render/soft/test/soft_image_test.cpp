// Image drawing with a picture ImageMagick wrote, decoded by our PNG decoder: linear and
// nearest scaling against plain reference routines, the exact-copy path, the UI's own options,
// a rotated patch, the blend mode the item asks for, and a golden picture.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <vector>

#include "image/image.h"
#include "render/soft/renderer.h"
#include "render/soft/soft_image.h"
#include "render/soft/test/draw_support.h"

using namespace render;

namespace {

struct Picture {
    std::vector<uint8_t> rgba; // premultiplied, as decoded
    int64_t w = 0, h = 0;
    Soft_Texture* tex = nullptr;
    explicit Picture(int64_t levels) {
        char dir[] = "/tmp/kivo-image-XXXXXX";
        std::string path = std::string(mkdtemp(dir)) + "/rose.png";
        if (std::system(("convert rose: -alpha set " + path + " 2>/dev/null").c_str()) != 0) return;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::system(("rm -rf " + std::string(dir)).c_str());
        image::Image_Result img = image::decode(bytes, base::Allocator{});
        if (!img) return;
        w = img->width, h = img->height;
        rgba.assign(img->pixels.begin(), img->pixels.end());
        image::decoded_image_free(*img);
        tex = soft_texture_new(w, h, levels);
        soft_pixels_copy(tex->levels[0].pixels, w * h, rgba.data(), (int64_t)rgba.size(), true);
        soft_texture_mips(tex);
    }
    ~Picture() { soft_texture_free(tex); }
    Color4 texel(int64_t x, int64_t y) const {
        x = std::clamp<int64_t>(x, 0, w - 1), y = std::clamp<int64_t>(y, 0, h - 1);
        const uint8_t* p = &rgba[(size_t)((y * w + x) * 4)];
        return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    }
};

Image_Options plain() {
    static const Page_Theme none{};
    return Image_Options{false, false, false, false, false, false, {1, 1, 1, 1}, &none, 0, 0};
}

// The picture scaled into a w x h target at (0, 0), cleared transparent.
std::vector<uint32_t> draw(const Picture& p, float sx, float sy, int64_t w, int64_t h,
                           const Image_Options& o, float x0 = 0, float y0 = 0) {
    std::vector<uint32_t> px((size_t)(w * h), 0);
    Pixel_Target t{px.data(), w, 0, 0, w, h};
    float x1 = x0 + (float)p.w * sx, y1 = y0 + (float)p.h * sy;
    Vec2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    Vec2 coords[3] = {{0, 0}, {1, 0}, {0, 1}};
    image_draw(t, {0, 0, w, h}, corners, coords, *p.tex, o, *soft_scratch(), Clip_Mask{});
    return px;
}

int channel_diff(uint32_t ours, Color4 ref) {
    Color4 o = unpack_pixel(ours);
    float d = std::max({std::fabs(o.r - ref.r), std::fabs(o.g - ref.g), std::fabs(o.b - ref.b),
                        std::fabs(o.a - ref.a)});
    return (int)std::lround(d * 255);
}

} // namespace

TEST(SoftImages, ScalingAgainstReferences) {
    Picture p(4);
    if (!p.tex) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // Linear, enlarged 2.5 times: bilinear at each pixel centre mapped into the picture.
    {
        float s = 2.5f;
        int64_t w = (int64_t)(p.w * s), h = (int64_t)(p.h * s);
        auto px = draw(p, s, s, w, h, plain());
        int worst = 0;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                double u = (x + 0.5) / s - 0.5, v = (y + 0.5) / s - 0.5;
                int64_t ix = (int64_t)std::floor(u), iy = (int64_t)std::floor(v);
                float fx = (float)(u - ix), fy = (float)(v - iy);
                Color4 a = p.texel(ix, iy), b = p.texel(ix + 1, iy), c = p.texel(ix, iy + 1),
                       d = p.texel(ix + 1, iy + 1);
                auto mix = [](float q, float r, float t) { return q + (r - q) * t; };
                Color4 ref{mix(mix(a.r, b.r, fx), mix(c.r, d.r, fx), fy),
                           mix(mix(a.g, b.g, fx), mix(c.g, d.g, fx), fy),
                           mix(mix(a.b, b.b, fx), mix(c.b, d.b, fx), fy),
                           mix(mix(a.a, b.a, fx), mix(c.a, d.a, fx), fy)};
                worst = std::max(worst, channel_diff(px[(size_t)(y * w + x)], ref));
            }
        EXPECT_LE(worst, 1);
    }
    // Nearest: crisp enlargement by 4; away from texel edges each pixel is its texel.
    {
        Image_Options o = plain();
        o.crisp = true;
        int64_t w = p.w * 4, h = p.h * 4;
        auto px = draw(p, 4, 4, w, h, o);
        int worst = 0;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                if (x % 4 == 0 || x % 4 == 3 || y % 4 == 0 || y % 4 == 3)
                    continue; // the edge blend
                worst =
                    std::max(worst, channel_diff(px[(size_t)(y * w + x)], p.texel(x / 4, y / 4)));
            }
        EXPECT_LE(worst, 1);
    }
    // Linear, halved: the 2 x 2 averages of the next level, sampled at their centres.
    {
        int64_t w = p.w / 2, h = p.h / 2;
        auto px = draw(p, 0.5f, 0.5f, w, h, plain());
        int worst = 0;
        for (int64_t y = 0; y + 1 < h; ++y)
            for (int64_t x = 0; x + 1 < w; ++x) {
                Color4 s[4] = {p.texel(2 * x, 2 * y), p.texel(2 * x + 1, 2 * y),
                               p.texel(2 * x, 2 * y + 1), p.texel(2 * x + 1, 2 * y + 1)};
                Color4 ref{(s[0].r + s[1].r + s[2].r + s[3].r) / 4,
                           (s[0].g + s[1].g + s[2].g + s[3].g) / 4,
                           (s[0].b + s[1].b + s[2].b + s[3].b) / 4,
                           (s[0].a + s[1].a + s[2].a + s[3].a) / 4};
                worst = std::max(worst, channel_diff(px[(size_t)(y * w + x)], ref));
            }
        EXPECT_LE(worst, 1);
    }
}

TEST(SoftImages, CopiesOptionsRotationAndBlend) {
    Picture p(1);
    if (!p.tex) GTEST_SKIP() << "ImageMagick's convert is not installed";
    int64_t w = p.w + 4, h = p.h + 4;
    // At its own size on whole pixels: the exact copy, with the UI's options (taps and
    // sharpening) too; off whole pixels those sample, the same within one level.
    auto copy = draw(p, 1, 1, w, h, plain(), 2, 2);
    Image_Options ui = plain();
    ui.supersample = ui.sharpen = true;
    auto ui_copy = draw(p, 1, 1, w, h, ui, 2, 2);
    auto sampled = draw(p, 1, 1, w, h, ui, 2.5f, 2);
    for (int64_t y = 0; y < p.h; ++y)
        for (int64_t x = 0; x < p.w; ++x) {
            Color4 t = p.texel(x, y);
            ASSERT_EQ(channel_diff(copy[(size_t)((y + 2) * w + x + 2)], t), 0);
            ASSERT_EQ(ui_copy[(size_t)((y + 2) * w + x + 2)], copy[(size_t)((y + 2) * w + x + 2)]);
            Color4 half = p.texel(x - 1, y), mixed = {(t.r + half.r) / 2, (t.g + half.g) / 2,
                                                      (t.b + half.b) / 2, (t.a + half.a) / 2};
            if (x > 0) {
                ASSERT_LE(channel_diff(sampled[(size_t)((y + 2) * w + x + 2)], mixed), 1);
            }
        }
    EXPECT_EQ(copy[0], 0u);
    // A rotated patch: edges from the accumulator, nothing outside the rotated rectangle.
    std::vector<uint32_t> px(200 * 200, 0);
    Pixel_Target t{px.data(), 200, 0, 0, 200, 200};
    Vec2 c[4] = {{100, 10}, {180, 90}, {100, 170}, {20, 90}};
    Vec2 coords[3] = {{0, 0}, {1, 0}, {0, 1}};
    image_draw(t, {0, 0, 200, 200}, c, coords, *p.tex, plain(), *soft_scratch(), Clip_Mask{});
    int partial = 0;
    for (int64_t y = 0; y < 200; ++y)
        for (int64_t x = 0; x < 200; ++x) {
            double cx = x + 0.5 - 100, cy = y + 0.5 - 90;
            uint32_t a = px[(size_t)(y * 200 + x)] >> 24;
            if (std::fabs(cx) + std::fabs(cy) > 81) { ASSERT_EQ(a, 0u) << x << "," << y; }
            if (std::fabs(std::fabs(cx) + std::fabs(cy) - 80) < 0.5 && a > 0 && a < 250) ++partial;
        }
    EXPECT_GT(partial, 100);
    // The blend the item asks for is honoured: Multiply over opaque orange.
    Image_Options mul = plain();
    mul.blend = (uint8_t)Blend::Multiply;
    std::vector<uint32_t> orange(p.w * p.h, 0xFFFF8000);
    Pixel_Target o{orange.data(), p.w, 0, 0, p.w, p.h};
    Vec2 whole[4] = {{0, 0}, {(float)p.w, 0}, {(float)p.w, (float)p.h}, {0, (float)p.h}};
    image_draw(o, {0, 0, p.w, p.h}, whole, coords, *p.tex, mul, *soft_scratch(), Clip_Mask{});
    for (int64_t i = 0; i < p.w * p.h; i += 97) {
        Color4 s = p.texel(i % p.w, i / p.w);
        Color4 want = blend_rule((uint8_t)Blend::Multiply, s, unpack_pixel(0xFFFF8000));
        ASSERT_LE(channel_diff(orange[(size_t)i], want), 1);
    }
}

// At its own size on whole pixels a picture that is tinted, or whose colours follow a page
// theme, is not copied in its own colours: the tint or the theme still applies, with the
// page's options (taps asked) and without them.
TEST(SoftImages, OwnSizeKeepsTintAndTheme) {
    Picture p(1);
    if (!p.tex) GTEST_SKIP() << "ImageMagick's convert is not installed";
    static const Page_Theme dark{Theme_Mode::Map, {0, 0, 0}, {1, 1, 1}, 0};
    struct Case {
        const char* name;
        bool tinted, themed, photo;
        Color4 (*want)(Color4 texel); // premultiplied
    };
    const Case cases[] = {
        {"tinted white: the texel's alpha in white, mapped to the paper", true, false, false,
         [](Color4 t) {
             return Color4{0, 0, 0, t.a};
         }},
        {"themed: white to the paper, black to the ink", false, true, false,
         [](Color4 t) {
             return Color4{t.a - t.r, t.a - t.g, t.a - t.b, t.a};
         }},
        {"photo: darkened towards the paper", false, false, true,
         [](Color4 t) {
             return Color4{0.3f * t.r, 0.3f * t.g, 0.3f * t.b, t.a};
         }},
    };
    for (const Case& c : cases) {
        for (bool taps : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (taps ? ", taps asked" : ""));
            Image_Options o = plain();
            o.tinted = c.tinted, o.themed = c.themed, o.photo = c.photo, o.theme = &dark;
            o.supersample = taps;
            auto px = draw(p, 1, 1, p.w, p.h, o);
            for (int64_t i = 0; i < p.w * p.h; i += 7)
                ASSERT_LE(channel_diff(px[(size_t)i], c.want(p.texel(i % p.w, i / p.w))), 1) << i;
        }
    }
}

// A turned picture whose accumulator cannot take the rectangle draws nothing, whatever its
// scratch's coverage row held from before.
TEST(SoftImages, TurnedPictureWithoutCoverageMemoryDrawsNothing) {
    Picture p(1);
    if (!p.tex) GTEST_SKIP() << "ImageMagick's convert is not installed";
    auto refuse = [](void*, void* old, size_t old_size, size_t new_size, size_t) -> void* {
        if (new_size == 0) base::mem_free(base::heap_allocator(), old, old_size);
        return nullptr;
    };
    auto scratch = std::make_unique<Soft_Scratch>();
    scratch->acc.cells.alloc = base::Allocator{refuse, nullptr};
    ASSERT_TRUE(base::array_resize(scratch->cover_row, 200));
    std::fill(scratch->cover_row.begin(), scratch->cover_row.end(), 1.0f);
    std::vector<uint32_t> px(200 * 200, 0);
    Pixel_Target t{px.data(), 200, 0, 0, 200, 200};
    Vec2 c[4] = {{100, 10}, {180, 90}, {100, 170}, {20, 90}};
    Vec2 coords[3] = {{0, 0}, {1, 0}, {0, 1}};
    image_draw(t, {0, 0, 200, 200}, c, coords, *p.tex, plain(), *scratch, Clip_Mask{});
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], 0u) << i % 200 << "," << i / 200;
    acc_free(scratch->acc);
    base::array_free(scratch->cover_row);
}

TEST(SoftImages, Golden) {
    Picture p(3);
    if (!p.tex) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // The picture through the UI path: shrunk, enlarged and faded, over grey.
    Renderer r;
    Texture tex{p.tex, p.w, p.h, format_r8g8b8a8_unorm};
    UI_Batch b;
    ui_batch_reset(b, 128, 64);
    ui_image_rect(b, &tex, 2, 2, 37, 25, {0, 0}, {1, 1});
    ui_image_rect(b, &tex, 40, 2, 124.5f, 57.5f, {0, 0}, {1, 1});
    ui_emoji_quad(b, &tex, 2, 30, 37, 53, {0, 0}, {1, 1}, 0.5f);
    std::vector<uint32_t> px = render_test::draw_items(r, b, 128, 64, 0xFF808080);
    std::string why;
    int diff = render_test::golden_difference("item_image", px, 128, 64, why);
    EXPECT_GE(diff, 0) << why;
    EXPECT_LE(diff, 1);
    ui_batch_free(b);
}
