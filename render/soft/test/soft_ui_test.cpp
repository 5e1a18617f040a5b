// UI items on the CPU: how commands become items (merging, outlines, clips, layers), golden
// pictures of each item kind, shapes and shadows against a plain supersampling reference,
// Pixel and scene programs through their CPU twins, and coordinates that are huge or not
// numbers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "render/soft/renderer.h"
#include "render/soft/soft_ui.h"
#include "render/soft/test/draw_support.h"
#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"

using namespace render;
using render_test::draw_frame;
using render_test::draw_items;

namespace {

const uint32_t black = 0xFF000000, white_px = 0xFFFFFFFF;
const UI_Color white = {1, 1, 1, 1};

struct Items {
    Renderer r;
    base::Array<UI_Item> items;
    Soft_Frame* f = nullptr;
    int64_t split = 0;
    Items(const UI_Batch& b, int64_t w = 256, int64_t h = 256) {
        f = soft_frame_make(r, nullptr, b, w, h, 0);
        split = ui_items(r, f->ui, w, h, items, f->atlases);
    }
    ~Items() {
        base::array_free(items);
        soft_frame_free(f);
    }
    int64_t count(UI_Item_Kind k) const {
        int64_t n = 0;
        for (const UI_Item& it : items) n += it.kind == k;
        return n;
    }
};

// Coverage of a union of triangles at 4 x 4 samples per pixel.
std::vector<float> reference_cover(const UI_Batch& b, int64_t w, int64_t h) {
    std::vector<float> out((size_t)(w * h));
    auto inside = [](const UI_Vertex* v, double x, double y) {
        double d[3];
        for (int k = 0; k < 3; ++k) {
            const Vec2 a = v[k].pos, c = v[(k + 1) % 3].pos;
            d[k] = ((double)c.x - a.x) * (y - a.y) - ((double)c.y - a.y) * (x - a.x);
        }
        return (d[0] >= 0 && d[1] >= 0 && d[2] >= 0) || (d[0] <= 0 && d[1] <= 0 && d[2] <= 0);
    };
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            int hits = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    double sx = (double)x + (i + 0.5) / 4, sy = (double)y + (j + 0.5) / 4;
                    for (int64_t t = 0; t + 3 <= b.verts.len; t += 3)
                        if (inside(&b.verts[t], sx, sy)) {
                            ++hits;
                            break;
                        }
                }
            out[(size_t)(y * w + x)] = (float)hits / 16;
        }
    return out;
}

} // namespace

TEST(SoftItems, MergingOutlinesClipsAndLayers) {
    {
        // A rounded rectangle drawn as a fan of one-colour triangles is one item whose outline
        // is the rim only.
        UI_Batch b;
        ui_batch_reset(b, 256, 256);
        ui_round_rect(b, 10, 10, 110, 60, 12, white);
        Items it(b);
        ASSERT_EQ(it.items.len, 1);
        EXPECT_EQ(it.items[0].triangles, b.verts.len / 3);
        // Every remaining edge lies on the rim: none runs through the inside.
        for (uint32_t e = 0; e < it.items[0].edge_count; ++e) {
            UI_Edge edge = it.f->ui.edges[it.items[0].first_edge + e];
            float mx = (edge.from.x + edge.to.x) / 2, my = (edge.from.y + edge.to.y) / 2;
            bool on_rim = mx <= 22.01f || mx >= 97.99f || my <= 22.01f || my >= 47.99f;
            EXPECT_TRUE(on_rim) << mx << "," << my;
        }
        ui_batch_free(b);
    }
    {
        UI_Batch b;
        ui_batch_reset(b, 256, 256);
        ui_triangle(b, {0, 0}, {10, 0}, {0, 10}, white); // far apart: two items
        ui_triangle(b, {100, 100}, {110, 100}, {100, 110}, white);
        ui_triangle_gradient(b, {0, 0}, {5, 0}, {0, 5}, white, {0, 0, 0, 1}, white); // shaded
        ui_triangle(b, {0, 0}, {10, 0}, {0, 10}, white); // after a shaded one: a new item
        ui_triangle(b, {5, 5}, {5, 5}, {8, 8}, white);   // no area, touching: merged
        Items it(b);
        EXPECT_EQ(it.count(UI_Item_Kind::Flat), 3);
        EXPECT_EQ(it.count(UI_Item_Kind::Shaded), 1);
        ui_batch_free(b);
    }
    {
        // The 513th touching triangle starts a new item.
        UI_Batch b;
        ui_batch_reset(b, 256, 256);
        for (int i = 0; i < 513; ++i) ui_triangle(b, {0, 0}, {50, 0}, {0, 50}, white);
        Items it(b);
        ASSERT_EQ(it.items.len, 2);
        EXPECT_EQ(it.items[0].triangles, 512);
        ui_batch_free(b);
    }
    {
        // Clips outside the target or empty, and triangles outside their clip, give nothing.
        UI_Batch b;
        ui_batch_reset(b, 256, 256);
        b.clip[0] = 300, b.clip[2] = 400;
        ui_rect(b, 0, 0, 10, 10, white);
        b.clip[0] = 50, b.clip[1] = 50, b.clip[2] = 50, b.clip[3] = 80;
        ui_rect(b, 0, 0, 100, 100, {1, 0, 0, 1});
        b.clip[0] = 0, b.clip[1] = 0, b.clip[2] = 20, b.clip[3] = 20;
        ui_rect(b, 30, 30, 40, 40, {0, 1, 0, 1});
        Items it(b);
        EXPECT_EQ(it.items.len, 0);
        ui_batch_free(b);
    }
    {
        // The over-pages layer: its first item, 0 when it starts the list, the count at the end.
        UI_Batch b;
        ui_batch_reset(b, 256, 256);
        ui_rect(b, 0, 0, 10, 10, white);
        b.split = (int64_t)b.cmds.len;
        ui_rect(b, 20, 20, 30, 30, {1, 0, 0, 1});
        EXPECT_EQ(Items(b).split, 1);
        b.split = 0;
        EXPECT_EQ(Items(b).split, 0);
        b.split = (int64_t)b.cmds.len;
        EXPECT_EQ(Items(b).split, 2);
        ui_batch_free(b);
    }
}

