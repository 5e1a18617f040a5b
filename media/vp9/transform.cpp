// Inverse transforms, the baseline build: the 4- to 32-point inverse DCTs and the 4- to 16-point
// inverse ADSTs of transform_body.h on 32-bit integers and the Walsh-Hadamard transform of
// lossless frames, in 32-bit wrapping arithmetic with a rounding shift by 14 after every
// product sum; the two-dimensional process (rows, then columns, added to the prediction with
// clipping), its DC-only shortcut and the clearing of the coefficients after use (the AVX2
// build is transform_avx2.cpp). Entry point: inverse_transform_add. Covered by
// test/transform_test.cpp.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"
#include "media/vp9/tables.h"
#include "media/vp9/transform_body.h"

namespace vp9 {

namespace {

using Transform_1d = void (*)(const int32_t*, int32_t*);
constexpr Transform_1d dct_of[4] = {idct4<int32_t>, idct8<int32_t>, idct16<int32_t>,
                                    idct32<int32_t>};
constexpr Transform_1d adst_of[3] = {iadst4<int32_t>, iadst8<int32_t>, iadst16<int32_t>};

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

// dst = clip(dst + v) over an n × n block. With SSE2 (every x86-64), a row (up to sixteen) at a
// time: adding a positive v saturates at 255 just as the clip does, and so does subtracting at 0
// (v beyond ±255 clips every sample, as its saturated byte does).
void add_constant(uint8_t* dst, int64_t stride, int n, int32_t v) {
#if defined(__SSE2__)
    const int magnitude = v < 0 ? (-v > 255 ? 255 : -v) : (v > 255 ? 255 : v);
    const __m128i m = _mm_set1_epi8(char(magnitude));
    for (int r = 0; r < n; ++r) {
        uint8_t* p = dst + r * stride;
        if (n == 4) {
            int32_t four;
            std::memcpy(&four, p, 4);
            __m128i a = _mm_cvtsi32_si128(four);
            a = v > 0 ? _mm_adds_epu8(a, m) : _mm_subs_epu8(a, m);
            four = _mm_cvtsi128_si32(a);
            std::memcpy(p, &four, 4);
        } else if (n == 8) {
            __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            a = v > 0 ? _mm_adds_epu8(a, m) : _mm_subs_epu8(a, m);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), a);
        } else {
            for (int c = 0; c < n; c += 16) {
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c));
                a = v > 0 ? _mm_adds_epu8(a, m) : _mm_subs_epu8(a, m);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + c), a);
            }
        }
    }
#else
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            dst[r * stride + c] = clip_pixel(dst[r * stride + c] + int64_t(v));
#endif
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
        if (v != 0) add_constant(dst, stride, n, v);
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
