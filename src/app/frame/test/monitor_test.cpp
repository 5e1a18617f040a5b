// The focused window's monitor looked at again after a focus change or a move: the present
// interval the GPU back end is given by each monitor's refresh rate.
#include <gtest/gtest.h>

#include "src/app/core/app.h"
#include "src/app/frame/frame.h"

namespace {

app::Monitor shown_on;
std::vector<int64_t> intervals;

TEST(Frame, PresentIntervalFollowsTheMonitor) {
    app::App a;
    app::Window w;
    w.handle = &w;
    a.wins.focused = &w;
    a.wins.sys.monitor_of = [](void*, app::Monitor* m) {
        *m = shown_on;
        return true;
    };
    a.wins.gfx.present_interval = [](app::App&, int64_t ns) {
        intervals.push_back(ns);
        return true;
    };
    struct Step {
        const char* monitor;
        int refresh;
        bool check_cleared;
        std::vector<int64_t> told; // intervals handed over by this step
    };
    const Step steps[] = {
        {"DP-1", 60, true, {16'666'666}},
        {"DP-1", 60, true, {}},     // the same monitor: nothing new
        {"HDMI-1", 144, false, {}}, // not looked at until a focus change or a move
        {"HDMI-1", 144, true, {6'944'444}},
        {"VGA-1", 1, true, {0}}, // 1 Hz: no pacing
        {"LVDS-1", 0, true, {}}, // rate unknown: the interval stays
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.monitor);
        shown_on.name = s.monitor;
        shown_on.refresh = s.refresh;
        if (s.check_cleared) a.wins.monitor_check_done = false;
        intervals.clear();
        app::monitor_check(a);
        EXPECT_EQ(intervals, s.told);
        EXPECT_TRUE(a.wins.monitor_check_done);
    }
}

int rate_reads = 0;
int primary_hz = 0;

// The refresh rate the frame clock paces by is read from the focused window's monitor, or the
// primary one without a focused window; again after a second, or on another monitor, and not
// in between.
TEST(Frame, RefreshRateReadWhenDue) {
    app::App a;
    app::Window w;
    w.handle = &w;
    a.wins.sys.monitor_of = [](void*, app::Monitor* m) {
        ++rate_reads;
        *m = shown_on;
        return true;
    };
    a.wins.sys.monitors = [] {
        ++rate_reads;
        app::Monitor m;
        m.name = "primary";
        m.refresh = primary_hz;
        return std::vector<app::Monitor>{m};
    };
    struct Step {
        const char* what;
        app::Window* focused;
        const char* monitor; // the focused window's
        int refresh, primary;
        bool aged; // the rate was read more than a second ago
        bool read;
        double hz;
    };
    const Step steps[] = {
        {"no window focused: the primary monitor", nullptr, "DP-1", 75, 50, false, true, 50},
        {"nothing changed", nullptr, "DP-1", 75, 120, false, false, 50},
        {"a focused window on another monitor", &w, "DP-1", 75, 120, false, true, 75},
        {"the same monitor, within the second", &w, "DP-1", 144, 120, false, false, 75},
        {"the same monitor, a second later", &w, "DP-1", 144, 120, true, true, 144},
        {"moved to a monitor with no rate", &w, "HDMI-1", 0, 120, false, true, 60},
        {"a rate below 24 Hz", &w, "VGA-1", 10, 120, false, true, 24},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        a.wins.focused = s.focused;
        a.wins.monitor_seen = shown_on.name = s.monitor;
        shown_on.refresh = s.refresh;
        primary_hz = s.primary;
        if (s.aged) a.wins.refresh.read_at -= 1.5;
        const double before = a.wins.clock.now;
        rate_reads = 0;
        app::frame_clock_prepare(a);
        EXPECT_EQ(rate_reads, s.read ? 1 : 0);
        EXPECT_EQ(a.wins.refresh.hz, s.hz);
        EXPECT_TRUE(a.wins.clock.running);
        EXPECT_GE(a.wins.clock.now, before);
        EXPECT_EQ(app::frame_time(a), a.wins.clock.now);
    }
}

} // namespace
