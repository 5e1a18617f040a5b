// The scene's detail by frame cost: the pinned detail, the timeline of falls and climbs at 60 Hz,
// the budgets of other refresh rates, the band that leaves the detail alone, stalls, the median
// of the frame times, and what reads as a number.
#include <gtest/gtest.h>
#include <vector>

#include "src/deepsea/detail.h"

using namespace deepsea;

namespace {

constexpr int64_t s = 1'000'000'000;

double rate_of(void* ctx) { return *static_cast<double*>(ctx); }

struct Frames {
    Detail_State state;
    double rate = 60;
    std::vector<float> times;
    float at(double seconds) {
        Detail_Inputs in;
        in.now = 100 * s + (int64_t)(seconds * (double)s);
        in.rate_hz = rate_of;
        in.ctx = &rate;
        in.frame_times = times;
        return detail_step(state, in);
    }
};

} // namespace

TEST(SceneDetail, Pinned) {
    struct Case {
        const char* text;
        float want; // < 0: ignored
    };
    const Case cases[] = {{"0.5", 0.5f}, {"2", 1}, {"0", 0.05f}, {" 0.3 ", 0.3f},
                          {"abc", -1},   {"", -1}, {"0.5x", -1}, {"nan", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Detail_State st;
        Detail_Inputs in;
        in.now = 7 * s;
        in.pinned = parse_number(c.text);
        if (c.want < 0) {
            EXPECT_FALSE(in.pinned.has_value());
            continue;
        }
        for (int frame = 0; frame < 3; ++frame) EXPECT_FLOAT_EQ(detail_step(st, in), c.want);
        EXPECT_EQ(st.detail, 0) << "the adaptive state is left alone";
    }
}

// At 60 Hz (16.67 ms): frames of 20 ms take the detail down by 0.2 a second to 0.2; frames of
// 11 ms bring it back by 0.05 a second, starting 8 s after the last fall (in floats the fourth
// fall leaves 0.2 and a hair, so the fifth second lowers it once more); between 70 % and 115 %
// of the budget it stays.
TEST(SceneDetail, TimelineAtSixtyHertz) {
    Frames r;
    struct Step {
        double at;
        float times; // the frame times from here on
        float want;
    };
    const Step steps[] = {
        {0, 20, 1},     {0.5, 20, 1},   {1, 20, 0.8f},   {2, 20, 0.6f},
        {3, 20, 0.4f},  {4, 20, 0.2f},  {5, 20, 0.2f},   {6, 11, 0.2f},
        {12, 11, 0.2f}, {13, 11, 0.2f}, {14, 11, 0.25f}, {15, 11, 0.3f},
        {16, 16, 0.3f}, {17, 12, 0.3f}, {18, 19, 0.3f},  {19, 19.5f, 0.2f},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.at);
        r.times.assign(100, st.times);
        EXPECT_NEAR(r.at(st.at), st.want, 1e-5);
    }
    EXPECT_NEAR(r.state.budget, 16.6667f, 1e-3);
    EXPECT_EQ(r.state.cost, 19.5f);
}

TEST(SceneDetail, BudgetsOfOtherRates) {
    struct Case {
        double hz;
        float budget;
    };
    const Case cases[] = {
        {144, 6.9444f}, {0, 16.6667f}, {-5, 16.6667f}, {20, 41.6667f}, {60, 16.6667f}};
    for (const Case& c : cases) {
        Frames r;
        r.rate = c.hz;
        r.times = {5};
        r.at(0);
        r.at(1);
        EXPECT_NEAR(r.state.budget, c.budget, 1e-3) << c.hz;
    }
}

// A stall: evaluations 3 s apart lower by 0.6 at once, 7 s apart by 0.8 at most.
TEST(SceneDetail, Stalls) {
    Frames a;
    a.times = {30};
    a.at(0);
    EXPECT_NEAR(a.at(3), 0.4f, 1e-5);
    Frames b;
    b.times = {30};
    b.at(0);
    EXPECT_NEAR(b.at(7), 0.2f, 1e-5);
    Frames c;
    c.times = {30};
    c.at(0);
    c.at(1);
    EXPECT_NEAR(c.at(6.5), 0.2f, 1e-5);
}

// The cost is the median (the upper middle of an even count); no frames leave it alone.
TEST(SceneDetail, MedianOfTheFrames) {
    struct Case {
        std::vector<float> times;
        float cost;
        float detail;
    };
    const Case cases[] = {
        {{1, 50, 50}, 50, 0.8f},   {{50, 1, 1}, 1, 1}, {{10, 30}, 30, 0.8f},
        {{30, 10, 12, 14}, 14, 1}, {{}, 0, 1},
    };
    for (const Case& c : cases) {
        Frames r;
        r.times = c.times;
        r.at(0);
        EXPECT_NEAR(r.at(1.2), c.detail, 1e-5);
        EXPECT_EQ(r.state.cost, c.cost);
    }
    // A cost standing in for the measurement.
    Frames r;
    r.times = {1};
    Detail_Inputs in;
    in.now = 100 * s;
    in.rate_hz = rate_of;
    in.ctx = &r.rate;
    in.cost_ms = 40;
    detail_step(r.state, in);
    in.now += s;
    EXPECT_NEAR(detail_step(r.state, in), 0.8f, 1e-5);
}