TEST(SoftItems, GoldenPictures) {
    // Each kind drawn into 64 x 48 pixels over opaque grey and compared with its golden PNG,
    // with the largest channel difference allowed (0: exact).
    struct Case {
        const char* name;
        int tolerance;
        void (*draw)(UI_Batch&);
    } cases[] = {
        {"rect", 0,
         [](UI_Batch& b) {
             ui_rect(b, 4.5f, 6.25f, 40.75f, 30, {0.9f, 0.2f, 0.1f, 1});
         }},
        {"round_rect", 0,
         [](UI_Batch& b) {
             ui_round_rect(b, 6, 5, 58, 42, 10, {0.2f, 0.5f, 0.9f, 0.8f});
         }},
        {"circle", 0,
         [](UI_Batch& b) {
             ui_circle(b, {32.3f, 24.6f}, 19.5f, {0.1f, 0.7f, 0.3f, 1});
         }},
        {"gradient", 1,
         [](UI_Batch& b) {
             ui_gradient_rect(b, 4, 4, 60, 44, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
                              {1, 1, 1, 0.5f});
         }},
        {"stroke", 0,
         [](UI_Batch& b) {
             Vec2 p[4] = {{6, 40}, {20, 8}, {40, 36}, {58, 10}};
             ui_line(b, p, false, 1, 3.5f, {1, 1, 0.2f, 1});
         }},
        {"shadow", 1,
         [](UI_Batch& b) {
             ui_shadow_blur(b, 12, 10, 52, 36, 6, 4, {0, 0, 0, 0.8f}, 2);
         }},
        {"blend_multiply", 0,
         [](UI_Batch& b) {
             ui_rect(b, 0, 0, 64, 48, {1, 0.5f, 0.2f, 1});
             b.blend = (uint8_t)GPU_Blend::Multiply;
             ui_round_rect(b, 10, 10, 54, 38, 8, {0.5f, 0.5f, 1, 1});
         }},
    };
    Renderer r;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UI_Batch b;
        ui_batch_reset(b, 64, 48);
        c.draw(b);
        std::vector<uint32_t> px = draw_items(r, b, 64, 48, 0xFF808080);
        std::string why;
        int diff = render_test::golden_difference(std::string("item_") + c.name, px, 64, 48, why);
        EXPECT_GE(diff, 0) << why;
        EXPECT_LE(diff, c.tolerance);
        ui_batch_free(b);
    }
}

