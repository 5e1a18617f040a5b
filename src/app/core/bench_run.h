// What a bench that runs inside the window program keeps between frames: the typed keys' bench
// and the wheel test, with what they measured. The benches themselves: src/app/frame/bench.h.
// Covered by src/app/frame/test/bench_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "touchscroll/judge.h"
#include "touchscroll/trace.h"

namespace app {

// The wheel test (main thread only): its gates, the synthetic ticks and what they measured, or
// the trace it replays with the events fed and the frames drawn.
struct Wheel_Run {
    bool ready = false, loaded = false, judged = false, failed = false;
    int64_t ready_ns = 0, sb_seen = -1, sb_changed_ns = 0, offset_at_ready = 0;
    int64_t ticks = 0, frame_seen = -1, frames = 0, off = 0, turns = 0, last_offset = -1;
    int last_dir = 0;
    double ideal = 0, line_ideal = 0, prev_line_ideal = 0, worst = 0;
    std::vector<std::array<double, 3>> samples; // time, shown, ideal (lines)
    touchscroll::Trace trace;
    bool positioning = false;
    int64_t target_lines = 0, position_ns = 0;
    double replay_start = 0;
    size_t next_event = 0;
    size_t next_shot = 0; // of KIVOTERM_WHEEL_SHOTS' times
    std::vector<touchscroll::Scroll_Event> fed;
    std::vector<touchscroll::Trace_Frame> drawn;
    touchscroll::Judge_Result judge;
    // The frames drawn while the split's scroller was in its wheel state: how many, the
    // highest speed and the largest change of speed from one to the next (px/s).
    int64_t flow_ticks = 0;
    double flow_top = 0, flow_change = 0, flow_last = 0;
};

// The state of the bench that runs (main thread only).
struct Bench_Run {
    int64_t done = 0;           // keys typed so far
    bool pending = false;       // a key waits for the presentation of its echo
    int64_t sent_ns = 0;        // when it was handed to the split
    bool echoed = false;        // the menu's highlight changed with the move
    uint64_t key_screen = 0;    // the split's screen copy when the key was sent
    int64_t echo_serial = 0;    // the renderer's frame that shows the echo; 0: not drawn yet
    int64_t last_key_ns = 0;    // 0: none yet
    int64_t quiet_since_ns = 0; // the split's last output while nothing was pending
    std::vector<float> samples; // ms, one per key presented
    int64_t frame_mark = -1;    // the window's frame counter at the bench's first pass, plus 1
    int64_t present_mark = -1;  // the renderer's count of presents then (-1: none counted)
    bool written = false;
    int64_t menu_moves = 0; // the menu bench's pointer moves so far
    Wheel_Run wheel;
};

} // namespace app
