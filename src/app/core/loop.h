// The main loop's waiting: which wait each pass takes (resting, the renderer busy, drawing to
// do, or idle) and the idle time-out, the minimum over the deadlines the features publish, so
// that the program uses no processor time while idle yet wakes for every blink edge, timer and
// paced frame. Entry points: plan_wait, idle_timeout. Covered by src/app/core/test/loop_test.cpp.
#pragma once

#include <cstdint>
#include <span>

namespace app {

inline constexpr int64_t ns_per_s = 1'000'000'000;
// The longest idle wait: timers and blinking need no finer grain than this when idle.
inline constexpr double idle_wait_max_s = 0.5;
inline constexpr double resting_wait_s = 0.25;
inline constexpr double renderer_busy_wait_s = 0.05;
inline constexpr double bench_wait_max_s = 0.005;
// The windows' drawing lets go of what it keeps for speed once that has not changed for this
// long: a burst of text or of text sizes leaves its glyph masks at their peak otherwise, while
// a pause this long costs the next frame only the masks of what it changes. Less than
// idle_trim_bytes is kept (a prompt's masks).
inline constexpr int64_t idle_trim_ns = 1'000'000'000;
inline constexpr int64_t idle_trim_bytes = 1 << 20;
// How long after a press that went to a program (or was held back for it) the loop looks for
// its release without sleeping: a tap or a quick click brings the release within 20-150 us,
// and the rest of the pass (and the X server, when it shares the processor) would otherwise
// come first.
inline constexpr int64_t release_look_ns = 250'000;

// One shown window as the loop sees it; the split is the window's current one.
struct Loop_Window {
    bool shown = false;
    bool animating = false;
    bool needs_drawing = false;
    int64_t shown_ns = 0;
    bool cursor_blinking = false; // the current split's cursor is shown and blinks
    int64_t change_ns = 0;        // something it shows changes then (a note goes), 0: none
};

// One split's published deadlines.
struct Loop_Split {
    bool timer_armed = false;
    int64_t timer_ns = 0;        // its deadline
    int64_t second_timer_ns = 0; // 0: none
    int pending_pictures = 0;    // pictures or animations still arriving
    bool quiet_alarm = false;    // an alarm waits for the split to go quiet
};

struct Loop_Renderer {
    bool switching = false;
    bool cpu = true;
    bool cpu_frames_queued = false;
    bool gpu_target_busy_not_ready = false;
    int uploads_waiting = 0;
    int frames_in_flight = 0, frames_limit = 0; // limit 0 means 2
    int64_t paced_present_ns = 0;               // 0: none ahead
};

// Everything one pass of the loop decides its wait from; times are monotonic nanoseconds.
struct Loop_Inputs {
    int64_t now_ns = 0;
    std::span<const Loop_Window> windows;
    std::span<const Loop_Split> splits;
    int blink_ms = 0; // 0: no blinking
    Loop_Renderer renderer;
    bool resting = false; // the display is off or the session locked
    bool bench_running = false;
    bool shot_pending = false;
    bool work_pending = false; // the pending-work check found something to draw
    int64_t animation_ns = 0;  // 0: none
    bool undo_pending = false;
    int64_t undo_deadline_ns = 0;
    bool history_panel_open = false;
    int64_t history_next_change_ns = 0;
    bool crash_card_shown = false, offer_scanning = false;
    bool pipe_watch_pending = false;
    bool handovers_pending = false;
    int64_t session_save_ns = 0; // 0: none pending
    int64_t global_deadline_ns = 0;
    bool clock_shown = false; // the current tab shows the once-a-second clock
    int64_t clock_start_ns = 0;
};

enum class Wait_Kind : uint8_t {
    Resting,       // wait at most 0.25 s, then poll
    Renderer_Busy, // wait at most 0.05 s
    Drawing,       // poll, then wait `seconds` (0: no wait)
    Idle           // wait at most `seconds`, then poll
};

struct Wait_Plan {
    Wait_Kind kind = Wait_Kind::Idle;
    double seconds = 0;
};

// The idle time-out: the minimum of 0.5 s and every published deadline that applies.
double idle_timeout(const Loop_Inputs& in);
// The wait of one pass, by the first rule that applies.
Wait_Plan plan_wait(const Loop_Inputs& in);

} // namespace app
