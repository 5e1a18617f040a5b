// The main loop's waits: the rule each pass takes and the idle time-out over the deadlines the
// features publish.
#include "src/app/core/loop.h"

#include <gtest/gtest.h>

namespace {

using app::Loop_Inputs;
using app::Loop_Split;
using app::Loop_Window;
using app::Wait_Kind;

// Checks the wait rules and the idle time-out with two tables of cases. Each case's function
// changes a default set of inputs, and the loop under the table runs the code on them and compares
// the result with the wanted wait. Times are offsets from one fixed `now`, so no case reads a
// clock and the results do not depend on the machine's speed.
constexpr int64_t s = 1'000'000'000, ms = 1'000'000;
// Far enough from 0 that a time seconds in the past is still positive; 0 would mean that no
// deadline is set.
constexpr int64_t now = 1000 * s;

// Runs each case through idle_timeout and again through plan_wait. The second must agree because
// the cases leave the default renderer, which has room, and set nothing that rests, draws or
// benches.
TEST(Loop, IdleTimeout) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain function pointer, and their
        // auto parameters take the types given here.
        void (*set)(Loop_Inputs&, std::vector<Loop_Window>&, std::vector<Loop_Split>&);
        double want;
    };
    const Case cases[] = {
        {"nothing pending", [](Loop_Inputs&, auto&, auto&) {}, 0.5},
        {"a steady cursor",
         [](Loop_Inputs& in, auto& w, auto&) {
             in.blink_ms = 0;
             // The fields go by position: shown, animating, needs_drawing, shown_ns,
             // cursor_blinking. The cursor flag is set, so it is the zero period alone that rules
             // out an edge.
             w.push_back({true, false, false, now - 3 * s, true});
         },
         0.5},
        {"blink edge 500 ms after showing, 120 ms in",
         [](Loop_Inputs& in, auto& w, auto&) {
             in.blink_ms = 500;
             // 120 / 500 is 0, so the next edge is at 500 ms, 380 ms away.
             w.push_back({true, false, false, now - 120 * ms, true});
         },
         0.38},
        {"blink edges count from the showing",
         [](Loop_Inputs& in, auto& w, auto&) {
             in.blink_ms = 500;
             // 1730 / 500 is 3, so the next edge is at 4 * 500 = 2000 ms, 270 ms away.
             w.push_back({true, false, false, now - 1730 * ms, true});
         },
         0.27},
        {"on an edge: the next one",
         [](Loop_Inputs& in, auto& w, auto&) {
             in.blink_ms = 250;
             // 500 is exactly two periods; the edge taken is the third, at 750 ms, so the wait is
             // a whole period and not zero.
             w.push_back({true, false, false, now - 500 * ms, true});
         },
         0.25},
        {"a hidden window does not blink",
         [](Loop_Inputs& in, auto& w, auto&) {
             in.blink_ms = 100;
             // If it were shown, the edge at 200 ms would give 0.08; hidden, it leaves the longest
             // wait as it is.
             w.push_back({false, false, false, now - 120 * ms, true});
         },
         0.5},
        {"a window's next change",
         [](Loop_Inputs& in, auto& w, auto&) {
             // The sixth field is change_ns. The cursor flag is off and no period is set, so only
             // the change can shorten the wait.
             w.push_back({true, false, false, now, false, now + 300 * ms});
         },
         0.3},
        {"an animation deadline",
         [](Loop_Inputs& in, auto&, auto&) { in.animation_ns = now + 40 * ms; }, 0.04},
        {"a passed animation deadline",
         [](Loop_Inputs& in, auto&, auto&) { in.animation_ns = now - s; }, 0.001},
        {"an undo of the history panel",
         [](Loop_Inputs& in, auto&, auto&) {
             in.undo_pending = true;
             // Only 2 ms ahead, so the undo's floor of 10 ms decides.
             in.undo_deadline_ns = now + 2 * ms;
         },
         0.01},
        {"the history panel's next change",
         [](Loop_Inputs& in, auto&, auto&) {
             in.history_panel_open = true;
             // Both are needed: the panel open and a time still to come.
             in.history_next_change_ns = now + 300 * ms;
         },
         0.3},
        {"the crash card", [](Loop_Inputs& in, auto&, auto&) { in.crash_card_shown = true; }, 0.1},
        {"the crash offer scanning",
         [](Loop_Inputs& in, auto&, auto&) { in.offer_scanning = true; }, 0.1},
        {"piped input watched", [](Loop_Inputs& in, auto&, auto&) { in.pipe_watch_pending = true; },
         0.1},
        {"a quiet alarm",
         [](Loop_Inputs&, auto&, auto& sp) { sp.push_back({.quiet_alarm = true}); }, 0.25},
        {"an armed timer, with its slack",
         [](Loop_Inputs&, auto&, auto& sp) {
             // The timer's 100 ms plus the 80 ms of slack give 180 ms.
             sp.push_back({.timer_armed = true, .timer_ns = now + 100 * ms});
         },
         0.18},
        {"a second timer",
         [](Loop_Inputs&, auto&, auto& sp) { sp.push_back({.second_timer_ns = now + 70 * ms}); },
         0.07},
        {"pictures arriving",
         [](Loop_Inputs&, auto&, auto& sp) { sp.push_back({.pending_pictures = 2}); }, 0.05},
        {"window hand-overs", [](Loop_Inputs& in, auto&, auto&) { in.handovers_pending = true; },
         0.005},
        {"a session save",
         [](Loop_Inputs& in, auto&, auto&) { in.session_save_ns = now + 100 * ms; }, 0.102},
        {"the last global deadline",
         [](Loop_Inputs& in, auto&, auto&) { in.global_deadline_ns = now + 250 * ms; }, 0.25},
        {"the once-a-second clock",
         [](Loop_Inputs& in, auto&, auto&) {
             in.clock_shown = true;
             // 2.7 s in, the next whole second is the third, 300 ms away.
             in.clock_start_ns = now - 2700 * ms;
         },
         0.3},
        {"the clock right before its second",
         [](Loop_Inputs& in, auto&, auto&) {
             in.clock_shown = true;
             // Only 1 ms is left to the second, so the clock's floor of 10 ms decides.
             in.clock_start_ns = now - 999 * ms;
         },
         0.01},
        {"the smallest wins",
         [](Loop_Inputs& in, auto&, auto& sp) {
             // The candidates are 0.1, 0.03 and 0.06, and the smallest comes neither first nor
             // last in the order idle_timeout looks at them.
             in.crash_card_shown = true;
             sp.push_back({.second_timer_ns = now + 30 * ms});
             in.animation_ns = now + 60 * ms;
         },
         0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Loop_Window> w;
        std::vector<Loop_Split> sp;
        Loop_Inputs in;
        in.now_ns = now;
        c.set(in, w, sp);
        // The spans are taken only after the case has filled the vectors: push_back can move the
        // elements, and a span taken earlier would keep the old address and length.
        in.windows = w;
        in.splits = sp;
        EXPECT_NEAR(app::idle_timeout(in), c.want, 1e-9);
        app::Wait_Plan p = app::plan_wait(in);
        EXPECT_EQ(p.kind, Wait_Kind::Idle);
        EXPECT_NEAR(p.seconds, c.want, 1e-9);
    }
}

