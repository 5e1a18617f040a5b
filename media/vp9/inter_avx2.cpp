// The AVX2 build of the unscaled 8-tap filter passes of the inter prediction, giving (sum + 64)
// >> 7 clamped to 0..255 exactly as the scalar passes of inter.cpp: for the standard's kernels
// the taps two at a time multiplied and added over bytes into 16 bits, 16 outputs (or two rows
// of 4 or 8) at a time, each vertical row pair interleaved once; for any other kernel eight (or
// four) samples at a time as 16-bit products added into 32-bit sums. The headers come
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
// 16 bits (all of the standard's, as a check at run time keeps certain) take the byte path.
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

// The byte path adds the four pair sums in 16 bits: pairs 0 and 2 (taps 0, 1, 4, 5), pairs 1
// and 3 (taps 2, 3, 6, 7), each half exactly, then the halves with saturation. A saturated
// total lies beyond what any output keeps (255 above, 0 below), so the outputs stay those of
// the 32-bit sums; this holds when neither half can leave 16 bits, which is checked here.
bool fits_halves(const int16_t* k) {
    if (!fits_bytes(k)) return false;
    for (int half = 0; half < 2; ++half) {
        int pos = 0, neg = 0;
        for (int t : {2 * half, 2 * half + 1, 2 * half + 4, 2 * half + 5})
            (k[t] > 0 ? pos : neg) += k[t];
        if (255 * pos > 32767 || 255 * neg < -32768) return false;
    }
    return true;
}

inline __m256i byte_pair(const int16_t* k, int t) {
    return _mm256_set1_epi16(
        int16_t(uint16_t(uint8_t(int8_t(k[t]))) | uint16_t(uint8_t(int8_t(k[t + 1]))) << 8));
}

// Byte shuffles for 8 horizontal outputs in each 128-bit half, the half holding the 16 samples
// from 3 before its first output: for tap pair p, each output's two samples side by side.
struct Byte_Shuffles {
    __m256i m[4];
    Byte_Shuffles() {
        alignas(32) int8_t b[4][32];
        for (int p = 0; p < 4; ++p)
            for (int half = 0; half < 2; ++half)
                for (int i = 0; i < 8; ++i) {
                    b[p][16 * half + 2 * i] = int8_t(i + 2 * p);
                    b[p][16 * half + 2 * i + 1] = int8_t(i + 2 * p + 1);
                }
        for (int p = 0; p < 4; ++p)
            m[p] = _mm256_load_si256(reinterpret_cast<const __m256i*>(b[p]));
    }
};

// Four products of sample pairs (bytes) by tap pairs into 16 outputs: the halves added exactly,
// then together with saturation, then (sum + 64) >> 7 in one rounding multiply (by 256, which
// takes the high 16 bits of sum * 2^8 rounded at bit 15: (sum + 64) >> 7 exactly).
inline __m256i pair_sums(__m256i a0, __m256i a1, __m256i a2, __m256i a3, const __m256i* pairs) {
    const __m256i even =
        _mm256_add_epi16(_mm256_maddubs_epi16(a0, pairs[0]), _mm256_maddubs_epi16(a2, pairs[2]));
    const __m256i odd =
        _mm256_add_epi16(_mm256_maddubs_epi16(a1, pairs[1]), _mm256_maddubs_epi16(a3, pairs[3]));
    return _mm256_mulhrs_epi16(_mm256_adds_epi16(even, odd), _mm256_set1_epi16(256));
}

// 16 horizontal outputs of one 16-sample half each: lo from the low half, hi from the high.
inline __m256i horizontal_halves(__m256i v, const Byte_Shuffles& sh, const __m256i* pairs) {
    return pair_sums(_mm256_shuffle_epi8(v, sh.m[0]), _mm256_shuffle_epi8(v, sh.m[1]),
                     _mm256_shuffle_epi8(v, sh.m[2]), _mm256_shuffle_epi8(v, sh.m[3]), pairs);
}

