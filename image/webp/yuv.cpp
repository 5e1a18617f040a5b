// VP8 colour output: the 9-3-3-1 chroma upsampling and the fixed-point YUV to RGB conversion,
// over whole rows in 16-bit lanes. Used by image/webp/decode.cpp; covered by
// image/webp/test/webp_test.cpp.
#include "image/webp/yuv.h"

#include "base/simd.h"

namespace image::vp8 {
namespace {

using namespace base::simd;

inline uint8_t clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The colour conversion of 16 pixels in 16-bit lanes. Each product (v × k) >> 8 is split as
// v × (k >> 8) + ((v × (k & 255)) >> 8), exact and within 16 bits; the sums for R and G stay
// within signed 16 bits. B's sum reaches past 32,767: it is taken modulo 2^16, where its
// negative values land above 47,000 and its positive ones below 34,300.
// In the vector form, the inputs come as v << 8 (each byte in the high half of its lane).
inline void yuv8(u16x8 y, u16x8 u, u16x8 v, i16x8& r, i16x8& g, i16x8& b) {
#if KIVO_SSE2
    // The same products as the high halves of unsigned 16-bit multiplies: (v × k) >> 8 is
    // ((v << 8) × k) >> 16, and v << 8 fits in 16 bits.
    auto mul = [](u16x8 v, uint16_t k) {
        return (u16x8)_mm_mulhi_epu16((__m128i)v, _mm_set1_epi16(int16_t(k)));
    };
    const u16x8 yy = mul(y, 19077);
    r = (i16x8)(yy + mul(v, 26149) - 14234) >> 6;
    g = (i16x8)(yy - mul(u, 6419) - mul(v, 13320) + 8708) >> 6;
    const i16x8 bs = (i16x8)((u16x8)(yy + mul(u, 33050) - 17685) >> 6);
#else
    const u16x8 yy = y * 74 + ((y * 133) >> 8);
    r = (i16x8)(yy + v * 102 + ((v * 37) >> 8) - 14234) >> 6;
    g = (i16x8)(yy - (u * 25 + ((u * 19) >> 8)) - (v * 52 + (v >> 5)) + 8708) >> 6;
    const i16x8 bs = (i16x8)((u16x8)(yy + u * 129 + ((u * 26) >> 8) - 17685) >> 6);
#endif
    b = bs > 640 ? 0 : bs;
}

inline void yuv16(u8x16 y8, u8x16 u8, u8x16 v8, u8x16& r, u8x16& g, u8x16& b) {
    i16x8 r0, g0, b0, r1, g1, b1;
#if KIVO_SSE2
    const u8x16 z = {};
    yuv8((u16x8)zip_lo(z, y8), (u16x8)zip_lo(z, u8), (u16x8)zip_lo(z, v8), r0, g0, b0);
    yuv8((u16x8)zip_hi(z, y8), (u16x8)zip_hi(z, u8), (u16x8)zip_hi(z, v8), r1, g1, b1);
#else
    yuv8((u16x8)widen_lo(y8), (u16x8)widen_lo(u8), (u16x8)widen_lo(v8), r0, g0, b0);
    yuv8((u16x8)widen_hi(y8), (u16x8)widen_hi(u8), (u16x8)widen_hi(v8), r1, g1, b1);
#endif
    r = pack_u8(r0, r1);
    g = pack_u8(g0, g1);
    b = pack_u8(b0, b1);
}

#if KIVO_AVX2

KIVO_AVX2_FN __m256i mul256(__m256i v, int k) {
    return _mm256_mulhi_epu16(v, _mm256_set1_epi16(int16_t(k)));
}

KIVO_AVX2_FN __m256i load256(const void* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen bytes widened to 16-bit lanes, in order.
KIVO_AVX2_FN __m256i widen256(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// yuv8 over sixteen lanes (inputs in the high byte of each lane).
KIVO_AVX2_FN void yuv16_avx2(__m256i y, __m256i u, __m256i v, __m256i& r, __m256i& g, __m256i& b) {
    const __m256i yy = mul256(y, 19077);
    r = _mm256_srai_epi16(
        _mm256_sub_epi16(_mm256_add_epi16(yy, mul256(v, 26149)), _mm256_set1_epi16(14234)), 6);
    g = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_sub_epi16(_mm256_sub_epi16(yy, mul256(u, 6419)), mul256(v, 13320)),
                         _mm256_set1_epi16(8708)),
        6);
    const __m256i bs = _mm256_srli_epi16(
        _mm256_sub_epi16(_mm256_add_epi16(yy, mul256(u, 33050)), _mm256_set1_epi16(17685)), 6);
    b = _mm256_andnot_si256(_mm256_cmpgt_epi16(bs, _mm256_set1_epi16(640)), bs);
}

// chroma_rows 32 values at a time; returns how many were done.
__attribute__((target("avx2"))) int64_t chroma_rows_avx2(const uint8_t* near, const uint8_t* far,
                                                         int64_t cw, uint16_t* t) {
    int64_t c = 0;
    for (; c + 32 <= cw; c += 32)
        for (int h = 0; h < 32; h += 16) {
            const __m256i n = widen256(near + c + h), f = widen256(far + c + h);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + 1 + c + h),
                                _mm256_add_epi16(_mm256_add_epi16(n, _mm256_add_epi16(n, n)), f));
        }
    return c;
}

