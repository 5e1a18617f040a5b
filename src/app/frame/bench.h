// The benches the command line chooses that run inside the window program: the latency of typed
// keys (from the key handed to the split to the presentation of the frame that shows its
// echo), the cat and splits benches (a file through /bin/cat in one or N splits: time, frames),
// and the report each writes before it ends the program. Entry points: bench_start,
// bench_tick, bench_output, bench_frame_handed, bench_report_text and its lines.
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
struct Frame_Record;
} // namespace app
namespace term {
struct Session_Stats;
struct Sb_Stats;
} // namespace term
namespace app {

// The display rate the dropped-frames line assumes when the monitor reports none.
inline constexpr double display_hz_default = 60;

// The cat and splits benches run /bin/cat with their file in every split.
void bench_start(App& app);
// The splits bench's n splits in the window, made from its first split: rows filled from the
// top, c columns for the smallest c with c x c >= n.
void bench_layout(App& app, Window& w, int n);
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
// The build times and the gaps between the window's last frames (at most 64); empty when it
// drew none.
std::string bench_frames_line(const Frame_Record& r);
// The dropped-frames line for the gaps between presents (ms) at a display rate (Hz; 60 when
// none is known): a gap over 1.5 display intervals is a dropped frame (*dropped counts them).
std::string bench_dropped_line(const std::vector<double>& gaps, double hz, int64_t* dropped);
// The same for the presents the renderer counted from `mark` on (-1: none counted), with the
// primary monitor's rate; *presents is the number of gaps looked at.
std::string bench_dropped_frames(App& app, int64_t mark, int64_t* presents, int64_t* dropped);
// A split's reader statistics, its times counted from `start_ns` (-1 for what did not happen).
std::string bench_reader_lines(const term::Session_Stats& s, int64_t start_ns);
// The scroll-back's lines and what they take.
std::string bench_scrollback_line(const term::Sb_Stats& st);
// The whole report for the bench that ran; `seconds` since its start.
std::string bench_report_text(App& app, double seconds);

} // namespace app