TEST(SoftItems, ShapesAgreeWithSupersampling) {
    // Rounded rectangles and circles, on fractional positions and across tiles, against the
    // same triangles point-sampled 4 x 4 per pixel. Straight edges lie on quarter pixels, where
    // both sample grids agree; along curves the accumulator's 16 x 4 grid and the reference's
    // 4 x 4 one differ pixel by pixel, so the test holds the average: over the edge pixels the
    // difference is within 1/64 (no bias), its size within 1/32, and no pixel differs by more
    // than 3/16 (a quarter pixel's column of the coarser grid).
    struct Case {
        const char* name;
        void (*draw)(UI_Batch&);
    } cases[] = {
        {"small rounded",
         [](UI_Batch& b) { ui_round_rect(b, 3.25f, 4.75f, 41.5f, 29.75f, 7.5f, white); }},
        {"large rounded",
         [](UI_Batch& b) { ui_round_rect(b, 5.5f, 3.25f, 150.5f, 120.75f, 30, white); }},
        {"circle",
         [](UI_Batch& b) {
             ui_circle(b, {70.4f, 60.2f}, 50.3f, white);
         }},
        {"small circle",
         [](UI_Batch& b) {
             ui_circle(b, {10.5f, 9.25f}, 4.2f, white);
         }},
    };
    Renderer r;
    {
        setenv("KA_SOFT_THREADS", "2", 1);
        ASSERT_TRUE(soft_init(r));
        unsetenv("KA_SOFT_THREADS");
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UI_Batch b;
        ui_batch_reset(b, 160, 128);
        c.draw(b);
        std::vector<float> ref = reference_cover(b, 160, 128);
        for (bool tiles : {false, true}) {
            std::vector<uint32_t> px =
                tiles ? draw_frame(r, b, 160, 128, black) : draw_items(r, b, 160, 128, black);
            double sum = 0, signed_sum = 0, worst = 0, edge = 0;
            for (size_t i = 0; i < px.size(); ++i) {
                double d = (px[i] & 255) / 255.0 - ref[i];
                sum += std::fabs(d);
                signed_sum += d;
                worst = std::max(worst, std::fabs(d));
                edge += ref[i] > 0 && ref[i] < 1;
            }
            edge = std::max(edge, 1.0);
            EXPECT_LE(std::fabs(signed_sum) / edge, 1.0 / 64) << (tiles ? "tiles" : "items");
            EXPECT_LE(sum / edge, 1.0 / 32);
            EXPECT_LE(worst, 3.0 / 16 + 1.0 / 255);
        }
        ui_batch_free(b);
    }
    // A shadow against the same triangles' colours averaged over 4 x 4 samples: alpha within
    // 1/64 per pixel on average. Consecutive one-colour triangles are one shape (drawn once
    // where they overlap), triangles with vertex colours are drawn one over the other.
    UI_Batch b;
    ui_batch_reset(b, 96, 64);
    ui_shadow_blur(b, 20, 14, 76, 50, 8, 5, {0, 0, 0, 1}, 0);
    std::vector<uint32_t> px = draw_items(r, b, 96, 64, 0xFFFFFFFF);
    auto flat = [&](int64_t t) -> bool {
        const UI_Vertex* v = &b.verts[t];
        return std::memcmp(&v[0].color, &v[1].color, 4) == 0 &&
               std::memcmp(&v[0].color, &v[2].color, 4) == 0;
    };
    // Sample alphas, each triangle composited over the samples of its box in drawing order.
    std::vector<double> alpha(96 * 64 * 16, 0.0);
    std::vector<int64_t> run_of(alpha.size(), -1); // the one-colour run that last covered it
    int64_t run = -1;
    for (int64_t t = 0; t + 3 <= b.verts.len; t += 3) {
        const UI_Vertex* v = &b.verts[t];
        bool joins = t > 0 && flat(t) && flat(t - 3) &&
                     std::memcmp(&v[0].color, &b.verts[t - 3].color, 4) == 0;
        if (!joins) ++run;
        double ax = v[0].pos.x, ay = v[0].pos.y, bx = v[1].pos.x, by = v[1].pos.y, cx = v[2].pos.x,
               cy = v[2].pos.y;
        double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        if (area == 0) continue;
        int64_t sx0 = std::max<int64_t>(0, (int64_t)std::floor(std::min({ax, bx, cx}) * 4));
        int64_t sx1 = std::min<int64_t>(96 * 4, (int64_t)std::ceil(std::max({ax, bx, cx}) * 4) + 1);
        int64_t sy0 = std::max<int64_t>(0, (int64_t)std::floor(std::min({ay, by, cy}) * 4));
        int64_t sy1 = std::min<int64_t>(64 * 4, (int64_t)std::ceil(std::max({ay, by, cy}) * 4) + 1);
        for (int64_t sy = sy0; sy < sy1; ++sy)
            for (int64_t sx = sx0; sx < sx1; ++sx) {
                double px = (sx + 0.5) / 4, py = (sy + 0.5) / 4;
                double w0 = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area;
                double w1 = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area;
                double w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                size_t k = (size_t)(sy * 96 * 4 + sx);
                if (flat(t) && run_of[k] == run) continue; // once per one-colour shape
                run_of[k] = run;
                double a = (w0 * v[0].color.a + w1 * v[1].color.a + w2 * v[2].color.a) / 255;
                alpha[k] = alpha[k] + a - alpha[k] * a;
            }
    }
    double sum = 0;
    int counted = 0;
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 96; ++x) {
            double acc = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    acc += alpha[(size_t)((y * 4 + j) * 96 * 4 + x * 4 + i)];
            double ours = 1 - (px[(size_t)(y * 96 + x)] & 255) / 255.0; // shadow over white
            sum += std::fabs(ours - acc / 16);
            ++counted;
        }
    EXPECT_LE(sum / counted, 1.0 / 64);
    ui_batch_free(b);
    renderer_destroy(r);
}

