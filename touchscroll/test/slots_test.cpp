// The shared scroller set with an injected clock: a wheel notch through a panel's slot glides
// to one line and the slot goes once it rests; an owner that sets its offset itself drops its
// slot and the next scroll starts from its value; set_drop; the band lookup; no animation.
#include <gtest/gtest.h>

#include "touchscroll/slots.h"

namespace {

using namespace touchscroll;

Scroll_Event notch_of(double dy, double t) {
    Scroll_Event e;
    e.dy = dy;
    e.t = t;
    return e;
}

// Frames at 60 Hz from `from` until the set rests or `until`; the time it rested (-1: never).
double frames(Scroller_Set& set, double from, double until) {
    for (double t = from; t <= until; t += 1.0 / 60)
        if (!set_tick(set, nullptr, t)) return t;
    return -1;
}

TEST(Slots, NotchesGlideToTheirLinesAndTheSlotGoesAtRest) {
    struct Case {
        const char* what;
        bool no_animation;
        float start;
        double dy; // positive: toward the start
        float extent, end;
    } cases[] = {
        {"a notch down glides one line on", false, 0, -48, 500, 48},
        {"a notch up from 100", false, 100, 48, 500, 52},
        {"past the end the extent holds it", false, 480, -48, 500, 500},
        {"past the start", false, 20, 48, 500, 0},
        {"no animation: at once", true, 0, -48, 500, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scroller_Set set;
        set.no_animation = c.no_animation;
        float offset = c.start;
        Scroller_Slot* slot = set_slot(set, &offset, c.extent, 200);
        feed(slot->scroller, notch_of(c.dy, 1.0), nullptr);
        if (c.no_animation) { EXPECT_FLOAT_EQ(float(slot->scroller.g.pos), c.end); }
        double rested = frames(set, 1.0, 3.0);
        ASSERT_GT(rested, 0) << "still moving after 2 s";
        EXPECT_NEAR(offset, c.end, 0.25);
        EXPECT_TRUE(set.slots.empty());
    }
}

TEST(Slots, OwnerMovesDropTheSlot) {
    Scroller_Set set;
    float offset = 0;
    feed(set_slot(set, &offset, 1000, 200)->scroller, notch_of(-48, 1.0), nullptr);
    EXPECT_TRUE(set_tick(set, nullptr, 1.02));
    EXPECT_GT(offset, 0);
    EXPECT_EQ(set_band(set, &offset), 0);
    // The owner shows another list from its top: the glide is not its any more.
    offset = 0;
    EXPECT_FALSE(set_tick(set, nullptr, 1.04));
    EXPECT_TRUE(set.slots.empty());
    EXPECT_EQ(offset, 0);
    // A slot found again after the owner moved starts from the owner's value.
    float other = 300;
    Scroller_Slot* s = set_slot(set, &other, 1000, 200);
    other = 700;
    s = set_slot(set, &other, 1000, 200);
    EXPECT_EQ(s->scroller.g.pos, 700);
    EXPECT_EQ(s->scroller.state, State::Rest);
    // set_drop: the slot goes and the owner's value is written.
    set_drop(set, &other, 5);
    EXPECT_EQ(other, 5);
    EXPECT_TRUE(set.slots.empty());
    set_drop(set, &other, 6); // without a slot it only writes
    EXPECT_EQ(other, 6);
}

} // namespace
