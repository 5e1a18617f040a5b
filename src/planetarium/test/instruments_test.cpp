// The planetarium's instruments: points land on the pixels whose rays the scene program casts
// through them, orbits break where they leave the margin or pass behind the camera (never a line
// across the gap), the labels beside the bodies with the Moon left out beside the Earth, the
// reticle only while the camera stays, and the readout's lines for bodies, the Sun and a comet,
// with the range in kilometres from 0.01 AU down and the date as universal time.
#include <cmath>
#include <gtest/gtest.h>

#include "src/planetarium/instruments.h"

using namespace planetarium;

namespace {

double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 mul(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
Vec3 unit(Vec3 a) { return mul(a, 1 / std::sqrt(dot(a, a))); }
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

constexpr double jd0 = 2460676.5; // 2025-01-01 00:00 UT

// A camera at `from` looking at `at`, the ecliptic's north up, in an 800 x 600 window that is
// the whole desktop.
Instrument_Inputs looking(Vec3 from, Vec3 at, double fov_deg = 38) {
    Instrument_Inputs in;
    in.cam.pos = from;
    in.cam.fwd = unit(add(at, mul(from, -1)));
    in.right = unit(cross(in.cam.fwd, {0, 0, 1}));
    in.cam.up = cross(in.right, in.cam.fwd);
    in.cam.fov = fov_deg * M_PI / 180;
    in.desk[0] = 0, in.desk[1] = 0, in.desk[2] = 800, in.desk[3] = 600;
    in.width = 800, in.height = 600;
    in.jd = jd0;
    return in;
}

struct Text {
    std::string text;
    double x, y;
};
std::vector<Text> texts(const Instrument_Drawing& d, Ink ink) {
    std::vector<Text> out;
    for (const Instrument_Mark& m : d.marks)
        if (m.kind == Instrument_Mark::Kind::Text && m.ink == ink)
            out.push_back({m.text, m.points[0].x, m.points[0].y});
    return out;
}
std::vector<const Instrument_Mark*> lines(const Instrument_Drawing& d, Ink ink) {
    std::vector<const Instrument_Mark*> out;
    for (const Instrument_Mark& m : d.marks)
        if (m.kind == Instrument_Mark::Kind::Line && m.ink == ink) out.push_back(&m);
    return out;
}
bool has_name(const Instrument_Drawing& d, const char* name) {
    for (const Text& t : texts(d, Ink::Name))
        if (t.text == name) return true;
    return false;
}

} // namespace

// A point along the ray the scene program casts through a pixel projects back onto that pixel,
// for windows anywhere on a wider desktop at framebuffer scales 1 and 2.
TEST(Instruments, ProjectionInvertsThePixelRays) {
    struct Case {
        double desk[4], win_x, win_y, scale, px, py;
    };
    const Case cases[] = {
        {{0, 0, 800, 600}, 0, 0, 1, 400, 300},
        {{0, 0, 800, 600}, 0, 0, 1, 13.5, 590.5},
        {{-1920, 0, 3840, 1080}, 1000, 200, 2, 37.5, 1500.5},
        {{0, 0, 2560, 1440}, 2000, 900, 1.5, 700.25, 10.75},
    };
    Instrument_Inputs in = looking({1, 2, 0.3}, {0, 0, 0}, 46);
    const double k = 2 * std::tan(in.cam.fov / 2);
    for (const Case& c : cases) {
        std::copy(c.desk, c.desk + 4, in.desk);
        in.win_x = c.win_x, in.win_y = c.win_y, in.fb_scale = c.scale;
        const double sx = (c.win_x + c.px / c.scale - (c.desk[0] + c.desk[2] / 2)) / c.desk[3];
        const double sy = (c.win_y + c.py / c.scale - (c.desk[1] + c.desk[3] / 2)) / c.desk[3];
        const Vec3 dir = add(in.cam.fwd, add(mul(in.right, sx * k), mul(in.cam.up, -sy * k)));
        Point p;
        ASSERT_TRUE(project(in, add(in.cam.pos, mul(dir, 3.7)), p));
        EXPECT_NEAR(p.x, c.px, 1e-7);
        EXPECT_NEAR(p.y, c.py, 1e-7);
        EXPECT_FALSE(project(in, add(in.cam.pos, mul(dir, -3.7)), p)) << "behind the camera";
    }
}

// From high above the Sun every orbit lies in front: the inner four are whole closed loops of
// 129 samples, the Moon adding none. From beside the Sun looking at the Earth, half of each orbit
// is behind: the Earth's orbit starts and ends at the Earth in two runs, and no run leaves the
// margin.
TEST(Instruments, OrbitsBreakAtTheGap) {
    Instrument_Inputs top = looking({0, 0, 6}, {0, 0, 0}, 40);
    top.right = {1, 0, 0}, top.cam.up = {0, 1, 0}; // looking straight down
    const Instrument_Drawing from_top = instruments(top);
    const auto loops = lines(from_top, Ink::Orbit);
    ASSERT_GE(loops.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const std::vector<Point>& p = loops[i]->points;
        ASSERT_EQ(p.size(), 129u) << i;
        // One period later the slowly changing elements put the planet within a hair of its start.
        EXPECT_NEAR(p.front().x, p.back().x, 0.01) << i;
        EXPECT_NEAR(p.front().y, p.back().y, 0.01) << i;
    }
    // The Moon, on the Earth's element set, draws no second copy of the Earth's loop: the fourth
    // loop is Mars's.
    EXPECT_GT(std::hypot(loops[3]->points[0].x - 400, loops[3]->points[0].y - 300),
              std::hypot(loops[2]->points[0].x - 400, loops[2]->points[0].y - 300) * 1.2);

    const Vec3 earth = kepler_position(2, jd0);
    Instrument_Inputs side = looking({0, 0, 0.02}, earth, 60);
    Point at;
    ASSERT_TRUE(project(side, earth, at));
    const Instrument_Drawing from_side = instruments(side);
    const auto runs = lines(from_side, Ink::Orbit);
    int starts = 0, ends = 0;
    for (const Instrument_Mark* m : runs) {
        ASSERT_GE(m->points.size(), 2u);
        for (const Point& p : m->points) {
            EXPECT_GT(p.x, -1400);
            EXPECT_LT(p.x, 2200);
            EXPECT_GT(p.y, -1400);
            EXPECT_LT(p.y, 2000);
        }
        starts += std::hypot(m->points.front().x - at.x, m->points.front().y - at.y) < 1e-6;
        ends += std::hypot(m->points.back().x - at.x, m->points.back().y - at.y) < 0.01;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    for (const Instrument_Mark* m : runs)
        EXPECT_FALSE(std::hypot(m->points.front().x - at.x, m->points.front().y - at.y) < 1e-6 &&
                     std::hypot(m->points.back().x - at.x, m->points.back().y - at.y) < 0.01)
            << "one line across the part behind the camera";
}

// A camera with fixed axes (looking along +y, the ecliptic's north up) placed so that `at`
// lands on pixel (px, py) of the 800 x 600 window at the given depth (AU).
Instrument_Inputs placing(Vec3 at, double px, double py, double depth, double ui = 1) {
    Instrument_Inputs in = looking({0, -1, 0}, {0, 0, 0});
    in.right = {1, 0, 0}, in.cam.fwd = {0, 1, 0}, in.cam.up = {0, 0, 1};
    in.ui = ui;
    const double k = 2 * std::tan(in.cam.fov / 2);
    const double sx = (px - 400) / 600, sy = (py - 300) / 600;
    const Vec3 ray = add(in.cam.fwd, add(mul(in.right, sx * k), mul(in.cam.up, -sy * k)));
    in.cam.pos = add(at, mul(ray, -depth));
    return in;
}

// Each label beside its body: the name at the box's corner and the distance from the Sun below
// it; a box over the readout's corner moved up by 34 pixels a step until it is clear; the margin
// of 120 pixels around the window; nothing for a body behind the camera.
TEST(Instruments, LabelsBesideTheBodies) {
    const Vec3 mars = body_position(Thing::Mars, jd0, {});
    char far[32];
    std::snprintf(far, sizeof far, "%.2f AU", std::sqrt(dot(mars, mars)));
    struct Case {
        double px, py, ui;
        bool shown;
        double name_y; // the name's baseline
    };
    const Case cases[] = {
        {400, 300, 1, true, 280},
        {200, 300, 2, true, 260},
        {650, 100, 1, true, 84 - 4 - 4 * 34}, // out of the readout's corner: four steps up
        {800 + 110, 300, 1, true, 280},
        {800 + 130, 300, 1, false, 0},
        {400, -230, 2, true, -230 - 40},
        {400, -250, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.px << ", " << c.py << " at " << c.ui);
        const Instrument_Inputs in = placing(mars, c.px, c.py, 0.02, c.ui);
        const Instrument_Drawing d = instruments(in);
        EXPECT_EQ(d.line_width, c.ui);
        EXPECT_EQ(d.text_size, 10.5 * c.ui);
        const double k = 2 * std::tan(in.cam.fov / 2);
        const double r = std::max(body_radius(Thing::Mars, {}) / 0.02 / k * 600, 2.5 * c.ui);
        const std::vector<Text> names = texts(d, Ink::Name);
        const std::vector<Text> fars = texts(d, Ink::Distance);
        int at = -1;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].text == "MARS") at = (int)i;
        ASSERT_EQ(at >= 0, c.shown);
        if (!c.shown) continue;
        EXPECT_NEAR(names[at].x, c.px + r + 24 * c.ui, 1e-6);
        EXPECT_NEAR(names[at].y, c.name_y, 1e-6);
        EXPECT_EQ(fars[at].text, far);
        EXPECT_NEAR(fars[at].x, names[at].x, 1e-9);
        EXPECT_NEAR(fars[at].y, names[at].y + 4 * c.ui + 20.5 * c.ui, 1e-6);
    }
    Instrument_Inputs away = placing(mars, 400, 300, 0.02);
    away.cam.fwd = {0, -1, 0}, away.right = {-1, 0, 0};
    EXPECT_FALSE(has_name(instruments(away), "MARS"));
}

