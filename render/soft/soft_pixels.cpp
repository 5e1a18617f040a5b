// CPU pixels: the blend rule, span and pixel compositors, the print-preview ink, the page
// theme, the triangle walker, the shading of triangles a row span at a time and the per-thread
// scratch record.
#include "render/soft/soft_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace render {

Pixel_Rect pixel_bounds(float x0, float y0, float x1, float y1) {
    // Floor and ceiling by integer conversion inside the limits (the library's are calls on a
    // processor without SSE4.1, and every item's bounds come through here).
    auto edge = [](double v, bool up) -> int64_t {
        if (!(v == v)) return -pixel_limit;
        if (v <= (double)-pixel_limit) return -pixel_limit;
        if (v >= (double)pixel_limit) return pixel_limit;
        int64_t t = (int64_t)v; // toward zero
        if (up) return (double)t < v ? t + 1 : t;
        return (double)t > v ? t - 1 : t;
    };
    return {edge(x0, false), edge(y0, false), edge(x1, true), edge(y1, true)};
}

Color4 blend_rule(uint8_t blend, Color4 s, Color4 d) {
    float is = 1 - s.a, id = 1 - d.a;
    float a_over = s.a + is * d.a;
    auto each = [&](auto f, float alpha) {
        return Color4{f(s.r, d.r), f(s.g, d.g), f(s.b, d.b), alpha};
    };
    switch ((Blend)blend) {
    case Blend::Normal: return each([&](float S, float D) { return S + is * D; }, a_over);
    case Blend::Multiply:
        return each([&](float S, float D) { return S * D + is * D + id * S; }, a_over);
    case Blend::Screen:
        return each([&](float S, float D) { return S + D - S * D; }, s.a + d.a - s.a * d.a);
    case Blend::Darken:
        if (d.a >= 1) return each([](float S, float D) { return std::min(S, D); }, a_over);
        return each([&](float S, float D) { return std::min(S * d.a, D * s.a) + is * D + id * S; },
                    a_over);
    case Blend::Lighten:
        if (d.a >= 1) return each([](float S, float D) { return std::max(S, D); }, a_over);
        return each([&](float S, float D) { return std::max(S * d.a, D * s.a) + is * D + id * S; },
                    a_over);
    case Blend::Replace: return s;
    case Blend::Mask: return Color4{s.a * d.r, s.a * d.g, s.a * d.b, s.a * d.a};
    }
    if (d.a >= 1) return Color4{0, 0, 0, 0};
    return each([&](float S, float D) { return is * D + id * S; }, a_over);
}

uint32_t blend_pixel(uint8_t blend, Color4 s, uint32_t dst, float k) {
    Color4 d = unpack_pixel(dst);
    Color4 b = blend_rule(blend, s, d);
    if (k >= 1) return pack_pixel(b);
    return pack_pixel(Color4{d.r + k * (b.r - d.r), d.g + k * (b.g - d.g), d.b + k * (b.b - d.b),
                             d.a + k * (b.a - d.a)});
}

namespace {

// The integer rule for full weight: each channel c of d becomes P_c + c (255 - Pa) / 255 to
// the nearest integer, two channels at a time in the 0x00FF00FF lanes.
inline uint32_t over_lanes(uint32_t p, uint32_t d, uint32_t inv) {
    uint32_t rb = (d & 0x00FF00FF) * inv + 0x00800080;
    rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
    uint32_t ag = ((d >> 8) & 0x00FF00FF) * inv + 0x00800080;
    ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
    return p + (rb | ag);
}

// The same, channel by channel with a ceiling, for colours whose channels exceed their alpha
// (not truly premultiplied), where a lane could carry into its neighbour.
inline uint32_t over_channels(uint32_t p, uint32_t d, uint32_t inv) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t t = (d >> shift & 255) * inv;
        uint32_t v = (p >> shift & 255) + ((t + 128 + ((t + 128) >> 8)) >> 8);
        out |= (v > 255 ? 255 : v) << shift;
    }
    return out;
}

} // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#define KIVO_PIXELS_AVX512 1
// A tile's clear, 64 bytes a store where the processor has 512-bit lanes (asked once): a full
// frame is 2 million pixels cleared, and with 16-byte stores the clear took twice the time.
static const bool pixels_avx512 = __builtin_cpu_supports("avx512f");

