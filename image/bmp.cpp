// BMP decoder: core and info headers, palettes, bit-field masks, uncompressed rows of 1 to 32
// bits, RLE8 and RLE4, bottom-up and top-down. Covered by image/test/bmp_test.cpp.
#include <cstring>

#include "base/bytes.h"
#include "image/decoders.h"

namespace image {
namespace {

using base::Decode_Error;
using base::load_le16;
using base::load_le32;

// Compression values of the header.
enum : uint32_t {
    Bi_Rgb = 0,
    Bi_Rle8 = 1,
    Bi_Rle4 = 2,
    Bi_Bitfields = 3,
    Bi_Jpeg = 4,
    Bi_Png = 5,
    Bi_Alphabitfields = 6
};

struct Mask {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

Mask make_mask(uint32_t m) {
    Mask r;
    r.mask = m;
    if (!m) return r;
    r.shift = __builtin_ctz(m);
    uint32_t v = m >> r.shift;
    while (v & 1) {
        r.bits++;
        v >>= 1;
    }
    return r;
}

inline uint8_t apply(const Mask& m, uint32_t px, uint8_t if_zero) {
    if (!m.mask) return if_zero;
    uint32_t v = (px & m.mask) >> m.shift;
    if (m.bits >= 8) return uint8_t(v >> (m.bits - 8));
    uint32_t max = (1u << m.bits) - 1;
    v &= max;
    return uint8_t((v * 255 + max / 2) / max);
}

} // namespace

Image_Result bmp_decode(std::span<const uint8_t> data, const base::Allocator& alloc) {
    const uint8_t* d = data.data();
    const int64_t n = int64_t(data.size());
    auto fail = [](Decode_Error e) { return Image_Result(base::decode_fail(e)); };
    if (n >= 2 && (d[0] != 'B' || d[1] != 'M')) return fail(Decode_Error::Bad_Data);
    if (n < 26) return fail(Decode_Error::Truncated);
    const int64_t pix_off = load_le32(d + 10);
    const int64_t hsize = load_le32(d + 14);
    if (hsize < 12) return fail(Decode_Error::Bad_Data);
    if (n < 14 + hsize) return fail(Decode_Error::Truncated);
    const bool core = hsize == 12;
    if (!core && n < 50) return fail(Decode_Error::Truncated);
    int64_t width, height;
    int bits;
    uint32_t compression = 0, colors_used = 0;
    if (core) {
        width = load_le16(d + 18);
        height = int16_t(load_le16(d + 20));
        bits = int(load_le16(d + 24));
    } else {
        width = int32_t(load_le32(d + 18));
        height = int32_t(load_le32(d + 22));
        bits = int(load_le16(d + 28));
        compression = load_le32(d + 30);
        colors_used = load_le32(d + 46);
    }
    const bool masked = compression == Bi_Bitfields || compression == Bi_Alphabitfields;
    if (masked && n < 66) return fail(Decode_Error::Truncated);
    const bool top_down = height < 0;
    const int64_t h = top_down ? -height : height;
    if (!picture_size_ok(width, h)) return fail(picture_size_error(width, h));

    // Palette: zero-filled, so indices without an entry give transparent black.
    uint8_t palette[256][4] = {};
    if (bits <= 8) {
        int64_t count =
            (colors_used >= 1 && colors_used <= 256) ? colors_used : (int64_t(1) << bits);
        if (count > 256) count = 256;
        int entry = core ? 3 : 4;
        int64_t at = 14 + hsize;
        for (int64_t i = 0; i < count && at + entry <= n; ++i, at += entry) {
            palette[i][0] = d[at + 2];
            palette[i][1] = d[at + 1];
            palette[i][2] = d[at];
            palette[i][3] = 255;
        }
    }
    Mask r, g, b, a;
    if (masked) {
        r = make_mask(load_le32(d + 54));
        g = make_mask(load_le32(d + 58));
        b = make_mask(load_le32(d + 62));
        if ((compression == Bi_Alphabitfields || hsize >= 56) && n >= 70)
            a = make_mask(load_le32(d + 66));
    } else if (bits == 16) {
        r = make_mask(0x7C00);
        g = make_mask(0x03E0);
        b = make_mask(0x001F);
    }
    const bool rle = compression == Bi_Rle8 || compression == Bi_Rle4;
    if (compression == Bi_Jpeg || compression == Bi_Png) return fail(Decode_Error::Unsupported);
    if (!rle && compression != Bi_Rgb && !masked) return fail(Decode_Error::Bad_Data);

    // Uncompressed rows must all be present; checked before the picture is allocated.
    const int64_t stride = (bits * width + 31) / 32 * 4;
    const int64_t used = (bits * width + 7) / 8;
    if (!rle) {
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
            bits != 32)
            return fail(Decode_Error::Bad_Data);
        if (pix_off < 0 || pix_off + stride * (h - 1) + used > n)
            return fail(Decode_Error::Truncated);
    } else if (pix_off > n - 2) {
        return fail(Decode_Error::Truncated);
    }
    auto pixels = picture_alloc(width, h, alloc);
    if (!pixels) return fail(pixels.error());
    uint8_t* px = pixels->data;
    std::memset(px, 0, size_t(pixels->len));
    if (rle) {
        const bool rle4 = compression == Bi_Rle4;
        int64_t i = pix_off, x = 0, row = 0;
        auto put = [&](int idx) {
            if (x < width) {
                int64_t y = top_down ? row : h - 1 - row;
                std::memcpy(px + 4 * (y * width + x), palette[idx], 4);
            }
            ++x;
        };
        while (n - i >= 2 && row < h) {
            uint8_t count = d[i], value = d[i + 1];
            i += 2;
            if (count > 0) {
                for (int k = 0; k < count && x < width; ++k)
                    put(rle4 ? ((k & 1) ? value & 15 : value >> 4) : value);
                continue;
            }
            if (value == 0) {
                ++row;
                x = 0;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                if (n - i >= 2) {
                    x += d[i];
                    row += d[i + 1];
                    i += 2;
                }
            } else {
                int64_t bytes = rle4 ? (value + 1) / 2 : value;
                for (int k = 0; k < value; ++k) {
                    int64_t at = i + (rle4 ? k / 2 : k);
                    if (at >= n) break;
                    put(rle4 ? ((k & 1) ? d[at] & 15 : d[at] >> 4) : d[at]);
                }
                i += bytes + (bytes & 1);
            }
        }
        return Decoded_Image{*pixels, width, h};
    }

    const bool masked32 = bits == 32 && r.mask != 0;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* s = d + pix_off + (top_down ? y : h - 1 - y) * stride;
        uint8_t* o = px + 4 * y * width;
        if (bits <= 8) {
            const int per = 8 / bits, m = (1 << bits) - 1;
            for (int64_t x = 0; x < width; ++x, o += 4) {
                int idx = (s[x / per] >> (8 - bits * (1 + x % per))) & m;
                std::memcpy(o, palette[idx], 4);
            }
        } else if (bits == 24 || (bits == 32 && !masked32)) {
            const int step = bits / 8;
            for (int64_t x = 0; x < width; ++x, o += 4, s += step)
                o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = 255;
        } else {
            for (int64_t x = 0; x < width; ++x, o += 4) {
                uint32_t v = bits == 16 ? load_le16(s + 2 * x) : load_le32(s + 4 * x);
                o[0] = apply(r, v, 0);
                o[1] = apply(g, v, 0);
                o[2] = apply(b, v, 0);
                o[3] = apply(a, v, 255);
            }
        }
    }
    return Decoded_Image{*pixels, width, h};
}

} // namespace image
