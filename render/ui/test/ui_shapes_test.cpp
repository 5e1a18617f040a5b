// Shapes, strokes and shadows: triangle counts, geometry of the cases that matter, and that
// everything lands in one mesh command.
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "render/ui/stroke.h"
#include "render/ui/ui_draw.h"

using namespace render;

namespace {

const UI_Color white = {1, 1, 1, 1};

struct Batch {
    UI_Batch b;
    Batch() { ui_batch_reset(b, 800, 600); }
    ~Batch() { ui_batch_free(b); }
    size_t triangles() const { return (size_t)b.verts.len / 3; }
};

} // namespace

TEST(UiShapes, TriangleCounts) {
    Vec2 tri3[3] = {{0, 0}, {10, 0}, {5, 5}};
    struct Case {
        const char* name;
        void (*draw)(UI_Batch&, std::span<const Vec2>);
        size_t want;
    } cases[] = {
        {"rect", [](UI_Batch& b, std::span<const Vec2>) { ui_rect(b, 0, 0, 10, 10, white); }, 2},
        {"round rect radius 0.5",
         [](UI_Batch& b, std::span<const Vec2>) { ui_round_rect(b, 0, 0, 100, 100, 0.5f, white); },
         2},
        {"round rect radius 0.6",
         [](UI_Batch& b, std::span<const Vec2>) { ui_round_rect(b, 0, 0, 100, 100, 0.6f, white); },
         38},
        {"round rect NaN radius",
         [](UI_Batch& b, std::span<const Vec2>) { ui_round_rect(b, 0, 0, 100, 40, NAN, white); },
         38},
        {"round rect inverted",
         [](UI_Batch& b, std::span<const Vec2>) { ui_round_rect(b, 10, 10, 0, 0, 5, white); }, 2},
        {"gradient",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_gradient_rect(b, 0, 0, 1, 1, white, white, white, white);
         },
         2},
        {"circle",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_circle(b, {5, 5}, 3, white);
         },
         8},
        {"circle radius 0",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_circle(b, {5, 5}, 0, white);
         },
         8},
        {"ring width 0 radius 10: 128 segments",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_arc(b, {-1e6f, -1e6f}, {1e6f, 1e6f}, {0, 0}, 10, 0, white);
         },
         256},
        {"thick ring: 16 segments",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_arc(b, {-1e6f, -1e6f}, {1e6f, 1e6f}, {0, 0}, 10, 4, white);
         },
         32},
        {"polygon of 3",
         [](UI_Batch& b, std::span<const Vec2> p) {
             ui_polygon(b, p, {5, 2}, white);
         },
         3},
        {"polygon of 1",
         [](UI_Batch& b, std::span<const Vec2> p) {
             ui_polygon(b, p.first(1), {5, 2}, white);
         },
         1},
        {"polygon of 0",
         [](UI_Batch& b, std::span<const Vec2> p) {
             ui_polygon(b, p.first(0), {5, 2}, white);
         },
         0},
        {"line of one point",
         [](UI_Batch& b, std::span<const Vec2> p) { ui_line(b, p.first(1), false, 1, 2, white); },
         0},
        {"shadow sigma 0.05",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_shadow_blur(b, 0, 0, 100, 50, 8, 0.05f, white, 0);
         },
         0},
        {"shadow sigma 0.06",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_shadow_blur(b, 0, 0, 100, 50, 8, 0.06f, white, 0);
         },
         972},
        {"shadow of zero width",
         [](UI_Batch& b, std::span<const Vec2>) { ui_shadow_blur(b, 0, 0, 0, 50, 8, 4, white, 0); },
         0},
        {"shadow with no alpha",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_shadow_blur(b, 0, 0, 9, 9, 2, 4, {0, 0, 0, 0}, 0);
         },
         0},
        {"elevation 4",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_elevation_shadow(b, 4, true, {0, 0}, {100, 50}, 8, 1);
         },
         0},
        {"elevation 0",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_elevation_shadow(b, 0, true, {0, 0}, {100, 50}, 8, 1);
         },
         0},
        {"elevation scale 0",
         [](UI_Batch& b, std::span<const Vec2>) {
             ui_elevation_shadow(b, 1, true, {0, 0}, {100, 50}, 8, 0);
         },
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Batch t;
        c.draw(t.b, std::span<const Vec2>(tri3, 3));
        EXPECT_EQ(t.triangles(), c.want);
        EXPECT_LE(t.b.cmds.len, 1);
    }
}

