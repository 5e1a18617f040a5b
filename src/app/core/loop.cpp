// The main loop's wait rules and idle time-out. Covered by src/app/core/test/loop_test.cpp.
#include "src/app/core/loop.h"

#include <algorithm>

namespace app {

namespace {

// Decides how long one pass of the main loop waits, purely from the inputs it is handed; no state
// is kept between calls. plan_wait tries its rules in a fixed order and the first match returns.
// When none of the earlier rules applies it calls idle_timeout, which starts from the longest wait
// and lets pending deadlines lower it. Idle deadlines become seconds with a floor, so one that has
// just passed gives a short wait and not a negative one.
double seconds_until(int64_t deadline_ns, int64_t now_ns, double floor_s) {
    return std::max(floor_s, (double)(deadline_ns - now_ns) / (double)ns_per_s);
}

bool renderer_cannot_take_a_frame(const Loop_Renderer& r) {
    if (r.switching) return true;
    if (r.cpu) return r.cpu_frames_queued;
    // A limit of zero or below counts as 2, so with two frames in flight the renderer already
    // takes no third.
    int limit = r.frames_limit > 0 ? r.frames_limit : 2;
    return r.gpu_target_busy_not_ready || r.uploads_waiting >= 8 || r.frames_in_flight >= limit;
}

} // namespace

double idle_timeout(const Loop_Inputs& in) {
    double t = idle_wait_max_s;
    auto at_most = [&](double s) { t = std::min(t, s); };
    const int64_t now = in.now_ns;
    if (in.blink_ms >= 1) {
        // Blink edges fall on multiples of the period counted from the window's showing.
        const int64_t period = (int64_t)in.blink_ms * 1'000'000;
        for (const Loop_Window& w : in.windows) {
            if (!w.shown || !w.cursor_blinking) continue;
            int64_t since = std::max<int64_t>(0, now - w.shown_ns);
            // The next edge lies strictly after now: 500 ms in with a 250 ms period gives (2 + 1)
            // * 250 = 750, a wait of 250 ms and not 0.
            int64_t next = (since / period + 1) * period;
            at_most(std::max(0.001, (double)(next - since) / (double)ns_per_s));
        }
    }
    for (const Loop_Window& w : in.windows)
        if (w.change_ns > 0) at_most(seconds_until(w.change_ns, now, 0.001));
    if (in.animation_ns > 0) at_most(seconds_until(in.animation_ns, now, 0.001));
    if (in.undo_pending) at_most(seconds_until(in.undo_deadline_ns, now, 0.01));
    // A change time that has passed is skipped here, where the other deadlines would give their
    // floor.
    if (in.history_panel_open && in.history_next_change_ns > now)
        at_most(seconds_until(in.history_next_change_ns, now, 0.005));
    if (in.crash_card_shown || in.offer_scanning) at_most(0.1);
    if (in.pipe_watch_pending) at_most(0.1);
    for (const Loop_Split& s : in.splits) {
        if (s.quiet_alarm) at_most(0.25);
        if (s.timer_armed) at_most(seconds_until(s.timer_ns + 80'000'000, now, 0.001));
        if (s.second_timer_ns > 0) at_most(seconds_until(s.second_timer_ns, now, 0.001));
        if (s.pending_pictures > 0) at_most(0.05);
    }
    if (in.handovers_pending) at_most(0.005);
    // The 2 ms are added after the floor, so this wait is at least 3 ms.
    if (in.session_save_ns > 0) at_most(seconds_until(in.session_save_ns, now, 0.001) + 0.002);
    if (in.global_deadline_ns > 0) at_most(seconds_until(in.global_deadline_ns, now, 0.001));
    if (in.clock_shown) {
        int64_t since = std::max<int64_t>(0, now - in.clock_start_ns);
        int64_t next = (since / ns_per_s + 1) * ns_per_s;
        at_most(std::max(0.01, (double)(next - since) / (double)ns_per_s));
    }
    return t;
}

Wait_Plan plan_wait(const Loop_Inputs& in) {
    // Resting is tested first, so pending drawing does not shorten it; a running bench or a due
    // screenshot sends the pass on to the rules below.
    if (in.resting && !in.bench_running && !in.shot_pending)
        return {Wait_Kind::Resting, resting_wait_s};
    if (renderer_cannot_take_a_frame(in.renderer))
        return {Wait_Kind::Renderer_Busy, renderer_busy_wait_s};
    bool drawing = in.work_pending;
    bool shown_or_moving = false;
    for (const Loop_Window& w : in.windows) {
        drawing = drawing || w.needs_drawing;
        shown_or_moving = shown_or_moving || (w.shown && w.needs_drawing) || w.animating;
    }
    if (drawing) {
        if (in.renderer.paced_present_ns > in.now_ns)
            return {Wait_Kind::Drawing,
                    (double)(in.renderer.paced_present_ns - in.now_ns) / (double)ns_per_s};
        // A window on screen gives events arriving meanwhile a moment to join its frame; work
        // out of sight (a hidden window, output not drawn yet) goes on at once.
        return {Wait_Kind::Drawing, shown_or_moving ? 0.001 : 0.0};
    }
    double t = idle_timeout(in);
    if (in.bench_running) t = std::min(t, bench_wait_max_s);
    return {Wait_Kind::Idle, t};
}

} // namespace app
