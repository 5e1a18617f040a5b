// The scroll physics with an injected clock: wheel notches fed to the spring over their
// rhythm, the spring's rest and its cap on stalled frames, the coast's distance, the rubber
// band, finger velocity, settling durations and snap direction, stop events, and random event
// streams that never put a value that is not a number into the position.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "touchscroll/touchscroll.h"

namespace {

using namespace touchscroll;

Glide glide_with(double extent, double pos) {
    Glide g;
    g.extent = extent;
    g.pos = g.target = pos;
    return g;
}

// Steps at 1 ms until `until`.
void run_to(Glide& g, double from, double until) {
    for (double t = from; t <= until + 1e-12; t += 0.001) step(g, t);
}

TEST(Physics, NotchRhythm) {
    struct Case {
        const char* what;
        double first_at, second_at; // second_at < 0: one notch
        double fed_by;              // all pending distance handed over by then
    };
    const Case cases[] = {
        {"an isolated 40 px notch over 50 ms", 1.0, -1, 1.05},
        {"a notch 20 ms after another over 20 ms", 1.0, 1.02, 1.04},
        {"a notch 30 ms after another over 30 ms", 1.0, 1.03, 1.06},
        {"a notch 0.35 s later stands alone again", 1.0, 1.35, 1.40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Glide g = glide_with(10000, 1000);
        notch(g, 40, c.first_at);
        double last = c.first_at;
        if (c.second_at > 0) {
            run_to(g, c.first_at, c.second_at);
            notch(g, 40, c.second_at);
            last = c.second_at;
        }
        double span = c.fed_by - last;
        EXPECT_NEAR(g.feed_speed * span, std::fabs(g.pending), 1e-6);
        step(g, c.fed_by - 0.009);
        EXPECT_GT(std::fabs(g.pending), 0);
        // (the spring steps at 120 Hz: the last piece goes with the step after)
        step(g, c.fed_by + 1.0 / 120);
        EXPECT_EQ(g.pending, 0);
    }
}

TEST(Physics, SpringTargetsAndRest) {
    // Against the pending direction: what was pending is dropped.
    Glide g = glide_with(10000, 1000);
    notch(g, 40, 1.0);
    step(g, 1.01);
    double from = g.spring_target;
    notch(g, -40, 1.015);
    EXPECT_EQ(g.pending, -40);
    EXPECT_DOUBLE_EQ(g.target, from - 40);
    // Past an end: the target clamps and the spring stays inside.
    Glide e = glide_with(100, 90);
    notch(e, 40, 1.0);
    EXPECT_EQ(e.target, 100);
    for (double t = 1.0; t < 2.0; t += 0.001) {
        step(e, t);
        ASSERT_GE(e.pos, 0);
        ASSERT_LE(e.pos, 100);
    }
    EXPECT_FALSE(e.spring);
    EXPECT_EQ(e.pos, 100);
    // A stalled frame of a second advances the spring by 0.25 s, no more.
    Glide a = glide_with(10000, 1000), b = glide_with(10000, 1000);
    notch(a, 400, 1.0);
    notch(b, 400, 1.0);
    step(a, 2.0);
    step(b, 1.25);
    EXPECT_DOUBLE_EQ(a.spring_pos, b.spring_pos);
    EXPECT_DOUBLE_EQ(a.pos, b.pos);
    // With no animation a notch jumps.
    Glide i = glide_with(100, 50);
    i.instant = true;
    notch(i, 80, 1.0);
    EXPECT_EQ(i.pos, 100);
    EXPECT_FALSE(i.spring);
}

TEST(Physics, Coast) {
    struct Case {
        double speed, least, most;
    };
    const Case cases[] = {{1000, 474.5, 499.5}, {640, 294.7, 319.7}, {-640, -319.7, -294.7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Glide g = glide_with(100000, 50000);
        g.momentum = true;
        g.velocity = c.speed;
        g.momentum_time = 1.0;
        double t = 1.0;
        while (step(g, t) && t < 10) t += 1.0 / 60;
        EXPECT_FALSE(g.momentum);
        EXPECT_GE(g.pos - 50000, c.least);
        EXPECT_LE(g.pos - 50000, c.most);
    }
    // A release below 120 px/s does not coast by itself.
    Glide slow = glide_with(1000, 500);
    slow.fling = true;
    slow.velocity = 119;
    slow.touch_time = 1.0;
    EXPECT_TRUE(step(slow, 1.01));
    EXPECT_FALSE(step(slow, 1.05));
    EXPECT_FALSE(slow.momentum);
}

Scroller finger_scroller(double extent, double pos, double limit) {
    Scroller s;
    s.invert = false;
    s.hi = extent;
    s.g.extent = extent;
    s.g.pos = s.g.target = pos;
    s.band_limit = limit;
    return s;
}

Scroll_Event finger(double dy, double t, uint8_t phase = 2) {
    Scroll_Event e;
    e.dy = dy;
    e.precise = true;
    e.phase = phase;
    e.t = t;
    return e;
}

TEST(Physics, RubberBand) {
    EXPECT_NEAR(rubber(60, 300), 29.73, 0.005);
    EXPECT_NEAR(rubber(100, 400), 400 * (1 - 1 / 1.1375), 1e-9);
    EXPECT_NEAR(rubber(-60, 300), -29.73, 0.005);
    EXPECT_EQ(rubber(10, 0), 0);
    for (double x : {0.5, 10.0, 100.0, 1000.0})
        EXPECT_NEAR(rubber_inverse(rubber(x, 300), 300), x, 1e-6);
    // Dragging past the end shows the band; dragging back first unwinds it.
    Scroller s = finger_scroller(1000, 1000, 300);
    feed(s, finger(0, 1.0, 1), nullptr);
    feed(s, finger(60, 1.01), nullptr);
    EXPECT_NEAR(s.band, 29.73, 0.005);
    EXPECT_EQ(s.g.pos, 1000);
    feed(s, finger(-40, 1.02), nullptr);
    EXPECT_NEAR(s.over, 20, 1e-9);
    EXPECT_EQ(s.g.pos, 1000);
    feed(s, finger(-30, 1.03), nullptr);
    EXPECT_EQ(s.over, 0);
    EXPECT_EQ(s.g.pos, 990);
}

TEST(Physics, Velocity) {
    Scroller s;
    EXPECT_EQ(velocity(s), 0);
    s.samples[0] = {1.0, 5};
    s.sample_count = 1;
    EXPECT_EQ(velocity(s), 600);
    // Only the unbroken run within 60 ms before the newest counts.
    s.samples[0] = {0.80, 100};
    s.samples[1] = {1.00, 10};
    s.samples[2] = {1.02, 10};
    s.samples[3] = {1.04, 10};
    s.sample_count = 4;
    EXPECT_NEAR(velocity(s), 20 / 0.04, 1e-9);
    // But always the one before it.
    s.samples[0] = {0.5, 10};
    s.samples[1] = {1.0, 10};
    s.sample_count = 2;
    EXPECT_NEAR(velocity(s), 10 / 0.5, 1e-9);
}

double snap_lines(void*, void*, double position, double direction) {
    double line = 20;
    return direction > 0   ? std::ceil(position / line) * line
           : direction < 0 ? std::floor(position / line) * line
                           : std::round(position / line) * line;
}

// A snap point the given distance ahead in the direction of travel.
double snap_ahead(void* user, void*, double position, double direction) {
    return position + direction * *static_cast<double*>(user);
}

TEST(Physics, Settle) {
    struct Case {
        const char* what;
        double distance, release, duration;
    };
    const Case cases[] = {
        {"20 px at 1000 px/s", 20, 1000, 0.06},
        {"30 px at 600 px/s", 30, 600, 0.15},
        {"10 px at 600 px/s is raised to the shortest", 10, 600, 0.06},
        {"200 px at 600 px/s is cut to the longest", 200, 600, 0.15},
        {"a still release counts as 1 px/s", 1, 0, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (double dir : {1.0, -1.0}) {
            Scroller s = finger_scroller(1000, 500, 300);
            double distance = c.distance;
            s.snap = snap_ahead;
            s.snap_data = &distance;
            s.dir = dir;
            s.release_vel = c.release;
            settle(s, nullptr, 1.0);
            EXPECT_EQ(s.state, State::Settle);
            EXPECT_NEAR(s.g.ease_time, c.duration, 1e-9);
            EXPECT_EQ(s.g.target, 500 + dir * c.distance);
        }
    }
    // A snap point behind the direction of travel is not used; reduced motion never snaps.
    auto behind = [](void*, void*, double position, double) { return position - 5; };
    Scroller b = finger_scroller(1000, 100, 300);
    b.snap = behind;
    b.dir = 1;
    settle(b, nullptr, 1.0);
    EXPECT_EQ(b.state, State::Rest);
    EXPECT_EQ(b.g.pos, 100);
    Scroller r = finger_scroller(1000, 105, 300);
    r.snap = snap_lines;
    r.dir = 1;
    r.reduced = true;
    settle(r, nullptr, 1.0);
    EXPECT_EQ(r.state, State::Rest);
    EXPECT_EQ(r.g.pos, 105);
}

// A stop event halts what runs where it stands: a coast, and a wheel notch's glide.
TEST(Physics, StopHaltsTheMotion) {
    struct Case {
        const char* what;
        bool wheel;
    } cases[] = {{"coast", false}, {"wheel glide", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scroller s = finger_scroller(100000, 5000, 300);
        double out = 0;
        if (c.wheel) {
            Scroll_Event notch;
            notch.dy = 600;
            notch.t = 1.0;
            feed(s, notch, nullptr);
            ASSERT_EQ(s.state, State::Wheel);
        } else {
            s.state = State::Coast;
            s.g.momentum = true;
            s.g.velocity = 2000;
            s.g.momentum_time = 1.0;
        }
        tick(s, &out, nullptr, 1.03);
        double at = s.g.pos;
        ASSERT_NE(at, 5000);
        Scroll_Event stop;
        stop.phase = 5;
        stop.t = 1.03;
        feed(s, stop, nullptr);
        EXPECT_EQ(s.state, State::Rest);
        EXPECT_FALSE(tick(s, &out, nullptr, 1.5));
        EXPECT_DOUBLE_EQ(s.g.pos, at);
    }
}

// Random streams of wheel, touchpad and momentum events with odd values: the position stays
// a number, within [0, extent] once at rest, and everything comes to rest.
TEST(Physics, RandomStreams) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> delta(-300, 300);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int run = 0; run < 200; ++run) {
        Scroller s;
        s.invert = run % 2;
        s.hi = s.g.extent = run % 3 == 0 ? 0 : 5000;
        s.band_limit = 400;
        s.snap = run % 4 == 0 ? snap_lines : nullptr;
        double t = 1.0, out = 0;
        for (int i = 0; i < 60; ++i) {
            Scroll_Event e;
            int k = kind(rng);
            e.dy = k == 9 ? NAN : k == 8 ? INFINITY : delta(rng);
            e.precise = k >= 3;
            e.phase = k >= 3 && k < 7 ? uint8_t(k - 2) : k == 7 ? 5 : 0;
            e.momentum = k == 6 ? 2 : 0;
            t += 0.004 + (i % 7) * 0.01;
            e.t = t;
            feed(s, e, nullptr);
            tick(s, &out, nullptr, t);
            ASSERT_TRUE(std::isfinite(s.g.pos));
            ASSERT_TRUE(std::isfinite(out));
        }
        bool moving = true;
        for (int f = 0; f < 2000 && moving; ++f) moving = tick(s, &out, nullptr, t += 1.0 / 60);
        EXPECT_FALSE(moving) << "run " << run;
        EXPECT_GE(s.g.pos, 0);
        EXPECT_LE(s.g.pos, std::max(s.g.extent, 0.0));
        EXPECT_EQ(s.band, 0);
    }
}

TEST(Physics, GlideReset) {
    Scroller s = finger_scroller(1000, 0, 300);
    glide_reset(s, 400, 1.0, 160);
    EXPECT_EQ(s.state, State::Ease);
    double out = 0;
    tick(s, &out, nullptr, 1.08);
    EXPECT_GT(out, 0);
    EXPECT_LT(out, 400);
    // Half way through, the ease-out has covered seven eighths of the way: 400 × (1 − 0.5³).
    EXPECT_NEAR(out, 350, 1e-6);
    EXPECT_FALSE(tick(s, &out, nullptr, 1.2));
    EXPECT_EQ(out, 400);
    glide_reset(s, 5000, 2.0, 0); // past the end, at once
    EXPECT_EQ(s.g.pos, 1000);
    // A glide that has arrived by now, though no frame moved it there yet: asked again for the
    // same place, it is there at once, at rest, not gliding from where the last frame left it.
    glide_reset(s, 600, 3.0, 160);
    glide_reset(s, 600, 3.5, 160);
    EXPECT_EQ(s.state, State::Rest);
    EXPECT_DOUBLE_EQ(s.g.pos, 600);
    EXPECT_FALSE(tick(s, &out, nullptr, 3.51));
    EXPECT_EQ(out, 600);
}

// A glide asked for while fingers hold the content past an end, or while it bounces back,
// lets go of the band: the glide ends at rest on its target with nothing left of the pull.
TEST(Physics, GlideResetLetsGoOfTheBand) {
    for (double ms : {160.0, 0.0}) {
        for (bool bouncing : {false, true}) {
            SCOPED_TRACE(std::string(bouncing ? "bouncing" : "held") + " " + std::to_string(ms));
            Scroller s = finger_scroller(1000, 1000, 300);
            feed(s, finger(0, 1.0, 1), nullptr);
            feed(s, finger(100, 1.01), nullptr);
            if (bouncing) feed(s, finger(0, 1.02, 3), nullptr);
            ASSERT_GT(s.band, 10);
            ASSERT_EQ(s.state, bouncing ? State::Spring : State::Fingers);
            glide_reset(s, 400, 1.03, ms);
            EXPECT_EQ(s.band, 0);
            EXPECT_EQ(s.over, 0);
            double out = 0, t = 1.03;
            bool moving = true;
            for (int f = 0; f < 100 && moving; ++f) moving = tick(s, &out, nullptr, t += 0.02);
            EXPECT_FALSE(moving);
            EXPECT_EQ(s.state, State::Rest);
            EXPECT_EQ(out, 400);
        }
    }
}

} // namespace
