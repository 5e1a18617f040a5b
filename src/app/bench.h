// The benches the command line chooses that run inside the window program: the latency of typed
// keys (from the key handed to the split to the presentation of the frame that shows its
// echo), the cat and splits benches (a file through /bin/cat in one or N splits: time, frames),
// and the report each writes before it ends the program. Entry points: bench_start,
// bench_tick, bench_output, bench_frame_handed, bench_report_text.
// Covered by src/app/test/bench_test.cpp and src/app/test/kivoterm_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "touchscroll/judge.h"
#include "touchscroll/trace.h"

namespace app {

struct App;
struct Window;
struct Pane;

// The wheel test (main thread only): its gates, the synthetic ticks and what they measured, or
// the trace it replays with the events fed and the frames drawn.
struct Wheel_Run {
    bool ready = false, loaded = false, judged = false, failed = false;
    std::string why_not; // the report's note when it could not run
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
    std::vector<touchscroll::Scroll_Event> fed;
    std::vector<touchscroll::Trace_Frame> drawn;
    touchscroll::Judge_Result judge;
};

// The state of the bench that runs (main thread only).
struct Bench_Run {
    int64_t done = 0;           // keys typed so far
    bool pending = false;       // a key waits for the presentation of its echo
    int64_t sent_ns = 0;        // when it was handed to the split
    bool echoed = false;        // the split's program wrote since the key
    int64_t echo_serial = 0;    // the renderer's frame that shows the echo; 0: not drawn yet
    int64_t last_key_ns = 0;    // 0: none yet
    int64_t quiet_since_ns = 0; // the split's last output while nothing was pending
    std::vector<float> samples; // ms, one per key presented
    int64_t frame_mark = -1;    // the window's frame counter at the bench's first pass
    bool written = false;
    Wheel_Run wheel;
};

// The cat and splits benches run /bin/cat with their file in every split.
void bench_start(App& app);
// One step per frame: drives the bench and, once it is over, writes the report and ends the
// program.
void bench_tick(App& app);
// The split's program wrote something the frame took.
void bench_output(App& app, const Pane& p);
// A frame of the window was handed to the renderer with this serial.
void bench_frame_handed(App& app, const Window& w, int64_t serial);

// The wheel test's step; true when it is over (its report lines are then ready).
bool wheel_tick(App& app, int64_t now, int64_t since_start);
// A frame of the window was drawn: a replay records it.
void wheel_frame_drawn(App& app, const Window& w);
// The wheel test's lines of the report.
std::string wheel_report(App& app);

// The latency lines: "latency: no echo seen" without samples, else the sorted samples' figures.
std::string bench_latency_line(std::vector<float> samples, const char* label);
// The whole report for the bench that ran; `seconds` since its start.
std::string bench_report_text(App& app, double seconds);

} // namespace app
