// The decoded picture every decoder of the picture library gives, the limits they share, and the
// size check each makes on its header before it takes pixel memory. Below both image/ and
// image/webp/, which use it.
// Covered by image/test/image_test.cpp.
#pragma once

#include <cstdint>

#include "base/decode_error.h"
#include "base/mem.h"

namespace image {

// 4 × width × height bytes of RGBA rows, top to bottom, in the allocator that pixels remembers
// (the caller's). From decode() the colour channels are premultiplied by alpha; from
// webp_decode() alpha is straight.
struct Decoded_Image {
    base::Array<uint8_t> pixels;
    int64_t width = 0;
    int64_t height = 0;
};

using Image_Result = base::Result<Decoded_Image, base::Decode_Error>;

// Shared limits.
constexpr int64_t max_side = 16384;      // largest width or height of a result
constexpr int64_t max_pixels = 67108864; // 64 Mi pixels: 256 MiB of RGBA

// Whether a picture of w × h is one we decode: each side 1..max_side, at most max_pixels. Every
// decoder asks this of its header's size before it allocates anything that size scales.
inline bool picture_size_ok(int64_t w, int64_t h) {
    return w >= 1 && h >= 1 && w <= max_side && h <= max_side && w * h <= max_pixels;
}

// Too_Large for sides past the limits, Bad_Data for an empty side.
inline base::Decode_Error picture_size_error(int64_t w, int64_t h) {
    return w < 1 || h < 1 ? base::Decode_Error::Bad_Data : base::Decode_Error::Too_Large;
}

// 4 × w × h bytes from alloc for a picture's pixels (len set); No_Memory when refused.
base::Result<base::Array<uint8_t>, base::Decode_Error> picture_alloc(int64_t w, int64_t h,
                                                                     const base::Allocator& alloc);

// Frees a picture's pixels with the allocator that made them and zeroes the record.
void decoded_image_free(Decoded_Image& img);

} // namespace image
