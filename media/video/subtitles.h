// The subtitle models as the video worker uses them: a text model per video, filled from a
// subtitle file or from a Matroska track's blocks and asked which cues show at a time, and a
// picture (PGS) model filled from its track's segments. The subtitle library's procedures are
// the ones in use unless a test installs its own. Entry points: library_subtitle_ops,
// set_subtitle_ops, subtitle_ops. Covered by media/video/test/captions_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/mem.h"
#include "media/video/video_worker.h"

namespace video {

// One text cue as the model holds it: its runs, whose offsets count in the model's text pool.
struct Text_Cue {
    const Text_Run* runs = nullptr;
    int64_t run_count = 0;
    std::span<const uint8_t> text; // the whole pool
    Look look;
};

// The most cues one moment shows.
inline constexpr int64_t max_active_cues = 64;

struct Subtitle_Ops {
    // Text: a model with the 384 x 288 play area, or null when memory runs out.
    void* (*text_make)() = nullptr;
    void (*text_free)(void* model) = nullptr;
    // A whole subtitle file (WebVTT, ASS/SSA or SRT); false when it is none of them.
    bool (*text_parse)(void* model, std::span<const uint8_t> file) = nullptr;
    // A Matroska ASS or SSA track's script header (its codec private bytes).
    void (*text_parse_ass)(void* model, std::span<const uint8_t> header) = nullptr;
    // One block of a Matroska text track of that codec, at its time with its duration (ns).
    void (*text_add_block)(void* model, std::string_view codec, std::span<const uint8_t> block,
                           int64_t time, int64_t duration) = nullptr;
    int64_t (*text_cue_count)(const void* model) = nullptr;
    // The cues shown at t, ascending, at most max_active_cues; their count.
    int64_t (*text_active)(const void* model, int64_t t, int64_t* cues) = nullptr;
    Text_Cue (*text_cue)(const void* model, int64_t cue) = nullptr;
    void (*text_play_area)(const void* model, float* x, float* y) = nullptr;

    // Pictures (PGS): a model, or null when memory runs out.
    void* (*pgs_make)() = nullptr;
    void (*pgs_free)(void* pgs) = nullptr;
    // One block of the track at its time (ns).
    void (*pgs_segment)(void* pgs, std::span<const uint8_t> block, int64_t time) = nullptr;
    // The cues, in start order, with their start and end (ns).
    int64_t (*pgs_cue_count)(const void* pgs) = nullptr;
    void (*pgs_cue_time)(const void* pgs, int64_t cue, int64_t* start, int64_t* end) = nullptr;
    void (*pgs_screen)(const void* pgs, int64_t* width, int64_t* height) = nullptr;
    // The cue's pictures, R, G, B, A with pixels from the heap, appended to *out; false when
    // memory runs out.
    bool (*pgs_render)(const void* pgs, int64_t cue, base::Array<Caption_Picture>* out) = nullptr;
};

// The subtitle library's procedures (media/video/subtitle_library.cpp), installed from the start.
const Subtitle_Ops& library_subtitle_ops();
// Installs other procedures (a test's; null: none, the videos then play without subtitles);
// before any worker starts.
void set_subtitle_ops(const Subtitle_Ops* ops);
// The installed procedures, or null.
const Subtitle_Ops* subtitle_ops();

} // namespace video
