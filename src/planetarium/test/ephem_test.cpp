// The planetarium's astronomy against python3-erfa: every planet at 100 dates across 1900-2100
// within what the two approximations differ by (looser past 2050, where the element table's
// span ends), the Moon within the low-precision formulae's accuracy; the Earth at J2000 and the
// mean anomaly's reduction; the rotation models; the visits (Saturn's from farther out, on the
// rings' lit side); and the flyby plans, bit-identical for a leg and equal to an independent
// reference of the seeded picks.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "src/planetarium/ephem.h"

using namespace planetarium;

namespace {

double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(Vec3 a) { return std::sqrt(dot(a, a)); }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double arcsec_between(Vec3 a, Vec3 b) {
    const double c = std::clamp(dot(a, b) / (len(a) * len(b)), -1.0, 1.0);
    return std::acos(c) * 180 / M_PI * 3600;
}

// Lines "jd np x y z" (np 1..8 the planets from erfa.plan94, 9 the Moon from erfa.moon98),
// turned from the J2000 equator to the J2000 ecliptic.
const char* reference_py = R"py(
import erfa, math
eps = 84381.448 / 3600 * math.pi / 180
ce, se = math.cos(eps), math.sin(eps)
def ecl(p):
    x, y, z = p
    return (x, ce * y + se * z, -se * y + ce * z)
for i in range(100):
    jd = 2415020.5 + i * (2488069.5 - 2415020.5) / 99
    for n in range(1, 9):
        pv = erfa.plan94(jd, 0.0, n)
        print(repr(jd), n, *map(repr, ecl(pv[0])))
    pv = erfa.moon98(jd, 0.0)
    print(repr(jd), 9, *map(repr, ecl(pv[0])))
)py";

// The bounds: what the element table and erfa's plan94 (two approximations, each with its own
// stated error: JPL's table to 15-600 arcsec and 1000-1500000 km over 1800-2050, plan94 to
// 4-86 arcsec) were measured to differ by, 1900-2050, with a margin of about a half; past
// 2050, where the table's span ends, 1.6 times that. A wrong digit in the table or a slip in
// the solution is off by degrees.
struct Bound {
    const char* name;
    Thing thing;
    double arcsec, km;         // to 2050
    double jpl_arcsec, jpl_km; // JPL's stated error of the table, 1800-2050
};
const Bound bounds[8] = {{"Mercury", Thing::Mercury, 36, 2300, 15, 1000},
                         {"Venus", Thing::Venus, 36, 9600, 20, 4000},
                         {"Earth", Thing::Earth, 32, 11000, 20, 6000},
                         {"Mars", Thing::Mars, 130, 52000, 40, 25000},
                         {"Jupiter", Thing::Jupiter, 780, 980000, 400, 600000},
                         {"Saturn", Thing::Saturn, 990, 4200000, 600, 1500000},
                         {"Uranus", Thing::Uranus, 170, 2100000, 50, 1000000},
                         {"Neptune", Thing::Neptune, 100, 2400000, 10, 200000}};

} // namespace

TEST(Ephemeris, EarthAtJ2000) {
    const Vec3 e = body_position(Thing::Earth, j2000, {});
    EXPECT_NEAR(e.x, -0.177171, 5e-7);
    EXPECT_NEAR(e.y, 0.967214, 5e-7);
    EXPECT_NEAR(e.z, 0.000000, 5e-7);
    EXPECT_NEAR(len(e), 0.983307, 5e-7);
    EXPECT_NEAR(mean_anomaly_degrees(2, j2000), -2.47311027, 1e-8);
    // A mean anomaly exactly on 180 degrees is reduced to -180: the Earth's row reaches it
    // when L - peri = 180 + 360 k; L runs at 35999.37 - 0.32 degrees a century from -2.47.
    const double rate = (35999.37244981 - 0.32327364) / 36525;
    const double jd = j2000 + (180 + 2.47311027) / rate;
    const double m = mean_anomaly_degrees(2, jd);
    EXPECT_TRUE(m < -179.99 || m > 179.99) << m;
    EXPECT_LT(m, 180);
}

