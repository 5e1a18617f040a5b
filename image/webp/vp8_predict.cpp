// Intra prediction of VP8 macroblocks and sub-blocks, and the inverse transforms.
// Covered by image/webp/test/webp_test.cpp.
#include <cstring>

#include "image/simd.h"
#include "image/webp/vp8.h"

namespace image::vp8 {
namespace {

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint8_t avg3(int x, int y, int z) { return uint8_t((x + y + y + z + 2) >> 2); }
inline uint8_t avg2(int x, int y) { return uint8_t((x + y + 1) >> 1); }

} // namespace

namespace {

using namespace simd;

// Whole-block prediction for a block of Size (16 or 8) pixels at dst: rows are written with
// fixed-size stores.
template <int Size>
void predict_sized(uint8_t* dst, int64_t s, int mode, bool has_top, bool has_left) {
    const uint8_t* above = dst - s;
    switch (mode) {
    case DC_Pred: {
        // With both sides the sum holds 2 × Size pixels: for 16 that is 32, so Size = 16 rounds
        // and the shift is 5. With one side it holds Size pixels, and both the rounding term and
        // the shift drop by one step.
        constexpr int shift = Size == 16 ? 3 : 2;
        int top = 0, left = 0, v;
        // Both sums are read whatever the flags say, so the border must be readable even at the
        // picture's edge; the flags only decide which sums count. The other modes ignore the flags
        // and predict from the border values as they are.
        for (int i = 0; i < Size; ++i) top += above[i];
        for (int i = 0; i < Size; ++i) left += dst[i * s - 1];
        if (has_top && has_left) v = (top + left + Size) >> (shift + 2);
        else if (has_top) v = (top + Size / 2) >> (shift + 1);
        else if (has_left) v = (left + Size / 2) >> (shift + 1);
        else v = 128;
        for (int r = 0; r < Size; ++r) std::memset(dst + r * s, v, Size);
        break;
    }
    case V_Pred: {
        uint8_t row[Size];
        std::memcpy(row, above, Size);
        for (int r = 0; r < Size; ++r) std::memcpy(dst + r * s, row, Size);
        break;
    }
    case H_Pred:
        for (int r = 0; r < Size; ++r) std::memset(dst + r * s, dst[r * s - 1], Size);
        break;
    default: {
        // TM: left + above − corner, saturated, in 16-bit lanes.
        u8x16 top = {};
        // For Size 8 only half of the vector is filled; the copy at the end of each row stores
        // Size bytes, so the unused half never reaches the plane.
        std::memcpy(&top, above, Size);
        const i16x8 lo = widen_lo(top), hi = widen_hi(top);
        const int corner = above[-1];
        for (int r = 0; r < Size; ++r) {
            // d is constant along a row. With left 200 and corner 180 it is 20, so an above pixel
            // of 250 becomes 270 and saturates to 255. Sums stay within -255 to 510, well inside
            // 16 bits.
            const int16_t d = int16_t(dst[r * s - 1] - corner);
            const u8x16 row = pack_u8(lo + d, hi + d);
            std::memcpy(dst + r * s, &row, Size);
        }
    }
    }
}

} // namespace

void predict_block(const Plane& p, int64_t x, int64_t y, int size, int mode, bool has_top, bool has_left) {
    uint8_t* dst = p.at(x, y);
    // Any size other than 16 is handled as 8.
    if (size == 16) predict_sized<16>(dst, p.stride, mode, has_top, has_left);
    else predict_sized<8>(dst, p.stride, mode, has_top, has_left);
}

void predict_sub_block(uint8_t* d, int64_t s, const uint8_t* A, uint8_t P, const uint8_t* L, int mode) {
    // The prediction is built here and copied out at the end, so no source pixel can be
    // overwritten while it is still needed.
    uint8_t B[4][4];
    // The edge as one line, from the bottom of the left column up to the corner at E[4] and on
    // along the row above. The modes that lean across the corner can then index it without special
    // cases. e3 takes 1 to 7, e2 takes 0 to 7.
    const int E[9] = {L[3], L[2], L[1], L[0], P, A[0], A[1], A[2], A[3]};
    // Index 0 takes the corner as its left neighbour; 6 is the largest valid index, since it reads
    // A[7].
    auto a3 = [&](int i) { return avg3(i == 0 ? P : A[i - 1], A[i], A[i + 1]); };   // avg3p(A + i)
    auto e3 = [&](int i) { return avg3(E[i - 1], E[i], E[i + 1]); };
    auto e2 = [&](int i) { return avg2(E[i], E[i + 1]); };
    auto l3 = [&](int i) { return avg3(i == 0 ? P : L[i - 1], L[i], L[i + 1]); };
    switch (mode) {
    case B_DC: {
        // Starts at 4 to round the division of eight pixels by 8.
        int v = 4;
        for (int i = 0; i < 4; ++i) v += A[i] + L[i];
        std::memset(B, v >> 3, sizeof B);
        break;
    }
    case B_TM:
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) B[r][c] = clamp255(L[r] + A[c] - P);
        break;
    case B_VE:
        // Each column is smoothed with its neighbours, so column 0 uses the corner and column 3
        // the first above-right pixel, A[4].
        for (int c = 0; c < 4; ++c) B[0][c] = B[1][c] = B[2][c] = B[3][c] = a3(c);
        break;
    case B_HE: {
        // Nothing lies below L[3], so the last row counts it twice.
        const uint8_t v[4] = {l3(0), l3(1), l3(2), avg3(L[2], L[3], L[3])};
        for (int r = 0; r < 4; ++r) std::memset(B[r], v[r], 4);
        break;
    }
    case B_LD:
        // Every cell is a3(r + c + 1), constant along the falling-left diagonals. The last cell
        // would need A[8], so A[7] is repeated.
        B[0][0] = a3(1);
        B[0][1] = B[1][0] = a3(2);
        B[0][2] = B[1][1] = B[2][0] = a3(3);
        B[0][3] = B[1][2] = B[2][1] = B[3][0] = a3(4);
        B[1][3] = B[2][2] = B[3][1] = a3(5);
        B[2][3] = B[3][2] = a3(6);
        B[3][3] = avg3(A[6], A[7], A[7]);
        break;
    case B_RD:
        // Every cell is e3(4 - r + c), so the main diagonal is centred on the corner.
        B[3][0] = e3(1);
        B[3][1] = B[2][0] = e3(2);
        B[3][2] = B[2][1] = B[1][0] = e3(3);
        B[3][3] = B[2][2] = B[1][1] = B[0][0] = e3(4);
        B[2][3] = B[1][2] = B[0][1] = e3(5);
        B[1][3] = B[0][2] = e3(6);
        B[0][3] = e3(7);
        break;
    case B_VR:
        // Row 0 holds two-pixel averages and row 1 three-pixel ones. Rows 2 and 3 repeat them one
        // pixel to the right, and their first cells come from the left column.
        B[3][0] = e3(2);
        B[2][0] = e3(3);
        B[3][1] = B[1][0] = e3(4);
        B[2][1] = B[0][0] = e2(4);
        B[3][2] = B[1][1] = e3(5);
        B[2][2] = B[0][1] = e2(5);
        B[3][3] = B[1][2] = e3(6);
        B[2][3] = B[0][2] = e2(6);
        B[1][3] = e3(7);
        B[0][3] = e2(7);
        break;
    case B_VL:
        // Rows 2 and 3 repeat rows 0 and 1 one pixel to the left, except in the last column.
        B[0][0] = avg2(A[0], A[1]);
        B[1][0] = a3(1);
        B[2][0] = B[0][1] = avg2(A[1], A[2]);
        B[1][1] = B[3][0] = a3(2);
        B[2][1] = B[0][2] = avg2(A[2], A[3]);
        B[3][1] = B[1][2] = a3(3);
        B[2][2] = B[0][3] = avg2(A[3], A[4]);
        B[3][2] = B[1][3] = a3(4);
        // These last two cells leave the pattern, which would give avg2(A[4], A[5]) and a3(5). VP8
        // defines them this way, and tidying them would make the output differ from the encoder's
        // prediction.
        B[2][3] = a3(5);
        B[3][3] = a3(6);
        break;
    case B_HD:
        // Each row starts with a two-pixel and a three-pixel average, then repeats the first two
        // cells of the row above it.
        B[3][0] = e2(0);
        B[3][1] = e3(1);
        B[2][0] = B[3][2] = e2(1);
        B[2][1] = B[3][3] = e3(2);
        B[2][2] = B[1][0] = e2(2);
        B[2][3] = B[1][1] = e3(3);
        B[1][2] = B[0][0] = e2(3);
        B[1][3] = B[0][1] = e3(4);
        B[0][2] = e3(5);
        B[0][3] = e3(6);
        break;
    default:   // B_HU
        // Uses the left column alone; cells that would reach below L[3] take its value.
        B[0][0] = avg2(L[0], L[1]);
        B[0][1] = avg3(L[0], L[1], L[2]);
        B[0][2] = B[1][0] = avg2(L[1], L[2]);
        B[0][3] = B[1][1] = avg3(L[1], L[2], L[3]);
        B[1][2] = B[2][0] = avg2(L[2], L[3]);
        B[1][3] = B[2][1] = avg3(L[2], L[3], L[3]);
        B[2][2] = B[2][3] = B[3][0] = B[3][1] = B[3][2] = B[3][3] = L[3];
        break;
    }
    for (int r = 0; r < 4; ++r) std::memcpy(d + r * s, B[r], 4);
}

