// The gesture judge of the wheel test: the replayed events cut into gestures, and each gesture's
// drawn frames measured against where its events put the content (tracking error, extra
// direction turns, the settle onto a line, where wheel notches end, the rubber band's bound
// and return). Entry points: gestures_of, judge. Covered by touchscroll/test/judge_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "touchscroll/touchscroll.h"
#include "touchscroll/trace.h"

namespace touchscroll {

struct Gesture {
    int64_t first = 0, end = 0; // event indices, end exclusive
    double start = 0, end_t = 0;
    bool wheel = false;  // its events are wheel notches
    bool phased = false; // some event carries a phase or momentum
};

// The events (in order, t relative to the replay's start) cut into gestures.
std::vector<Gesture> gestures_of(const std::vector<Scroll_Event>& events);

struct Judge_Setup {
    double cell_h = 16;            // pixels a line
    int64_t sb_lines = 0;          // lines of scroll-back: the extent is sb_lines x cell_h
    double band_limit = 300;       // the split's visible height
    double start_pos = 0;          // shown position before the first frame, pixels
    bool whole_lines_free = false; // snapping off and smooth scrolling on: any end is whole
};

struct Judge_Result {
    int64_t frames = 0, frames_off = 0, flick_frames = 0;
    double worst = 0, flick_worst = 0; // lines
    int64_t extra_turns = 0, failed = 0, gestures = 0;
    bool all_good = false;
    std::string text; // one line a gesture
};

// Settle times over this fail (ms); a band must be back within band_back_ms.
inline constexpr double settle_max_ms = 167.67;
inline constexpr double band_back_ms = 600;

Judge_Result judge(const std::vector<Scroll_Event>& events, const std::vector<Gesture>& gestures,
                   const std::vector<Trace_Frame>& frames, const Judge_Setup& setup);

} // namespace touchscroll
