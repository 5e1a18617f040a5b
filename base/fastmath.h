// Elementary functions without the maths library, for the code the window's start runs: each
// libm function it calls maps another stretch of libm's pages, which stay resident for the
// program's life. These work in double precision (within a few units in the last place of
// libm over the ranges below), so float results almost always round to libm's own.
// Ranges: exp and log everywhere; sincos for |x| < 1e5 (the reduction loses digits beyond);
// sinf and cosf for |x| < 120.
// Covered by base/test/fastmath_test.cpp.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace base::fastmath {

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double ln2_hi = 6.93147180369123816490e-01;
inline constexpr double ln2_lo = 1.90821492927058770002e-10;

namespace detail {

// 1/n and 1/(n (n - 1)), so the series multiply rather than divide.
struct Reciprocals {
    double v[44];
    constexpr explicit Reciprocals(bool pairs) : v{} {
        for (int n = 2; n < 44; ++n) v[n] = 1.0 / (pairs ? n * (n - 1) : n);
        v[1] = 1;
    }
    constexpr double operator[](int n) const { return v[n]; }
};
inline constexpr Reciprocals reciprocal(false), reciprocal_pair(true);

} // namespace detail

// Nearest whole number of x (|x| < 2^52), without a call to rint.
constexpr double round_even(double x) {
    constexpr double shift = 6755399441055744.0; // 1.5 * 2^52
    return x >= 0 ? (x + shift) - shift : (x - shift) + shift;
}

// x * 2^k for any k that keeps the result finite or makes it underflow gently.
constexpr double scale2(double x, int k) {
    while (k > 1023) {
        x *= 0x1p1023;
        k -= 1023;
    }
    while (k < -1022) {
        x *= 0x1p-1022;
        k += 1022;
    }
    return x * std::bit_cast<double>((uint64_t)(k + 1023) << 52);
}

constexpr double exp(double x) {
    if (x != x) return x;
    if (x > 709.79) return std::numeric_limits<double>::infinity();
    if (x < -745.2) return 0;
    double k = round_even(x * 1.44269504088896340736);
    double r = (x - k * ln2_hi) - k * ln2_lo; // |r| <= ln 2 / 2
    // Taylor terms to r^14/14!, nested: the rest is below 1e-18 of the sum.
    double p = 1;
    for (int n = 14; n >= 1; --n) p = 1 + r * p * detail::reciprocal[n];
    return scale2(p, (int)k);
}

constexpr double log(double x) {
    if (x != x || x < 0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0) return -std::numeric_limits<double>::infinity();
    if (x == std::numeric_limits<double>::infinity()) return x;
    int e = 0;
    if (x < 0x1p-1022) {
        x *= 0x1p54;
        e = -54;
    }
    uint64_t bits = std::bit_cast<uint64_t>(x);
    e += (int)((bits >> 52) & 0x7FF) - 1023;
    double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (m > 1.41421356237309504880) {
        m *= 0.5;
        ++e;
    }
    // log m = 2 atanh f, f = (m - 1) / (m + 1), |f| <= 0.1716: odd terms to f^29.
    double f = (m - 1) / (m + 1), s = f * f, sum = 0;
    for (int n = 29; n >= 3; n -= 2) sum = (sum + detail::reciprocal[n]) * s;
    return e * ln2_hi + (2 * f + (2 * f * sum + e * ln2_lo));
}

// x^y for x >= 0 (a negative x gives NaN), as exp(y log x).
constexpr double pow(double x, double y) {
    if (y == 0) return 1;
    if (x == 0) return y > 0 ? 0 : std::numeric_limits<double>::infinity();
    if (x == 1) return 1;
    return exp(y * log(x));
}

constexpr float powf(float x, float y) { return (float)pow(x, y); }

constexpr double cbrt(double x) {
    if (x == 0 || x != x || x == std::numeric_limits<double>::infinity() ||
        x == -std::numeric_limits<double>::infinity())
        return x;
    double a = x < 0 ? -x : x;
    double y = exp(log(a) / 3);
    y -= (y * y * y - a) / (3 * y * y); // one Newton step mends the exp/log rounding
    return x < 0 ? -y : y;
}

