// Coefficient tokens read from bits the test encodes: end positions, the token tree and extra
// bits, dequantisation with its 16-bit wrap, raster placement, the non-zero contexts of skipped
// and coded macroblocks, and the no-residual result.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/vp8/internal.h"
#include "media/vp8/test/writer.h"

namespace {

using vp8_test::Bool_Encoder;

// The probabilities of one block type by position, as the decoder keeps them.
struct Type_Probs {
    uint8_t by_position[17][3][11];
    explicit Type_Probs(int type) {
        for (int n = 0; n < 17; ++n)
            std::memcpy(by_position[n], vp8::default_coeff_prob[type][vp8::coeff_bands[n]],
                        sizeof by_position[n]);
    }
};

// Tokens: 0 DCT_0, 1..4 the values, 5 and up a category's value (5..6 CAT1, 7..10 CAT2, ...).
// Writes the tokens of one block from position n with context ctx, then its end unless the
// block reaches position 16.
void put_block(Bool_Encoder& e, const Type_Probs& t, int n, int ctx, const std::vector<int>& v,
               bool end = true) {
    static constexpr int cat_base[6] = {5, 7, 11, 19, 35, 67};
    static const std::vector<int> cat_probs[6] = {
        {159},
        {165, 145},
        {173, 148, 140},
        {176, 155, 140, 135},
        {180, 157, 141, 134, 130},
        {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129}};
    bool after_zero = false;
    for (int value : v) {
        const uint8_t* p = t.by_position[n][ctx];
        if (!after_zero) e.put(p[0], true); // not the end
        const int x = value < 0 ? -value : value;
        if (x == 0) {
            e.put(p[1], false);
            after_zero = true;
            ctx = 0;
            ++n;
            continue;
        }
        e.put(p[1], true);
        if (x == 1) {
            e.put(p[2], false);
        } else {
            e.put(p[2], true);
            if (x <= 4) {
                e.put(p[3], false);
                e.put(p[4], x != 2);
                if (x != 2) e.put(p[5], x == 4);
            } else {
                e.put(p[3], true);
                int cat = 0;
                while (cat < 5 && x >= cat_base[cat + 1]) ++cat;
                e.put(p[6], cat >= 2);
                if (cat < 2) {
                    e.put(p[7], cat == 1);
                } else {
                    e.put(p[8], cat >= 4);
                    e.put(p[9 + (cat >= 4)], cat & 1);
                }
                const int extra = x - cat_base[cat];
                const std::vector<int>& q = cat_probs[cat];
                for (size_t i = 0; i < q.size(); ++i) e.put(q[i], extra >> (q.size() - 1 - i) & 1);
            }
        }
        e.put(128, value < 0);
        after_zero = false;
        ctx = x == 1 ? 1 : 2;
        ++n;
    }
    if (end && n < 16) e.put(t.by_position[n][ctx][0], false);
}

int read_block(const std::vector<uint8_t>& bytes, const Type_Probs& t, int ctx, int first,
               const int32_t dq[2], int16_t out[16]) {
    vp8::Bool_Decoder b;
    vp8::bool_init(b, bytes.data(), int64_t(bytes.size()));
    return vp8::read_block_tokens(b, t.by_position, ctx, first, dq, out);
}

TEST(Vp8Tokens, BlockEndsAndValues) {
    struct Case {
        const char* name;
        int type, first, ctx;
        std::vector<int> tokens;
        bool end;
        int want_end;
        std::vector<std::pair<int, int>> want; // raster position, dequantised value
    };
    const Case cases[] = {
        {"luma after Y2 ending at once", 0, 1, 0, {}, true, 1, {}},
        {"chroma ending at once", 2, 0, 2, {}, true, 0, {}},
        {"DC and two AC values", 3, 0, 1, {3, 0, -1}, true, 3, {{0, 3 * 10}, {4, -1 * 7}}},
        {"zeros from position 1 to 15: no end read",
         0,
         1,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         false,
         16,
         {}},
        {"a value at position 15: no end read",
         3,
         0,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
         false,
         16,
         {{15, 2 * 7}}},
        {"every category",
         1,
         0,
         2,
         {5, 6, 7, 10, 11, 18, 19, 34, 35, 66, 67, 2114, -2114},
         true,
         13,
         {{0, 5 * 10},
          {1, 6 * 7},
          {4, 7 * 7},
          {8, 10 * 7},
          {5, 11 * 7},
          {2, 18 * 7},
          {3, 19 * 7},
          {6, 34 * 7},
          {9, 35 * 7},
          {12, 66 * 7},
          {13, 67 * 7},
          {10, 2114 * 7},
          {7, -2114 * 7}}},
    };
    const int32_t dq[2] = {10, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Type_Probs t(c.type);
        Bool_Encoder e;
        put_block(e, t, c.first, c.ctx, c.tokens, c.end);
        e.put(128, true); // what follows the block is still there
        const std::vector<uint8_t> bytes = e.finish();
        int16_t out[16] = {};
        vp8::Bool_Decoder b;
        vp8::bool_init(b, bytes.data(), int64_t(bytes.size()));
        EXPECT_EQ(vp8::read_block_tokens(b, t.by_position, c.ctx, c.first, dq, out), c.want_end);
        EXPECT_EQ(b.bit(128), 1);
        int16_t want[16] = {};
        for (auto [at, v] : c.want) want[at] = int16_t(v);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], want[i]) << "position " << i;
    }
}

