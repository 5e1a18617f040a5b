// A caption as it travels from the helper to the main process: a 64-byte head of counts,
// sizes and the play area, the text, 24-byte runs, 72-byte lines and the pictures with their
// pixels, all little-endian. The reader checks every count and range against the bytes there
// and drops the whole caption on any fault. Entry points: caption_encode, caption_decode.
// Covered by media/confined/test/answers_test.cpp and the fuzz target
// media/confined/test/answer_fuzz.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/video/video_worker.h"

namespace confined {

inline constexpr int64_t caption_head_bytes = 64;
inline constexpr int64_t run_record_bytes = 24;
inline constexpr int64_t line_record_bytes = 72;
// The most pictures a caption carries, and the bounds of each.
inline constexpr int64_t max_caption_pictures = 64;
inline constexpr int64_t max_caption_picture_side = 16384;
inline constexpr int64_t max_caption_picture_offset = 65536;
inline constexpr int64_t max_caption_area = 32768;

std::vector<uint8_t> caption_encode(const video::Caption& c);
// True with *out filled (freed first) when the bytes are a valid caption; false leaves *out
// empty. Flags read as 0 or 1, an alignment of 10 or more as 2, floats that are NaN or of a
// magnitude of 10^7 or more as 0, the picture area clamped to 0..32768.
bool caption_decode(std::span<const uint8_t> bytes, video::Caption* out);

} // namespace confined