namespace {

void disc_effect(const Fx_In& in, float out[4]) {
    float dx = in.pos[0] - in.size[0] / 2, dy = in.pos[1] - in.size[1] / 2;
    float a = std::sqrt(dx * dx + dy * dy) < in.radius ? in.amount : 0;
    out[0] = in.color[0] * a, out[1] = in.color[1] * a, out[2] = in.color[2] * a, out[3] = a;
}

Pixel_Block block_for(int slot, float x, float y, float w, float h) {
    Pixel_Block e{};
    e.slot = (uint16_t)slot;
    e.region[0] = x, e.region[1] = y, e.region[2] = w, e.region[3] = h;
    e.radius = 10, e.amount = 0.5f;
    e.color[0] = 1, e.color[1] = 0.5f, e.color[2] = 0, e.color[3] = 1;
    return e;
}

// Programs of these tests: the SPIR-V and the body only have to be there.
const uint32_t no_spirv[1] = {0x07230203};
uint16_t make_program(const char* name, Pixel_Soft soft, Scene_Soft scene_soft = nullptr,
                      bool scene = false) {
    return fx_make_start({name, no_spirv, "vec4 body();", soft, scene, scene_soft});
}

void queue(UI_Batch& b, const Pixel_Block& e, float x0, float y0, float x1, float y1) {
    const Fx_Rect r{x0, y0, x1, y1};
    ASSERT_TRUE(ui_pixel(b, e, {&r, 1}));
}

} // namespace

