// The text-size glide in the program: a size request starts or retargets it, every drawn frame
// of a window steps it (the cell sizes at both sizes measured with the terminal font), the
// views draw their old glyphs scaled by it, and the size reaches `font_px` once it settles.
// Entry points: text_size_set_at, text_size_now, glide_frame, glide_place, glide_gesture_end,
// zoom_glide_text; the physics on the records of src/app/core/glide_state.h: glide_spring_step,
// glide_request, glide_advance, glide_drawn, glide_settled, glide_decide.
// Covered by src/app/windows/test/font_glide_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "src/app/core/glide_state.h"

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

// ---- the physics ----

// One step of 1/120 s toward the target; snapped to it once within 0.0002 and slower than
// 0.002 per second.
void glide_spring_step(Glide_Spring& s, double target);

// What a size request does.
enum class Glide_Ask : uint8_t { Nothing, Now, Started, Moved };

// A size request: clamped to 8..48 (a plain one rounded); with smooth scrolling off the size
// applies now (`*now_px`), else a glide starts or takes the new target. A gesture step sets
// the direction against the size in effect and clears the gesture's end.
Glide_Ask glide_request(Font_Glide& g, float font_px, float px, bool gesture, bool smooth,
                        int64_t now, float* now_px);

// A split's offset spring and the offset it heads for, stepped with the window's springs.
struct Glide_Offset {
    Glide_Spring* spring = nullptr;
    double target = 0;
};

// One frame of a window: the gap since its last frame (at most 0.25 s) added to its
// accumulator, every whole step taken for the two springs (toward the logs of the width and
// height ratios) and the offsets, the statistics updated from the drawn height value. The
// number of steps taken.
int64_t glide_advance(Font_Glide& g, Glide_Window& gw, std::span<const Glide_Offset> offsets,
                      double width_ratio, double height_ratio, int64_t now);
// A spring's value as drawn: between its previous and current value by the accumulator.
double glide_drawn(const Glide_Window& gw, const Glide_Spring& s);
// Every spring at its target and every offset at rest.
bool glide_settled(const Glide_Window& gw, double width_ratio, double height_ratio,
                   std::span<const Glide_Offset> offsets);
// After a frame: a fractional target 250 ms old (or of an ended gesture) is rounded in the
// gesture's direction; a whole target of a settled window at least 90 ms old ends the glide.
// True when it ended (the caller writes the target to the setting).
bool glide_decide(Font_Glide& g, bool settled, int64_t now);

// Sets the text size of every window (clamped to 8..48; a plain request in whole pixels, a
// gesture step may stand between): with smooth scrolling it glides there.
void text_size_set(App& app, float px, bool gesture_step = false);

} // namespace app