static __attribute__((target("avx512f"))) int64_t fill_avx512(uint32_t* p, int64_t n, uint32_t v) {
    const __m512i x = _mm512_set1_epi32((int)v);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_si512(p + i, x);
    return i;
}

#endif

void fill_pixels(uint32_t* p, int64_t n, uint32_t v) {
    int64_t i = 0;
#if defined(KIVO_PIXELS_AVX512)
    if (pixels_avx512) i = fill_avx512(p, n, v);
#endif
#if defined(__SSE2__)
    const __m128i x = _mm_set1_epi32((int)v);
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 4), x);
    }
#endif
    for (; i < n; ++i) p[i] = v;
}

void copy_pixels_out(uint32_t* dst, const uint32_t* src, int64_t n) {
    int64_t i = 0;
#if defined(__SSE2__)
    // (64-byte streams where the processor has them measured no faster: the stores wait on
    // memory, not on their count.)
    if (((uintptr_t)dst & 15) == 0) {
        for (; i + 8 <= n; i += 8) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 4), b);
        }
    }
#endif
    if (i < n) std::memcpy(dst + i, src + i, (size_t)(n - i) * 4);
}

#if defined(KIVO_PIXELS_AVX512)
static const bool pixels_avx2 = __builtin_cpu_supports("avx2");

// over_row_rgba eight pixels at a time: the colours turned into one vector per channel (pixels
// 0, 2, 4, 6, 1, 3, 5, 7, as the in-lane shuffles leave them; the pixels under them are put in
// that order and back), then blend_full's arithmetic lane by lane.
static __attribute__((target("avx2"))) int64_t over_rgba_avx2(uint32_t* px, const float* rgba,
                                                              int64_t count) {
    const __m256 k = _mm256_set1_ps(1.0f / 255.0f), one = _mm256_set1_ps(1);
    const __m256 zero = _mm256_setzero_ps(), scale = _mm256_set1_ps(255.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i back = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const float* c = rgba + 4 * i;
        const __m256 m0 = _mm256_loadu_ps(c), m1 = _mm256_loadu_ps(c + 8);
        const __m256 m2 = _mm256_loadu_ps(c + 16), m3 = _mm256_loadu_ps(c + 24);
        const __m256 t0 = _mm256_unpacklo_ps(m0, m1), t1 = _mm256_unpackhi_ps(m0, m1);
        const __m256 t2 = _mm256_unpacklo_ps(m2, m3), t3 = _mm256_unpackhi_ps(m2, m3);
        const __m256 s[4] = {_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)),  // blue
                             _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),  // green
                             _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)),  // red
                             _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))}; // alpha
        const __m256 is = _mm256_sub_ps(one, s[3]);
        const __m256i d = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i)), order);
        __m256i out = _mm256_setzero_si256();
        for (int ch = 0; ch < 4; ++ch) {
            const __m256 dc = _mm256_mul_ps(
                _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(d, 8 * ch), byte)), k);
            const __m256 v = _mm256_min_ps(
                _mm256_max_ps(_mm256_add_ps(s[ch], _mm256_mul_ps(is, dc)), zero), one);
            const __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, scale), half));
            out = _mm256_or_si256(out, _mm256_slli_epi32(q, 8 * ch));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i),
                            _mm256_permutevar8x32_epi32(out, back));
    }
    return i;
}
#endif