inline __m256i two_loads(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Rows of 16 or more outputs: 16 at a time (8 per half), 32 stored at once where they fit.
void horizontal_wide(const uint8_t* s, int64_t stride, uint8_t* dst, int64_t dst_stride, int w,
                     int h, const Byte_Shuffles& sh, const __m256i* pairs) {
    for (int r = 0; r < h; ++r, s += stride, dst += dst_stride) {
        _mm_prefetch(reinterpret_cast<const char*>(s + 4 * stride), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(s + 4 * stride + w + 7), _MM_HINT_T0);
        int c = 0;
        for (; c + 32 <= w; c += 32) {
            const __m256i a = horizontal_halves(two_loads(s + c, s + c + 8), sh, pairs);
            const __m256i b = horizontal_halves(two_loads(s + c + 16, s + c + 24), sh, pairs);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        }
        for (; c < w; c += 16) {
            const __m256i a = horizontal_halves(two_loads(s + c, s + c + 8), sh, pairs);
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(dst + c),
                _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), 0x08)));
        }
    }
}

// Stores the 8 bytes of each half's outputs (the first `w` of them, 4 or 8) in two rows.
inline void store_two_rows(uint8_t* dst, int64_t dst_stride, __m256i sums, int w) {
    const __m256i b = _mm256_packus_epi16(sums, sums);
    const __m128i lo = _mm256_castsi256_si128(b), hi = _mm256_extracti128_si256(b, 1);
    if (w == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dst_stride), hi);
    } else {
        const int a = _mm_cvtsi128_si32(lo), c = _mm_cvtsi128_si32(hi);
        __builtin_memcpy(dst, &a, 4);
        __builtin_memcpy(dst + dst_stride, &c, 4);
    }
}

// Rows of 4 or 8 outputs, two rows at a time (one per half). Each row's 16 loaded samples reach
// past the 11 a row of 4 needs; the callers' rows have room after them (the planes' borders,
// the scratch blocks).
void horizontal_narrow(const uint8_t* s, int64_t stride, uint8_t* dst, int64_t dst_stride, int w,
                       int h, const Byte_Shuffles& sh, const __m256i* pairs) {
    int r = 0;
    for (; r + 2 <= h; r += 2, s += 2 * stride, dst += 2 * dst_stride) {
        _mm_prefetch(reinterpret_cast<const char*>(s + 4 * stride), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(s + 5 * stride), _MM_HINT_T0);
        store_two_rows(dst, dst_stride, horizontal_halves(two_loads(s, s + stride), sh, pairs), w);
    }
    if (r < h) { // the last of an odd count: both halves from that row, the low one stored
        const __m256i b = _mm256_packus_epi16(horizontal_halves(two_loads(s, s), sh, pairs),
                                              _mm256_setzero_si256());
        const __m128i lo = _mm256_castsi256_si128(b);
        if (w == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), lo);
        } else {
            const int a = _mm_cvtsi128_si32(lo);
            __builtin_memcpy(dst, &a, 4);
        }
    }
}

// Columns 16 at a time: each pair of neighbouring rows interleaved once (columns 0..7 in the
// low half, 8..15 in the high) and used by the four output rows that take it.
void vertical_wide(const uint8_t* s, int64_t stride, uint8_t* dst, int64_t dst_stride, int w, int h,
                   const __m256i* pairs) {
    __m256i rows[64 + 6];
    for (int c = 0; c < w; c += 16) {
        const uint8_t* col = s + c;
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col));
        for (int j = 0; j < h + 6; ++j) {
            if (j + 8 < h + 7)
                _mm_prefetch(reinterpret_cast<const char*>(col + (j + 8) * stride), _MM_HINT_T0);
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + (j + 1) * stride));
            rows[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(a, b)),
                                              _mm_unpackhi_epi8(a, b), 1);
            a = b;
        }
        uint8_t* o = dst + c;
        int r = 0;
        for (; r + 2 <= h; r += 2, o += 2 * dst_stride) {
            const __m256i x = pair_sums(rows[r], rows[r + 2], rows[r + 4], rows[r + 6], pairs);
            const __m256i y = pair_sums(rows[r + 1], rows[r + 3], rows[r + 5], rows[r + 7], pairs);
            const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(x, y), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + dst_stride),
                             _mm256_extracti128_si256(b, 1));
        }
        if (r < h) {
            const __m256i x = pair_sums(rows[r], rows[r + 2], rows[r + 4], rows[r + 6], pairs);
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(o),
                _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(x, x), 0x08)));
        }
    }
}

