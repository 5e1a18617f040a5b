// The baseline build of the 4:2:0 loop filter's row pass (included by loopfilter_fast.cpp, for
// processors without AVX2, whose build is loopfilter_fast_avx2.cpp). LF_ROW_NAME names the row
// procedure. Edges go in groups of 16 lines, each line one lane of 16-bit vectors; the two
// halves of 8 lanes have their own level and code. Covered by test/loopfilter_test.cpp (both
// builds against the generic path).
#include <cstring>

#include "media/vp9/internal.h"

// 32-byte vectors are passed between these file-local procedures only; their calling
// convention without AVX is no concern (the body is the last thing its files include).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vp9 {

namespace {

typedef int16_t V16 __attribute__((vector_size(32)));
typedef uint8_t U8x16 __attribute__((vector_size(16)));

V16 splat(int v) { return V16{} + int16_t(v); }
V16 halves(int a, int b) {
    V16 r;
    for (int i = 0; i < 16; ++i) r[i] = int16_t(i < 8 ? a : b);
    return r;
}
bool any(V16 m) {
    uint64_t q[4];
    std::memcpy(q, &m, sizeof q); // four words: no lane-by-lane extraction
    return (q[0] | q[1] | q[2] | q[3]) != 0;
}
V16 pick(V16 mask, V16 a, V16 b) { return (mask & a) | (~mask & b); }
V16 absd(V16 a, V16 b) { return pick(a > b, a - b, b - a); }
V16 clamp8(V16 v) {
    V16 lo = splat(-128), hi = splat(127);
    v = pick(v < lo, lo, v);
    return pick(v > hi, hi, v);
}

struct Lanes {
    V16 active; // -1 where the line exists
    V16 code, interior, edge, threshold;
    bool wide16; // some half has code 3
};

Lanes lanes_of(uint8_t code_a, uint8_t level_a, int count_a, uint8_t code_b, uint8_t level_b,
               int count_b, const Lf_Limits& lim) {
    Lanes l;
    V16 idx;
    for (int i = 0; i < 16; ++i) idx[i] = int16_t(i);
    l.active = (idx < splat(count_a)) | ((idx >= splat(8)) & (idx < splat(8 + count_b)));
    l.code = halves(code_a, code_b);
    l.interior = halves(lim.v[0][level_a], lim.v[0][level_b]);
    l.edge = halves(lim.v[1][level_a], lim.v[1][level_b]);
    l.threshold = halves(lim.v[2][level_a], lim.v[2][level_b]);
    l.wide16 = code_a == 3 || code_b == 3;
    return l;
}

// Window mean with the centre counted twice and the ends repeated: the 7-tap (n = 4) and the
// 15-tap (n = 8) filters; s holds p(n-1)..p0 q0..q(n-1) at indices 8-n .. 7+n.
// The window moves one sample a step: the sample leaving it goes out of the running sum and
// the one entering comes in (both repeated at the ends), which gives the same sums as adding
// every window afresh.
void wide(const V16* s, V16* out, int n, int log2) {
    auto at = [&](int k) { return s[8 + (k < -n ? -n : k > n - 1 ? n - 1 : k)]; };
    V16 window = splat(0);
    for (int j = -(n - 1); j <= n - 1; ++j) window += at(-(n - 1) + j);
    const V16 round = splat(1 << (log2 - 1));
    for (int i = -(n - 1); i <= n - 2; ++i) {
        out[8 + i] = (window + s[8 + i] + round) >> log2;
        window += at(i + n) - at(i - (n - 1));
    }
}

// s[0..15] are p7..q7; only what a lane's filter rewrites changes.
void group_filter(V16* s, const Lanes& l) {
    const V16 one = splat(1), zero = splat(0);
    V16 p3 = s[4], p2 = s[5], p1 = s[6], p0 = s[7], q0 = s[8], q1 = s[9], q2 = s[10], q3 = s[11];
    V16 mask = l.active & (l.code > zero) & (absd(p3, p2) <= l.interior) &
               (absd(p2, p1) <= l.interior) & (absd(p1, p0) <= l.interior) &
               (absd(q1, q0) <= l.interior) & (absd(q2, q1) <= l.interior) &
               (absd(q3, q2) <= l.interior) & (absd(p0, q0) * 2 + (absd(p1, q1) >> 1) <= l.edge);
    if (!any(mask)) return;
    V16 hev = (absd(p1, p0) > l.threshold) | (absd(q1, q0) > l.threshold);
    V16 flat = (l.code >= splat(2)) & (absd(p1, p0) <= one) & (absd(q1, q0) <= one) &
               (absd(p2, p0) <= one) & (absd(q2, q0) <= one) & (absd(p3, p0) <= one) &
               (absd(q3, q0) <= one);
    V16 flat2 = zero;
    if (l.wide16) {
        flat2 = (l.code == splat(3)) & flat;
        for (int i = 4; i < 8; ++i)
            flat2 &= (absd(s[7 - i], p0) <= one) & (absd(s[8 + i], q0) <= one);
    }
    V16 m15 = mask & flat2, m7 = mask & flat & ~flat2, mn = mask & ~flat;

    // The three masks are disjoint: every filter reads the samples as they came (the wide ones
    // are worked out before any is written back) and writes only its own lanes.
    const bool narrow = any(mn), seven = any(m7), fifteen = any(m15);
    V16 w7[16], w15[16];
    if (seven) wide(s, w7, 4, 3);
    if (fifteen) wide(s, w15, 8, 4);
    if (narrow) {
        V16 off = splat(128);
        V16 ps1 = p1 - off, ps0 = p0 - off, qs0 = q0 - off, qs1 = q1 - off;
        V16 f = hev & clamp8(ps1 - qs1);
        f = clamp8(f + (qs0 - ps0) * 3);
        V16 f1 = clamp8(f + splat(4)) >> 3, f2 = clamp8(f + splat(3)) >> 3;
        s[8] = pick(mn, clamp8(qs0 - f1) + off, s[8]);
        s[7] = pick(mn, clamp8(ps0 + f2) + off, s[7]);
        V16 f3 = (f1 + one) >> 1, outer = mn & ~hev;
        s[9] = pick(outer, clamp8(qs1 - f3) + off, s[9]);
        s[6] = pick(outer, clamp8(ps1 + f3) + off, s[6]);
    }
    if (seven)
        for (int i = 5; i <= 10; ++i) s[i] = pick(m7, w7[i], s[i]);
    if (fifteen)
        for (int i = 1; i <= 14; ++i) s[i] = pick(m15, w15[i], s[i]);
}

U8x16 load16(const uint8_t* p) {
    U8x16 v;
    std::memcpy(&v, p, 16);
    return v;
}
void store16(uint8_t* p, U8x16 v) { std::memcpy(p, &v, 16); }

// 16×16 byte transpose: four passes, each interleaving vector i with vector i + 8.
void transpose(U8x16* v) {
    for (int pass = 0; pass < 4; ++pass) {
        U8x16 out[16];
        for (int i = 0; i < 8; ++i) {
            // __builtin_shufflevector: g++ (from 12) and clang both have it, where
            // __builtin_shuffle is g++'s alone.
            out[2 * i] = __builtin_shufflevector(v[i], v[i + 8], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20,
                                                 5, 21, 6, 22, 7, 23);
            out[2 * i + 1] = __builtin_shufflevector(v[i], v[i + 8], 8, 24, 9, 25, 10, 26, 11, 27,
                                                     12, 28, 13, 29, 14, 30, 15, 31);
        }
        for (int i = 0; i < 16; ++i) v[i] = out[i];
    }
}

// A vertical edge: 16 lines one row apart, the 16 samples x-8..x+7 of each.
void vertical_group(uint8_t* q0, int64_t stride, const Lanes& l) {
    U8x16 rows[16];
    for (int r = 0; r < 16; ++r) rows[r] = load16(q0 + r * stride - 8);
    transpose(rows);
    V16 s[16];
    for (int i = 0; i < 16; ++i) s[i] = __builtin_convertvector(rows[i], V16);
    group_filter(s, l);
    for (int i = 0; i < 16; ++i) rows[i] = __builtin_convertvector(s[i], U8x16);
    transpose(rows);
    for (int r = 0; r < 16; ++r) store16(q0 + r * stride - 8, rows[r]);
}

// A horizontal edge: 16 lines one column apart; 8 rows are touched unless a half is 16-wide.
void horizontal_group(uint8_t* q0, int64_t stride, const Lanes& l) {
    int from = l.wide16 ? 0 : 4, to = l.wide16 ? 16 : 12;
    V16 s[16] = {};
    for (int i = from; i < to; ++i)
        s[i] = __builtin_convertvector(load16(q0 + (i - 8) * stride), V16);
    group_filter(s, l);
    for (int i = from; i < to; ++i)
        store16(q0 + (i - 8) * stride, __builtin_convertvector(s[i], U8x16));
}

} // namespace