void over_row_rgba(uint32_t* px, const float* rgba, int64_t count) {
    int64_t i = 0;
#if defined(KIVO_PIXELS_AVX512)
    if (pixels_avx2) i = over_rgba_avx2(px, rgba, count);
#endif
#if defined(__SSE2__)
    // One pixel a vector, its channels in the pixel's byte order (blue, green, red, alpha): the
    // unpacking, the blend and the clamped packing of blend_full, lane by lane.
    const __m128 k = _mm_set1_ps(1.0f / 255.0f), one = _mm_set1_ps(1), zero = _mm_setzero_ps();
    const __m128 scale = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    const __m128i none = _mm_setzero_si128();
    for (; i < count; ++i) {
        const __m128 src = _mm_loadu_ps(rgba + 4 * i);
        const __m128 s = _mm_shuffle_ps(src, src, _MM_SHUFFLE(3, 0, 1, 2));
        const __m128 is = _mm_sub_ps(one, _mm_shuffle_ps(src, src, _MM_SHUFFLE(3, 3, 3, 3)));
        const __m128i bytes = _mm_cvtsi32_si128((int)px[i]);
        const __m128 d = _mm_mul_ps(
            _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, none), none)), k);
        // max first: a NaN lane becomes 0, as pack_channel has it.
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_add_ps(s, _mm_mul_ps(is, d)), zero), one);
        const __m128i c = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), half));
        const __m128i w = _mm_packs_epi32(c, none);
        px[i] = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    }
#endif
    for (; i < count; ++i) {
        const float* c = rgba + 4 * i;
        px[i] = blend_full((uint8_t)Blend::Normal, Color4{c[0], c[1], c[2], c[3]}, px[i]);
    }
}

void copy_pixels_out_done() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

namespace {

#if defined(KIVO_PIXELS_AVX512)
// over_row eight pixels at a time: the dimming of the splits without the keyboard is this loop
// over most of a window.
__attribute__((target("avx2"))) int64_t over_row_avx2(uint32_t* px, int64_t count, uint32_t p,
                                                      uint32_t inv) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF), half = _mm256_set1_epi16(0x80);
    const __m256i k = _mm256_set1_epi16((short)inv), src = _mm256_set1_epi32((int)p);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i));
        __m256i rb = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(d, low), k), half);
        __m256i ag = _mm256_add_epi16(
            _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(d, 8), low), k), half);
        rb = _mm256_srli_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), 8);
        ag = _mm256_srli_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), 8);
        const __m256i under = _mm256_or_si256(rb, _mm256_slli_epi32(ag, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i), _mm256_add_epi32(src, under));
    }
    return i;
}
#endif

// over_lanes over a whole row: four pixels at a time in 16-bit lanes where the processor has
// them (every x86-64 has SSE2), eight with AVX2; the fill and composite of large panels is
// this loop.
void over_row(uint32_t* px, int64_t count, uint32_t p, uint32_t inv) {
    int64_t i = 0;
#if defined(KIVO_PIXELS_AVX512)
    if (pixels_avx2) i = over_row_avx2(px, count, p, inv);
#endif
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0x00FF00FF), half = _mm_set1_epi16(0x80);
    const __m128i k = _mm_set1_epi16((short)inv), src = _mm_set1_epi32((int)p);
    for (; i + 4 <= count; i += 4) {
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
        __m128i rb = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, low), k), half);
        __m128i ag =
            _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(d, 8), low), k), half);
        rb = _mm_srli_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), 8);
        ag = _mm_srli_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), 8);
        __m128i under = _mm_or_si128(rb, _mm_slli_epi32(ag, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), _mm_add_epi32(src, under));
    }
#endif
    for (; i < count; ++i) px[i] = over_lanes(p, px[i], inv);
}

} // namespace

