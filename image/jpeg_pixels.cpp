// The JPEG decoder's pixel stages: the islow integer inverse DCT with 12-bit constants, with
// 16-bit values between the passes for ordinary blocks, in four 32-bit lanes for larger ones and
// in 64-bit scalars for coefficients too large for them; and the YCbCr conversion over whole
// rows, with chroma terms equal to the single-precision definition's.
// Covered by image/test/jpeg_test.cpp.
#include "image/jpeg_pixels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/simd.h"

namespace image::jpeg {
namespace {

using namespace base::simd;

constexpr int fix(double x) { return int(x * 4096 + 0.5); }

constexpr int32_t c_0_541 = fix(0.541196100), c_1_847 = fix(1.847759065),
                  c_0_765 = fix(0.765366865);
constexpr int32_t c_1_175 = fix(1.175875602), c_0_298 = fix(0.298631336),
                  c_2_053 = fix(2.053119869);
constexpr int32_t c_3_072 = fix(3.072711026), c_1_501 = fix(1.501321110),
                  c_0_899 = fix(0.899976223);
constexpr int32_t c_2_562 = fix(2.562915447), c_1_961 = fix(1.961570560),
                  c_0_390 = fix(0.390180644);

constexpr int32_t col_bias = 512;                          // columns: round, shift 10
constexpr int32_t row_bias = 65536 + (int32_t(128) << 17); // rows: round and level shift, shift 17

// Blocks whose dequantised coefficients sum to at most this in magnitude keep every step of both
// passes inside 32 bits: no intermediate of a pass exceeds 13,717 times the sum of its inputs'
// magnitudes plus its rounding term, and a column pass turns a block sum S into row sums of at
// most 5,682 S / 1024 + 16, so the row pass stays below 13,717 × (5,682 × 24,576 / 1024 + 16) +
// 2^24 < 2^31. Real pictures stay far below it; anything else takes the 64-bit form.
constexpr int64_t lane_sum_limit = 24576;

// One 1-D pass over four lanes; inputs from N on are known to be zero (N is 2, 4 or 8), which
// the compiler folds away.
template <int N>
__attribute__((always_inline)) inline void idct8(const i32x4* x, i32x4* o, int32_t bias,
                                                 int shift) {
    const i32x4 zero = {};
    const i32x4 x2 = N > 2 ? x[2] : zero, x3 = N > 2 ? x[3] : zero;
    const i32x4 x4 = N > 4 ? x[4] : zero, x5 = N > 4 ? x[5] : zero, x6 = N > 4 ? x[6] : zero,
                x7 = N > 4 ? x[7] : zero;
    // Even part.
    const i32x4 z1e = (x2 + x6) * c_0_541;
    const i32x4 tmp2 = z1e + x6 * -c_1_847;
    const i32x4 tmp3 = z1e + x2 * c_0_765;
    const i32x4 tmp0 = ((x[0] + x4) << 12) + bias;
    const i32x4 tmp1 = ((x[0] - x4) << 12) + bias;
    const i32x4 tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    // Odd part.
    i32x4 z1 = x7 + x[1], z2 = x5 + x3, z3 = x7 + x3, z4 = x5 + x[1];
    const i32x4 z5 = (z3 + z4) * c_1_175;
    const i32x4 t0 = x7 * c_0_298, t1 = x5 * c_2_053, t2 = x3 * c_3_072, t3 = x[1] * c_1_501;
    z1 *= -c_0_899;
    z2 *= -c_2_562;
    z3 = z3 * -c_1_961 + z5;
    z4 = z4 * -c_0_390 + z5;
    const i32x4 o0 = t0 + (z1 + z3), o1 = t1 + (z2 + z4), o2 = t2 + (z2 + z3), o3 = t3 + (z1 + z4);
    o[0] = (tmp10 + o3) >> shift;
    o[7] = (tmp10 - o3) >> shift;
    o[1] = (tmp11 + o2) >> shift;
    o[6] = (tmp11 - o2) >> shift;
    o[2] = (tmp12 + o1) >> shift;
    o[5] = (tmp12 - o1) >> shift;
    o[3] = (tmp13 + o0) >> shift;
    o[4] = (tmp13 - o0) >> shift;
}

inline void transpose4(const i32x4* in, i32x4* out) {
    const i32x4 a = zip_lo(in[0], in[1]), b = zip_hi(in[0], in[1]);
    const i32x4 c = zip_lo(in[2], in[3]), d = zip_hi(in[2], in[3]);
    out[0] = __builtin_shufflevector(a, c, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(a, c, 2, 3, 6, 7);
    out[2] = __builtin_shufflevector(b, d, 0, 1, 4, 5);
    out[3] = __builtin_shufflevector(b, d, 2, 3, 6, 7);
}

// Eight vectors of eight 16-bit values turned over: out[r][k] = in[k][r].
inline void transpose8(const i16x8* in, i16x8* out) {
    i16x8 a[8], b[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; k += 2) {
        a[k] = __builtin_shufflevector(in[k], in[k + 1], 0, 8, 1, 9, 2, 10, 3, 11);
        a[k + 1] = __builtin_shufflevector(in[k], in[k + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; k += 4)
#pragma GCC unroll 8
        for (int j = 0; j < 2; ++j) {
            b[k + 2 * j] =
                __builtin_shufflevector(a[k + j], a[k + j + 2], 0, 1, 8, 9, 2, 3, 10, 11);
            b[k + 2 * j + 1] =
                __builtin_shufflevector(a[k + j], a[k + j + 2], 4, 5, 12, 13, 6, 7, 14, 15);
        }
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        out[2 * j] = __builtin_shufflevector(b[j], b[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[2 * j + 1] = __builtin_shufflevector(b[j], b[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Rows and Cols (2, 4 or 8) bound where the nonzero coefficients lie.
template <int Rows, int Cols>
void idct_lanes(const int32_t* in, uint8_t* out, int64_t stride) {
    // Columns, four at a time: ws[g][r] holds row r of columns 4g..4g+3.
    constexpr int groups = Cols > 4 ? 2 : 1;
    i32x4 ws[2][8];
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g) {
        i32x4 x[8];
#pragma GCC unroll 8
        for (int r = 0; r < Rows; ++r) x[r] = load<i32x4>(in + r * 8 + 4 * g);
        idct8<Rows>(x, ws[g], col_bias, 10);
    }
    // Rows, four at a time, after turning each 4 × 4 quarter over: o[h][k] holds column k of
    // rows 4h..4h+3.
    i32x4 o[2][8];
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
        i32x4 x[8];
        transpose4(&ws[0][4 * h], x);
        if (groups > 1) transpose4(&ws[1][4 * h], x + 4);
        idct8<Cols>(x, o[h], row_bias, 17);
    }
    // Results fit in 16 bits: columns narrowed, turned over into rows, saturated to bytes.
    i16x8 col[8], row[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) col[k] = narrow(o[0][k], o[1][k]);
    transpose8(col, row);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r += 2) {
        const u8x16 v = pack_u8(row[r], row[r + 1]);
        std::memcpy(out + r * stride, &v, 8);
        std::memcpy(out + (r + 1) * stride, reinterpret_cast<const uint8_t*>(&v) + 8, 8);
    }
}

#if KIVO_SSE2

// Blocks whose dequantised coefficients sum to at most this in magnitude go through both passes
// with 16-bit values between them: an input's gain to any column output is at most 5,682 / 1,024
// (the largest combined constant), so every column output lies within 5,682 × 5,900 / 1,024 + 1
// = 32,739 of zero. Products and sums stay in 32-bit lanes (pmaddwd of a pair of 16-bit inputs
// with a pair of constants), where the row pass peaks below 5,682 × 8 × 32,767 + 2^24 < 2^31.
// The constants are those of the lane form regrouped per input, so the results are identical.
constexpr int64_t short_sum_limit = 5900;

inline i32x4 madd(i16x8 a, i16x8 b) { return (i32x4)_mm_madd_epi16((__m128i)a, (__m128i)b); }
inline i16x8 packs(i32x4 lo, i32x4 hi) { return (i16x8)_mm_packs_epi32((__m128i)lo, (__m128i)hi); }
inline i16x8 pair_lo(i16x8 a, i16x8 b) {
    return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}
inline i16x8 pair_hi(i16x8 a, i16x8 b) {
    return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
constexpr i16x8 pair(int a, int b) {
    return i16x8{int16_t(a), int16_t(b), int16_t(a), int16_t(b),
                 int16_t(a), int16_t(b), int16_t(a), int16_t(b)};
}

// Each odd output as a sum over the odd inputs: o0 from x7 ... as the lane form's z1..z5 give.
constexpr int odd_1[4] = {c_1_175 - c_0_899, c_1_175 - c_0_390, c_1_175,
                          c_1_501 - c_0_899 - c_0_390 + c_1_175};
constexpr int odd_3[4] = {c_1_175 - c_1_961, c_1_175 - c_2_562,
                          c_3_072 - c_2_562 - c_1_961 + c_1_175, c_1_175};
constexpr int odd_5[4] = {c_1_175, c_2_053 - c_2_562 - c_0_390 + c_1_175, c_1_175 - c_2_562,
                          c_1_175 - c_0_390};
constexpr int odd_7[4] = {c_0_298 - c_0_899 - c_1_961 + c_1_175, c_1_175, c_1_175 - c_1_961,
                          c_1_175 - c_0_899};

// One 1-D pass over eight lanes of 16-bit inputs into eight lanes of 16-bit outputs; inputs
// from N on are zero (N is 2, 4 or 8).
template <int N, int Shift>
__attribute__((always_inline)) inline void idct8_short(const i16x8* x, i16x8* out, i32x4 bias) {
    const i16x8 zero = {};
    // Even part, low and high four lanes: tmp0 and tmp1 from x0 and x4, tmp2 and tmp3 from x2
    // and x6.
    i32x4 t0[2], t1[2], t2[2] = {}, t3[2] = {};
    if constexpr (N > 4) {
        const i16x8 p[2] = {pair_lo(x[0], x[4]), pair_hi(x[0], x[4])};
        for (int h = 0; h < 2; ++h) {
            t0[h] = madd(p[h], pair(4096, 4096)) + bias;
            t1[h] = madd(p[h], pair(4096, -4096)) + bias;
        }
    } else {
        // x0 << 12: x0 in the high half of each 32-bit lane, shifted down by 4.
        t0[0] = t1[0] = ((i32x4)pair_lo(zero, x[0]) >> 4) + bias;
        t0[1] = t1[1] = ((i32x4)pair_hi(zero, x[0]) >> 4) + bias;
    }
    if constexpr (N > 2) {
        const i16x8 x6 = N > 4 ? x[6] : zero;
        const i16x8 p[2] = {pair_lo(x[2], x6), pair_hi(x[2], x6)};
        for (int h = 0; h < 2; ++h) {
            t2[h] = madd(p[h], pair(c_0_541, c_0_541 - c_1_847));
            t3[h] = madd(p[h], pair(c_0_541 + c_0_765, c_0_541));
        }
    }
    // Odd part: o[k] pairs x1 with x3 and x5 with x7.
    const i16x8 x3 = N > 2 ? x[3] : zero;
    const i16x8 p13[2] = {pair_lo(x[1], x3), pair_hi(x[1], x3)};
    i16x8 p57[2] = {};
    if constexpr (N > 4) p57[0] = pair_lo(x[5], x[7]), p57[1] = pair_hi(x[5], x[7]);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        i32x4 o[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            o[k] = madd(p13[h], pair(odd_1[k], odd_3[k]));
            if constexpr (N > 4) o[k] += madd(p57[h], pair(odd_5[k], odd_7[k]));
        }
        const i32x4 tmp10 = t0[h] + t3[h], tmp13 = t0[h] - t3[h], tmp11 = t1[h] + t2[h],
                    tmp12 = t1[h] - t2[h];
        i32x4 r[8];
        r[0] = (tmp10 + o[3]) >> Shift;
        r[7] = (tmp10 - o[3]) >> Shift;
        r[1] = (tmp11 + o[2]) >> Shift;
        r[6] = (tmp11 - o[2]) >> Shift;
        r[2] = (tmp12 + o[1]) >> Shift;
        r[5] = (tmp12 - o[1]) >> Shift;
        r[3] = (tmp13 + o[0]) >> Shift;
        r[4] = (tmp13 - o[0]) >> Shift;
// Both halves are in when h is 1.
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) out[k] = h ? packs((i32x4)out[k], r[k]) : (i16x8)r[k];
    }
}

// Rows and Cols (2, 4 or 8) bound where the nonzero coefficients lie.
template <int Rows, int Cols>
void idct_short(const int32_t* in, uint8_t* out, int64_t stride) {
    i16x8 x[8], ws[8], t[8], o[8];
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r)
        x[r] = Cols > 4 ? packs(load<i32x4>(in + 8 * r), load<i32x4>(in + 8 * r + 4))
                        : packs(load<i32x4>(in + 8 * r), i32x4{});
    // Columns (a lane each), then rows after turning the block over, then back.
    idct8_short<Rows, 10>(x, ws, i32x4{} + col_bias);
    transpose8(ws, t);
    idct8_short<Cols, 17>(t, o, i32x4{} + row_bias);
    i16x8 rows[8];
    transpose8(o, rows);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r += 2) {
        const u8x16 v = (u8x16)_mm_packus_epi16((__m128i)rows[r], (__m128i)rows[r + 1]);
        std::memcpy(out + r * stride, &v, 8);
        std::memcpy(out + (r + 1) * stride, reinterpret_cast<const uint8_t*>(&v) + 8, 8);
    }
}

// Blocks whose coefficients lie in the first two rows and columns: each pass's output is its
// first input times 4,096 plus its second input times an odd constant of either sign (the terms
// idct8_short adds up when the other inputs are zero), so both passes are pairs of
// multiply-adds against constant rows, without turning the block over. The four coefficients
// are read as scalars, just as they were written.
void idct_2x2(const int32_t* in, uint8_t* out, int64_t stride) {
    const i16x8 k_lo = {4096, odd_1[3], 4096, odd_1[2], 4096, odd_1[1], 4096, odd_1[0]};
    const i16x8 k_hi = {4096, int16_t(-odd_1[0]), 4096, int16_t(-odd_1[1]),
                        4096, int16_t(-odd_1[2]), 4096, int16_t(-odd_1[3])};
    auto pair = [](int32_t a, int32_t b) {
        return (i16x8)_mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(b) << 16));
    };
    // Columns: lanes run down the block.
    i16x8 col[2];
    for (int c = 0; c < 2; ++c) {
        const i16x8 p = pair(in[c], in[8 + c]);
        col[c] = packs((madd(p, k_lo) + col_bias) >> 10, (madd(p, k_hi) + col_bias) >> 10);
    }
    // Rows: each row's two values side by side in every lane, lanes running across.
    const i16x8 rows[2] = {pair_lo(col[0], col[1]), pair_hi(col[0], col[1])};
    i16x8 px[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const __m128i v = (__m128i)rows[r >> 2];
        __m128i b;
        switch (r & 3) {
        case 0: b = _mm_shuffle_epi32(v, 0x00); break;
        case 1: b = _mm_shuffle_epi32(v, 0x55); break;
        case 2: b = _mm_shuffle_epi32(v, 0xAA); break;
        default: b = _mm_shuffle_epi32(v, 0xFF); break;
        }
        px[r] =
            packs((madd((i16x8)b, k_lo) + row_bias) >> 17, (madd((i16x8)b, k_hi) + row_bias) >> 17);
    }
#pragma GCC unroll 8
    for (int r = 0; r < 8; r += 2) {
        const __m128i v = _mm_packus_epi16((__m128i)px[r], (__m128i)px[r + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride),
                         _mm_unpackhi_epi64(v, v));
    }
}

#endif

inline uint8_t clamp_byte(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One 8-point inverse transform in 64 bits over x[0], x[step], ... x[7 * step]: y gets the
// eight outputs in order, scaled up and not yet rounded.
template <typename T>
inline void idct_8(const T* x, int step, int64_t* y) {
    int64_t z2 = x[2 * step], z3 = x[6 * step];
    int64_t z1 = (z2 + z3) * c_0_541;
    int64_t tmp2 = z1 + z3 * -c_1_847;
    int64_t tmp3 = z1 + z2 * c_0_765;
    int64_t tmp0 = (int64_t(x[0]) + x[4 * step]) * 4096;
    int64_t tmp1 = (int64_t(x[0]) - x[4 * step]) * 4096;
    int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    tmp0 = x[7 * step];
    tmp1 = x[5 * step];
    tmp2 = x[3 * step];
    tmp3 = x[1 * step];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    int64_t z4 = tmp1 + tmp3;
    int64_t z5 = (z3 + z4) * c_1_175;
    tmp0 *= c_0_298;
    tmp1 *= c_2_053;
    tmp2 *= c_3_072;
    tmp3 *= c_1_501;
    z1 *= -c_0_899;
    z2 *= -c_2_562;
    z3 *= -c_1_961;
    z4 *= -c_0_390;
    z3 += z5;
    z4 += z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;
    y[0] = tmp10 + tmp3;
    y[7] = tmp10 - tmp3;
    y[1] = tmp11 + tmp2;
    y[6] = tmp11 - tmp2;
    y[2] = tmp12 + tmp1;
    y[5] = tmp12 - tmp1;
    y[3] = tmp13 + tmp0;
    y[4] = tmp13 - tmp0;
}

} // namespace

void idct_block_exact(const int32_t* in, uint8_t* out, int64_t stride) {
    int64_t ws[64], y[8];
    for (int col = 0; col < 8; ++col) {
        idct_8(in + col, 8, y);
        for (int k = 0; k < 8; ++k) ws[k * 8 + col] = (y[k] + col_bias) >> 10;
    }
    for (int row = 0; row < 8; ++row) {
        idct_8(ws + row * 8, 1, y);
        uint8_t* o = out + row * stride;
        for (int k = 0; k < 8; ++k) o[k] = clamp_byte((y[k] + row_bias) >> 17);
    }
}

namespace {

// Rows or columns of a block's extent as the transform's forms tell them apart: up to 2, 4, 8.
constexpr uint8_t extent_class[9] = {0, 0, 0, 1, 1, 2, 2, 2, 2};

// Zero the first Rows rows, Cols > 4 ? 8 : 4 columns wide: what the forms for that extent read.
template <int Rows, int Cols>
inline void clear_extent(int32_t* in) {
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) std::memset(in + 8 * r, 0, Cols > 4 ? 32 : 16);
}

template <int Rows, int Cols>
void idct_lanes_clear(int32_t* in, uint8_t* out, int64_t stride) {
    idct_lanes<Rows, Cols>(in, out, stride);
    clear_extent<Rows, Cols>(in);
}

#if KIVO_SSE2
template <int Rows, int Cols>
void idct_short_clear(int32_t* in, uint8_t* out, int64_t stride) {
    idct_short<Rows, Cols>(in, out, stride);
    clear_extent<Rows, Cols>(in);
}
#endif

} // namespace

void idct_block(int32_t* in, int rows, int cols, int64_t l1, uint8_t* out, int64_t stride) {
    if (rows <= 1 && cols <= 1) {
        // Only the DC coefficient: both passes reduce to one value.
        const uint8_t b = clamp_byte((int64_t(in[0]) * 4 * 4096 + row_bias) >> 17);
        in[0] = 0;
        const uint64_t row = 0x0101010101010101ull * b;
        for (int r = 0; r < 8; ++r) std::memcpy(out + r * stride, &row, 8);
        return;
    }
    if (l1 > lane_sum_limit) {
        // The 64-bit form reads the whole block: the part outside the extent is zero.
        int32_t block[64] = {};
        for (int r = 0; r < rows && r < 8; ++r)
            for (int c = 0; c < cols && c < 8; ++c) block[r * 8 + c] = in[r * 8 + c];
        idct_block_exact(block, out, stride);
        clear_extent<8, 8>(in);
        return;
    }
    // By table rather than comparisons: the extent varies from block to block and branches on
    // it are mispredicted.
    const int form = extent_class[rows < 8 ? rows : 8] * 3 + extent_class[cols < 8 ? cols : 8];
#if KIVO_SSE2
    if (l1 <= short_sum_limit) {
        switch (form) {
        case 0:
            idct_2x2(in, out, stride);
            in[0] = in[1] = in[8] = in[9] = 0;
            break;
        case 1: idct_short_clear<2, 4>(in, out, stride); break;
        case 2: idct_short_clear<2, 8>(in, out, stride); break;
        case 3: idct_short_clear<4, 2>(in, out, stride); break;
        case 4: idct_short_clear<4, 4>(in, out, stride); break;
        case 5: idct_short_clear<4, 8>(in, out, stride); break;
        case 6: idct_short_clear<8, 2>(in, out, stride); break;
        case 7: idct_short_clear<8, 4>(in, out, stride); break;
        default: idct_short_clear<8, 8>(in, out, stride); break;
        }
        return;
    }
#endif
    switch (form) {
    case 0: idct_lanes_clear<2, 2>(in, out, stride); break;
    case 1: idct_lanes_clear<2, 4>(in, out, stride); break;
    case 2: idct_lanes_clear<2, 8>(in, out, stride); break;
    case 3: idct_lanes_clear<4, 2>(in, out, stride); break;
    case 4: idct_lanes_clear<4, 4>(in, out, stride); break;
    case 5: idct_lanes_clear<4, 8>(in, out, stride); break;
    case 6: idct_lanes_clear<8, 2>(in, out, stride); break;
    case 7: idct_lanes_clear<8, 4>(in, out, stride); break;
    default: idct_lanes_clear<8, 8>(in, out, stride); break;
    }
}

#if KIVO_AVX2
namespace {

KIVO_AVX2_FN __m256i pair16(int a, int b) {
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// idct8_short over two blocks at once, one in each 128-bit half: every unpack, multiply-add and
// pack stays within its half, so each half computes exactly what idct8_short computes.
template <int N, int Shift>
KIVO_AVX2_FN void idct8_pair(const __m256i* x, __m256i* out, __m256i bias) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i t0[2], t1[2], t2[2] = {zero, zero}, t3[2] = {zero, zero};
    if constexpr (N > 4) {
        const __m256i p[2] = {_mm256_unpacklo_epi16(x[0], x[4]), _mm256_unpackhi_epi16(x[0], x[4])};
        for (int h = 0; h < 2; ++h) {
            t0[h] = _mm256_add_epi32(_mm256_madd_epi16(p[h], pair16(4096, 4096)), bias);
            t1[h] = _mm256_add_epi32(_mm256_madd_epi16(p[h], pair16(4096, -4096)), bias);
        }
    } else {
        t0[0] = t1[0] =
            _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(zero, x[0]), 4), bias);
        t0[1] = t1[1] =
            _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpackhi_epi16(zero, x[0]), 4), bias);
    }
    if constexpr (N > 2) {
        const __m256i x6 = N > 4 ? x[6] : zero;
        const __m256i p[2] = {_mm256_unpacklo_epi16(x[2], x6), _mm256_unpackhi_epi16(x[2], x6)};
        for (int h = 0; h < 2; ++h) {
            t2[h] = _mm256_madd_epi16(p[h], pair16(c_0_541, c_0_541 - c_1_847));
            t3[h] = _mm256_madd_epi16(p[h], pair16(c_0_541 + c_0_765, c_0_541));
        }
    }
    const __m256i x3 = N > 2 ? x[3] : zero;
    const __m256i p13[2] = {_mm256_unpacklo_epi16(x[1], x3), _mm256_unpackhi_epi16(x[1], x3)};
    __m256i p57[2] = {zero, zero};
    if constexpr (N > 4)
        p57[0] = _mm256_unpacklo_epi16(x[5], x[7]), p57[1] = _mm256_unpackhi_epi16(x[5], x[7]);
    __m256i r[2][8];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        __m256i o[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            o[k] = _mm256_madd_epi16(p13[h], pair16(odd_1[k], odd_3[k]));
            if constexpr (N > 4)
                o[k] =
                    _mm256_add_epi32(o[k], _mm256_madd_epi16(p57[h], pair16(odd_5[k], odd_7[k])));
        }
        const __m256i tmp10 = _mm256_add_epi32(t0[h], t3[h]),
                      tmp13 = _mm256_sub_epi32(t0[h], t3[h]);
        const __m256i tmp11 = _mm256_add_epi32(t1[h], t2[h]),
                      tmp12 = _mm256_sub_epi32(t1[h], t2[h]);
        r[h][0] = _mm256_srai_epi32(_mm256_add_epi32(tmp10, o[3]), Shift);
        r[h][7] = _mm256_srai_epi32(_mm256_sub_epi32(tmp10, o[3]), Shift);
        r[h][1] = _mm256_srai_epi32(_mm256_add_epi32(tmp11, o[2]), Shift);
        r[h][6] = _mm256_srai_epi32(_mm256_sub_epi32(tmp11, o[2]), Shift);
        r[h][2] = _mm256_srai_epi32(_mm256_add_epi32(tmp12, o[1]), Shift);
        r[h][5] = _mm256_srai_epi32(_mm256_sub_epi32(tmp12, o[1]), Shift);
        r[h][3] = _mm256_srai_epi32(_mm256_add_epi32(tmp13, o[0]), Shift);
        r[h][4] = _mm256_srai_epi32(_mm256_sub_epi32(tmp13, o[0]), Shift);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) out[k] = _mm256_packs_epi32(r[0][k], r[1][k]);
}

