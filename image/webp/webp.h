// WebP decoding (RFC 9649): the RIFF container, lossless (VP8L) images, lossy (VP8 key frame)
// images and the ALPH alpha plane, to straight-alpha RGBA. Entry point: webp_decode.
// Covered by image/webp/test/webp_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/decode_error.h"
#include "base/mem.h"
#include "image/core/picture.h"

namespace image {

// Decodes a still WebP file into straight-alpha RGBA; every intermediate comes from alloc and is
// freed before returning. Unsupported for an animation.
Image_Result webp_decode(std::span<const uint8_t> data, const base::Allocator& alloc);

// The planes of a decoded lossy frame: luma width × height, chroma (width + 1) / 2 by
// (height + 1) / 2, rows y_stride and uv_stride bytes apart.
struct Lossy_Image {
    int64_t width = 0, height = 0;
    int64_t y_stride = 0, uv_stride = 0;
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    // The decoder's buffers that the planes lie in, freed by lossy_image_destroy.
    base::Array<uint8_t> owned[3];
    // A coefficient, or a block of them, larger than any encoder writes was met (a damaged or
    // made-up stream): the transforms then leave the range where VP8 decoders agree (16-bit
    // steps in some, 32-bit in others); this one computes them exactly. Also set for a frame that
    // enables segmentation without sending its segment values, which decoders fill in differently,
    // and for a partition whose first byte is 0xFF, which no encoder writes and after which the
    // entropy decoders of other implementations read different values.
    bool beyond_encoders = false;
};

// A VP8 key frame (the payload of a "VP8 " chunk) into Y, U and V planes.
base::Result<Lossy_Image, base::Decode_Error> decode_lossy(std::span<const uint8_t> payload,
                                                           const base::Allocator& alloc);

// Luma rows handed over as soon as they are final, with every chroma row their upsampling
// reads, while the frame is still being decoded (so that they are used while in cache): each
// call gives the next rows [y0, y1) of the planes in img (which owns nothing); together the
// calls cover the picture once, top to bottom.
struct Lossy_Rows {
    void (*rows)(void* ctx, const Lossy_Image& img, int64_t y0, int64_t y1) = nullptr;
    void* ctx = nullptr;
};
base::Result<Lossy_Image, base::Decode_Error>
decode_lossy(std::span<const uint8_t> payload, const base::Allocator& alloc, const Lossy_Rows& out);
void lossy_image_destroy(Lossy_Image& img);

// ARGB words (alpha in bits 24..31), width × height of them.
struct Lossless_Image {
    base::Array<uint32_t> argb;
    int64_t width = 0, height = 0;
};

// A VP8L image (the payload of a "VP8L" chunk).
base::Result<Lossless_Image, base::Decode_Error> decode_lossless(std::span<const uint8_t> payload,
                                                                 const base::Allocator& alloc);

// A VP8L image stream without its header, of a known size, as used by compressed alpha.
base::Result<base::Array<uint32_t>, base::Decode_Error>
decode_lossless_stream(std::span<const uint8_t> data, int64_t width, int64_t height,
                       const base::Allocator& alloc);

// The ALPH payload into width × height alpha bytes from alloc.
base::Result<base::Array<uint8_t>, base::Decode_Error>
decode_alpha_chunk(std::span<const uint8_t> payload, int64_t width, int64_t height,
                   const base::Allocator& alloc);

// Fancy (9-3-3-1) chroma upsampling for luma position (x, y).
uint8_t upsample_chroma(const uint8_t* plane, int64_t stride, int64_t cw, int64_t ch, int64_t x,
                        int64_t y);

} // namespace image
