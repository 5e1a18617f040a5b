// The per-format decoders behind image::decode, each giving straight-alpha RGBA.
// Covered by image/test/*_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "image/image.h"

namespace image {

// An 8-bit picture of 1 to 4 channels in the scratch arena (PNG, JPEG intermediates).
struct Picture {
    uint8_t* data = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    int channels = 0;
};

using Picture_Result = base::Result<Picture, base::Decode_Error>;

// The 8-bit picture in the scratch arena, and its widening to RGBA pixels from alloc.
Picture_Result png_decode(std::span<const uint8_t> data);
Image_Result png_decode_rgba(const Picture& pic, const base::Allocator& alloc);
// Both at once, the 8-bit samples written straight into the RGBA result (the decoding entry's
// way, without a widening pass).
Image_Result png_decode_direct(std::span<const uint8_t> data, const base::Allocator& alloc);

struct Jpeg_State;
base::Result<Jpeg_State*, base::Decode_Error> jpeg_decode(std::span<const uint8_t> data);
Image_Result jpeg_rgba(const Jpeg_State& state, const base::Allocator& alloc);
// Width, height and component count of a decoded state (for tests).
void jpeg_info(const Jpeg_State& state, int64_t& width, int64_t& height, int& components);

Image_Result gif_decode(std::span<const uint8_t> data, const base::Allocator& alloc);
Image_Result bmp_decode(std::span<const uint8_t> data, const base::Allocator& alloc);

} // namespace image