void LF_ROW_NAME(Vp9_Decoder& d, int64_t mi_row, const Lf_Limits& limits) {
    Picture_Buffer& buf = d.buffers[d.current];
    const Lf_Record* rec = d.lf_records;
    auto code = [&](int64_t r, int64_t c, int byte) {
        return rec[r * d.mi_stride + c].bytes[byte];
    };
    auto level = [&](int64_t r, int64_t c) { return rec[r * d.mi_stride + c].bytes[0]; };
    for (int64_t c = 0; c < d.mi_cols; c += 8) {
        Plane& y = buf.planes[0];
        uint8_t* yo = y.data + y.origin;
        for (int k = 0; k < 16; ++k) {
            int64_t x = 8 * c + 4 * k;
            if (x >= 8 * d.mi_cols) break;
            int byte = k & 1 ? 2 : 1;
            for (int64_t r = mi_row; r < mi_row + 8 && r < d.mi_rows; r += 2) {
                bool second = r + 1 < d.mi_rows;
                uint8_t ca = code(r, x >> 3, byte), cb = second ? code(r + 1, x >> 3, byte) : 0;
                if (!ca && !cb) continue;
                Lanes l = lanes_of(ca, level(r, x >> 3), 8, cb, second ? level(r + 1, x >> 3) : 0,
                                   8, limits);
                vertical_group(yo + 8 * r * y.stride + x, y.stride, l);
            }
        }
        for (int k = 0; k < 16; ++k) {
            int64_t yy = 8 * mi_row + 4 * k;
            if (yy >= 8 * d.mi_rows) break;
            int byte = k & 1 ? 4 : 3;
            for (int64_t col = c; col < c + 8 && col < d.mi_cols; col += 2) {
                bool second = col + 1 < d.mi_cols;
                uint8_t ca = code(yy >> 3, col, byte),
                        cb = second ? code(yy >> 3, col + 1, byte) : 0;
                if (!ca && !cb) continue;
                Lanes l = lanes_of(ca, level(yy >> 3, col), 8, cb,
                                   second ? level(yy >> 3, col + 1) : 0, 8, limits);
                horizontal_group(yo + yy * y.stride + 8 * col, y.stride, l);
            }
        }
        const int64_t chroma_rows = 4 * d.mi_rows, chroma_cols = 4 * d.mi_cols;
        auto clip8 = [](int64_t n) { return int(n < 0 ? 0 : n > 8 ? 8 : n); };
        for (int p = 1; p < 3; ++p) {
            Plane& pl = buf.planes[p];
            uint8_t* o = pl.data + pl.origin;
            for (int k = 0; k < 8; ++k) {
                int64_t col = c + (k & 6);
                if (col >= d.mi_cols) break;
                int64_t x = 4 * c + 4 * k;
                int byte = k & 1 ? 6 : 5;
                for (int64_t r = mi_row; r < mi_row + 8 && r < d.mi_rows; r += 4) {
                    bool second = r + 2 < d.mi_rows;
                    uint8_t ca = code(r, col, byte), cb = second ? code(r + 2, col, byte) : 0;
                    if (!ca && !cb) continue;
                    int64_t y0 = 4 * r;
                    Lanes l = lanes_of(ca, level(r, col), clip8(chroma_rows - y0), cb,
                                       second ? level(r + 2, col) : 0,
                                       second ? clip8(chroma_rows - y0 - 8) : 0, limits);
                    vertical_group(o + y0 * pl.stride + x, pl.stride, l);
                }
            }
            for (int k = 0; k < 8; ++k) {
                int64_t row = mi_row + (k & 6);
                if (row >= d.mi_rows) break;
                int64_t yy = 4 * mi_row + 4 * k;
                int byte = k & 1 ? 8 : 7;
                for (int64_t g = c; g < c + 8 && g < d.mi_cols; g += 4) {
                    bool second = g + 2 < d.mi_cols;
                    uint8_t ca = code(row, g, byte), cb = second ? code(row, g + 2, byte) : 0;
                    if (!ca && !cb) continue;
                    int64_t x0 = 4 * g;
                    Lanes l = lanes_of(ca, level(row, g), clip8(chroma_cols - x0), cb,
                                       second ? level(row, g + 2) : 0,
                                       second ? clip8(chroma_cols - x0 - 8) : 0, limits);
                    horizontal_group(o + yy * pl.stride + x0, pl.stride, l);
                }
            }
        }
    }
}

} // namespace vp9
