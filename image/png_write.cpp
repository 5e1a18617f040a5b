// PNG writer: 8-bit RGBA, Sub filter on every row, the whole zlib stream in one IDAT chunk.
// Covered by image/test/png_test.cpp.
#include <cstring>

#include "base/arena.h"
#include "flate/deflate.h"
#include "image/decoders.h"

namespace image {
namespace {

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Appends length, type, data and the CRC of type and data.
void chunk(flate::Byte_Buf& buf, const char* type, const uint8_t* data, int64_t len) {
    uint8_t head[8];
    put_be32(head, uint32_t(len));
    std::memcpy(head + 4, type, 4);
    flate::byte_buf_append(buf, head, 8);
    flate::byte_buf_append(buf, data, len);
    uint8_t crc[4];
    put_be32(crc, crc32(0, {buf.data + buf.len - len - 4, size_t(len + 4)}));
    flate::byte_buf_append(buf, crc, 4);
}

} // namespace

Byte_Result png_encode_rgba(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                            const Allocator& alloc) {
    if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return {};
    if (width > (INT64_MAX / 4) / height || int64_t(pixels.size()) < 4 * width * height) return {};
    const int64_t stride = 4 * width;
    base::Arena& arena = base::scratch();
    uint8_t* filtered = base::arena_array<uint8_t>(arena, size_t(height * (stride + 1)));
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* s = pixels.data() + y * stride;
        uint8_t* d = filtered + y * (stride + 1);
        d[0] = 1;
        std::memcpy(d + 1, s, 4);
        // Independent bytes: the compiler vectorises this loop.
        for (int64_t i = 4; i < stride; ++i) d[1 + i] = uint8_t(s[i] - s[i - 4]);
    }
    flate::Bytes z =
        flate::zlib_compress({filtered, size_t(height * (stride + 1))}, flate::scratch_allocator());
    flate::Byte_Buf buf = flate::byte_buf_make(alloc, z.len + 70);
    if (!buf.data) return {};
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    flate::byte_buf_append(buf, sig, 8);
    uint8_t ihdr[13];
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;
    ihdr[9] = 6;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    chunk(buf, "IHDR", ihdr, 13);
    chunk(buf, "IDAT", z.data, z.len);
    chunk(buf, "IEND", nullptr, 0);
    return Byte_Result{buf.data, buf.len, true};
}

} // namespace image
