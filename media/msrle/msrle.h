// The run-length decoder of AVI picture streams with 8-bit run-length coding (BI_RLE8): each
// chunk of count/value pairs and escapes (end of line, end of bitmap, delta moves, literal runs)
// updates a persistent frame of palette indices, turned into RGBA for display.
// Entry points: init, decode, to_rgba, seek_start, destroy. Covered by
// media/msrle/test/msrle_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/decode_error.h"
#include "base/mem.h"
#include "base/result.h"

namespace avi {
struct Avi_Stream;
}

namespace msrle {

inline constexpr int64_t max_pixels = 16777216;

struct Msrle_State {
    int64_t width = 0, height = 0;
    uint8_t* frame = nullptr;     // width × height palette indices, rows top to bottom
    uint8_t palette[256][3] = {}; // R, G, B; entries the format does not give are black
    base::Allocator allocator;
    bool ready = false;
};

// Prepares the state from an AVI picture stream: its format (a BITMAPINFOHEADER and its
// palette) and its picture size (the height as an absolute value); ready stays false when they
// do not fit.
void init(Msrle_State& s, const avi::Avi_Stream& stream, const base::Allocator& allocator);
// The same from the format and the size themselves.
void init(Msrle_State& s, std::span<const uint8_t> format, int64_t width, int64_t height,
          const base::Allocator& allocator);

// True when the frame now holds a picture to show (to_rgba gives its pixels). A chunk that
// breaks the coding leaves the frame as it was and gives no picture.
bool decode(Msrle_State& s, std::span<const uint8_t> chunk);

// The frame as width × height × 4 bytes: each index's palette R, G, B, then 255.
base::Result<base::Array<uint8_t>, base::Decode_Error> to_rgba(const Msrle_State& s,
                                                               const base::Allocator& allocator);

// Index entries a seek looks back over for a key frame: the chunk sought and 300 before it.
inline constexpr int64_t seek_reach = 301;
// The chunk decoding starts from after a seek to chunk n of the stream (cut to its chunks): the
// last chunk at or before n, at most seek_reach - 1 back, flagged as a key frame in the index;
// when there is none, 0 if n is inside the first seek_reach chunks, else n itself.
int64_t seek_start(const avi::Avi_Stream& s, int64_t n);

void destroy(Msrle_State& s);

} // namespace msrle
