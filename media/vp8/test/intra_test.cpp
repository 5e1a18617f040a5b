// The inverse transforms against their definitions in 64-bit arithmetic, the rows of blocks
// against single blocks, the vector forms of the 4 × 4 sub-block predictions against the
// portable ones; the whole-block predictors at the frame edges, and which blocks the residual
// reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/vp8/internal.h"
#include "media/vp8/test/support.h"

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

// A 2 × 2-macroblock picture with its frame edges, the coded area filled from seed.
struct Edged_Picture {
    std::vector<uint8_t> store[3];
    vp8::Picture pic;
    explicit Edged_Picture(uint64_t seed) {
        vp8::Plane* planes[3] = {&pic.y, &pic.u, &pic.v};
        for (int k = 0; k < 3; ++k) {
            const int64_t side = k ? 16 : 32, border = k ? 16 : 32;
            vp8::Plane& p = *planes[k] = vp8_test::plane_over(store[k], side, side, border);
            for (int64_t y = 0; y < side; ++y) {
                for (int64_t x = 0; x < side; ++x) *p.at(x, y) = uint8_t(xorshift(seed));
                *p.at(-1, y) = 129;
            }
            vp8::borders_set(p);
        }
    }
    uint8_t* y(int64_t x, int64_t yy) { return pic.y.at(x, yy); }
};

TEST(Vp8Intra, WholeBlockPredictorsAtTheFrameEdges) {
    struct Case {
        const char* name;
        int mode;
        int64_t col, row;
        int want; // every pixel, or -1: the average worked out below
    };
    const Case cases[] = {
        {"DC at the top-left corner: 128", vp8::DC_Pred, 0, 0, 128},
        {"DC in row 0: the left pixels only", vp8::DC_Pred, 1, 0, -1},
        {"DC in column 0: the pixels above only", vp8::DC_Pred, 0, 1, -1},
        {"V in row 0: the top edge", vp8::V_Pred, 1, 0, 127},
        {"H in column 0: the left edge", vp8::H_Pred, 0, 1, 129},
        {"TM at the top-left: 129 + 127 - 127", vp8::TM_Pred, 0, 0, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Edged_Picture e(42);
        int want = c.want;
        if (want < 0) {
            int sum = 0;
            for (int i = 0; i < 16; ++i)
                sum += c.row == 0 ? *e.y(16 * c.col - 1, i) : *e.y(i, 16 * c.row - 1);
            want = (sum + 8) >> 4;
        }
        vp8::predict_intra(e.y(16 * c.col, 16 * c.row), e.pic.y.stride, 16, c.mode, c.row > 0,
                           c.col > 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(*e.y(16 * c.col + x, 16 * c.row + y), want) << x << "," << y;
    }
    // Both edges: 32 pixels, shift 5; chroma: 16 pixels, shift 4.
    Edged_Picture e(7);
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += *e.y(15, 16 + i) + *e.y(16 + i, 15);
    vp8::predict_intra(e.y(16, 16), e.pic.y.stride, 16, vp8::DC_Pred, true, true);
    EXPECT_EQ(*e.y(20, 25), (sum + 16) >> 5);
    sum = 0;
    for (int i = 0; i < 8; ++i) sum += *e.pic.u.at(7, 8 + i) + *e.pic.u.at(8 + i, 7);
    vp8::predict_intra(e.pic.u.at(8, 8), e.pic.u.stride, 8, vp8::DC_Pred, true, true);
    EXPECT_EQ(*e.pic.u.at(9, 14), (sum + 8) >> 4);
}

TEST(Vp8Intra, ResidualReachesTheBlocksItNames) {
    struct Case {
        const char* name;
        uint8_t y_mode;
        int block, end;      // the one block given a DC of 64 (adds 8), and its end position
        int64_t plane, x, y; // where the 4 × 4 pixels it changes lie (plane 0 luma, 1 U, 2 V)
    };
    const Case cases[] = {
        {"SPLITMV: a luma block ending at 1 is added, Y2 never runs", vp8::Split_Mv, 6, 1, 0, 8, 4},
        {"block 17 lies in U's right half", vp8::New_Mv, 17, 1, 1, 4, 0},
        {"block 18 in U's bottom half", vp8::New_Mv, 18, 1, 1, 0, 4},
        {"block 19 bottom right", vp8::New_Mv, 19, 1, 1, 4, 4},
        {"block 21 in V", vp8::New_Mv, 21, 1, 2, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Edged_Picture e(3);
        const Edged_Picture before(3);
        vp8::Decoder d;
        d.coeffs[16 * c.block] = 64;
        d.block_end[c.block] = uint8_t(c.end);
        // A Y2 block that would change every luma block if it ran.
        d.coeffs[16 * 24] = 800;
        d.block_end[24] = c.y_mode == vp8::Split_Mv ? 1 : 0;
        vp8::Mb_Info m;
        m.y_mode = c.y_mode;
        vp8::residual_add(d, m, 0, 0, e.pic, false);
        for (int k = 0; k < 3; ++k) {
            const int64_t side = k ? 8 : 16;
            const vp8::Plane& p = k == 0 ? e.pic.y : k == 1 ? e.pic.u : e.pic.v;
            const vp8::Plane& q = k == 0 ? before.pic.y : k == 1 ? before.pic.u : before.pic.v;
            for (int64_t y = 0; y < side; ++y)
                for (int64_t x = 0; x < side; ++x) {
                    const bool inside =
                        k == c.plane && x >= c.x && x < c.x + 4 && y >= c.y && y < c.y + 4;
                    const int was = *q.at(x, y);
                    ASSERT_EQ(*p.at(x, y), inside ? std::min(was + 8, 255) : was)
                        << "plane " << k << " at " << x << "," << y;
                }
        }
    }
    // With a Y2 block, its transform gives every luma block its DC: 64 × 8 = 512 in Y2's DC
    // spreads (512 + 3) >> 3 = 64 to each, which adds (64 + 4) >> 3 = 8.
    Edged_Picture e(5);
    const Edged_Picture before(5);
    vp8::Decoder d;
    d.coeffs[16 * 24] = 512;
    d.block_end[24] = 1;
    vp8::Mb_Info m;
    m.y_mode = vp8::DC_Pred;
    vp8::residual_add(d, m, 0, 0, e.pic, false);
    for (int64_t y = 0; y < 16; ++y)
        for (int64_t x = 0; x < 16; ++x)
            ASSERT_EQ(*e.y(x, y), std::min(*before.pic.y.at(x, y) + 8, 255));
}

} // namespace
