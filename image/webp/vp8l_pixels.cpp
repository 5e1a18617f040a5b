// Inverse lossless transforms: predictor (14 modes), colour transform, subtract green and
// colour indexing with pixel packing. Covered by image/webp/test/webp_test.cpp.
#include <cstdlib>

#include "base/simd.h"
#include "image/webp/vp8l.h"

namespace image::vp8l {
namespace {

using namespace base::simd;

inline uint32_t add_pixels(uint32_t a, uint32_t b) {
    uint32_t ag = (a & 0xFF00FF00u) + (b & 0xFF00FF00u);
    uint32_t rb = (a & 0x00FF00FFu) + (b & 0x00FF00FFu);
    return (ag & 0xFF00FF00u) | (rb & 0x00FF00FFu);
}

inline uint32_t average2(uint32_t a, uint32_t b) {
    return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b);
}

inline int channel(uint32_t p, int sh) { return int((p >> sh) & 0xFF); }

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

inline uint32_t select(uint32_t l, uint32_t t, uint32_t tl) {
    int pl = 0, pt = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        pl += std::abs(channel(t, sh) - channel(tl, sh));
        pt += std::abs(channel(l, sh) - channel(tl, sh));
    }
    return pl < pt ? l : t;
}

inline uint32_t clamp_add_subtract_full(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t r = 0;
    for (int sh = 0; sh < 32; sh += 8)
        r |= uint32_t(clamp255(channel(a, sh) + channel(b, sh) - channel(c, sh))) << sh;
    return r;
}

inline uint32_t clamp_add_subtract_half(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        int ca = channel(a, sh);
        r |= uint32_t(clamp255(ca + (ca - channel(b, sh)) / 2)) << sh;
    }
    return r;
}

template <int mode>
inline uint32_t predict(uint32_t l, uint32_t t, uint32_t tr, uint32_t tl) {
    switch (mode) {
    case 0: return 0xFF000000u;
    case 1: return l;
    case 2: return t;
    case 3: return tr;
    case 4: return tl;
    case 5: return average2(average2(l, tr), t);
    case 6: return average2(l, tl);
    case 7: return average2(l, t);
    case 8: return average2(tl, t);
    case 9: return average2(t, tr);
    case 10: return average2(average2(l, tl), average2(t, tr));
    case 11: return select(l, t, tl);
    case 12: return clamp_add_subtract_full(l, t, tl);
    default: return clamp_add_subtract_half(average2(l, t), tl);
    }
}

// One run of pixels [x, end) of a row with one predictor mode. The top-right of the last column
// is the first pixel of this row, which follows the row above in memory.
// Four pixels at a time for the modes that do not read the pixel to the left (and for that one,
// by a running sum across the lanes); byte lanes add as add_pixels does.
template <int mode>
void run(uint32_t* row, const uint32_t* up, int64_t x, int64_t end) {
    if constexpr (mode == 0 || mode == 2 || mode == 3 || mode == 4 || mode == 8 || mode == 9) {
        auto avg = [](u32x4 a, u32x4 b) { return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b); };
        for (; x + 4 <= end; x += 4) {
            u32x4 pred;
            if constexpr (mode == 0) pred = u32x4{} + 0xFF000000u;
            if constexpr (mode == 2) pred = load<u32x4>(up + x);
            if constexpr (mode == 3) pred = load<u32x4>(up + x + 1);
            if constexpr (mode == 4) pred = load<u32x4>(up + x - 1);
            if constexpr (mode == 8) pred = avg(load<u32x4>(up + x - 1), load<u32x4>(up + x));
            if constexpr (mode == 9) pred = avg(load<u32x4>(up + x), load<u32x4>(up + x + 1));
            store(row + x, load<u8x16>(row + x) + (u8x16)pred);
        }
    } else if constexpr (mode == 1) {
        const u8x16 zero = {};
        for (; x + 4 <= end; x += 4) {
            u8x16 v = load<u8x16>(row + x);
            v += __builtin_shufflevector(zero, v, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                         24, 25, 26, 27);
            v += __builtin_shufflevector(zero, v, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                         21, 22, 23);
            v += (u8x16)(u32x4{} + row[x - 1]);
            store(row + x, v);
        }
    }