// The float cube root as this system's libm computes it (a quadratic first guess on the
// mantissa, one Halley step in double, the exponent's third scaled back), so results match it
// bit for bit rather than merely to the last place.
constexpr float cbrtf(float x) {
    uint32_t bits = std::bit_cast<uint32_t>(x) & 0x7FFFFFFF;
    if (bits == 0 || bits >= 0x7F800000) return x + x;
    int xe = 0;
    if (bits < 0x00800000) { // subnormal: bring it to a normal one first
        bits = std::bit_cast<uint32_t>(std::bit_cast<float>(bits) * 0x1p25f);
        xe = -25;
    }
    xe += (int)(bits >> 23) - 126; // x = xm * 2^xe, 0.5 <= xm < 1
    float xm = std::bit_cast<float>((bits & 0x007FFFFF) | 0x3F000000);
    constexpr double factor[5] = {0.62996052494743658238, 0.79370052598409973737, 1.0,
                                  1.25992104989487316476, 1.58740105196819947475};
    float u =
        (float)(0.492659620528969547 + (0.697570460207922770 - 0.191502161678719066 * xm) * xm);
    float t2 = u * u * u;
    float ym = (float)(u * (t2 + 2.0 * xm) / (2.0 * t2 + xm) * factor[2 + xe % 3]);
    int k = xe / 3;
    float r = x > 0 ? ym : -ym;
    return (float)scale2(r, k); // exact: a float scaled within double's range
}

// atan t for |t| <= tan(pi/8).
constexpr double atan_small(double t) {
    double s = t * t, sum = 0;
    for (int n = 43; n >= 3; n -= 2)
        sum = (sum + ((n & 2) ? -detail::reciprocal[n] : detail::reciprocal[n])) * s;
    return t + t * sum;
}

constexpr double atan2(double y, double x) {
    if (x != x || y != y) return x + y;
    double ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    double a = 0;
    if (ax == 0 && ay == 0) a = 0;
    else if (ax == std::numeric_limits<double>::infinity() ||
             ay == std::numeric_limits<double>::infinity())
        a = ay == ax ? pi / 4 : ay > ax ? pi / 2 : 0;
    else {
        bool swap = ay > ax;
        double t = swap ? ax / ay : ay / ax; // 0..1
        double r =
            t > 0.41421356237309504880 ? pi / 4 + atan_small((t - 1) / (t + 1)) : atan_small(t);
        a = swap ? pi / 2 - r : r;
    }
    if (std::bit_cast<uint64_t>(x) >> 63) a = pi - a;
    return std::bit_cast<uint64_t>(y) >> 63 ? -a : a;
}

// acos for -1 <= x <= 1 (outside that, NaN).
inline double acos(double x) {
    if (!(x >= -1 && x <= 1)) return std::numeric_limits<double>::quiet_NaN();
    double s = (1 - x) * (1 + x); // never negative, so no libm error path is taken
    return atan2(__builtin_sqrt(s), x);
}

struct Sin_Cos {
    double sin, cos;
};

constexpr Sin_Cos sincos(double x) {
    // x = k pi/2 + r, pi/2 in three parts so k * part is exact for |k| < 2^20.
    constexpr double p1 = 1.57079632673412561417e+00, p2 = 6.07710050650619224932e-11,
                     p3 = 2.02226624879595063154e-21;
    double k = round_even(x * 0.636619772367581343076);
    double r = ((x - k * p1) - k * p2) - k * p3; // |r| <= pi/4 (a little more)
    double s2 = r * r, sn = 0, cs = 0;
    // Taylor terms to r^23 and r^22.
    for (int n = 23; n >= 3; n -= 2) sn = (sn + 1) * (-s2 * detail::reciprocal_pair[n]);
    for (int n = 22; n >= 2; n -= 2) cs = (cs + 1) * (-s2 * detail::reciprocal_pair[n]);
    double s = r + r * sn, c = 1 + cs;
    switch ((int64_t)k & 3) {
    case 0: return {s, c};
    case 1: return {c, -s};
    case 2: return {-s, -c};
    default: return {-c, s};
    }
}

