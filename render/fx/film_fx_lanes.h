// The film look's CPU twin over a row, N pixels at a time in the compilers' vector extension:
// included by film_fx.cpp (four lanes, SSE2 on x86-64) and film_fx_avx2.cpp (eight lanes, built
// for processors with AVX2). Every step is the same IEEE operation at either width, so both
// answer the same floats. Internal: everything here has internal linkage, one copy per width.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "render/ui/pixel_fx.h"

namespace fx {
namespace {

// The lane types of each width (named apart: a vector size may not depend on a template's
// argument).
template <int N>
struct Film_Types;
template <>
struct Film_Types<4> {
    typedef float V __attribute__((vector_size(16)));
    typedef int32_t Vi __attribute__((vector_size(16)));
    typedef double Vd __attribute__((vector_size(32)));
    typedef int64_t Vl __attribute__((vector_size(32)));
};
template <>
struct Film_Types<8> {
    typedef float V __attribute__((vector_size(32)));
    typedef int32_t Vi __attribute__((vector_size(32)));
    typedef double Vd __attribute__((vector_size(64)));
    typedef int64_t Vl __attribute__((vector_size(64)));
};

template <int N>
struct Film_Lanes {
    using V = typename Film_Types<N>::V;
    using Vi = typename Film_Types<N>::Vi;
    using Vd = typename Film_Types<N>::Vd;
    using Vl = typename Film_Types<N>::Vl;

    static V splat(float x) { return V{} + x; }
    // a where the lane's mask is set, else b.
    static V select(Vi m, V a, V b) { return (V)((m & (Vi)a) | (~m & (Vi)b)); }
    static V vmin(V a, V b) { return select(a < b, a, b); }
    static V vmax(V a, V b) { return select(a > b, a, b); }
    static V vabs(V x) { return select(x < 0, -x, x); }

    // floor as render::fx_floor takes it: whole already beyond 2^23, and NaN kept.
    static V vfloor(V x) {
        const Vi small = vabs(x) < 8388608.0f;
        const V t =
            __builtin_convertvector(__builtin_convertvector(select(small, x, splat(0)), Vi), V);
        return select(small, t + __builtin_convertvector(t > x, V), x); // true converts to -1
    }

    static V smoothstep(float e0, float e1, V x) {
        const V t = vmin(vmax((x - e0) / (e1 - e0), splat(0)), splat(1));
        return t * t * (3.0f - 2.0f * t);
    }

    static V vsqrt(V x) {
#if defined(__AVX__)
        if constexpr (N == 8) return (V)_mm256_sqrt_ps((__m256)x);
#endif
#if defined(__SSE2__)
        if constexpr (N == 4) return (V)_mm_sqrt_ps((__m128)x);
#endif
        for (int l = 0; l < N; ++l) x[l] = std::sqrt(x[l]);
        return x;
    }

    // sin of each lane, within an ulp or two of the C library's: the argument is taken to
    // [-pi/4, pi/4] in double (a hash's arguments reach 10^5 and more), then the
    // single-precision polynomials of sine and cosine on that quarter, chosen by the quadrant.
    // From 10^15 on the answer is 0 (no grain is left there), for NaN and the infinities NaN.
    static V vsin(V x) {
        constexpr double two_over_pi = 0.63661977236758134, to_nearest = 0x1.8p52;
        // pi/2 in two parts, the first of 33 bits, so that k times it is exact for every k here.
        constexpr double half_pi_hi = 1.57079632673412561417e+00;
        constexpr double half_pi_lo = 6.07710050650619224932e-11;
        const Vi in_reach = vabs(x) < 1e15f;
        const Vd d = __builtin_convertvector(select(in_reach, x, splat(0)), Vd);
        const Vd k = (d * two_over_pi + to_nearest) - to_nearest;
        const V r =
            select(in_reach, __builtin_convertvector((d - k * half_pi_hi) - k * half_pi_lo, V),
                   x - x); // NaN for NaN and the infinities
        const Vi q = __builtin_convertvector(k, Vi);
        const V z = r * r;
        const V s = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * r + r;
        const V c =
            ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z *
                z -
            0.5f * z + 1.0f;
        const V v = select((q & 1) != 0, c, s);
        return select((q & 2) != 0, -v, v);
    }

