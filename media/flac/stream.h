// What the frame loop (media/flac/stream.cpp) and the frame decoder (media/flac/frame.cpp)
// share: the outcome of one attempt at the frame under the window's first unread byte, and the
// plane allocation. Covered by media/flac/test/flac_test.cpp.
#pragma once

#include <cstdint>

#include "media/audio/audio.h"

namespace flac {

struct Flac_Decoder;

enum class Attempt : uint8_t {
    Ok,   // decoded: the planes hold it
    More, // a byte it needs is not buffered yet
    Bad,  // no valid frame starts here (error says why)
};

struct Frame_Attempt {
    Attempt kind = Attempt::Bad;
    audio::Error error = audio::Error::Corrupt; // for Bad
    int64_t length = 0;                         // for Ok: the frame's bytes
    int64_t block = 0;
    int64_t header_sample = 0;
};

// Decodes the frame at input[consumed]; moves nothing in the window.
Frame_Attempt decode_frame(Flac_Decoder& d);

// Planes for a block of n samples in every channel (grown by doubling up to the largest
// block); false when memory runs out, the planes then counting as unallocated.
bool ensure_planes(Flac_Decoder& d, int64_t n);
// Both wide planes for n samples.
bool ensure_wide(Flac_Decoder& d, int64_t n);

} // namespace flac
