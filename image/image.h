// Picture library: format sniffing, one decoding entry for PNG, JPEG, GIF, BMP and WebP into
// premultiplied RGBA8, and the PNG writer. Entry points: sniff, decode, png_encode_rgba,
// inflate_bounded (and webp_decode in image/webp/webp.h for straight alpha).
// Covered by image/test/image_test.cpp and the per-format tests beside it.
#pragma once

#include <cstdint>
#include <span>

#include "flate/alloc.h"

namespace image {

using Allocator = flate::Allocator;

enum class Picture_Format : uint8_t { Unknown = 0, PNG = 1, JPEG = 2, GIF = 3, WebP = 4, BMP = 5 };

// A decoded picture: 4 × width × height bytes of RGBA rows, top to bottom. From decode() the
// colour channels are premultiplied by alpha; from webp_decode() alpha is straight. Pixels are
// owned by the caller and freed with the allocator that made them. All zero on failure.
struct Decoded_Image {
    uint8_t* pixels = nullptr;
    int64_t pixels_len = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// Shared limits (every decoder also checks its own header fields before allocating).
constexpr int64_t max_side = 16384;              // largest width or height of a result
constexpr int64_t max_pixels = 67108864;         // 64 Mi pixels: 256 MiB of RGBA
constexpr int64_t png_max_header_side = 1048576; // accepted in a PNG header before the final check

Picture_Format sniff(std::span<const uint8_t> data);

// Sniffs, decodes, validates the size and premultiplies. Intermediates of the PNG, JPEG and GIF
// decoders come from the calling thread's scratch arena (reset it between pictures); the pixels
// come from alloc. False with an all-zero record on any failure, with nothing left in alloc.
bool decode(std::span<const uint8_t> data, const Allocator& alloc, Decoded_Image& out);

// Frees a picture's pixels with the allocator that made them and zeroes the record.
void decoded_image_free(Decoded_Image& img, const Allocator& alloc);

struct Byte_Result {
    uint8_t* data = nullptr;
    int64_t len = 0;
    bool ok = false;
};

// Inflates one zlib stream (method 8, no preset dictionary, valid header check) into a new
// buffer of at most limit bytes from alloc. The Adler-32 trailer is not checked. On failure
// nothing stays allocated.
Byte_Result inflate_bounded(std::span<const uint8_t> data, int64_t limit, const Allocator& alloc);

// PNG file bytes (8-bit RGBA, Sub filter, one IDAT) of straight-alpha RGBA pixels, from alloc;
// empty when width or height is below 1 or pixels are too few.
Byte_Result png_encode_rgba(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                            const Allocator& alloc);

// The PNG CRC-32 of data, continuing from crc (start with 0).
uint32_t crc32(uint32_t crc, std::span<const uint8_t> data);

} // namespace image
