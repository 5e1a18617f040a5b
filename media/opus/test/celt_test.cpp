// CELT pieces: the FFT against the direct sum for the four plan sizes, the integer square
// root, the leftover-bit energy refinement, and whole frames (silence, bad sizes, resets).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "media/opus/celt.h"

namespace {

// For each size the plan's factor list is checked first, then celt_fft is compared with a sum
// worked out in double from the same input, and last with a single impulse whose spectrum is known
// in closed form.
TEST(CeltFft, PlansMatchTheDirectSum) {
    const struct {
        int n;
        std::vector<int> factors;
    } plans[] = {{480, {4, 4, 2, 3, 5}}, {240, {4, 4, 3, 5}}, {120, {4, 2, 3, 5}}, {60, {4, 3, 5}}};
    for (const auto& p : plans) {
        SCOPED_TRACE(p.n);
        auto plan = std::make_unique<opus::Fft_Plan>();
        opus::fft_plan_init(*plan, p.n);
        EXPECT_EQ(std::vector<int>(plan->factors, plan->factors + plan->factor_count), p.factors);
        std::vector<float> in(2 * size_t(p.n)), out(2 * size_t(p.n));
        uint32_t seed = 7;
        for (float& v : in) {
            seed = opus::lcg_next(seed);
            // The arithmetic shift keeps the top 16 bits with their sign, -32768 to 32767, so
            // inputs lie in [-1, 1). The fixed seed makes each run use the same values.
            v = float(int32_t(seed) >> 16) / 32768.0f;
        }
        opus::celt_fft(*plan, out.data(), in.data());
        double worst = 0;
        for (int k = 0; k < p.n; ++k) {
            // The sum has no 1/n factor, so a transform that scaled its output would fail here.
            std::complex<double> sum = 0;
            for (int j = 0; j < p.n; ++j)
                sum += std::complex<double>(in[2 * j], in[2 * j + 1]) *
                       std::polar(1.0, 2 * std::numbers::pi * j * k / p.n);
            worst =
                std::max(worst, std::abs(sum - std::complex<double>(out[2 * k], out[2 * k + 1])));
        }
        // The bound grows with the size: 1e-4 for 60 points, 8e-4 for 480.
        EXPECT_LT(worst, 1e-4 * p.n / 60);
        // An impulse at 1 gives the positive exponent.
        std::fill(in.begin(), in.end(), 0.0f);
        // Values are interleaved real and imaginary, so index 2 is the real part of sample 1. A
        // negative exponent would flip the sign of out[3] and leave out[2] as it is.
        in[2] = 1;
        opus::celt_fft(*plan, out.data(), in.data());
        EXPECT_NEAR(out[2], std::cos(2 * std::numbers::pi / p.n), 1e-6);
        EXPECT_NEAR(out[3], std::sin(2 * std::numbers::pi / p.n), 1e-6);
    }
}

TEST(CeltPieces, IntegerSquareRoot) {
    const struct {
        uint32_t x, root;
    } cases[] = {{0, 0},
                 {1, 1},
                 {3, 1},
                 {4, 2},
                 {8, 2},
                 {9, 3},
                 {1u << 30, 1u << 15},
                 {4294967295u, 65535},
                 {4294836225u, 65535},
                 {4294836224u, 65534}};
    // The root is rounded down: 4294836225 is 65535 squared, and one less must give 65534.
    for (const auto& c : cases) EXPECT_EQ(opus::isqrt32(c.x), c.root) << c.x;
}

TEST(CeltPieces, LeftoverBitsRefineInTwoPasses) {
    // Stereo, 3 bits left, two priority-0 bands below 8 fine bits: only the first is refined.
    const uint8_t frame[8] = {0, 0, 0, 0, 0, 0, 0, 0xFF};
    opus::Range_Decoder rd;
    opus::range_init(rd, frame, 8);
    // 21 bands for each of two channels, so e[21] is band 0 of the second channel.
    float e[42] = {};
    int fine[21] = {}, prio[21] = {};
    fine[0] = 1;
    fine[1] = 1;
    fine[2] = 8; // never refined
    // Band 0 takes one bit per channel. The one bit left cannot serve both channels, so band 1
    // stays at 0.
    opus::celt_energy_finalise(0, 3, e, fine, prio, 3, rd, 2);
    EXPECT_FLOAT_EQ(e[0], 0.125f); // bit 1: (1 - 0.5) x 2^-2
    EXPECT_FLOAT_EQ(e[21], 0.125f);
    EXPECT_EQ(e[1], 0.0f);
    EXPECT_EQ(rd.nbits_total, 33 + 2);
    opus::celt_energy_finalise(0, 3, e, fine, prio, 1, rd, 2); // fewer bits than channels
    EXPECT_EQ(rd.nbits_total, 33 + 2);
}

TEST(CeltFrames, SilenceBadSizesAndReset) {
    auto d = std::make_unique<opus::Celt_Decoder>();
    opus::celt_init(*d, 2);
    // The 5.0 fill tells samples left alone from samples written as zero.
    std::vector<float> pcm(2 * 960, 5.0f);
    opus::Range_Decoder rd;
    const uint8_t silence[2] = {0xFF, 0xFF};
    opus::range_init(rd, silence, 2);
    opus::celt_decode_frame(*d, rd, 2, pcm.data(), 100); // not a frame size: nothing happens
    EXPECT_EQ(pcm[0], 5.0f);
    opus::celt_decode_frame(*d, rd, 2, pcm.data(), 120);
    for (int i = 0; i < 240; ++i) ASSERT_EQ(pcm[size_t(i)], 0.0f) << i; // silence is exact
    for (int i = 0; i < 42; ++i) EXPECT_EQ(d->band_energy[i], -28.0f);
    // A reset decoder decodes like a fresh one.
    auto fresh = std::make_unique<opus::Celt_Decoder>();
    opus::celt_init(*fresh, 2);
    std::vector<uint8_t> frame(60);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 37 + 11);
    std::vector<float> a(2 * 480), b(2 * 480);
    opus::range_init(rd, frame.data(), 60);
    // This decode only dirties the state that the reset must clear; its samples in a are
    // overwritten below.
    opus::celt_decode_frame(*d, rd, 60, a.data(), 480);
    opus::celt_reset(*d);
    // Decoding advances rd, so it is set back to the start of the frame before each decode.
    opus::range_init(rd, frame.data(), 60);
    opus::celt_decode_frame(*d, rd, 60, a.data(), 480);
    opus::range_init(rd, frame.data(), 60);
    opus::celt_decode_frame(*fresh, rd, 60, b.data(), 480);
    EXPECT_EQ(a, b);
    EXPECT_EQ(d->final_range, fresh->final_range);
}

} // namespace
