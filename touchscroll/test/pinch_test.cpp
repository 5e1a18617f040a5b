// The pinch queue: order, the 64-sample ring dropping the oldest, and the text size a run of
// samples leads to (fractional steps add up, the size stays within 8..48, an end closes the
// gesture so the next one starts from the size the text has then).
#include <gtest/gtest.h>

#include "touchscroll/pinch.h"

using namespace touchscroll;

TEST(Pinch, RingKeepsTheLast64InOrder) {
    Pinch_Queue q;
    for (int i = 0; i < 65; ++i) sample_push(q, {double(i), Pinch_Changed, double(i), 7});
    Pinch_Sample s;
    ASSERT_TRUE(sample_pop(q, &s));
    EXPECT_EQ(s.amount, 1); // the first was dropped
    EXPECT_EQ(s.spare, 0u);
    int n = 1;
    while (sample_pop(q, &s)) EXPECT_EQ(s.amount, ++n);
    EXPECT_EQ(n, 64);
    EXPECT_FALSE(sample_pop(q, &s));
}

TEST(Pinch, TextSize) {
    const struct {
        const char* what;
        std::vector<Pinch_Sample> samples;
        double size, want;
    } cases[] = {
        {"nothing waits", {}, 14, 14},
        {"5 % larger", {{0.05, Pinch_Changed, 0, 0}}, 14, 14.7},
        {"small steps add up", {{0.02, 2, 0, 0}, {0.02, 2, 0, 0}, {0.02, 2, 0, 0}}, 10, 10.612080},
        {"smaller", {{-0.5, 2, 0, 0}}, 14, 8},
        {"at most 48", {{2.0, 2, 0, 0}}, 30, 48},
        {"a lift alone changes nothing", {{0, Pinch_Ended, 0, 0}}, 14, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pinch_Queue q;
        Pinch_Gesture g;
        for (const Pinch_Sample& s : c.samples) sample_push(q, s);
        EXPECT_NEAR(pinch_apply(q, g, c.size), c.want, 1e-6);
    }
    // During a gesture the fractional size carries over between frames even when the window
    // rounds its text to whole pixels; after the lift the next pinch starts from the text.
    Pinch_Queue q;
    Pinch_Gesture g;
    sample_push(q, {0.03, 2, 0, 0});
    double shown = pinch_apply(q, g, 14); // 14.42, drawn at 14
    EXPECT_NEAR(shown, 14.42, 1e-9);
    sample_push(q, {0.03, 2, 0, 0});
    EXPECT_NEAR(pinch_apply(q, g, 14), 14.8526, 1e-9);
    sample_push(q, {0, Pinch_Ended, 0, 0});
    pinch_apply(q, g, 15);
    EXPECT_FALSE(g.active);
    sample_push(q, {0.1, 2, 0, 0});
    EXPECT_NEAR(pinch_apply(q, g, 15), 16.5, 1e-9);
}
