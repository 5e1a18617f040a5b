// The present thread's parts that need no device: the timing rings read from a count on, and
// the depth a benchmark may ask for (only under tests).
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

#include "render/vk/pacing.h"
#include "render/vk/present.h"

using namespace render::vk;

TEST(PresentThread, RingSince) {
    auto* ring = new Timing_Ring;
    for (int i = 0; i < 5000; ++i) ring->push(i);
    struct Case {
        int64_t since;
        size_t entries;
        double first;
    };
    const Case cases[] = {
        {4990, 10, 4990}, // the newest entries
        {0, 4096, 904},   // older than the last 4096: only those
        {5000, 0, 0},     // nothing new
    };
    for (const Case& c : cases) {
        std::vector<double> got = ring_since(*ring, c.since);
        ASSERT_EQ(got.size(), c.entries) << c.since;
        if (!got.empty()) {
            EXPECT_EQ(got.front(), c.first) << c.since;
            EXPECT_EQ(got.back(), 4999) << c.since;
        }
    }
    delete ring;
}

TEST(PresentThread, DepthFromTheEnvironmentOnlyUnderTests) {
    struct Case {
        const char* test;
        const char* depth;
        int64_t want;
    };
    const Case cases[] = {
        {"1", "1", 1},     {"1", "3", 3}, {"1", "9", 3}, // the ring holds three passes
        {"1", "0", 2},     {"1", "x", 2}, {"1", "", 2},  {"1", nullptr, 2},
        {nullptr, "1", 2}, {"", "1", 2}, // without the tests' flag it is not read
    };
    for (const Case& c : cases) {
        if (c.test) setenv("KIVO_TEST", c.test, 1);
        else unsetenv("KIVO_TEST");
        if (c.depth) setenv("KIVOTERM_BENCH_DEPTH", c.depth, 1);
        else unsetenv("KIVOTERM_BENCH_DEPTH");
        EXPECT_EQ(present_depth_from_env(), c.want)
            << (c.test ? c.test : "-") << " " << (c.depth ? c.depth : "-");
    }
    unsetenv("KIVOTERM_BENCH_DEPTH");
    setenv("KIVO_TEST", "1", 1);
}

