// The AVX2 build of the unscaled 8-tap filter passes of the inter prediction: eight (or four)
// samples at a time, the taps two at a time as 16-bit products added into 32-bit sums, then
// (sum + 64) >> 7 clamped to 0..255, exactly as the scalar passes of inter.cpp. The headers come
// first, without the target, so none of their inline procedures is emitted here with AVX2
// instructions. Covered by test/stream_test.cpp (pictures with and without these passes) and
// test/inter_test.cpp.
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

inline __m128i load4(const uint8_t* p) {
    int v;
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

inline __m128i load_low8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Two neighbouring taps as one 32-bit lane of 16-bit weights, for madd: k[t] low, k[t + 1] high.
inline __m256i tap_pair(const int16_t* k, int t) {
    return _mm256_set1_epi32(
        int32_t(uint32_t(uint16_t(k[t])) | uint32_t(uint16_t(k[t + 1])) << 16));
}

// For the horizontal pass: byte shuffles of the 15 samples of 8 outputs (held as s[0..7] in
// bytes 0..7 and s[7..14] in bytes 8..15) that give, for tap pair p, each output's two samples
// as 16-bit values: outputs 0..3 in the low half, 4..7 in the high half.
struct Pair_Shuffles {
    __m256i m[4];
    Pair_Shuffles() {
        alignas(32) int8_t b[4][32];
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 8; ++i) {
                const int first = i + 2 * p; // the sample under tap 2p of output i
                auto at = [](int j) { return int8_t(j <= 7 ? j : j + 1); };
                int8_t* lane = b[p] + (i < 4 ? 0 : 16) + 4 * (i & 3);
                lane[0] = at(first);
                lane[1] = -128; // zero
                lane[2] = at(first + 1);
                lane[3] = -128;
            }
        for (int p = 0; p < 4; ++p)
            m[p] = _mm256_load_si256(reinterpret_cast<const __m256i*>(b[p]));
    }
};

// Eight horizontal outputs from s[0..14] (s is 3 samples before the first output).
inline __m256i horizontal8(const uint8_t* s, const Pair_Shuffles& sh, const __m256i* pairs,
                           const bool* used) {
    const __m128i v = _mm_unpacklo_epi64(load_low8(s), load_low8(s + 7));
    const __m256i vv = _mm256_broadcastsi128_si256(v);
    __m256i acc = _mm256_setzero_si256();
    for (int p = 0; p < 4; ++p)
        if (used[p])
            acc = _mm256_add_epi32(acc,
                                   _mm256_madd_epi16(_mm256_shuffle_epi8(vv, sh.m[p]), pairs[p]));
    return acc;
}

// Eight vertical outputs from the rows s, s + step, ..., s + 7 step.
inline __m256i vertical8(const uint8_t* s, int64_t step, const __m256i* pairs, const bool* used) {
    __m256i acc = _mm256_setzero_si256();
    for (int p = 0; p < 4; ++p)
        if (used[p]) {
            const __m128i two =
                _mm_unpacklo_epi8(load_low8(s + 2 * p * step), load_low8(s + (2 * p + 1) * step));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_cvtepu8_epi16(two), pairs[p]));
        }
    return acc;
}

// The kernels whose taps fit in signed bytes and whose pairs' sums over 8-bit samples fit in
// 16 bits (all of the standard's, as a check at run time keeps certain) take the byte path:
// 16 outputs at a time, each pair of taps multiplied and added over bytes into 16 bits, the
// four pair sums then added in 32 bits.
bool fits_bytes(const int16_t* k) {
    for (int p = 0; p < 4; ++p) {
        int pos = 0, neg = 0;
        for (int t = 2 * p; t < 2 * p + 2; ++t) {
            if (k[t] < -128 || k[t] > 127) return false;
            (k[t] > 0 ? pos : neg) += k[t];
        }
        if (255 * pos > 32767 || 255 * neg < -32768) return false;
    }
    return true;
}

inline __m256i byte_pair(const int16_t* k, int t) {
    return _mm256_set1_epi16(
        int16_t(uint16_t(uint8_t(int8_t(k[t]))) | uint16_t(uint8_t(int8_t(k[t + 1]))) << 8));
}

