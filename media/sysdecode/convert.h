// System-decoded pictures (packed BGRx) turned into the RGBA or BGRA pixels the video worker
// hands over, shrunk to a width limit: averaged 2 x 2 when both sides at least halve, else
// sampled. Large pictures are split in bands over a small process-wide pool. Entry point:
// convert. Covered by media/sysdecode/test/convert_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/sysdecode/sysdecode.h"

namespace sysdecode {

struct Converted {
    uint8_t* pixels = nullptr; // width x height x 4 bytes from the caller's allocator, no padding
    int64_t bytes = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// Sampled pixels (columns x rows x factor²) below which the caller converts alone.
inline constexpr int64_t band_min_pixels = 300000;
// Rows a band has at least.
inline constexpr int64_t band_min_rows = 32;

// The output size for a picture of w x h under a width limit (0 or less: none): the limit and
// the height scaled with it (at least 1) when the picture is wider, else the picture's own.
void output_size(int64_t w, int64_t h, int64_t max_w, int64_t* out_w, int64_t* out_h);

// Converts a packed B, G, R, x frame at the output size (a planar one gives nothing: the
// hand-over of media/frame converts those). The buffer is zero-filled and left so when a size
// is not positive or the frame's bytes do not cover its rows; pixels is null only when the
// buffer could not be allocated. Each pixel is R, G, B, 255 (B, G, R, 255 with bgra).
Converted convert(const Sys_Frame& frame, int64_t max_w, bool bgra, const base::Allocator& a);

// The pool's thread count (made on first use): min(processors - 1, 3), 0 on one processor.
int pool_threads();

} // namespace sysdecode
