// Coefficient tokens: each block's tokens read from its row's token partition and dequantised as
// they are read, straight to their raster positions; the above and left non-zero contexts; and
// whether the macroblock has any residual. Entry points: read_mb_tokens, read_block_tokens.
// Covered by media/vp8/test/tokens_test.cpp.
#include <cstring>

#include "media/vp8/internal.h"

namespace vp8 {
namespace {

constexpr uint8_t cat3[] = {173, 148, 140, 0};
constexpr uint8_t cat4[] = {176, 155, 140, 135, 0};
constexpr uint8_t cat5[] = {180, 157, 141, 134, 130, 0};
constexpr uint8_t cat6[] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0};
constexpr const uint8_t* cat_probs[4] = {cat3, cat4, cat5, cat6};
constexpr int cat_base[4] = {11, 19, 35, 67};

// No encoder writes a scaled coefficient beyond this: the transforms of 8-bit residuals stay
// within 2^13, their DC sums in the second-order block within 2^14.
constexpr int max_encoded_coefficient = 1 << 14;
// Nor a first-order block whose scaled coefficients add up (in magnitude) past this: those of
// an 8-bit residual block add up to about 8,200 at most, quantisation moves each by half a step.
// Below it every step of the inverse transform stays within 16 bits (it at most multiplies the
// sum by 1.71), where decoders that compute in 16-bit steps agree with exact ones.
constexpr int max_encoded_block_sum = 1 << 14;

// One block's tokens from position n; returns the position after the last token read (so a
// block that read any token other than end-of-block returns more than its start). With Watch,
// adds the magnitudes of the scaled coefficients to sum and marks what encoders never write.
// probs holds the probabilities by position. The decoder is the caller's copy, kept in
// registers across a macroblock's blocks.
template <bool Watch>
[[gnu::always_inline]] inline int block_tokens(Bool_Decoder& b, const uint8_t (*probs)[3][11],
                                               int ctx, const int32_t* dq, int n, int16_t* out,
                                               int& sum) {
    int total = 0;
    const int dc_q = dq[0], ac_q = dq[1];
    const uint8_t* p = probs[n][ctx];
    for (; n < 16; ++n) {
        if (!b.bit(p[0])) break;
        while (!b.bit(p[1])) {
            p = probs[++n][0];
            if (n == 16) {
                // Zeros to the block's end, where encoders write its end: decoders disagree on
                // whether such a macroblock has coefficients, and so whether its inner edges
                // are filtered.
                if (Watch) b.beyond = true;
                goto done;
            }
        }
        if (!b.bit(p[2])) {
            const int v = n > 0 ? ac_q : dc_q;
            if (Watch) total += v;
            out[zigzag[n]] = int16_t(b.with_sign(v));
            p = probs[n + 1][1];
            continue;
        }
        int v;
        if (!b.bit(p[3])) {
            v = !b.bit(p[4]) ? 2 : 3 + b.bit_value(p[5]);
        } else if (!b.bit(p[6])) {
            if (!b.bit(p[7])) {
                v = 5 + b.bit_value(159);
            } else {
                v = 7 + 2 * b.bit_value(165);
                v += b.bit_value(145);
            }
        } else {
            const int b1 = b.bit(p[8]);
            const int b0 = b.bit(p[9 + b1]);
            const int cat = 2 * b1 + b0;
            int extra = 0;
            for (const uint8_t* q = cat_probs[cat]; *q; ++q) extra = 2 * extra + b.bit_value(*q);
            v = cat_base[cat] + extra;
            // Only these categories' values, scaled, can pass alone what encoders write.
            if (Watch) b.beyond |= v * (n > 0 ? ac_q : dc_q) > max_encoded_coefficient;
        }
        // Multiplied in 32 bits, kept as the low 16.
        v *= n > 0 ? ac_q : dc_q;
        if (Watch) total += v;
        out[zigzag[n]] = int16_t(b.with_sign(v));
        p = probs[n + 1][2];
    }
done:
    if (Watch) sum += total;
    return n;
}

} // namespace

int read_block_tokens(Bool_Decoder& b, const uint8_t (*probs)[3][11], int ctx, int first,
                      const int32_t* dq, int16_t* out) {
    int sum = 0;
    return block_tokens<false>(b, probs, ctx, dq, first, out, sum);
}

