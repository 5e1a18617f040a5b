// CPU pixels: the blend rule, span and pixel compositors, the print-preview ink, the page
// theme, the triangle walker and the per-thread scratch record.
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

// over_lanes over a whole row: four pixels at a time in 16-bit lanes where the processor has
// them (every x86-64 has SSE2); the fill and composite of large panels is this loop.
void over_row(uint32_t* px, int64_t count, uint32_t p, uint32_t inv) {
    int64_t i = 0;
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

void span_composite(uint32_t* px, int64_t count, const float* coverage, const float* mask,
                    uint8_t blend, Color4 c) {
    if (count <= 0) return;
    if ((Blend)blend != Blend::Normal) {
        for (int64_t i = 0; i < count; ++i) {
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
