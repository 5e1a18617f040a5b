// The planetarium's camera: the tour's stops and travels, the flyby's pass and its glide to the
// next leg, every choice standing still under reduced motion while the sky moves, the sky's
// speed-up and its return to the present, the six-second glide after a change, and the comets
// (the fifth on its hyperbolic branch).
#include <cmath>
#include <gtest/gtest.h>

#include "src/planetarium/tour.h"

using namespace planetarium;

namespace {

constexpr int64_t s = 1'000'000'000;
constexpr int64_t wall = 1'767'225'600; // 2026-01-01

double len(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Tour_Inputs at(double seconds, int camera, int speed = 0) {
    Tour_Inputs in;
    in.now = 1000 * s + (int64_t)(seconds * 1e9);
    in.wall_s = wall + (int64_t)seconds;
    in.camera = camera;
    in.speed = speed;
    return in;
}

bool same(const Scene_Camera& a, const Scene_Camera& b) {
    return len(sub(a.pos, b.pos)) < 1e-12 && len(sub(a.fwd, b.fwd)) < 1e-12 && a.fov == b.fov;
}

} // namespace

TEST(Tour, StopsAndTravels) {
    struct Case {
        double t;
        Thing target, bound;
        double fraction_lo, fraction_hi;
    };
    const Case cases[] = {
        {0, Thing::Earth, Thing::Moon, 0, 0},
        {150, Thing::Earth, Thing::Moon, 0, 0},
        {170, Thing::Earth, Thing::Moon, 0.3, 0.7},
        {189.9, Thing::Earth, Thing::Moon, 0.99, 1},
        {190, Thing::Moon, Thing::Mars, 0, 0},
        {190 * 9, Thing::Earth, Thing::Moon, 0, 0},
        {190 * 8 + 10, Thing::Mercury, Thing::Earth, 0, 0},
    };
    const int tour = (int)Camera_Choice::Tour;
    Tour_State st;
    tour_camera(st, at(0, tour));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const Tour_View v = tour_camera(st, at(c.t, tour));
        EXPECT_EQ(v.target, c.target);
        EXPECT_EQ(v.bound, c.bound);
        EXPECT_GE(v.bound_fraction, c.fraction_lo);
        EXPECT_LE(v.bound_fraction, c.fraction_hi);
        EXPECT_NEAR(len(v.cam.fwd), 1, 1e-9);
        EXPECT_NEAR(v.cam.fov, 38 * M_PI / 180, 1e-12);
        if (c.fraction_hi == 0) {
            // At a stop the camera is 3.2 radii from the body and looks at its centre.
            const Vec3 p = body_position(c.target, v.jd, {});
            const double d = len(sub(v.cam.pos, p));
            const double R = body_radius(c.target, {});
            EXPECT_NEAR(d, (c.target == Thing::Saturn ? 8 : 3.2) * R, 1e-6 * d);
        }
    }
}

TEST(Tour, FlybyPassesThenGlides) {
    const int flyby = (int)Camera_Choice::Flyby;
    Tour_State st;
    tour_camera(st, at(0, flyby));
    const Scene_Scale sc;
    const Tour_View pass = tour_camera(st, at(109, flyby));
    EXPECT_EQ(pass.target, flyby_plan(0, sc).thing);
    const Flyby_Leg leg = flyby_plan(0, sc);
    const Vec3 P = body_position(leg.thing, pass.jd, sc);
    EXPECT_LT(len(sub(pass.cam.pos, P)), leg.half_len * 1.1) << "on its pass";
    const Tour_View glide = tour_camera(st, at(111, flyby));
    EXPECT_EQ(glide.target, flyby_plan(1, sc).thing) << "the next leg's planet";
    // The glide ends where the next leg starts.
    const Tour_View next = tour_camera(st, at(160, flyby));
    EXPECT_EQ(next.target, flyby_plan(1, sc).thing);
    const Vec3 start = flyby_pose(1, 0, next.jd, sc).pos;
    EXPECT_LT(len(sub(next.cam.pos, start)), 1e-9 * len(start));
}

TEST(Tour, ReducedMotionStandsStillWhileTheSkyMoves) {
    for (int camera = 0; camera < camera_choices; ++camera) {
        SCOPED_TRACE(camera_name((Camera_Choice)camera));
        Tour_State st;
        Tour_Inputs a = at(0, camera, 2), b = at(5, camera, 2);
        a.reduced = b.reduced = true;
        const Tour_View va = tour_camera(st, a), vb = tour_camera(st, b);
        EXPECT_NEAR(vb.jd - va.jd, 5, 1e-6) << "a day a second";
        EXPECT_NEAR(vb.t, 5, 1e-9);
        // The path stands at its time-0 pose; only the bodies it follows move with the sky.
        if (camera == (int)Camera_Choice::Cruise || camera == (int)Camera_Choice::Drift ||
            camera == (int)Camera_Choice::Inner || camera == (int)Camera_Choice::Outer ||
            camera == (int)Camera_Choice::Sun) {
            EXPECT_TRUE(same(va.cam, vb.cam));
        }
        EXPECT_NEAR(len(vb.cam.fwd), 1, 1e-9);
        EXPECT_NEAR(len(vb.cam.up), 1, 1e-9);
    }
}

TEST(Tour, SkyClock) {
    Tour_State st;
    const int cruise = (int)Camera_Choice::Cruise;
    const double now_jd = (double)wall / 86400 + 2440587.5;
    EXPECT_NEAR(tour_camera(st, at(0, cruise, 1)).jd, now_jd, 1e-9);
    EXPECT_NEAR(tour_camera(st, at(24, cruise, 1)).jd, now_jd + 1, 1e-6) << "an hour a second";
    EXPECT_NEAR(tour_camera(st, at(25, cruise, 0)).jd, now_jd + 25.0 / 86400, 1e-6)
        << "back to now at once";
    // Passing the start of 2050 snaps back to the present.
    st.sky_jd = 2469807.4;
    EXPECT_NEAR(tour_camera(st, at(26, cruise, 2)).jd, now_jd + 26.0 / 86400, 1e-6);
}

TEST(Tour, ChangesGlideForSixSeconds) {
    Tour_State st;
    const int cruise = (int)Camera_Choice::Cruise, drift = (int)Camera_Choice::Drift;
    const Tour_View before = tour_camera(st, at(30, cruise));
    tour_changed(st, at(30, drift).now);
    const Tour_View mid = tour_camera(st, at(33, drift));
    EXPECT_NE(st.glide_start, 0);
    const Tour_View after = tour_camera(st, at(36.5, drift));
    EXPECT_EQ(st.glide_start, 0) << "the glide ended";
    Tour_State fresh;
    fresh.scene_start = 1;
    fresh.tour_start = at(30, drift).now;
    const Tour_View plain = tour_camera(fresh, at(36.5, drift));
    EXPECT_TRUE(same(after.cam, plain.cam));
    EXPECT_FALSE(same(mid.cam, before.cam));
    EXPECT_NEAR(after.t, 6.5, 1e-9) << "the new path begins at its time 0";
}

TEST(Tour, Comets) {
    for (int i = 0; i < comet_count; ++i) {
        SCOPED_TRACE(comet(i).name);
        const Comet& c = comet(i);
        // At perihelion the comet is q from the Sun; a year on it is farther.
        EXPECT_NEAR(len(comet_position(c, c.T)), c.q, 1e-9);
        const double later = len(comet_position(c, c.T + 365.25));
        EXPECT_GT(later, c.q);
        EXPECT_TRUE(std::isfinite(later));
    }
    EXPECT_GT(comet(4).e, 1) << "the fifth is hyperbolic";
}