TEST(SoftItems, ShapesOnWholePixelsCoverEachPixelOnce) {
    // One-colour rectangles on whole pixels, overlapping, abutting and nested, merged into one
    // shape and crossing tile corners: every pixel inside any of them holds the colour laid
    // over the ground once, every other pixel the ground, through the tiles and straight
    // through the items. One rectangle on half pixels in the same shape leaves the plain
    // grid, and its pixels are then the accumulator's.
    struct Rect4 {
        float x0, y0, x1, y1;
    };
    struct Case {
        const char* name;
        std::vector<Rect4> rects;
        UI_Color colour;
        int64_t shapes; // the one-colour items they make
    } cases[] = {
        {"one across four tiles", {{40, 30, 100, 90}}, white, 1},
        {"overlapping", {{10, 10, 80, 50}, {50, 30, 120, 100}}, white, 1},
        {"abutting", {{0, 0, 64, 20}, {64, 0, 90, 20}, {20, 20, 70, 75}}, white, 1},
        {"nested", {{5, 5, 150, 120}, {30, 30, 60, 60}}, white, 1},
        {"a frame of four",
         {{8, 8, 140, 12}, {8, 100, 140, 104}, {8, 12, 12, 100}, {136, 12, 140, 100}},
         white,
         2},
        {"half transparent",
         {{10, 10, 80, 50}, {50, 30, 120, 100}, {60, 40, 70, 45}},
         {0.2f, 0.6f, 1, 0.5f},
         1},
        {"reversed corners", {{90, 70, 20, 10}, {130, 60, 100, 20}}, {1, 0.5f, 0.25f, 1}, 2},
    };
    Renderer r;
    {
        setenv("KA_SOFT_THREADS", "2", 1);
        ASSERT_TRUE(soft_init(r));
        unsetenv("KA_SOFT_THREADS");
    }
    const int64_t w = 160, h = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The colour over the ground, from one plain rectangle.
        UI_Batch one;
        ui_batch_reset(one, (float)w, (float)h);
        ui_rect(one, 0, 0, (float)w, (float)h, c.colour);
        const uint32_t filled = draw_items(r, one, w, h, black)[0];
        ui_batch_free(one);
        UI_Batch b;
        ui_batch_reset(b, (float)w, (float)h);
        for (const Rect4& q : c.rects) ui_rect(b, q.x0, q.y0, q.x1, q.y1, c.colour);
        Items items(b, w, h);
        EXPECT_EQ(items.count(UI_Item_Kind::Flat), c.shapes);
        for (bool tiles : {false, true}) {
            SCOPED_TRACE(tiles ? "tiles" : "items");
            std::vector<uint32_t> px =
                tiles ? draw_frame(r, b, w, h, black) : draw_items(r, b, w, h, black);
            int64_t wrong = 0;
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    bool in = false;
                    for (const Rect4& q : c.rects)
                        in |= x >= std::min(q.x0, q.x1) && x < std::max(q.x0, q.x1) &&
                              y >= std::min(q.y0, q.y1) && y < std::max(q.y0, q.y1);
                    wrong += px[(size_t)(y * w + x)] != (in ? filled : black);
                }
            EXPECT_EQ(wrong, 0);
        }
        // A rectangle on half pixels joins the shape: the same pixels as each drawn alone
        // where they do not meet, and the half-covered column between 0 and the full colour.
        ui_rect(b, 100.5f, 122, 130.5f, 126, c.colour);
        std::vector<uint32_t> px = draw_frame(r, b, w, h, black);
        EXPECT_EQ(px, draw_items(r, b, w, h, black));
        EXPECT_EQ(px[(size_t)(124 * w + 110)], filled);
        EXPECT_NE(px[(size_t)(124 * w + 100)], filled);
        EXPECT_NE(px[(size_t)(124 * w + 100)], black);
        ui_batch_free(b);
    }
    renderer_destroy(r);
}

TEST(SoftItems, RectanglesBetweenPixelsCoverByTheirSamples) {
    // Rectangles whose sides fall between pixels, drawn over a ground of varied pixels: each
    // pixel takes the colour by its coverage, the share of its 16 x 4 samples (at k + (j + 0.5)
    // / n) inside, whether the row is covered wholly or in part, opaque or translucent, clipped
    // or not, and for a rectangle narrower than a pixel.
    struct Case {
        const char* name;
        Vec2 lo, hi;
        Pixel_Rect clip;
        Color4 colour; // premultiplied
    } cases[] = {
        {"opaque, sides between pixels",
         {3.3f, 2},
         {40.7f, 20},
         {0, 0, 64, 32},
         {0.9f, 0.2f, 0.1f, 1}},
        {"opaque, all four sides between",
         {0.5f, 1.25f},
         {63.5f, 30.6f},
         {0, 0, 64, 32},
         {0.1f, 0.8f, 0.3f, 1}},
        {"opaque, clipped inside its sides",
         {2.6f, 0},
         {50.2f, 32},
         {5, 3, 30, 29},
         {0.2f, 0.2f, 0.9f, 1}},
        {"opaque, narrower than a pixel", {10.2f, 4}, {10.7f, 12}, {0, 0, 64, 32}, {1, 1, 1, 1}},
        {"opaque, the whole width, top and bottom between rows",
         {0, 2.5f},
         {64, 29.3f},
         {0, 0, 64, 32},
         {0.4f, 0.6f, 0.2f, 1}},
        {"opaque, the whole width and height",
         {-3, -1},
         {70, 40},
         {0, 0, 64, 32},
         {0.5f, 0.1f, 0.7f, 1}},
        {"translucent, the whole width",
         {0, 2},
         {64, 20},
         {0, 0, 64, 32},
         {0.2f, 0.3f, 0.1f, 0.6f}},
        {"opaque, one side on a pixel", {8, 4}, {20.4f, 9}, {0, 0, 64, 32}, {1, 0.5f, 0, 1}},
        {"translucent, sides between pixels",
         {3.3f, 2.5f},
         {40.7f, 20},
         {0, 0, 64, 32},
         {0.3f, 0.1f, 0.2f, 0.5f}},
    };
    auto cover = [](float lo, float hi, int64_t k, int n) {
        int inside = 0;
        for (int j = 0; j < n; ++j) {
            const float at = (float)k + ((float)j + 0.5f) / (float)n;
            inside += at >= lo && at < hi;
        }
        return (float)inside / (float)n;
    };
    const int64_t w = 64, h = 32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> ground((size_t)(w * h));
        for (size_t i = 0; i < ground.size(); ++i)
            ground[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
        std::vector<uint32_t> got = ground, want = ground;
        rect_composite(Pixel_Target{got.data(), w, 0, 0, w, h}, c.clip, 0, Clip_Mask{}, c.lo, c.hi,
                       c.colour);
        for (int64_t y = c.clip.y0; y < c.clip.y1; ++y)
            for (int64_t x = c.clip.x0; x < c.clip.x1; ++x) {
                const float k = cover(c.lo.x, c.hi.x, x, 16) * cover(c.lo.y, c.hi.y, y, 4);
                if (k > 0) span_composite(&want[(size_t)(y * w + x)], 1, &k, nullptr, 0, c.colour);
            }
        int64_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[i];
        EXPECT_EQ(wrong, 0);
    }
}

