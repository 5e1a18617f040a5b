// What the two sides of the media helper agree on: the request kinds, the fields of a media
// job, the key=value texts of requests and answers, and how the main process reads the
// helper's answers, trusting none of them (every number parsed, every size checked before it
// is used). The caption's encoding is media/confined/caption.h. Entry points: the *_text
// builders, media_job, read_sound_open, read_sound_samples, read_sound_seek, read_video_poll.
// Covered by media/confined/test/answers_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "media/audio/audio.h"
#include "media/video/video_worker.h"
#include "sandbox/wire.h"

namespace confined {

// The pool request's kind.
enum Media_Request : uint16_t {
    Media_Fetch = 3, // sent by the helper: a byte range of the media file
    Sound_Open = 8,
    Sound_Read = 9,
    Sound_Seek = 10,
    Video_Open = 11,
    Video_Poll = 12,
    Caption_Get = 13,
};

// Every media request: how long the helper may work on it, and the caller's deadline.
inline constexpr uint32_t request_time_limit_ms = 30000;
inline constexpr int64_t request_deadline_ns = int64_t(35) * 1000000000;
// Largest request data: sound requests carry none, a video's open its subtitle file.
inline constexpr uint32_t sound_input_cap = 1;
inline constexpr uint32_t video_input_cap = uint32_t(32) << 20;
// Largest answer data per request.
inline constexpr uint32_t open_answer_cap = 1024;
inline constexpr uint32_t seek_answer_cap = 16;
inline constexpr uint32_t caption_answer_cap = uint32_t(64) << 20;
inline constexpr uint32_t max_answer_cap = uint32_t(1) << 30;
// Frames one read decodes at most.
inline constexpr int64_t max_read_frames = 65536;
// The most a sound may have: beyond them it is refused, not played wrong.
inline constexpr int64_t max_rate = 768000;
inline constexpr int64_t max_channels = 32;
// A subtitle file beside a video is sent with its open up to this size.
inline constexpr int64_t max_subtitle_bytes = int64_t(16) << 20;
// A picture's sides, and the tallest picture a poll may bring.
inline constexpr int64_t max_picture_side = 32768;
// The longest "why" kept from a failed video.
inline constexpr size_t max_why = 300;

// A whole decimal number (an optional "-", digits, nothing else) that fits 64 bits.
bool parse_decimal(std::string_view text, int64_t* out);
// The value of the first line "key=..." of a text; empty when there is none.
std::string_view field(std::string_view text, std::string_view key);
// A field that is there and is a decimal number.
bool field_int(std::string_view text, std::string_view key, int64_t* out);

// The lower-cased text after the last "." of the path's last element; empty without one.
std::string file_ext(std::string_view path);

// Request texts, in the order the fields are written.
std::string sound_open_text(int64_t size, std::string_view ext);
std::string sound_read_text(int64_t frames);
std::string sound_seek_text(int64_t frame);
std::string video_open_text(int64_t size, std::string_view ext, int64_t max_w, bool bgra);
// The controls of one poll: only what changed is written; the sound's clock whenever the
// player's position can be trusted (the worker keeps the pictures with it).
struct Poll_Controls {
    int play = 0;                                // 1 play, -1 pause, 0 unchanged
    int64_t seek = -1;                           // ns; negative: none
    int64_t step = 0;                            // pictures, negative back
    int64_t width = -1;                          // negative: unchanged
    int64_t sound_clock = video::no_sound_clock; // the sound's time less the monotonic raw clock
};
std::string video_poll_text(const Poll_Controls& c);
// A poll's "seek" as the worker takes it: whole seconds' worth of nanoseconds through a double,
// from 0 on, rounded to the nearest nanosecond (cut, a picture's own time would land just before
// it) and held below 2^63.
int64_t poll_seek_ns(int64_t seek);
// A time as a poll's answer carries it ("at", "length"): through seconds as a double and back,
// cut to whole nanoseconds and held within 64 bits.
int64_t answer_time_ns(int64_t ns);

// A media job: the kind, the file's slot and path (the job's name), the text and answer cap,
// the time limit every media request has, and the input cap of its kind.
sandbox::Job_Spec media_job(uint16_t kind, int64_t slot, std::string_view path, std::string text,
                            uint32_t answer_cap);
// The answer cap of a read of `frames` frames; a poll's cap is max_answer_cap.
uint32_t sound_read_cap(int64_t frames, int64_t channels);

// ---- the main process reading the helper's answers ----

struct Sound_Opened {
    audio::Error error = audio::Error::Corrupt;
    uint32_t rate = 0;
    uint32_t channels = 0;
    int64_t total = 0;
    bool known = false;
};
// A job status other than Ok, an "err" that is missing, not a number or 16 or more: Corrupt.
// A sound without a rate or channels, or with more than max_rate or max_channels: Bad_Header.
Sound_Opened read_sound_open(sandbox::Status status, std::string_view text);

struct Samples_Read {
    audio::Error error = audio::Error::Corrupt;
    int64_t frames = 0;
    bool failed = false; // the stream cannot go on (Corrupt for good)
};
// Copies the answer's whole frames (at most `asked`, else the read fails) into dst, each
// sample clamped to -4..4 and NaN made 0. With no frames the answer's "err" is the error, and
// 0 there means the end.
Samples_Read read_sound_samples(sandbox::Status status, const sandbox::Answer& a, int64_t asked,
                                int64_t channels, float* dst);
// Samples as integers: clamped to -1..1, times 2147483647, cut toward zero.
void samples_to_i32(const float* src, int64_t n, int32_t* dst);
// Seek_Failed for a status other than Ok, else the answer's "err" (Corrupt when unreadable).
audio::Error read_sound_seek(sandbox::Status status, std::string_view text);

struct Poll_Answer {
    bool has_state = false;
    video::State state = video::State::Opening;
    std::string why; // with a Failed state the record was not in yet
    bool damaged = false;
    bool sound_only = false; // with a Failed state: no picture stream, but sound
    int64_t damage_at = -1;  // ns: where damage was first passed over; -1 none
    bool cut_short = false;
    bool damage_end = false; // reading stopped at the damage: the film ends there
    bool still = false;      // the file is one picture
    int64_t at = 0;          // ns, never negative
    int64_t length = 0;      // ns, never negative
    uint8_t kind = 0;        // 0..5
    bool picture = false;    // w x h x 4 bytes of data, both sides 1..32768
    int64_t w = 0, h = 0, serial = 0;
    bool caption = false; // a Caption_Get is to follow
};
// One poll answer read for a record whose state is `failed` already or not.
Poll_Answer read_video_poll(std::string_view text, int64_t data_bytes, bool failed);

} // namespace confined