// transpose8 in each 128-bit half.
KIVO_AVX2_FN void transpose8_pair(const __m256i* in, __m256i* out) {
    __m256i a[8], b[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; k += 2) {
        a[k] = _mm256_unpacklo_epi16(in[k], in[k + 1]);
        a[k + 1] = _mm256_unpackhi_epi16(in[k], in[k + 1]);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 8; k += 4)
#pragma GCC unroll 8
        for (int j = 0; j < 2; ++j) {
            b[k + 2 * j] = _mm256_unpacklo_epi32(a[k + j], a[k + j + 2]);
            b[k + 2 * j + 1] = _mm256_unpackhi_epi32(a[k + j], a[k + j + 2]);
        }
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        out[2 * j] = _mm256_unpacklo_epi64(b[j], b[j + 4]);
        out[2 * j + 1] = _mm256_unpackhi_epi64(b[j], b[j + 4]);
    }
}

// idct_short for blocks a and b together (the low half and the high half), clearing what it
// read of both.
template <int Rows, int Cols>
__attribute__((target("avx2"))) void idct_pair_short(int32_t* a, int32_t* b, uint8_t* out_a,
                                                     int64_t stride_a, uint8_t* out_b,
                                                     int64_t stride_b) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i x[8], ws[8], t[8], o[8], rows[8];
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) {
        if constexpr (Cols > 4) {
            // Packed within halves: a's first four, b's first four, a's last four, b's last four.
            const __m256i v =
                _mm256_packs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * r)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8 * r)));
            x[r] = _mm256_permute4x64_epi64(v, 0xD8);
        } else {
            const __m256i v = _mm256_inserti128_si256(
                _mm256_castsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * r))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * r)), 1);
            x[r] = _mm256_packs_epi32(v, zero);
        }
    }
    idct8_pair<Rows, 10>(x, ws, _mm256_set1_epi32(col_bias));
    transpose8_pair(ws, t);
    idct8_pair<Cols, 17>(t, o, _mm256_set1_epi32(row_bias));
    transpose8_pair(o, rows);
