// Shapes, edge colouring and MTSDF generation: the building rules, the colouring of the common
// contour forms, bitmap sizes per tier, refusals, and pixel values inside and outside.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "base/arena.h"
#include "msdf/msdf.h"

namespace {

using msdf::Edge_Kind;
using msdf::Shape;
using msdf::Vec2;

struct Fixture {
    base::Arena arena;
    Shape s = msdf::shape_init(base::arena_allocator(arena));
};

int64_t edge_count(const Shape& s) {
    int64_t n = 0;
    for (const msdf::Contour& c : s.contours) n += c.edges.len;
    return n;
}

std::vector<int> colors(const Shape& s) {
    std::vector<int> out;
    for (const msdf::Contour& c : s.contours)
        for (const msdf::Edge& e : c.edges) out.push_back(e.color);
    return out;
}

void square(Shape* s, double x0, double y0, double x1, double y1, bool clockwise = false) {
    msdf::shape_move(s, x0, y0);
    if (clockwise) {
        msdf::shape_line(s, x0, y1);
        msdf::shape_line(s, x1, y1);
        msdf::shape_line(s, x1, y0);
    } else {
        msdf::shape_line(s, x1, y0);
        msdf::shape_line(s, x1, y1);
        msdf::shape_line(s, x0, y1);
    }
    msdf::shape_close(s);
}

// A circle of four cubics (the usual 0.5523 control distance).
void circle(Shape* s, double cx, double cy, double r) {
    const double k = 0.5522847498 * r;
    msdf::shape_move(s, cx + r, cy);
    msdf::shape_cubic(s, {cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r});
    msdf::shape_cubic(s, {cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy});
    msdf::shape_cubic(s, {cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r});
    msdf::shape_cubic(s, {cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy});
    msdf::shape_close(s);
}

TEST(Shape, BuildingRules) {
    {
        Fixture f; // a move then close adds nothing; a move then a move leaves an empty middle
        msdf::shape_move(&f.s, 1, 1);
        msdf::shape_close(&f.s);
        EXPECT_EQ(f.s.contours.len, 0);
        msdf::shape_move(&f.s, 0, 0);
        msdf::shape_move(&f.s, 1, 1);
        msdf::shape_line(&f.s, 2, 1);
        msdf::shape_close(&f.s);
        ASSERT_EQ(f.s.contours.len, 2);
        EXPECT_EQ(f.s.contours[0].edges.len, 0);
        EXPECT_EQ(f.s.contours[1].edges.len, 2); // the line and its closing line
    }
    {
        Fixture f; // a contour ending at its start gets no closing line
        msdf::shape_move(&f.s, 0, 0);
        msdf::shape_line(&f.s, 1, 0);
        msdf::shape_line(&f.s, 0, 1);
        msdf::shape_line(&f.s, 0, 0);
        msdf::shape_close(&f.s);
        EXPECT_EQ(edge_count(f.s), 3);
    }
    {
        Fixture f; // cubic degenerations and a zero-length line
        msdf::shape_move(&f.s, 0, 0);
        msdf::shape_cubic(&f.s, {0, 0}, {0, 0}, {0, 0});
        EXPECT_EQ(edge_count(f.s), 0);
        msdf::shape_cubic(&f.s, {0, 0}, {1, 1}, {1, 1});
        ASSERT_EQ(edge_count(f.s), 1);
        EXPECT_EQ(f.s.contours[0].edges[0].kind, Edge_Kind::Linear);
        msdf::shape_cubic(&f.s, {1, 1}, {2, 0}, {3, 1});
        EXPECT_EQ(f.s.contours[0].edges[1].kind, Edge_Kind::Cubic);
        msdf::shape_cubic(&f.s, {4, 0}, {3, 1}, {3, 1});
        EXPECT_EQ(f.s.contours[0].edges[2].kind, Edge_Kind::Cubic);
        msdf::shape_line(&f.s, 3, 1);
        EXPECT_EQ(edge_count(f.s), 3);
    }
    {
        Fixture f; // a line without a move starts at the current point, initially the origin
        msdf::shape_line(&f.s, 1, 0);
        ASSERT_EQ(f.s.contours.len, 1);
        EXPECT_EQ(f.s.contours[0].edges[0].p[0].x, 0);
    }
    {
        Fixture f; // a path whose cubic lacks points stops there; what was built is closed
        const uint8_t verbs[] = {0, 1, 1, 2};
        const float xy[] = {0, 0, 1, 0, 1, 1, 0.5f, 2, 0.2f, 2};
        msdf::shape_from_path(&f.s, verbs, 4, xy, 5);
        EXPECT_FALSE(f.s.open);
        EXPECT_EQ(edge_count(f.s), 3);
    }
}

TEST(Coloring, CommonContours) {
    {
        Fixture f;
        circle(&f.s, 0, 0, 1);
        msdf::color_edges(&f.s);
        EXPECT_EQ(colors(f.s), (std::vector<int>{7, 7, 7, 7}));
    }
    {
        Fixture f;
        square(&f.s, 0, 0, 1, 1);
        msdf::color_edges(&f.s);
        EXPECT_EQ(colors(f.s), (std::vector<int>{6, 5, 3, 5}));
    }
    {
        Fixture f; // one cubic looping back to its start with a sharp join
        msdf::shape_move(&f.s, 0, 0);
        msdf::shape_cubic(&f.s, {2, 2}, {-2, 2}, {0, 0});
        msdf::shape_close(&f.s);
        msdf::color_edges(&f.s);
        EXPECT_EQ(colors(f.s), (std::vector<int>{6, 7, 5}));
    }
    {
        Fixture f; // teardrop: a corner at the tip, then two smooth edges
        msdf::shape_move(&f.s, 0, 2);
        msdf::shape_cubic(&f.s, {-1, 1}, {-1, 0}, {0, 0});
        msdf::shape_cubic(&f.s, {1, 0}, {1, 1}, {0, 2});
        msdf::shape_close(&f.s);
        ASSERT_EQ(edge_count(f.s), 2);
        msdf::color_edges(&f.s); // two edges with one corner: six thirds
        EXPECT_EQ(colors(f.s), (std::vector<int>{6, 6, 7, 7, 5, 5}));
    }
    {
        Fixture f; // three edges, one corner at edge 0
        msdf::shape_move(&f.s, 0, 3);
        msdf::shape_cubic(&f.s, {-1, 2}, {-1, 1}, {-0.5, 0.5});
        msdf::shape_cubic(&f.s, {0, 0}, {0, 0}, {0.5, 0.5});
        msdf::shape_cubic(&f.s, {1, 1}, {1, 2}, {0, 3});
        msdf::shape_close(&f.s);
        msdf::color_edges(&f.s);
        EXPECT_EQ(colors(f.s), (std::vector<int>{6, 7, 5}));
    }
    {
        Fixture a, b; // deterministic
        circle(&a.s, 0, 0, 1);
        square(&a.s, 2, 2, 3, 3);
        circle(&b.s, 0, 0, 1);
        square(&b.s, 2, 2, 3, 3);
        msdf::color_edges(&a.s);
        msdf::color_edges(&b.s);
        EXPECT_EQ(colors(a.s), colors(b.s));
    }
}

TEST(Generate, SizesPerTier) {
    base::Arena pix;
    {
        Fixture f;
        square(&f.s, 0, 0, 1, 1);
        msdf::Tier_Params t = msdf::tier_params(0);
        msdf::Glyph_Bitmap g =
            msdf::generate_glyph(&f.s, base::arena_allocator(pix), t.ppem, t.range, t.max_size);
        ASSERT_FALSE(g.empty);
        EXPECT_EQ(g.width, 56);
        EXPECT_EQ(g.height, 56);
        EXPECT_DOUBLE_EQ(g.left, -1.0 / 12);
        EXPECT_DOUBLE_EQ(g.right - g.left, 56.0 / 48);
    }
    {
        Fixture f; // 4 em wide: shrunk to (160 - 8) / 4 = 38 px per em
        square(&f.s, 0, 0, 4, 0.5);
        msdf::Glyph_Bitmap g = msdf::generate_glyph(&f.s, base::arena_allocator(pix), 48, 4, 160);
        ASSERT_FALSE(g.empty);
        EXPECT_EQ(g.width, 160);
        EXPECT_DOUBLE_EQ((g.right - g.left), 160.0 / 38);
    }
}

TEST(Generate, UnusableShapesAreEmpty) {
    base::Arena pix;
    auto gen = [&](Fixture& f) {
        return msdf::generate_glyph(&f.s, base::arena_allocator(pix), 48, 4, 160).empty;
    };
    Fixture dot;
    msdf::shape_move(&dot.s, 1, 1);
    msdf::shape_cubic(&dot.s, {1, 1}, {1, 1}, {1, 1});
    EXPECT_TRUE(gen(dot));
    Fixture nan;
    square(&nan.s, 0, 0, NAN, 1);
    EXPECT_TRUE(gen(nan));
    Fixture wide;
    square(&wide.s, 0, 0, 9, 1);
    EXPECT_TRUE(gen(wide));
    Fixture many;
    msdf::shape_move(&many.s, 0, 0);
    for (int i = 1; i <= 16385; ++i) msdf::shape_line(&many.s, i * 1e-4, (i & 1) * 1e-3);
    EXPECT_TRUE(gen(many)); // 16,385 lines plus the closing one
    Fixture ok;
    square(&ok.s, 0, 0, 1, 1);
    EXPECT_FALSE(gen(ok));
    // Memory that runs out while a shape is built: a square missing an edge would draw as an
    // open, wrongly filled contour; it comes out empty instead, at every point of failure.
    struct Budget {
        int left;
    };
    auto resize = [](void* state, void* old, size_t old_size, size_t new_size, size_t align) {
        auto* b = static_cast<Budget*>(state);
        if (new_size > old_size && b->left-- <= 0) return (void*)nullptr;
        base::Allocator heap = base::heap_allocator();
        return heap.resize(heap.state, old, old_size, new_size, align);
    };
    for (int budget = 0; budget < 3; ++budget) {
        SCOPED_TRACE(budget);
        Budget b{budget};
        Shape s = msdf::shape_init(base::Allocator{resize, &b});
        square(&s, 0, 0, 1, 1);
        msdf::color_edges(&s);
        EXPECT_TRUE(s.failed);
        EXPECT_TRUE(msdf::generate_glyph(&s, base::arena_allocator(pix), 48, 4, 160).empty);
        for (msdf::Contour& c : s.contours) base::array_free(c.edges);
        base::array_free(s.contours);
    }
}

TEST(Generate, InsideOutsideAndOrientation) {
    for (bool clockwise : {false, true}) {
        SCOPED_TRACE(clockwise);
        base::Arena pix;
        Fixture f;
        square(&f.s, 0, 0, 1, 1, clockwise);
        msdf::Glyph_Bitmap g = msdf::generate_glyph(&f.s, base::arena_allocator(pix), 48, 4, 160);
        ASSERT_FALSE(g.empty);
        auto px = [&](int64_t x, int64_t y) { return g.pixels + (y * g.width + x) * 4; };
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(px(28, 28)[c], 255) << c; // deep inside
            EXPECT_EQ(px(0, 0)[c], 0) << c;     // a range away outside
        }
        // The left edge lies between columns 3 and 4 (4 px of margin): about half way.
        int v = px(4, 28)[3];
        EXPECT_NEAR(v, 128 + 255 / 8, 8); // the pixel centre is half a pixel inside
        for (int64_t y = 0; y < g.height; ++y)
            for (int64_t x = 0; x < g.width; ++x) {
                const uint8_t* p = px(x, y);
                bool inside = x >= 4 && x < 52 && y >= 4 && y < 52;
                uint8_t med = std::max(std::min(p[0], p[1]), std::min(std::max(p[0], p[1]), p[2]));
                ASSERT_EQ(med >= 128, inside) << x << "," << y;
                ASSERT_EQ(p[3] >= 128, inside) << x << "," << y;
            }
    }
}