TEST(Ephemeris, AgainstErfa) {
    FILE* f =
        popen(("cd / && /usr/bin/python3 -c '" + std::string(reference_py) + "'").c_str(), "r");
    ASSERT_NE(f, nullptr);
    double jd, x, y, z;
    int n, rows = 0;
    double worst[9] = {}, worst_km[9] = {}, within[8] = {}, within_km[8] = {};
    while (std::fscanf(f, "%lf %d %lf %lf %lf", &jd, &n, &x, &y, &z) == 5) {
        ++rows;
        const Vec3 want{x, y, z};
        if (n == 9) {
            const Vec3 got = moon_position(jd);
            const double a = arcsec_between(got, want) / 3600;
            worst[8] = std::max(worst[8], a);
            worst_km[8] = std::max(worst_km[8], std::fabs(len(got) - len(want)) / len(want));
            EXPECT_LT(a, 0.5) << "the Moon at " << jd;
            EXPECT_LT(std::fabs(len(got) - len(want)), 0.015 * len(want)) << "the Moon at " << jd;
            continue;
        }
        const Bound& b = bounds[n - 1];
        const Vec3 got = body_position(b.thing, jd, {});
        const double k = jd > 2469807.5 ? 1.6 : 1;
        const double a = arcsec_between(got, want), km = std::fabs(len(got) - len(want)) * au_km;
        worst[n - 1] = std::max(worst[n - 1], a);
        worst_km[n - 1] = std::max(worst_km[n - 1], km);
        if (jd <= 2469807.5) {
            within[n - 1] = std::max(within[n - 1], a);
            within_km[n - 1] = std::max(within_km[n - 1], km);
        }
        EXPECT_LT(a, k * b.arcsec) << b.name << " at " << jd;
        EXPECT_LT(km, k * b.km) << b.name << " at " << jd;
    }
    EXPECT_EQ(pclose(f), 0) << "python3-erfa runs";
    EXPECT_EQ(rows, 900);
    for (int i = 0; i < 8; ++i)
        std::printf("%-8s worst %7.1f arcsec, %9.0f km; to 2050 %7.1f arcsec, %9.0f km (JPL's "
                    "stated error 1800-2050: %4.0f arcsec, %7.0f km)\n",
                    bounds[i].name, worst[i], worst_km[i], within[i], within_km[i],
                    bounds[i].jpl_arcsec, bounds[i].jpl_km);
    std::printf("Moon     worst %7.3f degrees, %.2f %% of its distance\n", worst[8],
                100 * worst_km[8]);
}

TEST(Ephemeris, MoonAndStyles) {
    const double jd = 2460000.5;
    const Scene_Scale real, drawn = scale_of_style(true);
    const Vec3 e = body_position(Thing::Earth, jd, real);
    const double near = len(sub(body_position(Thing::Moon, jd, real), e));
    const double far = len(sub(body_position(Thing::Moon, jd, drawn), e));
    EXPECT_NEAR(far / near, 30, 1e-9);
    EXPECT_NEAR(near * au_km, 384400, 30000);
    EXPECT_NEAR(body_radius(Thing::Moon, drawn) / body_radius(Thing::Moon, real), 220, 1e-9);
    EXPECT_EQ(len(body_position((Thing)9, jd, real)), 0);
}

TEST(Ephemeris, Rotation) {
    // The Earth's pole at J2000 is the equator's pole, the ecliptic's tilt from z.
    const Rotation e = rotation_elements(2, j2000);
    EXPECT_NEAR(e.pole.x, 0, 1e-12);
    EXPECT_NEAR(e.pole.y, 0.39777715575399053, 1e-12);
    EXPECT_NEAR(e.pole.z, 0.917482062146321, 1e-12);
    EXPECT_NEAR(e.w, 190.147 * M_PI / 180, 1e-12);
    for (int i = 0; i < 8; ++i) {
        const Rotation r = rotation_elements(i, 2460000.25 + 17.3 * i);
        EXPECT_NEAR(len(r.pole), 1, 1e-12) << i;
        EXPECT_GE(r.w, 0) << i;
        EXPECT_LT(r.w, 2 * M_PI) << i;
    }
    // Uranus lies on its side: its pole is near the ecliptic's plane.
    EXPECT_LT(std::fabs(rotation_elements(6, j2000).pole.z), 0.3);
}

