// The Cinepak decoder of AVI picture streams ("cvid"): each chunk (frame header, up to 32 strips
// of codebook and vector chunks, numbers big-endian) updates a persistent RGBA frame in place.
// Entry points: decode, is_key_frame and seek_start (where decoding may start after a seek),
// destroy.
// Covered by media/cinepak/test/cinepak_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/mem.h"

namespace avi {
struct Avi_File;
struct Avi_Stream;
} // namespace avi

namespace cinepak {

inline constexpr int64_t max_side = 8192;
inline constexpr int64_t max_pixels = 16777216;
inline constexpr int max_strips = 32;

// Zeroed by the owner (the video worker's reset), so the first chunk draws on a black, opaque
// frame with empty codebooks.
struct Cinepak_State {
    int64_t width = 0, height = 0; // fixed by the first decoded chunk
    uint8_t* frame = nullptr;      // width × height × 4: R, G, B, A, rows top to bottom
    // Per strip, the V1 and V4 codebooks of 256 entries: Y0..Y3 (unsigned), U, V (signed).
    uint8_t codebooks[max_strips][2][256][6];
    base::Allocator allocator;
};

// A chunk's bytes read as 32-bit big-endian words: bytes past the end read as 0 and mark it
// short.
struct Reader {
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    bool short_read = false;
};
uint32_t read_u32(Reader& r);

// One pixel of the frame from Y, U and V (clipped to the frame; alpha left as it is).
void put_pixel(Cinepak_State& s, int64_t x, int64_t y, int luma, int u, int v);

// True when the frame now holds a picture to show. A chunk that gives none may still have
// changed the frame and codebooks up to where it failed.
bool decode(Cinepak_State& s, std::span<const uint8_t> chunk);

// True when the chunk rebuilds every codebook it uses and every block of every strip.
bool is_key_frame(std::span<const uint8_t> chunk);

// Chunks a seek looks back over for a key frame by its data: the chunk sought and 240 before it.
inline constexpr int64_t seek_reach = 241;
// The chunk decoding starts from after a seek to chunk n of the stream (cut to its chunks): the
// nearest chunk at or before n, at most seek_reach - 1 back, whose data is a key frame (empty
// chunks are passed over; one that cannot be read whole ends the search); failing that the last
// chunk at or before n flagged as a key frame in the index; else 0. Reads the chunks into buf.
int64_t seek_start(avi::Avi_File& f, const avi::Avi_Stream& s, int64_t n,
                   base::Array<uint8_t>& buf);

void destroy(Cinepak_State& s);

} // namespace cinepak
