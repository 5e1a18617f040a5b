// The benches the command line chooses that run inside the window program: the latency of typed
// keys (from the key handed to the split to the presentation of the frame that shows its
// echo), the cat and splits benches (a file through /bin/cat in one or N splits: time, frames),
// and the report each writes before it ends the program. Entry points: bench_start,
// bench_tick, bench_output, bench_frame_handed, bench_report_text.
// Covered by src/app/frame/test/bench_test.cpp and src/app/program/test/kivoterm_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/app/core/bench_run.h"

namespace app {

struct App;
struct Window;
struct Pane;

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
