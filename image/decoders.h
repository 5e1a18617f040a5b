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

// The 8-bit picture in the scratch arena; with rgba given, RGBA pixels from that allocator
// instead (the decoding entry's result, without widening afterwards).
bool png_decode(std::span<const uint8_t> data, Picture& out, const Allocator* rgba = nullptr);
bool png_decode_rgba(const Picture& pic, const Allocator& alloc, Decoded_Image& out);

struct Jpeg_State;
Jpeg_State* jpeg_decode(std::span<const uint8_t> data);
bool jpeg_rgba(const Jpeg_State& state, const Allocator& alloc, Decoded_Image& out);
// Width, height and component count of a decoded state (for tests).
void jpeg_info(const Jpeg_State& state, int64_t& width, int64_t& height, int& components);

bool gif_decode(std::span<const uint8_t> data, const Allocator& alloc, Decoded_Image& out);
bool bmp_decode(std::span<const uint8_t> data, const Allocator& alloc, Decoded_Image& out);

// Big-endian and little-endian reads; callers check bounds first.
inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint32_t le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }

} // namespace image