#if KIVO_SSE2
    if constexpr (mode >= 5 && mode != 8 && mode != 9) {
        // Each pixel depends on the one before: one pixel per step, held in the low lane of a
        // vector, so the chain from one pixel to the next is a few vector operations.
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
        auto px = [](const uint32_t* p) { return _mm_cvtsi32_si128(int(*p)); };
        // The mean rounded down: the rounded-up one less the odd bit.
        auto avg = [one](__m128i a, __m128i b) {
            return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        };
        __m128i l = px(row + x - 1);
        for (; x < end; ++x) {
            __m128i pred;
            if constexpr (mode == 5) pred = avg(avg(l, px(up + x + 1)), px(up + x));
            if constexpr (mode == 6) pred = avg(l, px(up + x - 1));
            if constexpr (mode == 7) pred = avg(l, px(up + x));
            if constexpr (mode == 10)
                pred = avg(avg(l, px(up + x - 1)), avg(px(up + x), px(up + x + 1)));
            if constexpr (mode == 11) {
                // The sums of absolute differences of the four channels.
                const __m128i t = px(up + x), tl = px(up + x - 1);
                const int pl = _mm_cvtsi128_si32(_mm_sad_epu8(t, tl));
                const int pt = _mm_cvtsi128_si32(_mm_sad_epu8(l, tl));
                pred = pl < pt ? l : t;
            }
            if constexpr (mode == 12) {
                const __m128i sum =
                    _mm_add_epi16(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(px(up + x), zero));
                pred = _mm_packus_epi16(_mm_sub_epi16(sum, _mm_unpacklo_epi8(px(up + x - 1), zero)),
                                        zero);
            }
            if constexpr (mode == 13) {
                const __m128i a = _mm_unpacklo_epi8(avg(l, px(up + x)), zero);
                const __m128i diff = _mm_sub_epi16(a, _mm_unpacklo_epi8(px(up + x - 1), zero));
                // Halved towards zero, as the division of the definition does.
                const __m128i half =
                    _mm_srai_epi16(_mm_add_epi16(diff, _mm_srli_epi16(diff, 15)), 1);
                pred = _mm_packus_epi16(_mm_add_epi16(a, half), zero);
            }
            l = _mm_add_epi8(px(row + x), pred);
            row[x] = uint32_t(_mm_cvtsi128_si32(l));
        }
        return;
    }
#endif
    for (; x < end; ++x)
        row[x] = add_pixels(row[x], predict<mode>(row[x - 1], up[x], up[x + 1], up[x - 1]));
}

bool inverse_predictor(const Transform& t, uint32_t* px, int64_t w, int64_t h) {
    const int64_t bw = (w + (int64_t(1) << t.bits) - 1) >> t.bits;
    px[0] = add_pixels(px[0], 0xFF000000u);
    for (int64_t x = 1; x < w; ++x) px[x] = add_pixels(px[x], px[x - 1]);
    for (int64_t y = 1; y < h; ++y) {
        uint32_t* row = px + y * w;
        const uint32_t* up = row - w;
        const uint32_t* modes = t.data + (y >> t.bits) * bw;
        row[0] = add_pixels(row[0], up[0]);
        for (int64_t x = 1; x < w;) {
            int mode = int((modes[x >> t.bits] >> 8) & 15);
            if (mode > 13) return false;
            int64_t end = ((x >> t.bits) + 1) << t.bits;
            if (end > w) end = w;
            switch (mode) {
            case 0: run<0>(row, up, x, end); break;
            case 1: run<1>(row, up, x, end); break;
            case 2: run<2>(row, up, x, end); break;
            case 3: run<3>(row, up, x, end); break;
            case 4: run<4>(row, up, x, end); break;
            case 5: run<5>(row, up, x, end); break;
            case 6: run<6>(row, up, x, end); break;
            case 7: run<7>(row, up, x, end); break;
            case 8: run<8>(row, up, x, end); break;
            case 9: run<9>(row, up, x, end); break;
            case 10: run<10>(row, up, x, end); break;
            case 11: run<11>(row, up, x, end); break;
            case 12: run<12>(row, up, x, end); break;
            default: run<13>(row, up, x, end); break;
            }
            x = end;
        }
    }
    return true;
}

inline int8_t s8(uint32_t v) { return int8_t(uint8_t(v)); }

