// Plain 16-byte vectors (GCC and Clang vector extensions) for the picture decoders' inner loops:
// the lane types, unaligned loads and stores, and the interleaving shuffles that map onto the
// unpack instructions every 128-bit vector unit has. Used by the picture decoders (image/,
// image/webp/) and the VP8 decoder (media/vp8/); wide_vectors is set in base/simd.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The SSE2 forms where the target has SSE2 (every x86-64), the portable forms elsewhere;
// KIVO_SCALAR_PIXELS asks for the portable forms anyway, so that a test build checks them here.
#if defined(__SSE2__) && !defined(KIVO_SCALAR_PIXELS)
#define KIVO_SSE2 1
#else
#define KIVO_SSE2 0
#endif

// Some row loops also have 256-bit forms, compiled for processors with AVX2 and taken when the
// one running has it (wide_vectors).
#if defined(__x86_64__) && !defined(KIVO_SCALAR_PIXELS)
#include <immintrin.h>
#define KIVO_AVX2 1
// The helpers of such forms (inlined into them).
#define KIVO_AVX2_FN __attribute__((target("avx2"), always_inline)) inline
#else
#define KIVO_AVX2 0
#endif

namespace base::simd {

// Whether the 256-bit forms run: set from the processor at start; the tests turn it off to hold
// the 128-bit forms to the same results.
extern bool wide_vectors;

typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef uint8_t u8x8 __attribute__((vector_size(8)));
typedef int8_t i8x16 __attribute__((vector_size(16)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));
typedef int16_t i16x8 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef float f32x4 __attribute__((vector_size(16)));
typedef uint8_t u8x4 __attribute__((vector_size(4)));

template <class V>
inline V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
inline void store(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Eight bytes into the low half of a vector (the high half zero).
inline u8x16 load_half(const void* p) {
    // Through a 64-bit integer: one movq, where a copy into a zeroed vector went by the stack.
    typedef uint64_t u64x2 __attribute__((vector_size(16)));
    uint64_t v;
    std::memcpy(&v, p, 8);
    return (u8x16)u64x2{v, 0};
}

// Bytes 0..7 of a and b interleaved: a0 b0 a1 b1 ...; hi takes bytes 8..15.
inline u8x16 zip_lo(u8x16 a, u8x16 b) {
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline u8x16 zip_hi(u8x16 a, u8x16 b) {
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15,
                                   31);
}
inline u16x8 zip_lo(u16x8 a, u16x8 b) {
    return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}
inline u16x8 zip_hi(u16x8 a, u16x8 b) {
    return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
inline i32x4 zip_lo(i32x4 a, i32x4 b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
inline i32x4 zip_hi(i32x4 a, i32x4 b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }

// Bytes 0..7 (lo) or 8..15 (hi) widened to 16-bit lanes.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline i16x8 widen_lo(u8x16 v) { return (i16x8)zip_lo(v, u8x16{}); }
inline i16x8 widen_hi(u8x16 v) { return (i16x8)zip_hi(v, u8x16{}); }
#else
inline i16x8 widen_lo(u8x16 v) {
    return __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7), i16x8);
}
inline i16x8 widen_hi(u8x16 v) {
    return __builtin_convertvector(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15),
                                   i16x8);
}
#endif
// Lanes 0..3 (lo) or 4..7 (hi) of eight 16-bit values widened to 32 bits (unsigned or signed).
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline i32x4 widen_lo_u(i16x8 v) {
    return (i32x4)__builtin_shufflevector(v, i16x8{}, 0, 8, 1, 9, 2, 10, 3, 11);
}
inline i32x4 widen_hi_u(i16x8 v) {
    return (i32x4)__builtin_shufflevector(v, i16x8{}, 4, 12, 5, 13, 6, 14, 7, 15);
}
#else
inline i32x4 widen_lo_u(i16x8 v) {
    return __builtin_convertvector(__builtin_shufflevector((u16x8)v, (u16x8)v, 0, 1, 2, 3), i32x4);
}
inline i32x4 widen_hi_u(i16x8 v) {
    return __builtin_convertvector(__builtin_shufflevector((u16x8)v, (u16x8)v, 4, 5, 6, 7), i32x4);
}
#endif

// Two vectors of 32-bit lanes, each within 16 bits, as eight 16-bit lanes.
inline i16x8 narrow(i32x4 lo, i32x4 hi) {
    return __builtin_convertvector(__builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7), i16x8);
}

// Saturates to 0..255 and packs two halves into 16 bytes.
inline u8x16 pack_u8(i16x8 lo, i16x8 hi) {
#if KIVO_SSE2
    return (u8x16)_mm_packus_epi16((__m128i)lo, (__m128i)hi);
#else
    lo = lo < 0 ? 0 : lo;
    lo = lo > 255 ? 255 : lo;
    hi = hi < 0 ? 0 : hi;
    hi = hi > 255 ? 255 : hi;
    return __builtin_convertvector(
        __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
        u8x16);
#endif
}

// RGBA for 16 pixels from their channel vectors, written as 64 bytes.
inline void store_rgba(uint8_t* out, u8x16 r, u8x16 g, u8x16 b, u8x16 a) {
    const u16x8 rg_lo = (u16x8)zip_lo(r, g), rg_hi = (u16x8)zip_hi(r, g);
    const u16x8 ba_lo = (u16x8)zip_lo(b, a), ba_hi = (u16x8)zip_hi(b, a);
    store(out, zip_lo(rg_lo, ba_lo));
    store(out + 16, zip_hi(rg_lo, ba_lo));
    store(out + 32, zip_lo(rg_hi, ba_hi));
    store(out + 48, zip_hi(rg_hi, ba_hi));
}

#if KIVO_AVX2
// RGBA for 32 pixels from their channel vectors, written as 128 bytes in pixel order.
KIVO_AVX2_FN void store_rgba32(uint8_t* out, __m256i r, __m256i g, __m256i b, __m256i a) {
    // Within each half: pixels 0-3, 4-7, 8-11 and 12-15 of it; then whole runs of eight.
    const __m256i rg_lo = _mm256_unpacklo_epi8(r, g), rg_hi = _mm256_unpackhi_epi8(r, g);
    const __m256i ba_lo = _mm256_unpacklo_epi8(b, a), ba_hi = _mm256_unpackhi_epi8(b, a);
    const __m256i p0 = _mm256_unpacklo_epi16(rg_lo, ba_lo),
                  p1 = _mm256_unpackhi_epi16(rg_lo, ba_lo);
    const __m256i p2 = _mm256_unpacklo_epi16(rg_hi, ba_hi),
                  p3 = _mm256_unpackhi_epi16(rg_hi, ba_hi);
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}
#endif

} // namespace base::simd
