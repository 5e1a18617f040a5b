// Inter prediction: a macroblock's vectors turned into block predictions from a reference
// picture, with the six-tap filters of version 0 frames and the bilinear ones of the others.
// Pixels past the coded area come from an edge-extended copy of the block's reach (edge_area),
// so any vector is served. Entry points: predict_inter_mb, predict_inter_block.
// Covered by media/vp8/test/inter_test.cpp.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/simd.h"
#include "media/vp8/internal.h"

namespace vp8 {
namespace {

// The six-tap filters by eighth-pixel fraction; the signs are the same in every one:
// + - + + - +.
constexpr int16_t six_taps[8][6] = {
    {0, 0, 128, 0, 0, 0},     {0, -6, 123, 12, -1, 0},  {2, -11, 108, 36, -8, 1},
    {0, -9, 93, 50, -6, 0},   {3, -16, 77, 77, -16, 3}, {0, -6, 50, 93, -9, 0},
    {1, -8, 36, 108, -11, 2}, {0, -1, 12, 123, -6, 0},
};

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The source of a block: in place when what its filters read stays inside the coded area, else
// an edge-extended copy of the (size + 5)² pixels around it (the same pixels either way). The
// six-tap filters read 2 before and 3 after along a filtered direction, the bilinear ones 1
// after; a direction without a fraction reads the block's own pixels only (the vector forms
// read further, into the border, but those lanes are never kept).
[[gnu::noinline]] const uint8_t* edge_window(Decoder& d, const Plane& ref, int64_t x, int64_t y,
                                             int size);

inline const uint8_t* block_source(Decoder& d, const Plane& ref, int64_t x, int64_t y, int size,
                                   int fx, int fy, bool bilinear, int64_t& stride) {
    const int before_x = fx && !bilinear ? 2 : 0, before_y = fy && !bilinear ? 2 : 0;
    const int after_x = fx ? (bilinear ? 1 : 3) : 0, after_y = fy ? (bilinear ? 1 : 3) : 0;
    if (x - before_x >= 0 && y - before_y >= 0 && x + size + after_x <= ref.width &&
        y + size + after_y <= ref.height) [[likely]] {
        stride = ref.stride;
        return ref.at(x, y);
    }
    stride = 32;
    return edge_window(d, ref, x, y, size);
}

// The (size + 5)² pixels around the block at (x, y), each from the reference at coordinates
// clamped into the coded area, in edge_area (rows 32 bytes apart); the block's first pixel.
const uint8_t* edge_window(Decoder& d, const Plane& ref, int64_t x, int64_t y, int size) {
    const int n = size + 5;
    const int64_t x0 = x - 2;
    // Of each line of the window: the columns left of the coded area (copies of its first
    // pixel), those inside it, those right of it (copies of its last pixel).
    const int64_t left = x0 < 0 ? (-x0 < n ? -x0 : n) : 0;
    const int64_t inside_end =
        ref.width - x0 < n ? (ref.width - x0 > left ? ref.width - x0 : left) : n;
    for (int r = 0; r < n; ++r) {
        int64_t sy = y - 2 + r;
        sy = sy < 0 ? 0 : sy >= ref.height ? ref.height - 1 : sy;
        const uint8_t* line = ref.at(0, sy);
        uint8_t* out = d.edge_area + 32 * r;
        if (left == 0 && inside_end == n) {
            // 32 bytes at once: past the window they stay inside the line's right border.
            std::memcpy(out, line + x0, 32);
            continue;
        }
        std::memset(out, line[0], size_t(left));
        if (inside_end > left) std::memcpy(out + left, line + x0 + left, size_t(inside_end - left));
        std::memset(out + inside_end, line[ref.width - 1], size_t(n - inside_end));
    }
    return d.edge_area + 2 * 32 + 2;
}

template <int Size>
void copy_rows(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss) {
    for (int r = 0; r < Size; ++r) std::memcpy(dst + r * ds, src + r * ss, Size);
}

void copy_block(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int size) {
    if (size == 16) copy_rows<16>(dst, ds, src, ss);
    else if (size == 8) copy_rows<8>(dst, ds, src, ss);
    else copy_rows<4>(dst, ds, src, ss);
}

// One pass of a six-tap filter over rows × size pixels, step 1 (across) or the stride (down).
void six_pass(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int64_t step, int rows,
              int size, const int16_t* t) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < size; ++c) {
            const uint8_t* s = src + r * ss + c;
            const int v = s[-2 * step] * t[0] + s[-step] * t[1] + s[0] * t[2] + s[step] * t[3] +
                          s[2 * step] * t[4] + s[3 * step] * t[5];
            dst[r * ds + c] = clamp255((v + 64) >> 7);
        }
}

