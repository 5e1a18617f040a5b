// The planetarium's ephemeris, rotation, visits and flyby legs (see ephem.h).
#include "src/planetarium/ephem.h"

#include <cmath>
#include <cstdlib>

namespace planetarium {

namespace {

// Derives from constant tables and a Julian date where the planets and the Moon stand, how they
// are turned and how large they are drawn, then places cameras around them. The element solver and
// the Moon series feed body_position, which scene_step combines with body_radius and, for Saturn,
// the pole. flyby_plan hashes a leg number instead of using a date and takes just the drawn radius
// from the rest. No state is kept between calls, so their order is free. The element and rotation
// tables leave out the Moon, so their rows part from Thing's values after Earth: Mars is row 3 but
// Thing 4.
constexpr double deg = M_PI / 180;

// JPL's Keplerian elements for approximate positions of the major planets, Table 1 (valid
// 1800-2050, mean ecliptic and equinox of J2000): a (AU), e, I, L, long. perihelion, long. node
// (degrees), then each one's rate per Julian century.
constexpr double elements[8][12] = {
    {0.38709927, 0.20563593, 7.00497902, 252.25032350, 77.45779628, 48.33076593, 0.00000037,
     0.00001906, -0.00594749, 149472.67411175, 0.16047689, -0.12534081},
    {0.72333566, 0.00677672, 3.39467605, 181.97909950, 131.60246718, 76.67984255, 0.00000390,
     -0.00004107, -0.00078890, 58517.81538729, 0.00268329, -0.27769418},
    {1.00000261, 0.01671123, -0.00001531, 100.46457166, 102.93768193, 0.0, 0.00000562, -0.00004392,
     -0.01294668, 35999.37244981, 0.32327364, 0.0},
    {1.52371034, 0.09339410, 1.84969142, -4.55343205, -23.94362959, 49.55953891, 0.00001847,
     0.00007882, -0.00813131, 19140.30268499, 0.44441088, -0.29257343},
    {5.20288700, 0.04838624, 1.30439695, 34.39644051, 14.72847983, 100.47390909, -0.00011607,
     -0.00013253, -0.00183714, 3034.74612775, 0.21252668, 0.20469106},
    {9.53667594, 0.05386179, 2.48599187, 49.95424423, 92.59887831, 113.66242448, -0.00125060,
     -0.00050991, 0.00193609, 1222.49362201, -0.41897216, -0.28867794},
    {19.18916464, 0.04725744, 0.77263783, 313.23810451, 170.95427630, 74.01692503, -0.00196176,
     -0.00004397, -0.00242939, 428.48202785, 0.40805281, 0.04240589},
    {30.06992276, 0.00859048, 1.77004347, -55.12002969, 44.96476227, 131.78422574, 0.00026291,
     0.00005105, 0.00035372, 218.45945325, -0.32241464, -0.00508664},
};

// Radii in km, by Thing.
constexpr double radius_km[thing_count] = {2439.7,  6051.8,  6371.0,  1737.4, 3389.5,
                                           69911.0, 58232.0, 25362.0, 24622.0};

// The IAU 2015 rotation models: right ascension and declination of the pole and its rate per
// century, the prime meridian and its rate per day (degrees).
constexpr double rotation[8][6] = {
    {281.0103, -0.0328, 61.4155, -0.0049, 329.5988, 6.1385108},
    {272.76, 0, 67.16, 0, 160.20, -1.4813688},
    {0.00, -0.641, 90.00, -0.557, 190.147, 360.9856235},
    {317.269202, -0.10927547, 54.432516, -0.05827105, 176.049863, 350.891982443297},
    {268.056595, -0.006499, 64.495303, 0.002413, 284.95, 870.5360000},
    {40.589, -0.036, 83.537, -0.004, 38.90, 810.7939024},
    {257.311, 0, -15.175, 0, 203.81, -501.1600928},
    {299.36, 0, 43.46, 0, 249.978, 541.1397757},
};

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scaled(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(Vec3 a) { return std::sqrt(dot(a, a)); }
// The vector must not be zero, since its length is the divisor.
Vec3 unit(Vec3 a) { return scaled(a, 1 / length(a)); }
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A uniform number in [0, 1) of a leg's hash and a salt.
double uniform(uint64_t b, uint64_t c) {
    // The multiplication is meant to wrap modulo 2^64. The shifted parts are below 2^53 and 2^24,
    // so their exclusive or fits a double exactly and the result stays below 1. Each use passes
    // its own salt, which gives one leg several separate draws.
    uint64_t x = b ^ c;
    x ^= x >> 31;
    x *= 0x94d049bb133111ebull;
    return (double)((x >> 11) ^ (x >> 40)) * 0x1p-53;
}

// Repeated entries act as weights: Jupiter and Saturn each hold 3 of 15 places, Mars one. The
// order is part of every seeded plan, so moving an entry changes the tour, and the test keeps its
// own copy of the list.
constexpr Thing flyby_bodies[15] = {Thing::Jupiter, Thing::Jupiter, Thing::Jupiter, Thing::Saturn,
                                    Thing::Saturn,  Thing::Saturn,  Thing::Uranus,  Thing::Uranus,
                                    Thing::Neptune, Thing::Neptune, Thing::Mars,    Thing::Earth,
                                    Thing::Moon,    Thing::Venus,   Thing::Mercury};

// Gives 0 to 14: even the largest draw, 1 - 2^-53, times 15 rounds to a double just under 15, so
// the index stays inside the list.
int pick_of(uint64_t b) { return (int)std::floor(15 * uniform(b, 0xbf58476d1ce4e5b9ull)); }

} // namespace

const char* thing_name(Thing t) {
    static const char* const names[thing_count] = {"Mercury", "Venus",  "Earth",  "Moon",   "Mars",
                                                   "Jupiter", "Saturn", "Uranus", "Neptune"};
    const int i = (int)t;
    // An unknown value gives an empty string rather than null, because capitals() in
    // instruments.cpp builds a std::string from the result.
    return i >= 0 && i < thing_count ? names[i] : "";
}

Scene_Scale scale_of_style(bool illustrated) {
    // The Moon's offset has to grow along with the bodies: at 220 times its size the Earth is
    // about 1.4 million km in radius and would swallow a Moon left at 384,400 km.
    return illustrated ? Scene_Scale{220, 30, 4, true} : Scene_Scale{};
}

double mean_anomaly_degrees(int row, double jd) {
    if (row < 0 || row > 7) abort(); // a program error
    const double* el = elements[row];
    const double T = (jd - j2000) / 36525;
    const double L = el[3] + el[9] * T, peri = el[4] + el[10] * T;
    // Adding 180 before the reduction and taking it off afterwards centres the range on zero. fmod
    // keeps the sign of its first operand, hence the extra turn below: a difference of -190
    // becomes -10, then 350, and returns 170. A difference of exactly 180 returns -180.
    double m = std::fmod(L - peri + 180, 360);
    if (m < 0) m += 360;
    return m - 180;
}

Vec3 kepler_position(int row, double jd) {
    if (row < 0 || row > 7) abort(); // a program error
    const double* el = elements[row];
    const double T = (jd - j2000) / 36525;
    const double a = el[0] + el[6] * T, e = el[1] + el[7] * T, I = (el[2] + el[8] * T) * deg;
    const double peri = el[4] + el[10] * T, node = el[5] + el[11] * T;
    const double M = mean_anomaly_degrees(row, jd) * deg;
    const double w = (peri - node) * deg, O = node * deg;
    // Kepler's equation E - e sin E = M has no closed solution, so Newton's method refines this
    // first guess. With eccentricities of about 0.2 at most, the divisor 1 - e cos E stays well
    // above zero; the cap of 30 rounds bounds the loop if the tolerance is not met.
    double E = M + e * std::sin(M);
    for (int i = 0; i < 30; ++i) {
        const double dE = (E - e * std::sin(E) - M) / (1 - e * std::cos(E));
        E -= dE;
        if (std::fabs(dE) < 1e-12) break;
    }
    // Position in the orbit's own plane, with the Sun at the origin and x towards perihelion. The
    // matrix below turns it by the argument of perihelion, the inclination and the node into the
    // ecliptic frame.
    const double xp = a * (std::cos(E) - e), yp = a * std::sqrt(1 - e * e) * std::sin(E);
    const double cw = std::cos(w), sw = std::sin(w), cO = std::cos(O), sO = std::sin(O),
                 cI = std::cos(I), sI = std::sin(I);
    return {(cw * cO - sw * sO * cI) * xp + (-sw * cO - cw * sO * cI) * yp,
            (cw * sO + sw * cO * cI) * xp + (-sw * sO + cw * cO * cI) * yp,
            (sw * sI) * xp + (cw * sI) * yp};
}

Vec3 moon_position(double jd) {
    const double T = (jd - j2000) / 36525;
    auto s = [](double d) { return std::sin(d * deg); };
    auto c = [](double d) { return std::cos(d * deg); };
    // The last term takes out the precession of the equinox since J2000, about 1.4 degrees a
    // century; without it the longitude would not share the planets' frame.
    const double lambda = 218.32 + 481267.881 * T + 6.29 * s(135.0 + 477198.87 * T) -
                          1.27 * s(259.3 - 413335.36 * T) + 0.66 * s(235.7 + 890534.22 * T) +
                          0.21 * s(269.9 + 954397.74 * T) - 0.19 * s(357.5 + 35999.05 * T) -
                          0.11 * s(186.5 + 966404.03 * T) - 1.396971 * T;
    const double beta = 5.13 * s(93.3 + 483202.02 * T) + 0.28 * s(228.2 + 960400.89 * T) -
                        0.28 * s(318.3 + 6003.15 * T) - 0.17 * s(217.6 - 407332.21 * T);
    const double pi = 0.9508 + 0.0518 * c(135.0 + 477198.87 * T) +
                      0.0095 * c(259.3 - 413335.36 * T) + 0.0078 * c(235.7 + 890534.22 * T) +
                      0.0028 * c(269.9 + 954397.74 * T);
    // pi is the horizontal parallax in degrees, not the circle constant: the angle the Earth's
    // radius fills from the Moon. Its mean of 0.9508 degrees gives about 384,400 km.
    const double r = 6378.14 / s(pi) / au_km;
    return {r * c(beta) * c(lambda), r * c(beta) * s(lambda), r * s(beta)};
}

Vec3 body_position(Thing t, double jd, const Scene_Scale& sc) {
    switch (t) {
    case Thing::Mercury: return kepler_position(0, jd);
    case Thing::Venus: return kepler_position(1, jd);
    case Thing::Earth: return kepler_position(2, jd);
    // The Moon hangs from the same point that is returned for the Earth, and sc.moon stretches
    // just the offset between them, so the direction from the Earth stays true in either style.
    case Thing::Moon: return add(kepler_position(2, jd), scaled(moon_position(jd), sc.moon));
    case Thing::Mars: return kepler_position(3, jd);
    case Thing::Jupiter: return kepler_position(4, jd);
    case Thing::Saturn: return kepler_position(5, jd);
    case Thing::Uranus: return kepler_position(6, jd);
    case Thing::Neptune: return kepler_position(7, jd);
    }
    return {};
}

Rotation rotation_elements(int index, double jd) {
    // The index is not checked here, so it must be 0 to 7. It is a planet row, not a Thing: Saturn
    // is 5.
    const double* r = rotation[index];
    const double d = jd - j2000, T = d / 36525;
    // The pole drifts per century (T) but the spin is per day (d); mixing the two would put the
    // meridian wildly off.
    double a = r[0] + r[1] * T, dl = r[2] + r[3] * T, w = r[4] + r[5] * d;
    if (index == 7) {
        const double N = 357.85 + 52.316 * T;
        a += 0.7 * std::sin(N * deg);
        dl -= 0.51 * std::cos(N * deg);
        w -= 0.48 * std::sin(N * deg);
    } else if (index == 3) {
        a += 0.419057 * std::sin((79.398797 + 0.5042615 * T) * deg);
        dl += 1.591274 * std::cos((166.325722 + 0.5042615 * T) * deg);
    }
    const double ca = std::cos(a * deg), sa = std::sin(a * deg), cd = std::cos(dl * deg),
                 sd = std::sin(dl * deg);
    Rotation out;
    // Turns the pole from the equatorial frame to the ecliptic one about their shared x axis, by
    // the Earth's tilt. The Earth's own pole, at declination 90, comes out as (0, 0.3978, 0.9175).
    out.pole = {cd * ca, 0.917482062146321 * cd * sa + 0.39777715575399053 * sd,
                -0.39777715575399053 * cd * sa + 0.917482062146321 * sd};
    w = std::fmod(w, 360);
    // Needed for dates before J2000 and for the backward spin of Venus and Uranus: Venus after 200
    // days is at 160.20 - 296.27 = -136.07, which becomes 223.93.
    if (w < 0) w += 360;
    out.w = w * deg;
    return out;
}

double orbit_period_days(int row) {
    if (row < 0 || row > 7) abort(); // a program error
    // The rate is in degrees per century of 36525 days; the Earth's 35999.37 gives 365.256 days.
    return 360 / elements[row][9] * 36525;
}

double body_radius(Thing t, const Scene_Scale& s) {
    const int i = (int)t;
    if (i < 0 || i >= thing_count) abort(); // a program error
    return radius_km[i] / au_km * s.body;
}

Visit scene_step(Thing t, double jd, bool stay, double dist, double sweep, const Scene_Scale& sc) {
    const Vec3 p = body_position(t, jd, sc);
    // Unit vector from the body to the Sun. r below is level with the ecliptic and square to it,
    // so an angle swung from s towards r is close to the phase angle: 0 shows the full lit face,
    // 180 the night side.
    const Vec3 s = scaled(p, -1 / length(p));
    const Vec3 r = unit({-s.y, s.x, 0});
    const double R = body_radius(t, sc);
    Visit v;
    v.target = p;
    if (t == Thing::Saturn) {
        Vec3 n = rotation_elements(5, jd).pole;
        // The pole may point away from the Sun, depending on Saturn's season; flipping it keeps
        // the camera on the sunlit face of the rings.
        if (dot(n, s) < 0) n = scaled(n, -1);
        const double b = (15 + 20 * sweep) * deg;
        const Vec3 d =
            unit(add(add(scaled(s, std::cos(b)), scaled(r, std::sin(b))), scaled(n, 0.6)));
        v.camera = add(p, scaled(d, dist * 2.5 * R));
        return v;
    }
    // As sweep goes from 0 to 1, a stay swings from 40 to 75 degrees and a tour visit from 75 to
    // 115, past half lit.
    const double a = (stay ? 40 + 35 * sweep : 75 + 40 * sweep) * deg;
    const Vec3 d = unit(add(add(scaled(s, std::cos(a)), scaled(r, std::sin(a))), {0, 0, 0.18}));
    v.camera = add(p, scaled(d, dist * R));
    return v;
}

Flyby_Leg flyby_plan(int64_t leg, const Scene_Scale& sc) {
    constexpr uint64_t golden = 0x9e3779b97f4a7c15ull;
    // Wraps modulo 2^64, negative legs included, so b - golden is exactly the previous leg's
    // value. The comparison below therefore needs no stored plan; it looks at that leg's first
    // pick.
    const uint64_t b = (uint64_t)leg * golden;
    int pick = pick_of(b);
    // The list names the giants more than once: the same body under another entry is a repeat.
    if (leg > 0 && flyby_bodies[pick_of(b - golden)] == flyby_bodies[pick])
        pick = ((int)std::floor(15 * uniform(b, 0x3b69f3fbca42480full)) + 3) % 15;
    Flyby_Leg out;
    out.thing = flyby_bodies[pick];
    const double phi = 2 * M_PI * uniform(b, 0x7eb08eda39c9cb72ull);
    // Keeps the course within 25 degrees of the ecliptic, so it is never parallel to z and the
    // cross product below has a length to divide by.
    const double theta = (uniform(b, 0x3e08d64756aeb12bull) - 0.5) * 50 * deg;
    out.course = {std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi),
                  std::sin(theta)};
    const Vec3 v = unit(cross(out.course, {0, 0, 1}));
    const double psi = 2 * M_PI * uniform(b, 0xfd611db4739396e4ull);
    // v and course x v are both unit and square to the course, so any psi gives a unit side across
    // it.
    out.side = add(scaled(v, std::cos(psi)), scaled(cross(out.course, v), std::sin(psi)));
    const double R = body_radius(out.thing, sc) * (out.thing == Thing::Saturn ? 2.3 : 1);
    const double w = uniform(b, 0xbcb9652190787c9dull);
    // Squaring w favours close passes: the factor runs from 2.6 to 24.6, but half the draws fall
    // below 22 * 0.25 + 2.6 = 8.1.
    out.miss = (22 * w * w + 2.6) * R;
    out.half_len = 7 * out.miss;
    return out;
}

} // namespace planetarium