TEST(SoftItems, EffectsStayInTheirRectangleAndAlpha) {
    static int disc = make_program("test disc", disc_effect);
    static int gpu_only = make_program("test gpu only", nullptr);
    ASSERT_GT(disc, 0);
    Renderer r;
    UI_Batch b;
    ui_batch_reset(b, 64, 64);
    queue(b, block_for(disc, 10, 10, 30, 30), 10, 10, 40, 40);
    std::vector<uint32_t> px = draw_items(r, b, 64, 64, white_px);
    int changed = 0;
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 64; ++x) {
            uint32_t p = px[(size_t)(y * 64 + x)];
            if (p == white_px) continue;
            ++changed;
            // Inside the rectangle only, and the effect's half alpha over white.
            EXPECT_TRUE(x >= 10 && x < 40 && y >= 10 && y < 40) << x << "," << y;
            EXPECT_EQ(p >> 24, 255u);
            EXPECT_NEAR((int)(p >> 8 & 255), 191, 1); // 0.5 * 0.5 + 0.5 * 1
        }
    EXPECT_GT(changed, 250); // about a disc of radius 10
    // A program without a CPU twin draws nothing and is marked failed, so it is not queued again.
    ui_batch_reset(b, 64, 64);
    queue(b, block_for(gpu_only, 0, 0, 64, 64), 0, 0, 64, 64);
    for (uint32_t p : draw_items(r, b, 64, 64, white_px)) ASSERT_EQ(p, white_px);
    EXPECT_EQ(program_slot(gpu_only)->failed.load(), 1);
    const Fx_Rect all{0, 0, 64, 64};
    EXPECT_FALSE(ui_pixel(b, block_for(gpu_only, 0, 0, 64, 64), {&all, 1}));
    ui_batch_free(b);
}

// A picture's command keeps to Normal whatever blend it carries; a shape's follows its blend.
TEST(SoftItems, PicturesTakeNoBlend) {
    Renderer r;
    ASSERT_TRUE(soft_init(r));
    UI_Batch b;
    ui_batch_reset(b, 64, 64);
    ui_rect(b, 0, 0, 64, 64, {1, 0.5f, 0, 1});
    ui_image_rect(b, r.white, 8, 8, 24, 24, {0, 0}, {1, 1});
    ASSERT_FALSE(b.cmds.empty());
    b.cmds[b.cmds.len - 1].blend = (uint8_t)GPU_Blend::Multiply;
    b.blend = (uint8_t)GPU_Blend::Multiply;
    ui_rect(b, 40, 40, 56, 56, {0.5f, 0.5f, 0.5f, 1});
    std::vector<uint32_t> px = draw_items(r, b, 64, 64, 0xFF000000);
    EXPECT_EQ(px[16 * 64 + 16], 0xFFFFFFFFu) << "the picture laid over the orange";
    EXPECT_EQ(px[48 * 64 + 48], 0xFF804000u) << "the grey rectangle multiplied";
    ui_batch_free(b);
    renderer_destroy(r);
}