#pragma GCC unroll 8
    for (int r = 0; r < 8; r += 2) {
        const __m256i v = _mm256_packus_epi16(rows[r], rows[r + 1]);
        const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
        const uint64_t lo_next = uint64_t(_mm_extract_epi64(lo, 1)),
                       hi_next = uint64_t(_mm_extract_epi64(hi, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out_a + r * stride_a), lo);
        std::memcpy(out_a + (r + 1) * stride_a, &lo_next, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out_b + r * stride_b), hi);
        std::memcpy(out_b + (r + 1) * stride_b, &hi_next, 8);
    }
    clear_extent<Rows, Cols>(a);
    clear_extent<Rows, Cols>(b);
}

} // namespace
#endif

void idct_pair(const Idct_Block& a, const Idct_Block& b) {
#if KIVO_AVX2
    const bool dc_only = a.rows <= 1 && a.cols <= 1 && b.rows <= 1 && b.cols <= 1;
    if (wide_vectors && !dc_only && a.l1 <= short_sum_limit && b.l1 <= short_sum_limit) {
        const int rows = a.rows > b.rows ? a.rows : b.rows,
                  cols = a.cols > b.cols ? a.cols : b.cols;
        const int form = extent_class[rows < 8 ? rows : 8] * 3 + extent_class[cols < 8 ? cols : 8];
        uint8_t *const oa = a.out, *const ob = b.out;
        const int64_t sa = a.stride, sb = b.stride;
        switch (form) {
        case 0: idct_pair_short<2, 2>(a.coef, b.coef, oa, sa, ob, sb); break;
        case 1: idct_pair_short<2, 4>(a.coef, b.coef, oa, sa, ob, sb); break;
        case 2: idct_pair_short<2, 8>(a.coef, b.coef, oa, sa, ob, sb); break;
        case 3: idct_pair_short<4, 2>(a.coef, b.coef, oa, sa, ob, sb); break;
        case 4: idct_pair_short<4, 4>(a.coef, b.coef, oa, sa, ob, sb); break;
        case 5: idct_pair_short<4, 8>(a.coef, b.coef, oa, sa, ob, sb); break;
        case 6: idct_pair_short<8, 2>(a.coef, b.coef, oa, sa, ob, sb); break;
        case 7: idct_pair_short<8, 4>(a.coef, b.coef, oa, sa, ob, sb); break;
        default: idct_pair_short<8, 8>(a.coef, b.coef, oa, sa, ob, sb); break;
        }
        return;
    }
#endif
    idct_block(a.coef, a.rows, a.cols, a.l1, a.out, a.stride);
    idct_block(b.coef, b.rows, b.cols, b.l1, b.out, b.stride);
}

