// The system decoder: GStreamer, loaded at run time, plays what our own decoders do not. One
// playbin pipeline per stream kind ends in an app sink: pictures come out as packed BGRx, sound
// as interleaved 32-bit floats. Files are opened by path or, for a Source, through "appsrc://".
// Entry points: open, open_reader, video_pull, sound_pull, seek, close; the picture conversion
// is media/sysdecode/convert.h. Covered by media/sysdecode/test/sysdecode_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/mem.h"
#include "media/audio/source.h"

namespace sysdecode {

enum class Error : uint8_t {
    None = 0,
    Unavailable = 1, // GStreamer is missing or failed to start
    Cloud_Only = 2,  // (never given by this decoder)
    Refused = 3,     // a kind of file this decoder will not open (ASF and its relatives)
    Io = 4,
    Not_Recognised = 5,
    No_Stream = 6, // no stream of the kind asked for
    Unsupported_Codec = 7,
    Corrupt = 8,
    Out_Of_Memory = 9,
};
const char* error_name(Error e);

// The stream kinds an opener is asked for (a bit set).
enum Streams : uint8_t { Video = 1, Sound = 2 };

// One pipeline. The appsrc handlers run on GStreamer's streaming threads and touch only the
// read offset (under the lock) and the pipe's own Source copy.
struct Sys_Pipe {
    void* playbin = nullptr; // GstElement
    void* sink = nullptr;    // the app sink, named "sink" in the parsed bin
    void* caps = nullptr;    // the caps filter, named "caps"
    void* mix = nullptr;     // the sound converter, named "mix"
    void* bus = nullptr;     // GstBus
    audio::Source source;    // appsrc pipes: this pipe's own copy
    bool appsrc = false;     // the bytes come from `source`
    int64_t read_offset = 0; // next byte to hand to appsrc
    std::mutex offset_lock;  // guards read_offset
    bool missing_plugin = false;
    Error bus_error = Error::None;  // the first error met on the bus, sticky
    bool bus_error_generic = false; // ... unless it is the plain data-flow failure, which a
                                    // later, more telling error replaces
};

// The layout of a delivered picture: packed B, G, R, x (the only one).
inline constexpr uint8_t Format_Bgrx = 0;

// A decoded picture as the decoder holds it. The pixels stay valid until the pull after the
// next one, or a seek or close.
struct Sys_Frame {
    uint8_t format = Format_Bgrx;
    const uint8_t* pixels = nullptr;
    int64_t size = 0;
    int64_t plane_offset[2] = {0, 0};
    int64_t stride = 0; // width x 4
    int64_t width = 0;
    int64_t height = 0;
    int64_t pts_ns = 0;      // 0 where the buffer has none
    int64_t duration_ns = 0; // 0 where the buffer has none
    uint8_t matrix = 1;      // BT.709
    bool full_range = false;
    int32_t rotation = 0; // the pipeline already turns pictures upright
};

// A pulled picture kept mapped while the caller may still read it.
struct Held_Picture {
    void* sample = nullptr;           // GstSample
    void* buffer = nullptr;           // GstBuffer
    alignas(8) uint8_t map[128] = {}; // GstMapInfo
    bool mapped = false;
};

struct Sys_Decoder {
    bool has_video = false;
    bool has_sound = false;
    int64_t width = 0, height = 0; // from the picture stream's first caps, 0 when not given
    double fps = 0;
    int64_t duration_ns = 0; // 0 when GStreamer gives none
    int32_t rate = 0;        // the sound as delivered
    int32_t channels = 0;
    const char* video_label = nullptr; // "video" when present
    const char* sound_label = nullptr; // "sound" when present
    base::Allocator allocator{};
    uint8_t kinds = 0; // Streams asked for
    Sys_Pipe* video = nullptr;
    Sys_Pipe* sound = nullptr;
    Held_Picture held[2];
    int next_held = 0;
    base::Array<float> pending;    // sound samples pulled and not yet all delivered
    int64_t pending_delivered = 0; // frames of `pending` already delivered
};

// Time limits (nanoseconds): a pipeline's preroll, a picture or sound buffer, a seek to settle.
inline constexpr int64_t preroll_limit_ns = int64_t(15) * 1000000000;
inline constexpr int64_t pull_limit_ns = int64_t(10) * 1000000000;
inline constexpr int64_t seek_limit_ns = int64_t(10) * 1000000000;
// Channels delivered at most; a sound with more is mixed down by the pipeline.
inline constexpr int32_t max_channels = 8;

// Opens the file at path for the kinds asked. *out is null on error.
Error open(const char* path, uint8_t kinds, const base::Allocator& a, Sys_Decoder** out);
// Opens the bytes of a memory or reader Source, which it owns from then on (destroyed on
// failure, held by the pipes on success).
Error open_reader(audio::Source source, uint8_t kinds, const base::Allocator& a, Sys_Decoder** out);

enum class Pull : uint8_t { Got = 0, End = 1, Failed = 2 };
// The next picture; on End and Failed the frame is all zero.
Pull video_pull(Sys_Decoder* d, Sys_Frame* frame);
// Appends the next sound buffer's floats to d->pending: Got (a buffer came), End or Failed
// (a bus error, or nothing within pull_limit_ns).
Pull sound_pull(Sys_Decoder* d);
// Moves both pipes to time t (negative: 0); the pending sound is dropped.
Error seek(Sys_Decoder* d, int64_t t_ns);
// Frees everything; nothing for null.
void close(Sys_Decoder* d);

// The four libraries, their functions resolved and GStreamer initialised, or false; run once
// per process by the first opener that gets past its refusal checks.
bool load();

// Whether the extension (the text after the last "." of the path's last element) is one of
// asf, wma, wmv, wm in any case; whether 16 bytes are the ASF header object's identifier.
bool refused_name(const char* path);
bool asf_header(const uint8_t* bytes, int64_t n);

} // namespace sysdecode
