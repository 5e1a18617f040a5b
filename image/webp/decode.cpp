// WebP container: RIFF chunk walk, early size check, lossless and lossy images to RGBA with
// fancy chroma upsampling and the fixed-point colour conversion, and the ALPH alpha plane.
// Covered by image/webp/test/webp_test.cpp.
#include <cstring>

#include "image/decoders.h"
#include "image/simd.h"
#include "image/webp/webp.h"

namespace image {

uint8_t upsample_chroma(const uint8_t* c, int64_t stride, int64_t cw, int64_t ch, int64_t x, int64_t y) {
    const int64_t cx = x / 2, cy = y / 2;
    const int64_t nx = (x & 1) ? (cx + 1 < cw ? cx + 1 : cw - 1) : (x == 0 ? 0 : cx - 1);
    const int64_t ny = (y & 1) ? (cy + 1 < ch ? cy + 1 : ch - 1) : (y == 0 ? 0 : cy - 1);
    return uint8_t((9 * c[cy * stride + cx] + 3 * c[cy * stride + nx] + 3 * c[ny * stride + cx] +
                    c[ny * stride + nx] + 8) >> 4);
}

namespace {

inline uint8_t clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void yuv_to_rgb(int y, int u, int v, uint8_t* rgb) {
    const int yy = (y * 19077) >> 8;
    rgb[0] = clip8((yy + ((v * 26149) >> 8) - 14234) >> 6);
    rgb[1] = clip8((yy - ((u * 6419) >> 8) - ((v * 13320) >> 8) + 8708) >> 6);
    rgb[2] = clip8((yy + ((u * 33050) >> 8) - 17685) >> 6);
}

using namespace simd;

// The vertical half of the 9-3-3-1 filter for one output row: t[1 + c] = 3 × near[c] + far[c]
// for the chroma width cw, with the edge values repeated at t[0] and t[cw + 1].
void chroma_rows(const uint8_t* near, const uint8_t* far, int64_t cw, uint16_t* t) {
    int64_t c = 0;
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

// The colour conversion of 16 pixels in 16-bit lanes. Each product (v × k) >> 8 is split as
// v × (k >> 8) + ((v × (k & 255)) >> 8), exact and within 16 bits; the sums for R and G stay
// within signed 16 bits. B's sum reaches past 32,767: it is taken modulo 2^16, where its
// negative values land above 47,000 and its positive ones below 34,300.
inline void yuv16(u8x16 y8, u8x16 u8, u8x16 v8, u8x16& r, u8x16& g, u8x16& b) {
    i16x8 rr[2], gg[2], bb[2];
    for (int h = 0; h < 2; ++h) {
        const u16x8 y = (u16x8)(h ? widen_hi(y8) : widen_lo(y8));
        const u16x8 u = (u16x8)(h ? widen_hi(u8) : widen_lo(u8));
        const u16x8 v = (u16x8)(h ? widen_hi(v8) : widen_lo(v8));
        const u16x8 yy = y * 74 + ((y * 133) >> 8);
        rr[h] = (i16x8)(yy + v * 102 + ((v * 37) >> 8) - 14234) >> 6;
        gg[h] = (i16x8)(yy - (u * 25 + ((u * 19) >> 8)) - (v * 52 + (v >> 5)) + 8708) >> 6;
        const i16x8 bs = (i16x8)((u16x8)(yy + u * 129 + ((u * 26) >> 8) - 17685) >> 6);
        bb[h] = bs > 640 ? 0 : bs;
    }
    r = pack_u8(rr[0], rr[1]);
    g = pack_u8(gg[0], gg[1]);
    b = pack_u8(bb[0], bb[1]);
}

// One row of RGBA from Y and upsampled U and V rows, with alpha from a row or 255.
void yuv_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* alpha, int64_t w, uint8_t* out) {
    int64_t x = 0;
    for (; x + 16 <= w; x += 16, out += 64) {
        u8x16 r, g, b;
        yuv16(load<u8x16>(y + x), load<u8x16>(u + x), load<u8x16>(v + x), r, g, b);
        store_rgba(out, r, g, b, alpha ? load<u8x16>(alpha + x) : u8x16{} + 255);
    }
    for (; x < w; ++x, out += 4) {
        yuv_to_rgb(y[x], u[x], v[x], out);
        out[3] = alpha ? alpha[x] : 255;
    }
}

void unfilter_alpha(uint8_t* a, int64_t w, int64_t h, int filter) {
    if (filter == 0) return;
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = a + y * w;
        const uint8_t* up = row - w;
        for (int64_t x = 0; x < w; ++x) {
            int pred;
            if (x == 0 && y == 0) pred = 0;
            else if (y == 0) pred = row[x - 1];
            else if (x == 0) pred = up[0];
            else if (filter == 1) pred = row[x - 1];
            else if (filter == 2) pred = up[x];
            else pred = clip8(row[x - 1] + up[x] - up[x - 1]);
            row[x] = uint8_t(row[x] + pred);
        }
    }
}

} // namespace