void ycc_to_rgb_pixel(int y, int cb, int cr, uint8_t* rgb) {
    auto clampf = [](float v) -> uint8_t {
        v = v < 0.0f ? 0.0f : v;
        v = v > 255.0f ? 255.0f : v;
        return uint8_t(int(v));
    };
    const float Y = float(y), db = float(cb) - 128.0f, dr = float(cr) - 128.0f;
    rgb[0] = clampf(Y + 1.402f * dr + 0.5f);
    rgb[1] = clampf(dr * -0.714136f + (db * -0.344136f + Y) + 0.5f);
    rgb[2] = clampf(Y + 1.772f * db + 0.5f);
}

// Per chroma value, R − Y and B − Y are whole numbers: R = clamp(Y + floor(1.402 Cr' + 0.5)) and
// likewise B, exactly as the pixel form rounds for every Y (the float sums have bits to spare).
// G = clamp(Y + floor(G_cr + G_cb + 0.5)) as well, for every Y, Cb and Cr but the two chroma
// pairs whose sum lies within rounding of a half, where the single-precision sum with Y tips
// one way or the other depending on Y (found by trying every Y, Cb and Cr, as the test does).
// The columns of either pair keep the two products of G, and their pixels convert in floating
// point.
namespace {

inline bool tipping_pair(int cb, int cr) {
    return (cb == 78 && cr == 178) || (cb == 178 && cr == 78);
}

} // namespace

