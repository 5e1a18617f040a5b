// WebP container: RIFF chunk walk, early size check, lossless and lossy images to RGBA with
// fancy chroma upsampling and the fixed-point colour conversion, and the ALPH alpha plane.
// Covered by image/webp/test/webp_test.cpp.
#include <cstring>

#include "base/bytes.h"
#include "base/simd.h"
#include "image/webp/webp.h"
#include "image/webp/yuv.h"

namespace image {

using base::Decode_Error;

uint8_t upsample_chroma(const uint8_t* c, int64_t stride, int64_t cw, int64_t ch, int64_t x,
                        int64_t y) {
    const int64_t cx = x / 2, cy = y / 2;
    const int64_t nx = (x & 1) ? (cx + 1 < cw ? cx + 1 : cw - 1) : (x == 0 ? 0 : cx - 1);
    const int64_t ny = (y & 1) ? (cy + 1 < ch ? cy + 1 : ch - 1) : (y == 0 ? 0 : cy - 1);
    return uint8_t((9 * c[cy * stride + cx] + 3 * c[cy * stride + nx] + 3 * c[ny * stride + cx] +
                    c[ny * stride + nx] + 8) >>
                   4);
}

namespace {

inline uint8_t clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

using namespace base::simd;

// Running sums along a row: row[x] += row[x - 1] from x = 1, sixteen bytes at a time (each
// vector's prefix sums by doubling shifts, plus the last sum before it).
void add_left(uint8_t* row, int64_t w) {
    if (w < 2) return;
    uint8_t carry = row[0];
    int64_t x = 1;
    for (; x + 16 <= w; x += 16) {
        u8x16 v = load<u8x16>(row + x);
        const u8x16 z = {};
        v += __builtin_shufflevector(z, v, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                     29, 30);
        v += __builtin_shufflevector(z, v, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                     28, 29);
        v += __builtin_shufflevector(z, v, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                     26, 27);
        v += __builtin_shufflevector(z, v, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                     23);
        v += carry;
        store(row + x, v);
        carry = v[15];
    }
    for (; x < w; ++x) row[x] = carry = uint8_t(row[x] + carry);
}

void unfilter_alpha(uint8_t* a, int64_t w, int64_t h, int filter) {
    if (filter == 0) return;
    // The first row predicts from the left (its first pixel from 0), the first column from above.
    add_left(a, w);
    for (int64_t y = 1; y < h; ++y) {
        uint8_t* row = a + y * w;
        const uint8_t* up = row - w;
        row[0] = uint8_t(row[0] + up[0]);
        if (filter == 1) {
            add_left(row, w);
        } else if (filter == 2) {
            int64_t x = 1;
            for (; x + 16 <= w; x += 16) store(row + x, load<u8x16>(row + x) + load<u8x16>(up + x));
            for (; x < w; ++x) row[x] = uint8_t(row[x] + up[x]);
        } else {
            for (int64_t x = 1; x < w; ++x)
                row[x] = uint8_t(row[x] + clip8(row[x - 1] + up[x] - up[x - 1]));
        }
    }
}

} // namespace

base::Result<base::Array<uint8_t>, Decode_Error>
decode_alpha_chunk(std::span<const uint8_t> payload, int64_t w, int64_t h,
                   const base::Allocator& alloc) {
    if (payload.empty()) return base::decode_fail(Decode_Error::Truncated);
    const int method = payload[0] & 3, filter = (payload[0] >> 2) & 3;
    if (method > 1) return base::decode_fail(Decode_Error::Bad_Data);
    const int64_t n = w * h;
    base::Array<uint8_t> plane{};
    plane.alloc = alloc;
    if (method == 0) {
        if (int64_t(payload.size()) <= n) return base::decode_fail(Decode_Error::Truncated);
        if (!base::array_append(plane, payload.data() + 1, n))
            return base::decode_fail(Decode_Error::No_Memory);
    } else {
        auto argb = decode_lossless_stream(payload.subspan(1), w, h, alloc);
        if (!argb) return base::decode_fail(argb.error());
        const uint32_t* px = argb->data;
        uint8_t* out = base::array_extend(plane, n);
        if (out) {
            // The green byte of each word.
            int64_t i = 0;
            for (; i + 8 <= n; i += 8) {
                const u16x8 g = __builtin_convertvector(
                    __builtin_shufflevector(load<u32x4>(px + i) >> 8, load<u32x4>(px + i + 4) >> 8,
                                            0, 1, 2, 3, 4, 5, 6, 7),
                    u16x8);
                store(out + i, __builtin_convertvector(g & 0xFF, u8x8));
            }
            for (; i < n; ++i) out[i] = uint8_t(px[i] >> 8);
        }
        base::array_free(*argb);
        if (!out) return base::decode_fail(Decode_Error::No_Memory);
    }
    unfilter_alpha(plane.data, w, h, filter);
    return plane;
}

Image_Result webp_decode(std::span<const uint8_t> data, const base::Allocator& alloc) {
    const uint8_t* d = data.data();
    const int64_t n = int64_t(data.size());
    auto fail = [](Decode_Error e) { return Image_Result(base::decode_fail(e)); };
    if (n >= 12 && (std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WEBP", 4) != 0))
        return fail(Decode_Error::Bad_Data);
    if (n < 20) return fail(Decode_Error::Truncated);
    std::span<const uint8_t> alpha, image;
    // An ALPH chunk was seen: an empty one is a damaged plane, not a picture without alpha.
    bool has_alpha = false;
    bool lossless = false, animated = false;
    int64_t at = 12;
    for (;;) {
        // The end of the data without an image chunk: an animation has its frames in ANMF
        // chunks, which are not decoded; anything else was cut short.
        if (n - at < 8) return fail(animated ? Decode_Error::Unsupported : Decode_Error::Truncated);
        const uint8_t* type = d + at;
        const int64_t size = base::load_le32(d + at + 4);
        if (size > n - at - 8) return fail(Decode_Error::Truncated);
        std::span<const uint8_t> body(d + at + 8, size_t(size));
        if (std::memcmp(type, "ALPH", 4) == 0) {
            alpha = body;
            has_alpha = true;
        } else if (std::memcmp(type, "ANIM", 4) == 0 || std::memcmp(type, "ANMF", 4) == 0) {
            animated = true;
        } else if (size > 0 &&
                   (std::memcmp(type, "VP8 ", 4) == 0 || std::memcmp(type, "VP8L", 4) == 0)) {
            image = body;
            lossless = type[3] == 'L';
            break;
        }
        at += 8 + size + (size & 1);
    }
    // Size from the chunk's own header, checked before anything is decoded.
    int64_t w = 0, h = 0;
    if (lossless && image.size() >= 5) {
        const uint32_t bits = base::load_le32(image.data() + 1);
        w = int64_t(bits & 0x3FFF) + 1;
        h = int64_t((bits >> 14) & 0x3FFF) + 1;
    } else if (!lossless && image.size() >= 10) {
        w = base::load_le16(image.data() + 6) & 0x3FFF;
        h = base::load_le16(image.data() + 8) & 0x3FFF;
    }
    if (w * h > max_pixels) return fail(Decode_Error::Too_Large);

    if (lossless) {
        auto ll = decode_lossless(image, alloc);
        if (!ll) return fail(ll.error());
        w = ll->width;
        h = ll->height;
        auto pixels = picture_alloc(w, h, alloc);
        if (pixels) {
            // ARGB words to R, G, B, A bytes: swap the red and blue bytes of each
            // little-endian word.
            const uint32_t* argb = ll->argb.data;
            uint8_t* px = pixels->data;
            int64_t i = 0;
            for (; i + 4 <= w * h; i += 4) {
                const u32x4 p = load<u32x4>(argb + i);
                store(px + 4 * i, (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16));
            }
            for (; i < w * h; ++i) {
                const uint32_t p = argb[i];
                base::store_le32(px + 4 * i,
                                 (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16));
            }
        }
        base::array_free(ll->argb);
        if (!pixels) return fail(pixels.error());
        return Decoded_Image{*pixels, w, h};
    }

    if (image.size() < 10 || !picture_size_ok(w, h)) {
        // No size to allocate by: the frame's own decoding says what is wrong with it.
        auto lossy = decode_lossy(image, alloc);
        if (!lossy) return fail(lossy.error());
        lossy_image_destroy(*lossy);
        return fail(picture_size_error(w, h));
    }
    // The alpha plane first, so each row is written once with its alpha, as it is decoded.
    base::Array<uint8_t> a{};
    if (has_alpha) {
        auto plane = decode_alpha_chunk(alpha, w, h, alloc);
        if (!plane) {
            // A frame that is itself damaged is reported as such, before its alpha.
            auto lossy = decode_lossy(image, alloc);
            if (!lossy) return fail(lossy.error());
            lossy_image_destroy(*lossy);
            return fail(plane.error());
        }
        a = *plane;
    }
    const int64_t cw = (w + 1) / 2;
    auto pixels = picture_alloc(w, h, alloc);
    // Upsampled U and V rows and the two vertical sums (with their edge copies).
    base::Array<uint8_t> rows{};
    rows.alloc = alloc;
    if (!pixels || !base::array_extend(rows, 2 * w + (cw + 2) * 2 * int64_t(sizeof(uint16_t)))) {
        if (pixels) base::array_free(*pixels);
        base::array_free(rows);
        base::array_free(a);
        return fail(Decode_Error::No_Memory);
    }
    struct Output {
        uint8_t* px;
        const uint8_t* alpha;
        uint8_t* urow;
        uint8_t* vrow;
        uint16_t* tu;
        uint16_t* tv;
    } o;
    o.px = pixels->data;
    o.alpha = a.data;
    o.urow = rows.data;
    o.vrow = rows.data + w;
    o.tu = reinterpret_cast<uint16_t*>(rows.data + 2 * w);
    o.tv = o.tu + (cw + 2);
    Lossy_Rows sink;
    sink.ctx = &o;
    sink.rows = [](void* ctx, const Lossy_Image& img, int64_t y0, int64_t y1) {
        const Output& o = *static_cast<const Output*>(ctx);
        const int64_t w = img.width, cw = (w + 1) / 2, ch = (img.height + 1) / 2;
        const int64_t cs = img.uv_stride;
        for (int64_t y = y0; y < y1; ++y) {
            // The 9-3-3-1 filter of upsample_chroma, with the neighbour row fixed per row.
            const int64_t cy = y / 2;
            const int64_t ny = (y & 1) ? (cy + 1 < ch ? cy + 1 : ch - 1) : (y == 0 ? 0 : cy - 1);
            vp8::chroma_rows(img.u + cy * cs, img.u + ny * cs, cw, o.tu);
            vp8::chroma_rows(img.v + cy * cs, img.v + ny * cs, cw, o.tv);
            vp8::chroma_columns(o.tu, w, o.urow);
            vp8::chroma_columns(o.tv, w, o.vrow);
            vp8::yuv_row(img.y + y * img.y_stride, o.urow, o.vrow,
                         o.alpha ? o.alpha + y * w : nullptr, w, o.px + 4 * y * w);
        }
    };
    auto lossy = decode_lossy(image, alloc, sink);
    base::array_free(rows);
    base::array_free(a);
    if (!lossy) {
        base::array_free(*pixels);
        return fail(lossy.error());
    }
    lossy_image_destroy(*lossy);
    return Decoded_Image{*pixels, w, h};
}

} // namespace image
