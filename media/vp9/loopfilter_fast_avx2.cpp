// The AVX2 build of the 4:2:0 loop filter's row pass: edges in groups of 32 lines, one byte
// lane each, in four quarters of 8 lines with their own level and code (four 8×8 blocks along
// the edge). The masks and the narrow filter work on the bytes with saturating steps (a sum
// that saturates lies past every limit the table holds, and the narrow filter's clamps are the
// saturation itself); the 7-tap and 15-tap means unpack to 16-bit lanes only where some line is
// flat. Vertical edges turn 32 rows of 8 samples (16 where a quarter is 16-wide) into columns
// with in-lane unpacks, the two halves of each vector holding rows 0-15 and 16-31. Every group
// lies inside one superblock, so its loads and stores stay in the plane's superblock-aligned
// area. The headers come first, without the target, so none of their inline procedures is
// emitted here with AVX2 instructions. Entry point: loop_filter_row_fast_avx2. Covered by
// test/loopfilter_test.cpp (against the generic path) and test/stream_test.cpp.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "media/vp9/internal.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,bmi,bmi2,fma")
#endif

// 32-byte vectors are passed between these file-local procedures only.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vp9 {

namespace {

using V = __m256i;

inline V bytes(int v) { return _mm256_set1_epi8(char(v)); }
inline V absd(V a, V b) { return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)); }
// All ones where a <= b, unsigned.
inline V at_most(V a, V b) { return _mm256_cmpeq_epi8(_mm256_max_epu8(a, b), b); }
inline bool none(V m) { return _mm256_testz_si256(m, m); }
// Arithmetic shift of signed bytes by n: the logical shift, then the sign bit carried down.
template <int n>
inline V shift_signed(V v) {
    const V sign = bytes(0x80 >> n);
    const V t = _mm256_and_si256(_mm256_srli_epi16(v, n), bytes(0xff >> n));
    return _mm256_sub_epi8(_mm256_xor_si256(t, sign), sign);
}

struct Group {
    V active;   // lines that exist and have an edge to filter
    V may_flat; // code 2 or 3: the 7-tap filter may apply
    V may_wide; // code 3: the 15-tap filter may apply
    V interior, edge, threshold;
    bool wide; // some quarter has code 3
};

// The group of four quarters' keys (interior, edge limit, threshold and code, low byte first);
// `lines` 0xff on the lines that exist (all of them but at
// the bottom or right of a chroma plane whose size is not a whole number of 8×8 blocks).
Group group_of(const uint32_t* key, bool wide, V lines) {
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    const V all = _mm256_broadcastsi128_si256(k);
    // Byte b of quarter q to the eight lines of quarter q: quarters 0 and 1 in the low half,
    // 2 and 3 in the high half.
    auto spread = [&](int b) {
        const V index = _mm256_setr_epi8(
            char(b), char(b), char(b), char(b), char(b), char(b), char(b), char(b), char(4 + b),
            char(4 + b), char(4 + b), char(4 + b), char(4 + b), char(4 + b), char(4 + b),
            char(4 + b), char(8 + b), char(8 + b), char(8 + b), char(8 + b), char(8 + b),
            char(8 + b), char(8 + b), char(8 + b), char(12 + b), char(12 + b), char(12 + b),
            char(12 + b), char(12 + b), char(12 + b), char(12 + b), char(12 + b));
        return _mm256_shuffle_epi8(all, index);
    };
    const V code = spread(3);
    const V zero = _mm256_setzero_si256();
    Group g;
    g.active = _mm256_andnot_si256(_mm256_cmpeq_epi8(code, zero), lines);
    g.may_flat = _mm256_cmpgt_epi8(code, bytes(1));
    g.may_wide = _mm256_cmpeq_epi8(code, bytes(3));
    g.interior = spread(0);
    g.edge = spread(1);
    g.threshold = spread(2);
    g.wide = wide;
    return g;
}