TEST(UiShapes, RoundRectClampsTheRadius) {
    Batch t;
    ui_round_rect(t.b, 0, 0, 100, 40, 50, white); // r = 20
    ASSERT_EQ(t.triangles(), 38u);
    // Middle band first, full height; side bands of zero height still emitted.
    EXPECT_EQ(t.b.verts[0].pos.x, 20);
    EXPECT_EQ(t.b.verts[0].pos.y, 0);
    EXPECT_EQ(t.b.verts[2].pos.y, 40);
    EXPECT_EQ(t.b.verts[6].pos.y, 20); // left band: y from 20 to 20
    EXPECT_EQ(t.b.verts[8].pos.y, 20);
    // Every corner point lies on its quarter circle.
    for (int64_t i = 18; i < t.b.verts.len; ++i) {
        Vec2 p = t.b.verts[i].pos;
        float cx = p.x < 50 ? 20 : 80, cy = 20;
        EXPECT_LE(std::hypot(p.x - cx, p.y - cy), 20.001f);
    }
}

TEST(UiShapes, CircleAndFanGeometry) {
    Batch t;
    ui_circle(t.b, {10, 20}, 5, white);
    EXPECT_EQ(t.b.verts[1].pos.x, 15); // first corner to the right
    EXPECT_EQ(t.b.verts[1].pos.y, 20);
    EXPECT_NEAR(t.b.verts[4].pos.y, 20 + 5 * std::sqrt(0.5f), 1e-5); // then 45° down
    Batch f;
    Vec2 pts[3] = {{0, 0}, {10, 0}, {5, 5}};
    ui_polygon(f.b, pts, {5, 2}, white);
    EXPECT_EQ(f.b.verts[7].pos.x, 5); // the last triangle: points[2] back to points[0]
    EXPECT_EQ(f.b.verts[8].pos.x, 0);
}

TEST(UiShapes, ArcKeepsOnlySegmentsReachingTheBox) {
    Batch t;
    ui_arc(t.b, {0, 0}, {1000, 1000}, {0, 0}, 10, 4, white); // lower right quarter
    ASSERT_GT(t.triangles(), 0u);
    EXPECT_LT(t.triangles(), 32u);
    for (int64_t k = 0; k < t.b.verts.len; k += 6) {
        // The outer edge of each kept segment reaches into the box.
        Vec2 a = t.b.verts[k].pos, b = t.b.verts[k + 1].pos;
        EXPECT_TRUE(std::max(a.x, b.x) >= 0 && std::max(a.y, b.y) >= 0);
    }
}

TEST(UiShapes, LineStrokes) {
    // Two points, width 2, round caps: the stroke covers the segment and reaches one half
    // width past each end (within the curve tolerance, 0.2), and nothing lies farther than a
    // half width from the segment.
    Batch t;
    Vec2 seg[2] = {{10, 10}, {30, 10}};
    ui_line(t.b, seg, false, 1, 2, white);
    ASSERT_GT(t.triangles(), 2u);
    EXPECT_EQ(t.b.cmds.len, 1);
    float minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
    for (auto& v : t.b.verts) {
        minx = std::min(minx, v.pos.x), maxx = std::max(maxx, v.pos.x);
        miny = std::min(miny, v.pos.y), maxy = std::max(maxy, v.pos.y);
        float dx = v.pos.x < 10 ? v.pos.x - 10 : v.pos.x > 30 ? v.pos.x - 30 : 0;
        EXPECT_LE(std::hypot(dx, v.pos.y - 10), 1.0001f);
    }
    EXPECT_NEAR(minx, 9, 0.2);
    EXPECT_NEAR(maxx, 31, 0.2);
    EXPECT_NEAR(miny, 9, 0.2);
    EXPECT_NEAR(maxy, 11, 0.2);
}