// Checks which rule wins and the seconds it gives. The cases set no splits, so idle ones get the
// plain 0.5 s unless a bench caps it.
TEST(Loop, WaitRules) {
    struct Case {
        const char* what;
        void (*set)(Loop_Inputs&, std::vector<Loop_Window>&);
        Wait_Kind kind;
        double seconds;
    };
    const Case cases[] = {
        {"idle", [](Loop_Inputs&, auto&) {}, Wait_Kind::Idle, 0.5},
        {"resting", [](Loop_Inputs& in, auto&) { in.resting = true; }, Wait_Kind::Resting, 0.25},
        {"resting, but a bench runs",
         [](Loop_Inputs& in, auto&) {
             in.resting = true;
             // The bench lifts the resting rule, and the idle 0.5 s is then cut to the bench's
             // 0.005.
             in.bench_running = true;
         },
         Wait_Kind::Idle, 0.005},
        {"resting, but a screenshot is due",
         [](Loop_Inputs& in, auto&) {
             in.resting = true;
             // The screenshot lifts the resting rule too but caps nothing, so the full idle wait
             // remains.
             in.shot_pending = true;
         },
         Wait_Kind::Idle, 0.5},
        {"the CPU renderer has frames queued",
         [](Loop_Inputs& in, auto&) { in.renderer.cpu_frames_queued = true; },
         Wait_Kind::Renderer_Busy, 0.05},
        {"a renderer switch", [](Loop_Inputs& in, auto&) { in.renderer.switching = true; },
         Wait_Kind::Renderer_Busy, 0.05},
        {"GPU frames in flight at the default limit",
         [](Loop_Inputs& in, auto&) {
             // Needed in each GPU case: cpu is true by default, and the check then returns before
             // it looks at frames in flight or uploads.
             in.renderer.cpu = false;
             in.renderer.frames_in_flight = 2;
         },
         Wait_Kind::Renderer_Busy, 0.05},
        {"GPU with room",
         [](Loop_Inputs& in, auto&) {
             in.renderer.cpu = false;
             in.renderer.frames_in_flight = 2;
             // The same two frames as in the case before, but 2 is below a limit of 3.
             in.renderer.frames_limit = 3;
         },
         Wait_Kind::Idle, 0.5},
        {"eight uploads waiting",
         [](Loop_Inputs& in, auto&) {
             in.renderer.cpu = false;
             // Exactly at the threshold, which is inclusive; 7 would leave room.
             in.renderer.uploads_waiting = 8;
         },
         Wait_Kind::Renderer_Busy, 0.05},
        // A window on screen waits a moment for events to join its frame; work out of sight
        // waits for nothing.
        {"a shown window to draw",
         [](Loop_Inputs&, auto& w) {
             w.push_back({true, false, true, 0, false});
         },
         Wait_Kind::Drawing, 0.001},
        {"a shown window at rest beside a hidden one to draw",
         [](Loop_Inputs&, auto& w) {
             // The shown window needs no drawing, so it does not earn the 1 ms; the hidden one
             // alone makes this a drawing pass, at once.
             w.push_back({true, false, false, 0, false});
             w.push_back({false, false, true, 0, false});
         },
         Wait_Kind::Drawing, 0},
        {"an animating window",
         [](Loop_Inputs&, auto& w) {
             w.push_back({true, true, true, 0, false});
         },
         Wait_Kind::Drawing, 0.001},
        {"a hidden window to draw",
         [](Loop_Inputs&, auto& w) {
             w.push_back({false, false, true, 0, false});
         },
         Wait_Kind::Drawing, 0},
        {"output not yet drawn", [](Loop_Inputs& in, auto&) { in.work_pending = true; },
         Wait_Kind::Drawing, 0},
        {"a paced present ahead",
         [](Loop_Inputs& in, auto& w) {
             w.push_back({true, false, true, 0, false});
             // The present time takes the place of the 1 ms that a shown window would otherwise
             // get.
             in.renderer.paced_present_ns = now + 7 * ms;
         },
         Wait_Kind::Drawing, 0.007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Loop_Window> w;
        Loop_Inputs in;
        in.now_ns = now;
        c.set(in, w);
        in.windows = w;
        app::Wait_Plan p = app::plan_wait(in);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_NEAR(p.seconds, c.seconds, 1e-9);
    }
}

} // namespace
