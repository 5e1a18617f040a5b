// The AIFF and AIFF-C header walk: COMM gives the format (with AIFF-C's compression type), the
// first SSND the samples, the text chunks and "ID3 " the tags; makes the raw PCM stream of
// media/pcm/raw.h. Covered by media/aiff/test/aiff_test.cpp.
#pragma once

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"

namespace aiff {

// Walks the chunks of a source that starts "FORM" with "AIFF" or "AIFC" at offset 8. Owns the
// source in every case; on failure it is destroyed and *out is null.
audio::Error parse(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);

// The rate of an 80-bit IEEE extended number (sign, 15-bit exponent, 64-bit significand): the
// nearest whole number, halves up; 0 when it is not positive or lies outside 1 to 2^31.
uint32_t extended_rate(const uint8_t b[10]);

} // namespace aiff
