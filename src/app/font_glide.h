// The text-size glide in the program: a size request starts or retargets it, every drawn frame
// of a window steps it (the cell sizes at both sizes measured with the terminal font), the
// views draw their old glyphs scaled by it, and the size reaches `font_px` once it settles.
// Entry points: text_size_set_at, text_size_now, glide_frame, glide_place, glide_gesture_end,
// zoom_glide_text. Physics in src/app/glide_state.h.
// Covered by src/app/test/font_glide_test.cpp and src/app/test/kivoterm_window_test.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct App;
struct Window;
struct Pane;

// A text-size request at a clock reading (text_size_set reads the clock itself).
void text_size_set_at(App& app, float px, bool gesture_step, int64_t now);
// The size in effect: where a running glide heads, else `font_px`.
float text_size_now(const App& app);
// A pinch or Control+wheel gesture ended: a fractional target is rounded at the next frame.
void glide_gesture_end(App& app);
// Steps the glide for one drawn frame of the window (at the start of its overlay drawing).
void glide_frame(App& app, Window& w, int64_t now);

// How a split of a gliding window is drawn: its text scaled about its origin and moved down.
struct Glide_Place {
    float scale_x = 1, scale_y = 1, shift_y = 0;
};
Glide_Place glide_place(const App& app, const Window& w, const Pane& p, int64_t rows, float cell_h);

// The "zoom-glide" answer: the glide's state and statistics as lines.
std::string zoom_glide_text(const App& app);

} // namespace app