namespace {

// The three terms of eight pixels from their Cb and Cr (widened to 16 bits).
inline void terms8(i16x8 b16, i16x8 r16, i16x8& r_term, i16x8& g_term, i16x8& b_term) {
#if KIVO_SSE2
    // The same terms in fixed point, equal to the single-precision ones for every chroma
    // value (and pair, for G, but the two tipping ones), as the tests check throughout:
    // R − Y = (Cr' × 11,485 + 4,096) >> 13, B − Y = (Cb' × 14,516 + 4,124) >> 13, and
    // G − Y = (Cb' × −721,707 + Cr' × −1,497,651 + 2^20) >> 21 with each constant split
    // into 2,048 × high + low so that every product is a 16-bit multiply-add.
    const i16x8 db = b16 - 128, dr = r16 - 128, one = i16x8{} + 1;
    const i16x8 cb_1[2] = {pair_lo(db, one), pair_hi(db, one)},
                cr_1[2] = {pair_lo(dr, one), pair_hi(dr, one)};
    const i16x8 cb_cr[2] = {pair_lo(db, dr), pair_hi(db, dr)};
    i32x4 ro[2], go[2], bo[2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        ro[h] = madd(cr_1[h], pair(11485, 4096)) >> 13;
        bo[h] = madd(cb_1[h], pair(14516, 4124)) >> 13;
        const u32x4 high = (u32x4)madd(cb_cr[h], pair(-353, -732)) << 11;
        go[h] = ((i32x4)high + madd(cb_cr[h], pair(1237, 1485)) + (1 << 20)) >> 21;
    }
    r_term = packs(ro[0], ro[1]);
    g_term = packs(go[0], go[1]);
    b_term = packs(bo[0], bo[1]);
#else
    i32x4 ro[2], go[2], bo[2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const i32x4 b32 = h ? widen_hi_u(b16) : widen_lo_u(b16),
                    r32 = h ? widen_hi_u(r16) : widen_lo_u(r16);
        const f32x4 db = __builtin_convertvector(b32, f32x4) - 128.0f;
        const f32x4 dr = __builtin_convertvector(r32, f32x4) - 128.0f;
        ro[h] = __builtin_convertvector(256.0f + 1.402f * dr + 0.5f, i32x4) - 256;
        go[h] =
            __builtin_convertvector(256.0f + (dr * -0.714136f + db * -0.344136f) + 0.5f, i32x4) -
            256;
        bo[h] = __builtin_convertvector(256.0f + 1.772f * db + 0.5f, i32x4) - 256;
    }
    r_term = narrow(ro[0], ro[1]);
    g_term = narrow(go[0], go[1]);
    b_term = narrow(bo[0], bo[1]);
#endif
}

} // namespace

