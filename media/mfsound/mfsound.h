// A system decoder opened for sound as an ordinary Audio_Stream: interleaved floats at the
// decoder's rate and channel count, seeking by time inside GStreamer, a sticky end. Also the
// system-decoder openers the format probe's table carries. Entry points: wrap, open_reader,
// open_path. Covered by media/mfsound/test/mfsound_test.cpp.
#pragma once

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/sysdecode/sysdecode.h"

namespace mfsound {

struct Sys_Sound : audio::Audio_Stream {
    sysdecode::Sys_Decoder* decoder = nullptr; // owned
    base::Allocator allocator{};
    int64_t position = 0;                     // frame index of the next frame delivered
    audio::Error status = audio::Error::None; // End_Of_Stream or Corrupt once no sound is left
};

// Takes the decoder over (closed when the record cannot be made: Out_Of_Memory). The length
// is the decoder's duration in frames, rounded to nearest, when it has one.
audio::Error wrap(sysdecode::Sys_Decoder* decoder, const base::Allocator& a,
                  audio::Audio_Stream** out);

// The system decoder's openers for the probe's table: a memory or reader Source, or a file by
// path, opened for sound and wrapped. The Source is the opener's in every case.
audio::Error open_reader(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);
audio::Error open_path(const char* path, const base::Allocator& a, audio::Audio_Stream** out);

// The audio error a system-decoder error stands for.
audio::Error audio_error(sysdecode::Error e);

} // namespace mfsound