// Pacing on a clock of the test's own: a 60 Hz display whose last blank was seen at `vsync`
// and whose last pass aimed at `deadline`.
TEST(PresentThread, PacingTable) {
    const int64_t ms = 1'000'000, period = 16'666'667, t = 50'000 * ms;
    struct Case {
        const char* name;
        int64_t interval, lead, vsync, late, deadline, now;
        bool paced_before;
        bool begin;
        int64_t want_deadline, wake_at;
        bool paced_after;
    } cases[] = {
        {"no refresh rate", 0, 0, t, 0, t, t + 2 * ms, false, true, 0, 0, false},
        {"pacing off", period, -1, t, 0, t, t + 2 * ms, false, true, 0, 0, false},
        {"no blank seen", period, 0, 0, 0, t, t + 2 * ms, false, true, 0, 0, false},
        {"blank too old", period, 0, t - 1'500 * ms, 0, t, t, false, true, 0, 0, false},
        {"late a moment ago", period, 0, t, t - 100 * ms, t, t + 2 * ms, false, true, 0, 0, false},
        {"early: waits until 4 ms before the blank", period, 0, t, 0, t, t + 2 * ms, false, false,
         t + period, t + period - 4 * ms, true},
        {"inside the lead: begins, still paced", period, 0, t, 0, t, t + 12 * ms, true, true,
         t + period, 0, true},
        {"late: the next blank after now + lead / 2, unpaced", period, 0, t, 0, t, t + 20 * ms,
         true, true, t + 2 * period, 0, false},
        {"a lead above 60 % of the period is cut to it", period, 15 * ms, t, 0, t, t + 2 * ms,
         false, false, t + period, t + period - period * 6 / 10, true},
        {"a benchmark's own lead", period, 8 * ms, t, 0, t, t + 2 * ms, false, false, t + period,
         t + period - 8 * ms, true},
        {"late rest over", period, 0, t, t - 600 * ms, t, t + 2 * ms, false, false, t + period,
         t + period - 4 * ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pacing_State s;
        s.frame_interval = c.interval;
        s.bench_lead = c.lead;
        s.last_vsync = c.vsync;
        s.last_late = c.late;
        s.last_deadline = c.deadline;
        s.paced = c.paced_before;
        Pace p = pace(s, c.now);
        EXPECT_EQ(p.begin, c.begin);
        EXPECT_EQ(p.deadline, c.want_deadline);
        EXPECT_EQ(p.wake_at, c.wake_at);
        EXPECT_EQ(s.paced, c.paced_after);
    }
}

TEST(PresentThread, PassesInFlightAndDrops) {
    struct Case {
        int64_t head, done, tail, depth;
        bool allow, dropped;
    } cases[] = {
        {0, 0, 0, 2, true, false}, {1, 1, 0, 2, true, false},
        {2, 2, 0, 2, false, true}, // depth 2: no third pass while two are unfinished
        {1, 1, 0, 1, false, true}, // depth 1: no second while one is unfinished
        {2, 2, 0, 3, true, false}, {3, 3, 0, 3, false, true},
        {7, 0, 7, 2, true, false}, // seven passes unmarked: one more may go
        {8, 0, 8, 2, false, true}, // eight: the marks would be reused
        {9, 1, 9, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.head << " " << c.done << " " << c.tail << " " << c.depth);
        EXPECT_EQ(passes_allow(c.head, c.done, c.tail, c.depth), c.allow);
        EXPECT_EQ(frame_dropped(c.head, c.done, c.tail, c.depth), c.dropped);
    }
    const int64_t period = 16'666'667;
    EXPECT_TRUE(present_late(30'000'000, period, true));
    EXPECT_FALSE(present_late(25'000'000, period, true));  // exactly 1.5 periods is not late
    EXPECT_FALSE(present_late(30'000'000, period, false)); // only paced frames count
    EXPECT_FALSE(present_late(30'000'000, 0, true));
}

TEST(PresentThread, LeadFromTheEnvironmentOnlyUnderTests) {
    struct Case {
        const char* test;
        const char* lead;
        int64_t want;
    } cases[] = {
        {nullptr, "8", 0}, {"1", "8", 8'000'000}, {"1", "-1", -1'000'000},
        {"1", "x", 0},     {"", "8", 0},          {"1", nullptr, 0},
    };
    for (const Case& c : cases) {
        if (c.test) setenv("KIVO_TEST", c.test, 1);
        else unsetenv("KIVO_TEST");
        if (c.lead) setenv("KIVOTERM_BENCH_LEAD", c.lead, 1);
        else unsetenv("KIVOTERM_BENCH_LEAD");
        EXPECT_EQ(bench_lead_from_env(), c.want)
            << (c.test ? c.test : "-") << " " << (c.lead ? c.lead : "-");
    }
    unsetenv("KIVOTERM_BENCH_LEAD");
    setenv("KIVO_TEST", "1", 1);
}

// A dragged window's size: the swapchain is made again once the size has rested more than
// 120 ms, or once more than 2 s have gone since the drag's first step, and the record starts
// anew after each answer that says so.
TEST(PresentThread, ResizeSettles) {
    constexpr int64_t ms = 1'000'000;
    struct Step {
        int64_t at_ms, width, height;
        bool settled;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one step, then rest",
         {{1000, 800, 600, false}, {1100, 800, 600, false}, {1121, 800, 600, true}}},
        {"a step 120 ms after the last is still resting",
         {{1000, 800, 600, false}, {1120, 800, 600, false}, {1121, 800, 600, true}}},
        {"each step starts the rest again",
         {{1000, 800, 600, false},
          {1100, 810, 600, false},
          {1200, 820, 600, false},
          {1300, 830, 610, false},
          {1421, 830, 610, true}}},
        {"a drag that never rests is served every 2 s",
         {{1000, 800, 600, false},
          {1100, 801, 600, false},
          {2000, 900, 600, false},
          {2990, 990, 600, false},
          {3001, 991, 600, true},
          {3050, 992, 600, false},
          {3200, 992, 600, true}}},
    };
    for (const Case& c : cases) {
        Resize_Settle s;
        for (const Step& st : c.steps)
            EXPECT_EQ(resize_settled(s, st.width, st.height, st.at_ms * ms), st.settled)
                << c.what << " at " << st.at_ms << " ms";
    }
}
