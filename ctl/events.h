// The event stream: features report what happens (frames, settings, panels, splits, screens,
// shots, effects, tabs, notices) with event(), which costs one atomic read while nobody
// listens; each listener keeps at most 4,096 lines and counts what it had to drop.
// Entry points: event_kind_by_name, event_line, event, events_listen, events_take,
// events_stop. Covered by ctl/test/events_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

enum class Event_Kind : uint8_t {
    Frame = 0,
    Setting = 1,
    Panel = 2,
    Split = 3,
    Screen = 4,
    Shot = 5,
    Fx = 6,
    Tab = 7,
    Notice = 8,
};
inline constexpr int event_kind_count = 9;
inline constexpr const char* event_kind_names[event_kind_count] = {
    "frame", "setting", "panel", "split", "screen", "shot", "fx", "tab", "notice"};
inline constexpr uint16_t event_kinds_all = (1u << event_kind_count) - 1;
// A listener that does not read loses its oldest lines past this many.
inline constexpr size_t event_queue_max = 4096;

// -1 when the word names no kind.
int event_kind_by_name(std::string_view word);

// {"t":T,"kind":K[,"split":N][,EXTRA]}: t in seconds since `origin_ns` (monotonic) with four
// decimals; the split member when split >= 1 and the extra members do not name one already.
std::string event_line(int64_t now_ns, int64_t origin_ns, Event_Kind kind, int64_t split,
                       std::string_view extra);

struct Event_Listener {
    uint16_t kinds = event_kinds_all;
    int64_t split = 0; // 0 or less: every split
    std::mutex lock;
    std::condition_variable woken;
    std::deque<std::string> lines;
    int64_t dropped = 0;
};

struct Event_Hub {
    std::mutex lock;
    std::vector<Event_Listener*> listeners;
    std::atomic<int64_t> count{0}; // read without the lock by event()
    int64_t origin_ns = 0;         // the program's start; 0: the hub's first use
};

// Whether anyone listens: callers skip building their extra members otherwise.
inline bool events_listened(const Event_Hub& hub) {
    return hub.count.load(std::memory_order_acquire) > 0;
}

// Reports one event to every listener that wants it (kind, and split filter 0, equal, or an
// event that names no split). Main thread.
void event(Event_Hub& hub, Event_Kind kind, int64_t split, std::string_view extra);
Event_Listener* events_listen(Event_Hub& hub, uint16_t kinds, int64_t split);
// Waits at most timeout_ms for lines, then hands over every queued line and the dropped
// count, and resets both.
struct Events_Taken {
    int64_t dropped = 0;
    std::vector<std::string> lines;
};
Events_Taken events_take(Event_Listener& l, int64_t timeout_ms);
void events_stop(Event_Hub& hub, Event_Listener* l);

} // namespace ctl