// chroma_columns 32 values at a time: the even and odd values interleaved within each 128-bit
// half and packed back in order. Returns how many were done.
__attribute__((target("avx2"))) int64_t chroma_columns_avx2(const uint16_t* t, int64_t w,
                                                            uint8_t* out) {
    int64_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const uint16_t* c = t + 1 + x / 2;
        const __m256i m = load256(c);
        const __m256i mid =
            _mm256_add_epi16(_mm256_add_epi16(m, _mm256_add_epi16(m, m)), _mm256_set1_epi16(8));
        const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(mid, load256(c - 1)), 4);
        const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(mid, load256(c + 1)), 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_packus_epi16(_mm256_unpacklo_epi16(even, odd),
                                                _mm256_unpackhi_epi16(even, odd)));
    }
    return x;
}

// yuv_row 32 pixels at a time: each 128-bit half on its own (unpacking within halves and packing
// back keeps the pixel order), the RGBA words put in order by their halves. Returns the pixels
// done, a multiple of 32.
__attribute__((target("avx2"))) int64_t yuv_row_avx2(const uint8_t* y, const uint8_t* u,
                                                     const uint8_t* v, const uint8_t* alpha,
                                                     int64_t w, uint8_t* out) {
    const __m256i z = _mm256_setzero_si256();
    int64_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i yv = load256(y + x), uv = load256(u + x), vv = load256(v + x);
        __m256i r[2], g[2], b[2];
        yuv16_avx2(_mm256_unpacklo_epi8(z, yv), _mm256_unpacklo_epi8(z, uv),
                   _mm256_unpacklo_epi8(z, vv), r[0], g[0], b[0]);
        yuv16_avx2(_mm256_unpackhi_epi8(z, yv), _mm256_unpackhi_epi8(z, uv),
                   _mm256_unpackhi_epi8(z, vv), r[1], g[1], b[1]);
        const __m256i rb = _mm256_packus_epi16(r[0], r[1]), gb = _mm256_packus_epi16(g[0], g[1]),
                      bb = _mm256_packus_epi16(b[0], b[1]);
        const __m256i a = alpha ? load256(alpha + x) : _mm256_set1_epi8(-1);
        base::simd::store_rgba32(out + 4 * x, rb, gb, bb, a);
    }
    return x;
}

#endif

} // namespace

void yuv_pixel(int y, int u, int v, uint8_t* rgb) {
    const int yy = (y * 19077) >> 8;
    rgb[0] = clip8((yy + ((v * 26149) >> 8) - 14234) >> 6);
    rgb[1] = clip8((yy - ((u * 6419) >> 8) - ((v * 13320) >> 8) + 8708) >> 6);
    rgb[2] = clip8((yy + ((u * 33050) >> 8) - 17685) >> 6);
}

// The vertical half of the 9-3-3-1 filter for one output row: t[1 + c] = 3 × near[c] + far[c]
// for the chroma width cw, with the edge values repeated at t[0] and t[cw + 1].
void chroma_rows(const uint8_t* near, const uint8_t* far, int64_t cw, uint16_t* t) {
    int64_t c = 0;
#if KIVO_AVX2
    if (wide_vectors) c = chroma_rows_avx2(near, far, cw, t);
#endif
    for (; c + 16 <= cw; c += 16) {
        const u8x16 n = load<u8x16>(near + c), f = load<u8x16>(far + c);
        store(t + 1 + c, (u16x8)widen_lo(n) * 3 + (u16x8)widen_lo(f));
        store(t + 9 + c, (u16x8)widen_hi(n) * 3 + (u16x8)widen_hi(f));
    }
    for (; c < cw; ++c) t[1 + c] = uint16_t(3 * near[c] + far[c]);
    t[0] = t[1];
    t[cw + 1] = t[cw];
}

// The horizontal half: w upsampled chroma values; x takes its own column and its neighbour
// (the one before for even x, after for odd x), the edges repeating.
void chroma_columns(const uint16_t* t, int64_t w, uint8_t* out) {
    int64_t x = 0;
#if KIVO_AVX2
    if (wide_vectors) x = chroma_columns_avx2(t, w, out);
#endif
    for (; x + 16 <= w; x += 16) {
        const uint16_t* c = t + 1 + x / 2;
        const u16x8 mid = load<u16x8>(c) * 3 + 8;
        const u16x8 even = (mid + load<u16x8>(c - 1)) >> 4, odd = (mid + load<u16x8>(c + 1)) >> 4;
        store(out + x, pack_u8((i16x8)zip_lo(even, odd), (i16x8)zip_hi(even, odd)));
    }
    for (; x < w; ++x) {
        const int64_t c = 1 + x / 2;
        out[x] = uint8_t((3 * t[c] + t[x & 1 ? c + 1 : c - 1] + 8) >> 4);
    }
}

// One row of RGBA from Y and upsampled U and V rows, with alpha from a row or 255.
void yuv_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* alpha, int64_t w,
             uint8_t* out) {
    int64_t x = 0;
#if KIVO_AVX2
    if (wide_vectors) {
        x = yuv_row_avx2(y, u, v, alpha, w, out);
        out += 4 * x;
    }
#endif
    for (; x + 16 <= w; x += 16, out += 64) {
        u8x16 r, g, b;
        yuv16(load<u8x16>(y + x), load<u8x16>(u + x), load<u8x16>(v + x), r, g, b);
        store_rgba(out, r, g, b, alpha ? load<u8x16>(alpha + x) : u8x16{} + 255);
    }
    for (; x < w; ++x, out += 4) {
        yuv_pixel(y[x], u[x], v[x], out);
        out[3] = alpha ? alpha[x] : 255;
    }
}

} // namespace image::vp8