void bilinear_pass(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int64_t step, int rows,
                   int size, int f) {
    const int a = 128 - 16 * f, b = 16 * f;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < size; ++c) {
            const uint8_t* s = src + r * ss + c;
            dst[r * ds + c] = uint8_t((s[0] * a + s[step] * b + 64) >> 7);
        }
}

#if KIVO_SSE2
// The same passes eight lanes at a time in unsigned 16-bit arithmetic: the positive taps' sum
// (at most 37,485) and the negative taps' (at most 4,845) apart, their difference taken with a
// saturating subtract, which clamps below at 0 as the pass does; the pack clamps above at 255.
struct Six_Taps {
    __m128i t0, t1, t2, t3, t4, t5; // magnitudes
};
inline Six_Taps six_taps_of(int f) {
    const int16_t* t = six_taps[f];
    return {_mm_set1_epi16(t[0]), _mm_set1_epi16(int16_t(-t[1])), _mm_set1_epi16(t[2]),
            _mm_set1_epi16(t[3]), _mm_set1_epi16(int16_t(-t[4])), _mm_set1_epi16(t[5])};
}
inline __m128i widen8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}
// Eight outputs from the six rows or columns around them (each widened to 16 bits).
inline __m128i six8(__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m128i p4, __m128i p5,
                    const Six_Taps& t) {
    const __m128i pos =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(p0, t.t0), _mm_mullo_epi16(p2, t.t2)),
                      _mm_add_epi16(_mm_mullo_epi16(p3, t.t3), _mm_mullo_epi16(p5, t.t5)));
    const __m128i neg = _mm_add_epi16(_mm_mullo_epi16(p1, t.t1), _mm_mullo_epi16(p4, t.t4));
    return _mm_srli_epi16(_mm_subs_epu16(_mm_add_epi16(pos, _mm_set1_epi16(64)), neg), 7);
}
inline __m128i six8_across(const uint8_t* s, const Six_Taps& t) {
    return six8(widen8(s - 2), widen8(s - 1), widen8(s), widen8(s + 1), widen8(s + 2),
                widen8(s + 3), t);
}
inline __m128i six8_down(const uint8_t* s, int64_t ss, const Six_Taps& t) {
    return six8(widen8(s - 2 * ss), widen8(s - ss), widen8(s), widen8(s + ss), widen8(s + 2 * ss),
                widen8(s + 3 * ss), t);
}
// Stores the low size (4, 8 or 16: two halves) bytes of the packed lanes.
inline void store_lanes(uint8_t* dst, __m128i lo, __m128i hi, int size) {
    const __m128i v = _mm_packus_epi16(lo, hi);
    if (size == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    else if (size == 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    else {
        const uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(dst, &w, 4);
    }
}

void six_across_sse2(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int rows, int size,
                     int f) {
    const Six_Taps t = six_taps_of(f);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * ss;
        const __m128i lo = six8_across(s, t);
        const __m128i hi = size == 16 ? six8_across(s + 8, t) : _mm_setzero_si128();
        store_lanes(dst + r * ds, lo, hi, size);
    }
}

void six_down_sse2(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int rows, int size,
                   int f) {
    const Six_Taps t = six_taps_of(f);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * ss;
        const __m128i lo = six8_down(s, ss, t);
        const __m128i hi = size == 16 ? six8_down(s + 8, ss, t) : _mm_setzero_si128();
        store_lanes(dst + r * ds, lo, hi, size);
    }
}

inline __m128i bil8(__m128i a, __m128i b, __m128i wa, __m128i wb) {
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)),
                      _mm_set1_epi16(64)),
        7);
}

void bilinear_sse2(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int64_t step, int rows,
                   int size, int f) {
    const __m128i wa = _mm_set1_epi16(int16_t(128 - 16 * f)), wb = _mm_set1_epi16(int16_t(16 * f));
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * ss;
        const __m128i lo = bil8(widen8(s), widen8(s + step), wa, wb);
        const __m128i hi =
            size == 16 ? bil8(widen8(s + 8), widen8(s + 8 + step), wa, wb) : _mm_setzero_si128();
        store_lanes(dst + r * ds, lo, hi, size);
    }
}
#endif

