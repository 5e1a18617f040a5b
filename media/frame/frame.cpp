// The hand-over conversion and the uncompressed AVI pictures. Sampling is nearest-neighbour:
// output column x reads source column x × width / output width, found once per picture in a
// table, so each row is one pass of loads and integer colour arithmetic. Entry points in
// media/frame/frame.h; covered by media/frame/test/frame_test.cpp.
#include "media/frame/frame.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/cpu.h"

namespace frame {

bool use_avx2 = base::cpu_has_avx2();

namespace {

constexpr int64_t kMax_Raw_Side = 16384;
constexpr int64_t kMax_Raw_Pixels = 16777216;
// The most pixels a hand-over may carry: what the main process accepts (32768 on a side) is
// more than any decoder here makes, so this only stops a broken size from allocating.
constexpr int64_t kMax_Out_Pixels = int64_t(1) << 28;

uint8_t clamp255(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

// Limited-range BT.601 as the packed 4:2:2 pictures use it.
void yuv_pixel(int y, int u, int v, uint8_t* out) {
    const int64_t c = int64_t(y) * 298 - 4768;
    out[0] = clamp255((c + (v - 128) * 409 + 128) >> 8);
    out[1] = clamp255((c - (u - 128) * 100 - (v - 128) * 208 + 128) >> 8);
    out[2] = clamp255((c + (u - 128) * 516 + 128) >> 8);
    out[3] = 255;
}

inline uint32_t clamp_byte(int32_t v) { return uint32_t(std::clamp<int32_t>(v, 0, 255)); }

// A picture's colour factors applied to each sample value: luma with the rounding and the range
// offset in it, Cr's share of red and green, Cb's of green and blue.
struct Colour_Tables {
    int32_t luma[256], red[256], green_cb[256], green_cr[256], blue[256];
};

void colour_tables(const Video_Picture& p, Colour_Tables* t) {
    for (int32_t i = 0; i < 256; ++i) {
        t->luma[i] = int32_t(p.full_range ? i * 256 : i * 298 - 4768) + 128;
        t->red[i] = int32_t((i - 128) * p.cr_to_red);
        t->green_cb[i] = int32_t((i - 128) * p.cb_to_green);
        t->green_cr[i] = int32_t((i - 128) * p.cr_to_green);
        t->blue[i] = int32_t((i - 128) * p.cb_to_blue);
    }
}

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

inline __m256i byte8(const uint8_t* q) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
}

// Four chroma samples, each for two pixels.
inline __m256i byte4_twice(const uint8_t* q) {
    int v;
    std::memcpy(&v, q, 4);
    return _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(v)),
                                       _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
}

inline __m256i clamp_shifted(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(v, 8), _mm256_setzero_si256()),
                            _mm256_set1_epi32(255));
}

// One source row of Y, Cb, Cr to 32-bit pixels, w of them, in 256-bit vectors: the same integer
// arithmetic as the tables (each is a line: luma·k + offset, (chroma − 128)·factor), eight
// pixels at a time with the chroma sample of each (xs 0: one per pixel, 1: one per two), the
// last few as the tables do them.
void convert_row_avx2(const uint8_t* yr, const uint8_t* ur, const uint8_t* vr, int64_t w,
                      int64_t xs, const Video_Picture& p, const Colour_Tables& t, int ri, int bi,
                      uint32_t* out) {
    const __m256i luma_k = _mm256_set1_epi32(p.full_range ? 256 : 298);
    const __m256i luma_add = _mm256_set1_epi32(p.full_range ? 128 : 128 - 4768);
    const __m256i c128 = _mm256_set1_epi32(128), alpha = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i red_k = _mm256_set1_epi32(int32_t(p.cr_to_red));
    const __m256i gcb_k = _mm256_set1_epi32(int32_t(p.cb_to_green));
    const __m256i gcr_k = _mm256_set1_epi32(int32_t(p.cr_to_green));
    const __m256i blue_k = _mm256_set1_epi32(int32_t(p.cb_to_blue));
    int64_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i l = _mm256_add_epi32(_mm256_mullo_epi32(byte8(yr + x), luma_k), luma_add);
        const __m256i cb = _mm256_sub_epi32(xs ? byte4_twice(ur + (x >> 1)) : byte8(ur + x), c128);
        const __m256i cr = _mm256_sub_epi32(xs ? byte4_twice(vr + (x >> 1)) : byte8(vr + x), c128);
        const __m256i r = clamp_shifted(_mm256_add_epi32(l, _mm256_mullo_epi32(cr, red_k)));
        const __m256i g = clamp_shifted(_mm256_sub_epi32(
            _mm256_sub_epi32(l, _mm256_mullo_epi32(cb, gcb_k)), _mm256_mullo_epi32(cr, gcr_k)));
        const __m256i b = clamp_shifted(_mm256_add_epi32(l, _mm256_mullo_epi32(cb, blue_k)));
        __m256i px = _mm256_or_si256(alpha, _mm256_slli_epi32(g, 8));
        px = _mm256_or_si256(px, ri ? _mm256_slli_epi32(r, 16) : r);
        px = _mm256_or_si256(px, bi ? _mm256_slli_epi32(b, 16) : b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), px);
    }
    for (; x < w; ++x) {
        const int32_t l = t.luma[yr[x]];
        const uint8_t cb = ur[x >> xs], cr = vr[x >> xs];
        const uint32_t r = clamp_byte((l + t.red[cr]) >> 8);
        const uint32_t g = clamp_byte((l - t.green_cb[cb] - t.green_cr[cr]) >> 8);
        const uint32_t b = clamp_byte((l + t.blue[cb]) >> 8);
        out[x] = 0xFF000000u | r << (8 * ri) | g << 8 | b << (8 * bi);
    }
}

