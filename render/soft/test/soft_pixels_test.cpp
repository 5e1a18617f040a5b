// CPU pixels: the golden table of the blend rule, compositors, accumulator edges and pixel
// bounds; spans and shaded triangles against their pixel-by-pixel forms; rectangle outlines
// against their samples; shoelace areas of random polygons; the triangle walker's edge rule;
// ink and theme.
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "base/mem.h"
#include "render/soft/soft_pixels.h"

using namespace render;

namespace {

// (A, R, G, B) bytes of a pixel.
std::array<int, 4> argb(uint32_t p) {
    return {(int)(p >> 24), (int)(p >> 16 & 255), (int)(p >> 8 & 255), (int)(p & 255)};
}

float coverage_of(Acc& acc, Pixel_Rect r, int64_t x, int64_t y) {
    std::vector<float> row((size_t)(r.x1 - r.x0));
    float v = 0;
    for (int64_t yy = r.y0; yy <= y; ++yy) acc_row(acc, yy, row.data(), false);
    v = row[(size_t)(x - r.x0)];
    return v;
}

} // namespace

TEST(SoftPixels, GoldenTable) {
    const uint32_t white = 0xFFFFFFFF;
    struct Case {
        const char* name;
        uint8_t blend;
        Color4 colour;
        float coverage; // < 0: no coverage row
        uint32_t dst;
        std::array<int, 4> want;
    } cases[] = {
        {"normal, opaque red, no coverage", 0, {1, 0, 0, 1}, -1, 0x00000000, {255, 255, 0, 0}},
        {"normal, red at coverage 0.5 over white",
         0,
         {1, 0, 0, 1},
         0.5f,
         white,
         {255, 255, 128, 128}},
        {"normal, half black over white", 0, {0, 0, 0, 0.5f}, 1, white, {255, 127, 127, 127}},
        {"normal, nothing changes nothing", 0, {0, 0, 0, 0}, -1, 0x80402010, {128, 64, 32, 16}},
        {"replace, transparent at 0.5", 5, {0, 0, 0, 0}, 0.5f, white, {128, 128, 128, 128}},
        {"darken over grey", 3, {0.2f, 0.8f, 0.2f, 1}, 1, 0xFF808080, {255, 51, 128, 51}},
        {"mask with alpha 0 erases", 6, {0, 0, 0, 0}, 1, white, {0, 0, 0, 0}},
        {"mask with alpha 1 keeps", 6, {0, 0, 0, 1}, 1, 0xFF336699, {255, 0x33, 0x66, 0x99}},
        {"unknown blend erases opaque", 9, {1, 1, 1, 1}, 1, white, {0, 0, 0, 0}},
        {"coverage 0 leaves it", 0, {1, 0, 0, 1}, 0, white, {255, 255, 255, 255}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of 1 and of 19 pixels take the single and the eight-at-a-time paths.
        for (int n : {1, 19}) {
            std::vector<uint32_t> px((size_t)n, c.dst);
            std::vector<float> cov((size_t)n, c.coverage);
            span_composite(px.data(), n, c.coverage < 0 ? nullptr : cov.data(), nullptr, c.blend,
                           c.colour);
            for (uint32_t p : px) EXPECT_EQ(argb(p), c.want);
        }
    }
    // A mask value of 0 leaves the pixel whatever the coverage.
    uint32_t p = white;
    float one = 1, zero = 0;
    span_composite(&p, 1, &one, &zero, 0, {1, 0, 0, 1});
    EXPECT_EQ(p, white);

    // The accumulator's half-pixel edge, and pixel bounds.
    Acc acc;
    Pixel_Rect r{0, 0, 4, 4};
    acc_begin(acc, r);
    Vec2 sq[4] = {{0.5f, 0}, {4, 0}, {4, 4}, {0.5f, 4}};
    const double id[6] = {1, 0, 0, 1, 0, 0};
    acc_poly(acc, id, sq, 4);
    EXPECT_FLOAT_EQ(coverage_of(acc, r, 0, 0), 0.5f);
    acc_begin(acc, r);
    Vec2 top[4] = {{0, 0.5f}, {4, 0.5f}, {4, 4}, {0, 4}};
    acc_poly(acc, id, top, 4);
    EXPECT_FLOAT_EQ(coverage_of(acc, r, 1, 0), 0.5f);
    acc_free(acc);
    Pixel_Rect b = pixel_bounds(-0.5f, 0.5f, 2, 2.1f);
    EXPECT_EQ(b.x0, -1);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.x1, 2);
    EXPECT_EQ(b.y1, 3);
    EXPECT_EQ(pixel_bounds(1e12f, 0, 0, 0).x0, pixel_limit);
    EXPECT_EQ(pixel_bounds(NAN, 0, 0, 0).x0, -pixel_limit);
}

