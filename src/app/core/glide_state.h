// The text-size glide's records: one glide at a time for every window, two springs per window
// (the log of the cell width's and height's scale), one bottom-offset spring per split, each
// stepped by the exact critically damped solution at 120 steps a second. The physics and the
// program's side: src/app/windows/font_glide.h.
// Covered by src/app/windows/test/font_glide_test.cpp.
#pragma once

#include <cstdint>

namespace app {

// One critically damped spring's previous value (the last step's), value and velocity.
struct Glide_Spring {
    double prev = 0, value = 0, vel = 0;
};

inline constexpr double glide_step_s = 1.0 / 120;      // one spring step
inline constexpr double glide_gap_cap_s = 0.25;        // a longer frame gap counts as this much
inline constexpr int64_t glide_round_ns = 250'000'000; // a fractional size is rounded after it
inline constexpr int64_t glide_min_ns = 90'000'000;    // a glide lasts at least this long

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

// The size in effect: the glide's target while one runs, else the setting.
inline float glide_size(const Font_Glide& g, float font_px) { return g.on ? g.target : font_px; }

} // namespace app
