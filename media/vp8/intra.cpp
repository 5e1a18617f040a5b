// Intra prediction of macroblocks and sub-blocks with the frame edges they read, the inverse
// transforms, and the residual added to a macroblock's prediction.
// Entry points: borders_set, predict_intra, predict_subblocks, residual_add, idct_add.
// Covered by media/vp8/test/intra_test.cpp.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/simd.h"
#include "media/vp8/internal.h"

namespace vp8 {
namespace {

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint8_t avg3(int x, int y, int z) { return uint8_t((x + y + y + z + 2) >> 2); }
inline uint8_t avg2(int x, int y) { return uint8_t((x + y + 1) >> 1); }

} // namespace

namespace {

using namespace base::simd;

// Whole-block prediction for a block of Size (16 or 8) pixels at dst: rows are written with
// fixed-size stores.
template <int Size>
void predict_sized(uint8_t* dst, int64_t s, int mode, bool has_top, bool has_left) {
    const uint8_t* above = dst - s;
    switch (mode) {
    case DC_Pred: {
        constexpr int shift = Size == 16 ? 3 : 2;
        int top = 0, left = 0, v;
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
        std::memcpy(&top, above, Size);
        const i16x8 lo = widen_lo(top), hi = widen_hi(top);
        const int corner = above[-1];
        for (int r = 0; r < Size; ++r) {
            const int16_t d = int16_t(dst[r * s - 1] - corner);
            const u8x16 row = pack_u8(lo + d, hi + d);
            std::memcpy(dst + r * s, &row, Size);
        }
    }
    }
}

} // namespace

void predict_intra(uint8_t* dst, int64_t stride, int size, int mode, bool has_above,
                   bool has_left) {
    if (size == 16) predict_sized<16>(dst, stride, mode, has_above, has_left);
    else predict_sized<8>(dst, stride, mode, has_above, has_left);
}

void borders_set(const Plane& p) {
    // The row above the coded area from the above-left corner to past the above-right pixels of
    // the last macroblock. The left edge (129) is set a macroblock row at a time, just before
    // the row is decoded (left_border_set): one pass over every row here would take a cache
    // miss each.
    std::memset(p.at(-1, -1), 127, size_t(p.width + 9));
}

void predict_subblocks(Decoder& d, const Mb_Info& m, const Plane& y, int64_t col, int64_t row) {
    const int64_t ys = y.stride;
    uint8_t* base = y.at(16 * col, 16 * row);
    // The four pixels above-right of the macroblock, used by the right-hand column of sub-blocks
    // in every row (past the last column: copies of the line's last pixel, or the top edge).
    uint8_t top_right[4];
    std::memcpy(top_right, base - ys + 16, 4);
    int16_t* coeffs = d.coeffs;
    for (int i = 0; i < 16; ++i) {
        const int bx = i & 3, by = i >> 2;
        uint8_t* dst = base + 4 * by * ys + 4 * bx;
        // The eight pixels above put together in a register and stored at once: the predictor
        // reads them as one 8-byte load, which two 4-byte stores could not feed (it would wait
        // for both to reach the cache).
        uint32_t near, far;
        std::memcpy(&near, dst - ys, 4);
        std::memcpy(&far, bx == 3 ? top_right : dst - ys + 4, 4);
        const uint64_t both = near | uint64_t(far) << 32;
        uint8_t above[8];
        std::memcpy(above, &both, 8);
        const uint8_t left[4] = {dst[-1], dst[ys - 1], dst[2 * ys - 1], dst[3 * ys - 1]};
        predict_sub_block(dst, ys, above, dst[-ys - 1], left, m.sub_modes[i]);
        if (!m.skip && d.block_end[i] > 0) {
            idct_add(coeffs + i * 16, dst, ys);
            std::memset(coeffs + i * 16, 0, 32);
        }
    }
}

void residual_add(Decoder& d, const Mb_Info& m, int64_t col, int64_t row, const Picture& pic,
                  bool luma_done) {
    // Each step clears the coefficients it used: only blocks that read tokens hold any, and the
    // luma blocks their DC from the Y2 transform (the whole store cleared cost 4% of the time).
    int16_t* coeffs = d.coeffs;
    const uint32_t coded = d.coded_blocks;
    if (!luma_done) {
        const bool y2 = m.y_mode != Split_Mv && d.block_end[24] > 0;
        if (y2) {
            inverse_wht(coeffs + 24 * 16, coeffs);
            std::memset(coeffs + 24 * 16, 0, 32);
        }
        // Rows of four blocks: a block without coefficients adds nothing, and one holding only
        // a DC coefficient is added across the row at once.
        uint8_t* base = pic.y.at(16 * col, 16 * row);
        const int64_t ys = pic.y.stride;
        for (int r = 0; r < 4; ++r) {
            int16_t* c = coeffs + 64 * r;
            idct_add_row<4>(c, base + 4 * r * ys, ys);
            if (coded >> 4 * r & 15) std::memset(c, 0, 128);
            else if (y2) c[0] = c[16] = c[32] = c[48] = 0;
        }
    }
    const Plane* chroma[2] = {&pic.u, &pic.v};
    for (int c = 0; c < 2; ++c) {
        const Plane& p = *chroma[c];
        uint8_t* cb = p.at(8 * col, 8 * row);
        for (int r = 0; r < 2; ++r) {
            const int b = 16 + 4 * c + 2 * r;
            if (d.block_end[b] | d.block_end[b + 1]) {
                idct_add_row<2>(coeffs + b * 16, cb + 4 * r * p.stride, p.stride);
                if (coded >> b & 3) std::memset(coeffs + b * 16, 0, 64);
            }
        }
    }
}

void portable::predict_sub_block(uint8_t* d, int64_t s, const uint8_t* A, uint8_t P,
                                 const uint8_t* L, int mode) {
    uint8_t B[4][4];
    const int E[9] = {L[3], L[2], L[1], L[0], P, A[0], A[1], A[2], A[3]};
    auto a3 = [&](int i) { return avg3(i == 0 ? P : A[i - 1], A[i], A[i + 1]); }; // avg3p(A + i)
    auto e3 = [&](int i) { return avg3(E[i - 1], E[i], E[i + 1]); };
    auto e2 = [&](int i) { return avg2(E[i], E[i + 1]); };
    auto l3 = [&](int i) { return avg3(i == 0 ? P : L[i - 1], L[i], L[i + 1]); };
    switch (mode) {
    case B_DC: {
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
        for (int c = 0; c < 4; ++c) B[0][c] = B[1][c] = B[2][c] = B[3][c] = a3(c);
        break;
    case B_HE: {
        const uint8_t v[4] = {l3(0), l3(1), l3(2), avg3(L[2], L[3], L[3])};
        for (int r = 0; r < 4; ++r) std::memset(B[r], v[r], 4);
        break;
    }
    case B_LD:
        B[0][0] = a3(1);
        B[0][1] = B[1][0] = a3(2);
        B[0][2] = B[1][1] = B[2][0] = a3(3);
        B[0][3] = B[1][2] = B[2][1] = B[3][0] = a3(4);
        B[1][3] = B[2][2] = B[3][1] = a3(5);
        B[2][3] = B[3][2] = a3(6);
        B[3][3] = avg3(A[6], A[7], A[7]);
        break;
    case B_RD:
        B[3][0] = e3(1);
        B[3][1] = B[2][0] = e3(2);
        B[3][2] = B[2][1] = B[1][0] = e3(3);
        B[3][3] = B[2][2] = B[1][1] = B[0][0] = e3(4);
        B[2][3] = B[1][2] = B[0][1] = e3(5);
        B[1][3] = B[0][2] = e3(6);
        B[0][3] = e3(7);
        break;
    case B_VR:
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
        B[0][0] = avg2(A[0], A[1]);
        B[1][0] = a3(1);
        B[2][0] = B[0][1] = avg2(A[1], A[2]);
        B[1][1] = B[3][0] = a3(2);
        B[2][1] = B[0][2] = avg2(A[2], A[3]);
        B[3][1] = B[1][2] = a3(3);
        B[2][2] = B[0][3] = avg2(A[3], A[4]);
        B[3][2] = B[1][3] = a3(4);
        B[2][3] = a3(5);
        B[3][3] = a3(6);
        break;
    case B_HD:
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
    default: // B_HU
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

#if KIVO_SSE2
namespace {

inline void store_row(uint8_t* d, uint32_t v) { std::memcpy(d, &v, 4); }
template <int Byte>
inline uint32_t bytes_from(__m128i v) {
    return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, Byte)));
}
inline uint32_t splat4(uint32_t v) { return v * 0x01010101u; }

} // namespace

// The edge pixels in one vector, E = L3 L2 L1 L0 P A0 .. A7 A7, and from it every three-tap
// average avg3(E[i - 1], E[i], E[i + 1]) and two-tap average avg2(E[i], E[i + 1]) at once, each
// row of a mode then being four bytes of one of them. The rows are put together in registers
// and stored whole (a row loaded back from separate byte stores would wait on all of them).
void predict_sub_block(uint8_t* d, int64_t s, const uint8_t* A, uint8_t P, const uint8_t* L,
                       int mode) {
    switch (mode) {
    case B_DC: {
        int v = 4;
        for (int i = 0; i < 4; ++i) v += A[i] + L[i];
        const uint32_t row = splat4(uint32_t(v >> 3));
        for (int r = 0; r < 4; ++r) store_row(d + r * s, row);
        return;
    }
    case B_TM: {
        // left + above - corner, saturated: rows 0-1 and 2-3 in 16-bit lanes.
        uint32_t a4;
        std::memcpy(&a4, A, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(a4)), zero);
        const __m128i above = _mm_sub_epi16(_mm_unpacklo_epi64(a, a), _mm_set1_epi16(P));
        const __m128i l01 = _mm_set_epi16(L[1], L[1], L[1], L[1], L[0], L[0], L[0], L[0]);
        const __m128i l23 = _mm_set_epi16(L[3], L[3], L[3], L[3], L[2], L[2], L[2], L[2]);
        const __m128i rows = _mm_packus_epi16(_mm_add_epi16(above, l01), _mm_add_epi16(above, l23));
        store_row(d, bytes_from<0>(rows));
        store_row(d + s, bytes_from<4>(rows));
        store_row(d + 2 * s, bytes_from<8>(rows));
        store_row(d + 3 * s, bytes_from<12>(rows));
        return;
    }
    case B_HE: {
        store_row(d, splat4(avg3(P, L[0], L[1])));
        store_row(d + s, splat4(avg3(L[0], L[1], L[2])));
        store_row(d + 2 * s, splat4(avg3(L[1], L[2], L[3])));
        store_row(d + 3 * s, splat4(avg3(L[2], L[3], L[3])));
        return;
    }
    case B_HU: {
        const uint32_t l3 = L[3];
        const uint32_t a = avg2(L[0], L[1]), b = avg3(L[0], L[1], L[2]), c = avg2(L[1], L[2]);
        const uint32_t e = avg3(L[1], L[2], L[3]), f = avg2(L[2], L[3]), g = avg3(L[2], L[3], L[3]);
        store_row(d, a | b << 8 | c << 16 | e << 24);
        store_row(d + s, c | e << 8 | f << 16 | g << 24);
        store_row(d + 2 * s, f | g << 8 | l3 << 16 | l3 << 24);
        store_row(d + 3 * s, splat4(l3));
        return;
    }
    default: break;
    }
    uint64_t above;
    std::memcpy(&above, A, 8);
    const uint64_t low = uint64_t(L[3]) | uint64_t(L[2]) << 8 | uint64_t(L[1]) << 16 |
                         uint64_t(L[0]) << 24 | uint64_t(P) << 32 | above << 40;
    const uint64_t high = above >> 24 | (above >> 56) << 40; // A3 .. A7, then A7 again
    const __m128i e = _mm_set_epi64x(int64_t(high), int64_t(low));
    const __m128i prev = _mm_slli_si128(e, 1), next = _mm_srli_si128(e, 1);
    // avg3 exactly: the rounded-up average of prev and next less its rounding, then averaged
    // with the middle (rounding up) gives (prev + 2 e + next + 2) >> 2.
    const __m128i outer = _mm_subs_epu8(_mm_avg_epu8(prev, next),
                                        _mm_and_si128(_mm_xor_si128(prev, next), _mm_set1_epi8(1)));
    const __m128i e3 = _mm_avg_epu8(outer, e);
    const __m128i e2 = _mm_avg_epu8(e, next);
    switch (mode) {
    case B_VE: {
        const uint32_t row = bytes_from<5>(e3);
        for (int r = 0; r < 4; ++r) store_row(d + r * s, row);
        break;
    }
    case B_LD:
        store_row(d, bytes_from<6>(e3));
        store_row(d + s, bytes_from<7>(e3));
        store_row(d + 2 * s, bytes_from<8>(e3));
        store_row(d + 3 * s, bytes_from<9>(e3));
        break;
    case B_RD:
        store_row(d, bytes_from<4>(e3));
        store_row(d + s, bytes_from<3>(e3));
        store_row(d + 2 * s, bytes_from<2>(e3));
        store_row(d + 3 * s, bytes_from<1>(e3));
        break;
    case B_VR: {
        const uint32_t r0 = bytes_from<4>(e2), r1 = bytes_from<4>(e3);
        store_row(d, r0);
        store_row(d + s, r1);
        store_row(d + 2 * s, r0 << 8 | (bytes_from<3>(e3) & 0xFF));
        store_row(d + 3 * s, r1 << 8 | (bytes_from<2>(e3) & 0xFF));
        break;
    }
    case B_VL:
        store_row(d, bytes_from<5>(e2));
        store_row(d + s, bytes_from<6>(e3));
        store_row(d + 2 * s, (bytes_from<6>(e2) & 0xFFFFFF) | bytes_from<10>(e3) << 24);
        store_row(d + 3 * s, (bytes_from<7>(e3) & 0xFFFFFF) | bytes_from<11>(e3) << 24);
        break;
    default: { // B_HD: rows interleave the two averages, e2(i) beside e3(i + 1)
        const __m128i z = _mm_unpacklo_epi8(e2, _mm_srli_si128(e3, 1));
        store_row(d, (bytes_from<3>(e3) & ~0xFFu) | (bytes_from<3>(e2) & 0xFF));
        store_row(d + s, bytes_from<4>(z));
        store_row(d + 2 * s, bytes_from<2>(z));
        store_row(d + 3 * s, bytes_from<0>(z));
        break;
    }
    }
}
#else
void predict_sub_block(uint8_t* d, int64_t s, const uint8_t* A, uint8_t P, const uint8_t* L,
                       int mode) {
    portable::predict_sub_block(d, s, A, P, L, mode);
}
#endif