TEST(Distance, LinearAndCurves) {
    msdf::Edge line;
    line.kind = Edge_Kind::Linear;
    line.p[0] = {0, 0};
    line.p[1] = {2, 0};
    double t;
    msdf::Signed_Distance d = msdf::edge_signed_distance(line, {1, 1}, &t);
    EXPECT_DOUBLE_EQ(std::fabs(d.distance), 1);
    EXPECT_DOUBLE_EQ(t, 0.5);
    // The same segment as a quadratic and as a cubic gives the same distance.
    msdf::Edge q{Edge_Kind::Quadratic, {{0, 0}, {1, 0}, {2, 0}, {}}, 0};
    msdf::Edge c{Edge_Kind::Cubic, {{0, 0}, {2.0 / 3, 0}, {4.0 / 3, 0}, {2, 0}}, 0};
    for (Vec2 p : {Vec2{1, 1}, Vec2{0.3, -0.7}, Vec2{3, 1}, Vec2{-1, -2}}) {
        double tl, tq, tc;
        double dl = msdf::edge_signed_distance(line, p, &tl).distance;
        EXPECT_NEAR(msdf::edge_signed_distance(q, p, &tq).distance, dl, 1e-9);
        EXPECT_NEAR(msdf::edge_signed_distance(c, p, &tc).distance, dl, 1e-6);
    }
}

} // namespace
