// The formula tables of media/mp3/dsp.h, computed in double precision and stored as floats,
// behind a run-once guard. Covered by media/mp3/test/tables_test.cpp.
#include "media/mp3/dsp.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace mp3 {

namespace {

Mp3_Tables table_store;
std::once_flag built_once;
std::atomic<int> builds{0};

constexpr double pi = std::numbers::pi;

void build(Mp3_Tables& t) {
    for (int i = 0; i < 8207; ++i) t.pow43[i] = float(std::pow(double(i), 4.0 / 3.0));
    for (int i = 0; i < 512; ++i) t.gain_pow2[i] = float(std::exp2((i - 400) / 4.0));
    for (int i = 0; i < 18; ++i)
        for (int k = 0; k < 20; ++k)
            t.imdct36_cos[i][k] = k < 18 ? float(std::cos(pi * (2 * i + 1) * (2 * k + 1) / 72)) : 0;
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 12; ++k)
            t.imdct12_cos[i][k] = float(std::cos(pi * (2 * i + 1) * (2 * k + 7) / 24));

    auto long_slope = [](int i) { return std::sin(pi * (i + 0.5) / 36); };
    auto short_slope = [](int i, int s) { return std::sin(pi * (i + 0.5 - s) / 12); };
    for (int i = 0; i < 36; ++i) {
        t.block_window[0][i] = float(long_slope(i));
        t.block_window[1][i] = float(i < 18   ? long_slope(i)
                                     : i < 24 ? 1
                                     : i < 30 ? short_slope(i, 18)
                                              : 0);
        t.block_window[2][i] = 0;
        t.block_window[3][i] = float(i < 6    ? 0
                                     : i < 12 ? short_slope(i, 6)
                                     : i < 18 ? 1
                                              : long_slope(i));
    }
    for (int i = 0; i < 12; ++i) t.short_window[i] = float(std::sin(pi * (i + 0.5) / 12));

    static const double alias_c[8] = {-0.6,   -0.535, -0.33,   -0.185,
                                      -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
        double d = std::sqrt(1 + alias_c[i] * alias_c[i]);
        t.alias_cs[i] = float(1 / d);
        t.alias_ca[i] = float(alias_c[i] / d);
    }
    for (int row = 0; row < 4; ++row) {
        const int n = 16 >> row, denominator = 64 >> row;
        for (int i = 0; i < 16; ++i)
            t.dct_coef[row][i] =
                i < n ? float(1 / (2 * std::cos((2 * i + 1) * pi / denominator))) : 0;
    }
    for (int k = 0; k < 6; ++k) {
        double r = std::tan(k * pi / 12);
        t.is_ratio[k][0] = float(r / (1 + r));
        t.is_ratio[k][1] = float(1 / (1 + r));
    }
    t.is_ratio[6][0] = 1;
    t.is_ratio[6][1] = 0;
    for (int i = 0; i < 64; ++i) t.l12_scale[i] = float(std::exp2(1 - i / 3.0));
    static const int steps[17] = {3,   5,    7,    9,    15,   31,    63,    127,  255,
                                  511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
    for (int i = 0; i < 17; ++i) t.l12_step[i] = float(1.0 / steps[i]);
}

} // namespace

void tables_init() {
    std::call_once(built_once, [] {
        build(table_store);
        builds.fetch_add(1);
    });
}

const Mp3_Tables& tables() { return table_store; }

int tables_builds() { return builds.load(); }

} // namespace mp3