#if defined(KIVO_PIXELS_AVX512)
// span_composite's Screen blend eight pixels at a time: blend_pixel's arithmetic lane by lane
// (the rule at full weight, the move towards it under a partial one, no fused multiply-adds),
// pixels of no weight left as they are. Returns the first pixel left for the scalar loop.
static __attribute__((target("avx2"))) int64_t
screen_span_avx2(uint32_t* px, int64_t count, const float* coverage, const float* mask, Color4 c) {
    const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps(),
                 k = _mm256_set1_ps(1.0f / 255);
    const __m256 scale = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    const __m256i byte = _mm256_set1_epi32(255);
    const float src[4] = {c.b, c.g, c.r, c.a}; // the pixel's byte order
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 w = one;
        if (coverage) w = _mm256_loadu_ps(coverage + i);
        if (mask) w = _mm256_mul_ps(w, _mm256_loadu_ps(mask + i));
        const __m256 some = _mm256_cmp_ps(w, zero, _CMP_GT_OQ),
                     whole = _mm256_cmp_ps(w, one, _CMP_GE_OQ);
        if (_mm256_testz_ps(some, some)) continue;
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i));
        __m256i out = _mm256_setzero_si256();
        for (int ch = 0; ch < 4; ++ch) {
            const __m256 S = _mm256_set1_ps(src[ch]);
            const __m256 D = _mm256_mul_ps(
                _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(d, 8 * ch), byte)), k);
            const __m256 b = _mm256_sub_ps(_mm256_add_ps(S, D), _mm256_mul_ps(S, D));
            const __m256 part = _mm256_add_ps(D, _mm256_mul_ps(w, _mm256_sub_ps(b, D)));
            __m256 v = _mm256_blendv_ps(part, b, whole);
            v = _mm256_min_ps(_mm256_max_ps(v, zero), one); // max first: NaN becomes 0
            const __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, scale), half));
            out = _mm256_or_si256(out, _mm256_slli_epi32(q, 8 * ch));
        }
        out = _mm256_blendv_epi8(d, out, _mm256_castps_si256(some));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i), out);
    }
    return i;
}
#endif

void span_composite(uint32_t* px, int64_t count, const float* coverage, const float* mask,
                    uint8_t blend, Color4 c) {
    if (count <= 0) return;
    if ((Blend)blend != Blend::Normal) {
        int64_t i = 0;
#if defined(KIVO_PIXELS_AVX512)
        if ((Blend)blend == Blend::Screen && pixels_avx2)
            i = screen_span_avx2(px, count, coverage, mask, c);
#endif
        for (; i < count; ++i) {
            float k = (coverage ? coverage[i] : 1.0f) * (mask ? mask[i] : 1.0f);
            if (k > 0) px[i] = blend_pixel(blend, c, px[i], k);
        }
        return;
    }
    uint32_t p = pack_pixel(c);
    uint32_t pa = p >> 24, inv = 255 - pa;
    bool lanes = (p >> 16 & 255) <= pa && (p >> 8 & 255) <= pa && (p & 255) <= pa;
    auto full = [&](uint32_t d) {
        if (pa == 255) return p;
        return lanes ? over_lanes(p, d, inv) : over_channels(p, d, inv);
    };
    if (!coverage && !mask) {
        if (c.a >= 1) {
            fill_pixels(px, count, p); // a panel's or a cell's ground, row by row
            return;
        }
        if (!(c.r > 0 || c.g > 0 || c.b > 0 || c.a > 0)) return;
        if (lanes) over_row(px, count, p, inv);
        else
            for (int64_t i = 0; i < count; ++i) px[i] = over_channels(p, px[i], inv);
        return;
    }
    auto weight = [&](int64_t i) {
        return (coverage ? coverage[i] : 1.0f) * (mask ? mask[i] : 1.0f);
    };
    int64_t i = 0;
    // Blocks of eight: all full or all empty take the integer rule or nothing.
    for (; i + 8 <= count; i += 8) {
        float k[8];
        bool all_full = true, all_empty = true;
        for (int j = 0; j < 8; ++j) {
            k[j] = weight(i + j);
            all_full &= k[j] >= 1;
            all_empty &= !(k[j] > 0);
        }
        if (all_empty) continue;
        if (all_full) {
            if (pa == 255) std::fill(px + i, px + i + 8, p);
            else if (lanes) over_row(px + i, 8, p, inv);
            else
                for (int j = 0; j < 8; ++j) px[i + j] = full(px[i + j]);
            continue;
        }
        for (int j = 0; j < 8; ++j) {
            if (!(k[j] > 0)) continue;
            px[i + j] = k[j] >= 1 ? full(px[i + j]) : over_partial(c, px[i + j], k[j]);
        }
    }
    for (; i < count; ++i) {
        float k = weight(i);
        if (!(k > 0)) continue;
        px[i] = k >= 1 ? full(px[i]) : over_partial(c, px[i], k);
    }
}