// The block from its source: copy, one or two six-tap passes, or two bilinear passes.
template <bool Native>
void predict_from(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int fx, int fy,
                  int size, bool bilinear) {
    if (fx == 0 && fy == 0) {
        copy_block(dst, ds, src, ss, size);
        return;
    }
    // Intermediate rows for the two-pass forms, 16 bytes apart. The vector forms fill eight
    // of them for a four-pixel block, as the second pass reads eight.
    alignas(16) uint8_t tmp[21 * 16];
    [[maybe_unused]] const int inner = size == 4 ? 8 : size;
    if (bilinear) {
#if KIVO_SSE2
        if (Native) {
            bilinear_sse2(tmp, 16, src, ss, 1, size + 1, inner, fx);
            bilinear_sse2(dst, ds, tmp, 16, 16, size, size, fy);
            return;
        }
#endif
        bilinear_pass(tmp, 16, src, ss, 1, size + 1, size, fx);
        bilinear_pass(dst, ds, tmp, 16, 16, size, size, fy);
        return;
    }
#if KIVO_SSE2
    if (Native) {
        if (fy == 0) {
            six_across_sse2(dst, ds, src, ss, size, size, fx);
        } else if (fx == 0) {
            six_down_sse2(dst, ds, src, ss, size, size, fy);
        } else {
            six_across_sse2(tmp, 16, src - 2 * ss, ss, size + 5, inner, fx);
            six_down_sse2(dst, ds, tmp + 2 * 16, 16, size, size, fy);
        }
        return;
    }
#endif
    if (fy == 0) {
        six_pass(dst, ds, src, ss, 1, size, size, six_taps[fx]);
    } else if (fx == 0) {
        six_pass(dst, ds, src, ss, ss, size, size, six_taps[fy]);
    } else {
        six_pass(tmp, 16, src - 2 * ss, ss, 1, size + 5, size, six_taps[fx]);
        six_pass(dst, ds, tmp + 2 * 16, 16, 16, size, size, six_taps[fy]);
    }
}

template <bool Native>
void block(Decoder& d, uint8_t* dst, int64_t ds, const Plane& ref, int64_t x, int64_t y, int fx,
           int fy, int size) {
    int64_t ss;
    const bool bilinear = d.version != 0;
    const uint8_t* src = block_source(d, ref, x, y, size, fx, fy, bilinear, ss);
    predict_from<Native>(dst, ds, src, ss, fx, fy, size, bilinear);
}

} // namespace

void predict_inter_block(Decoder& d, uint8_t* dst, int64_t ds, const Plane& ref, int64_t x,
                         int64_t y, int fx, int fy, int size) {
    block<true>(d, dst, ds, ref, x, y, fx, fy, size);
}

void portable::predict_inter_block(Decoder& d, uint8_t* dst, int64_t ds, const Plane& ref,
                                   int64_t x, int64_t y, int fx, int fy, int size) {
    block<false>(d, dst, ds, ref, x, y, fx, fy, size);
}

void predict_inter_mb(Decoder& d, const Mb_Info& m, int64_t row, int64_t col, const Picture& ref,
                      const Picture& cur) {
    const bool full_pixel = d.version == 3;
    const Plane* chroma_ref[2] = {&ref.u, &ref.v};
    const Plane* chroma_cur[2] = {&cur.u, &cur.v};
    if (m.y_mode != Split_Mv) {
        const int r = m.mv.row, c = m.mv.col;
        predict_inter_block(d, cur.y.at(16 * col, 16 * row), cur.y.stride, ref.y,
                            16 * col + (c >> 2), 16 * row + (r >> 2), (c & 3) * 2, (r & 3) * 2, 16);
        // The same numbers as eighth pixels of the chroma plane.
        int cr = r, cc = c;
        if (full_pixel) cr &= ~7, cc &= ~7;
        for (int k = 0; k < 2; ++k)
            predict_inter_block(d, chroma_cur[k]->at(8 * col, 8 * row), chroma_cur[k]->stride,
                                *chroma_ref[k], 8 * col + (cc >> 3), 8 * row + (cr >> 3), cc & 7,
                                cr & 7, 8);
        return;
    }
    for (int j = 0; j < 16; ++j) {
        const int r = m.sub_mvs[j].row, c = m.sub_mvs[j].col;
        const int bx = 4 * (j & 3), by = 4 * (j >> 2);
        predict_inter_block(d, cur.y.at(16 * col + bx, 16 * row + by), cur.y.stride, ref.y,
                            16 * col + bx + (c >> 2), 16 * row + by + (r >> 2), (c & 3) * 2,
                            (r & 3) * 2, 4);
    }
    // Each chroma 4 × 4 block takes the average of the four luma vectors it covers, rounded to
    // nearest with halves away from zero.
    auto average = [](int s) { return s >= 0 ? (2 * s + 4) / 8 : (2 * s - 4) / 8; };
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k) {
            const int b = 8 * i + 2 * k;
            const Mv* v = m.sub_mvs;
            int cr = average(v[b].row + v[b + 1].row + v[b + 4].row + v[b + 5].row);
            int cc = average(v[b].col + v[b + 1].col + v[b + 4].col + v[b + 5].col);
            if (full_pixel) cr &= ~7, cc &= ~7;
            for (int p = 0; p < 2; ++p)
                predict_inter_block(d, chroma_cur[p]->at(8 * col + 4 * k, 8 * row + 4 * i),
                                    chroma_cur[p]->stride, *chroma_ref[p],
                                    8 * col + 4 * k + (cc >> 3), 8 * row + 4 * i + (cr >> 3),
                                    cc & 7, cr & 7, 4);
        }
}

} // namespace vp8
