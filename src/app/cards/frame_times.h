// The frame-times card: with the setting on, eight lines of live measurements in the window's
// top right corner (frame build time and spacing, terminal rows drawn, swapchains, key to
// screen, the renderer and why, the focused split's scroll-back, grid and cell size).
// Entry points: frame_record_frame, frame_record_key, frame_record_shown, frame_times_lines,
// frame_times_draw. Covered by src/app/cards/test/frame_times_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/ui/ui_draw.h"

namespace app {

struct Layer;
struct App;
struct Window;
struct Theme;
struct Frame_Record;

// A frame handed over at `now` that took `build_ns` to make, as the renderer's `serial`th: a key
// waiting for a frame is answered by it.
void frame_record_frame(Frame_Record& r, int64_t build_ns, int64_t now, int64_t serial);
// A key press at `now` (the first since its frame was shown counts).
void frame_record_key(Frame_Record& r, int64_t now);
// The renderer has shown `presented` frames at `now`: a key whose frame is among them is
// measured, key to screen. `dropped` (the renderer was replaced, its counts begin anew) ends the
// measurement without a sample. True when a measurement ended.
bool frame_record_shown(Frame_Record& r, int64_t presented, int64_t now, bool dropped);

// What the lines are made of besides the window's record.
struct Frame_Times_In {
    std::string effects = "no frames yet"; // the effects' pass times
    int64_t rebuilds = 0;
    std::string renderer; // the renderer line
    std::string device;
    int64_t sb_lines = 0, sb_memory = 0, sb_disk = 0;
    bool split = false; // a focused split
    int64_t cols = 0, rows = 0;
    float cell_w = 0, cell_h = 0;
    int64_t splits = 0;
};

std::vector<std::string> frame_times_lines(const Frame_Record& r, const Frame_Times_In& in);
void frame_times_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float width);

// The frame-times card: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer frame_times_layer;

} // namespace app
