// The frame clock: one time per drawn frame, the time the frame is expected on the screen, that
// every animation of the frame reads instead of the clock on the wall, so that motions advance
// by whole refresh periods and do not stutter with the moment the loop happened to wake. The
// refresh rate it paces by is read from the monitor at most once a second, and again when the
// window moves to another monitor. Entry points: frame_clock_prepare, frame_time,
// frame_time_ns, frame_clock_next, refresh_rate_of. Covered by
// src/app/core/test/frame_clock_test.cpp and src/app/frame/test/monitor_test.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct App;

// The refresh rate the clock paces by, the monitor it was read from ("" the primary monitor)
// and when it was read (seconds, monotonic; below 0: never).
struct Refresh_Cache {
    double hz = 60;
    std::string monitor;
    double read_at = -1;
};

// The predicted display time of the frame being built and the previous frame's (seconds,
// monotonic); `running` once a frame has set them.
struct Frame_Clock {
    double now = 0, previous = 0;
    bool running = false;
};

// The rate a monitor's video mode gives (Hz, 0 or less: unknown): 60 when unknown, never
// below 24.
double refresh_rate_of(int mode_hz);
// The clock's next value at wall time `now` with a refresh period of `period` seconds: a jump
// to now (never back) when it has not run or more than three periods passed since it did, else
// a step of a period pulled gently toward now, kept within two periods of now and never below
// its last value.
double frame_clock_next(const Frame_Clock& c, double now, double period);
// The frame-wide step before a frame's animations advance: the refresh rate read again when
// due, then the clock moved on.
void frame_clock_prepare(App& app);
// The frame clock's time (seconds); the monotonic clock's before any frame has set it, or when
// no frame has been drawn for more than three periods (the next one's clock jumps to it).
double frame_time(const App& app);
int64_t frame_time_ns(const App& app);

} // namespace app