int ink_luma(const float rgb[3]) {
    auto q = [](float v) {
        float x = std::floor(v * 255.0f + 0.5f);
        return !(x > 0) ? 0 : x > 255 ? 255 : (int)x;
    };
    return (77 * q(rgb[0]) + 150 * q(rgb[1]) + 29 * q(rgb[2])) / 256;
}

// Luma at which black ink leaves the paper white: 255 - 48.
static constexpr int ink_white_luma = 207;

Color4 ink_over(uint8_t mode, int64_t x, int64_t y, const float rgb[3], float alpha,
                float coverage) {
    switch ((Ink_Mode)mode) {
    case Ink_Mode::Colour: {
        float a = alpha * coverage;
        return {rgb[0] * a, rgb[1] * a, rgb[2] * a, a};
    }
    case Ink_Mode::Grey: {
        float a = alpha * coverage;
        float g = (float)ink_luma(rgb) / 255.0f;
        return {g * a, g * a, g * a, a};
    }
    case Ink_Mode::Black:
    case Ink_Mode::Black_Dithered: {
        float on_white[3];
        for (int i = 0; i < 3; ++i) on_white[i] = rgb[i] * alpha + (1 - alpha);
        int l = ink_luma(on_white);
        bool white;
        if ((Ink_Mode)mode == Ink_Mode::Black) {
            white = l >= ink_white_luma;
        } else {
            int tone = std::min((std::max(l, 64) - 64) * 389 / 256, 255);
            white = tone > blue_noise[y & 63][x & 63];
        }
        return {0, 0, 0, white ? 0.0f : coverage};
    }
    }
    return {0, 0, 0, 0};
}

