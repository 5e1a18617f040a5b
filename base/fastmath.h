// Elementary functions without the maths library, for the code the window's start runs: each
// libm function it calls maps another stretch of libm's pages, which stay resident for the
// program's life. These work in double precision (within a few units in the last place of
// libm over the ranges below), so float results almost always round to libm's own.
// Ranges: exp and log everywhere; sincos, sinf and cosf for |x| < 1e5 (the reduction loses
// digits beyond).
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

// The float cube root: Halley steps in double from the power of two nearest a third of the
// exponent (each step cubes the error, five take it below double's precision), rounded once to
// float, so the result is the nearest float to the cube root but in the rarest halfway cases.
constexpr float cbrtf(float x) {
    if (x == 0 || x != x || x - x != 0) return x + x; // zero, NaN, infinity
    const double a = x < 0 ? -(double)x : (double)x;
    const int e = (int)((std::bit_cast<uint64_t>(a) >> 52) & 0x7FF) - 1023;
    double y = scale2(1.0, (e >= 0 ? e : e - 2) / 3); // within a factor of two
    for (int i = 0; i < 5; ++i) {
        const double y3 = y * y * y;
        y *= (y3 + 2 * a) / (2 * y3 + a);
    }
    return (float)(x < 0 ? -y : y);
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

// Float sine and cosine from the double ones, rounded once: the nearest float but in the rarest
// halfway cases (compile-time tables of them are checked against libm's).
constexpr float sinf(float x) { return (float)sincos(x).sin; }
constexpr float cosf(float x) { return (float)sincos(x).cos; }

} // namespace base::fastmath
