// The loop filter: per-frame levels by segment, reference and mode, the parameters of a level,
// and the simple and normal filters over one macroblock row. Each edge is filtered sixteen
// pixels at a time (the two chroma planes side by side): the eight pixels across it (p3..q3) are
// gathered into vectors, directly for horizontal edges and by turning the rows over for vertical
// ones, filtered in 16-bit lanes and put back. Entry points: filter_levels_compute, filter_row,
// filter_frame, filter_macroblock. Covered by media/vp8/test/loopfilter_test.cpp.
#include "base/simd.h"
#include "media/vp8/internal.h"

namespace vp8 {
namespace {

using namespace base::simd;

// The eight pixels across an edge for sixteen positions along it: p3, p2, p1, p0, q0, q1, q2, q3.
struct Edge {
    u8x16 v[8];
};

// Horizontal edges: rows a - 4 s .. a + 3 s, the first eight lanes from a and the last eight from
// b (the V plane beside the U plane for chroma). Luma rows are sixteen pixels side by side
// (Joined: b = a + 8), each taken and put back whole.
template <bool Joined>
[[gnu::always_inline]] inline void load_across_rows(const uint8_t* a, const uint8_t* b, int64_t s,
                                                    Edge& e) {
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        if (Joined) {
            e.v[i] = load<u8x16>(a + (i - 4) * s);
            continue;
        }
        const u8x16 lo = load_half(a + (i - 4) * s), hi = load_half(b + (i - 4) * s);
        e.v[i] =
            __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    }
}

// Only the rows the filter may change, p2..q2 at most (Reach 3), p0 and q0 at least (Reach 1).
template <bool Joined, int Reach>
[[gnu::always_inline]] inline void store_across_rows(uint8_t* a, uint8_t* b, int64_t s,
                                                     const Edge& e) {
#pragma GCC unroll 16
    for (int i = 4 - Reach; i < 4 + Reach; ++i) {
        if (Joined) {
            store(a + (i - 4) * s, e.v[i]);
            continue;
        }
        std::memcpy(a + (i - 4) * s, &e.v[i], 8);
        std::memcpy(b + (i - 4) * s, reinterpret_cast<const uint8_t*>(&e.v[i]) + 8, 8);
    }
}

// Vertical edges: eight rows from a and eight from b (stride s), each the eight pixels from four
// before the edge, turned over so that each vector holds one column.
[[gnu::always_inline]] inline void load_across_columns(const uint8_t* a, const uint8_t* b,
                                                       int64_t s, Edge& e) {
    u8x16 r[16];
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        r[i] = load_half(a - 4 + i * s);
        r[8 + i] = load_half(b - 4 + i * s);
    }
    u8x16 x[8], y[8], z[8];
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) x[i] = zip_lo(r[2 * i], r[2 * i + 1]); // rows 2i, 2i+1 by column
#pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) { // rows 4j..4j+3, columns 0-3 / 4-7
        y[2 * j] = (u8x16)zip_lo((u16x8)x[2 * j], (u16x8)x[2 * j + 1]);
        y[2 * j + 1] = (u8x16)zip_hi((u16x8)x[2 * j], (u16x8)x[2 * j + 1]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < 2; ++k) { // rows 8k..8k+7, two columns each
        z[4 * k] = (u8x16)zip_lo((i32x4)y[4 * k], (i32x4)y[4 * k + 2]);
        z[4 * k + 1] = (u8x16)zip_hi((i32x4)y[4 * k], (i32x4)y[4 * k + 2]);
        z[4 * k + 2] = (u8x16)zip_lo((i32x4)y[4 * k + 1], (i32x4)y[4 * k + 3]);
        z[4 * k + 3] = (u8x16)zip_hi((i32x4)y[4 * k + 1], (i32x4)y[4 * k + 3]);
    }
#pragma GCC unroll 16
    for (int c = 0; c < 4; ++c) {
        e.v[2 * c] = __builtin_shufflevector(z[c], z[4 + c], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19,
                                             20, 21, 22, 23);
        e.v[2 * c + 1] = __builtin_shufflevector(z[c], z[4 + c], 8, 9, 10, 11, 12, 13, 14, 15, 24,
                                                 25, 26, 27, 28, 29, 30, 31);
    }
}

