// WebP decoding (RFC 9649): the RIFF container, lossless (VP8L) images, lossy (VP8 key frame)
// images and the ALPH alpha plane, to straight-alpha RGBA. Entry point: webp_decode.
// Covered by image/webp/test/webp_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "flate/alloc.h"
#include "image/image.h"

namespace image {

// Decodes a still WebP file into straight-alpha RGBA; every intermediate comes from alloc and is
// freed before returning. False with an all-zero record on failure.
bool webp_decode(std::span<const uint8_t> data, const Allocator& alloc, Decoded_Image& out);

// The planes of a decoded lossy frame: luma width × height, chroma (width + 1) / 2 by
// (height + 1) / 2, rows y_stride and uv_stride bytes apart.
struct Lossy_Image {
    int64_t width = 0, height = 0;
    int64_t y_stride = 0, uv_stride = 0;
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    Allocator alloc;
    // The decoder's buffers that the planes lie in, freed by lossy_image_destroy.
    uint8_t* owned[3] = {};
    int64_t owned_size[3] = {};
};

// A VP8 key frame (the payload of a "VP8 " chunk) into Y, U and V planes. 0 on success.
int decode_lossy(std::span<const uint8_t> payload, const Allocator& alloc, Lossy_Image& out);
void lossy_image_destroy(Lossy_Image& img);

// A VP8L image (the payload of a "VP8L" chunk) into ARGB words (alpha in bits 24..31).
// 0 on success; the caller frees pixels (4 × width × height bytes) with alloc.
int decode_lossless(std::span<const uint8_t> payload, const Allocator& alloc, uint32_t*& pixels,
                    int64_t& width, int64_t& height);

// A VP8L image stream without its header, of a known size, as used by compressed alpha.
bool decode_lossless_stream(std::span<const uint8_t> data, int64_t width, int64_t height,
                            const Allocator& alloc, uint32_t*& pixels);

// The ALPH payload into width × height alpha bytes from alloc; nullptr on failure.
uint8_t* decode_alpha_chunk(std::span<const uint8_t> payload, int64_t width, int64_t height,
                            const Allocator& alloc);

// Fancy (9-3-3-1) chroma upsampling for luma position (x, y).
uint8_t upsample_chroma(const uint8_t* plane, int64_t stride, int64_t cw, int64_t ch, int64_t x,
                        int64_t y);

} // namespace image