// The row of shaded colours over pixels (Pixel programs with the Normal blend) packs what
// blend_full packs, channel order, clamping and rounding alike: edge values, then random ones.
TEST(SoftPixels, ShadedRowsAsPixelByPixel) {
    std::vector<Color4> colours = {
        {0, 0, 0, 0},        {1, 1, 1, 1},
        {0.5f, 0, 0, 0.5f},  {NAN, 0.2f, NAN, 0.4f},
        {2, -1, 0.3f, 1.5f}, {0.25f, 0.5f, 1, -0.5f},
        {1, 0, 0, NAN},      {0.998f, 0.002f, 0.5f, 1},
    };
    std::vector<uint32_t> under = {0,          0xFFFFFFFF, 0x80402010, 0xFF336699,
                                   0x7F7F7F7F, 0x01020304, 0xFF000000, 0x00FFFFFF};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
    for (int k = 0; k < 300; ++k) {
        const float a = unit(random);
        colours.push_back({unit(random) * a, unit(random) * a, unit(random) * a, a});
        under.push_back((uint32_t)random());
    }
    std::vector<float> rgba;
    for (const Color4& c : colours) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
    std::vector<uint32_t> row = under;
    over_row_rgba(row.data(), rgba.data(), (int64_t)row.size());
    for (size_t i = 0; i < row.size(); ++i)
        ASSERT_EQ(row[i], blend_full(0, colours[i], under[i])) << i;
}

// Spans in the Screen blend (the lights on dark themes) put what blend_pixel puts pixel by
// pixel, under coverage alone, a mask alone or both, with weights of none, part, all and NaN,
// over spans that end inside a step of eight.
TEST(SoftPixels, ScreenSpansAsPixelByPixel) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float odd[] = {0, 1, 0.5f, NAN, 1.25f, -0.5f, 1e-7f, 0.999f};
    for (int k = 0; k < 200; ++k) {
        SCOPED_TRACE(k);
        const int64_t n = 1 + (int64_t)(random() % 40);
        std::vector<float> coverage((size_t)n), mask((size_t)n);
        for (int64_t i = 0; i < n; ++i) {
            coverage[(size_t)i] = random() % 4 ? unit(random) : odd[random() % 8];
            mask[(size_t)i] = random() % 4 ? unit(random) : odd[random() % 8];
        }
        std::vector<uint32_t> under((size_t)n);
        for (uint32_t& d : under) d = (uint32_t)random();
        const float a = unit(random);
        const Color4 c{unit(random) * a, unit(random) * a, unit(random) * a, a};
        const float* with_coverage = k % 3 == 1 ? nullptr : coverage.data();
        const float* with_mask = k % 3 == 2 ? nullptr : mask.data();
        std::vector<uint32_t> got = under;
        span_composite(got.data(), n, with_coverage, with_mask, (uint8_t)Blend::Screen, c);
        for (int64_t i = 0; i < n; ++i) {
            const float w =
                (with_coverage ? coverage[(size_t)i] : 1.0f) * (with_mask ? mask[(size_t)i] : 1.0f);
            const uint32_t want = w > 0
                                      ? blend_pixel((uint8_t)Blend::Screen, c, under[(size_t)i], w)
                                      : under[(size_t)i];
            ASSERT_EQ(got[(size_t)i], want) << i;
        }
    }
}

