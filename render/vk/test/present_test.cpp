// The present thread's parts that need no device: the timing rings read from a count on, and
// the depth a benchmark may ask for (only under tests).
#include <cstdlib>
#include <gtest/gtest.h>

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
