// The size of a picture read from its header only: PNG's IHDR, GIF's screen (or first image),
// BMP's info header, JPEG's frame header, WebP's VP8, VP8L or VP8X header.
// Covered by image/test/image_test.cpp.
#include <algorithm>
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

// Walks the markers as the decoder does (bytes between segments passed over, scans skipped to
// the next marker) and takes the last frame header, as the decoder does.
bool jpeg_size(std::span<const uint8_t> data, int64_t* w, int64_t* h) {
    const uint8_t* d = data.data();
    const size_t n = data.size();
    size_t p = 2;
    bool found = false;
    while (p + 4 <= n) {
        if (d[p] != 0xFF) {
            ++p;
            continue;
        }
        const uint8_t m = d[p + 1];
        if (m == 0xFF) {
            ++p;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        if (m == 0xD9) break;
        size_t len = std::max<size_t>(load_be16(d + p + 2), 2);
        if ((m == 0xC0 || m == 0xC1 || m == 0xC2) && p + 9 <= n) {
            *h = load_be16(d + p + 5), *w = load_be16(d + p + 7);
            found = true;
        }
        size_t next = p + 2 + len;
        if (m == 0xDA) { // past the scan: the first FF that is not stuffing or a restart
            while (next + 1 < n && !(d[next] == 0xFF && d[next + 1] != 0x00 &&
                                     !(d[next + 1] >= 0xD0 && d[next + 1] <= 0xD7)))
                ++next;
        }
        p = next;
    }
    return found;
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