[[gnu::always_inline]] inline void store_across_columns(uint8_t* a, uint8_t* b, int64_t s,
                                                        const Edge& e) {
    u8x16 x[8], y[8], z[8];
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
        x[i] = zip_lo(e.v[2 * i], e.v[2 * i + 1]);     // rows 0-7, columns 2i, 2i+1
        x[4 + i] = zip_hi(e.v[2 * i], e.v[2 * i + 1]); // rows 8-15
    }
#pragma GCC unroll 16
    for (int k = 0; k < 2; ++k) {
        const u8x16* q = x + 4 * k;
        y[4 * k] = (u8x16)zip_lo((u16x8)q[0], (u16x8)q[1]);                 // rows 0-3, columns 0-3
        y[4 * k + 1] = (u8x16)zip_hi((u16x8)q[0], (u16x8)q[1]);             // rows 4-7, columns 0-3
        y[4 * k + 2] = (u8x16)zip_lo((u16x8)q[2], (u16x8)q[3]);             // rows 0-3, columns 4-7
        y[4 * k + 3] = (u8x16)zip_hi((u16x8)q[2], (u16x8)q[3]);             // rows 4-7, columns 4-7
        z[4 * k] = (u8x16)zip_lo((i32x4)y[4 * k], (i32x4)y[4 * k + 2]);     // rows 0-1
        z[4 * k + 1] = (u8x16)zip_hi((i32x4)y[4 * k], (i32x4)y[4 * k + 2]); // rows 2-3
        z[4 * k + 2] = (u8x16)zip_lo((i32x4)y[4 * k + 1], (i32x4)y[4 * k + 3]); // rows 4-5
        z[4 * k + 3] = (u8x16)zip_hi((i32x4)y[4 * k + 1], (i32x4)y[4 * k + 3]); // rows 6-7
    }
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
        std::memcpy(a - 4 + 2 * i * s, &z[i], 8);
        std::memcpy(a - 4 + (2 * i + 1) * s, reinterpret_cast<const uint8_t*>(&z[i]) + 8, 8);
        std::memcpy(b - 4 + 2 * i * s, &z[4 + i], 8);
        std::memcpy(b - 4 + (2 * i + 1) * s, reinterpret_cast<const uint8_t*>(&z[4 + i]) + 8, 8);
    }
}

// Vertical sub-block edges change only p1..q1: those four columns turned back into rows, four
// bytes to a row, rather than all eight.
[[gnu::always_inline]] inline void store_middle_columns(uint8_t* a, uint8_t* b, int64_t s,
                                                        const Edge& e) {
    typedef uint64_t u64x2 __attribute__((vector_size(16)));
    const u8x16 x0 = zip_lo(e.v[2], e.v[3]), x1 = zip_hi(e.v[2], e.v[3]); // p1 p0, rows 0-7 / 8-15
    const u8x16 y0 = zip_lo(e.v[4], e.v[5]), y1 = zip_hi(e.v[4], e.v[5]); // q0 q1
    const u64x2 w[4] = {
        (u64x2)zip_lo((u16x8)x0, (u16x8)y0), (u64x2)zip_hi((u16x8)x0, (u16x8)y0),  // rows 0-3, 4-7
        (u64x2)zip_lo((u16x8)x1, (u16x8)y1), (u64x2)zip_hi((u16x8)x1, (u16x8)y1)}; // 8-11, 12-15
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        uint8_t* row = (k < 2 ? a + 4 * k * s : b + 4 * (k - 2) * s) - 2;
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const uint64_t two = w[k][h];
            const uint32_t first = uint32_t(two), second = uint32_t(two >> 32);
            std::memcpy(row + 2 * h * s, &first, 4);
            std::memcpy(row + (2 * h + 1) * s, &second, 4);
        }
    }
}

