// The record the media helper shares with its video worker thread: the controls the helper
// stores, the state and times the worker publishes, and the one-picture and one-caption slots
// between them under one lock; the caption as the media view draws it; the clock the worker
// paces by. The worker itself (media/video/worker.h) is handed to the helper as a procedure.
// Entry points: hand_frame, caption_put, caption_free, caption_copy, wake_post, wake_wait,
// worker_now, worker_sleep. Covered by media/video/test/loop_test.cpp,
// media/confined/test/helper_test.cpp and media/confined/test/answers_test.cpp.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>

#include "base/mem.h"
#include "media/audio/source.h"
#include "media/subtitle/pgs.h"
#include "media/subtitle/subtitle.h"

namespace video {

enum class State : uint8_t { Opening = 0, Playing = 1, Paused = 2, Ended = 3, Failed = 4 };
enum class Decoder_Kind : uint8_t {
    None = 0,
    Vp8 = 1,
    Vp9 = 2,
    System = 3,
    System_Gpu = 4, // named, never produced
    Avi_Rgb = 5,
};

// A caption's runs and looks are the subtitle model's records.
using subtitle::Look;
using subtitle::Text_Run;

struct Caption_Line {
    int64_t first_run = 0; // index into the caption's runs
    int64_t run_count = 0;
    Look look;
};

// A subtitle picture in picture-area pixels, as the PGS model renders it.
using subtitle::Caption_Picture;

// What is shown at one moment: text with runs and lines, or pictures; empty shows nothing.
// Every list is made with the heap allocator.
struct Caption {
    base::Array<uint8_t> text;
    base::Array<Text_Run> runs;
    base::Array<Caption_Line> lines;
    float play_res_x = 384, play_res_y = 288;
    base::Array<Caption_Picture> pictures;
    int64_t picture_width = 0, picture_height = 0;
    int64_t serial = 0;
};

// Frees every list and picture and empties the caption.
void caption_free(Caption& c);
// A deep copy into *out (freed first); false, with *out empty, when memory runs out.
bool caption_copy(const Caption& from, Caption* out);

// Pixels handed over: width x height x 4 bytes from the heap, rows top to bottom.
struct Picture_Slot {
    uint8_t* pixels = nullptr;
    int64_t bytes = 0;
    int64_t width = 0, height = 0;
    int64_t serial = 0;
};
void picture_free(Picture_Slot& p);

struct Video_Worker;

// The clock the worker paces by and its sleep on the wake word: by default the monotonic raw
// clock and a futex wait; tests run the worker on a clock of their own.
struct Worker_Clock {
    int64_t (*now)(void* ctx) = nullptr; // ns
    // Sleeps up to ns, or until a post after `seen` (a value of wake read before).
    void (*sleep)(void* ctx, Video_Worker& w, uint32_t seen, int64_t ns) = nullptr;
    void* ctx = nullptr;
};

// The sound's clock is not known: the pictures keep to the worker's own clock.
inline constexpr int64_t no_sound_clock = INT64_MIN;

struct Video_Worker {
    // Controls, stored by the helper.
    std::atomic<bool> want_play{false};
    std::atomic<int64_t> seek_to{-1}; // ns; -1 none; taken by exchanging -1 in
    std::atomic<int64_t> step{0};     // pictures; taken by exchanging 0 in
    std::atomic<int64_t> max_w{0};    // widest picture handed over; 0 or less: no limit
    bool bgra = false;                // hand over B, G, R, A instead of R, G, B, A
    // The sound's position as the main process's player plays it, less the monotonic raw
    // clock, in ns: the pictures follow it while the video plays (no_sound_clock: none).
    std::atomic<int64_t> sound_offset{no_sound_clock};
    // Set once to end the worker; the helper must not touch the record afterwards: the worker
    // frees everything it holds, the record included.
    std::atomic<bool> stop{false};
    // Published by the worker.
    std::atomic<State> state{State::Opening};
    std::atomic<int64_t> at{0};          // ns, the last picture handed over
    std::atomic<int64_t> shown_width{0}; // its width
    std::atomic<int64_t> length{0};      // ns, 0 until known
    const char* why = nullptr;           // set before state becomes Failed
    std::atomic<bool> damaged{false};
    std::atomic<Decoder_Kind> kind{Decoder_Kind::None};
    // What playing met: the film time (ns) where damage was first met (-1: none), that the
    // file ends before its own sizes do (cut short), and that reading stopped at damage (the
    // film ends there). A file with no picture stream but sound fails with sound_only set, so
    // the caller can play it as a sound.
    std::atomic<int64_t> damage_at{-1};
    std::atomic<bool> cut_short{false};
    std::atomic<bool> damage_end{false};
    std::atomic<bool> sound_only{false};
    // The file is one picture and no film: shown as a picture, without a film's controls.
    std::atomic<bool> still{false};
    // The slots, guarded by picture_lock; the helper only ever tries it.
    std::mutex picture_lock;
    Picture_Slot picture; // newest, not yet taken
    Picture_Slot handed;  // taken by the helper last, its own until it takes the next
    Caption caption;
    bool caption_changed = false;
    Caption handed_caption;
    // Inputs, filled before the thread starts.
    audio::Source source; // moved out by the worker
    base::Array<uint8_t> subtitle_text;
    // Posted after every play, pause, seek and step; the worker's sleeps wait on it.
    std::atomic<uint32_t> wake{0};
    Worker_Clock clock; // zero: the real one
};

// The thread procedure the helper starts for a video; it returns once `stop` is set, having
// freed the record.
using Worker_Proc = void (*)(Video_Worker* w);

// Puts a picture in the slot (replacing one not taken) with the serial after the newest the
// helper could have seen, and publishes its time and width with it. Takes the pixels over.
void hand_frame(Video_Worker& w, uint8_t* pixels, int64_t bytes, int64_t width, int64_t height,
                int64_t time_ns);
// Puts a caption in its slot (freeing one not taken) with the next serial and marks it changed.
// Takes the caption's lists over and empties *c.
void caption_put(Video_Worker& w, Caption* c);

void wake_post(Video_Worker& w);
// Sleeps until a post after `seen` (a value of wake read before) or the time-out.
void wake_wait(Video_Worker& w, uint32_t seen, int64_t timeout_ns);

// The worker's clock (ns) and its sleep: the record's own clock, else the monotonic raw clock
// and wake_wait, in slices of at most stop_check_ns so that a stop is seen soon in any sleep.
int64_t worker_now(const Video_Worker& w);
void worker_sleep(Video_Worker& w, uint32_t seen, int64_t ns);
inline constexpr int64_t stop_check_ns = 100000000;

// Ends the worker: its sleep is cut short, then stop is set, the caller's last touch of the
// record.
void worker_stop(Video_Worker& w);

// Frees the slots' pictures and captions and the subtitle bytes (the worker's last step).
void slots_free(Video_Worker& w);

} // namespace video
