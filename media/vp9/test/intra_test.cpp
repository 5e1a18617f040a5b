// Intra prediction: the edge rules (missing neighbours, above-right, the frame's limits) and
// hand-worked pixels of every mode on one 4×4 block.
#include <gtest/gtest.h>

#include <vector>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"

namespace vp9 {
namespace {

// A plane of 64×64 with room around it; the block to predict sits at (16, 16).
struct Canvas {
    std::vector<uint8_t> buf = std::vector<uint8_t>(128 * 128, 0);
    int64_t stride = 128;
    uint8_t* at(int64_t x, int64_t y) { return buf.data() + (y + 32) * stride + x + 32; }
    Intra_Block block(int mode, int tx, bool left, bool above, bool right = false,
                      int64_t max_x = 64, int64_t max_y = 64) {
        return {at(16, 16), stride, tx, mode, 16, 16, left, above, right, max_x, max_y};
    }
};

// above 10, 20 .. 80 (with the above-right), above-left 5, left 15, 25, 35, 45.
Canvas worked() {
    Canvas c;
    for (int i = 0; i < 8; ++i) *c.at(16 + i, 15) = uint8_t(10 * (i + 1));
    *c.at(15, 15) = 5;
    for (int i = 0; i < 4; ++i) *c.at(15, 16 + i) = uint8_t(15 + 10 * i);
    return c;
}

TEST(Intra, WorkedPixelsOfEveryMode) {
    struct Pixel {
        int row, col, value;
    };
    struct Case {
        int mode;
        std::vector<Pixel> pixels;
    };
    const Case cases[] = {
        {Dc_Pred, {{0, 0, 28}, {3, 3, 28}}},
        {V_Pred, {{0, 0, 10}, {3, 3, 40}}},
        {H_Pred, {{0, 3, 15}, {3, 0, 45}}},
        {D45_Pred, {{0, 0, 20}, {1, 2, 50}, {3, 3, 80}}},
        {D63_Pred, {{0, 0, 15}, {1, 0, 20}, {3, 3, 60}}},
        {D135_Pred, {{0, 0, 9}, {1, 0, 15}, {3, 0, 35}, {0, 3, 30}, {3, 3, 9}}},
        {D117_Pred, {{0, 0, 8}, {1, 0, 9}, {2, 0, 15}, {3, 0, 25}, {2, 1, 8}, {3, 3, 20}}},
        {D153_Pred,
         {{0, 0, 10},
          {1, 0, 20},
          {0, 1, 9},
          {1, 1, 15},
          {2, 1, 25},
          {0, 2, 11},
          {0, 3, 20},
          {1, 2, 10},
          {3, 3, 25}}},
        {D207_Pred,
         {{0, 0, 20},
          {3, 0, 45},
          {0, 1, 25},
          {2, 1, 43},
          {3, 1, 45},
          {3, 2, 45},
          {0, 2, 30},
          {1, 3, 43},
          {0, 3, 35}}},
        {Tm_Pred, {{0, 0, 20}, {3, 3, 80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Canvas cv = worked();
        predict_intra(cv.block(c.mode, Tx_4x4, true, true, true));
        for (const Pixel& p : c.pixels)
            EXPECT_EQ(*cv.at(16 + p.col, 16 + p.row), p.value) << p.row << "," << p.col;
    }
}

TEST(Intra, EdgeRules) {
    // No above: V gives 127 everywhere; no left: H gives 129.
    for (int tx = 0; tx < 4; ++tx) {
        SCOPED_TRACE(tx);
        int n = 4 << tx;
        Canvas a = worked();
        predict_intra(a.block(V_Pred, tx, true, false));
        Canvas b = worked();
        predict_intra(b.block(H_Pred, tx, false, true));
        Canvas c = worked();
        predict_intra(c.block(Dc_Pred, tx, false, false));
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ(*a.at(16 + k, 16 + r), 127);
                ASSERT_EQ(*b.at(16 + k, 16 + r), 129);
                ASSERT_EQ(*c.at(16 + k, 16 + r), 128);
            }
    }
    // DC from the left edge alone: (15 + 25 + 35 + 45 + 2) >> 2.
    Canvas dc = worked();
    predict_intra(dc.block(Dc_Pred, Tx_4x4, true, false));
    EXPECT_EQ(*dc.at(17, 17), 30);

    // Without a usable above-right the last above pixel repeats: D45's corner is above[3].
    Canvas nr = worked();
    predict_intra(nr.block(D45_Pred, Tx_4x4, true, true, false));
    EXPECT_EQ(*nr.at(19, 19), 40);
    // An above-right cut by the frame's limit: pixels before it, then the last of them.
    Canvas cut = worked();
    predict_intra(cut.block(D45_Pred, Tx_4x4, true, true, true, 16 + 6));
    EXPECT_EQ(*cut.at(19, 19), 60);
    // A block reaching past the limit repeats the last pixel inside, and is predicted whole.
    Canvas past = worked();
    predict_intra(past.block(V_Pred, Tx_4x4, true, true, false, 16 + 2));
    EXPECT_EQ(*past.at(16, 16), 10);
    EXPECT_EQ(*past.at(17, 16), 20);
    EXPECT_EQ(*past.at(18, 16), 20);
    EXPECT_EQ(*past.at(19, 19), 20);
    Canvas low = worked();
    predict_intra(low.block(H_Pred, Tx_4x4, true, true, false, 64, 16 + 1));
    EXPECT_EQ(*low.at(19, 19), 15);

    // The above-left: 129 without a left neighbour, 127 without an above one (TM shows it).
    Canvas tl = worked();
    predict_intra(tl.block(Tm_Pred, Tx_4x4, false, true));
    EXPECT_EQ(*tl.at(16, 16), 10); // 129 + 10 - 129
    Canvas ta = worked();
    predict_intra(ta.block(Tm_Pred, Tx_4x4, true, false));
    EXPECT_EQ(*ta.at(19, 19), 45); // 45 + 127 - 127
}

TEST(Intra, TrueMotionSaturates) {
    struct Case {
        uint8_t left, above, corner, want;
    };
    const Case cases[] = {{255, 255, 0, 255}, {0, 0, 255, 0}, {100, 50, 20, 130}};
    for (const Case& c : cases) {
        for (int tx = 0; tx < 4; ++tx) {
            Canvas cv;
            int n = 4 << tx;
            for (int i = 0; i < 2 * n; ++i) *cv.at(16 + i, 15) = c.above;
            for (int i = 0; i < n; ++i) *cv.at(15, 16 + i) = c.left;
            *cv.at(15, 15) = c.corner;
            predict_intra(cv.block(Tm_Pred, tx, true, true));
            EXPECT_EQ(*cv.at(16 + n - 1, 16 + n - 1), c.want);
        }
    }
}

} // namespace
} // namespace vp9
