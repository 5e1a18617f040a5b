// The records every sound travels in: the error enumeration, the stream head (`Audio_Info`), the
// tags and pictures (`Metadata`) and the stream interface (`Audio_Stream` with its five
// operations) that each decoder or container fills. Byte sources are in media/audio/source.h.
// Covered by media/audio/test/audio_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/mem.h"

namespace audio {

// Why an audio procedure failed. The numbers travel between processes as "err=%d": keep them.
enum class Error : uint8_t {
    None = 0,
    Io = 1,                 // the bytes could not be reached (open, size or read failed)
    Out_Of_Memory = 2,      // an allocation failed
    Cloud_Only = 3,         // the file's bytes are not on this computer
    Not_Recognised = 4,     // no format matched the first bytes
    Truncated = 5,          // the file ends before the length its headers announce
    Bad_Header = 6,         // a header is malformed or gives impossible values
    Unsupported_Codec = 7,  // the container is known but its coding is not decoded here
    Unsupported_Layout = 8, // channel count, bit depth or sample layout not handled
    Too_Large = 9,          // a header asks for more memory than the limits allow
    Corrupt = 10,           // the coded data is inconsistent
    Crc_Mismatch = 11,      // a frame checksum failed
    End_Of_Stream = 12,     // no more frames
    Seek_Out_Of_Range = 13, // the requested frame lies beyond the known length
    Seek_Failed = 14,       // the stream could not be positioned
    Md5_Mismatch = 15,      // the decoded audio differs from the MD5 signature of its header
};
inline constexpr int error_count = 16;

// "None", "Io", "Truncated", ... as the enumerators are spelled; "Corrupt" for a value out of
// range.
const char* error_name(Error e);

// `Audio_Info.container` codes.
enum : uint8_t {
    Container_None = 0, // Matroska, MP4, the system decoder and the media helper
    Container_Riff = 1,
    Container_Rf64 = 2, // RF64 and BW64
    Container_Aiff = 3,
    Container_Aifc = 4,
    Container_Flac = 5,
    Container_Mpeg = 6,
    Container_Ogg = 7,
};
// `Audio_Info.codec` codes.
enum : uint8_t {
    Codec_None = 0,
    Codec_Pcm_Int = 1,
    Codec_Pcm_Float = 2,
    Codec_Mulaw = 3,
    Codec_Alaw = 4,
    Codec_Flac = 5,
    Codec_Mp1 = 6,
    Codec_Mp2 = 7,
    Codec_Mp3 = 8,
    Codec_Vorbis = 9,
    Codec_Opus = 10,
};
// Short lower-case names for dumps: "riff", "rf64", "aiff", "aifc", "flac", "mpeg", "ogg", "none";
// "pcm_int", "pcm_float", "mulaw", "alaw", "flac", "mp1", "mp2", "mp3", "vorbis", "opus", "none".
const char* container_name(uint8_t container);
const char* codec_name(uint8_t codec);

// The head of every stream. Consumers read rate, channels, total_frames and total_known; the
// other codes describe the stream for diagnostics.
struct Audio_Info {
    uint8_t container = 0;
    uint8_t codec = 0;
    uint8_t reserved0[2] = {};
    uint32_t rate = 0;        // frames per second
    uint32_t channels = 0;    // samples per frame
    uint32_t bits = 0;        // width of the integers read_i32 delivers, right-aligned
    uint32_t source_bits = 0; // bits per sample as stored
    uint32_t reserved1 = 0;
    int64_t total_frames = 0; // 0 when nothing is known
    bool total_known = false; // total_frames is exact, not estimated
    uint8_t reserved2[3] = {};
    uint32_t channel_mask = 0; // speakers present, WAVE bit assignment
    uint32_t format_tag = 0;   // the container's own format code (WAVE tag, AIFF-C type, layer)
    uint32_t reserved3 = 0;
};

// The speaker mask for a stream whose format names none: 1 to 8 channels have one, others 0.
uint32_t default_channel_mask(uint32_t channels);

// Bytes owned by a Metadata (made with its allocator). Text is UTF-8, not NUL-terminated.
struct Bytes {
    uint8_t* data = nullptr;
    int64_t len = 0;
    std::string_view view() const { return {reinterpret_cast<const char*>(data), size_t(len)}; }
};

struct Metadata_Tag {
    Bytes key;
    Bytes value;
};

struct Metadata_Picture {
    uint32_t picture_type = 0; // the ID3/FLAC picture type number
    Bytes mime;
    Bytes description;
    uint32_t width = 0, height = 0, depth = 0, colours = 0; // 0 when absent
    Bytes data;
};

// Caps that keep a hostile file from growing a Metadata without bound.
inline constexpr int64_t max_tags = 4096;
inline constexpr int64_t max_tag_key = 256;
inline constexpr int64_t max_tag_value = 65536;
inline constexpr int64_t max_vendor = 65536;
inline constexpr int64_t max_id3_copy = 1048576; // the raw ID3v2 tag kept in `id3`
inline constexpr int64_t max_pictures = 8;
inline constexpr int64_t max_picture_data = 16777216;   // one picture
inline constexpr int64_t max_pictures_total = 33554432; // all pictures of a Metadata

// Tags and pictures of one stream. Every string and byte array is a copy made with `allocator`;
// a Metadata that was never initialised (has_allocator false) holds nothing.
struct Metadata {
    Bytes vendor;                           // the first Vorbis comment vendor string
    base::Array<Metadata_Tag> tags;         // in file order; duplicates allowed
    base::Array<Metadata_Picture> pictures; // embedded pictures
    Bytes id3;                              // the first ID3v2 tag of at most 1 MiB, header included
    base::Allocator allocator{};
    bool has_allocator = false;
};

// Empty lists bound to `a`, which every copy into the Metadata then uses.
void metadata_init(Metadata& m, const base::Allocator& a);
// Appends key=value, the key cut to 256 bytes and the value to 65536; dropped silently when the
// list holds 4096 tags or a copy cannot be made.
void metadata_add_tag(Metadata& m, std::string_view key, std::string_view value);
// A picture as a format holds it, before it is copied.
struct Picture_View {
    uint32_t picture_type = 0;
    std::string_view mime, description, data;
    uint32_t width = 0, height = 0, depth = 0, colours = 0;
};
// Appends a copy while fewer than 8 pictures are held, the data is at most 16 MiB and all
// pictures' data stays within 32 MiB; dropped silently otherwise or when a copy fails.
void metadata_add_picture(Metadata& m, const Picture_View& p);
// Frees every copy and zeroes the record; nothing happens to an uninitialised one.
void metadata_destroy(Metadata& m);
// Copies into a new allocation of the same length (empty for empty input). Out_Of_Memory leaves
// `out` empty.
Error clone_bytes(std::string_view bytes, const base::Allocator& a, Bytes* out);
inline Error clone_string(std::string_view s, const base::Allocator& a, Bytes* out) {
    return clone_bytes(s, a, out);
}
// Frees bytes made with `a` and empties them.
void free_bytes(Bytes& b, const base::Allocator& a);

struct Audio_Stream;

// The operations of one kind of stream, a static table per kind. The contract every kind keeps:
// - Samples are interleaved, whole frames only: at most floor(len / channels) frames are written
//   and *frames counts frames. read_f32 gives nominally -1..1; read_i32 gives signed integers
//   right-aligned at info.bits.
// - A call fills as much as it can; it returns None with fewer frames than asked only when the
//   stream ends or fails during the call, and the end (End_Of_Stream) or the failure is reported
//   by the next call, with 0 frames.
// - seek takes a frame from the start; after success the next read starts there and position
//   gives it. position is the next frame a read delivers, never negative.
// - destroy frees the decoder state, the stream's Source and Metadata, and the record.
struct Audio_Stream_Ops {
    Error (*read_i32)(Audio_Stream* s, int32_t* dst, int64_t len, int64_t* frames);
    Error (*read_f32)(Audio_Stream* s, float* dst, int64_t len, int64_t* frames);
    Error (*seek)(Audio_Stream* s, uint64_t frame);
    int64_t (*position)(Audio_Stream* s);
    void (*destroy)(Audio_Stream* s);
};

// What a stream met that it could not decode and played over (silence in its place, a packet
// passed over): how many such stretches, and the frame where the first begins (-1: none). A
// caller that must not play damaged audio stops there.
struct Damage {
    int64_t count = 0;
    int64_t first = -1;
};
inline void damage_note(Damage& d, int64_t frame) {
    if (d.count++ == 0) d.first = frame < 0 ? 0 : frame;
}

// The common head of every stream record: each implementation's record derives from it and
// keeps its own fields (its Source first) after it.
struct Audio_Stream {
    Audio_Info info;
    Metadata metadata;
    const Audio_Stream_Ops* ops = nullptr;
    Damage damage;
    // A later part of the sound (a link of a chained file) has this many channels, mixed to
    // the stream's own; 0 when none has.
    uint32_t mixed_from = 0;
    // The reading ended where the file does, before the end its container's sizes or index
    // give (a container that reads on to its end otherwise: Matroska, MP4).
    bool cut_short = false;
};

inline Error stream_read_f32(Audio_Stream* s, float* dst, int64_t len, int64_t* frames) {
    return s->ops->read_f32(s, dst, len, frames);
}
inline Error stream_read_i32(Audio_Stream* s, int32_t* dst, int64_t len, int64_t* frames) {
    return s->ops->read_i32(s, dst, len, frames);
}
inline Error stream_seek(Audio_Stream* s, uint64_t frame) { return s->ops->seek(s, frame); }
inline int64_t stream_position(Audio_Stream* s) { return s->ops->position(s); }
// Ends a stream through its own destroy operation; a null stream is ignored.
inline void stream_destroy(Audio_Stream* s) {
    if (s && s->ops && s->ops->destroy) s->ops->destroy(s);
}

} // namespace audio