// The filters in 16-bit lanes, on pixel values 0..255; signed values are those minus 128.
inline i16x8 absd(i16x8 a, i16x8 b) {
    const i16x8 d = a - b;
    return d < 0 ? -d : d;
}
inline i16x8 max16(i16x8 a, i16x8 b) { return a > b ? a : b; }
inline i16x8 c8(i16x8 v) { // clamp to a signed byte
    v = v < -128 ? -128 : v;
    return v > 127 ? 127 : v;
}
inline i16x8 u8(i16x8 v) {
    v = v < 0 ? 0 : v;
    return v > 255 ? 255 : v;
}
inline i16x8 pick(i16x8 mask, i16x8 a, i16x8 b) { return (mask & a) | (~mask & b); }
inline i16x8 half(u8x16 v, int h) { return h ? widen_hi(v) : widen_lo(v); }

inline i16x8 edge_test(i16x8 p1, i16x8 p0, i16x8 q0, i16x8 q1, i16x8 limit) {
    return absd(p0, q0) * 2 + (absd(p1, q1) >> 1) <= limit;
}

void filter_simple(Edge& e, int limit_value) {
    const i16x8 limit = i16x8{} + int16_t(limit_value);
    i16x8 np0[2], nq0[2];
#pragma GCC unroll 16
    for (int h = 0; h < 2; ++h) {
        const i16x8 p1 = half(e.v[2], h), p0 = half(e.v[3], h), q0 = half(e.v[4], h),
                    q1 = half(e.v[5], h);
        const i16x8 use = edge_test(p1, p0, q0, q1, limit);
        const i16x8 a0 = c8(c8(p1 - q1) + 3 * (q0 - p0));
        const i16x8 b = c8(a0 + 3) >> 3, a = c8(a0 + 4) >> 3;
        nq0[h] = pick(use, u8(q0 - a), q0);
        np0[h] = pick(use, u8(p0 + b), p0);
    }
    e.v[3] = pack_u8(np0[0], np0[1]);
    e.v[4] = pack_u8(nq0[0], nq0[1]);
}

// The normal filter: the macroblock-edge form (taps 27, 18, 9) or the sub-block-edge form.
template <bool Macroblock>
void filter_normal(Edge& e, const Filter_Params& f) {
    const i16x8 limit = i16x8{} + int16_t(Macroblock ? f.limit_mb : f.limit_sub);
    const i16x8 interior = i16x8{} + int16_t(f.interior), thresh = i16x8{} + int16_t(f.hev);
    i16x8 out[6][2]; // p2, p1, p0, q0, q1, q2
#pragma GCC unroll 16
    for (int h = 0; h < 2; ++h) {
        const i16x8 p3 = half(e.v[0], h), p2 = half(e.v[1], h), p1 = half(e.v[2], h),
                    p0 = half(e.v[3], h);
        const i16x8 q0 = half(e.v[4], h), q1 = half(e.v[5], h), q2 = half(e.v[6], h),
                    q3 = half(e.v[7], h);
        const i16x8 d_p1p0 = absd(p1, p0), d_q1q0 = absd(q1, q0);
        const i16x8 inner =
            max16(max16(max16(absd(p3, p2), absd(p2, p1)), max16(d_p1p0, absd(q3, q2))),
                  max16(absd(q2, q1), d_q1q0));
        const i16x8 use = edge_test(p1, p0, q0, q1, limit) & (inner <= interior);
        const i16x8 hev = (d_p1p0 > thresh) | (d_q1q0 > thresh);
        const i16x8 outer = c8(p1 - q1);
        if (Macroblock) {
            // High variance: only p0 and q0 move, by the common adjustment.
            const i16x8 w = c8(outer + 3 * (q0 - p0));
            const i16x8 b = c8(w + 3) >> 3, a = c8(w + 4) >> 3;
            const i16x8 a27 = c8((27 * w + 63) >> 7), a18 = c8((18 * w + 63) >> 7),
                        a9 = c8((9 * w + 63) >> 7);
            const i16x8 wide = use & ~hev, narrow_ = use & hev;
            out[0][h] = pick(wide, u8(p2 + a9), p2);
            out[1][h] = pick(wide, u8(p1 + a18), p1);
            out[2][h] = pick(wide, u8(p0 + a27), pick(narrow_, u8(p0 + b), p0));
            out[3][h] = pick(wide, u8(q0 - a27), pick(narrow_, u8(q0 - a), q0));
            out[4][h] = pick(wide, u8(q1 - a18), q1);
            out[5][h] = pick(wide, u8(q2 - a9), q2);
        } else {
            // The outer taps count only with high variance; without it p1 and q1 move too.
            const i16x8 a0 = c8((hev & outer) + 3 * (q0 - p0));
            const i16x8 b = c8(a0 + 3) >> 3, a = c8(a0 + 4) >> 3;
            const i16x8 a2 = (a + 1) >> 1, soft = use & ~hev;
            out[0][h] = p2;
            out[1][h] = pick(soft, u8(p1 + a2), p1);
            out[2][h] = pick(use, u8(p0 + b), p0);
            out[3][h] = pick(use, u8(q0 - a), q0);
            out[4][h] = pick(soft, u8(q1 - a2), q1);
            out[5][h] = q2;
        }
    }
#pragma GCC unroll 16
    for (int i = 0; i < 6; ++i) e.v[1 + i] = pack_u8(out[i][0], out[i][1]);
}

