// The raw PCM stream: uncompressed frames read straight out of a Source and converted, one
// stream kind for WAV, RF64, BW64, AIFF and AIFF-C (their header parsers in media/wav and
// media/aiff make it). Covered by media/pcm/test/raw_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/pcm/pcm.h"

namespace pcm {

inline constexpr int64_t raw_buffer_bytes = 131072; // one read converts at most this much

struct Raw_Stream : audio::Audio_Stream {
    audio::Source source; // owned
    base::Allocator allocator{};
    Layout layout = Layout::U8;
    int64_t frame_size = 0;    // bytes: channels x the layout's width
    int64_t data_offset = 0;   // where frame 0 starts in the source
    int64_t frames = 0;        // frames in the data
    int64_t position = 0;      // the next frame to read
    bool cut_short = false;    // the header announced more data than the file holds
    uint8_t* buffer = nullptr; // raw_buffer_bytes, owned
};

// Makes the stream over `frames = header.total_frames` frames of frame_size bytes from
// data_offset. Owns the source and the metadata in every case: on failure both are destroyed
// and *out is null. cut_short makes the end of the data read as Truncated, not End_Of_Stream,
// so a file cut before its announced length says so after its last whole frame. Bad_Header
// when the sizes cannot describe data in a file (frame size 0, a negative offset, or an end
// past 2^63); Out_Of_Memory when the record or its buffer cannot be had.
audio::Error raw_new(audio::Source source, const audio::Audio_Info& header,
                     audio::Metadata metadata, Layout layout, int64_t data_offset,
                     int64_t frame_size, const base::Allocator& a, audio::Audio_Stream** out,
                     bool cut_short = false);

audio::Error raw_read_i32(audio::Audio_Stream* s, int32_t* dst, int64_t len, int64_t* frames);
audio::Error raw_read_f32(audio::Audio_Stream* s, float* dst, int64_t len, int64_t* frames);
// Seek_Out_Of_Range past the last frame (the end itself is allowed), position unchanged.
audio::Error raw_seek(audio::Audio_Stream* s, uint64_t frame);
int64_t raw_position(audio::Audio_Stream* s);
void raw_destroy(audio::Audio_Stream* s);

} // namespace pcm