#if KIVO_SSE2
namespace {

// Coefficients within this magnitude keep every step of both passes inside 16 bits (the largest
// sum, in the second pass, is 30,329), so each product's high half comes from one 16-bit
// multiply: (a × 20,091) >> 16 directly, (a × 35,468) >> 16 as ((a × (35,468 − 65,536)) >> 16) + a.
constexpr int16_t lane_limit = 2048;

inline i16x8 mul1(i16x8 a) { return (i16x8)_mm_mulhi_epi16((__m128i)a, _mm_set1_epi16(20091)) + a; }
inline i16x8 mul2(i16x8 a) {
    return (i16x8)_mm_mulhi_epi16((__m128i)a, _mm_set1_epi16(35468 - 65536)) + a;
}
inline i16x8 swap_halves(i16x8 v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3); }
inline i16x8 low_halves(i16x8 a, i16x8 b) {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
}
inline i16x8 high_halves(i16x8 a, i16x8 b) {
    return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}

// One pass over four lines of four held as [0 | 1] and [2 | 3], giving [a + d | b + c] and
// [b − c | a − d] as the scalar form names them.
inline void pass(i16x8 v0, i16x8 v1, i16x8& out0, i16x8& out1) {
    const i16x8 l = low_halves(v0, v1), h = high_halves(v0, v1);
    const i16x8 ab = low_halves(l + swap_halves(l), l - swap_halves(l));
    const i16x8 m1 = mul1(h), m2 = mul2(h);
    const i16x8 dc = low_halves(m1 + swap_halves(m2), m2 - swap_halves(m1));
    out0 = ab + dc;
    out1 = swap_halves(ab - dc);
}