#if KIVO_SSE2
// The same filters on the vector unit in 8-bit lanes, sixteen pixels per instruction: the
// clamps to a signed byte are its saturating adds and subtracts (saturating each of the three
// additions of q0 - p0 in turn gives the clamp of the whole sum, the steps all going one way),
// and only the macroblock edge's 27, 18 and 9 taps widen to 16 bits.
namespace sse2 {

inline __m128i m(u8x16 v) { return (__m128i)v; }
inline __m128i splat(int v) { return _mm_set1_epi8(char(v)); }
inline __m128i absd(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// All ones where a <= b (unsigned).
inline __m128i at_most(__m128i a, __m128i b) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(a, b), _mm_setzero_si128());
}
// Signed bytes shifted right by 3: the bytes shifted as unsigned (the 16-bit shift's spill from
// the byte above masked off), then the 5-bit result's sign carried up.
inline __m128i shift3(__m128i v) {
    const __m128i t = _mm_and_si128(_mm_srli_epi16(v, 3), splat(0x1F));
    return _mm_sub_epi8(_mm_xor_si128(t, splat(0x10)), splat(0x10));
}
// How far 2 |p0 - q0| + |p1 - q1| / 2 exceeds limit (zero where the edge is filtered); the sum
// saturates at 255, above every limit.
inline __m128i edge_excess(__m128i p1, __m128i p0, __m128i q0, __m128i q1, int limit) {
    const __m128i d0 = absd(p0, q0);
    const __m128i d1 = _mm_srli_epi16(_mm_and_si128(absd(p1, q1), splat(0xFE)), 1);
    return _mm_subs_epu8(_mm_adds_epu8(_mm_adds_epu8(d0, d0), d1), splat(limit));
}
// c(c(p1 - q1) + 3 (q0 - p0)) on signed values (pixels with the top bit flipped).
inline __m128i outer_plus_3(__m128i outer, __m128i p0, __m128i q0) {
    const __m128i d = _mm_subs_epi8(q0, p0);
    return _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(outer, d), d), d);
}

[[gnu::always_inline]] inline void filter_simple(Edge& e, int limit) {
    const __m128i sign = splat(0x80);
    const __m128i use = _mm_cmpeq_epi8(
        edge_excess(m(e.v[2]), m(e.v[3]), m(e.v[4]), m(e.v[5]), limit), _mm_setzero_si128());
    const __m128i p1 = _mm_xor_si128(m(e.v[2]), sign), p0 = _mm_xor_si128(m(e.v[3]), sign);
    const __m128i q0 = _mm_xor_si128(m(e.v[4]), sign), q1 = _mm_xor_si128(m(e.v[5]), sign);
    const __m128i a0 = _mm_and_si128(outer_plus_3(_mm_subs_epi8(p1, q1), p0, q0), use);
    const __m128i a = shift3(_mm_adds_epi8(a0, splat(4))), b = shift3(_mm_adds_epi8(a0, splat(3)));
    e.v[3] = (u8x16)_mm_xor_si128(_mm_adds_epi8(p0, b), sign);
    e.v[4] = (u8x16)_mm_xor_si128(_mm_subs_epi8(q0, a), sign);
}