TEST(Vp8Tokens, DequantisedValuesKeepTheirLow16Bits) {
    const Type_Probs t(3);
    Bool_Encoder e;
    put_block(e, t, 0, 0, {2114});
    const int32_t dq[2] = {157, 284};
    int16_t out[16] = {};
    read_block(e.finish(), t, 0, 0, dq, out);
    EXPECT_EQ(out[0], int16_t(2114 * 157)); // 331,898 wraps
}

// A macroblock record at column 0 with the given modes, read against a fresh decoder.
struct Mb_Case {
    vp8::Decoder d;
    std::vector<uint8_t> above = std::vector<uint8_t>(9, 0);
    explicit Mb_Case() {
        d.above_context = above.data();
        for (int i = 0; i < 4; ++i)
            for (int n = 0; n < 17; ++n)
                std::memcpy(d.position_probs[i][n], vp8::default_coeff_prob[i][vp8::coeff_bands[n]],
                            sizeof d.position_probs[i][n]);
        for (int s = 0; s < 4; ++s)
            for (int i = 0; i < 6; ++i) d.dequant[s][i] = 1;
    }
};

TEST(Vp8Tokens, SkippedMacroblocksClearTheirContexts) {
    struct Case {
        const char* name;
        uint8_t y_mode;
        bool y2_cleared;
    };
    const Case cases[] = {
        {"DC_PRED clears the Y2 flags too", vp8::DC_Pred, true},
        {"B_PRED keeps the Y2 flags", vp8::B_Pred, false},
        {"SPLITMV keeps the Y2 flags", vp8::Split_Mv, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mb_Case mc;
        std::memset(mc.above.data(), 1, 9);
        std::memset(mc.d.left_context, 1, 9);
        vp8::Mb_Info m;
        m.y_mode = c.y_mode;
        m.skip = 1;
        vp8::Bool_Decoder b;
        vp8::bool_init(b, nullptr, 0);
        vp8::read_mb_tokens<false>(mc.d, m, 0, b);
        EXPECT_EQ(b.bits_past_end(), 0); // nothing read
        for (int i = 0; i < 8; ++i) EXPECT_EQ(mc.above[size_t(i)] + mc.d.left_context[i], 0);
        EXPECT_EQ(mc.above[8], c.y2_cleared ? 0 : 1);
        EXPECT_EQ(mc.d.left_context[8], c.y2_cleared ? 0 : 1);
        EXPECT_EQ(m.skip, 1);
    }
}

TEST(Vp8Tokens, ContextsAndTheNoResidualResult) {
    // A DC_PRED macroblock: Y2 with a value, luma block 5 with one, chroma block 18 (U, bottom
    // left) with one, every other block ending at its first position. The contexts each block is
    // read with follow from the flags set before it.
    Mb_Case mc;
    const Type_Probs y2(1), luma(0), chroma(2);
    Bool_Encoder e;
    put_block(e, y2, 0, 0, {4});
    for (int i = 0; i < 16; ++i) {
        const int ctx = (i == 6 ? 1 : 0) + (i == 9 ? 1 : 0); // left of 6 and below 5
        put_block(e, luma, 1, ctx, i == 5 ? std::vector<int>{1} : std::vector<int>{});
    }
    for (int k = 0; k < 8; ++k) {
        const int ctx = k == 3 ? 1 : 0; // right of block 18 (k = 2)
        put_block(e, chroma, 0, ctx, k == 2 ? std::vector<int>{-1} : std::vector<int>{});
    }
    const std::vector<uint8_t> bytes = e.finish();
    vp8::Bool_Decoder b;
    vp8::bool_init(b, bytes.data(), int64_t(bytes.size()));
    vp8::Mb_Info m;
    m.y_mode = vp8::DC_Pred;
    vp8::read_mb_tokens<false>(mc.d, m, 0, b);
    EXPECT_EQ(m.skip, 0);
    EXPECT_EQ(mc.d.block_end[24], 1);
    EXPECT_EQ(mc.d.block_end[5], 2);
    EXPECT_EQ(mc.d.block_end[4], 1);
    EXPECT_EQ(mc.d.block_end[18], 1);
    EXPECT_EQ(mc.d.coeffs[24 * 16], 4);
    EXPECT_EQ(mc.d.coeffs[5 * 16 + 1], 1);
    EXPECT_EQ(mc.d.coeffs[18 * 16], -1);
    // What the macroblocks below and to the right read: the flags of the last block in each
    // column and row.
    EXPECT_EQ(mc.above[1], 0);
    EXPECT_EQ(mc.above[4], 1); // block 18 is U's bottom-left
    EXPECT_EQ(mc.above[8], 1);
    EXPECT_EQ(mc.d.left_context[1], 0); // the row of block 5 ends with block 7
    EXPECT_EQ(mc.d.left_context[5], 0); // block 19 ended at once
    EXPECT_EQ(mc.d.left_context[8], 1);

    // Every block ending at its first position: no residual, although the skip flag was 0.
    Mb_Case none;
    Bool_Encoder f;
    put_block(f, y2, 0, 0, {});
    for (int i = 0; i < 16; ++i) put_block(f, luma, 1, 0, {});
    for (int k = 0; k < 8; ++k) put_block(f, chroma, 0, 0, {});
    const std::vector<uint8_t> g = f.finish();
    vp8::bool_init(b, g.data(), int64_t(g.size()));
    vp8::Mb_Info n;
    n.y_mode = vp8::V_Pred;
    vp8::read_mb_tokens<false>(none.d, n, 0, b);
    EXPECT_EQ(n.skip, 1);
    EXPECT_EQ(none.above[8], 0);
}

} // namespace
