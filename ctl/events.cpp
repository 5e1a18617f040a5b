// The event stream's hub and listeners. Covered by ctl/test/events_test.cpp.
#include "ctl/events.h"

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/text.h"

namespace ctl {

// Fans each reported event out to the queues of the listeners that want it. event() formats the
// line once under the hub's lock, then takes each matching listener's own lock to queue a copy, so
// the lock order is hub before listener. events_take drains a queue under the listener's lock
// alone. events_stop deletes the listener, so no thread may still be in events_take with it.
int event_kind_by_name(std::string_view word) {
    for (int i = 0; i < event_kind_count; ++i)
        if (word == event_kind_names[i]) return i;
    return -1;
}

std::string event_line(int64_t now_ns, int64_t origin_ns, Event_Kind kind, int64_t split,
                       std::string_view extra) {
    double t = (double)(now_ns - origin_ns) / 1e9;
    std::string out =
        base::str_printf("{\"t\":%.4f,\"kind\":\"%s\"", t, event_kind_names[(int)kind]);
    // A split named in extra wins: split 1 with extra "split":2 yields a single member, 2.
    if (split >= 1 && extra.find("\"split\":") == std::string_view::npos)
        out += base::str_printf(",\"split\":%lld", (long long)split);
    if (!extra.empty()) {
        out += ',';
        out += extra;
    }
    out += '}';
    return out;
}

void event(Event_Hub& hub, Event_Kind kind, int64_t split, std::string_view extra) {
    if (hub.count.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> held(hub.lock);
    std::string line = event_line(base::monotonic_ns(), hub.origin_ns, kind, split, extra);
    for (Event_Listener* l : hub.listeners) {
        // Bit n stands for kind n, so Setting (1) tests 0x2.
        if (!(l->kinds & (1u << (int)kind))) continue;
        // A listener on split 3 skips an event of split 5 but still gets one reported with split
        // 0.
        if (l->split > 0 && split >= 1 && split != l->split) continue;
        {
            std::lock_guard<std::mutex> lheld(l->lock);
            if (l->lines.size() >= event_queue_max) {
                l->lines.pop_front();
                l->dropped++;
            }
            l->lines.push_back(line);
        }
        l->woken.notify_one();
    }
}

Event_Listener* events_listen(Event_Hub& hub, uint16_t kinds, int64_t split) {
    auto* l = new Event_Listener;
    l->kinds = kinds;
    l->split = split;
    std::lock_guard<std::mutex> held(hub.lock);
    if (hub.origin_ns == 0) hub.origin_ns = base::monotonic_ns();
    hub.listeners.push_back(l);
    // Stored after the push and under the lock, so an event() that sees the new count finds the
    // listener once it has the lock.
    hub.count.store((int64_t)hub.listeners.size(), std::memory_order_release);
    return l;
}

Events_Taken events_take(Event_Listener& l, int64_t timeout_ms) {
    Events_Taken out;
    std::unique_lock<std::mutex> held(l.lock);
    if (l.lines.empty() && timeout_ms > 0)
        l.woken.wait_for(held, std::chrono::milliseconds(timeout_ms),
                         [&] { return !l.lines.empty(); });
    // Drops come off the front of the queue, so the lost lines are older than every line returned
    // here.
    out.dropped = l.dropped;
    l.dropped = 0;
    out.lines.assign(std::make_move_iterator(l.lines.begin()),
                     std::make_move_iterator(l.lines.end()));
    l.lines.clear();
    return out;
}

void events_stop(Event_Hub& hub, Event_Listener* l) {
    if (!l) return;
    {
        std::lock_guard<std::mutex> held(hub.lock);
        auto it = std::find(hub.listeners.begin(), hub.listeners.end(), l);
        if (it != hub.listeners.end()) hub.listeners.erase(it);
        hub.count.store((int64_t)hub.listeners.size(), std::memory_order_release);
    }
    // event() holds the hub's lock for its whole loop, so once the listener is off the list no
    // event can still be using it.
    delete l;
}

} // namespace ctl
