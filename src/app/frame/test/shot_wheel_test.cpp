// The scripted wheel step before a screenshot: which texts of KIVOTERM_SHOT_WHEEL are taken;
// and the wheel test's screenshots, KIVOTERM_WHEEL_SHOTS' folder and times.
#include <gtest/gtest.h>

#include "src/app/frame/frame.h"

namespace {

TEST(ShotWheel, Forms) {
    struct Case {
        const char* text;
        bool ok;
        int64_t ms;
        double steps;
    };
    // A delay of 0 and negative or fractional steps are accepted, but each number must fill its
    // side of the colon. 99999999999 would fit an int64_t, so its refusal pins a tighter limit on
    // the delay.
    const Case cases[] = {
        {"1000:3", true, 1000, 3},
        {"0:-2.5", true, 0, -2.5},
        {"250:0.5", true, 250, 0.5},
        {nullptr, false, 0, 0},
        {"", false, 0, 0},
        {"1000", false, 0, 0},
        {":3", false, 0, 0},
        {"1000:", false, 0, 0},
        {"-5:3", false, 0, 0},
        {"10x:3", false, 0, 0},
        {"10:3x", false, 0, 0},
        {"10:nan", false, 0, 0},
        {"99999999999:1", false, 0, 0},
    };
    for (const Case& c : cases) {
        // No accepted row expects -1, so a parser that returns true without writing both results
        // fails here.
        int64_t ms = -1;
        double steps = -1;
        EXPECT_EQ(app::shot_wheel_parse(c.text, &ms, &steps), c.ok) << (c.text ? c.text : "null");
        // After a refusal the two results go unchecked.
        if (!c.ok) continue;
        EXPECT_EQ(ms, c.ms);
        EXPECT_EQ(steps, c.steps);
    }
}

TEST(ShotWheel, WheelShotTimes) {
    struct Case {
        const char* text;
        bool ok;
        const char* folder;
        std::vector<double> times;
    };
    const Case cases[] = {
        {"/tmp/shots|0.5,1,2.25", true, "/tmp/shots", {0.5, 1, 2.25}},
        {"d|0", true, "d", {0}},
        {nullptr, false, "", {}},
        {"", false, "", {}},
        {"/tmp/shots", false, "", {}},
        {"|1", false, "", {}},
        {"d|", false, "", {}},
        {"d|1,,2", false, "", {}},
        {"d|1,x", false, "", {}},
        {"d|-1", false, "", {}},
        {"d|inf", false, "", {}},
    };
    for (const Case& c : cases) {
        std::string folder = "kept";
        // The old 9 must be gone after a success: "d|0" has to give {0}, not {9, 0}.
        std::vector<double> times = {9};
        EXPECT_EQ(app::wheel_shots_parse(c.text, &folder, &times), c.ok)
            << (c.text ? c.text : "null");
        if (!c.ok) {
            // In "d|1,x" the folder part is good and the bad time comes last, so the folder may be
            // stored only once the whole list has parsed.
            EXPECT_EQ(folder, "kept");
            continue;
        }
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(times, c.times);
    }
}

} // namespace
