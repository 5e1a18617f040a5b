// The frame clock's steps and the refresh rates it paces by.
#include "src/app/core/frame_clock.h"

#include <gtest/gtest.h>

#include <cmath>

#include "reducemotion/reducemotion.h"
#include "src/app/core/app.h"
#include "src/app/core/panel_scroll.h"
#include "src/app/platform/platform.h"

namespace {

using app::Frame_Clock;

constexpr double p = 1.0 / 60;

TEST(FrameClock, NextValue) {
    struct Case {
        const char* what;
        Frame_Clock c;
        double now, want;
    };
    const Case cases[] = {
        {"the first frame takes the wall clock", {}, 5.0, 5.0},
        {"on time: a period on", {5.0, 5.0 - p, true}, 5.0 + p, 5.0 + p},
        {"a late wake is followed by a small part of its lateness",
         {5.0, 5.0 - p, true},
         5.0 + 2 * p,
         5.0 + p + p * 0.08},
        {"an early wake still steps nearly a period",
         {5.0, 5.0 - p, true},
         5.0 + p / 2,
         5.0 + p - (p / 2) * 0.08},
        {"more than three periods idle: a jump to the wall clock",
         {5.0, 5.0 - p, true},
         5.0 + 3.5 * p,
         5.0 + 3.5 * p},
        {"under three periods idle is still a step",
         {5.0, 5.0 - p, true},
         5.0 + 2.9 * p,
         5.0 + p + 1.9 * p * 0.08},
        {"many passes in one period: never more than two periods ahead",
         {5.0 + 2 * p, 5.0 + p, true},
         5.0 + p / 4,
         5.0 + p / 4 + 2 * p},
        {"a wall clock that went back: the clock holds", {5.0, 5.0 - p, true}, 4.0, 5.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_NEAR(app::frame_clock_next(k.c, k.now, p), k.want, 1e-9);
    }
}

// Frames paced by a steady refresh with wakes that wander about it: the clock advances by the
// period on average and never goes back.
TEST(FrameClock, SteadyUnderJitter) {
    Frame_Clock c;
    const double jitter[] = {0.004, -0.003, 0.006, 0.0, -0.005, 0.002};
    for (int i = 0; i < 120; ++i) {
        const double wall = 100.0 + i * p + jitter[i % 6];
        const double next = app::frame_clock_next(c, wall, p);
        if (c.running) {
            EXPECT_GE(next, c.now);
            EXPECT_LE(std::fabs(next - wall), 2 * p + 1e-12);
        }
        c = {next, c.now, true};
    }
    EXPECT_NEAR(c.now - c.previous, p, p / 2);
}

TEST(FrameClock, RefreshRates) {
    struct Case {
        int mode_hz;
        double want;
    };
    const Case cases[] = {{0, 60}, {-1, 60}, {1, 24}, {23, 24}, {24, 24}, {144, 144}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode_hz);
        EXPECT_EQ(app::refresh_rate_of(k.mode_hz), k.want);
    }
}

// A panel's glide moves with the frame clock: passes of the loop within one frame leave it
// where it is, and it has arrived once the clock passed its length; also when it starts after
// a rest, while the clock still holds the last frame's time from seconds ago.
TEST(FrameClock, PanelGlideFollowsTheClock) {
    if (reducemotion::platform_reduced()) GTEST_SKIP() << "the desktop asks for reduced motion";
    for (double rest : {0.0, 10.0}) {
        SCOPED_TRACE(rest);
        app::App a;
        app::Window w;
        a.wins.windows.push_back(&w);
        // A glide of 20 s, so that a busy machine's pauses never carry it past its steps.
        const double base = (double)app::monotonic_ns() / 1e9;
        a.wins.clock = {base - rest, base - rest, true};
        float offset = 0;
        app::panel_scroll_by(a, w, &offset, 300, 1000, 20000);
        struct Step {
            double clock;
            const char* what;
        };
        float last = offset;
        const Step steps[] = {
            {base + 10, "half way"}, {base + 10, "the same frame again"}, {base + 100, "arrived"}};
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            a.wins.clock = {s.clock, a.wins.clock.now, true};
            app::panel_scrollers_tick(a);
            if (s.clock == base + 100) {
                EXPECT_FLOAT_EQ(offset, 300);
                EXPECT_TRUE(a.wins.scrollers.slots.empty());
            } else if (s.clock == a.wins.clock.previous) {
                EXPECT_EQ(offset, last);
            } else {
                EXPECT_GT(offset, 0);
                EXPECT_LT(offset, 300);
            }
            last = offset;
        }
    }
}

} // namespace
