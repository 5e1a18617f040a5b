// A video played in a split: the record the app shares with the video's pump thread, which
// owns everything else (the file's fetch slot, the helper's pool, the sound's player) and
// passes the app's controls to the helper, and the helper's state, newest picture and caption
// back into the record. The app never waits on the pump: controls are atomic stores, pictures
// are taken with a lock it only tries. Entry points: video_open, video_open_source,
// video_take. Covered by media/confined/test/pump_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "media/audio/source.h"
#include "media/player/device.h"
#include "media/player/player.h"
#include "media/video/video_worker.h"

namespace confined {

// The widest picture asked for at first.
inline constexpr int64_t default_video_width = 1920;

// A picture in the record: width x height x 4 bytes, rows top to bottom, R, G, B, A (B, G, R, A
// with bgra); the serial counts the pictures the helper sent.
struct Video_Frame {
    std::vector<uint8_t> pixels; // empty: none
    int64_t width = 0, height = 0, serial = 0;
};

struct Video {
    // Controls, written by the app.
    std::atomic<bool> want_play{false};
    std::atomic<int64_t> seek_to{-1}; // ns, taken by the pump; -1 none
    std::atomic<int64_t> step{0};     // pictures, negative back; taken by the pump
    std::atomic<int64_t> width{default_video_width};
    std::atomic<bool> stop{false}; // set once; the app must not touch the record afterwards
    std::atomic<float> volume{1.0f};
    // Readings, written by the pump.
    std::atomic<video::State> state{video::State::Opening};
    std::atomic<int64_t> at{0};     // ns, the newest picture the helper handed over
    std::atomic<int64_t> length{0}; // ns, 0 until known
    std::atomic<bool> damaged{false};
    std::atomic<video::Decoder_Kind> kind{video::Decoder_Kind::None};
    std::string why; // written before state becomes Failed
    // Failed for holding no picture stream but sound: the file plays as a sound instead.
    std::atomic<bool> sound_only{false};
    // What playing met: the film time (ns) of the first damage (-1 none), a file that ends
    // before its own sizes say (cut short), and reading that stopped at damage.
    std::atomic<int64_t> damage_at{-1};
    std::atomic<bool> cut_short{false};
    std::atomic<bool> damage_end{false};
    // The file is one picture and no film (shown without a film's controls).
    std::atomic<bool> still{false};
    // The film's sound failed mid-way (the film plays on without it).
    std::atomic<bool> sound_lost{false};
    // The computer has no sound output: the film plays silent.
    std::atomic<bool> no_sound_output{false};
    // Guards newest, taken and the captions; the app only tries it.
    std::mutex picture_lock;
    Video_Frame newest; // not yet taken by the app
    Video_Frame taken;  // the app's, through video_take
    Video_Frame spent;  // the app's last but one, freed by the pump (not on the app's thread)
    video::Caption caption_new;
    video::Caption caption_shown; // the reader's own slot, freed with the record
    bool caption_changed = false;
    // Fixed at open.
    std::string path;
    audio::Source source; // the bytes, when they come from a Source
    bool has_source = false;
    int64_t max_w = default_video_width;
    bool bgra = false;
    const player::Device_Ops* device = &player::sdl_device; // the sound's
    player::Player* player = nullptr;                       // the pump's
};

// Makes the record and starts its pump on the file at path, paused; null when the record or
// the thread cannot be made.
Video* video_open(std::string_view path, const player::Device_Ops& device = player::sdl_device);
// The same over a Source, which the record takes over (destroyed when null is returned); the
// name gives the extension and names the requests.
Video* video_open_source(std::string_view name, audio::Source source,
                         const player::Device_Ops& device = player::sdl_device);
// Moves the newest picture into `taken` when the lock is free and there is one; true when a
// picture moved. Never waits, and leaves the picture taken before to the pump to free.
bool video_take(Video* v);

} // namespace confined