template <bool Macroblock>
[[gnu::always_inline]] inline void filter_normal(Edge& e, const Filter_Params& f) {
    const __m128i sign = splat(0x80);
    const __m128i p3 = m(e.v[0]), p2 = m(e.v[1]), p1 = m(e.v[2]), p0 = m(e.v[3]);
    const __m128i q0 = m(e.v[4]), q1 = m(e.v[5]), q2 = m(e.v[6]), q3 = m(e.v[7]);
    const __m128i d_p1p0 = absd(p1, p0), d_q1q0 = absd(q1, q0);
    const __m128i inner = _mm_max_epu8(
        _mm_max_epu8(_mm_max_epu8(absd(p3, p2), absd(p2, p1)), _mm_max_epu8(d_p1p0, absd(q3, q2))),
        _mm_max_epu8(absd(q2, q1), d_q1q0));
    // Filtered where neither test's excess is above zero: one compare for both.
    const __m128i use = _mm_cmpeq_epi8(
        _mm_or_si128(edge_excess(p1, p0, q0, q1, Macroblock ? f.limit_mb : f.limit_sub),
                     _mm_subs_epu8(inner, splat(f.interior))),
        _mm_setzero_si128());
    // Where the variance is not high: the masks below take it as it comes, uninverted.
    const __m128i calm = at_most(_mm_max_epu8(d_p1p0, d_q1q0), splat(f.hev));
    const __m128i sp1 = _mm_xor_si128(p1, sign), sp0 = _mm_xor_si128(p0, sign);
    const __m128i sq0 = _mm_xor_si128(q0, sign), sq1 = _mm_xor_si128(q1, sign);
    const __m128i outer = _mm_subs_epi8(sp1, sq1);
    if (Macroblock) {
        const __m128i w = _mm_and_si128(outer_plus_3(outer, sp0, sq0), use);
        // High variance: only p0 and q0 move, by the common adjustment; otherwise the wide taps.
        const __m128i narrow_w = _mm_andnot_si128(calm, w), wide_w = _mm_and_si128(calm, w);
        const __m128i a = shift3(_mm_adds_epi8(narrow_w, splat(4)));
        const __m128i b = shift3(_mm_adds_epi8(narrow_w, splat(3)));
        const __m128i wlo = _mm_srai_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), wide_w), 8);
        const __m128i whi = _mm_srai_epi16(_mm_unpackhi_epi8(_mm_setzero_si128(), wide_w), 8);
        auto tap = [&](int k) {
            const __m128i kk = _mm_set1_epi16(int16_t(k)), round = _mm_set1_epi16(63);
            return _mm_packs_epi16(
                _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(wlo, kk), round), 7),
                _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(whi, kk), round), 7));
        };
        const __m128i a27 = tap(27), a18 = tap(18), a9 = tap(9);
        const __m128i sp2 = _mm_xor_si128(p2, sign), sq2 = _mm_xor_si128(q2, sign);
        // In each lane at most one of the two adjustments is non-zero.
        e.v[1] = (u8x16)_mm_xor_si128(_mm_adds_epi8(sp2, a9), sign);
        e.v[2] = (u8x16)_mm_xor_si128(_mm_adds_epi8(sp1, a18), sign);
        e.v[3] = (u8x16)_mm_xor_si128(_mm_adds_epi8(_mm_adds_epi8(sp0, b), a27), sign);
        e.v[4] = (u8x16)_mm_xor_si128(_mm_subs_epi8(_mm_subs_epi8(sq0, a), a27), sign);
        e.v[5] = (u8x16)_mm_xor_si128(_mm_subs_epi8(sq1, a18), sign);
        e.v[6] = (u8x16)_mm_xor_si128(_mm_subs_epi8(sq2, a9), sign);
    } else {
        // The outer taps count only with high variance; without it p1 and q1 move too.
        const __m128i a0 =
            _mm_and_si128(outer_plus_3(_mm_andnot_si128(calm, outer), sp0, sq0), use);
        const __m128i a = shift3(_mm_adds_epi8(a0, splat(4)));
        const __m128i b = shift3(_mm_adds_epi8(a0, splat(3)));
        // (a + 1) >> 1 as the rounding average of a and 0 with both offset by 128.
        const __m128i a2 =
            _mm_and_si128(calm, _mm_xor_si128(_mm_avg_epu8(_mm_xor_si128(a, sign), sign), sign));
        e.v[2] = (u8x16)_mm_xor_si128(_mm_adds_epi8(sp1, a2), sign);
        e.v[3] = (u8x16)_mm_xor_si128(_mm_adds_epi8(sp0, b), sign);
        e.v[4] = (u8x16)_mm_xor_si128(_mm_subs_epi8(sq0, a), sign);
        e.v[5] = (u8x16)_mm_xor_si128(_mm_subs_epi8(sq1, a2), sign);
    }
}

} // namespace sse2
#endif