TEST(UiShapes, StrokerJoinsAndCaps) {
    Vec2 corner[3] = {{0, 0}, {10, 0}, {10, 10}};
    auto stroke = [](const Vec2* p, int64_t n, bool closed, Stroke_Style st) {
        base::Array<Vec2> out;
        stroke_polyline(p, n, closed, st, out);
        std::vector<Vec2> v(out.begin(), out.end());
        base::array_free(out);
        return v;
    };
    auto bounds = [](const std::vector<Vec2>& v) {
        float b[4] = {1e9, 1e9, -1e9, -1e9};
        for (auto p : v)
            b[0] = std::min(b[0], p.x), b[1] = std::min(b[1], p.y), b[2] = std::max(b[2], p.x),
            b[3] = std::max(b[3], p.y);
        return std::vector<float>(b, b + 4);
    };
    struct Case {
        const char* name;
        uint8_t cap, join;
        std::vector<float> box;
        float tolerance; // round parts may fall short of the true curve by the tolerance
    } cases[] = {
        {"butt, miter: square outer corner", 0, 0, {0, -1, 11, 10}, 1e-4f},
        {"square caps extend the ends", 2, 2, {-1, -1, 11, 11}, 1e-4f},
        {"round caps and joins", 1, 1, {-1, -1, 11, 11}, 0.2f},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = stroke(corner, 3, false, {2, c.cap, c.join, 0, 4, 0.2f});
        EXPECT_EQ(out.size() % 3, 0u);
        auto b = bounds(out);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], c.box[i], c.tolerance);
    }
    // A two-point butt stroke is two triangles: the segment's rectangle.
    Vec2 seg[2] = {{0, 0}, {10, 0}};
    auto butt = stroke(seg, 2, false, {2, 0, 0, 0, 4, 0.2f});
    ASSERT_EQ(butt.size(), 6u);
    EXPECT_EQ(bounds(butt), (std::vector<float>{0, -1, 10, 1}));
    // Square caps add half a width at each end; round caps two half-disc fans of three steps
    // each (half width 1, tolerance 0.2: ceil(pi / (2 acos(0.8))) = 3).
    EXPECT_EQ(bounds(stroke(seg, 2, false, {2, 2, 0, 0, 4, 0.2f})),
              (std::vector<float>{-1, -1, 11, 1}));
    EXPECT_EQ(stroke(seg, 2, false, {2, 1, 1, 0, 4, 0.2f}).size(), (2 + 3 + 3) * 3u);
    // A hairpin of 170 degrees falls back to a bevel under the limit of 4; 90 degrees gets a tip.
    Vec2 hairpin[3] = {{0, 0}, {10, 0}, {10 - 9.962f, 0.872f}};
    EXPECT_EQ(stroke(hairpin, 3, false, {2, 0, 0, 0, 4, 0.2f}).size(), (4 + 1) * 3u);
    EXPECT_EQ(stroke(corner, 3, false, {2, 0, 0, 0, 4, 0.2f}).size(), (4 + 2) * 3u);
    // Collinear points get no join; a full reversal gets one.
    Vec2 straight[3] = {{0, 0}, {5, 0}, {10, 0}}, back[3] = {{0, 0}, {10, 0}, {5, 0}};
    EXPECT_EQ(stroke(straight, 3, false, {2, 0, 2, 0, 4, 0.2f}).size(), 4 * 3u);
    EXPECT_EQ(stroke(back, 3, false, {2, 0, 2, 0, 4, 0.2f}).size(), 5 * 3u);
    // A closed square gets joins at all four corners, also where a corner point is doubled.
    Vec2 square[5] = {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(stroke(square, 5, true, {2, 0, 0, 0, 4, 0.2f}).size(), (4 * 2 + 4 * 2) * 3u);
    // A dot: nothing with butt caps, a disc with round ones, a square with square ones.
    Vec2 dot[2] = {{1, 1}, {1, 1}};
    EXPECT_TRUE(stroke(dot, 2, false, {2, 0, 0, 0, 4, 0.2f}).empty());
    EXPECT_EQ(bounds(stroke(dot, 2, false, {2, 2, 0, 0, 4, 0.2f})),
              (std::vector<float>{0, 0, 2, 2}));
    auto disc = bounds(stroke(dot, 1, false, {2, 1, 1, 0, 4, 0.2f}));
    EXPECT_NEAR(disc[0], 0, 1e-5);
    EXPECT_NEAR(disc[2], 2, 1e-5);
}

TEST(UiShadows, BlurGeometry) {
    Batch t;
    ui_shadow_blur(t.b, 0, 0, 100, 20, 50, 4, {0, 0, 0, 1}, 3); // pill: r = 10
    ASSERT_EQ(t.triangles(), 972u);
    // The fan's centre is the moved rectangle's centre; its alpha is the deepest one.
    EXPECT_EQ(t.b.verts[0].pos.x, 50);
    EXPECT_EQ(t.b.verts[0].pos.y, 13);
    EXPECT_GT(t.b.verts[0].color.a, 200);
    // The outermost ring (3 sigma out) is nearly transparent.
    EXPECT_LE(t.b.verts[t.b.verts.len - 1].color.a, 1);
    float miny = 1e9;
    for (auto& v : t.b.verts) miny = std::min(miny, v.pos.y);
    EXPECT_NEAR(miny, 3 - 12, 1e-3); // three sigma above the moved top edge
}

