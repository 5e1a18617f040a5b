// The steps of decoding one key frame by hand, for a caller that takes the frame's rows as they
// are reconstructed rather than a whole picture from decode (the still-picture decoder of
// image/webp/lossy.cpp). In order: resize_frame, picture_acquire into current, key_frame_reset,
// bool_init of the first partition, parse_header, then (when the frame is filtered)
// filter_levels_compute, decode_mb_rows with a Row_Hook, and filter_row a macroblock row behind
// the rows. The rest of the decoder's steps stay in media/vp8/internal.h.
// Covered by image/webp/test/webp_test.cpp and media/vp8/test/frame_test.cpp.
#pragma once

#include <cstdint>

#include "media/vp8/vp8.h"

namespace vp8 {

// Frame buffers (frame.cpp).
[[nodiscard]] bool resize_frame(Decoder& d, int64_t width, int64_t height);
// A free slot (its planes made if missing), or -1 when none is free or memory runs out.
int64_t picture_acquire(Decoder& d);

// The frame header (header.cpp): bytes after the frame tag (and a key frame's start code and
// size), their count, the first partition's size. first_partition is already started.
void key_frame_reset(Decoder& d);
[[nodiscard]] bool parse_header(Decoder& d, const uint8_t* bytes, int64_t count, int64_t first_size,
                                Refresh& r);

// All macroblock rows of the frame into pictures[current] (rows.cpp); d.row_hook hears of each.
void decode_mb_rows(Decoder& d);

// The loop filter (loopfilter.cpp): each macroblock's level from the header, then one row of
// macroblocks filtered in place. A row may be filtered once the row below it is decoded:
// prediction reads only unfiltered pixels.
void filter_levels_compute(Decoder& d);
void filter_row(const Decoder& d, const Picture& pic, int64_t row);

} // namespace vp8
