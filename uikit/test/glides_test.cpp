// The glide set: an eased offset reaching its target in 160 ms, a notch moving the key at once
// and gliding on, an owner's own value dropping the slot, and a new notch starting from it.
#include <gtest/gtest.h>

#include "uikit/glides.h"

namespace {

TEST(Glides, EaseAndDrop) {
    uikit::Glide_Set set;
    float offset = 0;
    uikit::Glide_Slot* s = uikit::set_slot(set, &offset, 1000);
    uikit::glide_ease(*s, 300, 1.0);
    EXPECT_TRUE(uikit::glides_tick(set, 1.08));
    EXPECT_GT(offset, 0);
    EXPECT_LT(offset, 300);
    EXPECT_FALSE(uikit::glides_tick(set, 1.17));
    EXPECT_EQ(offset, 300);
    EXPECT_TRUE(set.slots.empty());
    // Past the extent: clamped.
    s = uikit::set_slot(set, &offset, 1000);
    uikit::glide_ease(*s, 5000, 2.0);
    uikit::glides_tick(set, 2.5);
    EXPECT_EQ(offset, 1000);
}

TEST(Glides, NotchAndOwnerValue) {
    uikit::Glide_Set set;
    float offset = 100;
    uikit::Glide_Slot* s = uikit::set_slot(set, &offset, 1000);
    uikit::glide_notch(*s, 48, 1.0);
    EXPECT_TRUE(uikit::glides_tick(set, 1.02));
    EXPECT_GT(offset, 100);
    // The owner sets its value: the slot goes at the next tick, and the next notch starts there.
    offset = 500;
    EXPECT_FALSE(uikit::glides_tick(set, 1.03));
    EXPECT_TRUE(set.slots.empty());
    EXPECT_EQ(offset, 500);
    s = uikit::set_slot(set, &offset, 1000);
    uikit::glide_notch(*s, 48, 2.0);
    for (double t = 2.0; t < 3.0; t += 0.01) uikit::glides_tick(set, t);
    EXPECT_EQ(offset, 548);
    // With no animation a notch lands at once.
    set.instant = true;
    s = uikit::set_slot(set, &offset, 1000);
    uikit::glide_notch(*s, 48, 4.0);
    EXPECT_EQ(offset, 596);
}

} // namespace
