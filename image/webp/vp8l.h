// Internal records of the lossless decoder shared by its two source files.
#pragma once

#include <cstdint>
#include <span>

#include "image/webp/webp.h"

namespace image::vp8l {

enum Transform_Kind : uint8_t { Predictor = 0, Color = 1, Subtract_Green = 2, Color_Indexing = 3 };

struct Transform {
    Transform_Kind kind = Predictor;
    int bits = 0;             // block size bits, or packing bits for colour indexing
    uint32_t* data = nullptr; // sub-image or palette table
    int64_t data_len = 0;     // words
    int64_t width = 0;        // width of the image it applies to (before packing)
};

// Inverse transforms on pixels of `width` (coded width for colour indexing) × height, in place;
// colour indexing expands into out (full width). False on an invalid predictor mode.
bool apply_transform(const Transform& t, uint32_t* pixels, int64_t height, uint32_t* out);

// decode_lossless, telling whether it refused a simple prefix code for naming a symbol past its
// alphabet (another decoder leaves such a symbol out; the fuzz replay tells this refusal apart).
base::Result<Lossless_Image, base::Decode_Error>
decode_lossless_noting(std::span<const uint8_t> payload, const base::Allocator& alloc,
                       bool* past_alphabet);

} // namespace image::vp8l