// Output pixel x takes converted pixel col[x] of the row: eight at a time by one gather.
void pick_avx2(const uint32_t* row, const int32_t* col, int64_t ow, uint8_t* out) {
    int64_t x = 0;
    for (; x + 8 <= ow; x += 8) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                            _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), at, 4));
    }
    for (; x < ow; ++x) base::store_le32(out + 4 * x, row[col[x]]);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Whether the planes hold every sample the conversion may read.
bool planes_cover(const Video_Picture& p) {
    if (p.y_stride < p.width || p.y.size() < size_t((p.height - 1) * p.y_stride + p.width))
        return false;
    const int64_t xs = std::min<int64_t>(p.chroma_x_shift, 63);
    const int64_t ys = std::min<int64_t>(p.chroma_y_shift, 63);
    if (xs < 0 || ys < 0 || p.chroma_stride < 0) return false;
    const size_t need =
        size_t(((p.height - 1) >> ys) * p.chroma_stride + ((p.width - 1) >> xs) + 1);
    return p.u.size() >= need && p.v.size() >= need;
}

} // namespace

void set_colour(Video_Picture& p, bool bt709, bool full_range) {
    if (bt709) {
        p.cr_to_red = 459, p.cb_to_green = 55, p.cr_to_green = 136, p.cb_to_blue = 541;
    } else {
        p.cr_to_red = 409, p.cb_to_green = 100, p.cr_to_green = 208, p.cb_to_blue = 516;
    }
    p.full_range = full_range;
    if (full_range) {
        // 224/255 rounded down: the large factors through 2^26, the small through 2^23.
        p.cr_to_red = p.cr_to_red * 58950535 >> 26;
        p.cb_to_blue = p.cb_to_blue * 58950535 >> 26;
        p.cb_to_green = p.cb_to_green * 7368928 >> 23;
        p.cr_to_green = p.cr_to_green * 7368928 >> 23;
    }
}

audio::Error convert_raw(const avi::Avi_Stream& s, std::span<const uint8_t> coded, uint8_t* out,
                         int64_t out_bytes) {
    const int64_t w = s.width, h = s.height < 0 ? -int64_t(s.height) : s.height;
    if (w < 1 || h < 1 || w > kMax_Raw_Side || h > kMax_Raw_Side || w * h > kMax_Raw_Pixels ||
        out_bytes < w * h * 4)
        return audio::Error::Unsupported_Codec;
    const uint8_t* src = coded.data();
    const int64_t n = int64_t(coded.size());
    if (s.compression != 0) {
        if (w % 2 != 0 || n < w * h * 2) return audio::Error::Corrupt;
        const bool uyvy = s.compression == avi::fourcc("UYVY");
        for (int64_t i = 0; i < w * h / 2; ++i) {
            const uint8_t* q = src + i * 4;
            const int y0 = uyvy ? q[1] : q[0], y1 = uyvy ? q[3] : q[2];
            const int u = uyvy ? q[0] : q[1], v = uyvy ? q[2] : q[3];
            yuv_pixel(y0, u, v, out + i * 8);
            yuv_pixel(y1, u, v, out + i * 8 + 4);
        }
        return audio::Error::None;
    }
    if (s.format.len < 16) return audio::Error::Unsupported_Codec;
    const int64_t bpp = base::load_le16(s.format.data + 14) / 8;
    if (bpp != 3 && bpp != 4) return audio::Error::Unsupported_Codec;
    const int64_t row = (w * bpp + 3) & ~int64_t(3);
    if (n < h * row) return audio::Error::Corrupt;
    const bool top_down = int32_t(base::load_le32(s.format.data + 8)) < 0;
    for (int64_t i = 0; i < h; ++i) {
        const uint8_t* r = src + (top_down ? i : h - 1 - i) * row;
        uint8_t* o = out + i * w * 4;
        for (int64_t x = 0; x < w; ++x, r += bpp, o += 4) {
            o[0] = r[2];
            o[1] = r[1];
            o[2] = r[0];
            o[3] = 255;
        }
    }
    return audio::Error::None;
}

