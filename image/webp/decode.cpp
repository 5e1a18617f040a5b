// WebP container: RIFF chunk walk, early size check, lossless and lossy images to RGBA with
// fancy chroma upsampling and the fixed-point colour conversion, and the ALPH alpha plane.
// Covered by image/webp/test/webp_test.cpp.
#include <cstring>

#include "image/decoders.h"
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
    auto* px = static_cast<uint8_t*>(flate::alloc_bytes(alloc, size_t(size)));
    if (!px) {
        lossy_image_destroy(img);
        return false;
    }
    const int64_t cw = img.uv_stride, ch = (h + 1) / 2;
    // Row by row: the 9-3-3-1 filter of upsample_chroma, with the neighbour row fixed per row.
    auto* urow = static_cast<uint8_t*>(flate::alloc_bytes(alloc, size_t(2 * w)));
    if (!urow) {
        flate::free_bytes(alloc, px, size_t(size));
        lossy_image_destroy(img);
        return false;
    }
    uint8_t* vrow = urow + w;
    for (int64_t y = 0; y < h; ++y) {
        const int64_t cy = y / 2;
        const int64_t ny = (y & 1) ? (cy + 1 < ch ? cy + 1 : ch - 1) : (y == 0 ? 0 : cy - 1);
        const uint8_t* plane[2] = {img.u, img.v};
        uint8_t* rows[2] = {urow, vrow};
        for (int k = 0; k < 2; ++k) {
            const uint8_t* near = plane[k] + cy * cw;
            const uint8_t* far = plane[k] + ny * cw;
            uint8_t* r = rows[k];
            for (int64_t x = 0; x < w; ++x) {
                const int64_t cx = x / 2;
                const int64_t nx = (x & 1) ? (cx + 1 < cw ? cx + 1 : cw - 1) : (x == 0 ? 0 : cx - 1);
                r[x] = uint8_t((9 * near[cx] + 3 * near[nx] + 3 * far[cx] + far[nx] + 8) >> 4);
            }
        }
        uint8_t* o = px + 4 * y * w;
        const uint8_t* yr = img.y + y * img.y_stride;
        for (int64_t x = 0; x < w; ++x, o += 4) {
            yuv_to_rgb(yr[x], urow[x], vrow[x], o);
            o[3] = 255;
        }
    }
    flate::free_bytes(alloc, urow, size_t(2 * w));
    if (!alpha.empty()) {
        uint8_t* a = decode_alpha_chunk(alpha, w, h, alloc);
        if (!a) {
            flate::free_bytes(alloc, px, size_t(size));
            lossy_image_destroy(img);
            return false;
        }
        for (int64_t i = 0; i < w * h; ++i) px[4 * i + 3] = a[i];
        flate::free_bytes(alloc, a, size_t(w * h));
    }
    lossy_image_destroy(img);
    out = Decoded_Image{px, size, w, h};
    return true;
}

} // namespace image