// A translucent colour over a span without coverage (a split's dimming, a panel) puts what it
// puts over each of the span's pixels alone, in runs of every length about the steps of four
// and eight pixels.
TEST(SoftPixels, UncoveredSpansAsPixelByPixel) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int k = 0; k < 120; ++k) {
        SCOPED_TRACE(k);
        const int64_t n = 1 + k % 40;
        std::vector<uint32_t> under((size_t)n);
        for (uint32_t& d : under) {
            const uint32_t a = random() & 255;
            const auto ch = [&] { return (uint32_t)(random() % (a + 1)); };
            d = a << 24 | ch() << 16 | ch() << 8 | ch();
        }
        const float a = k % 10 == 0 ? 0.12f : unit(random);
        const Color4 c{unit(random) * a, unit(random) * a, unit(random) * a, a};
        for (uint8_t blend : {(uint8_t)Blend::Normal, (uint8_t)Blend::Screen}) {
            std::vector<uint32_t> got = under, want = under;
            span_composite(got.data(), n, nullptr, nullptr, blend, c);
            for (int64_t i = 0; i < n; ++i)
                span_composite(want.data() + i, 1, nullptr, nullptr, blend, c);
            ASSERT_EQ(got, want) << "blend " << (int)blend;
        }
    }
}

// Outlines of rectangles (frames, grounds, strips) under both fill rules, told closed or not:
// each pixel's coverage is the share of its 16 x 4 samples that lie inside, counted one by
// one; the rectangles lie on whole, quarter and arbitrary positions, some across or beyond the
// region's sides, some overlapping or wound the other way, some no taller than a sub-scanline.
TEST(SoftPixels, RectangleOutlinesAsTheirSamples) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> pos(-6.0f, 50.0f), size(0.1f, 30.0f);
    const Pixel_Rect r{2, 3, 42, 43};
    Acc acc;
    std::vector<float> row((size_t)(r.x1 - r.x0));
    for (int k = 0; k < 300; ++k) {
        SCOPED_TRACE(k);
        struct Box {
            float x0, y0, x1, y1;
            int dir;
        };
        std::vector<Box> boxes((size_t)(1 + random() % 5));
        for (Box& b : boxes) {
            b.x0 = pos(random), b.y0 = pos(random);
            b.x1 = b.x0 + size(random), b.y1 = b.y0 + (random() % 6 ? size(random) : 0.2f);
            if (k % 3 == 1)
                b = {std::round(b.x0 * 4) / 4, std::round(b.y0 * 4) / 4,
                     std::round(b.x1 * 4) / 4 + 0.25f, std::round(b.y1 * 4) / 4 + 0.25f};
            b.dir = k % 4 == 3 && random() % 2 ? -1 : 1;
        }
        const bool even_odd = k % 2 == 1;
        acc_begin(acc, r);
        acc.closed = k % 4 >= 2; // they are: the edges right of the region may be dropped
        for (const Box& b : boxes) {
            Vec2 p[4] = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
            if (b.dir < 0) std::swap(p[1], p[3]);
            for (int i = 0; i < 4; ++i) acc_line(acc, p[i], p[(i + 1) % 4]);
        }
        for (int64_t y = r.y0; y < r.y1; ++y) {
            acc_row(acc, y, row.data(), even_odd);
            for (int64_t x = r.x0; x < r.x1; ++x) {
                int inside = 0;
                for (int s = 0; s < 4; ++s)
                    for (int j = 0; j < 16; ++j) {
                        const double sx = (double)x + (j + 0.5) / 16,
                                     sy = (double)y + (s + 0.5) / 4;
                        int winding = 0;
                        for (const Box& b : boxes)
                            if (sx >= b.x0 && sx < b.x1 && sy >= b.y0 && sy < b.y1)
                                winding += b.dir;
                        inside += even_odd ? (winding & 1) : winding != 0;
                    }
                ASSERT_EQ(row[(size_t)(x - r.x0)], (float)inside / 64) << x << ", " << y;
            }
        }
    }
    acc_free(acc);
}