// Four lines of four held as [0 | 1] and [2 | 3], turned over in place.
inline void transpose(i16x8& a, i16x8& b) {
    const i16x8 u = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    const i16x8 v = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    a = __builtin_shufflevector(u, v, 0, 8, 1, 9, 2, 10, 3, 11);
    b = __builtin_shufflevector(u, v, 4, 12, 5, 13, 6, 14, 7, 15);
}

// Adds rows [0 | 1] and [2 | 3] of values to the 4 × 4 pixels at dst, saturating.
inline void add_rows(i16x8 r01, i16x8 r23, uint8_t* dst, int64_t stride) {
    // Rows gathered and scattered through registers (a copy through memory would stall the
    // vector load behind four narrow stores).
    auto row = [&](int r) {
        uint32_t v;
        std::memcpy(&v, dst + r * stride, 4);
        return _mm_cvtsi32_si128(int(v));
    };
    const u8x16 p = (u8x16)_mm_unpacklo_epi64(_mm_unpacklo_epi32(row(0), row(1)),
                                              _mm_unpacklo_epi32(row(2), row(3)));
    __m128i sum = _mm_packus_epi16((__m128i)(widen_lo(p) + r01), (__m128i)(widen_hi(p) + r23));
    for (int r = 0; r < 4; ++r, sum = _mm_srli_si128(sum, 4)) {
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(sum));
        std::memcpy(dst + r * stride, &v, 4);
    }
}

} // namespace
#endif

