// The WAVE header walk (RIFF, and RF64/BW64 with their ds64 size table): finds the format, the
// data and the INFO tags, and makes the raw PCM stream of media/pcm/raw.h.
// Covered by media/wav/test/wav_test.cpp.
#pragma once

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"

namespace wav {

// Walks the chunks of a source that starts "RIFF", "RF64" or "BW64" with "WAVE" at offset 8.
// Owns the source in every case; on failure it is destroyed and *out is null.
audio::Error parse(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);

} // namespace wav
