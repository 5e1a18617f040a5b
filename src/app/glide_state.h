// The text-size glide's records and its physics: one glide at a time for every window, two
// springs per window (the log of the cell width's and height's scale), one bottom-offset spring
// per split, each stepped by the exact critically damped solution at 120 steps a second.
// Procedures: the physics here (font_glide.cpp), the program's side in src/app/font_glide.h.
// Covered by src/app/test/font_glide_test.cpp.
#pragma once

#include <cstdint>
#include <span>

namespace app {

// One critically damped spring's previous value (the last step's), value and velocity.
struct Glide_Spring {
    double prev = 0, value = 0, vel = 0;
};

inline constexpr double glide_step_s = 1.0 / 120;      // one spring step
inline constexpr double glide_gap_cap_s = 0.25;        // a longer frame gap counts as this much
inline constexpr int64_t glide_round_ns = 250'000'000; // a fractional size is rounded after it
inline constexpr int64_t glide_min_ns = 90'000'000;    // a glide lasts at least this long

// One step of 1/120 s toward the target; snapped to it once within 0.0002 and slower than
// 0.002 per second.
void glide_spring_step(Glide_Spring& s, double target);

// What the glide reports of itself ("zoom-glide").
struct Glide_Stats {
    int64_t frames = 0, reversals = 0, commits = 0;
    double max_step = 0, total = 0;
    double last_drawn = 0, last_target = 0;
    double max_gap_s = 0;
};

// The process's glide.
struct Font_Glide {
    bool on = false;
    float target = 0;     // the size it heads for (8..48, fractional during a gesture)
    int64_t start_ns = 0; // the last change of the target
    float direction = 1;  // the last gesture step's sign, for rounding a fractional target
    bool gesture_ended = false;
    Glide_Stats stats;
};

// A window's springs and its step clock.
struct Glide_Window {
    Glide_Spring w, h;
    double acc = 0;      // seconds not yet stepped
    int64_t last_ns = 0; // the clock at the last frame
};

// A split's part: whether its bottom row stays in place, and that row's offset spring.
struct Glide_Split {
    bool follows = false;
    Glide_Spring offset;
};

// What a size request does.
enum class Glide_Ask : uint8_t { Nothing, Now, Started, Moved };

// A size request: clamped to 8..48 (a plain one rounded); with smooth scrolling off the size
// applies now (`*now_px`), else a glide starts or takes the new target. A gesture step sets
// the direction against the size in effect and clears the gesture's end.
Glide_Ask glide_request(Font_Glide& g, float font_px, float px, bool gesture, bool smooth,
                        int64_t now, float* now_px);
// The size in effect: the glide's target while one runs, else the setting.
inline float glide_size(const Font_Glide& g, float font_px) { return g.on ? g.target : font_px; }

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

} // namespace app
