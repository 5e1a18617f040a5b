// The gesture judge: how events become gestures, and the limits of a settle and of a band's
// return, each just inside and just past.
#include "touchscroll/judge.h"

#include <gtest/gtest.h>

namespace {

using touchscroll::Scroll_Event;
using touchscroll::State;
using touchscroll::Trace_Frame;

Scroll_Event wheel(double t, double dy) {
    Scroll_Event e;
    e.t = t;
    e.dy = dy;
    return e;
}

Scroll_Event finger(double t, double dy, uint8_t phase, uint8_t momentum = 0) {
    Scroll_Event e = wheel(t, dy);
    e.precise = true;
    e.phase = phase;
    e.momentum = momentum;
    return e;
}

TEST(Judge, Gestures) {
    struct Case {
        const char* what;
        std::vector<Scroll_Event> events;
        std::vector<int> starts; // the first event of each gesture
    };
    const Case cases[] = {
        {"notches 0.29 s apart", {wheel(0, 48), wheel(0.29, 48)}, {0}},
        {"notches 0.31 s apart", {wheel(0, 48), wheel(0.31, 48)}, {0, 1}},
        {"a touchpad without phases",
         {finger(0, 3, 0), finger(0.2, 3, 0), finger(0.5, 3, 0)},
         {0, 2}},
        {"a notch after touchpad moves", {finger(0, 3, 0), wheel(0.1, 48)}, {0, 1}},
        {"phases and momentum",
         {finger(0, 3, 1), finger(0.01, 3, 2), finger(0.02, 0, 3), finger(0.03, 9, 0, 1),
          finger(0.04, 8, 0, 2), finger(0.05, 0, 0, 3)},
         {0}},
        {"a new touch", {finger(0, 3, 1), finger(0.01, 3, 3), finger(0.02, 3, 1)}, {0, 2}},
        {"a stop joins nothing", {finger(0, 0, 5), wheel(0.1, 48)}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<touchscroll::Gesture> g = touchscroll::gestures_of(c.events);
        std::vector<int> starts;
        for (const touchscroll::Gesture& x : g) starts.push_back((int)x.first);
        EXPECT_EQ(starts, c.starts);
    }
    std::vector<touchscroll::Gesture> g =
        touchscroll::gestures_of({finger(0, 3, 1), finger(0.01, 3, 3), finger(0.05, 9, 0, 1)});
    ASSERT_EQ(g.size(), 1u);
    EXPECT_TRUE(g[0].phased);
    EXPECT_EQ(g[0].end, 3);
}

TEST(Judge, SettleAndBandLimits) {
    touchscroll::Judge_Setup setup;
    setup.cell_h = 16;
    setup.sb_lines = 100;
    // A touch without phases moves one line; the view settles onto it over the given time.
    for (auto [ms, pass] : {std::pair{167, true}, {168, false}}) {
        SCOPED_TRACE(ms);
        std::vector<Scroll_Event> ev = {finger(0, 16, 0)};
        double last = 0.1 + ms / 1000.0 - 1.0 / 60;
        std::vector<Trace_Frame> fr = {{0.05, 0, State::Settle, true},
                                       {0.1, 8, State::Settle, true},
                                       {last, 16, State::Settle, true}};
        touchscroll::Judge_Result r =
            touchscroll::judge(ev, touchscroll::gestures_of(ev), fr, setup);
        EXPECT_NE(r.text.find("settle " + std::to_string(ms) + " ms"), std::string::npos) << r.text;
        EXPECT_EQ(r.failed == 0, pass) << r.text;
        EXPECT_EQ(r.all_good, pass);
    }
    // Past the end of ten lines: the band peaks inside its bound and comes back. The one move
    // of 50 px is a release at 6000 px/s, so the bound is that of where its coast would reach.
    setup.sb_lines = 10;
    setup.start_pos = 160;
    for (auto [ms, pass] : {std::pair{600, true}, {601, false}}) {
        SCOPED_TRACE(ms);
        std::vector<Scroll_Event> ev = {finger(0, 50, 0)};
        std::vector<Trace_Frame> fr = {{0.25, 180, State::Spring, true},
                                       {0.5, 170, State::Spring, true},
                                       {0.25 + ms / 1000.0, 160, State::Rest, true}};
        touchscroll::Judge_Result r =
            touchscroll::judge(ev, touchscroll::gestures_of(ev), fr, setup);
        EXPECT_NE(r.text.find("band at the high end: peak 20.0 px (bound 254.4), back in " +
                              std::to_string(ms) + " ms, 0 over"),
                  std::string::npos)
            << r.text;
        EXPECT_EQ(r.failed == 0, pass) << r.text;
    }
    // Once back, the view coming to rest past the end on the inner side undershoots, however
    // far in; half a pixel is within the end.
    for (auto [in, count] : {std::pair{0.4, 0}, {1.0, 1}, {80.0, 1}}) {
        SCOPED_TRACE(in);
        std::vector<Scroll_Event> ev = {finger(0, 50, 0)};
        std::vector<Trace_Frame> fr = {{0.25, 180, State::Spring, true},
                                       {0.5, 170, State::Spring, true},
                                       {0.8, 160, State::Spring, true},
                                       {0.85, 160 - in, State::Rest, true}};
        touchscroll::Judge_Result r =
            touchscroll::judge(ev, touchscroll::gestures_of(ev), fr, setup);
        EXPECT_NE(r.text.find(std::to_string(count) + " undershoots"), std::string::npos) << r.text;
        EXPECT_EQ(r.failed == 0, count == 0) << r.text;
    }
}

// A touch without phases that lets go fast enough to coast is judged where the coast would
// reach: past the end a band is looked for. Its speed is the scroller's own estimate, which
// takes a single move as that move over 1/120 s.
TEST(Judge, ACoastingReleaseCountsWhereItWouldReach) {
    touchscroll::Judge_Setup setup;
    setup.cell_h = 16;
    setup.sb_lines = 10;
    setup.start_pos = 150;
    struct Case {
        const char* what;
        std::vector<Scroll_Event> events;
        bool band;
    } cases[] = {
        {"one move of 2 px (240 px/s)", {finger(0, 2, 0)}, true},
        {"one move of 0.9 px (108 px/s)", {finger(0, 0.9, 0)}, false},
        {"a slow start, then two quick moves",
         {finger(0, 1, 0), finger(0.2, 1, 0), finger(0.21, 4, 0)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Trace_Frame> fr = {{0.05, 152, State::Fingers, true},
                                       {0.4, 156, State::Rest, true}};
        touchscroll::Judge_Result r =
            touchscroll::judge(c.events, touchscroll::gestures_of(c.events), fr, setup);
        EXPECT_EQ(r.text.find("band at the high end") != std::string::npos, c.band) << r.text;
    }
}

TEST(Judge, WheelNotchesEnd) {
    touchscroll::Judge_Setup setup;
    setup.cell_h = 16;
    setup.sb_lines = 100;
    std::vector<Scroll_Event> ev = {wheel(0, 48), wheel(0.1, 48)};
    // Where the view stops against the notches' sum of six lines: short, on it, a line past,
    // and off a whole line. The move after the spring is the gesture's settle.
    for (auto [end, pass] : {std::pair{80.0, false}, {96.0, true}, {112.0, true}, {113.0, false}}) {
        SCOPED_TRACE(end);
        std::vector<Trace_Frame> fr = {{0.05, 30, State::Wheel, true},
                                       {0.2, end, State::Rest, true}};
        touchscroll::Judge_Result r =
            touchscroll::judge(ev, touchscroll::gestures_of(ev), fr, setup);
        size_t settle = r.text.find(", settle 17 ms moved "), sum = r.text.find("(their sum 6.00)");
        EXPECT_NE(settle, std::string::npos) << r.text;
        EXPECT_NE(sum, std::string::npos) << r.text;
        EXPECT_LT(settle, sum) << r.text;
        EXPECT_EQ(r.failed == 0, pass) << r.text;
    }
    // A wheel gesture that the next one follows within 0.4 s has no settle of its own.
    std::vector<Scroll_Event> two = {wheel(0, 48), wheel(0.1, 48), wheel(0.45, 48)};
    std::vector<Trace_Frame> fr = {{0.2, 48, State::Rest, true}, {0.9, 96, State::Wheel, true}};
    touchscroll::Judge_Result r = touchscroll::judge(two, touchscroll::gestures_of(two), fr, setup);
    EXPECT_EQ(r.gestures, 2);
    ASSERT_NE(r.text.find(", settle "), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find(", settle "), r.text.rfind(", settle ")) << r.text;
    EXPECT_GT(r.text.find(", settle "), r.text.find("gesture 2 ")) << r.text;
}

} // namespace
