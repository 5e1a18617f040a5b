// Picture files (PNG, JPEG, GIF, BMP, WebP) decoded in this process by the picture library,
// for sessions given no decoder of their own (a sandboxed decoder is the window's choice).
// Entry point: picture_file_decode, a Picture_Decoder. Covered by term/test/pictures_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/mem.h"

namespace term {

// RGBA8 with premultiplied colour, width x height x 4 bytes made with `alloc`; false when the
// file does not decode or its header gives a size beyond what the protocols accept.
bool picture_file_decode(std::span<const uint8_t> file, const base::Allocator& alloc,
                         uint8_t** rgba, int64_t* width, int64_t* height);

} // namespace term