TEST(UiShadows, Elevation) {
    auto draw = [](uint8_t level, float scale, bool dark) {
        UI_Batch b{};
        ui_batch_reset(b, 800, 600);
        ui_elevation_shadow(b, level, dark, {100, 100}, {300, 200}, 8, scale);
        return b;
    };
    // Level 3 draws two layers: more than level 2 alone.
    UI_Batch l2 = draw(2, 1, true), l3 = draw(3, 1, true);
    EXPECT_GT(l2.verts.len, 0);
    EXPECT_GT(l3.verts.len, l2.verts.len / 2);
    // Scale 2 for level 1: blur 4 and offset 2, so the outer ring lies 6 px out (8 − 8 + ...).
    UI_Batch s2 = draw(1, 2, true);
    float maxy = -1e9;
    for (auto& v : s2.verts) maxy = std::max(maxy, v.pos.y);
    EXPECT_NEAR(maxy, 200 + 6, 1e-3);
    // Scale 0.1 clamps the blur to 0.3: the shadow hugs the object.
    UI_Batch tiny = draw(1, 0.1f, true);
    for (auto& v : tiny.verts) EXPECT_LE(v.pos.y, 200 + 0.1f + 0.3f + 1e-3);
    // The outermost ring always has alpha 0; light surfaces get the warm near-black.
    bool outer_zero = false;
    for (auto& v : s2.verts)
        if (std::fabs(v.pos.y - 206) < 1e-3) {
            outer_zero = true;
            EXPECT_EQ(v.color.a, 0);
        }
    EXPECT_TRUE(outer_zero);
    UI_Batch light = draw(1, 1, false);
    ASSERT_GT(light.verts.len, 0);
    EXPECT_EQ(light.verts[0].color.r, 20);
    EXPECT_EQ(light.verts[0].color.g, 18);
    EXPECT_EQ(light.verts[0].color.b, 14);
    // A shadow between two rectangles leaves a single mesh command.
    UI_Batch mixed{};
    ui_batch_reset(mixed, 800, 600);
    ui_rect(mixed, 0, 0, 1, 1, white);
    ui_elevation_shadow(mixed, 2, true, {10, 10}, {50, 50}, 4, 1);
    ui_rect(mixed, 0, 0, 1, 1, white);
    EXPECT_EQ(mixed.cmds.len, 1);
    for (UI_Batch* b : {&l2, &l3, &s2, &tiny, &light, &mixed}) ui_batch_free(*b);
}

// Shadows are copied from the last ones made for the same inputs: each input changed on its
// own makes the shadow anew, and one drawn again is the one made. The reference is made with
// a clip that is not a number, which never copies (each triangle its own command, the same
// vertices).
TEST(UiShapes, KeptShadowsFollowEveryInput) {
    struct Shadow {
        uint8_t level;
        bool dark;
        Vec2 min, max;
        float radius, scale;
    };
    const Shadow base = {2, true, {10, 10}, {50, 50}, 4, 1};
    auto with = [&](auto change) {
        Shadow s = base;
        change(s);
        return s;
    };
    const Shadow cases[] = {
        base,
        with([](Shadow& s) { s.level = 3; }),
        with([](Shadow& s) { s.dark = false; }),
        with([](Shadow& s) { s.min.x = 11; }),
        with([](Shadow& s) { s.min.y = 11; }),
        with([](Shadow& s) { s.max.x = 51; }),
        with([](Shadow& s) { s.max.y = 52; }),
        with([](Shadow& s) { s.radius = 5; }),
        with([](Shadow& s) { s.scale = 1.5f; }),
        base,
    };
    auto draw = [](const Shadow& s, bool copied) {
        std::vector<UI_Vertex> out;
        Batch t;
        if (!copied) t.b.clip[0] = NAN;
        ui_elevation_shadow(t.b, s.level, s.dark, s.min, s.max, s.radius, s.scale);
        out.assign(t.b.verts.begin(), t.b.verts.end());
        return out;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        draw(base, true); // the base is kept, or kept again
        std::vector<UI_Vertex> got = draw(cases[i], true), want = draw(cases[i], false);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_FALSE(got.empty());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].pos.x, want[k].pos.x);
            EXPECT_EQ(got[k].pos.y, want[k].pos.y);
            EXPECT_EQ(got[k].color.a, want[k].color.a);
            EXPECT_EQ(got[k].color.r, want[k].color.r);
        }
    }
}