namespace {

// The body of read_mb_tokens, compiled twice (below).
template <bool Watch>
[[gnu::always_inline]] inline void mb_tokens(Decoder& d, Mb_Info& m, int64_t col,
                                             Bool_Decoder& decoder) {
    uint8_t* above = d.above_context + 9 * col;
    uint8_t* left = d.left_context;
    const bool has_y2 = m.y_mode != B_Pred && m.y_mode != Split_Mv;
    if (m.skip) {
        std::memset(above, 0, 8);
        std::memset(left, 0, 8);
        if (has_y2) above[8] = left[8] = 0;
        return;
    }
    Bool_Decoder b = decoder;
    const int32_t* dq = d.dequant[m.segment & 3];
    int16_t* coeffs = d.coeffs;
    uint8_t* ends = d.block_end;
    uint32_t coded = 0;
    int first = 0;
    const uint8_t(*luma_probs)[3][11] = d.position_probs[3];
    if (has_y2) {
        const int ctx = above[8] + left[8];
        b.fill();
        // The second-order block's own sums are those of 16 blocks: only its coefficients are
        // bounded.
        int sum = 0;
        const int end =
            block_tokens<Watch>(b, d.position_probs[1], ctx, dq + 2, 0, coeffs + 24 * 16, sum);
        ends[24] = uint8_t(end);
        above[8] = left[8] = uint8_t(end > 0);
        coded |= uint32_t(end > 0) << 24;
        first = 1;
        luma_probs = d.position_probs[0];
    }
    // The 16 luma blocks in raster order, then U and V 2 × 2 each: a block's contexts are the
    // flags of the blocks above and to the left (in this macroblock or its neighbours).
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        uint8_t l = left[y];
#pragma GCC unroll 4
        for (int x = 0; x < 4; ++x) {
            const int i = 4 * y + x;
            b.fill();
            int sum = 0;
            const int end =
                block_tokens<Watch>(b, luma_probs, above[x] + l, dq, first, coeffs + 16 * i, sum);
            if (Watch) b.beyond |= sum > max_encoded_block_sum;
            ends[i] = uint8_t(end);
            l = above[x] = uint8_t(end > first);
            coded |= uint32_t(end > first) << i;
        }
        left[y] = l;
    }
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < 2; ++y) {
            uint8_t l = left[4 + 2 * plane + y];
            for (int x = 0; x < 2; ++x) {
                const int i = 16 + 4 * plane + 2 * y + x;
                uint8_t& a = above[4 + 2 * plane + x];
                b.fill();
                int sum = 0;
                const int end = block_tokens<Watch>(b, d.position_probs[2], a + l, dq + 4, 0,
                                                    coeffs + 16 * i, sum);
                if (Watch) b.beyond |= sum > max_encoded_block_sum;
                ends[i] = uint8_t(end);
                l = a = uint8_t(end > 0);
                coded |= uint32_t(end > 0) << i;
            }
            left[4 + 2 * plane + y] = l;
        }
    decoder = b;
    d.coded_blocks = coded;
    m.skip = coded == 0;
}

#if defined(__x86_64__)
// For processors with BMI2 and LZCNT: the decoder's shifts by a register count need no
// particular register and its leading-zero count no correction, which leaves the token loop's
// values in registers (13% faster measured).
template <bool Watch>
[[gnu::target("bmi2,lzcnt")]] void mb_tokens_bmi2(Decoder& d, Mb_Info& m, int64_t col,
                                                  Bool_Decoder& decoder) {
    mb_tokens<Watch>(d, m, col, decoder);
}
#endif

} // namespace

template <bool Watch>
void read_mb_tokens(Decoder& d, Mb_Info& m, int64_t col, Bool_Decoder& decoder) {
#if defined(__x86_64__)
    if (d.extended_isa) {
        mb_tokens_bmi2<Watch>(d, m, col, decoder);
        return;
    }
#endif
    mb_tokens<Watch>(d, m, col, decoder);
}

template void read_mb_tokens<false>(Decoder&, Mb_Info&, int64_t, Bool_Decoder&);
template void read_mb_tokens<true>(Decoder&, Mb_Info&, int64_t, Bool_Decoder&);

} // namespace vp8