#if KIVO_AVX2
namespace {
int64_t terms_avx2(const uint8_t* cb, const uint8_t* cr, int64_t n, Ycc_Terms& t, bool& tipping);
} // namespace
#endif

void ycc_terms(const uint8_t* cb, const uint8_t* cr, int64_t n, Ycc_Terms& t) {
    int64_t x = 0;
    t.tipping_count = 0;
    auto note_tipping = [&](int64_t from, int64_t to) {
        for (int64_t c = from; c < to; ++c) {
            if (!tipping_pair(cb[c], cr[c])) continue;
            const float db = float(cb[c]) - 128.0f, dr = float(cr[c]) - 128.0f;
            t.tipping[t.tipping_count++] = {int32_t(c), db * -0.344136f, dr * -0.714136f};
        }
    };
#if KIVO_AVX2
    if (wide_vectors) {
        bool tipping = false;
        x = terms_avx2(cb, cr, n, t, tipping);
        if (tipping) note_tipping(0, x);
    }
#endif
    for (; x + 8 <= n; x += 8) {
        const u8x16 bv = load_half(cb + x), rv = load_half(cr + x);
        const i16x8 b16 = widen_lo(bv), r16 = widen_lo(rv);
        const i16x8 tipping = ((b16 == 78) & (r16 == 178)) | ((b16 == 178) & (r16 == 78));
        uint64_t tipping_half[2];
        store(tipping_half, tipping);
        if (tipping_half[0] | tipping_half[1]) note_tipping(x, x + 8);
        i16x8 r, g, b;
        terms8(b16, r16, r, g, b);
        store(t.r + x, r);
        store(t.g + x, g);
        store(t.b + x, b);
    }
    for (; x < n; ++x) {
        const float db = float(cb[x]) - 128.0f, dr = float(cr[x]) - 128.0f;
        t.r[x] = int16_t(int(256.0f + 1.402f * dr + 0.5f) - 256);
        t.g[x] = int16_t(int(256.0f + (dr * -0.714136f + db * -0.344136f) + 0.5f) - 256);
        t.b[x] = int16_t(int(256.0f + 1.772f * db + 0.5f) - 256);
    }
    note_tipping(n & ~int64_t(7), n);
}

namespace {

inline i16x8 twice_lo(i16x8 v) { return __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3); }
inline i16x8 twice_hi(i16x8 v) { return __builtin_shufflevector(v, v, 4, 4, 5, 5, 6, 6, 7, 7); }

// Sixteen pixels' worth of one term: at x, or at x / 2 with each value twice.
inline void load_terms(const int16_t* t, int64_t x, bool doubled, i16x8* v) {
    if (doubled) {
        const i16x8 c = load<i16x8>(t + x / 2);
        v[0] = twice_lo(c), v[1] = twice_hi(c);
    } else {
        v[0] = load<i16x8>(t + x), v[1] = load<i16x8>(t + x + 8);
    }
}

} // namespace

#if KIVO_AVX2
namespace {
int64_t terms_to_rgba_avx2(const uint8_t* y, const Ycc_Terms& t, bool doubled, uint8_t* out,
                           int64_t n);
} // namespace
#endif