    // (w, w, w, alpha) of each lane into out, four floats a pixel.
    static void store(float* out, V w, V a) {
        using V8 = Film_Types<8>::V;
        if constexpr (N == 4) {
#if defined(__SSE2__)
            const __m128 lo = _mm_unpacklo_ps((__m128)w, (__m128)a);
            const __m128 hi = _mm_unpackhi_ps((__m128)w, (__m128)a);
            _mm_storeu_ps(out, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 0, 0)));
            _mm_storeu_ps(out + 4, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 2, 2, 2)));
            _mm_storeu_ps(out + 8, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 0, 0)));
            _mm_storeu_ps(out + 12, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 2, 2, 2)));
            return;
#endif
            const V8 o[2] = {__builtin_shufflevector(w, a, 0, 0, 0, 4, 1, 1, 1, 5),
                             __builtin_shufflevector(w, a, 2, 2, 2, 6, 3, 3, 3, 7)};
            std::memcpy(out, o, sizeof o);
        } else {
            static_assert(N == 8);
            const V8 o[4] = {__builtin_shufflevector(w, a, 0, 0, 0, 8, 1, 1, 1, 9),
                             __builtin_shufflevector(w, a, 2, 2, 2, 10, 3, 3, 3, 11),
                             __builtin_shufflevector(w, a, 4, 4, 4, 12, 5, 5, 5, 13),
                             __builtin_shufflevector(w, a, 6, 6, 6, 14, 7, 7, 7, 15)};
            std::memcpy(out, o, sizeof o);
        }
    }

    // Line for line as film_fx.glsl (render::Pixel_Soft_Row).
    // The answers (w, w, w, alpha) of N pixels of one row, line for line as film_fx.glsl.
    struct Row_In {
        const render::Fx_In& i;
        float cy, fy; // the row's part of c, and floor(pos.y)
    };
    __attribute__((always_inline)) static void pixels(const Row_In& r, V x, V& w, V& alpha) {
        const render::Fx_In& i = r.i;
        // vec2 c = pos / size - 0.5; float v = smoothstep(0.30, 0.80, length(c)) * p0.x;
        const V cx = x / i.size[0] - 0.5f;
        const V v = smoothstep(0.30f, 0.80f, vsqrt(cx * cx + r.cy * r.cy)) * i.p0[0];
        // noise = fract(sin(dot(floor(pos), vec2(12.9898, 78.233)) + p0.z) * 43758.5453) - 0.5
        const V h = vsin(vfloor(x) * 12.9898f + r.fy * 78.233f + i.p0[2]) * 43758.5453f;
        const V noise = h - vfloor(h) - 0.5f;
        // g = abs(noise) * 0.44 * p0.y; white = g where noise >= 0, else 0 (max(noise, 0) is g
        // there and 0 elsewhere, without a branch on a random sign).
        const V g = vabs(noise) * 0.44f * i.p0[1];
        const V white = vmax(noise, splat(0)) * 0.44f * i.p0[1];
        const V a = v + g - v * g;
        w = white * i.amount, alpha = a * i.amount;
    }

    // render::Pixel_Soft_Row: two groups of N at a time (their work interleaves), then the rest.
    static void row(const render::Fx_In& i, const float* xs, int64_t count, float* out) {
        const Row_In r{i, i.pos[1] / i.size[1] - 0.5f, vfloor(splat(i.pos[1]))[0]};
        int64_t at = 0;
        for (; at + 2 * N <= count; at += 2 * N) {
            V x0, x1, w0, w1, a0, a1;
            std::memcpy(&x0, xs + at, sizeof x0);
            std::memcpy(&x1, xs + at + N, sizeof x1);
            pixels(r, x0, w0, a0);
            pixels(r, x1, w1, a1);
            store(out + 4 * at, w0, a0);
            store(out + 4 * (at + N), w1, a1);
        }
        for (; at < count; at += N) {
            const int64_t n = count - at < N ? count - at : N;
            V x = splat(0), w, alpha;
            std::memcpy(&x, xs + at, (size_t)n * sizeof(float));
            pixels(r, x, w, alpha);
            if (n == N) {
                store(out + 4 * at, w, alpha);
                continue;
            }
            float* o = out + 4 * at;
            for (int64_t l = 0; l < n; ++l, o += 4) {
                o[0] = o[1] = o[2] = w[l];
                o[3] = alpha[l];
            }
        }
    }
};

} // namespace
} // namespace fx
