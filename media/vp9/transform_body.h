// The one-dimensional inverse transforms, written once for two kinds of value: a 32-bit integer
// (the baseline build, with products in 64 bits) and a vector of 32-bit lanes (the AVX2 build),
// each value wrapping modulo 2^32 and rounded by 14 bits after every product sum, so both give
// the same results. Everything here has internal linkage: each file that includes it gets its
// own copy, built for its own processor target.
#pragma once

#include <cstdint>

#include "media/vp9/tables.h"

namespace vp9 {
namespace {

// Runs inverse DCTs of 4, 8, 16 and 32 points and inverse ADSTs of 4, 8 and 16 points on one line
// of coefficients. The DCTs nest: idct32 hands its even inputs to idct16, and so on down to idct4,
// and combine joins that result with the odd half made locally. The ADSTs stand alone and return
// early on zero input. No state is shared, and the transforms finish reading `in` before they
// write `out`, so both may be the same array. Another value type needs its own Lanes and the same
// small helpers.
template <class T>
struct Lanes; // P: the type of a product sum before its rounding

template <>
struct Lanes<int32_t> {
    using P = int64_t;
};

// cos(kπ/64) and the 4-point sine constants in 14-bit fixed point (tables.h); sinpi(k) for
// k = 1..4.
using tables::cospi;
// k must stay within 1..4: the table starts at index 0, so k = 0 would read in front of it.
inline int32_t sinpi(int k) { return tables::sinpi[k - 1]; }

// Every value is a 32-bit integer: sums and products wrap, and the rounding shift applies to
// the wrapped sum.
inline int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// 8192 is half of 2^14, so halves round up: 24576 (1.5) gives 2 and -24576 gives -1. The addition
// is unsigned because a sum near 2^31 must wrap, and the cast back to signed comes before the
// shift so that the sign is kept.
inline int32_t round14(int64_t v) { return int32_t(uint32_t(wrap(v)) + 8192u) >> 14; }
// The product stays in 64 bits, so callers can negate and add several of them without overflow;
// round14 or wrap cuts the sum to 32 bits.
inline int64_t mul(int32_t a, int k) { return int64_t(a) * cospi[k]; }
// Widened first, since overflow of a 32-bit signed sum is undefined: 2^31 - 1 plus 1 has to give
// -2^31 here.
inline int32_t add(int32_t a, int32_t b) { return wrap(int64_t(a) + b); }
inline int32_t sub(int32_t a, int32_t b) { return wrap(int64_t(a) - b); }
inline bool is_zero(int64_t v) { return v == 0; }

// A rotation of the pair (a, b): a·cos − b·sin and a·sin + b·cos, each rounded.
template <class T>
void rotate(T a, T b, int kc, int ks, T& x, T& y) {
    // kc and ks add up to 32 in the calls below, because cos((32-k)π/64) equals sin(kπ/64); one
    // cosine table therefore serves both factors. a and b are copies, so x or y may name the same
    // variables as the arguments.
    x = round14(mul(a, kc) - mul(b, ks));
    y = round14(mul(a, ks) + mul(b, kc));
}

template <class T>
void idct4(const T* in, T* out) {
    // With in = {100, 0, 0, 0}, s0 and s1 are both 100·11585 rounded by 14 bits, which is 71, s2
    // and s3 are 0, and the four outputs are 71.
    T s0 = round14(mul(add(in[0], in[2]), 16));
    T s1 = round14(mul(sub(in[0], in[2]), 16));
    T s2, s3;
    rotate(in[1], in[3], 24, 8, s2, s3);
    out[0] = add(s0, s3);
    out[1] = add(s1, s2);
    out[2] = sub(s1, s2);
    out[3] = sub(s0, s3);
}

// Each inverse DCT is the half-size transform of its even inputs, combined with a half made
// from its odd inputs: out[i] and out[n-1-i] are even[i] plus and minus odd[half-1-i].
template <class T>
void combine(const T* even, const T* odd, int half, T* out) {
    // For half = 4 and i = 0, out[0] = even[0] + odd[3] and out[7] = even[0] - odd[3]. out must
    // not overlap even or odd, as later rounds still read them.
    for (int i = 0; i < half; ++i) {
        out[i] = add(even[i], odd[half - 1 - i]);
        out[2 * half - 1 - i] = sub(even[i], odd[half - 1 - i]);
    }
}

template <class T>
void idct8(const T* in, T* out) {
    T e[4] = {in[0], in[2], in[4], in[6]}, even[4];
    idct4<T>(e, even);
    T s4, s7, s5, s6;
    // The odd inputs are paired so that their indices add up to the transform size: 1 with 7, 5
    // with 3.
    rotate(in[1], in[7], 28, 4, s4, s7);
    rotate(in[5], in[3], 12, 20, s5, s6);
    T t4 = add(s4, s5), t5 = sub(s4, s5), t6 = sub(s7, s6), t7 = add(s6, s7);
    // A rotation by 45 degrees, where both factors are cospi[16], so one product per output is
    // enough. The sum may wrap before the multiplication, as round14 keeps just the low 32 bits
    // anyway.
    T u5 = round14(mul(sub(t6, t5), 16)), u6 = round14(mul(add(t5, t6), 16));
    T odd[4] = {t4, u5, u6, t7};
    combine(even, odd, 4, out);
}

template <class T>
void idct16(const T* in, T* out) {
    T e[8], even[8];
    for (int i = 0; i < 8; ++i) e[i] = in[2 * i];
    idct8<T>(e, even);
    T a8, a15, a9, a14, a10, a13, a11, a12;
    rotate(in[1], in[15], 30, 2, a8, a15);
    rotate(in[9], in[7], 14, 18, a9, a14);
    rotate(in[5], in[11], 22, 10, a10, a13);
    rotate(in[13], in[3], 6, 26, a11, a12);
    T b8 = add(a8, a9), b9 = sub(a8, a9), b10 = sub(a11, a10), b11 = add(a10, a11);
    T b12 = add(a12, a13), b13 = sub(a12, a13), b14 = sub(a15, a14), b15 = add(a14, a15);
    T c9, c14, c10, c13;
    // c9 and c14 equal rotate(b14, b9, 24, 8). The next pair is the same rotation of (b13, b10),
    // with c10 taking the negated second output; swapping these signs would break the butterflies
    // that follow.
    c9 = round14(-mul(b9, 8) + mul(b14, 24));
    c14 = round14(mul(b9, 24) + mul(b14, 8));
    c10 = round14(-mul(b10, 24) - mul(b13, 8));
    c13 = round14(-mul(b10, 8) + mul(b13, 24));
    T d8 = add(b8, b11), d9 = add(c9, c10), d10 = sub(c9, c10), d11 = sub(b8, b11);
    T d12 = sub(b15, b12), d13 = sub(c14, c13), d14 = add(c13, c14), d15 = add(b12, b15);
    T f10 = round14(mul(sub(d13, d10), 16)), f13 = round14(mul(add(d10, d13), 16));
    T f11 = round14(mul(sub(d12, d11), 16)), f12 = round14(mul(add(d11, d12), 16));
    // Listed in ascending order, d8 to d15, because combine reads the odd half from its end: d15
    // goes with even[0].
    T odd[8] = {d8, d9, f10, f11, f12, f13, d14, d15};
    combine(even, odd, 8, out);
}

template <class T>
void idct32(const T* in, T* out) {
    T e[16], even[16];
    for (int i = 0; i < 16; ++i) e[i] = in[2 * i];
    idct16<T>(e, even);
    // In this and the later stage arrays, indices 0..15 stay unset; the upper half keeps the
    // numbering of the 32-point butterfly, where partners add up to 47.
    T s[32];
    // Stage 1: the odd inputs in rotated pairs.
    const int pairs[8][4] = {{1, 31, 31, 1}, {17, 15, 15, 17}, {9, 23, 23, 9},   {25, 7, 7, 25},
                             {5, 27, 27, 5}, {21, 11, 11, 21}, {13, 19, 19, 13}, {29, 3, 3, 29}};
    // A row of pairs holds two input indices, then the cosine and sine indices. Row 0 turns in[1]
    // and in[31] into s[16] and s[31].
    for (int i = 0; i < 8; ++i)
        rotate(in[pairs[i][0]], in[pairs[i][1]], pairs[i][2], pairs[i][3], s[16 + i], s[31 - i]);
    // Stage 2.
    T t[32];
    // The second difference in a group of four is taken the other way round: t[17] = s[16] -
    // s[17], but t[18] = s[19] - s[18].
    for (int i = 16; i < 32; i += 4) {
        t[i] = add(s[i], s[i + 1]);
        t[i + 1] = sub(s[i], s[i + 1]);
        t[i + 2] = sub(s[i + 3], s[i + 2]);
        t[i + 3] = add(s[i + 2], s[i + 3]);
    }
    // Stage 3.
    T u[32];
    u[16] = t[16];
    u[31] = t[31];
    // Partners are 17 with 30, 18 with 29, 21 with 26 and 22 with 25. The inner pair of each group
    // uses the same two angles as the outer one with the signs moved, so the lines are not
    // interchangeable.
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
    T v[32];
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
    T w[32];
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
    T x[32];
    for (int i = 0; i < 4; ++i) {
        x[16 + i] = add(w[16 + i], w[23 - i]);
        x[23 - i] = sub(w[16 + i], w[23 - i]);
        x[24 + i] = sub(w[31 - i], w[24 + i]);
        x[31 - i] = add(w[24 + i], w[31 - i]);
    }
    // Stage 7.
    T y[32];
    for (int i = 16; i < 20; ++i) y[i] = x[i];
    for (int i = 28; i < 32; ++i) y[i] = x[i];
    // Rotates 20..27 by 45 degrees, i with 47 - i. With the two copy loops above, this fills y[16]
    // to y[31], the whole range that combine reads.
    for (int i = 20; i < 24; ++i) {
        y[i] = round14(mul(sub(x[47 - i], x[i]), 16));
        y[47 - i] = round14(mul(add(x[i], x[47 - i]), 16));
    }
    combine(even, y + 16, 16, out);
}

template <class T>
void iadst4(const T* in, T* out) {
    using P = typename Lanes<T>::P;
    // Widened to P here so that the products below are formed in the wide type.
    P x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
    // Zero input would give zeros through the full path too, so this just saves work. For a vector
    // T the test must hold for the whole vector, or lanes with data would be lost.
    if (is_zero(x0 | x1 | x2 | x3)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    P s0 = sinpi(1) * x0, s1 = sinpi(2) * x0, s2 = sinpi(3) * x1, s3 = sinpi(4) * x2;
    P s4 = sinpi(1) * x2, s5 = sinpi(2) * x3, s6 = sinpi(4) * x3;
    T s7 = wrap(x0 - x2 + x3);
    // The order of these four assignments matters: s0 needs the old s3, and s3 must take the old
    // s2 before s2 is replaced.
    s0 = wrap(s0 + s3 + s5);
    s1 = wrap(s1 - s4 - s6);
    s3 = wrap(s2);
    s2 = wrap(P(sinpi(3)) * s7);
    // If in[0] = x is the one nonzero input, the outputs are x times sinpi(1), sinpi(2), sinpi(3)
    // and sinpi(1) + sinpi(2), each rounded.
    out[0] = round14(s0 + s3);
    out[1] = round14(s1 + s3);
    out[2] = round14(s2);
    out[3] = round14(s0 + s1 - s3);
}

template <class T>
void iadst8(const T* in, T* out) {
    using P = typename Lanes<T>::P;
    // Inputs are taken from both ends in pairs whose indices add up to 7: (7,0), (5,2), (3,4),
    // (1,6).
    T x0 = in[7], x1 = in[0], x2 = in[5], x3 = in[2], x4 = in[3], x5 = in[4], x6 = in[1],
      x7 = in[6];
    if (is_zero(x0 | x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
        for (int i = 0; i < 8; ++i) out[i] = 0;
        return;
    }
    P s0 = mul(x0, 2) + mul(x1, 30), s1 = mul(x0, 30) - mul(x1, 2);
    P s2 = mul(x2, 10) + mul(x3, 22), s3 = mul(x2, 22) - mul(x3, 10);
    P s4 = mul(x4, 18) + mul(x5, 14), s5 = mul(x4, 14) - mul(x5, 18);
    P s6 = mul(x6, 26) + mul(x7, 6), s7 = mul(x6, 6) - mul(x7, 26);
    // One operand goes back to P, so the sum of two wrapped values cannot overflow before round14
    // wraps it.
    x0 = round14(wrap(s0) + P(wrap(s4)));
    x1 = round14(wrap(s1) + P(wrap(s5)));
    x2 = round14(wrap(s2) + P(wrap(s6)));
    x3 = round14(wrap(s3) + P(wrap(s7)));
    x4 = round14(wrap(s0) - P(wrap(s4)));
    x5 = round14(wrap(s1) - P(wrap(s5)));
    x6 = round14(wrap(s2) - P(wrap(s6)));
    x7 = round14(wrap(s3) - P(wrap(s7)));
    P t4 = mul(x4, 8) + mul(x5, 24), t5 = mul(x4, 24) - mul(x5, 8);
    P t6 = -mul(x6, 24) + mul(x7, 8), t7 = mul(x6, 8) + mul(x7, 24);
    T y0 = add(x0, x2), y1 = add(x1, x3), y2 = sub(x0, x2), y3 = sub(x1, x3);
    T y4 = round14(wrap(t4) + P(wrap(t6))), y5 = round14(wrap(t5) + P(wrap(t7)));
    T y6 = round14(wrap(t4) - P(wrap(t6))), y7 = round14(wrap(t5) - P(wrap(t7)));
    T z2 = round14(mul(add(y2, y3), 16)), z3 = round14(mul(sub(y2, y3), 16));
    T z6 = round14(mul(add(y6, y7), 16)), z7 = round14(mul(sub(y6, y7), 16));
    out[0] = y0;
    // Negated in the wide type because -2^31 has no 32-bit opposite; wrap turns it back into
    // -2^31.
    out[1] = wrap(-P(y4));
    out[2] = z6;
    out[3] = wrap(-P(z2));
    out[4] = z3;
    out[5] = wrap(-P(z7));
    out[6] = y5;
    out[7] = wrap(-P(y1));
}

template <class T>
void iadst16(const T* in, T* out) {
    using P = typename Lanes<T>::P;
    // Pair i is in[15 - 2i] and in[2i], the same both-ends order as in iadst8.
    static constexpr int order[16] = {15, 0, 13, 2, 11, 4, 9, 6, 7, 8, 5, 10, 3, 12, 1, 14};
    T x[16];
    // T has to accept the constant 0 and offer |=; the OR of the sixteen inputs is zero exactly
    // when they all are.
    T any = 0;
    for (int i = 0; i < 16; ++i) any |= (x[i] = in[order[i]]);
    if (is_zero(any)) {
        for (int i = 0; i < 16; ++i) out[i] = 0;
        return;
    }
    // Stage 1: pairs (x[2i], x[2i+1]) rotated by angles 1, 5, 9, .. 29, then crossed.
    T s[16];
    for (int i = 0; i < 8; ++i) {
        int k = 1 + 4 * i;
        s[2 * i] = wrap(mul(x[2 * i], k) + mul(x[2 * i + 1], 32 - k));
        s[2 * i + 1] = wrap(mul(x[2 * i], 32 - k) - mul(x[2 * i + 1], k));
    }
    for (int i = 0; i < 8; ++i) {
        x[i] = round14(P(s[i]) + s[i + 8]);
        x[i + 8] = round14(P(s[i]) - s[i + 8]);
    }
    // Stage 2.
    T t[16];
    for (int i = 0; i < 8; ++i) t[i] = x[i];
    t[8] = wrap(mul(x[8], 4) + mul(x[9], 28));
    t[9] = wrap(mul(x[8], 28) - mul(x[9], 4));
    t[10] = wrap(mul(x[10], 20) + mul(x[11], 12));
    t[11] = wrap(mul(x[10], 12) - mul(x[11], 20));
    t[12] = wrap(-mul(x[12], 28) + mul(x[13], 4));
    t[13] = wrap(mul(x[12], 4) + mul(x[13], 28));
    t[14] = wrap(-mul(x[14], 12) + mul(x[15], 20));
    t[15] = wrap(mul(x[14], 20) + mul(x[15], 12));
    // The lower eight were rounded in stage 1 and need plain sums. The upper eight still carry the
    // 14-bit scale of the products just made, so they are rounded here.
    for (int i = 0; i < 4; ++i) {
        x[i] = add(t[i], t[i + 4]);
        x[i + 4] = sub(t[i], t[i + 4]);
        x[i + 8] = round14(P(t[i + 8]) + t[i + 12]);
        x[i + 12] = round14(P(t[i + 8]) - t[i + 12]);
    }
    // Stage 3.
    for (int base : {0, 8}) {
        // x is updated in place, so a0..a3 and r4..r7 must be taken before the first write.
        T a0 = x[base], a1 = x[base + 1], a2 = x[base + 2], a3 = x[base + 3];
        T r4 = wrap(mul(x[base + 4], 8) + mul(x[base + 5], 24));
        T r5 = wrap(mul(x[base + 4], 24) - mul(x[base + 5], 8));
        T r6 = wrap(-mul(x[base + 6], 24) + mul(x[base + 7], 8));
        T r7 = wrap(mul(x[base + 6], 8) + mul(x[base + 7], 24));
        x[base] = add(a0, a2);
        x[base + 1] = add(a1, a3);
        x[base + 2] = sub(a0, a2);
        x[base + 3] = sub(a1, a3);
        x[base + 4] = round14(P(r4) + r6);
        x[base + 5] = round14(P(r5) + r7);
        x[base + 6] = round14(P(r4) - r6);
        x[base + 7] = round14(P(r5) - r7);
    }
    // Stage 4.
    T x2 = round14(-mul(add(x[2], x[3]), 16)), x3 = round14(mul(sub(x[2], x[3]), 16));
    T x6 = round14(mul(add(x[6], x[7]), 16)), x7 = round14(mul(sub(x[7], x[6]), 16));
    T x10 = round14(mul(add(x[10], x[11]), 16)), x11 = round14(mul(sub(x[11], x[10]), 16));
    T x14 = round14(-mul(add(x[14], x[15]), 16)), x15 = round14(mul(sub(x[14], x[15]), 16));
    auto neg = [](T v) { return wrap(-P(v)); };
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

} // namespace
} // namespace vp9
