// When a split works and when its light is lit: the play deadline, an agent's reported work
// state and its working status line on the screen, a long command; the 0.3 s a busy signal
// must last. Covered by src/app/effects/test/effects_test.cpp.
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "src/app/effects/effects.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

// Judges one split at a time from the values in Busy_In and from what Split_Fx remembers between
// calls. agent_busy_line takes the first source that decides: attention, play deadline, reported
// state, then screen text or command age. Reported states and screen text must also pass the hold
// in held_long_enough. progress_light_state takes that answer afterwards and changes nothing in
// the record, so it relies on agent_busy_line having run first.
constexpr int64_t busy_hold_ns = 300'000'000;
constexpr int64_t scan_reuse_ns = 250'000'000;
constexpr int64_t typing_grace_ns = 3'000'000'000;
constexpr double long_command_s = 2.0;

bool working_state(uint8_t s) { return s == 1 || s == 3 || s == 4; }

std::string_view rstrip(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}
std::string_view lstrip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
bool starts_with(std::string_view s, std::string_view head) {
    return s.size() >= head.size() && s.substr(0, head.size()) == head;
}

// The 0.3 s rule: busy once the signal has lasted that long.
bool held_long_enough(Split_Fx& f, const Busy_In& in) {
    // Zero means no signal is being timed. The first sighting only stamps the time, so it takes a
    // later look, more than 300 ms on, to answer true.
    if (f.busy_candidate == 0) f.busy_candidate = in.now;
    if (in.now - f.busy_candidate > busy_hold_ns) return true;
    if (in.ask_frame) *in.ask_frame = true;
    return false;
}

bool screen_says_working(Split_Fx& f, const Busy_In& in) {
    // A scan older than 250 ms is repeated even for an unchanged screen, because the typing grace
    // below can run out without the screen changing.
    if (f.scan_gen == in.screen_gen && f.scan_ns != 0 && in.now - f.scan_ns < scan_reuse_ns)
        return f.status_seen;
    const bool seen_before = f.status_seen;
    f.scan_gen = in.screen_gen, f.scan_ns = in.now;
    f.status_seen = false;
    for (const std::string& row : in.last_rows)
        for (const std::string& m : in.markers)
            if (status_line_counts(row, m)) f.status_seen = true;
    // An answer kept by this grace counts as seen next time, so it lasts until the last key is 3 s
    // old.
    if (!f.status_seen && seen_before && in.focused && in.last_key_ns != 0 &&
        in.now - in.last_key_ns < typing_grace_ns)
        f.status_seen = true; // typing may hide the status line for a moment
    return f.status_seen;
}

} // namespace

bool status_line_counts(std::string_view row, std::string_view marker) {
    // find matches an empty marker at every position, so a row ending in "(" would count.
    if (marker.empty()) return false;
    const bool has_paren = row.find('(') != std::string_view::npos;
    const bool interrupt = marker.find("interrupt") != std::string_view::npos;
    for (size_t at = row.find(marker); at != std::string_view::npos;
         at = row.find(marker, at + 1)) {
        std::string_view before = rstrip(row.substr(0, at));
        std::string_view after = lstrip(row.substr(at + marker.size()));
        // With the marker "esc to interrupt", "(esc to interrupt)" passes here and below; "esc to
        // interrupt it" fails here.
        if (!(after.empty() || after[0] == ')' || after[0] == ',' || starts_with(after, "·")))
            continue;
        if (ends_with(before, "(") || (has_paren && ends_with(before, "·")) ||
            (interrupt && (before.empty() || ends_with(before, "·"))))
            return true;
    }
    return false;
}

bool agent_busy_line(Split_Fx& f, const Busy_In& in) {
    if (f.attention) {
        f.busy_candidate = 0;
        return false;
    }
    if (f.play_until != 0) {
        if (f.play_until > in.now) return true;
        // progress_light_state lights for any deadline that is not zero, so a passed one must be
        // cleared.
        f.play_until = 0;
    }
    if (working_state(f.agent_state)) {
        // From the first working report on, screen text is no longer consulted, so a leftover
        // status line cannot keep the split busy.
        if (in.agent_split) f.hook_latch = true;
        return held_long_enough(f, in);
    }
    if (in.agent_split) {
        if (!f.hook_latch && screen_says_working(f, in)) return held_long_enough(f, in);
    } else if (in.long_command && !in.media_shown && in.command_age > long_command_s) {
        return true;
    }
    // A gap restarts the hold: two signals of 0.2 s never add up to 0.3 s.
    f.busy_candidate = 0;
    return false;
}

int64_t agent_light_ns() {
    static const int64_t ns = [] {
        int64_t out = 15'000'000'000;
        if (!env_set("KIVO_TEST") || !env_set("KIVOTERM_HOME")) return out;
        std::string v = env_text("KIVOTERM_PROGRESS_LIGHT_MS");
        char* end = nullptr;
        long long ms = v.empty() ? 0 : std::strtoll(v.c_str(), &end, 10);
        // Trailing text such as "500ms" is refused, and the one-day limit keeps the product well
        // inside 64 bits; "20" gives 20'000'000 ns.
        if (end && *end == 0 && ms > 0 && ms < 86'400'000) out = ms * 1'000'000;
        return out;
    }();
    return ns;
}

bool progress_light_state(const Split_Fx& f, bool busy, const Light_In& in, bool* lit) {
    *lit = false;
    if (!busy) return false;
    if (f.play_until != 0) {
        *lit = true;
        return false;
    }
    const Waiting_Style s = in.stored;
    const bool calm = s == Waiting_Style::Aurora || s == Waiting_Style::Breath ||
                      s == Waiting_Style::Sunlight || s == Waiting_Style::Fireflies ||
                      s == Waiting_Style::Constellation || s == Waiting_Style::Embers;
    // Goes by the style as set, so Automatic does not count as calm even when it resolves to one
    // of these.
    if (in.waiting_always && calm) {
        *lit = true;
        return f.agent_state == 4;
    }
    if (working_state(f.agent_state)) {
        *lit = f.agent_since != 0 && in.now - f.agent_since < in.agent_light_ns;
        return f.agent_state == 4;
    }
    *lit = !in.agent_split && in.command_age > long_command_s;
    return false;
}

} // namespace app