// The window means of the 7-tap (n = 4, s holding p3..q3 at 4..11) and 15-tap (n = 8, p7..q7 at
// 0..15) filters in 16-bit lanes: each output the window of 2n − 1 samples around it, the ends
// repeated, plus the centre once more, rounded. The window moves one sample a step, the sample
// leaving it out of the running sum and the one entering in.
template <int n>
void means(const V* s, V* out) {
    constexpr int log2 = n == 4 ? 3 : 4;
    auto at = [&](int k) { return s[8 + (k < -n ? -n : k > n - 1 ? n - 1 : k)]; };
    V window = _mm256_setzero_si256();
    for (int j = -(n - 1); j <= n - 1; ++j) window = _mm256_add_epi16(window, at(-(n - 1) + j));
    const V round = _mm256_set1_epi16(1 << (log2 - 1));
    for (int i = -(n - 1); i <= n - 2; ++i) {
        const V sum = _mm256_add_epi16(_mm256_add_epi16(window, s[8 + i]), round);
        out[8 + i] = _mm256_srli_epi16(sum, log2);
        window = _mm256_add_epi16(window, _mm256_sub_epi16(at(i + n), at(i - (n - 1))));
    }
}

// The means of the lines in bytes: both halves of the bytes in 16-bit lanes, packed back.
template <int n>
void means8(const V* s, V* out) {
    const V zero = _mm256_setzero_si256();
    V lo[16], hi[16], mlo[16], mhi[16];
    for (int i = 8 - n; i < 8 + n; ++i) {
        lo[i] = _mm256_unpacklo_epi8(s[i], zero);
        hi[i] = _mm256_unpackhi_epi8(s[i], zero);
    }
    means<n>(lo, mlo);
    means<n>(hi, mhi);
    for (int i = 9 - n; i < 7 + n; ++i) out[i] = _mm256_packus_epi16(mlo[i], mhi[i]);
}

// s[0..15] are p7..q7 (only p3..q3 are read unless the group is wide); each line's filter
// rewrites only its own samples.
void group_filter(V* s, const Group& g) {
    const V one = bytes(1);
    const V p3 = s[4], p2 = s[5], p1 = s[6], p0 = s[7], q0 = s[8], q1 = s[9], q2 = s[10],
            q3 = s[11];
    const V d10 = absd(p1, p0), e10 = absd(q1, q0);
    V m = _mm256_max_epu8(absd(p3, p2), absd(p2, p1));
    m = _mm256_max_epu8(m, _mm256_max_epu8(d10, e10));
    m = _mm256_max_epu8(m, _mm256_max_epu8(absd(q2, q1), absd(q3, q2)));
    const V d00 = absd(p0, q0);
    const V half11 = _mm256_and_si256(_mm256_srli_epi16(absd(p1, q1), 1), bytes(0x7f));
    const V edge = _mm256_adds_epu8(_mm256_adds_epu8(d00, d00), half11);
    const V mask =
        _mm256_and_si256(_mm256_and_si256(at_most(m, g.interior), at_most(edge, g.edge)), g.active);
    if (none(mask)) return;
    const V hev = _mm256_xor_si256(at_most(_mm256_max_epu8(d10, e10), g.threshold), bytes(-1));
    V f = _mm256_max_epu8(_mm256_max_epu8(d10, e10), _mm256_max_epu8(absd(p2, p0), absd(q2, q0)));
    f = _mm256_max_epu8(f, _mm256_max_epu8(absd(p3, p0), absd(q3, q0)));
    const V flat = _mm256_and_si256(_mm256_and_si256(at_most(f, one), g.may_flat), mask);
    V flat2 = _mm256_setzero_si256();
    if (g.wide && !none(_mm256_and_si256(flat, g.may_wide))) {
        V w = _mm256_setzero_si256();
        for (int i = 0; i < 4; ++i)
            w = _mm256_max_epu8(w, _mm256_max_epu8(absd(s[i], p0), absd(s[15 - i], q0)));
        flat2 = _mm256_and_si256(_mm256_and_si256(at_most(w, one), g.may_wide), flat);
    }
    const V narrow = _mm256_andnot_si256(flat, mask);
    const V m7 = _mm256_andnot_si256(flat2, flat);

    // Every filter reads the samples as they came: the means are worked out before any line
    // is written back, and the three masks are disjoint.
    V w7[16], w15[16];
    const bool seven = !none(m7), fifteen = !none(flat2);
    if (seven) means8<4>(s, w7);
    if (fifteen) means8<8>(s, w15);
    if (!none(narrow)) {
        const V k80 = bytes(0x80);
        const V ps1 = _mm256_xor_si256(p1, k80), ps0 = _mm256_xor_si256(p0, k80);
        const V qs0 = _mm256_xor_si256(q0, k80), qs1 = _mm256_xor_si256(q1, k80);
        V a = _mm256_and_si256(_mm256_subs_epi8(ps1, qs1), hev);
        const V step = _mm256_subs_epi8(qs0, ps0);
        a = _mm256_adds_epi8(_mm256_adds_epi8(_mm256_adds_epi8(a, step), step), step);
        const V f1 = shift_signed<3>(_mm256_adds_epi8(a, bytes(4)));
        const V f2 = shift_signed<3>(_mm256_adds_epi8(a, bytes(3)));
        s[8] = _mm256_blendv_epi8(s[8], _mm256_xor_si256(_mm256_subs_epi8(qs0, f1), k80), narrow);
        s[7] = _mm256_blendv_epi8(s[7], _mm256_xor_si256(_mm256_adds_epi8(ps0, f2), k80), narrow);
        const V f3 = shift_signed<1>(_mm256_add_epi8(f1, one));
        const V outer = _mm256_andnot_si256(hev, narrow);
        s[9] = _mm256_blendv_epi8(s[9], _mm256_xor_si256(_mm256_subs_epi8(qs1, f3), k80), outer);
        s[6] = _mm256_blendv_epi8(s[6], _mm256_xor_si256(_mm256_adds_epi8(ps1, f3), k80), outer);
    }
    if (seven)
        for (int i = 5; i <= 10; ++i) s[i] = _mm256_blendv_epi8(s[i], w7[i], m7);
    if (fifteen)
        for (int i = 1; i <= 14; ++i) s[i] = _mm256_blendv_epi8(s[i], w15[i], flat2);
}