void pixel_plot(void* ctx, int64_t x, int64_t y, Color4 c) {
    auto* p = static_cast<Plot_Context*>(ctx);
    Color4 s;
    if ((Ink_Mode)p->ink == Ink_Mode::Colour) {
        s = {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
    } else {
        float rgb[3] = {c.r, c.g, c.b};
        s = ink_over(p->ink, x, y, rgb, c.a, 1);
    }
    uint32_t* d = target_at(p->target, x, y);
    *d = blend_pixel(p->blend, s, *d, 1);
}

Color4 theme_apply(const Page_Theme* theme, Color4 c) {
    if (!theme || theme->mode == Theme_Mode::None || !(c.a > 0)) return c;
    float straight[3] = {c.r / c.a, c.g / c.a, c.b / c.a};
    float out[3];
    if (theme->mode == Theme_Mode::Map) {
        for (int i = 0; i < 3; ++i)
            out[i] = theme->ink[i] + (theme->paper[i] - theme->ink[i]) * straight[i];
    } else {
        float l = 0.2126f * straight[0] + 0.7152f * straight[1] + 0.0722f * straight[2];
        for (int i = 0; i < 3; ++i) {
            float v = straight[i] + (1 - 2 * l);
            v = !(v > 0) ? 0 : v > 1 ? 1 : v;
            out[i] = theme->paper[i] + (theme->ink[i] - theme->paper[i]) * v;
        }
    }
    return {out[0] * c.a, out[1] * c.a, out[2] * c.a, c.a};
}

void soft_triangle(const Vec2 pts[3], const Color4 colours[3], Pixel_Rect rect, void* user,
                   Per_Pixel per_pixel) {
    walk_triangle(pts, colours, rect,
                  [&](int64_t x, int64_t y, Color4 c) { per_pixel(user, x, y, c); });
}

namespace {

// A shaded triangle along one row: pixel n of the row (counted from the box's left) has the
// edge functions f1 - d1 n and f2 - d2 n, which weigh vertices 0 and A (times inv, the area's
// inverse); vertex B takes what is left. walk_triangle steps the same values, which are exact
// sums of products of floats, so either way gives the same weights.
struct Shade_Plane {
    double f1, d1, f2, d2, inv;
    Color4 c0, ca, cb;
};

// An edge as walk_triangle has it, with the inverse of its step along a row.
struct Shade_Edge {
    double ax, ay, dx, dy;
    bool ties;
    double inverse_dy;
};

// A triangle's set-up: its edges, plane and box within the rectangle; false when it draws
// nothing.
struct Shade_Setup {
    Shade_Edge e[3];
    Shade_Plane plane;
    Pixel_Rect box;
};

// Row y's span [from, to) of pixels inside every edge (counted from the box's left), with the
// plane's edge functions at the row's first pixel; false for an empty span. Each edge function
// is monotonic along the row, so its first or last inside pixel is guessed and set right by
// testing. Inlined into the vector form (a call from it spilled its vectors every row and
// mixed the vector and the scalar encodings, which made the aurora twice as slow).
[[gnu::always_inline]] inline bool shade_row(Shade_Setup& t, int64_t y, int64_t& from,
                                             int64_t& to) {
    const int64_t width = t.box.x1 - t.box.x0;
    const double py = (double)y + 0.5, px = (double)t.box.x0 + 0.5;
    double f[3];
    for (int k = 0; k < 3; ++k) {
        const Shade_Edge& e = t.e[k];
        f[k] = e.dx * (py - e.ay) - e.dy * (px - e.ax);
    }
    from = 0, to = width;
    for (int k = 0; k < 3 && from < to; ++k) {
        const double F = f[k], D = t.e[k].dy;
        const bool ties = t.e[k].ties;
        auto in = [&](int64_t n) {
            const double v = F - D * (double)n;
            return v > 0 || (v == 0 && ties);
        };
        if (D == 0) {
            if (!in(0)) from = to;
            continue;
        }
        // Only a first guess (the tests below set it right): a product with the step's
        // inverse, and floor and ceiling by conversion (calls on a processor without SSE4.1)
        // within the clamp.
        const double r = F * t.e[k].inverse_dy;
        const double q = r == r ? std::clamp(r, -2.0, (double)width + 1) : 0.0;
        const int64_t c0 = (int64_t)q;
        if (D > 0) { // falls along the row: inside up to a last pixel
            int64_t c = (double)c0 > q ? c0 - 1 : c0;
            c = std::clamp<int64_t>(c, -1, width - 1);
            while (c >= 0 && !in(c)) --c;
            while (c + 1 < width && in(c + 1)) ++c;
            to = std::min(to, c + 1);
        } else { // rises: inside from a first pixel
            int64_t c = (double)c0 < q ? c0 + 1 : c0;
            c = std::clamp<int64_t>(c, 0, width);
            while (c < width && !in(c)) ++c;
            while (c > 0 && in(c - 1)) --c;
            from = std::max(from, c);
        }
    }
    t.plane.f1 = f[1], t.plane.f2 = f[2];
    return from < to;
}

inline Color4 shade_at(const Shade_Plane& p, int64_t n) {
    const float w0 = (float)((p.f1 - p.d1 * (double)n) * p.inv);
    const float wa = (float)((p.f2 - p.d2 * (double)n) * p.inv), wb = 1 - w0 - wa;
    const Color4 c{w0 * p.c0.r + wa * p.ca.r + wb * p.cb.r, w0 * p.c0.g + wa * p.ca.g + wb * p.cb.g,
                   w0 * p.c0.b + wa * p.ca.b + wb * p.cb.b,
                   w0 * p.c0.a + wa * p.ca.a + wb * p.cb.a};
    return {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
}

// The triangle's rows one pixel at a time.
void shade_rows_scalar(const Pixel_Target& target, Shade_Setup& t, bool screen) {
    for (int64_t y = t.box.y0; y < t.box.y1; ++y) {
        int64_t from, to;
        if (!shade_row(t, y, from, to)) continue;
        uint32_t* px = target_at(target, t.box.x0 + from, y);
        for (int64_t n = from; n < to; ++n, ++px) {
            const Color4 s = shade_at(t.plane, n);
            *px = screen ? blend_pixel((uint8_t)Blend::Screen, s, *px, 1) : over_pixel(s, *px);
        }
    }
}

#if defined(KIVO_PIXELS_AVX512)
// Eight pixels' weights (f - d n) inv as floats, n from the two vectors of pixel numbers.
__attribute__((target("avx2"))) inline __m256 shade_weights(__m256d f, __m256d d, __m256d lo,
                                                            __m256d hi, __m256d inv) {
    const __m128 a = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(f, _mm256_mul_pd(d, lo)), inv));
    const __m128 b = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(f, _mm256_mul_pd(d, hi)), inv));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}

