// The fixed-point operations of the SILK layer: 32 x 16 and 32 x 32 products keeping the top
// bits, rounding shifts, saturation, and the approximate divisions, inverse and log-to-linear
// conversion that RFC 6716 defines bit-exactly. Private to media/opus (silk.cpp, silk_lpc.cpp).
#pragma once

#include <algorithm>
#include <cstdint>

namespace opus::fx {

inline int32_t mul_w16(int32_t a, int32_t b) { return int32_t((int64_t(a) * int16_t(b)) >> 16); }
inline int32_t mla_w16(int32_t acc, int32_t a, int32_t b) { return acc + mul_w16(a, b); }
inline int32_t mul_w32(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 16); }
inline int32_t mla_w32(int32_t acc, int32_t a, int32_t b) { return acc + mul_w32(a, b); }
inline int32_t mul16(int32_t a, int32_t b) { return int32_t(int16_t(a)) * int16_t(b); }
inline int32_t mul_hi32(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }
inline int32_t shr_round(int32_t a, int s) {
    return s == 1 ? (a >> 1) + (a & 1) : ((a >> (s - 1)) + 1) >> 1;
}
inline int64_t shr_round64(int64_t a, int s) {
    return s == 1 ? (a >> 1) + (a & 1) : ((a >> (s - 1)) + 1) >> 1;
}
inline int32_t sat16(int32_t a) { return std::clamp(a, -32768, 32767); }
inline int32_t add_sat(int32_t a, int32_t b) {
    return int32_t(std::clamp(int64_t(a) + b, int64_t(INT32_MIN), int64_t(INT32_MAX)));
}
inline int32_t sub_sat(int32_t a, int32_t b) {
    return int32_t(std::clamp(int64_t(a) - b, int64_t(INT32_MIN), int64_t(INT32_MAX)));
}
inline int32_t shl_sat(int32_t a, int s) {
    const int32_t lo = INT32_MIN >> s, hi = INT32_MAX >> s;
    return int32_t(uint32_t(std::clamp(a, lo, hi)) << s);
}
inline int leading_zeros(int32_t a) { return a ? __builtin_clz(uint32_t(a)) : 32; }
inline int32_t magnitude(int32_t a) { return a < 0 ? -a : a; }
// Wrapping arithmetic where the standard lets intermediate sums wrap.
inline int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t wrap_mla(int32_t a, int32_t b, int32_t c) {
    return int32_t(uint32_t(a) + uint32_t(b) * uint32_t(c));
}
// Limit a between two bounds given in either order.
inline int32_t limit(int32_t a, int32_t l1, int32_t l2) {
    return l1 > l2 ? (a > l1 ? l1 : (a < l2 ? l2 : a)) : (a > l2 ? l2 : (a < l1 ? l1 : a));
}

// a / b in Q(res), about 14 bits exact then refined.
inline int32_t div_q(int32_t a, int32_t b, int qres) {
    const int ah = leading_zeros(magnitude(a)) - 1;
    int32_t an = int32_t(uint32_t(a) << ah);
    const int bh = leading_zeros(magnitude(b)) - 1;
    const int32_t bn = int32_t(uint32_t(b) << bh);
    const int32_t binv = (INT32_MAX >> 2) / int16_t(bn >> 16);
    int32_t result = mul_w16(an, binv);
    an = wrap_sub(an, int32_t(uint32_t(mul_hi32(bn, result)) << 3));
    result = mla_w16(result, an, binv);
    const int shift = 29 + ah - bh - qres;
    if (shift < 0) return shl_sat(result, -shift);
    return shift < 32 ? result >> shift : 0;
}

// 1 / b in Q(res).
inline int32_t inverse_q(int32_t b, int qres) {
    const int bh = leading_zeros(magnitude(b)) - 1;
    const int32_t bn = int32_t(uint32_t(b) << bh);
    const int32_t binv = (INT32_MAX >> 2) / int16_t(bn >> 16);
    int32_t result = int32_t(uint32_t(binv) << 16);
    const int32_t err = int32_t(uint32_t((1 << 29) - mul_w16(bn, binv)) << 3);
    result = mla_w32(result, err, binv);
    const int shift = 61 - bh - qres;
    if (shift <= 0) return shl_sat(result, -shift);
    return shift < 32 ? result >> shift : 0;
}

// 2^(x / 128), x in Q7.
inline int32_t exp2_q7(int32_t x) {
    if (x < 0) return 0;
    if (x >= 3967) return INT32_MAX;
    int32_t out = 1 << (x >> 7);
    const int32_t frac = x & 0x7F;
    const int32_t t = mla_w16(frac, mul16(frac, 128 - frac), -174);
    if (x < 2048) out = out + ((out * t) >> 7);
    else out = out + (out >> 7) * t;
    return out;
}

} // namespace opus::fx