TEST(SoftPixels, RandomPolygonsCoverTheirArea) {
    // Total coverage equals the shoelace area within perimeter / 16 (a sample column is 1/16
    // of a pixel wide and its error runs along the outline).
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0.3f, 39.7f);
    Acc acc;
    std::vector<float> row(40);
    for (int shape = 0; shape < 200; ++shape) {
        int n = 3 + (int)(rng() % 6);
        std::vector<Vec2> pts;
        for (int i = 0; i < n; ++i) pts.push_back({pos(rng), pos(rng)});
        // A star-free order: sort by angle around the centroid, so the polygon is simple.
        float cx = 0, cy = 0;
        for (auto p : pts) cx += p.x / (float)n, cy += p.y / (float)n;
        std::sort(pts.begin(), pts.end(), [&](Vec2 a, Vec2 b) {
            return std::atan2(a.y - cy, a.x - cx) < std::atan2(b.y - cy, b.x - cx);
        });
        double area = 0, perimeter = 0;
        for (int i = 0; i < n; ++i) {
            Vec2 a = pts[(size_t)i], c = pts[(size_t)((i + 1) % n)];
            area += (double)a.x * c.y - (double)c.x * a.y;
            perimeter += std::hypot(c.x - a.x, c.y - a.y);
        }
        area = std::fabs(area) / 2;
        acc_begin(acc, {0, 0, 40, 40});
        const double id[6] = {1, 0, 0, 1, 0, 0};
        acc_poly(acc, id, pts.data(), n);
        Row_Range rows = acc_rows(acc);
        double total = 0;
        for (int64_t y = rows.first; y < rows.end; ++y) {
            acc_row(acc, y, row.data(), shape % 2 == 1);
            for (float v : row) total += v;
        }
        EXPECT_NEAR(total, area, perimeter / 16) << "shape " << shape;
        // Every row leaves the counters clear.
        for (int64_t i = 0; i < acc.cells.len; ++i) ASSERT_EQ(acc.cells[i] | acc.runs[i], 0);
    }
    acc_free(acc);
}

TEST(SoftPixels, AccumulatorRules) {
    Acc acc;
    std::vector<float> row(8);
    const double id[6] = {1, 0, 0, 1, 0, 0};
    auto fill = [&](std::vector<std::vector<Vec2>> polys, bool even_odd, int64_t y, int64_t x) {
        acc_begin(acc, {0, 0, 8, 8});
        for (auto& p : polys) acc_poly(acc, id, p.data(), (int64_t)p.size());
        for (int64_t yy = 0; yy <= y; ++yy) acc_row(acc, yy, row.data(), even_odd);
        return row[(size_t)x];
    };
    std::vector<Vec2> a = {{0, 0}, {6, 0}, {6, 6}, {0, 6}};
    std::vector<Vec2> b = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    std::vector<Vec2> b_reversed(b.rbegin(), b.rend());
    EXPECT_EQ(fill({a, b}, false, 3, 3), 1.0f);          // same direction, non-zero: covered
    EXPECT_EQ(fill({a, b}, true, 3, 3), 0.0f);           // even-odd: a hole
    EXPECT_EQ(fill({a, b_reversed}, false, 3, 3), 0.0f); // opposite directions cancel
    // Shapes leaving the rectangle sideways fill correctly inside it.
    EXPECT_EQ(fill({{{-5, 0}, {20, 0}, {20, 8}, {-5, 8}}}, false, 4, 0), 1.0f);
    EXPECT_EQ(fill({{{-5, 0}, {20, 0}, {20, 8}, {-5, 8}}}, false, 4, 7), 1.0f);
    // A vertex at 2e7 drops its edges; NaN too; one or two points add nothing.
    EXPECT_EQ(fill({{{0, 0}, {2e7f, 0}, {0, 8}}}, false, 4, 0), 0.0f);
    EXPECT_EQ(fill({{{0, 0}, {NAN, 0}, {0, 8}, {4, 8}}}, false, 4, 0), 0.0f);
    EXPECT_EQ(fill({{{1, 1}}, {{1, 1}, {5, 5}}}, false, 3, 2), 0.0f);
    acc_begin(acc, {0, 0, 8, 8});
    EXPECT_EQ(acc_rows(acc).end, 0);
    acc_line(acc, {0, 0.2f}, {3, 3.7f});
    EXPECT_EQ(acc_rows(acc).first, 0);
    EXPECT_EQ(acc_rows(acc).end, 4);
    acc_free(acc);
}