void ycc_terms_to_rgba(const uint8_t* y, const Ycc_Terms& t, bool doubled, uint8_t* out,
                       int64_t n) {
    const u8x16 opaque = u8x16{} + 255;
    uint8_t* const row = out;
    int64_t x = 0;
#if KIVO_AVX2
    if (wide_vectors) {
        x = terms_to_rgba_avx2(y, t, doubled, out, n);
        out += 4 * x;
    }
#endif
    auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    // Three sums in 16-bit lanes, saturated to bytes.
    for (; x + 16 <= n; x += 16, out += 64) {
        const u8x16 yv = load<u8x16>(y + x);
        const i16x8 ylo = widen_lo(yv), yhi = widen_hi(yv);
        i16x8 r[2], g[2], b[2];
        load_terms(t.r, x, doubled, r);
        load_terms(t.g, x, doubled, g);
        load_terms(t.b, x, doubled, b);
        store_rgba(out, pack_u8(ylo + r[0], yhi + r[1]), pack_u8(ylo + g[0], yhi + g[1]),
                   pack_u8(ylo + b[0], yhi + b[1]), opaque);
    }
    for (; x < n; ++x, out += 4) {
        const int64_t c = doubled ? x / 2 : x;
        out[0] = clamp(y[x] + t.r[c]);
        out[1] = clamp(y[x] + t.g[c]);
        out[2] = clamp(y[x] + t.b[c]);
        out[3] = 255;
    }
    // The pixels under a tipping chroma pair, in floating point.
    for (int64_t i = 0; i < t.tipping_count; ++i) {
        const Ycc_Terms::Tipping& k = t.tipping[i];
        const int64_t first = doubled ? 2 * int64_t(k.column) : k.column;
        const int64_t last = doubled ? first + 1 : first;
        for (int64_t px = first; px <= last && px < n; ++px)
            row[4 * px + 1] = clamp(int(k.g_cr + (k.g_cb + float(y[px])) + 0.5f));
    }
}

namespace {

template <bool Doubled>
void ycc_to_rgba_form(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
                      int64_t n) {
    const u8x16 opaque = u8x16{} + 255;
    int64_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const u8x16 yv = load<u8x16>(y + x);
        i16x8 r[2], g[2], b[2];
        u8x16 bv, rv;
        if constexpr (Doubled) {
            bv = load_half(cb + x / 2), rv = load_half(cr + x / 2);
            i16x8 r8, g8, b8;
            terms8(widen_lo(bv), widen_lo(rv), r8, g8, b8);
            r[0] = twice_lo(r8), r[1] = twice_hi(r8);
            g[0] = twice_lo(g8), g[1] = twice_hi(g8);
            b[0] = twice_lo(b8), b[1] = twice_hi(b8);
        } else {
            bv = load<u8x16>(cb + x), rv = load<u8x16>(cr + x);
            terms8(widen_lo(bv), widen_lo(rv), r[0], g[0], b[0]);
            terms8(widen_hi(bv), widen_hi(rv), r[1], g[1], b[1]);
        }
        const i16x8 ylo = widen_lo(yv), yhi = widen_hi(yv);
        store_rgba(out + 4 * x, pack_u8(ylo + r[0], yhi + r[1]), pack_u8(ylo + g[0], yhi + g[1]),
                   pack_u8(ylo + b[0], yhi + b[1]), opaque);
        // The pixels under a tipping chroma pair (a half-width load's high bytes are zero and
        // never match), in floating point.
        const u8x16 tipping = ((bv == 78) & (rv == 178)) | ((bv == 178) & (rv == 78));
        uint64_t tipping_half[2];
        store(tipping_half, tipping);
        if (tipping_half[0] | tipping_half[1]) [[unlikely]]
            for (int64_t k = x; k < x + 16; ++k) {
                const int64_t c = Doubled ? k / 2 : k;
                if (tipping_pair(cb[c], cr[c])) ycc_to_rgb_pixel(y[k], cb[c], cr[c], out + 4 * k);
            }
    }
    for (; x < n; ++x) {
        const int64_t c = Doubled ? x / 2 : x;
        ycc_to_rgb_pixel(y[x], cb[c], cr[c], out + 4 * x);
        out[4 * x + 3] = 255;
    }
}

#if KIVO_AVX2

KIVO_AVX2_FN __m256i pair256(int a, int b) {
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// The terms of sixteen pixels (Cb and Cr widened to 16 bits), as terms8 computes them.
KIVO_AVX2_FN void terms16(__m256i b16, __m256i r16, __m256i& rt, __m256i& gt, __m256i& bt) {
    const __m256i mid = _mm256_set1_epi16(128), one = _mm256_set1_epi16(1);
    const __m256i db = _mm256_sub_epi16(b16, mid), dr = _mm256_sub_epi16(r16, mid);
    __m256i ro[2], go[2], bo[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i cb_1 = h ? _mm256_unpackhi_epi16(db, one) : _mm256_unpacklo_epi16(db, one);
        const __m256i cr_1 = h ? _mm256_unpackhi_epi16(dr, one) : _mm256_unpacklo_epi16(dr, one);
        const __m256i cb_cr = h ? _mm256_unpackhi_epi16(db, dr) : _mm256_unpacklo_epi16(db, dr);
        ro[h] = _mm256_srai_epi32(_mm256_madd_epi16(cr_1, pair256(11485, 4096)), 13);
        bo[h] = _mm256_srai_epi32(_mm256_madd_epi16(cb_1, pair256(14516, 4124)), 13);
        const __m256i high = _mm256_slli_epi32(_mm256_madd_epi16(cb_cr, pair256(-353, -732)), 11);
        const __m256i low = _mm256_madd_epi16(cb_cr, pair256(1237, 1485));
        go[h] = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(high, low), _mm256_set1_epi32(1 << 20)), 21);
    }
    rt = _mm256_packs_epi32(ro[0], ro[1]);
    gt = _mm256_packs_epi32(go[0], go[1]);
    bt = _mm256_packs_epi32(bo[0], bo[1]);
}

// Y plus the terms of 32 pixels (the low and high eight pixels of each 128-bit half: pixels
// 0-7 and 16-23, 8-15 and 24-31), saturated, as RGBA in pixel order.
KIVO_AVX2_FN void store_rgba32(uint8_t* out, __m256i yv, const __m256i* rt, const __m256i* gt,
                               const __m256i* bt) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ylo = _mm256_unpacklo_epi8(yv, zero), yhi = _mm256_unpackhi_epi8(yv, zero);
    const __m256i r =
        _mm256_packus_epi16(_mm256_add_epi16(ylo, rt[0]), _mm256_add_epi16(yhi, rt[1]));
    const __m256i g =
        _mm256_packus_epi16(_mm256_add_epi16(ylo, gt[0]), _mm256_add_epi16(yhi, gt[1]));
    const __m256i b =
        _mm256_packus_epi16(_mm256_add_epi16(ylo, bt[0]), _mm256_add_epi16(yhi, bt[1]));
    base::simd::store_rgba32(out, r, g, b, _mm256_set1_epi8(-1));
}