// Columns of 4 or 8, two output rows at a time (one per half); each row's 8 loaded samples
// reach past the 4 a column of 4 needs (room as for horizontal_narrow).
void vertical_narrow(const uint8_t* s, int64_t stride, uint8_t* dst, int64_t dst_stride, int w,
                     int h, const __m256i* pairs) {
    __m128i rows[64 + 7];
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    for (int j = 0; j < h + 6; ++j) {
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (j + 1) * stride));
        rows[j] = _mm_unpacklo_epi8(a, b);
        a = b;
    }
    rows[h + 6] = _mm_setzero_si128(); // the high half of an odd count's last pair
    auto two = [&](int j) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(rows[j]), rows[j + 1], 1);
    };
    for (int r = 0; r < h; r += 2, dst += 2 * dst_stride) {
        const __m256i x = pair_sums(two(r), two(r + 2), two(r + 4), two(r + 6), pairs);
        if (r + 1 < h) {
            store_two_rows(dst, dst_stride, x, w);
        } else {
            const __m128i lo = _mm256_castsi256_si128(_mm256_packus_epi16(x, x));
            if (w == 8) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), lo);
            } else {
                const int v = _mm_cvtsi128_si32(lo);
                __builtin_memcpy(dst, &v, 4);
            }
        }
    }
}

} // namespace

// Samples at offsets −3·step .. +4·step of each output position, weighted by the kernel: the
// taps two at a time, each pair's two samples as 16-bit values multiplied and added in one
// step (madd) into 32-bit sums, which stay exact.
void convolve_avx2(const uint8_t* src, int64_t src_stride, int64_t step, uint8_t* dst,
                   int64_t dst_stride, int w, int h, const int16_t* k) {
    static const Pair_Shuffles shuffles;
    static const Byte_Shuffles byte_shuffles;
    // The byte path: every kernel of the standard. A vertical pass covers one block (at most
    // 64 rows), a horizontal one a block and the 7 rows a vertical pass after it needs.
    if (fits_halves(k) && h <= (step == 1 ? 64 + 7 : 64)) {
        __m256i byte_pairs[4];
        for (int p = 0; p < 4; ++p) byte_pairs[p] = byte_pair(k, 2 * p);
        const uint8_t* s = src - 3 * step;
        if (step == 1 && w >= 16)
            horizontal_wide(s, src_stride, dst, dst_stride, w, h, byte_shuffles, byte_pairs);
        else if (step == 1)
            horizontal_narrow(s, src_stride, dst, dst_stride, w, h, byte_shuffles, byte_pairs);
        else if (w >= 16) vertical_wide(s, step, dst, dst_stride, w, h, byte_pairs);
        else vertical_narrow(s, step, dst, dst_stride, w, h, byte_pairs);
        return;
    }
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
        if (step == 1)
            for (int c = 0; c < w; c += 8) store8(o + c, horizontal8(s + c, shuffles, pairs, used));
        else
            for (int c = 0; c < w; c += 8) store8(o + c, vertical8(s + c, step, pairs, used));
    }
}

} // namespace vp9

#if defined(__clang__)
#pragma clang attribute pop
#endif
