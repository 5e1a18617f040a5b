// The formula tables: values the standard's definitions give at chosen points, the window
// shapes at their joints, and one build for any number of threads. Covers media/mp3/dsp.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "media/mp3/dsp.h"

namespace {

TEST(Mp3Tables, Values) {
    mp3::tables_init();
    const mp3::Mp3_Tables& t = mp3::tables();
    EXPECT_EQ(t.pow43[0], 0.0f);
    EXPECT_EQ(t.pow43[1], 1.0f);
    EXPECT_EQ(t.pow43[8], 16.0f);
    EXPECT_EQ(t.pow43[27], 81.0f);
    EXPECT_NEAR(t.pow43[8206], 165516.8, 0.1);
    EXPECT_EQ(t.gain_pow2[400], 1.0f);
    EXPECT_EQ(t.gain_pow2[404], 2.0f);
    EXPECT_EQ(t.gain_pow2[396], 0.5f);
    EXPECT_EQ(t.imdct36_cos[0][0], float(std::cos(M_PI / 72)));
    EXPECT_EQ(t.imdct36_cos[17][19], 0.0f);
    EXPECT_EQ(t.imdct12_cos[0][0], float(std::cos(7 * M_PI / 24)));
    EXPECT_EQ(t.block_window[1][18], 1.0f);
    EXPECT_EQ(t.block_window[1][35], 0.0f);
    EXPECT_EQ(t.block_window[3][0], 0.0f);
    EXPECT_EQ(t.block_window[3][12], 1.0f);
    EXPECT_EQ(t.block_window[0][17], float(std::sin(M_PI * 17.5 / 36)));
    EXPECT_EQ(t.block_window[1][24], float(std::sin(M_PI * 6.5 / 12)));
    for (float w : t.block_window[2]) EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(t.short_window[0], float(std::sin(M_PI * 0.5 / 12)));
    EXPECT_NEAR(t.alias_cs[0], 0.857492925712, 1e-7);
    EXPECT_NEAR(t.alias_ca[0], -0.514495755427, 1e-7);
    EXPECT_NEAR(t.alias_ca[7], -0.003699974674, 1e-9);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(t.alias_cs[i] * t.alias_cs[i] + t.alias_ca[i] * t.alias_ca[i], 1.0, 1e-6);
    EXPECT_EQ(t.dct_coef[0][0], float(1 / (2 * std::cos(M_PI / 64))));
    EXPECT_EQ(t.dct_coef[3][1], float(1 / (2 * std::cos(3 * M_PI / 8))));
    EXPECT_EQ(t.dct_coef[3][2], 0.0f);
    EXPECT_EQ(t.dct_coef[1][8], 0.0f);
    EXPECT_EQ(t.is_ratio[0][0], 0.0f);
    EXPECT_EQ(t.is_ratio[0][1], 1.0f);
    EXPECT_NEAR(t.is_ratio[3][0], 0.5, 1e-7); // tan(pi/4) = 1
    EXPECT_EQ(t.is_ratio[6][0], 1.0f);
    EXPECT_EQ(t.is_ratio[6][1], 0.0f);
    EXPECT_EQ(t.l12_scale[0], 2.0f);
    EXPECT_EQ(t.l12_scale[3], 1.0f);
    EXPECT_EQ(t.l12_scale[63], float(std::exp2(-20.0)));
    EXPECT_EQ(t.l12_step[0], float(1.0 / 3));
    EXPECT_EQ(t.l12_step[16], float(1.0 / 65535));
}

TEST(Mp3Tables, BuiltOnceForManyThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { mp3::tables_init(); });
    for (std::thread& t : threads) t.join();
    mp3::tables_init();
    EXPECT_EQ(mp3::tables_builds(), 1);
}

} // namespace
