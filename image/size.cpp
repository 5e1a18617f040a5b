// The size of a picture read from its header only: PNG's IHDR, GIF's screen (or first image),
// BMP's info header, JPEG's frame header, WebP's VP8, VP8L or VP8X header.
// Covered by image/test/image_test.cpp.
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "image/image.h"

namespace image {

namespace {

using base::load_be16;
using base::load_be32;
using base::load_le16;
using base::load_le24;
using base::load_le32;

bool png_size(std::span<const uint8_t> d, int64_t* w, int64_t* h) {
    if (d.size() < 24 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) return false;
    *w = load_be32(d.data() + 16), *h = load_be32(d.data() + 20);
    return true;
}

// The logical screen, or the first image's size when the screen is empty (as the decoder does).
bool gif_size(std::span<const uint8_t> d, int64_t* w, int64_t* h) {
    if (d.size() < 13) return false;
    *w = load_le16(d.data() + 6), *h = load_le16(d.data() + 8);
    if (*w && *h) return true;
    size_t i = 13;
    if (d[10] & 0x80) i += 3u << ((d[10] & 7) + 1); // global colour table
    while (i < d.size()) {
        if (d[i] == 0x2C) { // image descriptor
            if (i + 9 > d.size()) return false;
            *w = load_le16(d.data() + i + 5), *h = load_le16(d.data() + i + 7);
            return true;
        }
        if (d[i] != 0x21 || i + 2 > d.size()) return false; // only extensions come before it
        i += 2;
        while (i < d.size() && d[i]) i += size_t(d[i]) + 1; // sub-blocks
        ++i;
    }
    return false;
}

bool bmp_size(std::span<const uint8_t> d, int64_t* w, int64_t* h) {
    if (d.size() < 26) return false;
    const uint32_t info = load_le32(d.data() + 14);
    if (info == 12) {
        *w = load_le16(d.data() + 18), *h = load_le16(d.data() + 20);
    } else {
        *w = int32_t(load_le32(d.data() + 18));
        *h = std::llabs(int64_t(int32_t(load_le32(d.data() + 22)))); // negative: top-down rows
    }
    return true;
}

bool jpeg_size(std::span<const uint8_t> d, int64_t* w, int64_t* h) {
    size_t i = 2;
    while (i + 4 <= d.size()) {
        if (d[i] != 0xFF) return false;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) { // markers without a length
            i += 2;
            continue;
        }
        const size_t len = load_be16(d.data() + i + 2);
        if (len < 2) return false;
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame) {
            if (i + 9 > d.size()) return false;
            *h = load_be16(d.data() + i + 5), *w = load_be16(d.data() + i + 7);
            return true;
        }
        if (m == 0xDA || m == 0xD9) return false; // scan data or the end before a frame header
        i += 2 + len;
    }
    return false;
}

bool webp_size(std::span<const uint8_t> d, int64_t* w, int64_t* h) {
    if (d.size() < 30) return false;
    const uint8_t* c = d.data() + 12;
    if (std::memcmp(c, "VP8 ", 4) == 0) {
        if (c[11] != 0x9D || c[12] != 0x01 || c[13] != 0x2A) return false;
        *w = load_le16(c + 14) & 0x3FFF, *h = load_le16(c + 16) & 0x3FFF;
        return true;
    }
    if (std::memcmp(c, "VP8L", 4) == 0) {
        if (c[8] != 0x2F) return false;
        const uint32_t bits = load_le32(c + 9);
        *w = int64_t(bits & 0x3FFF) + 1, *h = int64_t(bits >> 14 & 0x3FFF) + 1;
        return true;
    }
    if (std::memcmp(c, "VP8X", 4) == 0) {
        *w = int64_t(load_le24(c + 12)) + 1, *h = int64_t(load_le24(c + 15)) + 1;
        return true;
    }
    return false;
}

} // namespace

bool picture_size(std::span<const uint8_t> data, int64_t* width, int64_t* height) {
    int64_t w = 0, h = 0;
    bool ok = false;
    switch (sniff(data)) {
    case Picture_Format::PNG: ok = png_size(data, &w, &h); break;
    case Picture_Format::GIF: ok = gif_size(data, &w, &h); break;
    case Picture_Format::BMP: ok = bmp_size(data, &w, &h); break;
    case Picture_Format::JPEG: ok = jpeg_size(data, &w, &h); break;
    case Picture_Format::WebP: ok = webp_size(data, &w, &h); break;
    default: break;
    }
    if (!ok) return false;
    *width = w, *height = h;
    return true;
}

} // namespace image