// Float sine and cosine as this system's libm computes them for |x| < 120 on a processor with
// fused multiply-add (a reduction by pi/2 in double, then short polynomials with libm's own
// coefficients and fused steps), so compile-time tables of them equal libm's runtime results
// bit for bit. Outside that range, NaN. Meant for tables: at run time the fused steps call fma.
namespace detail {

struct Sincosf_Table {
    double sign[4], hpi_inv, hpi, c0, c1, c2, c3, c4, s1, s2, s3;
};

inline constexpr Sincosf_Table sincosf_table[2] = {
    {{1.0, -1.0, -1.0, 1.0},
     0x1.45F306DC9C883p+23,
     0x1.921FB54442D18p0,
     0x1p0,
     -0x1.ffffffd0c621cp-2,
     0x1.55553e1068f19p-5,
     -0x1.6c087e89a359dp-10,
     0x1.99343027bf8c3p-16,
     -0x1.555545995a603p-3,
     0x1.1107605230bc4p-7,
     -0x1.994eb3774cf24p-13},
    {{1.0, -1.0, -1.0, 1.0},
     0x1.45F306DC9C883p+23,
     0x1.921FB54442D18p0,
     -0x1p0,
     0x1.ffffffd0c621cp-2,
     -0x1.55553e1068f19p-5,
     0x1.6c087e89a359dp-10,
     -0x1.99343027bf8c3p-16,
     -0x1.555545995a603p-3,
     0x1.1107605230bc4p-7,
     -0x1.994eb3774cf24p-13},
};

constexpr uint32_t abstop12(float x) { return (std::bit_cast<uint32_t>(x) >> 20) & 0x7ff; }

constexpr float sinf_poly(double x, double x2, const Sincosf_Table& p, int n) {
    if ((n & 1) == 0) {
        double x3 = x * x2;
        double s1 = __builtin_fma(x2, p.s3, p.s2);
        double x7 = x3 * x2;
        double s = __builtin_fma(x3, p.s1, x);
        return (float)__builtin_fma(x7, s1, s);
    }
    double x4 = x2 * x2;
    double c2 = __builtin_fma(x2, p.c4, p.c3);
    double c1 = __builtin_fma(x2, p.c1, p.c0);
    double x6 = x4 * x2;
    double c = __builtin_fma(x4, p.c2, c1);
    return (float)__builtin_fma(x6, c2, c);
}

constexpr double reduce_fast(double x, const Sincosf_Table& p, int* np) {
    double r = x * p.hpi_inv;
    int n = ((int32_t)r + 0x800000) >> 24;
    *np = n;
    return __builtin_fma(-(double)n, p.hpi, x);
}

constexpr float sin_or_cos(float y, bool cosine) {
    double x = y;
    const float pio4 = 0x1.921FB6p-1f;
    if (abstop12(y) < abstop12(pio4)) {
        if (abstop12(y) < abstop12(0x1p-12f)) return cosine ? 1.0f : y;
        return sinf_poly(x, x * x, sincosf_table[0], cosine ? 1 : 0);
    }
    if (abstop12(y) < abstop12(120.0f)) {
        int n = 0;
        x = reduce_fast(x, sincosf_table[0], &n);
        double s = sincosf_table[0].sign[n & 3];
        const Sincosf_Table& p = sincosf_table[(n & 2) ? 1 : 0];
        return cosine ? sinf_poly(x * s, x * x, p, n ^ 1) : sinf_poly(x * s, x * x, p, n);
    }
    return std::numeric_limits<float>::quiet_NaN();
}

} // namespace detail

constexpr float sinf(float x) { return detail::sin_or_cos(x, false); }
constexpr float cosf(float x) { return detail::sin_or_cos(x, true); }

} // namespace base::fastmath