TEST(Ephemeris, Visits) {
    const double jd = 2460310.5;
    const Scene_Scale s;
    for (int i = 0; i < thing_count; ++i) {
        const Thing t = (Thing)i;
        SCOPED_TRACE(thing_name(t));
        const Visit v = scene_step(t, jd, false, 3.2, 0.5, s);
        const double out = len(sub(v.camera, v.target));
        const double R = body_radius(t, s);
        EXPECT_NEAR(out, t == Thing::Saturn ? 3.2 * 2.5 * R : 3.2 * R, 1e-9 * out);
        // Seen partly lit, at the phase angles of a tour's visit (75 to 115 degrees from the
        // Sun's direction, a little above the ecliptic); Saturn from its rings' lit side.
        if (t == Thing::Saturn) continue;
        const Vec3 sun = {-v.target.x, -v.target.y, -v.target.z};
        const double c = dot(sub(v.camera, v.target), sun) / (out * len(sun));
        EXPECT_LT(c, std::cos(60 * M_PI / 180));
        EXPECT_GT(c, std::cos(125 * M_PI / 180));
    }
    // Saturn: the view has a part along the pole on the Sun's side of the rings.
    const Visit sat = scene_step(Thing::Saturn, jd, true, 3.2, 0, s);
    Vec3 n = rotation_elements(5, jd).pole;
    const Vec3 sun = {-sat.target.x, -sat.target.y, -sat.target.z};
    if (dot(n, sun) < 0) n = {-n.x, -n.y, -n.z};
    EXPECT_GT(dot(sub(sat.camera, sat.target), n), 0);
}

TEST(Flyby, PlansAreSeededAndMatchTheReference) {
    // Independent arithmetic of the picks, the course's angles and the miss factor, legs -3..40.
    const char* py = R"py(
M = 2**64
def u(b, c):
    x = (b ^ c) % M
    x ^= x >> 31
    x = (x * 0x94d049bb133111eb) % M
    return ((x >> 11) ^ (x >> 40)) * 2.0**-53
G = 0x9e3779b97f4a7c15
# The list by body: Jupiter three times, Saturn three, Uranus and Neptune twice (legs 22, 35 and
# 37 repeat a body under another entry).
body = [5, 5, 5, 6, 6, 6, 7, 7, 8, 8, 4, 2, 3, 1, 0]
for leg in range(-3, 41):
    b = (leg * G) % M
    pick = int(15 * u(b, 0xbf58476d1ce4e5b9))
    if leg > 0 and body[int(15 * u((b - G) % M, 0xbf58476d1ce4e5b9))] == body[pick]:
        pick = (int(15 * u(b, 0x3b69f3fbca42480f)) + 3) % 15
    w = u(b, 0xbcb9652190787c9d)
    print(leg, pick, repr(u(b, 0x7eb08eda39c9cb72)), repr(u(b, 0x3e08d64756aeb12b)), repr(22 * w * w + 2.6))
)py";
    static const Thing bodies[15] = {Thing::Jupiter, Thing::Jupiter, Thing::Jupiter, Thing::Saturn,
                                     Thing::Saturn,  Thing::Saturn,  Thing::Uranus,  Thing::Uranus,
                                     Thing::Neptune, Thing::Neptune, Thing::Mars,    Thing::Earth,
                                     Thing::Moon,    Thing::Venus,   Thing::Mercury};
    FILE* f = popen(("/usr/bin/python3 -c '" + std::string(py) + "'").c_str(), "r");
    ASSERT_NE(f, nullptr);
    long leg;
    int pick, rows = 0;
    double ua, ue, factor;
    const Scene_Scale s;
    while (std::fscanf(f, "%ld %d %lf %lf %lf", &leg, &pick, &ua, &ue, &factor) == 5) {
        ++rows;
        SCOPED_TRACE(leg);
        const Flyby_Leg a = flyby_plan(leg, s), b = flyby_plan(leg, s);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "bit-identical";
        EXPECT_EQ(a.thing, bodies[pick]);
        const double phi = 2 * M_PI * ua, theta = (ue - 0.5) * 50 * M_PI / 180;
        EXPECT_NEAR(a.course.x, std::cos(theta) * std::cos(phi), 1e-12);
        EXPECT_NEAR(a.course.z, std::sin(theta), 1e-12);
        EXPECT_NEAR(len(a.course), 1, 1e-12);
        EXPECT_NEAR(len(a.side), 1, 1e-12);
        EXPECT_NEAR(dot(a.side, a.course), 0, 1e-12);
        const double R = body_radius(a.thing, s) * (a.thing == Thing::Saturn ? 2.3 : 1);
        EXPECT_NEAR(a.miss, factor * R, 1e-12 * a.miss);
        EXPECT_EQ(a.half_len, 7 * a.miss);
        EXPECT_GE(a.miss, 2.6 * R);
        EXPECT_LE(a.miss, 24.6 * R);
    }
    EXPECT_EQ(pclose(f), 0);
    EXPECT_EQ(rows, 44);
}
