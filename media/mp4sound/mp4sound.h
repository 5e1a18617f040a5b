// The MP4 sound source: Apple Lossless sound in an MP4 or M4A file as an Audio_Stream, read
// sample by sample through the MP4 reader and decoded by media/alac; the file's ilst tags and
// cover go to its Metadata. Other codings are refused as Unsupported_Codec so that callers fall
// back. Source: mp4sound.cpp. Covered by media/mp4sound/test/mp4sound_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/alac/alac.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/mp4/mp4.h"

namespace mp4sound {

struct Mp4_Sound : audio::Audio_Stream {
    audio::Source source;
    mp4::Mp4_File mp4;
    int64_t track_index = -1;
    alac::Alac_Decoder alac;
    base::Allocator allocator{};
    base::Array<uint8_t> sample; // the bytes of the current sample
    int32_t* pcm = nullptr;      // the last decoded frame, right-aligned at the bit depth
    int64_t pcm_cap = 0;         // channels x frame length
    int64_t pcm_frames = 0, pcm_pos = 0;
    int64_t next_sample = 0;
    int64_t position = 0;
    int64_t skip_to = 0; // frames before this are decoded and dropped
    int shift = 0;       // 32 - bit depth
};

// Opens the first ALAC sound track. Unsupported_Codec when the sound is in another coding,
// Not_Recognised when there is none; the MP4 reader's errors pass through. The source is
// destroyed on every failure.
audio::Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);
// Refills pcm from the next sample that decodes; false when none is left.
bool decode_next_sample(Mp4_Sound& s);

} // namespace mp4sound
