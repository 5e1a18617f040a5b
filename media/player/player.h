// The sound player: one Player per sound, a worker thread that opens and decodes it into a
// float ring, and a playback device whose pull callback drains the ring. Callers never call into
// the worker: the controls are atomic stores and a post of its wake semaphore, the readings are
// atomic loads. The record belongs to the worker, which frees it after close.
// Covered by media/player/test/player_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>
#include <string_view>

#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/player/device.h"

namespace player {

enum class Player_State : uint8_t {
    Opening = 0, // the worker is still opening
    Playing = 1,
    Paused = 2, // also right after a successful open
    Ended = 3,  // played to its end
    Failed = 4, // message says why
};

// The sentences a failed player shows.
inline constexpr const char* message_cloud_only =
    "This file is only in the cloud, so it is not played here. Open it to download it.";
inline constexpr const char* message_not_played = "This kind of sound file is not played here.";
inline constexpr const char* message_unreadable = "This sound file could not be read.";
inline constexpr const char* message_no_device =
    "No sound can be played on this computer (no audio device).";

inline constexpr uint32_t max_rate = 768000;
inline constexpr int64_t min_ring_frames = 4096; // the ring holds max(rate, this) frames
inline constexpr int64_t read_frames = 2048;     // frames one read asks the stream for
// Periods the device must pull after the ring ran dry before it is stopped, so that the last
// samples it was given are played out rather than cut.
inline constexpr uint64_t tail_periods = 2;

// An opener that replaces decoding in this process (the media helper's): given the path and
// the held Source (null when none; the opener takes it over), it makes the stream.
using Open_Hook = audio::Error (*)(const char* path, audio::Source* source,
                                   audio::Audio_Stream** out);
// Process-wide; null (the default) decodes in this process.
void set_open_hook(Open_Hook hook);

struct Player {
    std::atomic<bool> want_play{false};
    std::atomic<int64_t> seek_to{-1}; // -1 once the worker has carried it out (or failed)
    std::atomic<bool> closing{false};
    std::atomic<float> volume{1.0f};
    std::atomic<Player_State> state{Player_State::Opening};
    std::atomic<int64_t> total_frames{0};  // 0 when the stream gives no length
    std::atomic<int64_t> played_frames{0}; // real frames given to the device since base_frame
    std::atomic<int64_t> base_frame{0};    // 0, or the target of the last seek
    std::atomic<uint32_t> rate{0};
    std::atomic<uint32_t> channels{0};
    std::string message; // stored before state becomes Failed

    float* ring = nullptr;
    int64_t ring_len = 0; // samples
    std::atomic<uint64_t> write_count{0};
    std::atomic<uint64_t> read_count{0};
    std::atomic<bool> flush{false};
    std::atomic<bool> source_done{false};
    std::atomic<uint64_t> periods{0}; // device pulls so far
    float* buffer = nullptr;          // the worker's read buffer: channels x read_frames
    int64_t buffer_len = 0;

    std::string path;
    audio::Source source;
    bool has_source = false;
    std::counting_semaphore<> wake{0};
    const Device_Ops* device_ops = nullptr;
    void* device = nullptr;
    audio::Audio_Stream* stream = nullptr; // the worker's own (opened again after a failure)
};

// Starts a player on the file at path (or on a Source, which it takes over) with the given
// device. Every failure after this shows as state Failed with its message; null only when the
// record or the worker thread cannot be made (the Source is then destroyed).
Player* open(std::string_view path, const Device_Ops& device = sdl_device);
Player* open_source(audio::Source source, const Device_Ops& device = sdl_device);

// Controls, from any thread.
void play(Player* p);
void pause(Player* p);
void seek(Player* p, int64_t frame);    // frame >= 0
void set_volume(Player* p, float gain); // linear, neither clamped nor ramped
// The caller must not touch the record afterwards: the worker stops and frees everything.
void close(Player* p);

// (base_frame + played_frames) / rate seconds; 0 while the rate is unknown.
double position(const Player* p);

// The device's pull callback: copies the ring into out times the volume, silence past what is
// buffered; after a seek drops what is buffered and gives one silent period.
void device_callback(void* user, float* out, int64_t frames);

} // namespace player