// Rows 0-15 in the low halves and 16-31 in the high halves of v[0..15] become columns, in
// place: four passes, each interleaving vector i with vector i + 8 within each half.
void transpose16(V* v) {
    for (int pass = 0; pass < 4; ++pass) {
        V out[16];
        for (int i = 0; i < 8; ++i) {
            out[2 * i] = _mm256_unpacklo_epi8(v[i], v[i + 8]);
            out[2 * i + 1] = _mm256_unpackhi_epi8(v[i], v[i + 8]);
        }
        for (int i = 0; i < 16; ++i) v[i] = out[i];
    }
}

inline __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Two 8-byte rows in one vector (the high-half moves take any alignment).
inline __m128i load_pair(const uint8_t* a, const uint8_t* b) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(lo), reinterpret_cast<const __m64*>(b)));
}
inline void store_pair(uint8_t* a, uint8_t* b, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(b), _mm_castsi128_ps(v));
}

// A vertical edge at q0 over 32 rows: the 8 samples x-4..x+3 of each (16, x-8..x+7, when the
// group is wide) turned into columns, filtered, and turned back.
void vertical_group(uint8_t* q0, int64_t stride, const Group& g) {
    V s[16];
    if (g.wide) {
        uint8_t* at = q0 - 8;
        for (int r = 0; r < 16; ++r)
            s[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(at + r * stride)),
                                           load128(at + (r + 16) * stride), 1);
        transpose16(s);
        group_filter(s, g);
        transpose16(s);
        for (int r = 0; r < 16; ++r) {
            store128(at + r * stride, _mm256_castsi256_si128(s[r]));
            store128(at + (r + 16) * stride, _mm256_extracti128_si256(s[r], 1));
        }
        return;
    }
    // Vector i holds rows i and i + 8 in its low half, i + 16 and i + 24 in its high half.
    uint8_t* at = q0 - 4;
    V a[8];
    for (int i = 0; i < 8; ++i) {
        const uint8_t* r = at + i * stride;
        a[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(load_pair(r, r + 8 * stride)),
                                       load_pair(r + 16 * stride, r + 24 * stride), 1);
    }
    // Bytes, then pairs, then fours, then eights: column c ends in s[4 + c], rows 0-7 and
    // 8-15 in the low half's two eights (16-23 and 24-31 in the high half's).
    V b[8], c[8];
    for (int k = 0; k < 4; ++k) {
        b[k] = _mm256_unpacklo_epi8(a[2 * k], a[2 * k + 1]);     // rows 2k, 2k+1
        b[4 + k] = _mm256_unpackhi_epi8(a[2 * k], a[2 * k + 1]); // rows 2k+8, 2k+9
    }
    for (int h = 0; h < 2; ++h) {
        V* x = b + 4 * h;
        c[4 * h + 0] = _mm256_unpacklo_epi16(x[0], x[1]); // rows 0-3, columns 0-3
        c[4 * h + 1] = _mm256_unpackhi_epi16(x[0], x[1]); // rows 0-3, columns 4-7
        c[4 * h + 2] = _mm256_unpacklo_epi16(x[2], x[3]); // rows 4-7, columns 0-3
        c[4 * h + 3] = _mm256_unpackhi_epi16(x[2], x[3]); // rows 4-7, columns 4-7
    }
    for (int h = 0; h < 2; ++h) {
        V* x = c + 4 * h;
        b[4 * h + 0] = _mm256_unpacklo_epi32(x[0], x[2]); // columns 0, 1
        b[4 * h + 1] = _mm256_unpackhi_epi32(x[0], x[2]); // columns 2, 3
        b[4 * h + 2] = _mm256_unpacklo_epi32(x[1], x[3]); // columns 4, 5
        b[4 * h + 3] = _mm256_unpackhi_epi32(x[1], x[3]); // columns 6, 7
    }
    for (int k = 0; k < 4; ++k) {
        s[4 + 2 * k] = _mm256_unpacklo_epi64(b[k], b[4 + k]);
        s[5 + 2 * k] = _mm256_unpackhi_epi64(b[k], b[4 + k]);
    }
    group_filter(s, g);
    // Back: column pairs, then fours of columns, then whole rows of 8.
    for (int k = 0; k < 4; ++k) {
        b[k] = _mm256_unpacklo_epi8(s[4 + 2 * k], s[5 + 2 * k]);     // rows 0-7
        b[4 + k] = _mm256_unpackhi_epi8(s[4 + 2 * k], s[5 + 2 * k]); // rows 8-15
    }
    for (int h = 0; h < 2; ++h) {
        V* x = b + 4 * h;
        c[4 * h + 0] = _mm256_unpacklo_epi16(x[0], x[1]); // rows 0-3, columns 0-3
        c[4 * h + 1] = _mm256_unpackhi_epi16(x[0], x[1]); // rows 4-7, columns 0-3
        c[4 * h + 2] = _mm256_unpacklo_epi16(x[2], x[3]); // rows 0-3, columns 4-7
        c[4 * h + 3] = _mm256_unpackhi_epi16(x[2], x[3]); // rows 4-7, columns 4-7
    }
    for (int h = 0; h < 2; ++h) {
        V* x = c + 4 * h;
        const int64_t base = 8 * h;
        const V rows[4] = {_mm256_unpacklo_epi32(x[0], x[2]), _mm256_unpackhi_epi32(x[0], x[2]),
                           _mm256_unpacklo_epi32(x[1], x[3]), _mm256_unpackhi_epi32(x[1], x[3])};
        for (int k = 0; k < 4; ++k) {
            const int64_t r = base + 2 * k; // rows r, r + 1 (and r + 16, r + 17)
            store_pair(at + r * stride, at + (r + 1) * stride, _mm256_castsi256_si128(rows[k]));
            store_pair(at + (r + 16) * stride, at + (r + 17) * stride,
                       _mm256_extracti128_si256(rows[k], 1));
        }
    }
}