// One edge: rows or columns around a (first eight lanes) and b (last eight), with the vector
// unit's filters (Native) or the portable ones.
enum class Kind { Simple_Mb, Simple_Sub, Mb, Sub };

template <bool Native, bool Vertical, Kind K, bool Joined = false>
void filter_edge(uint8_t* a, uint8_t* b, int64_t s, const Filter_Params& f) {
    Edge e;
    if (Vertical) load_across_columns(a, b, s, e);
    else load_across_rows<Joined>(a, b, s, e);
#if KIVO_SSE2
    if (Native) {
        if (K == Kind::Simple_Mb) sse2::filter_simple(e, f.limit_mb);
        if (K == Kind::Simple_Sub) sse2::filter_simple(e, f.limit_sub);
        if (K == Kind::Mb) sse2::filter_normal<true>(e, f);
        if (K == Kind::Sub) sse2::filter_normal<false>(e, f);
    } else
#endif
    {
        if (K == Kind::Simple_Mb) filter_simple(e, f.limit_mb);
        if (K == Kind::Simple_Sub) filter_simple(e, f.limit_sub);
        if (K == Kind::Mb) filter_normal<true>(e, f);
        if (K == Kind::Sub) filter_normal<false>(e, f);
    }
    // How many pixels on each side of the edge the filter may change.
    constexpr int reach = K == Kind::Mb ? 3 : K == Kind::Sub ? 2 : 1;
    if (Vertical && reach == 2) store_middle_columns(a, b, s, e);
    else if (Vertical) store_across_columns(a, b, s, e);
    else store_across_rows<Joined, reach>(a, b, s, e);
}

template <bool N>
void filter_mb(const Plane& y, const Plane& u, const Plane& v, int64_t mx, int64_t my, bool simple,
               const Filter_Params& f, bool inner) {
    uint8_t* py = y.at(16 * mx, 16 * my);
    const int64_t ys = y.stride;
    uint8_t* pu = u.at(8 * mx, 8 * my);
    uint8_t* pv = v.at(8 * mx, 8 * my);
    const int64_t cs = u.stride;
    // Luma: the first eight lanes of a vertical edge are rows 0-7, of a horizontal edge columns
    // 0-7. Chroma (normal filter only): U in the first eight lanes, V in the last.
    if (simple) {
        if (mx > 0) filter_edge<N, true, Kind::Simple_Mb>(py, py + 8 * ys, ys, f);
        if (inner)
            for (int x = 4; x < 16; x += 4)
                filter_edge<N, true, Kind::Simple_Sub>(py + x, py + x + 8 * ys, ys, f);
        if (my > 0) filter_edge<N, false, Kind::Simple_Mb, true>(py, py + 8, ys, f);
        if (inner)
            for (int r = 4; r < 16; r += 4)
                filter_edge<N, false, Kind::Simple_Sub, true>(py + r * ys, py + r * ys + 8, ys, f);
        return;
    }
    if (mx > 0) {
        filter_edge<N, true, Kind::Mb>(py, py + 8 * ys, ys, f);
        filter_edge<N, true, Kind::Mb>(pu, pv, cs, f);
    }
    if (inner) {
        for (int x = 4; x < 16; x += 4)
            filter_edge<N, true, Kind::Sub>(py + x, py + x + 8 * ys, ys, f);
        filter_edge<N, true, Kind::Sub>(pu + 4, pv + 4, cs, f);
    }
    if (my > 0) {
        filter_edge<N, false, Kind::Mb, true>(py, py + 8, ys, f);
        filter_edge<N, false, Kind::Mb>(pu, pv, cs, f);
    }
    if (inner) {
        for (int r = 4; r < 16; r += 4)
            filter_edge<N, false, Kind::Sub, true>(py + r * ys, py + r * ys + 8, ys, f);
        filter_edge<N, false, Kind::Sub>(pu + 4 * cs, pv + 4 * cs, cs, f);
    }
}

} // namespace

