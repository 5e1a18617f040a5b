// The frame clock. Entry points in frame_clock.h.
#include "src/app/core/frame_clock.h"

#include <algorithm>
#include <cmath>

#include "src/app/core/app.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

constexpr double rate_read_every_s = 1.0;
// How much of the distance to the wall clock one frame takes up: enough to follow a drifting
// refresh, little enough that one late wake does not shake the motion.
constexpr double pull = 0.08;

double seconds_now() { return (double)monotonic_ns() / 1e9; }

// The monitor the rate is read from: the last focused window's, else the primary one ("").
std::string monitor_now(const Wins& ws) {
    return ws.focused && ws.focused->handle ? ws.monitor_seen : std::string();
}

void refresh_read(Wins& ws, Refresh_Cache& r, const std::string& monitor, double now) {
    int mode_hz = 0;
    Monitor m;
    if (ws.focused && ws.focused->handle && ws.sys.monitor_of) {
        if (ws.sys.monitor_of(ws.focused->handle, &m)) mode_hz = m.refresh;
    } else if (ws.sys.monitors) {
        // The window system lists the primary monitor first.
        std::vector<Monitor> list = ws.sys.monitors();
        if (!list.empty()) mode_hz = list.front().refresh;
    }
    r.hz = refresh_rate_of(mode_hz);
    r.monitor = monitor;
    r.read_at = now;
}

} // namespace

double refresh_rate_of(int mode_hz) {
    return std::max(mode_hz >= 1 ? (double)mode_hz : 60.0, 24.0);
}

double frame_clock_next(const Frame_Clock& c, double now, double period) {
    if (!c.running || now - c.now > 3 * period) return c.running ? std::max(c.now, now) : now;
    const double predicted = c.now + period;
    const double v = predicted + (now - predicted) * pull;
    return std::max(std::clamp(v, now - 2 * period, now + 2 * period), c.now);
}

void frame_clock_prepare(App& app) {
    Wins& ws = app.wins;
    const double now = seconds_now();
    Refresh_Cache& r = ws.refresh;
    const std::string monitor = monitor_now(ws);
    if (r.read_at < 0 || now - r.read_at > rate_read_every_s || monitor != r.monitor)
        refresh_read(ws, r, monitor, now);
    Frame_Clock& c = ws.clock;
    const double next = frame_clock_next(c, now, 1.0 / r.hz);
    c.previous = c.running ? c.now : next;
    c.now = next;
    c.running = true;
}

namespace {

// After a rest the clock still holds the last drawn frame's time, and the next frame's jumps to
// the present: a motion that starts between frames then starts at the present, never seconds
// in the past (where the next frame would find it over before it was seen).
bool clock_current(const App& app, double now) {
    const Frame_Clock& c = app.wins.clock;
    return c.running && !(now - c.now > 3 / app.wins.refresh.hz);
}

} // namespace

double frame_time(const App& app) {
    const double now = seconds_now();
    return clock_current(app, now) ? app.wins.clock.now : now;
}

int64_t frame_time_ns(const App& app) {
    const int64_t now = monotonic_ns();
    return clock_current(app, (double)now / 1e9) ? (int64_t)std::llround(app.wins.clock.now * 1e9)
                                                 : now;
}

} // namespace app
