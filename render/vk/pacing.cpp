// Frame pacing decisions: pure functions of the pacing state and the time.
#include "render/vk/pacing.h"

#include <algorithm>
#include <cstdlib>

namespace render::vk {

// Turns times and pass counts given by the caller into decisions, without reading a clock. A frame
// that pace tells to wait is marked paced, and the mark survives the next call after the wake, for
// present_late to judge.
Pace pace(Pacing_State& s, int64_t now) {
    Pace p;
    if (s.bench_lead < 0 || s.frame_interval <= 0 || s.last_vsync == 0 ||
        now - s.last_vsync > vsync_stale_ns || (s.last_late && now - s.last_late < late_rest_ns))
        return p;
    // The lead is capped at 60% of a period: at 4,000,000 ns per refresh the default falls to
    // 2,400,000.
    const int64_t lead =
        std::min(s.bench_lead ? s.bench_lead : default_lead_ns, s.frame_interval * 6 / 10);
    const int64_t next = s.last_deadline + s.frame_interval;
    if (next < now + lead / 2) {
        // Late: the first blank at or after now + lead / 2, in whole periods from the last
        // one seen, unpaced.
        int64_t from = now + lead / 2 - s.last_vsync;
        // Rounds up to whole periods: last blank at 100 ms, period 16, now 130 and lead 4 give 32
        // ms, two periods, a deadline of 132.
        int64_t periods = from <= 0 ? 0 : (from + s.frame_interval - 1) / s.frame_interval;
        p.deadline = s.last_vsync + periods * s.frame_interval;
        s.paced = false;
        return p;
    }
    p.deadline = next;
    if (next - lead > now + 1'000'000) {
        s.paced = true;
        p.begin = false;
        p.wake_at = next - lead;
    }
    return p;
}

bool passes_allow(int64_t head, int64_t done, int64_t tail, int64_t depth) {
    return head - done < max_unmarked && head - tail < depth;
}

// The exact opposite of passes_allow for the same counts.
bool frame_dropped(int64_t head, int64_t done, int64_t tail, int64_t depth) {
    return head - done > max_unmarked - 1 || head - tail >= depth;
}

bool present_late(int64_t interval, int64_t frame_interval, bool paced) {
    // In whole numbers: with a 16 ms period, 24 ms is not late and 25 is.
    return frame_interval > 0 && paced && 2 * interval > 3 * frame_interval;
}

int64_t bench_lead_from_env() {
    const char* test = std::getenv("KIVO_TEST");
    const char* lead = std::getenv("KIVOTERM_BENCH_LEAD");
    if (!test || !*test || !lead || !*lead) return 0;
    char* end = nullptr;
    long long ms = std::strtoll(lead, &end, 10);
    // Trailing characters void the value, so "6ms" counts as unset.
    if (end == lead || *end) return 0;
    return (int64_t)ms * 1'000'000;
}

bool resize_settled(Resize_Settle& s, int64_t width, int64_t height, int64_t now) {
    if (!s.noted || width != s.width || height != s.height) {
        // first_ns stays put through later changes, so an unbroken drag still settles after
        // resize_most_ns.
        if (!s.noted) s.first_ns = now;
        s.noted = true;
        s.width = width, s.height = height, s.changed_ns = now;
    }
    if (now - s.changed_ns <= resize_rest_ns && now - s.first_ns <= resize_most_ns) return false;
    s = Resize_Settle{};
    return true;
}

} // namespace render::vk
