// Scroll traces: the recorder that keeps every routed scroll event and the shown position of
// each frame as text and writes it out a second after the scrolling stops, and the reader of
// such traces. Entry points: recorder_open, record_event, record_frame, recorder_flush,
// trace_parse. Covered by touchscroll/test/trace_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "touchscroll/touchscroll.h"

namespace touchscroll {

inline constexpr const char* trace_header =
    "# touchscroll trace 1: E t dx dy precise phase momentum | F t shown state";
// Text kept while the file cannot be written: past this the oldest lines go (and a comment
// line says how many).
inline constexpr size_t recorder_buffer_max = 4 << 20;
// Frame lines are written for this long after the last event (s).
inline constexpr double frames_after_event = 3.0;

struct Recorder {
    std::string path; // empty: tracing off
    std::string buffer;
    bool started = false;
    double t0 = 0, last_event = 0;
    int64_t dropped_lines = 0; // lost to the buffer's limit since the last write
};

void recorder_open(Recorder& r, std::string path);
void record_event(Recorder& r, const Scroll_Event& e);
// One drawn frame: the shown position and the scroller's state.
void record_frame(Recorder& r, double now, double shown, State state);
// Writes the buffer (appending, the file made 0600) once `idle` seconds passed since the last
// event; a failed write keeps the text for the next try. True when something was written.
bool recorder_flush(Recorder& r, double now, double idle);

struct Trace_Frame {
    double t = 0, shown = 0;
    State state = State::Rest;
    bool state_known = false;
};
struct Trace {
    std::vector<Scroll_Event> events;
    std::vector<Trace_Frame> frames;
    std::string note; // the first "S" line's words
};
// A trace file is read whole up to this size; events and frames past the caps are left out.
inline constexpr size_t trace_bytes_max = 64 << 20;
inline constexpr size_t trace_events_max = 1'000'000;
inline constexpr size_t trace_frames_max = 4'000'000;
// The trace in the text: E, F and S lines; times relative to the first E or F line; lines with
// numbers that are not finite are skipped.
Trace trace_parse(std::string_view text);

} // namespace touchscroll
