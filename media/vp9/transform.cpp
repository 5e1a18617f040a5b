// Inverse transforms: the 4- to 32-point inverse DCTs, the 4- to 16-point inverse ADSTs and the
// Walsh-Hadamard transform of lossless frames, in 32-bit wrapping arithmetic with a rounding
// shift by 14 after every product sum; the two-dimensional process (rows, then columns, added
// to the prediction with clipping), its DC-only shortcut and the clearing of the coefficients
// after use. Entry point: inverse_transform_add. Covered by test/transform_test.cpp.
#include <cstring>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"
#include "media/vp9/tables.h"

namespace vp9 {

namespace {

// cos(kπ/64) and the 4-point sine constants in 14-bit fixed point (tables.h); sinpi(k) for
// k = 1..4.
using tables::cospi;
inline int32_t sinpi(int k) { return tables::sinpi[k - 1]; }

// Every value is a 32-bit integer: sums and products wrap, and the rounding shift applies to
// the wrapped sum.
inline int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int32_t round14(int64_t v) { return int32_t(uint32_t(wrap(v)) + 8192u) >> 14; }
inline int64_t mul(int32_t a, int k) { return int64_t(a) * cospi[k]; }

// A rotation of the pair (a, b): a·cos − b·sin and a·sin + b·cos, each rounded.
inline void rotate(int32_t a, int32_t b, int kc, int ks, int32_t& x, int32_t& y) {
    x = round14(mul(a, kc) - mul(b, ks));
    y = round14(mul(a, ks) + mul(b, kc));
}

inline int32_t add(int32_t a, int32_t b) { return wrap(int64_t(a) + b); }
inline int32_t sub(int32_t a, int32_t b) { return wrap(int64_t(a) - b); }

void idct4(const int32_t* in, int32_t* out) {
    int32_t s0 = round14(mul(add(in[0], in[2]), 16));
    int32_t s1 = round14(mul(sub(in[0], in[2]), 16));
    int32_t s2, s3;
    rotate(in[1], in[3], 24, 8, s2, s3);
    out[0] = add(s0, s3);
    out[1] = add(s1, s2);
    out[2] = sub(s1, s2);
    out[3] = sub(s0, s3);
}

// Each inverse DCT is the half-size transform of its even inputs, combined with a half made
// from its odd inputs: out[i] and out[n-1-i] are even[i] plus and minus odd[half-1-i].
void combine(const int32_t* even, const int32_t* odd, int half, int32_t* out) {
    for (int i = 0; i < half; ++i) {
        out[i] = add(even[i], odd[half - 1 - i]);
        out[2 * half - 1 - i] = sub(even[i], odd[half - 1 - i]);
    }
}

void idct8(const int32_t* in, int32_t* out) {
    int32_t e[4] = {in[0], in[2], in[4], in[6]}, even[4];
    idct4(e, even);
    int32_t s4, s7, s5, s6;
    rotate(in[1], in[7], 28, 4, s4, s7);
    rotate(in[5], in[3], 12, 20, s5, s6);
    int32_t t4 = add(s4, s5), t5 = sub(s4, s5), t6 = sub(s7, s6), t7 = add(s6, s7);
    int32_t u5 = round14(mul(sub(t6, t5), 16)), u6 = round14(mul(add(t5, t6), 16));
    int32_t odd[4] = {t4, u5, u6, t7};
    combine(even, odd, 4, out);
}

void idct16(const int32_t* in, int32_t* out) {
    int32_t e[8], even[8];
    for (int i = 0; i < 8; ++i) e[i] = in[2 * i];
    idct8(e, even);
    int32_t a8, a15, a9, a14, a10, a13, a11, a12;
    rotate(in[1], in[15], 30, 2, a8, a15);
    rotate(in[9], in[7], 14, 18, a9, a14);
    rotate(in[5], in[11], 22, 10, a10, a13);
    rotate(in[13], in[3], 6, 26, a11, a12);
    int32_t b8 = add(a8, a9), b9 = sub(a8, a9), b10 = sub(a11, a10), b11 = add(a10, a11);
    int32_t b12 = add(a12, a13), b13 = sub(a12, a13), b14 = sub(a15, a14), b15 = add(a14, a15);
    int32_t c9, c14, c10, c13;
    c9 = round14(-mul(b9, 8) + mul(b14, 24));
    c14 = round14(mul(b9, 24) + mul(b14, 8));
    c10 = round14(-mul(b10, 24) - mul(b13, 8));
    c13 = round14(-mul(b10, 8) + mul(b13, 24));
    int32_t d8 = add(b8, b11), d9 = add(c9, c10), d10 = sub(c9, c10), d11 = sub(b8, b11);
    int32_t d12 = sub(b15, b12), d13 = sub(c14, c13), d14 = add(c13, c14), d15 = add(b12, b15);
    int32_t f10 = round14(mul(sub(d13, d10), 16)), f13 = round14(mul(add(d10, d13), 16));
    int32_t f11 = round14(mul(sub(d12, d11), 16)), f12 = round14(mul(add(d11, d12), 16));
    int32_t odd[8] = {d8, d9, f10, f11, f12, f13, d14, d15};
    combine(even, odd, 8, out);
}

void idct32(const int32_t* in, int32_t* out) {
    int32_t e[16], even[16];
    for (int i = 0; i < 16; ++i) e[i] = in[2 * i];
    idct16(e, even);
    int32_t s[32];
    // Stage 1: the odd inputs in rotated pairs.
    const int pairs[8][4] = {{1, 31, 31, 1}, {17, 15, 15, 17}, {9, 23, 23, 9},   {25, 7, 7, 25},
                             {5, 27, 27, 5}, {21, 11, 11, 21}, {13, 19, 19, 13}, {29, 3, 3, 29}};
    for (int i = 0; i < 8; ++i)
        rotate(in[pairs[i][0]], in[pairs[i][1]], pairs[i][2], pairs[i][3], s[16 + i], s[31 - i]);
    // Stage 2.
    int32_t t[32];
    for (int i = 16; i < 32; i += 4) {
        t[i] = add(s[i], s[i + 1]);
        t[i + 1] = sub(s[i], s[i + 1]);
        t[i + 2] = sub(s[i + 3], s[i + 2]);
        t[i + 3] = add(s[i + 2], s[i + 3]);
    }
    // Stage 3.
    int32_t u[32];
    u[16] = t[16];
    u[31] = t[31];
    u[17] = round14(-mul(t[17], 4) + mul(t[30], 28));
    u[30] = round14(mul(t[17], 28) + mul(t[30], 4));
    u[18] = round14(-mul(t[18], 28) - mul(t[29], 4));
    u[29] = round14(-mul(t[18], 4) + mul(t[29], 28));
    u[19] = t[19];
    u[20] = t[20];
    u[21] = round14(-mul(t[21], 20) + mul(t[26], 12));
    u[26] = round14(mul(t[21], 12) + mul(t[26], 20));
    u[22] = round14(-mul(t[22], 12) - mul(t[25], 20));
    u[25] = round14(-mul(t[22], 20) + mul(t[25], 12));
    u[23] = t[23];
    u[24] = t[24];
    u[27] = t[27];
    u[28] = t[28];
    // Stage 4.
    int32_t v[32];
    v[16] = add(u[16], u[19]);
    v[17] = add(u[17], u[18]);
    v[18] = sub(u[17], u[18]);
    v[19] = sub(u[16], u[19]);
    v[20] = sub(u[23], u[20]);
    v[21] = sub(u[22], u[21]);
    v[22] = add(u[21], u[22]);
    v[23] = add(u[20], u[23]);
    v[24] = add(u[24], u[27]);
    v[25] = add(u[25], u[26]);
    v[26] = sub(u[25], u[26]);
    v[27] = sub(u[24], u[27]);
    v[28] = sub(u[31], u[28]);
    v[29] = sub(u[30], u[29]);
    v[30] = add(u[29], u[30]);
    v[31] = add(u[28], u[31]);
    // Stage 5.
    int32_t w[32];
    w[16] = v[16];
    w[17] = v[17];
    w[18] = round14(-mul(v[18], 8) + mul(v[29], 24));
    w[29] = round14(mul(v[18], 24) + mul(v[29], 8));
    w[19] = round14(-mul(v[19], 8) + mul(v[28], 24));
    w[28] = round14(mul(v[19], 24) + mul(v[28], 8));
    w[20] = round14(-mul(v[20], 24) - mul(v[27], 8));
    w[27] = round14(-mul(v[20], 8) + mul(v[27], 24));
    w[21] = round14(-mul(v[21], 24) - mul(v[26], 8));
    w[26] = round14(-mul(v[21], 8) + mul(v[26], 24));
    w[22] = v[22];
    w[23] = v[23];
    w[24] = v[24];
    w[25] = v[25];
    w[30] = v[30];
    w[31] = v[31];
    // Stage 6.
    int32_t x[32];
    for (int i = 0; i < 4; ++i) {
        x[16 + i] = add(w[16 + i], w[23 - i]);
        x[23 - i] = sub(w[16 + i], w[23 - i]);
        x[24 + i] = sub(w[31 - i], w[24 + i]);
        x[31 - i] = add(w[24 + i], w[31 - i]);
    }
    // Stage 7.
    int32_t y[32];
    for (int i = 16; i < 20; ++i) y[i] = x[i];
    for (int i = 28; i < 32; ++i) y[i] = x[i];
    for (int i = 20; i < 24; ++i) {
        y[i] = round14(mul(sub(x[47 - i], x[i]), 16));
        y[47 - i] = round14(mul(add(x[i], x[47 - i]), 16));
    }
    combine(even, y + 16, 16, out);
}

void iadst4(const int32_t* in, int32_t* out) {
    int64_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
    if (!(x0 | x1 | x2 | x3)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int64_t s0 = sinpi(1) * x0, s1 = sinpi(2) * x0, s2 = sinpi(3) * x1, s3 = sinpi(4) * x2;
    int64_t s4 = sinpi(1) * x2, s5 = sinpi(2) * x3, s6 = sinpi(4) * x3;
    int32_t s7 = wrap(x0 - x2 + x3);
    s0 = wrap(s0 + s3 + s5);
    s1 = wrap(s1 - s4 - s6);
    s3 = wrap(s2);
    s2 = wrap(int64_t(sinpi(3)) * s7);
    out[0] = round14(s0 + s3);
    out[1] = round14(s1 + s3);
    out[2] = round14(s2);
    out[3] = round14(s0 + s1 - s3);
}

void iadst8(const int32_t* in, int32_t* out) {
    int32_t x0 = in[7], x1 = in[0], x2 = in[5], x3 = in[2], x4 = in[3], x5 = in[4], x6 = in[1],
            x7 = in[6];
    if (!(x0 | x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
        for (int i = 0; i < 8; ++i) out[i] = 0;
        return;
    }
    int64_t s0 = mul(x0, 2) + mul(x1, 30), s1 = mul(x0, 30) - mul(x1, 2);
    int64_t s2 = mul(x2, 10) + mul(x3, 22), s3 = mul(x2, 22) - mul(x3, 10);
    int64_t s4 = mul(x4, 18) + mul(x5, 14), s5 = mul(x4, 14) - mul(x5, 18);
    int64_t s6 = mul(x6, 26) + mul(x7, 6), s7 = mul(x6, 6) - mul(x7, 26);
    x0 = round14(wrap(s0) + int64_t(wrap(s4)));
    x1 = round14(wrap(s1) + int64_t(wrap(s5)));
    x2 = round14(wrap(s2) + int64_t(wrap(s6)));
    x3 = round14(wrap(s3) + int64_t(wrap(s7)));
    x4 = round14(wrap(s0) - int64_t(wrap(s4)));
    x5 = round14(wrap(s1) - int64_t(wrap(s5)));
    x6 = round14(wrap(s2) - int64_t(wrap(s6)));
    x7 = round14(wrap(s3) - int64_t(wrap(s7)));
    int64_t t4 = mul(x4, 8) + mul(x5, 24), t5 = mul(x4, 24) - mul(x5, 8);
    int64_t t6 = -mul(x6, 24) + mul(x7, 8), t7 = mul(x6, 8) + mul(x7, 24);
    int32_t y0 = add(x0, x2), y1 = add(x1, x3), y2 = sub(x0, x2), y3 = sub(x1, x3);
    int32_t y4 = round14(wrap(t4) + int64_t(wrap(t6))), y5 = round14(wrap(t5) + int64_t(wrap(t7)));
    int32_t y6 = round14(wrap(t4) - int64_t(wrap(t6))), y7 = round14(wrap(t5) - int64_t(wrap(t7)));
    int32_t z2 = round14(mul(add(y2, y3), 16)), z3 = round14(mul(sub(y2, y3), 16));
    int32_t z6 = round14(mul(add(y6, y7), 16)), z7 = round14(mul(sub(y6, y7), 16));
    out[0] = y0;
    out[1] = wrap(-int64_t(y4));
    out[2] = z6;
    out[3] = wrap(-int64_t(z2));
    out[4] = z3;
    out[5] = wrap(-int64_t(z7));
    out[6] = y5;
    out[7] = wrap(-int64_t(y1));
}

void iadst16(const int32_t* in, int32_t* out) {
    static constexpr int order[16] = {15, 0, 13, 2, 11, 4, 9, 6, 7, 8, 5, 10, 3, 12, 1, 14};
    int32_t x[16];
    int32_t any = 0;
    for (int i = 0; i < 16; ++i) any |= (x[i] = in[order[i]]);
    if (!any) {
        for (int i = 0; i < 16; ++i) out[i] = 0;
        return;
    }
    // Stage 1: pairs (x[2i], x[2i+1]) rotated by angles 1, 5, 9, .. 29, then crossed.
    int32_t s[16];
    for (int i = 0; i < 8; ++i) {
        int k = 1 + 4 * i;
        s[2 * i] = wrap(mul(x[2 * i], k) + mul(x[2 * i + 1], 32 - k));
        s[2 * i + 1] = wrap(mul(x[2 * i], 32 - k) - mul(x[2 * i + 1], k));
    }
    for (int i = 0; i < 8; ++i) {
        x[i] = round14(int64_t(s[i]) + s[i + 8]);
        x[i + 8] = round14(int64_t(s[i]) - s[i + 8]);
    }
    // Stage 2.
    int32_t t[16];
    for (int i = 0; i < 8; ++i) t[i] = x[i];
    t[8] = wrap(mul(x[8], 4) + mul(x[9], 28));
    t[9] = wrap(mul(x[8], 28) - mul(x[9], 4));
    t[10] = wrap(mul(x[10], 20) + mul(x[11], 12));
    t[11] = wrap(mul(x[10], 12) - mul(x[11], 20));
    t[12] = wrap(-mul(x[12], 28) + mul(x[13], 4));
    t[13] = wrap(mul(x[12], 4) + mul(x[13], 28));
    t[14] = wrap(-mul(x[14], 12) + mul(x[15], 20));
    t[15] = wrap(mul(x[14], 20) + mul(x[15], 12));
    for (int i = 0; i < 4; ++i) {
        x[i] = add(t[i], t[i + 4]);
        x[i + 4] = sub(t[i], t[i + 4]);
        x[i + 8] = round14(int64_t(t[i + 8]) + t[i + 12]);
        x[i + 12] = round14(int64_t(t[i + 8]) - t[i + 12]);
    }
    // Stage 3.
    for (int base : {0, 8}) {
        int32_t a0 = x[base], a1 = x[base + 1], a2 = x[base + 2], a3 = x[base + 3];
        int32_t r4 = wrap(mul(x[base + 4], 8) + mul(x[base + 5], 24));
        int32_t r5 = wrap(mul(x[base + 4], 24) - mul(x[base + 5], 8));
        int32_t r6 = wrap(-mul(x[base + 6], 24) + mul(x[base + 7], 8));
        int32_t r7 = wrap(mul(x[base + 6], 8) + mul(x[base + 7], 24));
        x[base] = add(a0, a2);
        x[base + 1] = add(a1, a3);
        x[base + 2] = sub(a0, a2);
        x[base + 3] = sub(a1, a3);
        x[base + 4] = round14(int64_t(r4) + r6);
        x[base + 5] = round14(int64_t(r5) + r7);
        x[base + 6] = round14(int64_t(r4) - r6);
        x[base + 7] = round14(int64_t(r5) - r7);
    }
    // Stage 4.
    int32_t x2 = round14(-mul(add(x[2], x[3]), 16)), x3 = round14(mul(sub(x[2], x[3]), 16));
    int32_t x6 = round14(mul(add(x[6], x[7]), 16)), x7 = round14(mul(sub(x[7], x[6]), 16));
    int32_t x10 = round14(mul(add(x[10], x[11]), 16)), x11 = round14(mul(sub(x[11], x[10]), 16));
    int32_t x14 = round14(-mul(add(x[14], x[15]), 16)), x15 = round14(mul(sub(x[14], x[15]), 16));
    auto neg = [](int32_t v) { return wrap(-int64_t(v)); };
    out[0] = x[0];
    out[1] = neg(x[8]);
    out[2] = x[12];
    out[3] = neg(x[4]);
    out[4] = x6;
    out[5] = x14;
    out[6] = x10;
    out[7] = x2;
    out[8] = x3;
    out[9] = x11;
    out[10] = x15;
    out[11] = x7;
    out[12] = x[5];
    out[13] = neg(x[13]);
    out[14] = x[9];
    out[15] = neg(x[1]);
}

using Transform_1d = void (*)(const int32_t*, int32_t*);
constexpr Transform_1d dct_of[4] = {idct4, idct8, idct16, idct32};
constexpr Transform_1d adst_of[3] = {iadst4, iadst8, iadst16};

inline uint8_t clip_pixel(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void inverse_wht_add(int32_t* coef, uint8_t* dst, int64_t stride) {
    int32_t t[16];
    for (int r = 0; r < 4; ++r) {
        int32_t a = coef[r] >> 2, c = coef[4 + r] >> 2, d = coef[8 + r] >> 2, b = coef[12 + r] >> 2;
        a = add(a, c);
        d = sub(d, b);
        int32_t e = sub(a, d) >> 1;
        b = sub(e, b);
        c = sub(e, c);
        a = sub(a, b);
        d = add(d, c);
        t[4 * r] = a;
        t[4 * r + 1] = b;
        t[4 * r + 2] = c;
        t[4 * r + 3] = d;
    }
    for (int col = 0; col < 4; ++col) {
        int32_t a = t[col], c = t[4 + col], d = t[8 + col], b = t[12 + col];
        a = add(a, c);
        d = sub(d, b);
        int32_t e = sub(a, d) >> 1;
        b = sub(e, b);
        c = sub(e, c);
        a = sub(a, b);
        d = add(d, c);
        const int32_t v[4] = {a, b, c, d};
        for (int r = 0; r < 4; ++r)
            dst[r * stride + col] = clip_pixel(dst[r * stride + col] + int64_t(v[r]));
    }
}

} // namespace

void inverse_transform_add(int32_t* coef, uint8_t* dst, int64_t stride, int tx_size, int tx_type,
                           int64_t eob, int64_t nonzero_rows, bool lossless,
                           const int16_t* transposed_scan) {
    const int n = 4 << tx_size;
    if (lossless) {
        inverse_wht_add(coef, dst, stride);
    } else if (eob == 1 && tx_type == 0) {
        int32_t t = round14(int64_t(round14(int64_t(coef[0]) * 11585)) * 11585);
        int k = tx_size < 2 ? tx_size : 2;
        int32_t v = int32_t((int64_t(t) + (8 << k)) >> (4 + k));
        if (v != 0)
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c)
                    dst[r * stride + c] = clip_pixel(dst[r * stride + c] + int64_t(v));
    } else {
        const bool row_adst = tx_size < 3 && (tx_type == 2 || tx_type == 3);
        const bool col_adst = tx_size < 3 && (tx_type == 1 || tx_type == 3);
        const Transform_1d row_1d = row_adst ? adst_of[tx_size] : dct_of[tx_size];
        const Transform_1d col_1d = col_adst ? adst_of[tx_size] : dct_of[tx_size];
        const int shift = tx_size == 0 ? 4 : tx_size == 1 ? 5 : 6;
        int32_t mid[32 * 32];
        int32_t in[32], out[32];
        for (int r = 0; r < n; ++r) {
            // Large blocks skip groups of 8 rows below the last row holding a coefficient.
            if (n >= 16 && (r & ~7) >= nonzero_rows) {
                std::memset(mid + r * n, 0, sizeof(int32_t) * size_t(n));
                continue;
            }
            for (int c = 0; c < n; ++c) in[c] = coef[c * n + r];
            row_1d(in, mid + r * n);
        }
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) in[r] = mid[r * n + c];
            col_1d(in, out);
            for (int r = 0; r < n; ++r) {
                int32_t v = int32_t(uint32_t(out[r]) + (1u << (shift - 1))) >> shift;
                dst[r * stride + c] = clip_pixel(dst[r * stride + c] + int64_t(v));
            }
        }
    }
    for (int64_t i = 0; i < eob; ++i) coef[transposed_scan[i]] = 0;
}

// For the tests: one 1-D transform of the given size and kind (0 DCT, 1 ADST).
void inverse_transform_1d(int tx_size, int adst, const int32_t* in, int32_t* out) {
    (adst ? adst_of[tx_size] : dct_of[tx_size])(in, out);
}

} // namespace vp9