uint8_t* decode_alpha_chunk(std::span<const uint8_t> payload, int64_t w, int64_t h, const Allocator& alloc) {
    if (payload.empty()) return nullptr;
    const int method = payload[0] & 3, filter = (payload[0] >> 2) & 3;
    if (method > 1) return nullptr;
    const int64_t n = w * h;
    uint8_t* plane = nullptr;
    if (method == 0) {
        if (int64_t(payload.size()) <= n) return nullptr;
        plane = static_cast<uint8_t*>(flate::alloc_bytes(alloc, size_t(n)));
        if (!plane) return nullptr;
        std::memcpy(plane, payload.data() + 1, size_t(n));
    } else {
        uint32_t* argb = nullptr;
        if (!decode_lossless_stream(payload.subspan(1), w, h, alloc, argb)) return nullptr;
        plane = static_cast<uint8_t*>(flate::alloc_bytes(alloc, size_t(n)));
        if (plane)
            for (int64_t i = 0; i < n; ++i) plane[i] = uint8_t(argb[i] >> 8);
        flate::free_bytes(alloc, argb, size_t(n) * 4);
        if (!plane) return nullptr;
    }
    unfilter_alpha(plane, w, h, filter);
    return plane;
}

bool webp_decode(std::span<const uint8_t> data, const Allocator& alloc, Decoded_Image& out) {
    out = Decoded_Image();
    const uint8_t* d = data.data();
    const int64_t n = int64_t(data.size());
    if (n < 20 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WEBP", 4) != 0) return false;
    std::span<const uint8_t> alpha, image;
    bool lossless = false;
    int64_t at = 12;
    for (;;) {
        if (n - at < 8) return false;
        const uint8_t* type = d + at;
        const int64_t size = le32(d + at + 4);
        if (size > n - at - 8) return false;
        std::span<const uint8_t> body(d + at + 8, size_t(size));
        if (std::memcmp(type, "ALPH", 4) == 0) {
            alpha = body;
        } else if (size > 0 && (std::memcmp(type, "VP8 ", 4) == 0 || std::memcmp(type, "VP8L", 4) == 0)) {
            image = body;
            lossless = type[3] == 'L';
            break;
        }
        at += 8 + size + (size & 1);
    }
    // Size from the chunk's own header, checked before anything is decoded.
    int64_t w = 0, h = 0;
    if (lossless && image.size() >= 5) {
        const uint32_t bits = le32(image.data() + 1);
        w = int64_t(bits & 0x3FFF) + 1;
        h = int64_t((bits >> 14) & 0x3FFF) + 1;
    } else if (!lossless && image.size() >= 10) {
        w = le16(image.data() + 6) & 0x3FFF;
        h = le16(image.data() + 8) & 0x3FFF;
    }
    if (w * h > max_pixels) return false;

    if (lossless) {
        uint32_t* argb = nullptr;
        if (decode_lossless(image, alloc, argb, w, h) != 0) return false;
        const int64_t size = 4 * w * h;
        auto* px = static_cast<uint8_t*>(flate::alloc_bytes(alloc, size_t(size)));
        if (px) {
            // ARGB words to R, G, B, A bytes: swap the red and blue bytes of each
            // little-endian word.
            for (int64_t i = 0; i < w * h; ++i) {
                const uint32_t p = argb[i];
                const uint32_t q = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
                std::memcpy(px + 4 * i, &q, 4);
            }
        }
        flate::free_bytes(alloc, argb, size_t(size));
        if (!px) return false;
        out = Decoded_Image{px, size, w, h};
        return true;
    }

    Lossy_Image img;
    if (decode_lossy(image, alloc, img) != 0) return false;
    w = img.width;
    h = img.height;
    const int64_t size = 4 * w * h;
    // The alpha plane first, so each row is written once with its alpha.
    uint8_t* a = nullptr;
    if (!alpha.empty()) {
        a = decode_alpha_chunk(alpha, w, h, alloc);
        if (!a) {
            lossy_image_destroy(img);
            return false;
        }
    }
    const int64_t cw = img.uv_stride, ch = (h + 1) / 2;
    auto* px = static_cast<uint8_t*>(flate::alloc_bytes(alloc, size_t(size)));
    // Upsampled U and V rows and the two vertical sums (with their edge copies).
    const size_t scratch = size_t(2 * w) + size_t(cw + 2) * 2 * sizeof(uint16_t);
    auto* rows = static_cast<uint8_t*>(flate::alloc_bytes(alloc, scratch));
    if (!px || !rows) {
        flate::free_bytes(alloc, px, size_t(size));
        flate::free_bytes(alloc, rows, scratch);
        flate::free_bytes(alloc, a, size_t(w * h));
        lossy_image_destroy(img);
        return false;
    }
    uint8_t* urow = rows;
    uint8_t* vrow = rows + w;
    uint16_t* tu = reinterpret_cast<uint16_t*>(rows + 2 * w);
    uint16_t* tv = tu + (cw + 2);
    for (int64_t y = 0; y < h; ++y) {
        // The 9-3-3-1 filter of upsample_chroma, with the neighbour row fixed per row.
        const int64_t cy = y / 2;
        const int64_t ny = (y & 1) ? (cy + 1 < ch ? cy + 1 : ch - 1) : (y == 0 ? 0 : cy - 1);
        chroma_rows(img.u + cy * cw, img.u + ny * cw, cw, tu);
        chroma_rows(img.v + cy * cw, img.v + ny * cw, cw, tv);
        chroma_columns(tu, w, urow);
        chroma_columns(tv, w, vrow);
        yuv_row(img.y + y * img.y_stride, urow, vrow, a ? a + y * w : nullptr, w, px + 4 * y * w);
    }
    flate::free_bytes(alloc, rows, scratch);
    flate::free_bytes(alloc, a, size_t(w * h));
    lossy_image_destroy(img);
    out = Decoded_Image{px, size, w, h};
    return true;
}

} // namespace image
