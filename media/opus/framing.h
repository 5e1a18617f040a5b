// Opus packets (RFC 6716 section 3 and appendix B): the table-of-contents byte, the four frame
// count codes with padding, the self-delimited form of multistream packets; and the "OpusHead"
// identification header (RFC 7845 section 5.1).
// Source: framing.cpp. Covered by media/opus/test/framing_test.cpp.
#pragma once

#include <cstdint>

#include "media/audio/audio.h"

namespace opus {

inline constexpr int max_frames = 48;
inline constexpr int64_t max_packet_samples = 5760; // 120 ms at 48 kHz
inline constexpr int64_t max_frame_bytes = 1275;
inline constexpr int max_channels = 64;
inline constexpr int max_streams = 64;

struct Packet_Frames {
    uint8_t toc = 0;
    int64_t frame_count = 0;
    int64_t sizes[max_frames] = {};
    int64_t offsets[max_frames] = {};
    int64_t data_offset = 0; // bytes before the first frame
    int64_t end = 0;         // just after the last frame (where a following stream begins)
};

// Samples per frame at 48 kHz that the table-of-contents byte announces.
int64_t toc_frame_samples(uint8_t toc);

// Splits a packet into frames; false for a malformed one (frames then partly filled).
bool parse_packet(const uint8_t* data, int64_t len, bool self_delimited, Packet_Frames& frames);

// Samples at 48 kHz of a packet (its first stream), 0 when it does not parse.
int64_t packet_samples(const uint8_t* data, int64_t len, bool self_delimited);

struct Head {
    int64_t version = 0;
    int64_t channels = 0;
    int64_t pre_skip = 0;
    uint32_t input_rate = 0;
    int64_t output_gain = 0; // 1/256 dB
    int64_t mapping_family = 0;
    int64_t stream_count = 0;
    int64_t coupled_count = 0;
    uint8_t mapping[max_channels] = {}; // decoded channel of each output channel, 255 silence
};

// None, or Truncated, Not_Recognised, Unsupported_Codec, Bad_Header, Unsupported_Layout (head
// then zero-filled).
audio::Error parse_head(const uint8_t* data, int64_t len, Head& head);

} // namespace opus
