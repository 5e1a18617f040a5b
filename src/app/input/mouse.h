// The pointer in a window: button presses and releases, motion and the wheel, handed to the
// divider under the pointer, the selection or the split's program, and the hit tests they use
// (windows/pointer_text.h has what they hand on as text).
// Files: mouse.cpp (buttons, motion, hit tests), scroll_route.cpp (scroll events).
// Covered by src/app/input/test/mouse_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/arrange/layout.h"
#include "touchscroll/touchscroll.h"

namespace term {
struct Snapshot;
}

namespace app {

struct App;
struct Window;
struct Pane;
struct View_Delay;

// ---- buttons, motion, wheel (mouse.cpp) ----

void mouse_button(App& app, Window& w, int button, int action, int mods);
void mouse_motion(App& app, Window& w, float x, float y);
// While the window system hands out one batch of events, the mouse reports for a split whose
// program runs in this process are kept and written together: a burst of motion, or a click's
// press and release, is one write to the program rather than one per report, each of which
// wakes the kernel's pty worker. Start and end of a batch; any other event of the batch sends
// what was kept first, so the program gets every report in the order the events came.
void motion_reports_hold(App& app);
void motion_reports_send(App& app);
void motion_reports_end(App& app);
// Before a button event of the window (null: of none): what was kept is sent, unless the event
// is the release of the press whose report was the last kept, which goes where the press went
// (only motion came between, as every other event sends the kept reports).
void reports_send_before_button(App& app, const Window* w, int button, int action);

// ---- scroll events (scroll_route.cpp) ----

// One offset of the window system's scroll (notches, up positive; a touchpad's fractions):
// to the font zoom with Control, to the program under the pointer when it takes the wheel,
// else to the split's smooth scroller or to line scrolling. `precise` makes it a touchpad's
// movement whatever its size.
void wheel_input(App& app, Window& w, float y, bool precise = false);
// One scroll event, from the window system or replayed from a trace, through the same rules.
void scroll_route(App& app, Window& w, const touchscroll::Scroll_Event& e);
// A kinetic scroll of the split started as a release of the fingers at `speed` pixels a second
// (positive: toward the scroll-back's start), as the smooth scroller coasts after one.
void glide_start(App& app, Window& w, Pane& p, double speed);
// Adds lines to the kept fraction (dropped on a reversal); the whole lines to scroll now.
int64_t line_remainder_step(double& rest, double lines);
// The pixel position of the whole line a scroll moving in `direction` rests on.
double pane_line_snap(void* split, void* context, double position, double direction);
// The scroller's part of a line past the line the snapshot shows, in whole pixels (the text is
// drawn that much lower; 0 while the split's scroller is idle): less than a line, and none
// toward a side with no row to show, except past the scroll-back's top or its live end, where a
// bounce shows as far as it goes.
float pane_scroll_px(const Pane& p, const term::Snapshot& snap, double cell_h);
// The delay estimate of a split's view: an offset asked of the session at `now`, and the
// view's offset seen at `now` (a change that answers an asked offset moves the estimate 30% of
// the way to how long it took, at most 0.15 s).
inline constexpr float view_delay_max_s = 0.15f;
void view_delay_asked(View_Delay& d, int64_t offset, int64_t now);
void view_delay_seen(View_Delay& d, int64_t offset, int64_t now);
// Whether a view that shows `shown` is still on its way to `asked`, the last offset asked of it:
// it shows an offset asked before, and the ask is younger than twice the longest delay counted
// (a view that went elsewhere, or never answers, is not waited for).
bool view_delay_catching_up(const View_Delay& d, int64_t shown, int64_t asked, int64_t now);
// The scroll's speed at time t (seconds) with the scroller at `lines`: the smoothed estimate
// (time constant 40 ms) unless the last samples' (against the newest at least 50 ms older)
// is smaller or of the other sign.
double view_velocity_step(View_Delay& d, double t, double lines);
// The offset asked of the session: the scroller's line led by speed x estimate (half of it while
// the wheel drives), within a line of it, the live end only when the scroller is there, never
// against the scroller's motion past the offset shown (`current`).
int64_t view_lead_target(double lines, double velocity, double estimate, bool wheel,
                         int64_t current, int64_t sb_lines, double scroller_velocity);
// Ticks the splits' scrollers and moves their views to the line they reached.
void splits_scroll_tick(App& app);
// The scroll trace's path: the variable when set and not empty, else the first line of the
// "scroll_trace" file in the configuration folder; empty: no trace.
std::string scroll_trace_path(const char* variable, const std::string& config_folder);
// A frame line of the trace for the window, and the trace written a second after the last
// event (at exit: everything left).
void scroll_trace_frame(App& app, Window& w);
void scroll_trace_flush(App& app, bool at_exit);

// The split of the window's current tab under a point; null when none.
Pane* pane_at(App& app, Window& w, float x, float y);
// The node whose divider band (one gap wide, widened by the tolerance on every side) holds the
// point, searched depth first; null when none.
arrange::Layout_Node* divider_at(arrange::Layout_Node* node, float x, float y, float gap,
                                 float tolerance);
// The divider of the window's current tab that a left press at the point moves (none while a
// split is zoomed); null when none.
arrange::Layout_Node* divider_under(App& app, Window& w, float x, float y);
// Lights the grip of the divider under the pointer (none when covered) and no other.
void divider_hover(App& app, Window& w, float x, float y, bool covered);
// Whether the left button's event at the point is a divider's: a press on a divider's band, or
// the release that ends a divider's drag. A split's own controls under it leave it to the
// divider, as the dividers are asked before them.
bool divider_event(App& app, Window& w, int button, int action, float x, float y);
// The window-system modifier bits as a program reads them (Shift 1, Alt 2, Control 4, Super 8).
uint8_t program_mods(int mods);

} // namespace app
