// Apple Lossless (ALAC) frames: the magic cookie of the codec configuration and the decoding of
// one frame (its single-channel, channel-pair and low-frequency elements with their adaptive
// Golomb-Rice residuals, adaptive linear prediction, stereo unmixing and shifted low bytes) into
// interleaved integers in WAVE channel order. Source: alac.cpp. Covered by
// media/alac/test/alac_test.cpp and, on ffmpeg's files, media/mp4sound/test/mp4sound_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"

namespace alac {

// The magic cookie (big-endian fields).
struct Alac_Config {
    uint32_t frame_length = 0;
    uint8_t compatible_version = 0;
    uint8_t bit_depth = 0;
    uint8_t pb = 0, mb = 0, kb = 0; // the adaptive Golomb-Rice parameters
    uint8_t channels = 0;
    uint16_t max_run = 0;
    uint32_t max_frame_bytes = 0;
    uint32_t avg_bit_rate = 0;
    uint32_t sample_rate = 0;
};

inline constexpr uint32_t max_frame_length = 65536;
inline constexpr int max_channels = 8;

// The cookie from a codec configuration: 24 bytes bare, or after a 4-byte version and flags
// word when 28 bytes or more are given. False for fewer than 24 bytes or values not decoded
// here (frame length 1 to 65536, 1 to 8 channels, depth 16, 20, 24 or 32, kb 1 to 30).
bool parse_config(const uint8_t* p, int64_t n, Alac_Config* out);

struct Alac_Decoder {
    Alac_Config config;
    int32_t* predictor = nullptr; // residuals, then prediction in place
    int32_t* mix_u = nullptr;     // the element's first channel
    int32_t* mix_v = nullptr;     // its second
    uint16_t* shift = nullptr;    // shifted-off low bytes, two a sample for a pair
    base::Allocator allocator{};
};

// Buffers for frames of the config's length; false when they cannot be had (nothing held).
bool decoder_init(Alac_Decoder& d, const Alac_Config& c, const base::Allocator& a);
void decoder_free(Alac_Decoder& d);

// Decodes one frame into pcm (channels x frame length integers, interleaved, right-aligned at
// the bit depth) and returns its samples per channel, or -1 for a frame refused: a coupling or
// program-config element, a sample count of 0 or above the frame length, an effective sample
// width outside 1..32, elements of different sample counts, a read past the end of the bytes,
// or channels that do not add up to the stream's.
int64_t decode_frame(Alac_Decoder& d, const uint8_t* data, int64_t size, int32_t* pcm);

} // namespace alac