// The Moon has no orbit line and, in the realistic look seen from afar, sits within 24 pixels of
// the Earth: no label. In the illustrated look its distance is 30 times drawn and it is
// labelled with its true distance from the Earth in kilometres.
TEST(Instruments, TheMoonBesideTheEarth) {
    const Vec3 earth = kepler_position(2, jd0);
    char km[32];
    const Vec3 m = moon_position(jd0);
    std::snprintf(km, sizeof km, "%.0f km", std::sqrt(dot(m, m)) * au_km);
    for (bool illustrated : {false, true}) {
        SCOPED_TRACE(illustrated);
        Instrument_Inputs in = placing(earth, 400, 300, 0.3);
        in.scale = scale_of_style(illustrated);
        const Instrument_Drawing d = instruments(in);
        EXPECT_TRUE(has_name(d, "EARTH"));
        EXPECT_EQ(has_name(d, "MOON"), illustrated);
        for (const Text& t : texts(d, Ink::Distance))
            if (t.text.ends_with(" km")) { EXPECT_EQ(t.text, km); }
    }
}

// Four arcs of nine points turn about the target with the scene time while the camera stays;
// none while it travels or when the target is off the framebuffer.
TEST(Instruments, Reticle) {
    const Vec3 jupiter = body_position(Thing::Jupiter, jd0, {});
    struct Case {
        double px, fraction, t;
        bool drawn;
    };
    const Case cases[] = {
        {400, 0, 0, true}, {400, 0, 12.5, true}, {400, 0.3, 0, false}, {-5, 0, 0, false}};
    for (const Case& c : cases) {
        Instrument_Inputs in = placing(jupiter, c.px, 300, 0.5, 2);
        in.target = Thing::Jupiter;
        in.bound_fraction = c.fraction;
        in.t = c.t;
        const Instrument_Drawing d = instruments(in);
        const auto arcs = lines(d, Ink::Reticle);
        ASSERT_EQ(arcs.size(), c.drawn ? 4u : 0u);
        for (size_t q = 0; q < arcs.size(); ++q) {
            ASSERT_EQ(arcs[q]->points.size(), 9u);
            const double a = q * M_PI / 2 + 0.2 * c.t;
            EXPECT_NEAR(arcs[q]->points[0].x, c.px + 92 * std::cos(a), 1e-6);
            EXPECT_NEAR(arcs[q]->points[0].y, 300 + 92 * std::sin(a), 1e-6);
            const double b = a + 0.9;
            EXPECT_NEAR(arcs[q]->points[8].x, c.px + 92 * std::cos(b), 1e-6);
        }
    }
}