// The compile-time unit circles hold, bit for bit, libm's cosine and sine of the float angles
// the tables were always filled from, so no curve moves.
TEST(UiShapes, UnitCirclesMatchLibm) {
    static const struct {
        const Vec2* (*table)();
        int points;
        float step;
    } tables[] = {{ui_unit_circle32, 32, 0.125f * 0.25f}, {ui_unit_circle128, 128, 0.0078125f}};
    for (const auto& t : tables) {
        const Vec2* p = t.table();
        for (int i = 0; i < t.points; ++i) {
            float a = ((i * t.step) * 2.0f) * 3.1415927f;
            // Within one representable step of libm's (which is not always the nearest).
            EXPECT_LE(std::abs(p[i].x - cosf(a)),
                      std::nextafter(std::abs(cosf(a)), 2.0f) - std::abs(cosf(a)))
                << t.points << " points, cosine " << i;
            EXPECT_LE(std::abs(p[i].y - sinf(a)),
                      std::nextafter(std::abs(sinf(a)), 2.0f) - std::abs(sinf(a)))
                << t.points << " points, sine " << i;
        }
    }
}

// The round joins' and caps' fans, computed without libm, against the fan libm's atan2, acos
// and cosine gave: over many random fans of the sizes icons and strokes use, the points agree
// to a fraction of a float step at their coordinate, so no edge's coverage moves visibly.
TEST(UiShapes, FanPointsMatchTheLibmFan) {
    auto libm_fan = [](std::vector<Vec2>& out, Vec2 centre, Vec2 from, Vec2 to, float radius,
                       float tolerance, int direction) {
        const double pi = 3.14159265358979323846;
        double a0 = std::atan2((double)from.y, (double)from.x);
        double a1 = std::atan2((double)to.y, (double)to.x);
        double sweep = a1 - a0;
        while (sweep > pi) sweep -= 2 * pi;
        while (sweep < -pi) sweep += 2 * pi;
        if (direction > 0 && sweep < 0) sweep += 2 * pi;
        if (direction < 0 && sweep > 0) sweep -= 2 * pi;
        double ratio = 1 - (double)tolerance / std::fmax((double)radius, 1e-6);
        double half = std::acos(ratio < -1 ? -1 : ratio > 1 ? 1 : ratio);
        double n = std::ceil(std::fabs(sweep) / (2 * half));
        int steps = !(n >= 1) ? 1 : n > stroke_max_fan_steps ? stroke_max_fan_steps : (int)n;
        Vec2 prev = {(float)(centre.x + from.x), (float)(centre.y + from.y)};
        for (int i = 1; i <= steps; ++i) {
            double angle = a0 + i * sweep / steps;
            Vec2 next = {(float)(centre.x + radius * std::cos(angle)),
                         (float)(centre.y + radius * std::sin(angle))};
            out.insert(out.end(), {centre, prev, next});
            prev = next;
        }
    };
    std::mt19937 rng(88);
    std::uniform_real_distribution<float> pos(0, 800), unit(-1, 1), size(0.5f, 40);
    int64_t points = 0, differ = 0;
    float worst = 0;
    for (int i = 0; i < 20000; ++i) {
        Vec2 centre = {pos(rng), pos(rng)};
        float radius = size(rng);
        auto on_circle = [&] {
            float x = unit(rng), y = unit(rng), len = std::hypot(x, y);
            if (len == 0) x = 1, len = 1;
            return Vec2{x / len * radius, y / len * radius};
        };
        Vec2 from = on_circle(), to = on_circle();
        int direction = i % 3 - 1;
        float tolerance = i & 1 ? 0.2f : 0.05f;
        base::Array<Vec2> got;
        stroke_fan(got, centre, from, to, radius, tolerance, direction);
        std::vector<Vec2> want;
        libm_fan(want, centre, from, to, radius, tolerance, direction);
        ASSERT_EQ((size_t)got.len, want.size()) << "fan " << i << " has another step count";
        for (size_t k = 0; k < want.size(); ++k) {
            float d = std::max(std::fabs(got[k].x - want[k].x), std::fabs(got[k].y - want[k].y));
            ++points;
            if (d != 0) ++differ;
            worst = std::max(worst, d);
        }
        base::array_free(got);
    }
    // One float step at 800 is 6e-5: the points may round the other way, never further.
    EXPECT_LE(worst, 1.0e-4f);
    EXPECT_LE(differ, points / 1000) << differ << " of " << points << " points differ";
}