void idct_add(const int16_t* in, uint8_t* dst, int64_t stride) {
#if KIVO_SSE2
    const i16x8 v0 = load<i16x8>(in), v1 = load<i16x8>(in + 8);
    const i16x8 ac = (v0 & i16x8{0, -1, -1, -1, -1, -1, -1, -1}) | v1;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16((__m128i)ac, _mm_setzero_si128())) == 0xFFFF) {
        // Only a DC coefficient (or none): both passes reduce to adding (dc + 4) >> 3.
        const int dc = (in[0] + 4) >> 3;
        if (dc == 0) return;
        const i16x8 v = i16x8{} + int16_t(dc);
        add_rows(v, v, dst, stride);
        return;
    }
    const i16x8 big =
        (v0 > lane_limit) | (v0 < -lane_limit) | (v1 > lane_limit) | (v1 < -lane_limit);
    if (_mm_movemask_epi8((__m128i)big) == 0) {
        i16x8 t0, t1, o0, o1;
        pass(v0, v1, t0, t1); // columns: rows of the intermediate
        transpose(t0, t1);
        pass(t0, t1, o0, o1); // rows, lanes running down the block
        o0 = (o0 + 4) >> 3;
        o1 = (o1 + 4) >> 3;
        transpose(o0, o1);
        add_rows(o0, o1, dst, stride);
        return;
    }