// The readout's five lines for a body, a travel, the Sun, a comet, and ranges either side of
// 0.01 AU; the panel's fill and border in the top-right corner.
TEST(Instruments, Readout) {
    const Vec3 mars = body_position(Thing::Mars, jd0, {});
    char sun_mars[32];
    std::snprintf(sun_mars, sizeof sun_mars, "SUN     %.3f AU", std::sqrt(dot(mars, mars)));
    // Cameras on either side of 0.01 AU above the Sun's face: the farthest not above it (0.01
    // itself when a double reaches it) and the next double out.
    auto above = [](double y) { return std::sqrt(y * y) - sun_radius_au; };
    double edge = 0.01 + sun_radius_au;
    while (above(edge) > 0.01) edge = std::nextafter(edge, 0.0);
    while (above(std::nextafter(edge, 1.0)) <= 0.01) edge = std::nextafter(edge, 1.0);
    const double out = std::nextafter(edge, 1.0);
    const Vec3 encke = comet_position(comet(0), jd0);
    struct Case {
        const char* name;
        Camera_Choice camera;
        Thing target, bound;
        double fraction;
        Vec3 pos;
        const char* lines[3];
    };
    const Case cases[] = {
        {"a body",
         Camera_Choice::Mars,
         Thing::Mars,
         Thing::Mars,
         0,
         add(mars, {0, -0.02, 0}),
         {"TARGET  MARS", "RANGE   0.020 AU", sun_mars}},
        {"a body closer than 0.01 AU",
         Camera_Choice::Flyby,
         Thing::Mars,
         Thing::Mars,
         0,
         add(mars, {0, -0.005, 0}),
         {"TARGET  MARS", "RANGE   744600 km", sun_mars}},
        {"travelling",
         Camera_Choice::Tour,
         Thing::Mars,
         Thing::Jupiter,
         0.504,
         add(mars, {0, -0.02, 0}),
         {"BOUND   JUPITER 50 %", "RANGE   0.020 AU", sun_mars}},
        {"the Sun",
         Camera_Choice::Drift,
         Thing::Earth,
         Thing::Earth,
         0,
         {0.5, 0, 0},
         {"TARGET  SUN", "RANGE   0.495 AU", "SUN     0.500 AU"}},
        {"0.01 AU from the Sun",
         Camera_Choice::Sun,
         Thing::Earth,
         Thing::Earth,
         0,
         {0, edge, 0},
         {"TARGET  SUN", "RANGE   1495979 km", "SUN     0.015 AU"}},
        {"just over 0.01 AU from the Sun",
         Camera_Choice::Sun,
         Thing::Earth,
         Thing::Earth,
         0,
         {0, out, 0},
         {"TARGET  SUN", "RANGE   0.010 AU", "SUN     0.015 AU"}},
        {"a comet, travelling or not",
         Camera_Choice::Comet_Ride,
         Thing::Earth,
         Thing::Moon,
         0.4,
         add(encke, {0, 0, 0.25}),
         {"TARGET  2P/ENCKE", "RANGE   0.250 AU", nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instrument_Inputs in = looking(c.pos, mars, 46);
        in.camera = c.camera;
        in.target = c.target, in.bound = c.bound, in.bound_fraction = c.fraction;
        in.ui = 2;
        const Instrument_Drawing d = instruments(in);
        const std::vector<Text> out = texts(d, Ink::Readout);
        ASSERT_EQ(out.size(), 5u);
        for (int i = 0; i < 3; ++i)
            if (c.lines[i]) { EXPECT_EQ(out[i].text, c.lines[i]); }
        EXPECT_EQ(out[3].text, "FIELD   46.0\u00b0");
        EXPECT_EQ(out[4].text, "DATE    2025-01-01 00:00");
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(out[i].x, 800 - 360 + 20);
            EXPECT_EQ(out[i].y, 32 + 12 + 21 + i * 30);
        }
        int fills = 0;
        for (const Instrument_Mark& m : d.marks) {
            if (m.kind != Instrument_Mark::Kind::Fill) continue;
            ++fills;
            EXPECT_EQ(m.ink, Ink::Panel);
            EXPECT_EQ(m.points[0].x, 440);
            EXPECT_EQ(m.points[0].y, 32);
            EXPECT_EQ(m.points[1].x, 768);
            EXPECT_EQ(m.points[1].y, 206);
        }
        EXPECT_EQ(fills, 1);
        const auto border = lines(d, Ink::Border);
        ASSERT_EQ(border.size(), 1u);
        ASSERT_EQ(border[0]->points.size(), 5u);
        EXPECT_EQ(border[0]->points[4].x, 440);
        EXPECT_EQ(border[0]->points[4].y, 32);
    }
}

TEST(Instruments, DateAsUniversalTime) {
    struct Case {
        double jd;
        const char* date;
    };
    const Case cases[] = {
        {2451545.0, "DATE    2000-01-01 12:00"},
        {2440587.5, "DATE    1970-01-01 00:00"},
        {2440587.5 - 30 / 86400.0, "DATE    1969-12-31 23:59"},
        {2415020.0, "DATE    1899-12-31 12:00"},
        {jd0 + (18 * 60 + 30 + 20 / 60.0) / 1440, "DATE    2025-01-01 18:30"},
        {2469807.5 - 10 / 86400.0, "DATE    2049-12-31 23:59"},
    };
    for (const Case& c : cases) {
        Instrument_Inputs in = looking({0, -1, 0}, {0, 0, 0});
        in.jd = c.jd;
        const std::vector<Text> out = texts(instruments(in), Ink::Readout);
        ASSERT_EQ(out.size(), 5u);
        EXPECT_EQ(out[4].text, c.date) << c.jd;
    }
}