// ycc_terms' vector part sixteen values at a time; tipping is set when a tipping pair was met
// (the caller lists them). Returns the values done, a multiple of 16.
__attribute__((target("avx2"))) int64_t terms_avx2(const uint8_t* cb, const uint8_t* cr, int64_t n,
                                                   Ycc_Terms& t, bool& tipping) {
    int64_t x = 0;
    __m128i any = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
        const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
        any = _mm_or_si128(any,
                           _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(bv, _mm_set1_epi8(78)),
                                                      _mm_cmpeq_epi8(rv, _mm_set1_epi8(char(178)))),
                                        _mm_and_si128(_mm_cmpeq_epi8(bv, _mm_set1_epi8(char(178))),
                                                      _mm_cmpeq_epi8(rv, _mm_set1_epi8(78)))));
        __m256i r, g, b;
        terms16(_mm256_cvtepu8_epi16(bv), _mm256_cvtepu8_epi16(rv), r, g, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.r + x), r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.g + x), g);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.b + x), b);
    }
    tipping = _mm_movemask_epi8(any) != 0;
    return x;
}

// One term's values for the 32 pixels from x, in the order store_rgba32 takes them.
KIVO_AVX2_FN void term_lanes(const int16_t* v, int64_t x, bool doubled, __m256i* out) {
    if (doubled) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x / 2));
        out[0] = _mm256_unpacklo_epi16(c, c), out[1] = _mm256_unpackhi_epi16(c, c);
    } else {
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x + 16));
        out[0] = _mm256_permute2x128_si256(c0, c1, 0x20);
        out[1] = _mm256_permute2x128_si256(c0, c1, 0x31);
    }
}

// ycc_terms_to_rgba's vector part 32 pixels at a time (the tipping pixels are left to it);
// returns the pixels done, a multiple of 32.
__attribute__((target("avx2"))) int64_t terms_to_rgba_avx2(const uint8_t* y, const Ycc_Terms& t,
                                                           bool doubled, uint8_t* out, int64_t n) {
    int64_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i rt[2], gt[2], bt[2];
        term_lanes(t.r, x, doubled, rt);
        term_lanes(t.g, x, doubled, gt);
        term_lanes(t.b, x, doubled, bt);
        store_rgba32(out + 4 * x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x)), rt,
                     gt, bt);
    }
    return x;
}

// The conversion 32 pixels at a time on processors with 256-bit integer vectors: the 16-bit
// form's arithmetic, each 128-bit half on its own (unpacking within halves and packing back
// keeps the pixel order), the RGBA words put in order by their halves. With Doubled, sixteen
// chroma values widened in order, each term unpacked with itself, fall in line with the luma
// unpacked within halves. Returns the pixels done, a multiple of 32.
template <bool Doubled>
__attribute__((target("avx2"))) int64_t
ycc_to_rgba_avx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int64_t n) {
    const __m256i zero = _mm256_setzero_si256();
    int64_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
        __m256i rt[2], gt[2], bt[2];
        int tipping;
        if constexpr (Doubled) {
            const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2));
            const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2));
            __m256i r16, g16, b16;
            terms16(_mm256_cvtepu8_epi16(bv), _mm256_cvtepu8_epi16(rv), r16, g16, b16);
            rt[0] = _mm256_unpacklo_epi16(r16, r16), rt[1] = _mm256_unpackhi_epi16(r16, r16);
            gt[0] = _mm256_unpacklo_epi16(g16, g16), gt[1] = _mm256_unpackhi_epi16(g16, g16);
            bt[0] = _mm256_unpacklo_epi16(b16, b16), bt[1] = _mm256_unpackhi_epi16(b16, b16);
            tipping = _mm_movemask_epi8(
                _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(bv, _mm_set1_epi8(78)),
                                           _mm_cmpeq_epi8(rv, _mm_set1_epi8(char(178)))),
                             _mm_and_si128(_mm_cmpeq_epi8(bv, _mm_set1_epi8(char(178))),
                                           _mm_cmpeq_epi8(rv, _mm_set1_epi8(78)))));
        } else {
            const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + x));
            const __m256i rv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + x));
            terms16(_mm256_unpacklo_epi8(bv, zero), _mm256_unpacklo_epi8(rv, zero), rt[0], gt[0],
                    bt[0]);
            terms16(_mm256_unpackhi_epi8(bv, zero), _mm256_unpackhi_epi8(rv, zero), rt[1], gt[1],
                    bt[1]);
            tipping = _mm256_movemask_epi8(_mm256_or_si256(
                _mm256_and_si256(_mm256_cmpeq_epi8(bv, _mm256_set1_epi8(78)),
                                 _mm256_cmpeq_epi8(rv, _mm256_set1_epi8(char(178)))),
                _mm256_and_si256(_mm256_cmpeq_epi8(bv, _mm256_set1_epi8(char(178))),
                                 _mm256_cmpeq_epi8(rv, _mm256_set1_epi8(78)))));
        }
        store_rgba32(out + 4 * x, yv, rt, gt, bt);
        // The pixels under a tipping chroma pair, in floating point.
        if (tipping) [[unlikely]]
            for (int64_t k = x; k < x + 32; ++k) {
                const int64_t c = Doubled ? k / 2 : k;
                if (tipping_pair(cb[c], cr[c])) ycc_to_rgb_pixel(y[k], cb[c], cr[c], out + 4 * k);
            }
    }
    return x;
}

#endif

} // namespace

void ycc_to_rgba(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, bool doubled, uint8_t* out,
                 int64_t n) {
    int64_t x = 0;
#if KIVO_AVX2
    if (wide_vectors)
        x = doubled ? ycc_to_rgba_avx2<true>(y, cb, cr, out, n)
                    : ycc_to_rgba_avx2<false>(y, cb, cr, out, n);
#endif
    // x is even: the rest starts on a chroma value of its own.
    if (doubled) ycc_to_rgba_form<true>(y + x, cb + x / 2, cr + x / 2, out + 4 * x, n - x);
    else ycc_to_rgba_form<false>(y + x, cb + x, cr + x, out + 4 * x, n - x);
}

} // namespace image::jpeg