TEST(SoftItems, HugeAndNaNCoordinatesDrawNothing) {
    Renderer r;
    ASSERT_TRUE(soft_init(r));
    UI_Batch b;
    ui_batch_reset(b, 64, 64);
    ui_rect(b, NAN, 0, 10, 10, white);
    ui_triangle(b, {0, 0}, {1e30f, 5}, {3, 1e30f}, {1, 0, 0, 1});
    ui_triangle(b, {-1e30f, -1e30f}, {1e30f, -1e30f}, {0, 1e30f}, {0, 1, 0, 1});
    ui_triangle_gradient(b, {NAN, NAN}, {5, 5}, {1e38f, 0}, white, white, white);
    ui_circle(b, {INFINITY, 5}, 3, white);
    Vec2 line[2] = {{0, 0}, {NAN, 1e30f}};
    ui_line(b, line, false, 1, 2, white);
    ui_image_rect(b, r.white, 0, 0, 1e30f, NAN, {0, 0}, {1, 1});
    // A NaN clip counts as the whole width (each triangle is then a command of its own).
    b.clip[0] = NAN, b.clip[2] = NAN;
    ui_rect(b, 2, 2, 6, 6, {0, 0, 1, 1});
    // Nothing crashes or loops; what is drawn stays inside the target.
    std::vector<uint32_t> a = draw_items(r, b, 64, 64, black);
    std::vector<uint32_t> f = draw_frame(r, b, 64, 64, black);
    EXPECT_EQ(a, f);
    EXPECT_EQ(a[2 * 64 + 4], 0xFF0000FFu);
    for (int64_t i = 0; i < 64; ++i) EXPECT_EQ(a[(size_t)(40 * 64 + i)], black);
    ui_batch_free(b);
    renderer_destroy(r);
}

// Squares and, between them in their command and colour, a triangle whose third corner is far
// out or not a number: the triangle is left out and both squares are drawn whole (merged with
// them, their outline would take the triangle's edges in place of the last square's).
TEST(SoftItems, FarCornerLeavesItsTriangleOutOfTheRun) {
    const UI_Color red{1, 0, 0, 1};
    for (float far : {-2e7f, 1e8f, NAN, INFINITY}) {
        Renderer r;
        ASSERT_TRUE(soft_init(r));
        UI_Batch b;
        ui_batch_reset(b, 32, 32);
        ui_rect(b, 4, 4, 12, 12, red);
        ui_triangle(b, {12, 4}, {12, 12}, {far, 8}, red);
        ui_rect(b, 12, 4, 20, 12, red);
        ASSERT_EQ(b.cmds.len, 1) << "one command";
        std::vector<uint32_t> px = draw_items(r, b, 32, 32, black);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool in = x >= 4 && x < 20 && y >= 4 && y < 12;
                ASSERT_EQ(px[(size_t)(y * 32 + x)], in ? 0xFFFF0000u : black)
                    << "corner " << far << " at " << x << "," << y;
            }
        ui_batch_free(b);
        renderer_destroy(r);
    }
}

TEST(SoftItems, SceneBlocksRefreshOncePerSecond) {
    static int scene = make_program(
        "test scene", nullptr,
        [](const Scene_In&, const Scene_Env&, float out[4]) {
            out[0] = out[1] = out[2] = out[3] = 0;
        },
        true);
    Renderer r;
    auto hash_with = [&](float value, float x) {
        UI_Batch b;
        ui_batch_reset(b, 64, 64);
        const UI_Vec4 v{{value, 0, 0, 0}};
        const Fx_Rect rect{x, 0, x + 32, 32};
        EXPECT_TRUE(ui_scene(b, block_for(scene, x, 0, 32, 32), &v, 1, {&rect, 1}));
        Items it(b);
        // Items bind the renderer's cache of their own Renderer; use ours.
        base::Array<UI_Item> items;
        ui_items(r, it.f->ui, 64, 64, items, it.f->atlases);
        uint64_t h = items.len ? items[0].hash : 0;
        base::array_free(items);
        ui_batch_free(b);
        return h;
    };
    uint64_t first = hash_with(1, 0);
    // Within the second the block stays what it was, so the hash does not change.
    EXPECT_EQ(hash_with(2, 0), first);
    // Nine rectangles: the ninth takes the slot of the oldest.
    for (int i = 1; i <= 8; ++i) hash_with(3, (float)i);
    int in_use = 0;
    bool first_kept = false;
    for (auto& s : r.scenes.slots) {
        in_use += s.in_use;
        first_kept |= s.key[0] == 0;
    }
    EXPECT_EQ(in_use, 8);
    EXPECT_FALSE(first_kept);
}

