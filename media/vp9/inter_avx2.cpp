// The AVX2 build of the unscaled 8-tap filter passes of the inter prediction: eight (or four)
// samples at a time in 32-bit lanes, each tap's products added in, then (sum + 64) >> 7 clamped
// to 0..255, exactly as the scalar passes of inter.cpp. The headers come first, without the
// target, so none of their inline procedures is emitted here with AVX2 instructions. Covered by
// test/stream_test.cpp (pictures with and without these passes) and test/inter_test.cpp.
#include <immintrin.h>

#include "media/vp9/internal.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,bmi,bmi2,fma")
#endif

namespace vp9 {

namespace {

inline void store8(uint8_t* dst, __m256i acc) {
    acc = _mm256_srai_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32(64)), 7);
    const __m128i w16 =
        _mm_packus_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(w16, w16));
}

inline void store4(uint8_t* dst, __m128i acc) {
    acc = _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(64)), 7);
    const __m128i w16 = _mm_packus_epi32(acc, acc);
    const int v = _mm_cvtsi128_si32(_mm_packus_epi16(w16, w16));
    __builtin_memcpy(dst, &v, 4);
}

inline __m256i load8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline __m128i load4(const uint8_t* p) {
    int v;
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

} // namespace

// Samples at offsets −3·step .. +4·step of each output position, weighted by the kernel.
void convolve_avx2(const uint8_t* src, int64_t src_stride, int64_t step, uint8_t* dst,
                   int64_t dst_stride, int w, int h, const int16_t* k) {
    __m256i taps[8];
    for (int t = 0; t < 8; ++t) taps[t] = _mm256_set1_epi32(k[t]);
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = src + r * src_stride - 3 * step;
        uint8_t* o = dst + r * dst_stride;
        if (w == 4) {
            __m128i acc = _mm_setzero_si128();
            for (int t = 0; t < 8; ++t)
                if (k[t])
                    acc = _mm_add_epi32(
                        acc, _mm_mullo_epi32(load4(s + t * step), _mm256_castsi256_si128(taps[t])));
            store4(o, acc);
            continue;
        }
        for (int c = 0; c < w; c += 8) {
            __m256i acc = _mm256_setzero_si256();
            for (int t = 0; t < 8; ++t)
                if (k[t])
                    acc =
                        _mm256_add_epi32(acc, _mm256_mullo_epi32(load8(s + c + t * step), taps[t]));
            store8(o + c, acc);
        }
    }
}

} // namespace vp9

#if defined(__clang__)
#pragma clang attribute pop
#endif
