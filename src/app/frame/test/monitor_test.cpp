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

} // namespace
