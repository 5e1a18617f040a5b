// A stand-in subtitle library for the tests, behind the video worker's subtitle procedures:
// text cues that are shown from their start up to their end, made from Matroska blocks (the
// block's bytes are the text) or from a file of lines "start_ms end_ms text" ("|" a line
// break); picture cues from blocks "end_ms x y w h r g b a" (one filled picture each). It logs
// what the worker gives it. Entry points: fake_subtitle_ops, fake_log. Used by
// media/video/test/captions_test.cpp and media/video/test/worker_test.cpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/video/subtitles.h"

namespace video_test {

struct Fake_Block {
    std::string codec; // "pgs" for picture blocks
    int64_t time = 0, duration = 0;
    std::string bytes;
};

// What the worker gave the stand-in, and the models alive (all of them in one process).
struct Fake_Log {
    std::mutex lock;
    std::vector<Fake_Block> blocks;
    std::vector<std::string> ass_headers;
    int files_parsed = 0;
    int live_models = 0;
    int64_t pgs_screen_w = 1920, pgs_screen_h = 1080; // of models made from now on
};
Fake_Log& fake_log();
// Empties the log (the models alive are still counted).
void fake_log_clear();

const video::Subtitle_Ops& fake_subtitle_ops();

// A text model's cues added by hand: each one run over its text, with that look.
void fake_add_cue(void* model, int64_t start, int64_t end, const std::string& text,
                  const video::Look& look = {});

} // namespace video_test
