// Pictures between the video worker's decoders and its hand-over: the decoded picture record
// (three planes with their colour factors, packed pixels, or a system-decoded sample), the
// conversion of uncompressed AVI pictures, and the hand-over conversion: nearest-neighbour
// scaling to a width limit fused with the YUV, GBR or packed to RGBA or BGRA step, in integer
// arithmetic. Entry points: set_colour, convert_raw, to_pixels.
// Covered by media/frame/test/frame_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/avi/avi.h"
#include "media/sysdecode/convert.h"
#include "media/sysdecode/sysdecode.h"

namespace frame {

// One decoded picture; it points into buffers its decoder owns, valid until the next decode.
// All zero: no picture.
struct Video_Picture {
    std::span<const uint8_t> y, u, v; // Y, Cb, Cr; or G, B, R with planes_gbr
    int64_t y_stride = 0, chroma_stride = 0;
    int64_t width = 0, height = 0;
    int64_t chroma_x_shift = 0, chroma_y_shift = 0; // a chroma sample covers 2^shift luma samples
    // Colour factors in 1/256 units.
    int64_t cr_to_red = 0, cb_to_green = 0, cr_to_green = 0, cb_to_blue = 0;
    bool full_range = false; // luma 0..255 rather than 16..235
    bool planes_gbr = false; // the planes hold G, B and R: no colour conversion
    bool from_system = false;
    sysdecode::Sys_Frame system; // with from_system (its time and duration)
    // R, G, B, 255 for each of width x height pixels, rows top to bottom (the AVI decoders).
    std::span<const uint8_t> packed;
};

// The colour factors of BT.601 (or BT.709), scaled by 224/255 for a full-range picture.
void set_colour(Video_Picture& p, bool bt709, bool full_range);

// The pixels of an uncompressed AVI picture of the stream (24- or 32-bit RGB, or packed 4:2:2
// "YUY2", "YUYV", "UYVY") into out, which holds width x height x 4 bytes: None,
// Unsupported_Codec (a size or layout not handled) or Corrupt (too little data).
audio::Error convert_raw(const avi::Avi_Stream& s, std::span<const uint8_t> coded, uint8_t* out,
                         int64_t out_bytes);

// Whether to_pixels converts in 256-bit vectors (decided at start from the processor; the
// tests turn it off to compare with the scalar loop).
extern bool use_avx2;

// The picture as R, G, B, A (B, G, R, A with bgra) pixels at most max_w wide (0 or less: no
// limit), the height scaled with the width; from the caller's allocator. Pixels null when the
// picture is empty or memory runs out.
sysdecode::Converted to_pixels(const Video_Picture& p, int64_t max_w, bool bgra,
                               const base::Allocator& a);

} // namespace frame