#else
    uint64_t ac[4];
    std::memcpy(ac, in, sizeof ac);
    if (((ac[0] & ~uint64_t(0xFFFF)) | ac[1] | ac[2] | ac[3]) == 0) {
        // Only a DC coefficient (or none): both passes reduce to adding (dc + 4) >> 3.
        const int dc = (in[0] + 4) >> 3;
        if (dc == 0) return;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) dst[r * stride + c] = clamp255(dst[r * stride + c] + dc);
        return;
    }
#endif
    // 64-bit products: hostile coefficients must not overflow.
    auto mul1 = [](int a) { return int((int64_t(a) * 20091) >> 16) + a; };
    auto mul2 = [](int a) { return int((int64_t(a) * 35468) >> 16); };
    int tmp[16];
    for (int i = 0; i < 4; ++i) { // vertical pass
        const int a = in[i] + in[8 + i];
        const int b = in[i] - in[8 + i];
        const int c = mul2(in[4 + i]) - mul1(in[12 + i]);
        const int d = mul1(in[4 + i]) + mul2(in[12 + i]);
        tmp[i] = a + d;
        tmp[4 + i] = b + c;
        tmp[8 + i] = b - c;
        tmp[12 + i] = a - d;
    }
    for (int r = 0; r < 4; ++r) { // horizontal pass
        const int* t = tmp + 4 * r;
        const int a = t[0] + t[2];
        const int b = t[0] - t[2];
        const int c = mul2(t[1]) - mul1(t[3]);
        const int d = mul1(t[1]) + mul2(t[3]);
        uint8_t* o = dst + r * stride;
        o[0] = clamp255(o[0] + ((a + d + 4) >> 3));
        o[1] = clamp255(o[1] + ((b + c + 4) >> 3));
        o[2] = clamp255(o[2] + ((b - c + 4) >> 3));
        o[3] = clamp255(o[3] + ((a - d + 4) >> 3));
    }
}

