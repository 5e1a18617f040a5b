// The inverse transforms against their definitions in 64-bit arithmetic, the rows of blocks
// against single blocks, and the vector forms of the 4 × 4 sub-block predictions against the
// portable ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "media/vp8/internal.h"

namespace {

uint64_t xorshift(uint64_t& seed) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
}

// The lossy inverse transform added to pixels, against its definition in 64-bit arithmetic, on
// random blocks up to and past the largest coefficients the 16-bit lanes take, and DC-only ones.
TEST(Vp8Intra, TransformMatchesDefinition) {
    uint64_t seed = 0x13198A2E03707344ull;
    auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    auto mul1 = [](int64_t a) { return ((a * 20091) >> 16) + a; };
    auto mul2 = [](int64_t a) { return (a * 35468) >> 16; };
    auto clamp = [](int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int magnitude : {3, 300, 2047, 2048, 2049, 6000, 32767})
        for (bool dc_only : {false, true})
            for (int n = 0; n < 300; ++n) {
                SCOPED_TRACE(testing::Message() << "up to " << magnitude
                                                << (dc_only ? ", DC only" : "") << ", block " << n);
                int16_t in[16] = {};
                for (int i = 0; i < (dc_only ? 1 : 16); ++i)
                    if (dc_only || next() % 2)
                        in[i] = int16_t(int(next() % uint64_t(2 * magnitude + 1)) - magnitude);
                uint8_t got[4 * 6], want[4 * 6]; // rows six bytes apart
                for (uint8_t& p : got) p = uint8_t(next());
                std::memcpy(want, got, sizeof got);
                int64_t tmp[16];
                for (int i = 0; i < 4; ++i) {
                    const int64_t a = in[i] + in[8 + i], b = in[i] - in[8 + i];
                    const int64_t c = mul2(in[4 + i]) - mul1(in[12 + i]),
                                  d = mul1(in[4 + i]) + mul2(in[12 + i]);
                    tmp[i] = a + d, tmp[4 + i] = b + c, tmp[8 + i] = b - c, tmp[12 + i] = a - d;
                }
                for (int r = 0; r < 4; ++r) {
                    const int64_t* t = tmp + 4 * r;
                    const int64_t a = t[0] + t[2], b = t[0] - t[2];
                    const int64_t c = mul2(t[1]) - mul1(t[3]), d = mul1(t[1]) + mul2(t[3]);
                    const int64_t v[4] = {a + d, b + c, b - c, a - d};
                    for (int k = 0; k < 4; ++k)
                        want[6 * r + k] = clamp(want[6 * r + k] + ((v[k] + 4) >> 3));
                }
                vp8::idct_add(in, got, 6);
                ASSERT_EQ(0, std::memcmp(got, want, sizeof got));
            }
}

// Rows of two and four blocks against the single-block form, whether all, some or none of the
// blocks hold only a DC coefficient.
TEST(Vp8Intra, TransformRowsMatchBlocks) {
    uint64_t seed = 0xA4093822299F31D0ull;
    auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    for (int n = 0; n < 400; ++n) {
        SCOPED_TRACE(testing::Message() << "row " << n);
        int16_t in[4 * 16] = {};
        const int full = int(next() % 5); // blocks with more than a DC coefficient: 0..3, or none
        for (int k = 0; k < 4; ++k) {
            in[16 * k] = int16_t(int(next() % 4001) - 2000);
            if (k == full || (n % 7 == 0 && k == 3))
                for (int i = 1; i < 16; ++i) in[16 * k + i] = int16_t(int(next() % 601) - 300);
        }
        uint8_t got[4 * 16], want[4 * 16];
        for (uint8_t& p : got) p = uint8_t(next());
        for (int blocks : {2, 4}) {
            std::memcpy(want, got, sizeof got);
            uint8_t row[4 * 16];
            std::memcpy(row, got, sizeof got);
            for (int k = 0; k < blocks; ++k) vp8::idct_add(in + 16 * k, want + 4 * k, 16);
            if (blocks == 4) vp8::idct_add_row<4>(in, row, 16);
            else vp8::idct_add_row<2>(in, row, 16);
            ASSERT_EQ(0, std::memcmp(row, want, sizeof row)) << blocks << " blocks";
        }
    }
}

// The vector forms of the 4 × 4 sub-block predictions against the portable ones, every mode on
// random edges and on edges at the ends of the range.
TEST(Vp8Intra, SubBlockPredictionVectorFormMatchesPortable) {
    uint64_t seed = 0x452821E638D01377ull;
    for (int n = 0; n < 3000; ++n) {
        uint8_t above[8], left[4], corner;
        const int kind = n % 4; // random, all 0, all 255, alternating 0 and 255
        auto pixel = [&](int i) {
            return uint8_t(kind == 0   ? xorshift(seed)
                           : kind == 1 ? 0
                           : kind == 2 ? 255
                                       : (i & 1) * 255);
        };
        for (int i = 0; i < 8; ++i) above[i] = pixel(i);
        for (int i = 0; i < 4; ++i) left[i] = pixel(i + 1);
        corner = pixel(3);
        for (int mode = vp8::B_DC; mode <= vp8::B_HU; ++mode) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", edges " << n);
            uint8_t got[4 * 7], want[4 * 7]; // rows seven bytes apart
            for (uint8_t& p : got) p = uint8_t(xorshift(seed));
            std::memcpy(want, got, sizeof got);
            vp8::predict_sub_block(got, 7, above, corner, left, mode);
            vp8::portable::predict_sub_block(want, 7, above, corner, left, mode);
            ASSERT_EQ(0, std::memcmp(got, want, sizeof got));
        }
    }
}

} // namespace