void inverse_color(const Transform& t, uint32_t* px, int64_t w, int64_t h) {
    const int64_t bw = (w + (int64_t(1) << t.bits) - 1) >> t.bits;
    for (int64_t y = 0; y < h; ++y) {
        uint32_t* row = px + y * w;
        const uint32_t* elems = t.data + (y >> t.bits) * bw;
        int64_t x = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Four pixels at a time in 16-bit lanes, each pixel's low lane holding B (and G above
        // it) and its high lane R (and A); blocks are at least four pixels wide, so the four
        // share one element. Only the low byte of each lane is kept, as the masks below do.
        for (; x + 4 <= w; x += 4) {
            const uint32_t e = elems[x >> t.bits];
            const int16_t g2r = s8(e), g2b = s8(e >> 8), r2b = s8(e >> 16);
            const i16x8 by_g = {g2b, g2r, g2b, g2r, g2b, g2r, g2b, g2r},
                        by_r = {r2b, 0, r2b, 0, r2b, 0, r2b, 0};
            const u32x4 p = load<u32x4>(row + x);
            const i16x8 lanes = (i16x8)p;
            const i16x8 g = lanes >> 8;
            // Products fit in 16 bits; sums wrap (unsigned lanes), their high bytes unused.
            u16x8 sum =
                (u16x8)lanes +
                (u16x8)((__builtin_shufflevector(g, g, 0, 0, 2, 2, 4, 4, 6, 6) * by_g) >> 5);
            const i16x8 r = (i16x8)(sum << 8) >> 8;
            sum += (u16x8)((__builtin_shufflevector(r, r, 1, 1, 3, 3, 5, 5, 7, 7) * by_r) >> 5);
            store(row + x, (p & 0xFF00FF00u) | ((u32x4)sum & 0x00FF00FFu));
        }
#endif
        for (; x < w; ++x) {
            uint32_t e = elems[x >> t.bits];
            int g2r = s8(e), g2b = s8(e >> 8), r2b = s8(e >> 16);
            uint32_t p = row[x];
            int g = s8(p >> 8);
            int r = int((p >> 16) & 0xFF) + ((g2r * g) >> 5);
            int b = int(p & 0xFF) + ((g2b * g) >> 5);
            b += (r2b * int(int8_t(uint8_t(r)))) >> 5;
            row[x] = (p & 0xFF00FF00u) | (uint32_t(r & 0xFF) << 16) | uint32_t(b & 0xFF);
        }
    }
}

void inverse_subtract_green(uint32_t* px, int64_t n) {
    int64_t i = 0;
    // Red and blue added in their own 16-bit halves, the carries masked off.
    for (; i + 4 <= n; i += 4) {
        const u32x4 p = load<u32x4>(px + i), g = (p >> 8) & 0xFF;
        store(px + i, (p & 0xFF00FF00u) | (((p & 0x00FF00FFu) + (g | g << 16)) & 0x00FF00FFu));
    }
    for (; i < n; ++i) {
        uint32_t p = px[i];
        uint32_t g = (p >> 8) & 0xFF;
        px[i] = (p & 0xFF00FF00u) | ((((p >> 16) + g) & 0xFF) << 16) | ((p + g) & 0xFF);
    }
}

// Expands packed indices right to left, bottom to top, so it can run in place.
void inverse_indexing(const Transform& t, const uint32_t* in, int64_t h, uint32_t* out) {
    const int64_t w = t.width;
    const int64_t cw = (w + (int64_t(1) << t.bits) - 1) >> t.bits;
    const int per = 1 << t.bits, bpp = 8 >> t.bits;
    const uint32_t mask = (1u << bpp) - 1;
    for (int64_t y = h - 1; y >= 0; --y) {
        for (int64_t x = w - 1; x >= 0; --x) {
            uint32_t g = (in[y * cw + (x >> t.bits)] >> 8) & 0xFF;
            uint32_t idx = t.bits ? (g >> ((x & (per - 1)) * bpp)) & mask : g;
            out[y * w + x] = t.data[idx];
        }
    }
}

} // namespace

bool apply_transform(const Transform& t, uint32_t* px, int64_t h, uint32_t* out) {
    switch (t.kind) {
    case Predictor: return inverse_predictor(t, px, t.width, h);
    case Color: inverse_color(t, px, t.width, h); return true;
    case Subtract_Green: inverse_subtract_green(px, t.width * h); return true;
    case Color_Indexing: inverse_indexing(t, px, h, out); return true;
    }
    return false;
}

} // namespace image::vp8l