// An outline whose edges do not all find room is not drawn at all: without one of its edges
// the crossings of its rows pair up wrongly and fill what lies outside it.
TEST(SoftPixels, OutlineWithALostEdgeDrawsNothing) {
    struct Budget {
        int grows;
    } budget{1};
    auto stingy = [](void* state, void* old, size_t old_size, size_t new_size,
                     size_t align) -> void* {
        auto* b = static_cast<Budget*>(state);
        if (new_size == 0) {
            base::mem_free(base::heap_allocator(), old, old_size);
            return nullptr;
        }
        if (b->grows-- <= 0) return nullptr;
        return base::mem_resize(base::heap_allocator(), old, old_size, new_size, align);
    };
    std::vector<Vec2> ring;
    for (int i = 0; i < 16; ++i) {
        double t = 2 * M_PI * i / 16;
        ring.push_back({(float)(8 + 6 * std::cos(t)), (float)(8 + 6 * std::sin(t))});
    }
    const double id[6] = {1, 0, 0, 1, 0, 0};
    std::vector<float> row(16);
    Acc acc;
    acc.edges.alloc = base::Allocator{stingy, &budget};
    // Room for eight edges, none for the ninth.
    acc_begin(acc, {0, 0, 16, 16});
    acc_poly(acc, id, ring.data(), (int64_t)ring.size());
    Row_Range rows = acc_rows(acc);
    EXPECT_EQ(rows.first, rows.end);
    // Its rows are empty, whatever the row buffer held before.
    for (int64_t y = 0; y < 16; ++y) {
        std::fill(row.begin(), row.end(), 0.5f);
        acc_row(acc, y, row.data(), false);
        for (float v : row) ASSERT_EQ(v, 0.0f) << "row " << y;
    }
    // The next shape has the memory it needs and is drawn whole.
    budget.grows = 4;
    acc_begin(acc, {0, 0, 16, 16});
    acc_poly(acc, id, ring.data(), (int64_t)ring.size());
    rows = acc_rows(acc);
    EXPECT_EQ(rows.first, 2);
    EXPECT_EQ(rows.end, 14);
    for (int64_t y = 0; y <= 8; ++y) acc_row(acc, y, row.data(), false);
    EXPECT_EQ(row[8], 1.0f);
    EXPECT_EQ(row[0], 0.0f);
    acc_free(acc);
}