// A horizontal edge at q0 over 32 columns: 8 rows are touched unless the group is wide.
void horizontal_group(uint8_t* q0, int64_t stride, const Group& g) {
    const int from = g.wide ? 0 : 4, to = g.wide ? 16 : 12;
    V s[16];
    for (int i = from; i < to; ++i)
        s[i] = _mm256_loadu_si256(reinterpret_cast<const V*>(q0 + (i - 8) * stride));
    group_filter(s, g);
    for (int i = from; i < to; ++i)
        _mm256_storeu_si256(reinterpret_cast<V*>(q0 + (i - 8) * stride), s[i]);
}

} // namespace

void loop_filter_row_fast_avx2(Vp9_Decoder& d, int64_t mi_row, const Lf_Limits& limits) {
    Picture_Buffer& buf = d.buffers[d.current];
    const int64_t rows = d.mi_rows, cols = d.mi_cols;
    // The keys of the `n` quarters whose records start at `at`, `step` records apart (the rest
    // past the frame, without an edge); false when no quarter has an edge.
    uint32_t key[4];
    bool wide = false;
    auto quarters = [&](const Lf_Record* at, int64_t step, int64_t n, int byte) {
        uint32_t codes = 0;
        for (int64_t i = 0; i < n; ++i) codes |= uint32_t(at[i * step].bytes[byte]) << (8 * i);
        if (!codes) return false;
        wide = (codes & (codes >> 1) & 0x01010101u) != 0; // some code is 3
        for (int64_t i = 0; i < 4; ++i)
            key[i] = i < n ? limits.packed[at[i * step].bytes[0]] | (codes >> (8 * i)) << 24 : 0;
        return true;
    };
    auto clip4 = [](int64_t n) { return n < 0 ? 0 : n > 4 ? 4 : n; };
    const V all_lines = bytes(-1);
    // The lines of a chroma group starting `lines_left` lines before the plane's end.
    auto chroma_lines = [&](int64_t lines_left) {
        if (lines_left >= 32) return all_lines;
        const V index =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        return _mm256_cmpgt_epi8(bytes(int(lines_left < 0 ? 0 : lines_left)), index);
    };
    const Lf_Record* row_rec = d.lf_records + mi_row * d.mi_stride;
    for (int64_t c = 0; c < cols; c += 8) {
        Plane& y = buf.planes[0];
        uint8_t* yo = y.data + y.origin;
        for (int k = 0; k < 16; ++k) {
            const int64_t x = 8 * c + 4 * k;
            if (x >= 8 * cols) break;
            for (int64_t r = mi_row; r < mi_row + 8 && r < rows; r += 4)
                if (quarters(d.lf_records + r * d.mi_stride + (x >> 3), d.mi_stride,
                             clip4(rows - r), k & 1 ? 2 : 1))
                    vertical_group(yo + 8 * r * y.stride + x, y.stride,
                                   group_of(key, wide, all_lines));
        }
        for (int k = 0; k < 16; ++k) {
            const int64_t yy = 8 * mi_row + 4 * k;
            if (yy >= 8 * rows) break;
            const Lf_Record* rr = row_rec + (k >> 1) * d.mi_stride;
            for (int64_t col = c; col < c + 8 && col < cols; col += 4)
                if (quarters(rr + col, 1, clip4(cols - col), k & 1 ? 4 : 3))
                    horizontal_group(yo + yy * y.stride + 8 * col, y.stride,
                                     group_of(key, wide, all_lines));
        }
        const int64_t chroma_rows = 4 * rows, chroma_cols = 4 * cols;
        const int64_t y0 = 4 * mi_row, x0 = 4 * c;
        const V vertical_lines = chroma_lines(chroma_rows - y0);
        const V horizontal_lines = chroma_lines(chroma_cols - x0);
        const int64_t vertical_n = clip4((rows - mi_row + 1) / 2);
        const int64_t horizontal_n = clip4((cols - c + 1) / 2);
        for (int p = 1; p < 3; ++p) {
            Plane& pl = buf.planes[p];
            uint8_t* o = pl.data + pl.origin;
            for (int k = 0; k < 8; ++k) {
                const int64_t col = c + (k & 6);
                if (col >= cols) break;
                if (quarters(row_rec + col, 2 * d.mi_stride, vertical_n, k & 1 ? 6 : 5))
                    vertical_group(o + y0 * pl.stride + x0 + 4 * k, pl.stride,
                                   group_of(key, wide, vertical_lines));
            }
            for (int k = 0; k < 8; ++k) {
                const int64_t row = mi_row + (k & 6);
                if (row >= rows) break;
                if (quarters(row_rec + (k & 6) * d.mi_stride + c, 2, horizontal_n, k & 1 ? 8 : 7))
                    horizontal_group(o + (y0 + 4 * k) * pl.stride + x0, pl.stride,
                                     group_of(key, wide, horizontal_lines));
            }
        }
    }
}

} // namespace vp9

#if defined(__clang__)
#pragma clang attribute pop
#endif