void idct_add(const int16_t* in, uint8_t* dst, int64_t stride) {
    uint64_t ac[4];
    std::memcpy(ac, in, sizeof ac);
    // On a little-endian target in[0] is the low 16 bits of the first word, so the mask leaves
    // just the other 15 coefficients to test.
    if (((ac[0] & ~uint64_t(0xFFFF)) | ac[1] | ac[2] | ac[3]) == 0) {
        // Only a DC coefficient (or none): both passes reduce to adding (dc + 4) >> 3.
        const int dc = (in[0] + 4) >> 3;
        // Coefficients from -4 to 3 round to nothing, so the block keeps its prediction.
        if (dc == 0) return;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) dst[r * stride + c] = clamp255(dst[r * stride + c] + dc);
        return;
    }
    // 64-bit products: hostile coefficients must not overflow.
    auto mul1 = [](int a) { return int((int64_t(a) * 20091) >> 16) + a; };
    // Fixed-point factors over 65536: mul2 scales by about 0.541 and mul1 by about 1.307, the
    // whole part being added separately. For a = 100 they give 54 and 130.
    auto mul2 = [](int a) { return int((int64_t(a) * 35468) >> 16); };
    int tmp[16];
    // The passes cannot be swapped freely: the products are truncated, so another order could
    // change the low bits and drift from the encoder.
    for (int i = 0; i < 4; ++i) {   // vertical pass
        const int a = in[i] + in[8 + i];
        const int b = in[i] - in[8 + i];
        const int c = mul2(in[4 + i]) - mul1(in[12 + i]);
        const int d = mul1(in[4 + i]) + mul2(in[12 + i]);
        tmp[i] = a + d;
        tmp[4 + i] = b + c;
        tmp[8 + i] = b - c;
        tmp[12 + i] = a - d;
    }
    for (int r = 0; r < 4; ++r) {   // horizontal pass
        const int* t = tmp + 4 * r;
        const int a = t[0] + t[2];
        const int b = t[0] - t[2];
        const int c = mul2(t[1]) - mul1(t[3]);
        const int d = mul1(t[1]) + mul2(t[3]);
        uint8_t* o = dst + r * stride;
        // Rounding happens only in this second pass. The result is added to what dst holds, so the
        // prediction must already be there.
        o[0] = clamp255(o[0] + ((a + d + 4) >> 3));
        o[1] = clamp255(o[1] + ((b + c + 4) >> 3));
        o[2] = clamp255(o[2] + ((b - c + 4) >> 3));
        o[3] = clamp255(o[3] + ((a - d + 4) >> 3));
    }
}