// The same rows eight pixels at a time, shade_at's and the blends' arithmetic lane by lane (no
// fused multiply-adds, as in the scalar forms). The last pixels of a span (fewer than eight)
// are a step of their own, loaded and stored under a mask: the lights' strips and cells are a
// few steps wide, and their vectors are made once a triangle, not once a row.
template <bool screen>
__attribute__((target("avx2"))) void shade_rows_avx2(const Pixel_Target& target, Shade_Setup& t) {
    const Shade_Plane& p = t.plane;
    const __m256d step = _mm256_setr_pd(0, 1, 2, 3), inv = _mm256_set1_pd(p.inv);
    const __m256d d1 = _mm256_set1_pd(p.d1), d2 = _mm256_set1_pd(p.d2);
    const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps(),
                 k = _mm256_set1_ps(1.0f / 255);
    const __m256 scale = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    const __m256i byte = _mm256_set1_epi32(255), order = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Blue, green, red, alpha: the pixel's byte order.
    const __m256 v0[4] = {_mm256_set1_ps(p.c0.b), _mm256_set1_ps(p.c0.g), _mm256_set1_ps(p.c0.r),
                          _mm256_set1_ps(p.c0.a)};
    const __m256 va[4] = {_mm256_set1_ps(p.ca.b), _mm256_set1_ps(p.ca.g), _mm256_set1_ps(p.ca.r),
                          _mm256_set1_ps(p.ca.a)};
    const __m256 vb[4] = {_mm256_set1_ps(p.cb.b), _mm256_set1_ps(p.cb.g), _mm256_set1_ps(p.cb.r),
                          _mm256_set1_ps(p.cb.a)};
    for (int64_t y = t.box.y0; y < t.box.y1; ++y) {
        int64_t from, to;
        if (!shade_row(t, y, from, to)) continue;
        const __m256d f1 = _mm256_set1_pd(p.f1), f2 = _mm256_set1_pd(p.f2);
        uint32_t* px = target_at(target, t.box.x0 + from, y);
        for (int64_t n = from; n < to; n += 8, px += 8) {
            const __m256i lanes =
                _mm256_cmpgt_epi32(_mm256_set1_epi32((int)std::min<int64_t>(to - n, 8)), order);
            const __m256d lo = _mm256_add_pd(_mm256_set1_pd((double)n), step);
            const __m256d hi = _mm256_add_pd(lo, _mm256_set1_pd(4));
            const __m256 w0 = shade_weights(f1, d1, lo, hi, inv),
                         wa = shade_weights(f2, d2, lo, hi, inv);
            const __m256 wb = _mm256_sub_ps(_mm256_sub_ps(one, w0), wa);
            __m256 c[4];
#pragma GCC unroll 4
            for (int ch = 0; ch < 4; ++ch)
                c[ch] = _mm256_add_ps(
                    _mm256_add_ps(_mm256_mul_ps(w0, v0[ch]), _mm256_mul_ps(wa, va[ch])),
                    _mm256_mul_ps(wb, vb[ch]));
#pragma GCC unroll 3
            for (int ch = 0; ch < 3; ++ch) c[ch] = _mm256_mul_ps(c[ch], c[3]);
            const __m256i d = _mm256_maskload_epi32(reinterpret_cast<const int*>(px), lanes);
            const __m256 keep = _mm256_sub_ps(one, c[3]);
            __m256i out = _mm256_setzero_si256();
#pragma GCC unroll 4
            for (int ch = 0; ch < 4; ++ch) {
                const __m256 db =
                    _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(d, 8 * ch), byte));
                __m256 v;
                if constexpr (screen) {
                    const __m256 dc = _mm256_mul_ps(db, k);
                    v = _mm256_sub_ps(_mm256_add_ps(c[ch], dc), _mm256_mul_ps(c[ch], dc));
                } else {
                    v = _mm256_add_ps(c[ch], _mm256_mul_ps(_mm256_mul_ps(keep, db), k));
                }
                v = _mm256_min_ps(_mm256_max_ps(v, zero), one); // max first: NaN becomes 0
                const __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, scale), half));
                out = _mm256_or_si256(out, _mm256_slli_epi32(q, 8 * ch));
            }
            _mm256_maskstore_epi32(reinterpret_cast<int*>(px), lanes, out);
        }
    }
}
#endif

} // namespace

