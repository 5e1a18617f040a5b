// The byte searches: every vector variant the processor has answers as the portable one does
// over random texts of every length near the block sizes, at every start, needles made to
// match near the ends, and the edge rules; and the geometry: numbers and transform lists, path data
// (every command, arcs with out-of-range radii, smooth curves), marker vertices, and strokes
// (joins, caps, miter limit, dashes) seen through the pixels they cover; coverage where edges
// cross, under both fill rules, against 16 x 16 samples a pixel; curves within 0.01 pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "simdscan/simdscan.h"
#include "svg/internal.h"
#include "svg/test/support.h"

namespace svg::testing {
namespace {

// Tiny values of sines and cosines print as 0.
double clean(double v) { return std::fabs(v) < 1e-9 ? 0 : v; }

std::string dump(const Path& p) {
    std::string out;
    char buf[160];
    for (const Segment& s : p) {
        switch (s.kind) {
        case 'M':
        case 'L': std::snprintf(buf, sizeof buf, "%c%g,%g ", s.kind, s.p0[0], s.p0[1]); break;
        case 'C':
            std::snprintf(buf, sizeof buf, "C%.4g,%.4g %.4g,%.4g %.4g,%.4g ", clean(s.p0[0]),
                          clean(s.p0[1]), clean(s.p1[0]), clean(s.p1[1]), clean(s.p2[0]),
                          clean(s.p2[1]));
            break;
        default: std::snprintf(buf, sizeof buf, "Z ");
        }
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(Scan, VariantsAgreeWithThePortableSearch) {
    simdscan::choose();
    std::vector<simdscan::Variant> variants;
    for (simdscan::Variant v :
         {simdscan::Variant::Sse2, simdscan::Variant::Avx2, simdscan::Variant::Avx512}) {
        if (simdscan::runs_here(v)) variants.push_back(v);
        else
            std::printf("skipping the %s variant: this processor has no %s\n",
                        v == simdscan::Variant::Avx2 ? "AVX2" : "AVX-512",
                        v == simdscan::Variant::Avx2 ? "AVX2" : "AVX-512 F, BW and VL");
    }
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
    for (int len = 0; len < 140; ++len) {
        std::string text(size_t(len), 'a');
        for (char& c : text) c = "ab<>\"\n"[next() % 6];
        std::string sub = len > 4 ? text.substr(size_t(len) - 4) : "ab";
        for (int from = -2; from <= len + 1; ++from)
            for (simdscan::Variant v : variants) {
                SCOPED_TRACE(text + " from " + std::to_string(from));
                EXPECT_EQ(simdscan::index_any3_with(v, text, from, '<', '>', '\n'),
                          simdscan::index_any3_with(simdscan::Variant::Portable, text, from, '<',
                                                    '>', '\n'));
                for (std::string_view needle :
                     {std::string_view(sub), std::string_view("<"), std::string_view("-->"),
                      std::string_view(""), std::string_view(text)})
                    EXPECT_EQ(
                        simdscan::index_with(v, text, needle, from),
                        simdscan::index_with(simdscan::Variant::Portable, text, needle, from));
            }
    }
    // A hit in the last byte is found by the block ending at the end of the text, for each
    // block width; without it the search gives the length. A needle whose first and last
    // bytes match everywhere is found only where its middle does too.
    for (int len : {17, 33, 65, 130}) {
        std::string text(size_t(len), 'a');
        for (simdscan::Variant v : variants) {
            SCOPED_TRACE(len);
            EXPECT_EQ(simdscan::index_any3_with(v, text, 0, '<', '>', '\n'), len);
            text.back() = '>';
            EXPECT_EQ(simdscan::index_any3_with(v, text, 1, '<', '>', '\n'), len - 1);
            text.back() = 'a';
            std::string hay = text + "aXa";
            EXPECT_EQ(simdscan::index_with(v, hay, "aXa", 0), len);
            EXPECT_EQ(simdscan::index_with(v, hay, "aYa", 0), -1);
        }
    }
    EXPECT_EQ(simdscan::index("abc", "", 3), 3);
    EXPECT_EQ(simdscan::index("abc", "", 4), -1);
    EXPECT_EQ(simdscan::index("abc", "c", -1), -1);
    EXPECT_EQ(simdscan::index_any3("abc", 9, 'a', 'a', 'a'), 3);
    EXPECT_EQ(simdscan::index_any3("abc", -5, 'c', 'c', 'c'), 2);
}

TEST(Geometry, Numbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
        size_t end;
    };
    const Case cases[] = {
        {"-0", true, -0.0, 2},   {"+.5e+1", true, 5, 6},
        {"1e", true, 1, 1},      {"0x10", true, 0, 1},
        {"5.e3", true, 5000, 4}, {"1em", true, 1, 1},
        {".", false, 0, 0},      {"-", false, 0, 0},
        {"1e400", false, 0, 0},  {"1e-400", true, 0, 6},
        {"1e23", true, 1e23, 4}, {"12345678901234567", true, 12345678901234567.0, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        size_t p = 0;
        double v = 99;
        EXPECT_EQ(parse_number(c.text, &p, &v), c.ok);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(p, c.end);
    }
    double vb[4];
    EXPECT_FALSE(parse_numbers("0 0 100 0", vb));
    EXPECT_TRUE(parse_numbers("0,0,100,50 extra", vb));
    EXPECT_TRUE(parse_numbers(",1 2 3 4", vb));
    double list[2];
    EXPECT_EQ(parse_number_list("1 2 3", list, 2), 2);
    EXPECT_EQ(parse_number_list("1 x 3", list, 2), 1);
    EXPECT_EQ(parse_number_list(", 1", list, 2), 0);
}

TEST(Geometry, Transforms) {
    struct Case {
        const char* text;
        bool ok;
        double x, y; // where (1, 0) goes
    };
    const Case cases[] = {
        {"translate(10)", true, 11, 0},
        {"translate(10 20 30)", false, 1, 0},
        {"rotate(90 10 10)", true, 20, 1},
        {"rotate(45 1)", false, 1, 0},
        {"scale(2) translate(5)", true, 12, 0},
        {"translate(10,,20)", false, 1, 0},
        {"translate( ,10)", true, 11, 0},
        {"translate 10", false, 1, 0},
        {"Translate(10)", false, 1, 0},
        {"translate(1in)", true, 97, 0},
        {"rotate(0.25turn)", true, 0, 1},
        {"rotate(10em)", false, 1, 0},
        {"matrix(1 0 0 1 3 4)", true, 4, 4},
        {"skewX(45)", true, 1, 0},
        {"skewY(45)", true, 1, 1},
        {"", true, 1, 0},
        {"scale(2)junk", false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Matrix m;
        EXPECT_EQ(parse_transform(c.text, &m), c.ok);
        double x, y;
        apply(m, 1, 0, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
    }
    std::string many;
    for (int i = 0; i < 256; ++i) many += "translate(1)";
    Matrix m;
    EXPECT_TRUE(parse_transform(many, &m));
    EXPECT_EQ(m.e, 256);
    EXPECT_FALSE(parse_transform(many + "translate(1)", &m));
    EXPECT_EQ(m.e, 0);
}

TEST(Geometry, PathData) {
    struct Case {
        const char* d;
        bool ok;
        const char* want;
    };
    const Case cases[] = {
        {"M 0 0 L 10 10 L 20", true, "M0,0 L10,10"},
        {"M 5 5", false, "M5,5"},
        {"L 1 1", false, ""},
        {"M1 2 3 4 5 6", true, "M1,2 L3,4 L5,6"},
        {"m1 2 3 4", true, "M1,2 L4,6"},
        {"M0 0 H10 V5 h-2 v-1", true, "M0,0 L10,0 L10,5 L8,5 L8,4"},
        {"M0 0 L10 0 Z L5 5", true, "M0,0 L10,0 Z M0,0 L5,5"},
        {"M0 0 L10 0 zz", true, "M0,0 L10,0 Z"},
        {"M0,0C1,2,3,4,5,6S9,10,11,12", true, "M0,0 C1,2 3,4 5,6 C7,8 9,10 11,12"},
        {"M0 0 L1 1 S2 2 3 3", true, "M0,0 L1,1 C1,1 2,2 3,3"},
        {"M0 0 Q3 3 6 0 T12 0", true, "M0,0 C2,2 4,2 6,0 C8,-2 10,-2 12,0"},
        // Radius 10 is short of the half chord (11.18): scaled up, a half circle about (5, 10).
        {"M0 0 a10 10 0 0110 20", true,
         "M0,0 C5.523,-2.761 12.24,-0.5228 15,5 C17.76,10.52 15.52,17.24 10,20"},
        {"M0 0 A0 5 0 0 1 10 0", true, "M0,0 L10,0"},
        {"M0 0 A5 5 0 0 1 0 0", false, "M0,0"},
        // Radii too small for the chord are scaled up: a half circle through (10, 0).
        {"M0 0 A1 1 0 0 1 10 0", true, "M0,0 C0,-2.761 2.239,-5 5,-5 C7.761,-5 10,-2.761 10,0"},
        {"M0 0 A5 5 0 0 2 10 0", false, "M0,0"}, // a flag must be 0 or 1
        {"M0 0 L10 10 X 20 20", true, "M0,0 L10,10"},
        {"M1e2.5.5", false, "M100,0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        Path p;
        EXPECT_EQ(parse_path(c.d, p), c.ok);
        if (*c.want) { EXPECT_EQ(dump(p), c.want); }
    }
}

TEST(Geometry, MarkerVertices) {
    struct Case {
        const char* d;
        const char* want; // x,y@angle per vertex
    };
    const Case cases[] = {
        {"M0 0 L10 0 L10 10", "0,0@0 10,0@45 10,10@90"},
        {"M0 0 L10 0 L10 10 L0 10 Z", "0,0@-45 10,0@45 10,10@135 0,10@-135 0,0@-45"},
        {"M0 0 L10 0 L0 0", "0,0@0 10,0@0 0,0@180"},
        {"M5 5", "5,5@0"},
        {"M0 0 L0 10 L0 10 L10 10", "0,0@90 0,10@90 0,10@0 10,10@0"},
        {"M0 0 C0 0 10 0 10 10", "0,0@0 10,10@90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        Path p;
        parse_path(c.d, p);
        std::string got;
        for (const Marker_Vertex& v : vertices(p.data(), p.size())) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g,%g@%g ", v.x, v.y,
                          std::round(v.angle * 1000) / 1000);
            got += buf;
        }
        got.pop_back();
        EXPECT_EQ(got, c.want);
    }
}

// Strokes through their coverage: a row of alpha values across the stroked picture.
std::string alpha_row(const Picture& p, int y) {
    std::string out;
    for (int x = 0; x < p.width; ++x) out += (p.at(x, y) >> 24) >= 128 ? '#' : '.';
    return out;
}

TEST(Geometry, Strokes) {
    struct Case {
        std::string shape;
        int row;
        const char* want;
    };
    const std::string s = "stroke='black' fill='none' ";
    const Case cases[] = {
        {"<path " + s + "stroke-width='4' d='M4 8 H16'/>", 8, "....############....."},
        {"<path " + s + "stroke-width='4' stroke-linecap='square' d='M4 8 H16'/>", 8,
         "..################..."},
        {"<path " + s + "stroke-width='4' stroke-linecap='round' d='M4 8 H16'/>", 8,
         "..################..."},
        {"<path " + s + "stroke-width='4' stroke-linecap='round' d='M10 10 Z'/>", 10,
         "........####........."},
        {"<path " + s + "stroke-width='4' stroke-linecap='square' d='M10 10 L10 10'/>", 10,
         "........####........."},
        {"<path " + s + "stroke-width='4' d='M10 10 L10 10'/>", 10, "....................."},
        {"<path " + s + "stroke-width='2' stroke-dasharray='2' d='M0 5 H20'/>", 5,
         "##..##..##..##..##..."},
        {"<path " + s +
             "stroke-width='2' stroke-dasharray='2 2' stroke-dashoffset='-1' d='M0 5 H20'/>",
         5, ".##..##..##..##..##.."},
        {"<path " + s + "stroke-width='2' stroke-dasharray='5 -1' d='M0 5 H20'/>", 5,
         "####################."},
        // A right-angle corner: the miter fills the outer corner, a bevel cuts it, limit 1.4
        // bevels.
        {"<path " + s + "stroke-width='6' d='M2 10 H10 V20'/>", 7, "..###########........"},
        {"<path " + s + "stroke-width='6' stroke-linejoin='bevel' d='M2 10 H10 V20'/>", 7,
         "..#########.........."},
        {"<path " + s + "stroke-width='6' stroke-miterlimit='1.4' d='M2 10 H10 V20'/>", 7,
         "..#########.........."},
        {"<path " + s + "stroke-width='6' stroke-miterlimit='1.5' d='M2 10 H10 V20'/>", 7,
         "..###########........"},
        {"<path " + s +
             "stroke-width='2' transform='scale(10)' vector-effect='non-scaling-stroke' d='M0 1 H2'/>",
         10, "####################."},
        {"<path " + s + "stroke-width='4' transform='scale(0 1)' d='M2 10 H10'/>", 10,
         "....................."},
        {"<circle " + s + "stroke-width='2' cx='10' cy='10' r='8'/>", 10, ".##..............##.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        Picture p = render_bytes("<svg xmlns='http://www.w3.org/2000/svg' width='21' height='21'>" +
                                 c.shape + "</svg>");
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(alpha_row(p, c.row), c.want);
    }
}

// A polygon's coverage of every pixel, sampled in 256 rows a pixel with each row's inside
// stretches measured exactly, under the fill rule.
std::vector<double> sampled(const std::vector<std::pair<double, double>>& pts, int w, int h,
                            bool even_odd) {
    std::vector<double> cov(size_t(w * h), 0);
    constexpr int k_rows = 256;
    for (int y = 0; y < h; ++y)
        for (int j = 0; j < k_rows; ++j) {
            double py = y + (j + 0.5) / k_rows;
            std::vector<std::pair<double, int>> hits;
            for (size_t k = 0; k < pts.size(); ++k) {
                auto [ax, ay] = pts[k];
                auto [bx, by] = pts[(k + 1) % pts.size()];
                if ((ay <= py) != (by <= py))
                    hits.push_back({ax + (py - ay) / (by - ay) * (bx - ax), by > ay ? 1 : -1});
            }
            std::sort(hits.begin(), hits.end());
            int winding = 0;
            for (size_t k = 0; k + 1 < hits.size(); ++k) {
                winding += hits[k].second;
                if (even_odd ? !(winding & 1) : winding == 0) continue;
                for (double x0 = std::max(0.0, hits[k].first); x0 < hits[k + 1].first;) {
                    int px = int(x0);
                    double x1 = std::min(hits[k + 1].first, px + 1.0);
                    if (px < w) cov[size_t(y * w + px)] += (x1 - x0) / k_rows;
                    x0 = x1;
                }
            }
        }
    return cov;
}

// Polygons whose edges cross, pass close or overlap in one pixel, filled under both rules,
// beside the sampled coverage: every pixel within 2 of 255. The area of each edge alone no
// longer adds up to the coverage there (the pentagram's centre came out 220 where samples give
// 93).
TEST(Coverage, CrossingEdgesUnderBothRules) {
    struct Shape {
        const char* what;
        std::vector<std::pair<double, double>> points; // one closed outline, device pixels
    };
    // The pentagram of M50 5 L79 95 L2 39 L98 39 L21 95 Z drawn at 0.75 in a 150 x 75 picture.
    auto star = [](double s, double dx, double dy) {
        std::vector<std::pair<double, double>> p;
        for (auto [x, y] : {std::pair{50., 5.}, {79., 95.}, {2., 39.}, {98., 39.}, {21., 95.}})
            p.push_back({x * s + dx, y * s + dy});
        return p;
    };
    const Shape shapes[] = {
        {"a pentagram", star(0.75, 37.5, 0)},
        {"a small pentagram", star(0.13, 3.3, 2.1)},
        {"a bow tie", {{3.2, 3.1}, {40.7, 30.3}, {40.1, 2.9}, {3.7, 29.6}}},
        {"a narrow crossing", {{1.3, 10.2}, {60.1, 12.9}, {60.4, 10.1}, {1.1, 13.3}}},
        {"an outline that runs back over itself",
         {{2.2, 2.4},
          {30.6, 2.9},
          {30.3, 20.8},
          {10.4, 20.1},
          {10.9, 8.3},
          {40.2, 8.6},
          {40.7, 25.5},
          {2.6, 25.1}}},
        {"two edges close in one pixel",
         {{2.1, 2.3},
          {20.2, 30.7},
          {20.45, 30.7},
          {2.35, 2.3},
          {2.15, 2.3},
          {20.3, 31.9},
          {19.9, 32.4}}},
    };
    for (const Shape& sh : shapes)
        for (bool even_odd : {false, true}) {
            SCOPED_TRACE(std::string(sh.what) + (even_odd ? ", even-odd" : ", non-zero"));
            const int w = 150, h = 75;
            Raster r;
            raster_make(r, w, h);
            size_t n = sh.points.size();
            for (size_t i = 0; i < n; ++i) {
                auto [x0, y0] = sh.points[i];
                auto [x1, y1] = sh.points[(i + 1) % n];
                raster_line(r, x0, y0, x1, y1);
            }
            std::vector<uint8_t> alpha(size_t(w * h), 0);
            Fill_Target t;
            t.alpha = alpha.data();
            t.stride = w;
            raster_fill(r, t, even_odd);
            std::vector<double> want = sampled(sh.points, w, h, even_odd);
            int worst = 0, at_x = 0, at_y = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int diff = std::abs(int(want[size_t(y * w + x)] * 255 + 0.5) -
                                        int(alpha[size_t(y * w + x)]));
                    if (diff > worst) worst = diff, at_x = x, at_y = y;
                }
            EXPECT_LE(worst, 2) << "at " << at_x << "," << at_y;
        }
}

// A cubic closed by its chord loses no more area to the chords it is drawn with than a strip
// a tenth of a pixel wide along it, the most a chord may stray from its curve; and gains none.
TEST(Coverage, CurvesFlattenedWithinATenthOfAPixel) {
    const double p[4][2] = {{10, 190}, {10, 10}, {390, 10}, {390, 190}};
    auto at = [&](double t, int c) {
        double u = 1 - t;
        return u * u * u * p[0][c] + 3 * u * u * t * p[1][c] + 3 * u * t * t * p[2][c] +
               t * t * t * p[3][c];
    };
    double area = 0, length = 0;
    for (int k = 0; k < 100000; ++k) {
        double t0 = k / 100000.0, t1 = (k + 1) / 100000.0;
        area += (at(t0, 0) * at(t1, 1) - at(t1, 0) * at(t0, 1)) / 2;
        length += std::hypot(at(t1, 0) - at(t0, 0), at(t1, 1) - at(t0, 1));
    }
    area = std::fabs(area + (p[3][0] * p[0][1] - p[0][0] * p[3][1]) / 2);
    Picture pic = render_bytes("<svg xmlns='http://www.w3.org/2000/svg' width='400' "
                               "height='200'><path d='M10 190 C10 10 390 10 390 190 Z'/></svg>");
    ASSERT_TRUE(pic.ok);
    double drawn = 0;
    for (int64_t i = 0; i < pic.width * pic.height; ++i)
        drawn += pic.rgba[size_t(i * 4 + 3)] / 255.0;
    EXPECT_LT(area - drawn, 0.1 * length) << area - drawn << " of " << area;
    EXPECT_GT(area - drawn, -0.001 * length);
}

} // namespace
} // namespace svg::testing
