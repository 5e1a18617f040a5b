// The notice policy: switches, keys, folding, hourly limits and the held summary, on the main
// thread only. Covered by notify/test/notify_test.cpp.
#include "notify/notify.h"

#include <algorithm>

namespace notify {

namespace {

bool hour_full(const Notifier& n) { return n.shown_times.size() >= shown_per_hour_max; }

// Scans the shown log, so the number covers the last hour only after tidy has dropped older
// entries; post and take_due both call it first. The kind must already be a valid index.
bool kind_full(const Notifier& n, uint64_t kind) {
    int64_t limit = n.kinds[kind].per_hour;
    if (limit <= 0) return false;
    return std::count(n.shown_kinds.begin(), n.shown_kinds.end(), kind) >= limit;
}

} // namespace

std::vector<Notice_Kind> terminal_kinds() {
    std::vector<Notice_Kind> out;
    for (const char* name : {"command", "agent", "rule", "alarm", "account"}) {
        Notice_Kind k;
        k.name = name;
        out.push_back(k);
    }
    out[Alarm].window = 0; // an alarm is told at once
    return out;
}

Notifier make_notifier(std::vector<Notice_Kind> kinds, std::string program) {
    Notifier n;
    n.kinds = std::move(kinds);
    n.program = std::move(program);
    // post reads kind_on, not Notice_Kind::on, so after this copy a switch is changed in kind_on.
    for (const Notice_Kind& k : n.kinds) n.kind_on.push_back(k.on);
    n.slots.resize(n.kinds.size());
    return n;
}

void tidy(Notifier& n, int64_t now) {
    // The two deques are one log, entry by entry: popped or pushed apart, a kind would stand
    // beside another notice's time.
    while (!n.shown_times.empty() && now - n.shown_times.front() >= hour_secs) {
        n.shown_times.pop_front();
        n.shown_kinds.pop_front();
    }
    for (size_t i = 0; i < n.seen.size();) {
        if (now - n.seen[i].second >= day_secs) {
            // The last key fills the hole, so i stays put and the moved one is checked next.
            n.seen[i] = std::move(n.seen.back());
            n.seen.pop_back();
        } else {
            ++i;
        }
    }
}

void note_shown(Notifier& n, uint64_t kind, int64_t now) {
    n.shown_times.push_back(now);
    n.shown_kinds.push_back(kind);
}

void hold(Notifier& n, const Notice& notice, int64_t now) {
    if (n.held_count == 0) n.held_first = now;
    ++n.held_count;
    n.held_latest = notice;
}

Post_Result post(Notifier& n, Notice notice, int64_t now, bool quiet) {
    if (notice.kind >= n.kinds.size()) return Post_Result::Refused;
    const Notice_Kind& kind = n.kinds[notice.kind];
    // Comes before the key is recorded, so a switched-off notice does not use up its key. Urgent
    // ones pass here but can still be refused for a repeated key.
    if (!kind.urgent && (!n.on || !n.kind_on[notice.kind])) return Post_Result::Refused;
    tidy(n, now);
    if (!notice.key.empty()) {
        for (const auto& [key, when] : n.seen)
            if (key == notice.key) return Post_Result::Refused;
        n.seen.emplace_back(notice.key, now);
    }
    notice.time = now;
    // Erased before the length check, so in a full history a thread's new notice pushes out no
    // other.
    if (!notice.thread.empty())
        std::erase_if(n.history, [&](const Notice& h) { return h.thread == notice.thread; });
    if (n.history.size() >= history_max) n.history.pop_front();
    n.history.push_back(notice);
    if (!kind.urgent) {
        if (quiet) {
            hold(n, notice, now);
            return Post_Result::Held;
        }
        if (kind.window > 0) {
            Notifier::Slot& slot = n.slots[notice.kind];
            // Only the first notice sets opened; later ones do not prolong the window.
            if (!slot.open) slot.open = true, slot.opened = now, slot.count = 0;
            ++slot.count;
            slot.latest = std::move(notice);
            return Post_Result::Batched;
        }
        if (hour_full(n) || kind_full(n, notice.kind)) {
            hold(n, notice, now);
            return Post_Result::Held;
        }
    }
    // Urgent notices skip the limits but are logged too, so they take room from the others.
    note_shown(n, notice.kind, now);
    return Post_Result::Shown;
}

std::vector<Due> take_due(Notifier& n, int64_t now, bool quiet) {
    tidy(n, now);
    std::vector<Due> out;
    for (size_t k = 0; k < n.slots.size(); ++k) {
        Notifier::Slot& slot = n.slots[k];
        if (!slot.open || now - slot.opened < n.kinds[k].window) continue;
        if (quiet || hour_full(n) || kind_full(n, k)) {
            // Held once for each notice folded: a slot of 3 adds 3 to held_count.
            for (int64_t i = 0; i < slot.count; ++i) hold(n, slot.latest, now);
        } else {
            note_shown(n, k, now);
            out.push_back({std::move(slot.latest), slot.count, false});
        }
        slot = Notifier::Slot{};
    }
    // held_first stays as it is while the summary is put off, so it goes out on the first call
    // that finds the desktop not quiet and room in the hour. The per-kind number is not asked.
    if (n.held_count > 0 && !quiet && now - n.held_first >= hour_secs && !hour_full(n)) {
        note_shown(n, n.held_latest.kind, now);
        out.push_back({std::move(n.held_latest), n.held_count, true});
        n.held_count = n.held_first = 0;
        n.held_latest = Notice{};
    }
    return out;
}

bool waiting(const Notifier& n) {
    if (n.held_count > 0) return true;
    for (const Notifier::Slot& slot : n.slots)
        if (slot.open) return true;
    return false;
}

} // namespace notify
