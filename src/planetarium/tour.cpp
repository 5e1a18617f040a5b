// The planetarium's camera tours, clocks, glide and comets (see tour.h).
#include "src/planetarium/tour.h"

#include <algorithm>
#include <cmath>

namespace planetarium {

namespace {

constexpr double deg = M_PI / 180;
constexpr double two_pi = 2 * M_PI;
// The start of 2050; a sped-up sky that runs past it returns to the present in tour_camera.
constexpr double jd_2050 = 2469807.5;

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 mul(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(Vec3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero instead of becoming NaN, so callers can test the length afterwards or
// let a degenerate direction drop out of a sum.
Vec3 unit(Vec3 a) {
    const double n = len(a);
    return n > 0 ? mul(a, 1 / n) : Vec3{};
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The input is clamped, so callers may overshoot the range on purpose. Speed and acceleration are
// both zero at the two ends, which hides the joins between moves.
double smootherstep(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * x * (x * (6 * x - 15) + 10);
}

Scene_Camera look_at(Vec3 pos, Vec3 target, double fov_deg) {
    Scene_Camera c;
    c.pos = pos;
    c.fwd = unit(sub(target, pos));
    // This cross product shrinks to zero as the view nears the vertical, so below 1e-6 a fixed
    // right vector stands in and up stays defined.
    Vec3 right = cross(c.fwd, {0, 0, 1});
    if (len(right) < 1e-6) right = {1, 0, 0}; // looking along the pole
    right = unit(right);
    c.up = unit(cross(right, c.fwd));
    c.fov = fov_deg * deg;
    return c;
}

Scene_Camera gaze_camera(const Pose& p, double fov_deg) {
    return look_at(p.pos, add(p.pos, p.gaze), fov_deg);
}

// v turned toward w (both unit) in their plane by the angle a.
Vec3 turned_toward(Vec3 v, Vec3 w, double a) {
    // perp is what remains of w once its part along v is removed. With v and w parallel it is zero
    // and the result is no longer a unit vector, so callers must check the angle first, as
    // flyby_pose does.
    const Vec3 perp = unit(sub(w, mul(v, dot(v, w))));
    return add(mul(v, std::cos(a)), mul(perp, std::sin(a)));
}

// Angles are in degrees, q in AU and T is a Julian date. Order matters: Comet_Ride follows entry
// 0, and the last entry, with e above 1, takes the hyperbolic branch.
constexpr Comet comets[comet_count] = {
    {"2P/Encke", 0.8473254503768646, 0.3385938878875324, 11.34781479358373, 334.0193569909513,
     187.2882229663916, 2461446.727929758},
    {"1P/Halley", 0.9680391976597698, 0.5708071017287936, 162.1944055572577, 59.24015306425647,
     112.1410073123546, 2474038.784029384},
    {"67P/Churyumov-Gerasimenko", 0.649465374066735, 1.2124916456711252, 3.865971804684222,
     36.28535586150582, 22.24003657198439, 2461871.06388737},
    {"12P/Pons-Brooks", 0.954793250830645, 0.7820115844193624, 74.14353244685063, 255.8682940389842,
     199.0404099047608, 2460421.712791129},
    {"C/2023 A3 (Tsuchinshan-ATLAS)", 1.000187629032558, 0.39125605263120783, 139.097819864817,
     21.68368799033902, 308.5882384345779, 2460581.344734285},
};

constexpr Thing tour_order[9] = {Thing::Earth,   Thing::Moon,   Thing::Mars,
                                 Thing::Jupiter, Thing::Saturn, Thing::Uranus,
                                 Thing::Neptune, Thing::Venus,  Thing::Mercury};

} // namespace

const Comet& comet(int i) { return comets[std::clamp(i, 0, comet_count - 1)]; }

// Names are looked up by the enum's value, so this table must keep the enum's order; values out of
// range are clamped to the first or last name.
const char* camera_name(Camera_Choice c) {
    static const char* const names[camera_choices] = {
        "cruise",     "flyby",      "inner",   "outer",   "tour",   "drift",
        "earth_ride", "comet_ride", "sun",     "mercury", "venus",  "earth",
        "moon",       "mars",       "jupiter", "saturn",  "uranus", "neptune"};
    return names[std::clamp((int)c, 0, camera_choices - 1)];
}

// Solves Kepler's equation by Newton's method for the place in the orbit's own plane, with the Sun
// at the origin and x toward perihelion, then rotates that into the ecliptic. Both branches need e
// to differ from 1.
Vec3 comet_position(const Comet& c, double jd) {
    constexpr double k = 0.01720209895;
    double x, y;
    if (c.e < 1) {
        const double a = c.q / (1 - c.e), n = k / std::pow(a, 1.5);
        const double M = std::fmod(n * (jd - c.T), two_pi);
        // Near perihelion with a high e the divisor 1 - e cos E is almost zero and a start at M
        // could overshoot, so the search starts halfway between M and pi on the same side: M = 0.1
        // starts at 1.62.
        double E = c.e >= 0.8 ? (M > 0 ? (M + M_PI) / 2 : (M - M_PI) / 2) : M;
        for (int i = 0; i < 60; ++i) {
            const double d = (E - c.e * std::sin(E) - M) / (1 - c.e * std::cos(E));
            E -= d;
            if (std::fabs(d) < 1e-13) break;
        }
        x = a * (std::cos(E) - c.e);
        y = a * std::sqrt(1 - c.e * c.e) * std::sin(E);
    } else {
        const double a = c.q / (c.e - 1), n = k / std::pow(a, 1.5);
        // M is not wrapped here as it is for an ellipse, because a hyperbolic path never repeats.
        const double M = n * (jd - c.T);
        double H = std::asinh(M / c.e);
        for (int i = 0; i < 80; ++i) {
            const double d = (c.e * std::sinh(H) - H - M) / (c.e * std::cosh(H) - 1);
            H -= d;
            if (std::fabs(d) < 1e-13) break;
        }
        x = a * (c.e - std::cosh(H));
        y = a * std::sqrt(c.e * c.e - 1) * std::sinh(H);
    }
    const double w = c.peri * deg, O = c.node * deg, I = c.i * deg;
    const double cw = std::cos(w), sw = std::sin(w), cO = std::cos(O), sO = std::sin(O),
                 cI = std::cos(I), sI = std::sin(I);
    return {(cw * cO - sw * sO * cI) * x + (-sw * cO - cw * sO * cI) * y,
            (cw * sO + sw * cO * cI) * x + (-sw * sO + cw * cO * cI) * y,
            (sw * sI) * x + (cw * sI) * y};
}

Scene_Camera camera_mix(const Scene_Camera& a, const Scene_Camera& b, double x) {
    const double s = smootherstep(x);
    auto lerp = [s](Vec3 p, Vec3 q) { return add(mul(p, 1 - s), mul(q, s)); };
    Scene_Camera c;
    c.pos = lerp(a.pos, b.pos);
    c.fwd = unit(lerp(a.fwd, b.fwd));
    const Vec3 up = lerp(a.up, b.up);
    // Blending fwd and up separately leaves them not quite perpendicular, so the part of up along
    // fwd is taken out.
    c.up = unit(sub(up, mul(c.fwd, dot(up, c.fwd))));
    c.fov = a.fov * (1 - s) + b.fov * s;
    return c;
}

Scene_Camera orbit_camera(double t, double radius, double period) {
    const double th = two_pi * t / period;
    const Vec3 P{radius * std::cos(th), radius * std::sin(th), 0.06 * radius};
    // A horizontal direction at right angles to the line toward the Sun. Aiming a quarter of the
    // radius along it keeps the Sun off centre; for a radius of 1.7 the aim point is 0.425 AU from
    // it.
    const Vec3 T = unit(cross(mul(P, -1 / len(P)), {0, 0, 1}));
    return look_at(P, mul(T, 0.25 * radius), 46);
}

Pose flyby_pose(int64_t leg, double f, double jd, const Scene_Scale& s) {
    const Flyby_Leg L = flyby_plan(leg, s);
    const Vec3 P = body_position(L.thing, jd, s);
    const Vec3 home = mul(P, -1);
    // The part of the direction to the Sun that is square to the course. It gets a weight of 0.7
    // in side, so the pass favours the planet's sunlit side; when it vanishes, the leg's own side
    // is used.
    const Vec3 across = sub(home, mul(L.course, dot(home, L.course)));
    Vec3 side = L.side;
    if (len(across) > 1e-12) side = unit(add(mul(unit(across), 0.7), mul(L.side, 1 - 0.7)));
    const Vec3 closest = add(P, mul(side, L.miss));
    Pose p;
    // f = 0 is half_len before the closest point, 0.5 is at it and 1 is half_len beyond.
    p.pos = add(closest, mul(L.course, (2 * f - 1) * L.half_len));
    const Vec3 v = unit(sub(P, p.pos));
    // Rounding can push the dot product just past 1, where acos would give NaN.
    const double g = std::acos(std::clamp(dot(v, L.course), -1.0, 1.0));
    p.gaze = v;
    // From f = 0.35 to 0.95 the gaze eases from the planet toward the course, by at most 14
    // degrees. With g at 90 degrees, f = 0.5 gives smootherstep(0.25) = 0.104, a turn of about 9
    // degrees.
    if (g > 1e-6)
        p.gaze = turned_toward(v, L.course, std::min(smootherstep((f - 0.35) / 0.6) * g, 14 * deg));
    return p;
}

// Call this before the first tour_camera with the new choice: it keeps the last camera as the
// glide's start and restarts the path at time 0. Before any frame there is no last camera, so no
// glide begins.
void tour_changed(Tour_State& s, int64_t now) {
    if (s.scene_start != 0) {
        s.glide_from = s.last;
        s.glide_start = now;
    }
    s.tour_start = now;
}

Tour_View tour_camera(Tour_State& s, const Tour_Inputs& in) {
    s.scale = scale_of_style(in.illustrated);
    // Zero means unset for these nanosecond times, so now must not be 0.
    if (s.scene_start == 0) s.scene_start = in.now;
    if (s.tour_start == 0) s.tour_start = in.now;
    Tour_View out;
    out.t = s.hold ? s.hold_s : (double)(in.now - s.tour_start) / 1e9;
    const double mult = in.speed == 1 ? 3600 : (in.speed == 2 ? 86400 : 1);
    const double real_jd = (double)in.wall_s / 86400 + 2440587.5;
    double jd = real_jd;
    // A sped-up sky advances from the previous frame's date, so a change between the faster speeds
    // alters the rate without a jump. Speed 0 reads the wall clock directly and so returns to the
    // present at once.
    if (in.speed != 0 && s.sky_at != 0) {
        jd = s.sky_jd + mult * ((double)(in.now - s.sky_at) / 1e9) / 86400;
        if (jd > jd_2050) jd = real_jd;
    }
    s.sky_jd = jd, s.sky_at = in.now;
    out.jd = jd;
    // Reduced motion freezes only the path's time; jd and out.t run on.
    const double t = in.reduced ? 0 : out.t;
    const Scene_Scale& sc = s.scale;
    const Camera_Choice choice = (Camera_Choice)std::clamp(in.camera, 0, camera_choices - 1);
    Scene_Camera cam;
    switch (choice) {
    case Camera_Choice::Cruise: {
        const double th = two_pi * t / 600, r = 5.3 + 4.6 * std::sin(two_pi * t / 1300);
        const double h = 0.08 + 0.05 * std::sin(two_pi * t / 470);
        const Vec3 P{r * std::cos(th), r * std::sin(th), r * h};
        const double k = 0.22 + 0.09 * std::sin(two_pi * t / 380);
        const Vec3 T = unit(cross(mul(unit(P), -1), {0, 0, 1}));
        cam = look_at(P, mul(T, k * r), 42);
        double best = 1e30, second = 1e30;
        Thing first = Thing::Earth, next = Thing::Earth;
        for (int i = 0; i < thing_count; ++i) {
            // The Moon is so near the Earth that it would take one of the two nearest places
            // whenever the Earth did.
            if ((Thing)i == Thing::Moon) continue;
            const double d = len(sub(body_position((Thing)i, jd, sc), P));
            if (d < best) {
                // The old nearest must move to second place before it is overwritten.
                second = best, next = first;
                best = d, first = (Thing)i;
            } else if (d < second) {
                second = d, next = (Thing)i;
            }
        }
        out.target = first, out.bound = next;
        break;
    }
    case Camera_Choice::Flyby: {
        // A leg lasts 160 s: 110 s of pass, then a 50 s glide to the next leg's pose at f = 0. The
        // next leg starts from that same pose, so there is no jump at 160 s.
        const int64_t n = (int64_t)std::floor(t / 160);
        const double u = t - 160 * (double)n;
        const Flyby_Leg leg = flyby_plan(n, sc);
        out.target = out.bound = leg.thing;
        if (u <= 110) {
            cam = gaze_camera(flyby_pose(n, u / 110, jd, sc), 40);
        } else {
            cam = camera_mix(gaze_camera(flyby_pose(n, 1, jd, sc), 40),
                             gaze_camera(flyby_pose(n + 1, 0, jd, sc), 40), (u - 110) / 50);
            out.target = out.bound = flyby_plan(n + 1, sc).thing;
        }
        break;
    }
    case Camera_Choice::Inner:
        cam = orbit_camera(t, 1.7, 900);
        out.target = Thing::Earth, out.bound = Thing::Mars;
        break;
    case Camera_Choice::Outer:
        cam = orbit_camera(t, 11, 1800);
        out.target = Thing::Saturn, out.bound = Thing::Jupiter;
        break;
    case Camera_Choice::Tour: {
        const double stop = (double)in.stay_s + 40;
        const int64_t n = (int64_t)std::floor(t / stop);
        const double u = t - (double)n * stop, stay = (double)in.stay_s;
        const Thing here = tour_order[n % 9], next = tour_order[(n + 1) % 9];
        out.target = here, out.bound = next;
        // The progress is capped at 1, so during the travel this body's view holds its final pose.
        const Visit a = scene_step(here, jd, false, 3.2, std::min(u / stay, 1.0), sc);
        if (u <= stay) {
            cam = look_at(a.camera, a.target, 38);
            break;
        }
        const double s1 = smootherstep((u - stay) / 40);
        out.bound_fraction = s1;
        const Visit b = scene_step(next, jd, false, 3.2, 0, sc);
        // The aim stays on the old body until s1 reaches 1/7 and is fully on the new one from 6/7.
        const double s2 = smootherstep(1.4 * s1 - 0.2);
        const Vec3 T = add(mul(a.target, 1 - s2), mul(b.target, s2));
        const double dA = len(sub(a.camera, a.target)), dB = len(sub(b.camera, b.target));
        // Distances blend by their logarithms, so zooming feels even across very different body
        // sizes. bump is 0 at both ends, matching the stops, and 1 midway, where the camera pulls
        // back to half the gap between the bodies, or dA if larger.
        const double half = len(sub(b.target, a.target)) / 2, bump = 4 * s1 * (1 - s1);
        const double dist = std::exp((1 - bump) * (std::log(dA) * (1 - s1) + std::log(dB) * s1) +
                                     bump * std::log(std::max(dA, half)));
        Vec3 dir = add(mul(sub(a.camera, a.target), 1 - s1), mul(sub(b.camera, b.target), s1));
        // Opposite viewing directions cancel midway, so north takes over.
        dir = len(dir) < 1e-12 ? Vec3{0, 0, 1} : unit(dir);
        cam = look_at(add(T, mul(dir, dist)), T, 38);
        break;
    }
    case Camera_Choice::Drift: {
        const double a = two_pi * t / 2400;
        cam = look_at({7.5 * std::cos(a), 7.5 * std::sin(a), 4.2}, {0, 0, 0}, 50);
        break;
    }
    case Camera_Choice::Earth_Ride: {
        const Vec3 E = kepler_position(2, jd);
        const Vec3 V = unit(sub(kepler_position(2, jd + 0.5), kepler_position(2, jd - 0.5)));
        // The camera swings up to 1.1 radians either side of straight behind the Earth's motion;
        // at t = 0 it trails by 9 radii and sits 2.5 radii up.
        const double al = 1.1 * std::sin(two_pi * t / 600), R = body_radius(Thing::Earth, sc);
        const Vec3 d = unit(sub(mul(unit(E), std::sin(al)), mul(V, std::cos(al))));
        cam = look_at(add(add(E, mul(d, 9 * R)), {0, 0, 2.5 * R}), add(E, mul(V, 2 * R)), 40);
        out.target = Thing::Earth, out.bound = Thing::Moon;
        break;
    }
    case Camera_Choice::Comet_Ride: {
        const Comet& c = comets[0];
        const Vec3 C = comet_position(c, jd);
        const Vec3 V = unit(sub(comet_position(c, jd + 0.5), comet_position(c, jd - 0.5)));
        // w is the length unit for the whole framing, and it grows as the comet nears the Sun:
        // 0.0012 AU at r = 1, about 0.013 at 0.34. The floor of 0.25 on r limits it.
        const double r = len(C), w = 0.0012 / std::pow(std::max(r, 0.25), 2.2);
        const Vec3 Ch = unit(C), N = unit(cross(Ch, V));
        const double swing = 1 + 0.3 * std::sin(two_pi * t / 900);
        const Vec3 P = add(C, mul(add(add(mul(N, 40 * swing), mul(V, 25)), mul(Ch, -10)), w));
        cam = look_at(P, add(C, mul(Ch, 30 * w)), 44);
        break;
    }
    case Camera_Choice::Sun: {
        const double a = two_pi * t / 1800, K = sun_radius_au * sc.sun;
        cam = look_at(mul({16 * std::cos(a), 16 * std::sin(a), 1.92}, K),
                      mul({-std::sin(a), std::cos(a), 0}, 2.6 * K), 46);
        break;
    }
    default: {
        static const Thing bodies[9] = {Thing::Mercury, Thing::Venus,  Thing::Earth,
                                        Thing::Moon,    Thing::Mars,   Thing::Jupiter,
                                        Thing::Saturn,  Thing::Uranus, Thing::Neptune};
        // This relies on the enum listing Mercury to Neptune consecutively in the order of bodies.
        // A choice added without its own case would land here and index outside the table.
        const Thing b = bodies[(int)choice - (int)Camera_Choice::Mercury];
        const Visit v = scene_step(b, jd, true, 3.2, 0.5 + 0.5 * std::sin(two_pi * t / 480), sc);
        cam = look_at(v.camera, v.target, 38);
        out.target = out.bound = b;
        break;
    }
    }
    if (s.glide_start != 0) {
        const double x = (double)(in.now - s.glide_start) / 1e9 / 6;
        // The glide mixes toward the new path's moving camera, so it meets that path without a
        // jump after six seconds.
        if (x < 1) cam = camera_mix(s.glide_from, cam, x);
        else s.glide_start = 0;
    }
    // Stored after the mix, so a change in the middle of a glide starts the next one from the view
    // on screen.
    s.last = cam;
    out.cam = cam;
    return out;
}

} // namespace planetarium
