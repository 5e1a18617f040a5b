// Frame pacing of the Vulkan back end, apart from the device so it can be tested with a clock
// of the test's own: whether the frame loop may begin a frame now (passes in flight, the
// vertical blank the first window's present revealed, a lead time before it), whether a
// window's frame is dropped at hand-in, when a present counts as late, and when a dragged
// window's size has settled.
// Entry points: pace, frame_dropped, passes_allow, present_late, bench_lead_from_env,
// resize_settled.
// Covered by render/vk/test/present_test.cpp.
#pragma once

#include <cstdint>

namespace render::vk {

// How long before the next blank the main loop is woken when nothing asks otherwise.
inline constexpr int64_t default_lead_ns = 4'000'000;
// Passes whose marks are not yet seen signalled beyond which the loop begins no frame: the
// eight pass-mark fences are reused in turn.
inline constexpr int64_t max_unmarked = 8;
// A first present that blocked at least this long waited for a vertical blank.
inline constexpr int64_t vsync_min_ns = 1'000'000;
// Without a blank this recent the display's rhythm is unknown: no pacing.
inline constexpr int64_t vsync_stale_ns = 1'000'000'000;
// After a late paced frame, pacing rests this long (it would only add to the lateness).
inline constexpr int64_t late_rest_ns = 500'000'000;

struct Pacing_State {
    int64_t frame_interval = 0; // ns per refresh; 0: unknown (no pacing)
    int64_t bench_lead = 0;     // ns; 0 means default_lead_ns, negative turns pacing off
    int64_t last_vsync = 0;     // end of the last first present that waited for a blank
    int64_t last_late = 0;      // when a paced frame last came more than 1.5 periods late
    int64_t last_deadline = 0;  // the deadline of the last pass handed in
    bool paced = false;         // the frame being built waited for its time (kept to hand-in)
};

struct Pace {
    bool begin = true;    // a frame may begin now
    int64_t deadline = 0; // the blank the frame aims at; 0: none
    int64_t wake_at = 0;  // when the waker wakes the main loop (and the loop waits); 0: none
};

// Whether a frame may begin at `now` by the blanks alone (the passes in flight are asked
// before, passes_allow); a wait marks the frame paced, a late frame unpaced.
Pace pace(Pacing_State& s, int64_t now);
// Whether the passes in flight let the loop begin a frame: fewer than max_unmarked handed
// passes unmarked and fewer than `depth` unfinished.
bool passes_allow(int64_t head, int64_t done, int64_t tail, int64_t depth);
// Whether a window's frame is dropped at hand-in (its fence is made signalled again and the
// window draws later): the present thread is more than 7 passes behind its marks, or
// `depth` passes are unfinished.
bool frame_dropped(int64_t head, int64_t done, int64_t tail, int64_t depth);
// A paced frame whose present came more than 1.5 periods after the previous one.
bool present_late(int64_t interval, int64_t frame_interval, bool paced);
// KIVOTERM_BENCH_LEAD in milliseconds, read only when KIVO_TEST is set; 0 otherwise.
int64_t bench_lead_from_env();

// A window's size while its border is dragged: its swapchain is made again once the size has
// rested, not at every step of the drag.
inline constexpr int64_t resize_rest_ns = 120'000'000;   // unchanged this long: settled
inline constexpr int64_t resize_most_ns = 2'000'000'000; // this long after the first change
// After a swapchain could not be made, the next try waits this long.
inline constexpr int64_t swapchain_retry_ns = 250'000'000;

struct Resize_Settle {
    bool noted = false;
    int64_t width = 0, height = 0;
    int64_t changed_ns = 0, first_ns = 0;
};
// Notes the framebuffer's size at `now`; true when the swapchain is to be made for it now (the
// record is then cleared).
bool resize_settled(Resize_Settle& s, int64_t width, int64_t height, int64_t now);

} // namespace render::vk