bool shade_triangle(const Pixel_Target& target, const Vec2 pts[3], const Color4 colours[3],
                    Pixel_Rect rect, uint8_t blend, bool vectors) {
    const bool screen = (Blend)blend == Blend::Screen;
    if (!screen && (Blend)blend != Blend::Normal) return false;
    // walk_triangle's set-up, line for line.
    double x0 = pts[0].x, y0 = pts[0].y, xa = pts[1].x, ya = pts[1].y, xb = pts[2].x, yb = pts[2].y;
    Color4 c0 = colours[0], ca = colours[1], cb = colours[2];
    double area = (xa - x0) * (yb - y0) - (ya - y0) * (xb - x0);
    if (area == 0 || !(area == area)) return true;
    if (area < 0) {
        std::swap(xa, xb), std::swap(ya, yb), std::swap(ca, cb);
        area = -area;
    }
    const float lx = (float)std::min({x0, xa, xb}), ly = (float)std::min({y0, ya, yb});
    const float hx = (float)std::max({x0, xa, xb}), hy = (float)std::max({y0, ya, yb});
    Shade_Setup t{{{x0, y0, xa - x0, ya - y0, false, 0},
                   {xa, ya, xb - xa, yb - ya, false, 0},
                   {xb, yb, x0 - xb, y0 - yb, false, 0}},
                  {},
                  rect_intersect(pixel_bounds(lx, ly, hx, hy), rect)};
    if (rect_empty(t.box)) return true;
    for (Shade_Edge& k : t.e) {
        k.ties = (k.dy == 0 && k.dx > 0) || k.dy < 0;
        k.inverse_dy = k.dy != 0 ? 1 / k.dy : 0;
    }
    t.plane = Shade_Plane{0, t.e[1].dy, 0, t.e[2].dy, 1 / area, c0, ca, cb};
#if defined(KIVO_PIXELS_AVX512)
    if (pixels_avx2 && vectors) {
        if (screen) shade_rows_avx2<true>(target, t);
        else shade_rows_avx2<false>(target, t);
        return true;
    }
#endif
    shade_rows_scalar(target, t, screen);
    return true;
}

namespace {
thread_local Soft_Scratch* t_scratch = nullptr;
}

Soft_Scratch* soft_scratch() {
    if (!t_scratch) t_scratch = new (std::nothrow) Soft_Scratch;
    return t_scratch;
}

void soft_scratch_release() {
    Soft_Scratch* s = t_scratch;
    if (!s) return;
    acc_free(s->acc);
    base::array_free(s->cover_row);
    base::array_free(s->cover_buffer);
    base::array_free(s->clip_mask);
    base::array_free(s->paint_row);
    glyph_map_free(s->glyphs);
    delete s;
    t_scratch = nullptr;
}

} // namespace render