template <int Blocks>
void idct_add_row(const int16_t* in, uint8_t* dst, int64_t stride) {
#if KIVO_SSE2
    i16x8 ac = {};
#pragma GCC unroll 4
    for (int k = 0; k < Blocks; ++k)
        ac |= (load<i16x8>(in + 16 * k) & i16x8{0, -1, -1, -1, -1, -1, -1, -1}) |
              load<i16x8>(in + 16 * k + 8);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16((__m128i)ac, _mm_setzero_si128())) == 0xFFFF) {
        int16_t dc[4];
#pragma GCC unroll 4
        for (int k = 0; k < Blocks; ++k) dc[k] = int16_t((in[16 * k] + 4) >> 3);
        const i16x8 lo = {dc[0], dc[0], dc[0], dc[0], dc[1], dc[1], dc[1], dc[1]};
        if constexpr (Blocks == 4) {
            const i16x8 hi = {dc[2], dc[2], dc[2], dc[2], dc[3], dc[3], dc[3], dc[3]};
            for (int r = 0; r < 4; ++r) {
                const u8x16 p = load<u8x16>(dst + r * stride);
                store(dst + r * stride, pack_u8(widen_lo(p) + lo, widen_hi(p) + hi));
            }
        } else {
            for (int r = 0; r < 4; ++r) {
                const u8x16 p = load_half(dst + r * stride);
                const u8x16 sum = pack_u8(widen_lo(p) + lo, i16x8{});
                std::memcpy(dst + r * stride, &sum, 8);
            }
        }
        return;
    }
#endif
    for (int k = 0; k < Blocks; ++k) idct_add(in + 16 * k, dst + 4 * k, stride);
}

template void idct_add_row<2>(const int16_t*, uint8_t*, int64_t);
template void idct_add_row<4>(const int16_t*, uint8_t*, int64_t);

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
        out[(4 * i + 0) * 16] = int16_t((a1 + b1 + 3) >> 3);
        out[(4 * i + 1) * 16] = int16_t((c1 + d1 + 3) >> 3);
        out[(4 * i + 2) * 16] = int16_t((a1 - b1 + 3) >> 3);
        out[(4 * i + 3) * 16] = int16_t((d1 - c1 + 3) >> 3);
    }
}

} // namespace vp8
