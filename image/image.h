// Picture library: format sniffing, the size a file's header gives, one decoding entry for PNG,
// JPEG, GIF, BMP and WebP into premultiplied RGBA8, and the PNG writer. Entry points: sniff,
// picture_size, decode, png_encode_rgba, inflate_bounded (and webp_decode in image/webp/webp.h
// for straight alpha).
// Covered by image/test/image_test.cpp and the per-format tests beside it.
#pragma once

#include <cstdint>
#include <span>

#include "base/decode_error.h"
#include "base/mem.h"
#include "image/core/picture.h"

namespace image {

enum class Picture_Format : uint8_t { Unknown = 0, PNG = 1, JPEG = 2, GIF = 3, WebP = 4, BMP = 5 };

using Bytes_Result = base::Result<base::Array<uint8_t>, base::Decode_Error>;

Picture_Format sniff(std::span<const uint8_t> data);

// The width and height decode() would give, read from the header alone, so a caller can refuse
// a picture before any pixel memory is taken; false when the header does not say (an unknown
// format, a truncated header, a JPEG without a frame header).
bool picture_size(std::span<const uint8_t> data, int64_t* width, int64_t* height);

// Sniffs, decodes, validates the size and premultiplies. Intermediates of the PNG, JPEG and GIF
// decoders come from the calling thread's scratch arena (reset it between pictures); the pixels
// come from alloc. On failure (Unsupported for an unknown format) nothing is left in alloc.
Image_Result decode(std::span<const uint8_t> data, const base::Allocator& alloc);

// Inflates one zlib stream (method 8, no preset dictionary, valid header check) into a new
// buffer of at most limit bytes from alloc. The Adler-32 trailer is not checked. On failure
// nothing stays allocated.
Bytes_Result inflate_bounded(std::span<const uint8_t> data, int64_t limit,
                             const base::Allocator& alloc);

// The row filter every row of a written PNG uses: Sub (1), or Up (2), which screenshots use.
enum class Png_Filter : uint8_t { Sub = 1, Up = 2 };
// PNG file bytes (8-bit RGBA, one filter on every row, one IDAT) of straight-alpha RGBA pixels,
// from alloc; Bad_Data when width or height is below 1 or pixels are too few.
Bytes_Result png_encode_rgba(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                             const base::Allocator& alloc, Png_Filter filter = Png_Filter::Sub);

// The PNG CRC-32 of data, continuing from crc (start with 0).
uint32_t crc32(uint32_t crc, std::span<const uint8_t> data);

} // namespace image