namespace {

// A scene twin whose colour is smooth in the pixel's place (so a bilinear mix of samples is
// near it), tinted by the block's slot 6 and the red of scene image 2; it counts its calls.
std::atomic<int64_t> scene_calls{0};
void gradient_scene(const Scene_In& in, const Scene_Env& env, float out[4]) {
    scene_calls.fetch_add(1);
    UI_Vec4 tint = scn_v(env, 6);
    float image = 1;
    if (Soft_Texture* t = env.images[2])
        image = (float)((t->levels[0].pixels[0] >> 16) & 255) / 255;
    float u = std::clamp(in.pos[0] / in.size[0], 0.0f, 1.0f);
    float v = std::clamp(in.pos[1] / in.size[1], 0.0f, 1.0f);
    out[0] = u * tint.v[0] * image, out[1] = v * tint.v[1], out[2] = 0.5f * tint.v[2];
    out[3] = 1;
}

} // namespace

// Scene items on the CPU: every pixel of a small region, a grid of spacing 2 for a region of
// 1000 x 600 (its samples mixed bilinearly, seamless across tiles), every pixel again at full
// quality; the block's values and the renderer's scene images reach the twin.
TEST(SoftItems, ScenesThroughTheirTwin) {
    static int scene = make_program("test gradient scene", nullptr, gradient_scene, true);
    ASSERT_GT(scene, 0);
    Renderer r;
    ASSERT_TRUE(soft_init(r));
    Texture* red = texture_create(r, 1, 1, 1, format_b8g8r8a8_unorm);
    ASSERT_NE(red, nullptr);
    red->cpu->levels[0].pixels[0] = 0xFF800000; // red 128
    scene_image_set(r, 2, red);
    struct Case {
        const char* name;
        float w, h;
        bool full;
        int64_t spacing;
    };
    const Case cases[] = {
        {"small region: every pixel", 400, 300, false, 1},
        {"1000 x 600: a grid of 2", 1000, 600, false, 2},
        {"full quality: every pixel", 1000, 600, true, 1},
    };
    const UI_Vec4 values[7] = {{}, {}, {}, {}, {}, {}, {{1, 0.5f, 1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scene_spacing(c.w, c.h, c.full), c.spacing);
        r.scene_images.full_quality = c.full;
        constexpr int64_t W = 200, H = 120; // the part of the region drawn
        UI_Batch b;
        ui_batch_reset(b, W, H);
        const Fx_Rect rect{0, 0, (float)W, (float)H};
        ASSERT_TRUE(ui_scene(b, block_for(scene, 0, 0, c.w, c.h), values, 7, {&rect, 1}));
        scene_calls = 0;
        std::vector<uint32_t> tiles = draw_frame(r, b, W, H, black);
        const int64_t calls = scene_calls.load();
        std::vector<uint32_t> straight = draw_items(r, b, W, H, black);
        EXPECT_EQ(tiles, straight) << "tiles meet without seams";
        if (c.spacing == 1) {
            EXPECT_EQ(calls, W * H);
        } else {
            EXPECT_LT(calls, W * H / 3) << "a grid of samples";
        }
        int worst = 0;
        for (int64_t y = 0; y < H; ++y)
            for (int64_t x = 0; x < W; ++x) {
                float want[4];
                Scene_In in = fx_in_at(b.blocks[0], (float)x + 0.5f, (float)y + 0.5f);
                UI_Vec4 block[scene_block_max] = {};
                std::memcpy(block, values, sizeof values);
                Soft_Texture* images[scene_image_count] = {};
                images[2] = red->cpu;
                gradient_scene(in, Scene_Env{block, images}, want);
                uint32_t p = tiles[(size_t)(y * W + x)];
                for (int k = 0; k < 3; ++k) {
                    int have = (int)((p >> (16 - 8 * k)) & 255);
                    worst = std::max(worst, std::abs(have - (int)std::lround(want[k] * 255)));
                }
            }
        EXPECT_LE(worst, 1) << "a smooth picture is the same on the grid";
        ui_batch_free(b);
    }
    scene_image_set(r, 2, nullptr);
    texture_destroy(r, red);
    renderer_destroy(r);
}
