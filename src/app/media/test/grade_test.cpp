// The colour grade: its table at the ends of each setting, saturation in integers, the frame
// luma, and the worker grading the newest frame it is given.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "src/app/media/grade.h"

namespace {

using namespace app;

TEST(Grade, Tables) {
    struct Case {
        Grade_Values v;
        int in, want;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, 0, 0},       {{0, 0, 100, 100}, 128, 128},
        {{0, 0, 100, 100}, 255, 255},   {{0, 0, 50, 100}, 128, 64}, // gamma 50: the square
        {{50, 0, 100, 100}, 0, 64},     {{-50, 0, 100, 100}, 255, 191},
        {{0, 50, 100, 100}, 64, 1},     {{0, 50, 100, 100}, 191, 254},
        {{0, -50, 100, 100}, 0, 64},    {{0, -50, 100, 100}, 255, 191},
        {{50, 50, 100, 100}, 255, 255}, {{0, 0, 200, 100}, 64, 128},
    };
    for (const Case& c : cases) {
        Grade_Table t = grade_table(c.v);
        EXPECT_NEAR(t[(size_t)c.in], c.want, 1)
            << c.v.brightness << " " << c.v.contrast << " " << c.v.gamma << " at " << c.in;
    }
    Grade_Table identity = grade_table(grade_neutral);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(identity[(size_t)i], i);
}

TEST(Grade, SaturationAndLuma) {
    const Grade_Table identity = grade_table(grade_neutral);
    const uint8_t in[8] = {200, 100, 50, 7, 10, 20, 250, 255};
    uint8_t out[8] = {};
    // Saturation 0: grey L, L, L with alpha kept.
    grade_pixels(identity, grade_saturation_factor(0), in, 8, out, 8);
    const int l0 = (77 * 200 + 150 * 100 + 29 * 50) >> 8, l1 = (77 * 10 + 150 * 20 + 29 * 250) >> 8;
    EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{l0, l0, l0, 7, l1, l1, l1, 255}));
    // Saturation 100 leaves the pixels; 200 doubles the distance from grey, clamped.
    grade_pixels(identity, grade_saturation_factor(100), in, 8, out, 8);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(in, in + 8));
    grade_pixels(identity, grade_saturation_factor(200), in, 8, out, 8);
    EXPECT_EQ(out[0], std::min(255, l0 + 2 * (200 - l0)));
    EXPECT_EQ(out[2], std::max(0, l0 + ((512 * (50 - l0)) >> 8)));
    // Only the whole pixels of the smaller buffer.
    uint8_t small[4] = {1, 1, 1, 1};
    grade_pixels(identity, 256, in, 7, small, 4);
    EXPECT_EQ(small[0], 200);

    std::vector<uint8_t> black(64 * 64 * 4, 0), white(64 * 64 * 4, 255);
    EXPECT_EQ(grade_luma(black.data(), (int64_t)black.size()), 0);
    EXPECT_EQ(grade_luma(white.data(), (int64_t)white.size()), 255);
    EXPECT_EQ(grade_luma(white.data(), 3), 0);
    // Every 97th pixel: a frame lit only between the samples reads black.
    std::vector<uint8_t> between(200 * 4, 0);
    for (size_t i = 1; i < 97; ++i) between[i * 4] = between[i * 4 + 1] = between[i * 4 + 2] = 255;
    EXPECT_EQ(grade_luma(between.data(), (int64_t)between.size()), 0);
}

TEST(Grade, WorkerGradesTheNewestFrame) {
    const int64_t w = 4, h = 2, bytes = w * h * 4;
    std::vector<uint8_t> first((size_t)bytes, 100), out((size_t)bytes, 0);
    Grade_State* g = grade_start(w, h, first, {50, 0, 100, 100}, nullptr);
    auto drained = [&] {
        for (int i = 0; i < 2000; ++i) {
            if (grade_drain(*g, out)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    ASSERT_TRUE(drained());
    const Grade_Table t = grade_table({50, 0, 100, 100});
    EXPECT_EQ(out[0], t[100]);
    EXPECT_EQ(out[3], 100) << "alpha copied";
    std::vector<uint8_t> next((size_t)bytes, 10);
    grade_feed(*g, next.data(), bytes);
    ASSERT_TRUE(drained());
    EXPECT_EQ(out[0], t[10]);
    grade_values(*g, grade_neutral);
    ASSERT_TRUE(drained());
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(grade_count(*g), 3u);
    grade_free(g);
    grade_free(nullptr);
}

} // namespace
