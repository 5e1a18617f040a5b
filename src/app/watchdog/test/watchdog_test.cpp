// The watchdog's busy-stretch rule over made-up samples, its settings, and each App's own.
#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "src/app/core/app.h"
#include "src/app/watchdog/watchdog.h"
#include "test/support/scratch.h"

namespace {

constexpr int64_t s = 1'000'000'000;

// A thread sampled every 5 s using `share` of a core in each step; the rounds that reported it.
std::vector<int> reported_rounds(const std::vector<double>& shares, int limit_s) {
    std::map<int64_t, app::Wd_Thread> threads;
    std::vector<int> rounds;
    int64_t cpu = 0;
    for (size_t i = 0; i <= shares.size(); ++i) {
        if (i > 0) cpu += int64_t(shares[i - 1] * 5 * s);
        const app::Wd_Sample samples[] = {{7, "busy", cpu}, {9, "watchdog", 0}};
        auto found = app::wd_update(threads, samples, int64_t(i) * 5 * s, limit_s, 9);
        EXPECT_EQ(threads.count(9), 0u); // the watchdog never watches itself
        for (int64_t tid : found) {
            EXPECT_EQ(tid, 7);
            rounds.push_back(int(i));
        }
    }
    return rounds;
}

TEST(Watchdog, BusyStretches) {
    // Full speed from the start: past 120 s from the sample before the share reached 0.9.
    EXPECT_EQ(reported_rounds(std::vector<double>(30, 1.0), 120), std::vector<int>{24});
    // 60% and 100% in turn keep the stretch open; 80% of the time is not 90%: never reported.
    std::vector<double> mixed;
    for (int i = 0; i < 40; ++i) mixed.push_back(i % 2 ? 0.6 : 1.0);
    EXPECT_TRUE(reported_rounds(mixed, 30).empty());
    // Once reported, again only after a round below half a core and a new full stretch.
    std::vector<double> twice(10, 1.0);
    twice.push_back(0.7); // not below 0.5: the same stretch
    twice.insert(twice.end(), 10, 1.0);
    twice.push_back(0.2);
    twice.insert(twice.end(), 10, 1.0);
    EXPECT_EQ(reported_rounds(twice, 30), (std::vector<int>{6, 28}));
}

TEST(Watchdog, VanishedThreadsStartAfresh) {
    std::map<int64_t, app::Wd_Thread> threads;
    const app::Wd_Sample one[] = {{1, "a", 0}, {2, "b", 0}};
    app::wd_update(threads, one, 0, 30, 0);
    const app::Wd_Sample later[] = {{2, "b renamed", 5 * s}};
    app::wd_update(threads, later, 5 * s, 30, 0);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[2].name, "b renamed");
    EXPECT_FLOAT_EQ(threads[2].share, 1.0f);
    EXPECT_EQ(threads[2].busy_since_ns, 0); // opened at the sample before
}

TEST(Watchdog, Settings) {
    struct Case {
        const char* text;
        const char* mode;
        int limit;
    };
    const Case cases[] = {
        {"", "report", 120},
        {"watchdog = off\n", "off", 120},
        {"watchdog = Off\nwatchdog_seconds = 10\n", "report", 30},
        {"watchdog_seconds = 7200\n", "report", 3600},
        {"watchdog_seconds = abc\n", "report", 120},
        {"watchdog_seconds = 300\n", "report", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        app::Wd_Settings got = app::wd_settings_from(c.text);
        EXPECT_EQ(got.mode, c.mode);
        EXPECT_EQ(got.limit_s, c.limit);
    }
}

// Two Apps in one process keep their own watchdog: the one started runs, the other does not
// until it is started, and ending one ends that one.
TEST(Watchdog, EachAppHasItsOwn) {
    kivo_test::Temp_Dir home;
    kivo_test::Env_Scope at("KIVOTERM_HOME", home.path.c_str());
    app::App a, b;
    app::watchdog_start(a, false);
    EXPECT_NE(app::watchdog_text(a).find("running true"), std::string::npos);
    EXPECT_NE(app::watchdog_text(b).find("running false"), std::string::npos);
    app::watchdog_start(b, false);
    app::watchdog_end(a);
    EXPECT_NE(app::watchdog_text(a).find("running false"), std::string::npos);
    EXPECT_NE(app::watchdog_text(b).find("running true"), std::string::npos);
}

} // namespace
