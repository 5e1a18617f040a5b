// Internal records of the lossless decoder shared by its two source files.
#pragma once

#include <cstdint>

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

// How many simple prefix codes this thread refused for naming a symbol past their alphabet
// (another decoder leaves such a symbol out; the fuzz replay tells this refusal apart by it).
int64_t simple_codes_refused();

} // namespace image::vp8l