void filter_macroblock(const Plane& y, const Plane& u, const Plane& v, int64_t mx, int64_t my,
                       bool simple, const Filter_Params& f, bool inner) {
    filter_mb<true>(y, u, v, mx, my, simple, f, inner);
}

void portable::filter_macroblock(const Plane& y, const Plane& u, const Plane& v, int64_t mx,
                                 int64_t my, bool simple, const Filter_Params& f, bool inner) {
    filter_mb<false>(y, u, v, mx, my, simple, f, inner);
}

namespace {

int clamp63(int64_t v) { return int(v < 0 ? 0 : v > 63 ? 63 : v); }

// A macroblock's mode class: B_PRED 0, ZEROMV and the whole-block intra modes 1, the other
// vector modes 2, SPLITMV 3.
int mode_class(uint8_t y_mode) {
    static constexpr uint8_t of[10] = {1, 1, 1, 1, 0, 2, 2, 1, 2, 3};
    return y_mode < 10 ? of[y_mode] : 1;
}

} // namespace

void filter_levels_compute(Decoder& d) {
    for (int s = 0; s < 4; ++s) {
        int64_t base = d.filter_level;
        if (d.segmentation_enabled)
            base = clamp63(d.segment_filter_level[s] + (d.segment_absolute ? 0 : d.filter_level));
        uint8_t(*lv)[4] = d.filter_levels[s];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) lv[r][c] = uint8_t(base);
        if (!d.filter_deltas_enabled) continue;
        const int64_t* ref = d.ref_filter_deltas;
        const int64_t* mode = d.mode_filter_deltas;
        lv[0][0] = uint8_t(clamp63(base + ref[0] + mode[0]));
        lv[0][1] = lv[0][2] = lv[0][3] = uint8_t(clamp63(base + ref[0]));
        for (int r = 1; r < 4; ++r) {
            lv[r][1] = uint8_t(clamp63(base + ref[r] + mode[1]));
            lv[r][2] = uint8_t(clamp63(base + ref[r] + mode[2]));
            lv[r][3] = uint8_t(clamp63(base + ref[r] + mode[3]));
        }
    }
}

Filter_Params filter_params(const Decoder& d, int level) {
    Filter_Params f;
    if (level == 0) return f;
    int interior = level;
    if (d.sharpness > 0) {
        interior >>= d.sharpness > 4 ? 2 : 1;
        if (interior > 9 - d.sharpness) interior = int(9 - d.sharpness);
    }
    if (interior < 1) interior = 1;
    f.interior = interior;
    f.limit_mb = (level + 2) * 2 + interior;
    f.limit_sub = level * 2 + interior;
    if (d.key_frame) f.hev = level >= 40 ? 2 : level >= 15 ? 1 : 0;
    else f.hev = level >= 40 ? 3 : level >= 20 ? 2 : level >= 15 ? 1 : 0;
    return f;
}

void filter_row(const Decoder& d, const Picture& pic, int64_t row) {
    // The parameters of each level in use, worked out when first met in the row.
    Filter_Params params[64];
    uint64_t known = 0;
    const Mb_Info* m = d.mb_info + row * d.mb_cols;
    const bool simple = d.filter_type == 1;
    for (int64_t col = 0; col < d.mb_cols; ++col, ++m) {
        const int level = d.filter_levels[m->segment & 3][m->ref_frame & 3][mode_class(m->y_mode)];
        if (level == 0) continue;
        if (!(known >> level & 1)) {
            params[level] = filter_params(d, level);
            known |= uint64_t(1) << level;
        }
        const bool inner = m->y_mode == B_Pred || m->y_mode == Split_Mv || !m->skip;
        filter_macroblock(pic.y, pic.u, pic.v, col, row, simple, params[level], inner);
    }
}

void filter_frame(Decoder& d) {
    if (d.current < 0 || d.current > 4) std::abort();
    for (int64_t row = 0; row < d.mb_rows; ++row) filter_row(d, d.pictures[d.current], row);
}

} // namespace vp8