// Byte shuffles for 16 horizontal outputs: the low half holds s[0..15] (outputs 0..7), the
// high half s[7..22] (outputs 8..15); for tap pair p, each output's two samples side by side.
struct Byte_Shuffles {
    __m256i m[4];
    Byte_Shuffles() {
        alignas(32) int8_t b[4][32];
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 8; ++i) {
                b[p][2 * i] = int8_t(i + 2 * p);
                b[p][2 * i + 1] = int8_t(i + 2 * p + 1);
                b[p][16 + 2 * i] = int8_t(i + 2 * p + 1);
                b[p][16 + 2 * i + 1] = int8_t(i + 2 * p + 2);
            }
        for (int p = 0; p < 4; ++p)
            m[p] = _mm256_load_si256(reinterpret_cast<const __m256i*>(b[p]));
    }
};

// The four pair sums (16 bits each, 16 outputs) to bytes: added in 32 bits, rounded, clamped.
inline void store16_from_pairs(uint8_t* dst, const __m256i* sum) {
    const __m256i ones = _mm256_set1_epi16(1), round = _mm256_set1_epi32(64);
    const __m256i lo =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(sum[0], sum[1]), ones),
                         _mm256_madd_epi16(_mm256_unpacklo_epi16(sum[2], sum[3]), ones));
    const __m256i hi =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(sum[0], sum[1]), ones),
                         _mm256_madd_epi16(_mm256_unpackhi_epi16(sum[2], sum[3]), ones));
    const __m256i w16 = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), 7),
                                           _mm256_srai_epi32(_mm256_add_epi32(hi, round), 7));
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(w16, w16), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(b));
}

inline void horizontal16(const uint8_t* s, uint8_t* dst, const Byte_Shuffles& sh,
                         const __m256i* pairs) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 7)), 1);
    __m256i sum[4];
    for (int p = 0; p < 4; ++p)
        sum[p] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, sh.m[p]), pairs[p]);
    store16_from_pairs(dst, sum);
}

inline void vertical16(const uint8_t* s, int64_t step, uint8_t* dst, const __m256i* pairs) {
    __m256i sum[4];
    for (int p = 0; p < 4; ++p) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * p * step));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (2 * p + 1) * step));
        // Columns 0..7 in the low half, 8..15 in the high half, as the pair sums want them.
        const __m256i ab = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(a, b)),
                                                   _mm_unpackhi_epi8(a, b), 1);
        sum[p] = _mm256_maddubs_epi16(ab, pairs[p]);
    }
    store16_from_pairs(dst, sum);
}

} // namespace

// Samples at offsets −3·step .. +4·step of each output position, weighted by the kernel: the
// taps two at a time, each pair's two samples as 16-bit values multiplied and added in one
// step (madd) into 32-bit sums, which stay exact.
void convolve_avx2(const uint8_t* src, int64_t src_stride, int64_t step, uint8_t* dst,
                   int64_t dst_stride, int w, int h, const int16_t* k) {
    static const Pair_Shuffles shuffles;
    static const Byte_Shuffles byte_shuffles;
    const bool bytes = w >= 16 && fits_bytes(k);
    __m256i byte_pairs[4];
    if (bytes)
        for (int p = 0; p < 4; ++p) byte_pairs[p] = byte_pair(k, 2 * p);
    __m256i pairs[4];
    bool used[4];
    for (int p = 0; p < 4; ++p) {
        pairs[p] = tap_pair(k, 2 * p);
        used[p] = k[2 * p] != 0 || k[2 * p + 1] != 0;
    }
    __m128i taps4[8];
    for (int t = 0; t < 8; ++t) taps4[t] = _mm_set1_epi32(k[t]);
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = src + r * src_stride - 3 * step;
        uint8_t* o = dst + r * dst_stride;
        // The rows of a reference block lie a frame's width apart, past the reach of the
        // processor's own prefetch: the row four below is asked for now.
        _mm_prefetch(reinterpret_cast<const char*>(s + 4 * src_stride), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(s + 4 * src_stride + w + 7), _MM_HINT_T0);
        if (w == 4) {
            __m128i acc = _mm_setzero_si128();
            for (int t = 0; t < 8; ++t)
                if (k[t]) acc = _mm_add_epi32(acc, _mm_mullo_epi32(load4(s + t * step), taps4[t]));
            store4(o, acc);
            continue;
        }
        if (bytes) {
            if (step == 1)
                for (int c = 0; c < w; c += 16)
                    horizontal16(s + c, o + c, byte_shuffles, byte_pairs);
            else
                for (int c = 0; c < w; c += 16) vertical16(s + c, step, o + c, byte_pairs);
        } else if (step == 1)
            for (int c = 0; c < w; c += 8) store8(o + c, horizontal8(s + c, shuffles, pairs, used));
        else
            for (int c = 0; c < w; c += 8) store8(o + c, vertical8(s + c, step, pairs, used));
    }
}

} // namespace vp9

#if defined(__clang__)
#pragma clang attribute pop
#endif