sysdecode::Converted to_pixels(const Video_Picture& p, int64_t max_w, bool bgra,
                               const base::Allocator& a) {
    if (p.from_system) return sysdecode::convert(p.system, max_w, bgra, a);
    sysdecode::Converted c;
    const int64_t w = p.width, h = p.height;
    if (w <= 0 || h <= 0) return c;
    if (p.packed.empty() ? !planes_cover(p) : p.packed.size() < size_t(w * h * 4)) return c;
    int64_t ow = 0, oh = 0;
    sysdecode::output_size(w, h, max_w, &ow, &oh);
    if (ow <= 0 || oh <= 0 || ow > kMax_Out_Pixels / oh) return c;
    const size_t bytes = size_t(ow * oh * 4);
    auto* out = static_cast<uint8_t*>(base::mem_alloc(a, bytes));
    if (!out) return c;
    const int ri = bgra ? 2 : 0, bi = bgra ? 0 : 2;
    std::vector<int64_t> col(static_cast<size_t>(ow)), ccol(static_cast<size_t>(ow));
    const int64_t xs = std::min<int64_t>(p.chroma_x_shift, 63);
    const int64_t ys = std::min<int64_t>(p.chroma_y_shift, 63);
    for (int64_t x = 0; x < ow; ++x) {
        col[size_t(x)] = x * w / ow;
        ccol[size_t(x)] = col[size_t(x)] >> xs;
    }
    // Each sample's share of each colour, once per picture: the loop below only adds them.
    Colour_Tables t;
    if (p.packed.empty() && !p.planes_gbr) colour_tables(p, &t);
    // With AVX2 each source row that is sampled is converted whole in vectors, and the output
    // columns picked from it: the same pixels as the loop below.
    if (use_avx2 && p.packed.empty() && !p.planes_gbr && xs <= 1) {
        std::vector<uint32_t> row(static_cast<size_t>(w));
        std::vector<int32_t> col32(static_cast<size_t>(ow));
        for (int64_t x = 0; x < ow; ++x) col32[size_t(x)] = int32_t(col[size_t(x)]);
        for (int64_t oy = 0; oy < oh; ++oy) {
            const int64_t sy = oy * h / oh;
            uint8_t* o = out + oy * ow * 4;
            const uint8_t* yr = p.y.data() + sy * p.y_stride;
            const uint8_t* ur = p.u.data() + (sy >> ys) * p.chroma_stride;
            const uint8_t* vr = p.v.data() + (sy >> ys) * p.chroma_stride;
            if (ow == w) {
                convert_row_avx2(yr, ur, vr, w, xs, p, t, ri, bi, reinterpret_cast<uint32_t*>(o));
                continue;
            }
            convert_row_avx2(yr, ur, vr, w, xs, p, t, ri, bi, row.data());
            pick_avx2(row.data(), col32.data(), ow, o);
        }
        c.pixels = out;
        c.bytes = int64_t(bytes);
        c.width = ow;
        c.height = oh;
        return c;
    }
    for (int64_t oy = 0; oy < oh; ++oy) {
        const int64_t sy = oy * h / oh;
        uint8_t* o = out + oy * ow * 4;
        if (!p.packed.empty()) {
            const uint8_t* row = p.packed.data() + sy * w * 4;
            for (int64_t x = 0; x < ow; ++x, o += 4) {
                const uint8_t* s = row + col[size_t(x)] * 4;
                o[ri] = s[0];
                o[1] = s[1];
                o[bi] = s[2];
                o[3] = 255;
            }
            continue;
        }
        const uint8_t* yr = p.y.data() + sy * p.y_stride;
        const uint8_t* ur = p.u.data() + (sy >> ys) * p.chroma_stride;
        const uint8_t* vr = p.v.data() + (sy >> ys) * p.chroma_stride;
        if (p.planes_gbr) {
            for (int64_t x = 0; x < ow; ++x, o += 4) {
                o[ri] = vr[ccol[size_t(x)]];
                o[1] = yr[col[size_t(x)]];
                o[bi] = ur[ccol[size_t(x)]];
                o[3] = 255;
            }
            continue;
        }
        for (int64_t x = 0; x < ow; ++x, o += 4) {
            const int32_t l = t.luma[yr[col[size_t(x)]]];
            const uint8_t cb = ur[ccol[size_t(x)]], cr = vr[ccol[size_t(x)]];
            const uint32_t r = clamp_byte((l + t.red[cr]) >> 8);
            const uint32_t g = clamp_byte((l - t.green_cb[cb] - t.green_cr[cr]) >> 8);
            const uint32_t b = clamp_byte((l + t.blue[cb]) >> 8);
            base::store_le32(o, 0xFF000000u | r << (8 * ri) | g << 8 | b << (8 * bi));
        }
    }
    c.pixels = out;
    c.bytes = int64_t(bytes);
    c.width = ow;
    c.height = oh;
    return c;
}

} // namespace frame
