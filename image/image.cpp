// Format sniffing, the decoding entry with its common tail (size check, premultiplication),
// the bounded zlib inflater and the CRC-32. Covered by image/test/image_test.cpp.
#include "image/image.h"

#include <cstring>

#include "base/bytes.h"
#include "base/simd.h"
#include "flate/buffer.h"
#include "flate/inflate.h"
#include "image/decoders.h"
#include "image/webp/webp.h"

namespace image {

using base::Decode_Error;

Picture_Format sniff(std::span<const uint8_t> d) {
    static const uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() >= 8 && std::memcmp(d.data(), png_sig, 8) == 0) return Picture_Format::PNG;
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Picture_Format::JPEG;
    if (d.size() >= 6 &&
        (std::memcmp(d.data(), "GIF87a", 6) == 0 || std::memcmp(d.data(), "GIF89a", 6) == 0))
        return Picture_Format::GIF;
    if (d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 &&
        std::memcmp(d.data() + 8, "WEBP", 4) == 0)
        return Picture_Format::WebP;
    if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') return Picture_Format::BMP;
    return Picture_Format::Unknown;
}

// Slack past an inflate limit: the decoder's fast loop then runs to the last bytes.
constexpr int64_t inflate_slack = 512;

// floor((c × a + 127) / 255) without a division; exact for all byte values.
static void premultiply_pixels(uint8_t* p, int64_t n) {
    for (int64_t i = 0; i < n; ++i, p += 4) {
        const uint32_t a = p[3];
        if (a == 255) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = p[k] * a + 127;
            p[k] = uint8_t((v + 1 + (v >> 8)) >> 8);
        }
    }
}

static void premultiply(uint8_t* p, int64_t n) {
    using namespace base::simd;
    // Four pixels at a time in 16-bit lanes (every step stays below 65,536); runs of opaque
    // pixels, all of every JPEG, are passed over whole.
    const u8x16 colour = {255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0};
    const u16x8 alpha_lane = {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF};
    auto opaque = [&](u8x16 px) {
        uint64_t half[2];
        store(half, px | colour);
        return (half[0] & half[1]) == ~uint64_t(0);
    };
    auto quad = [&](uint8_t* q) {
        const u8x16 px = load<u8x16>(q);
        if (opaque(px)) return;
        u16x8 lanes[2] = {(u16x8)widen_lo(px), (u16x8)widen_hi(px)};
        for (u16x8& c : lanes) {
            const u16x8 a = __builtin_shufflevector(c, c, 3, 3, 3, 3, 7, 7, 7, 7);
            const u16x8 v = c * a + 127;
            const u16x8 m = (v + 1 + (v >> 8)) >> 8;
            c = (c & alpha_lane) | (m & ~alpha_lane);
        }
        store(q, pack_u8((i16x8)lanes[0], (i16x8)lanes[1]));
    };
    int64_t i = 0;
    for (; i + 16 <= n; i += 16, p += 64) {
        if (opaque(load<u8x16>(p) & load<u8x16>(p + 16) & load<u8x16>(p + 32) &
                   load<u8x16>(p + 48)))
            continue;
        for (int k = 0; k < 4; ++k) quad(p + 16 * k);
    }
    for (; i + 4 <= n; i += 4, p += 16) quad(p);
    premultiply_pixels(p, n - i);
}

Image_Result decode(std::span<const uint8_t> data, const base::Allocator& alloc) {
    Image_Result r = base::decode_fail(Decode_Error::Unsupported);
    const Picture_Format format = sniff(data);
    switch (format) {
    case Picture_Format::Unknown: return r;
    case Picture_Format::PNG: r = png_decode_direct(data, alloc); break;
    case Picture_Format::JPEG: {
        auto s = jpeg_decode(data);
        if (!s) return base::decode_fail(s.error());
        r = jpeg_rgba(**s, alloc);
        break;
    }
    case Picture_Format::GIF: r = gif_decode(data, alloc); break;
    case Picture_Format::BMP: r = bmp_decode(data, alloc); break;
    case Picture_Format::WebP: r = webp_decode(data, alloc); break;
    }
    if (!r) return r;
    Decoded_Image& img = *r;
    // Every decoder refuses other sizes at its header; this guards the result whatever comes.
    if (!picture_size_ok(img.width, img.height) || img.pixels.len < 4 * img.width * img.height) {
        decoded_image_free(img);
        return base::decode_fail(Decode_Error::Too_Large);
    }
    // JPEG pictures are opaque throughout: nothing to premultiply.
    if (format != Picture_Format::JPEG) premultiply(img.pixels.data, img.width * img.height);
    return r;
}

Bytes_Result inflate_bounded(std::span<const uint8_t> data, int64_t limit,
                             const base::Allocator& alloc) {
    if (data.size() < 2) return base::decode_fail(Decode_Error::Truncated);
    if ((data[0] & 15) != 8 || (data[1] & 0x20) || (data[0] * 256 + data[1]) % 31 != 0)
        return base::decode_fail(Decode_Error::Bad_Data);
    if (limit < 0) return base::decode_fail(Decode_Error::Too_Large);
    base::Array<uint8_t> buf{};
    buf.alloc = alloc;
    if (!flate::reserve_exact(buf, limit + inflate_slack))
        return base::decode_fail(Decode_Error::No_Memory);
    if (auto st = flate::inflate_raw_into(data.subspan(2), buf, limit); !st) {
        base::array_free(buf);
        return base::decode_fail(st.error());
    }
    return buf;
}

namespace {

struct Crc_Tables {
    uint32_t t[8][256];
    Crc_Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

const Crc_Tables& crc_tables() {
    static const Crc_Tables t;
    return t;
}

} // namespace

uint32_t crc32(uint32_t crc, std::span<const uint8_t> data) {
    const auto& t = crc_tables().t;
    uint32_t c = ~crc;
    const uint8_t* p = data.data();
    size_t n = data.size();
    while (n >= 8) {
        uint32_t a = c ^ base::load_le32(p);
        uint32_t b = base::load_le32(p + 4);
        c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
            t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

} // namespace image
