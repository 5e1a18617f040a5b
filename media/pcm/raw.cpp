// Raw PCM reading: each call reads whole frames through the 128 KiB buffer and converts them;
// a short read of the source ends the call with what it gave, and the next call reports why.
// Entry points in media/pcm/raw.h; covered by media/pcm/test/raw_test.cpp.
#include "media/pcm/raw.h"

#include <algorithm>
#include <new>

namespace pcm {

namespace {

// The entries are matched to the members of Audio_Stream_Ops by position, so their order must
// follow that type.
const audio::Audio_Stream_Ops raw_ops = {raw_read_i32, raw_read_f32, raw_seek, raw_position,
                                         raw_destroy};

// The read loop shared by both sample kinds; convert(src, samples, dst_offset) writes out.
template <class Convert>
audio::Error raw_read(Raw_Stream* r, int64_t len, int64_t* frames, Convert convert) {
    *frames = 0;
    int64_t channels = r->info.channels;
    // len counts samples, not frames, and the division drops a remainder: 5 samples of stereo ask
    // for 2 frames.
    int64_t wanted = len / channels;
    // At the end of the data, cut_short turns the normal end into Truncated, provided that at
    // least one whole frame was asked for.
    if (wanted <= 0 || r->position >= r->frames)
        return r->cut_short && wanted > 0 ? audio::Error::Truncated : audio::Error::End_Of_Stream;
    int64_t done = 0;
    while (done < wanted && r->position < r->frames) {
        // The chunk is limited by the request, by the whole frames that fit the buffer and by the
        // frames left. At 4 bytes a frame, 131072 bytes hold 32768 frames. A frame larger than the
        // buffer makes the chunk 0, which ends below like an empty read.
        int64_t chunk = std::min({wanted - done, raw_buffer_bytes / r->frame_size,
                                  std::min<int64_t>(r->frames - r->position, 2147483647)});
        int64_t got = 0;
        if (chunk > 0) {
            // The offset is worked out from position on each pass, so a seek needs no more than a
            // new position. It cannot overflow, because raw_new checked the end of the data.
            int64_t bytes =
                audio::reader_read_at(r->source, r->data_offset + r->position * r->frame_size,
                                      r->buffer, chunk * r->frame_size);
            // Bytes of an incomplete last frame are dropped: 10 bytes at 4 a frame count as 2
            // frames, and position moves on by just those 2.
            got = bytes / r->frame_size;
        }
        if (got == 0) {
            *frames = done;
            return done > 0 ? audio::Error::None : audio::Error::Truncated;
        }
        convert(r->buffer, got * channels, done * channels);
        r->position += got;
        done += got;
    }
    *frames = done;
    return audio::Error::None;
}

} // namespace

// Takes over source and metadata whatever the result: on failure they are destroyed here, so the
// caller must not destroy them again.
audio::Error raw_new(audio::Source source, const audio::Audio_Info& header,
                     audio::Metadata metadata, Layout layout, int64_t data_offset,
                     int64_t frame_size, const base::Allocator& a, audio::Audio_Stream** out,
                     bool cut_short) {
    *out = nullptr;
    // A negative frame count becomes 0, which gives a stream that is at its end from the start.
    int64_t frames = std::max<int64_t>(header.total_frames, 0);
    int64_t data_bytes = 0, end = 0;
    // Both overflow checks matter beyond this function: raw_read later adds and multiplies these
    // same values without checking.
    bool sizes_ok = frame_size > 0 && data_offset >= 0 && header.channels > 0 &&
                    !__builtin_mul_overflow(frames, frame_size, &data_bytes) &&
                    !__builtin_add_overflow(data_offset, data_bytes, &end);
    Raw_Stream* r = nullptr;
    uint8_t* buffer = nullptr;
    if (sizes_ok) {
        void* mem = base::mem_alloc(a, sizeof(Raw_Stream), alignof(Raw_Stream));
        buffer = static_cast<uint8_t*>(base::mem_alloc(a, size_t(raw_buffer_bytes)));
        if (mem) r = new (mem) Raw_Stream;
    }
    // Covers bad sizes and either failed allocation in one place, so whichever of the two blocks
    // was obtained is given back.
    if (!r || !buffer) {
        if (r) base::mem_free(a, r, sizeof(Raw_Stream));
        if (buffer) base::mem_free(a, buffer, size_t(raw_buffer_bytes));
        audio::source_destroy(source);
        audio::metadata_destroy(metadata);
        return sizes_ok ? audio::Error::Out_Of_Memory : audio::Error::Bad_Header;
    }
    r->info = header;
    r->metadata = metadata;
    r->ops = &raw_ops;
    r->source = source;
    r->allocator = a;
    r->layout = layout;
    r->frame_size = frame_size;
    r->data_offset = data_offset;
    r->frames = frames;
    r->cut_short = cut_short;
    r->buffer = buffer;
    *out = r;
    return audio::Error::None;
}

// The cast holds because raw_new puts raw_ops on Raw_Stream objects. `at` is an offset in samples,
// so it can be added to dst directly.
audio::Error raw_read_i32(audio::Audio_Stream* s, int32_t* dst, int64_t len, int64_t* frames) {
    auto* r = static_cast<Raw_Stream*>(s);
    return raw_read(r, len, frames, [&](const uint8_t* src, int64_t n, int64_t at) {
        convert_i32(r->layout, src, n, dst + at);
    });
}

// Shares position with the integer read, so a caller may switch between them and carry on at the
// next frame.
audio::Error raw_read_f32(audio::Audio_Stream* s, float* dst, int64_t len, int64_t* frames) {
    auto* r = static_cast<Raw_Stream*>(s);
    return raw_read(r, len, frames, [&](const uint8_t* src, int64_t n, int64_t at) {
        convert_f32(r->layout, src, n, dst + at);
    });
}

audio::Error raw_seek(audio::Audio_Stream* s, uint64_t frame) {
    auto* r = static_cast<Raw_Stream*>(s);
    // Seeking to the exact end is allowed, and the next read then reports it. Comparing as
    // unsigned refuses huge values before the cast to int64_t, and a refusal leaves position
    // unchanged.
    if (frame > uint64_t(r->frames)) return audio::Error::Seek_Out_Of_Range;
    r->position = int64_t(frame);
    return audio::Error::None;
}

int64_t raw_position(audio::Audio_Stream* s) { return static_cast<Raw_Stream*>(s)->position; }

void raw_destroy(audio::Audio_Stream* s) {
    auto* r = static_cast<Raw_Stream*>(s);
    // The allocator is copied out first because it lives inside the object, and the last free
    // needs it after the destructor has run.
    base::Allocator a = r->allocator;
    base::mem_free(a, r->buffer, size_t(raw_buffer_bytes));
    audio::source_destroy(r->source);
    audio::metadata_destroy(r->metadata);
    // The object was built with placement new, so its destructor is called by hand, after the
    // source and metadata have been taken from it.
    r->~Raw_Stream();
    base::mem_free(a, r, sizeof(Raw_Stream));
}

} // namespace pcm