TEST(SoftPixels, TrianglesShareEdgesOnce) {
    // Two triangles over a diagonal: every pixel drawn exactly once, either winding.
    std::vector<int> hits(64 * 64);
    auto count = [](void* user, int64_t x, int64_t y, Color4) {
        ++(*static_cast<std::vector<int>*>(user))[(size_t)(y * 64 + x)];
    };
    Color4 c[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    Vec2 t1[3] = {{0, 0}, {64, 0}, {64, 64}}, t2[3] = {{0, 0}, {0, 64}, {64, 64}};
    soft_triangle(t1, c, {0, 0, 64, 64}, &hits, count);
    soft_triangle(t2, c, {0, 0, 64, 64}, &hits, count);
    for (int h : hits) ASSERT_EQ(h, 1);
    // The centroid of a red, green, blue triangle is about a third of each.
    Color4 seen{};
    auto keep = [](void* user, int64_t x, int64_t y, Color4 col) {
        if (x == 10 && y == 10) *static_cast<Color4*>(user) = col;
    };
    Vec2 t3[3] = {{0.5f, 0.5f}, {30.5f, 0.5f}, {0.5f, 30.5f}};
    soft_triangle(t3, c, {0, 0, 64, 64}, &seen, keep);
    EXPECT_NEAR(seen.r, 1.0f / 3, 0.01f);
    EXPECT_NEAR(seen.g, 1.0f / 3, 0.01f);
    EXPECT_NEAR(seen.b, 1.0f / 3, 0.01f);
}

// The row-at-a-time shading of a triangle puts the very bytes the pixel-by-pixel walk puts, in
// both of its blends: triangles with corners on whole, quarter and arbitrary positions (the
// split lights' strips, cells and fans), thin and large ones, edges along rows and columns,
// clipped by the rectangle, vertex colours from clear to opaque.
TEST(SoftPixels, ShadedTrianglesAsTheWalk) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> pos(-24.0f, 88.0f), unit(0.0f, 1.0f);
    const Pixel_Rect clip{3, 2, 61, 63};
    int drawn = 0;
    for (int k = 0; k < 1500; ++k) {
        SCOPED_TRACE(k);
        Vec2 p[3];
        for (Vec2& v : p) {
            v = {pos(random), pos(random)};
            if (k % 3 == 0) v = {std::round(v.x), std::round(v.y)};
            if (k % 3 == 1) v = {std::round(v.x * 4) / 4, std::round(v.y * 4) / 4};
        }
        if (k % 7 == 0) p[1].y = p[0].y;                                  // an edge along a row
        if (k % 11 == 0) p[2].x = p[1].x;                                 // and along a column
        if (k % 13 == 0) p[1] = {p[0].x + unit(random) * 2, p[0].y + 40}; // a sliver
        Color4 c[3];
        for (Color4& v : c) v = {unit(random), unit(random), unit(random), unit(random)};
        if (k % 5 == 0) c[2].a = 0, c[1].a = 1;
        std::vector<uint32_t> under(64 * 64);
        for (uint32_t& d : under) {
            const uint32_t a = random() & 255;
            const auto ch = [&] { return (uint32_t)(random() % (a + 1)); };
            d = a << 24 | ch() << 16 | ch() << 8 | ch();
        }
        for (uint8_t blend : {(uint8_t)Blend::Normal, (uint8_t)Blend::Screen}) {
            const bool vectors = k % 2 == 0; // else the form of processors without AVX2
            std::vector<uint32_t> want = under, got = under;
            const Pixel_Target tw{want.data(), 64, 0, 0, 64, 64}, tg{got.data(), 64, 0, 0, 64, 64};
            walk_triangle(p, c, clip, [&](int64_t x, int64_t y, Color4 v) {
                uint32_t* d = target_at(tw, x, y);
                const Color4 s{v.r * v.a, v.g * v.a, v.b * v.a, v.a};
                *d = blend == 0 ? over_pixel(s, *d) : blend_pixel(blend, s, *d, 1);
            });
            ASSERT_TRUE(shade_triangle(tg, p, c, clip, blend, vectors));
            drawn += want != under;
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << "blend " << (int)blend << (vectors ? ", vectors" : "")
                                           << ", pixel " << i % 64 << ", " << i / 64;
        }
    }
    EXPECT_GT(drawn, 1000); // most triangles touch the clip
    // Other blends are left to the walk.
    std::vector<uint32_t> px(64 * 64);
    const Vec2 p[3] = {{0, 0}, {40, 0}, {0, 40}};
    const Color4 c[3] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    EXPECT_FALSE(
        shade_triangle({px.data(), 64, 0, 0, 64, 64}, p, c, clip, (uint8_t)Blend::Multiply));
}

TEST(SoftPixels, InkAndTheme) {
    float grey[3] = {0.5f, 0.5f, 0.5f}, light[3] = {0.9f, 0.9f, 0.9f}, green[3] = {0, 1, 0};
    Color4 k = ink_over(2, 0, 0, grey, 1, 0.75f);
    EXPECT_EQ(k.a, 0.75f);
    EXPECT_EQ(ink_over(2, 0, 0, light, 1, 1).a, 0.0f);
    EXPECT_NEAR(ink_over(1, 0, 0, green, 1, 1).g, 149.0f / 255, 1e-6);
    float white[3] = {1, 1, 1}, dark[3] = {0.25f, 0.25f, 0.25f};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(ink_over(3, x, y, white, 1, 1).a, 0.0f);
            ASSERT_EQ(ink_over(3, x, y, dark, 1, 1).a, 1.0f);
        }
    Page_Theme map{Theme_Mode::Map, {0, 0, 0}, {1, 1, 1}, 0};
    EXPECT_EQ(theme_apply(&map, {1, 1, 1, 1}).r, 0.0f);
    EXPECT_EQ(theme_apply(&map, {0, 0, 0, 1}).r, 1.0f);
    EXPECT_EQ(theme_apply(&map, {0.5f, 0.5f, 0.5f, 1}).r, 0.5f);
    // Invert keeps hue: pure red lightens to (1, 0.5748, 0.5748) before the mapping.
    Page_Theme inv{Theme_Mode::Invert, {0, 0, 0}, {1, 1, 1}, 0};
    Color4 red = theme_apply(&inv, {1, 0, 0, 1});
    EXPECT_NEAR(red.r, 1, 1e-5);
    EXPECT_NEAR(red.g, 0.5748f, 1e-4);
    EXPECT_NEAR(red.b, 0.5748f, 1e-4);
}