// Columns are combined first, at full precision, then rows with one rounding. A lone in[0] of 80
// gives (80 + 3) >> 3 = 10 in all 16 outputs.
void inverse_wht(const int16_t* in, int16_t* out) {
    int tmp[16];
    for (int i = 0; i < 4; ++i) {
        const int a1 = in[i] + in[12 + i];
        const int b1 = in[4 + i] + in[8 + i];
        const int c1 = in[4 + i] - in[8 + i];
        const int d1 = in[i] - in[12 + i];
        tmp[i] = a1 + b1;
        tmp[4 + i] = c1 + d1;
        tmp[8 + i] = a1 - b1;
        tmp[12 + i] = d1 - c1;
    }
    for (int i = 0; i < 4; ++i) {
        const int* t = tmp + 4 * i;
        const int a1 = t[0] + t[3];
        const int b1 = t[1] + t[2];
        const int c1 = t[1] - t[2];
        const int d1 = t[0] - t[3];
        // Only the first coefficient of each group of 16 is written, so the AC values stay. This
        // has to run before the luma blocks go through idct_add, which reads that DC.
        out[(4 * i + 0) * 16] = int16_t((a1 + b1 + 3) >> 3);
        out[(4 * i + 1) * 16] = int16_t((c1 + d1 + 3) >> 3);
        out[(4 * i + 2) * 16] = int16_t((a1 - b1 + 3) >> 3);
        out[(4 * i + 3) * 16] = int16_t((d1 - c1 + 3) >> 3);
    }
}

} // namespace image::vp8
