// PNG writer: 8-bit RGBA, the Sub or the Up filter on every row, the whole zlib stream in one
// IDAT chunk.
// Covered by image/test/png_test.cpp.
#include <cstring>

#include "base/arena.h"
#include "base/bytes.h"
#include "flate/deflate.h"
#include "image/image.h"

namespace image {
namespace {

using base::Decode_Error;

// Appends length, type, data and the CRC of type and data; the buffer has room for them.
void chunk(base::Array<uint8_t>& buf, const char* type, const uint8_t* data, int64_t len) {
    uint8_t* p = base::array_extend(buf, 12 + len);
    base::store_be32(p, uint32_t(len));
    std::memcpy(p + 4, type, 4);
    if (len) std::memcpy(p + 8, data, size_t(len));
    base::store_be32(p + 8 + len, crc32(0, {p + 4, size_t(len + 4)}));
}

} // namespace

Bytes_Result png_encode_rgba(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                             const base::Allocator& alloc, Png_Filter filter) {
    // A PNG side is a 31-bit number.
    constexpr int64_t max_png_side = 0x7FFFFFFF;
    if (width < 1 || height < 1 || width > max_png_side || height > max_png_side)
        return base::decode_fail(Decode_Error::Bad_Data);
    if (width > (INT64_MAX / 4) / height) return base::decode_fail(Decode_Error::Too_Large);
    if (int64_t(pixels.size()) < 4 * width * height)
        return base::decode_fail(Decode_Error::Truncated);
    const int64_t stride = 4 * width;
    base::Arena& arena = base::scratch();
    uint8_t* filtered = base::arena_array<uint8_t>(arena, size_t(height * (stride + 1)));
    if (!filtered) return base::decode_fail(Decode_Error::No_Memory);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* s = pixels.data() + y * stride;
        uint8_t* d = filtered + y * (stride + 1);
        d[0] = uint8_t(filter);
        // Independent bytes: the compiler vectorises these loops. The row above the first
        // counts as zeros.
        if (filter == Png_Filter::Up) {
            if (y == 0) std::memcpy(d + 1, s, size_t(stride));
            else
                for (int64_t i = 0; i < stride; ++i) d[1 + i] = uint8_t(s[i] - s[i - stride]);
            continue;
        }
        std::memcpy(d + 1, s, 4);
        for (int64_t i = 4; i < stride; ++i) d[1 + i] = uint8_t(s[i] - s[i - 4]);
    }
    flate::Deflated z =
        flate::zlib_compress({filtered, size_t(height * (stride + 1))}, base::scratch_allocator());
    if (!z) return base::decode_fail(z.error());
    // Signature, the three chunks' framing and IHDR's 13 bytes: 8 + 3 × 12 + 13 = 57 bytes.
    base::Array<uint8_t> buf{};
    buf.alloc = alloc;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!base::array_reserve(buf, z->len + 57) || !base::array_append(buf, sig, 8))
        return base::decode_fail(Decode_Error::No_Memory);
    uint8_t ihdr[13];
    base::store_be32(ihdr, uint32_t(width));
    base::store_be32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;
    ihdr[9] = 6;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    chunk(buf, "IHDR", ihdr, 13);
    chunk(buf, "IDAT", z->data, z->len);
    chunk(buf, "IEND", nullptr, 0);
    return buf;
}

} // namespace image
