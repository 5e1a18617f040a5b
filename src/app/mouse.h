// The pointer in a window: button presses and releases, motion and the wheel, handed to the
// divider under the pointer, the selection or the split's program; the hit tests they use;
// the clipboard and copying a selection; opening links; the smart span under a cell; the
// window title; the text size; dropped paths.
// Files: mouse.cpp (buttons, motion, hit tests), scroll_route.cpp (scroll events),
// pointer_text.cpp (clipboard, links, smart spans, title, dropped paths), font_glide.cpp (the
// text size).
// Covered by src/app/test/mouse_test.cpp and src/app/test/kivoterm_window_test.cpp.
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

// Window-system buttons and actions.
inline constexpr int button_left = 0, button_right = 1, button_middle = 2;
inline constexpr int action_release = 0, action_press = 1;
// Two presses at most this far apart count as one double click (ns).
inline constexpr int64_t double_click_ns = 400'000'000;

void mouse_button(App& app, Window& w, int button, int action, int mods);
void mouse_motion(App& app, Window& w, float x, float y);
// While the window system hands out one batch of events, the mouse reports for a split whose
// program runs in this process are kept and written together: a burst of motion, or a click's
// press and release, is one write to the program rather than one per report, each of which
// wakes the kernel's pty worker. Start and end of a batch; any other event of the batch sends
// what was kept first, so the program gets every report in the order the events came.
void motion_reports_hold();
void motion_reports_send();
void motion_reports_end();
// Before a button event of the window (null: of none): what was kept is sent, unless the event
// is the release of the press whose report was the last kept, which goes where the press went
// (only motion came between, as every other event sends the kept reports).
void reports_send_before_button(const Window* w, int button, int action);

// ---- scroll events (scroll_route.cpp) ----

// One offset of the window system's scroll (notches, up positive; a touchpad's fractions):
// to the font zoom with Control, to the program under the pointer when it takes the wheel,
// else to the split's smooth scroller or to line scrolling.
void wheel_input(App& app, Window& w, float y);
// One scroll event, from the window system or replayed from a trace, through the same rules.
void scroll_route(App& app, Window& w, const touchscroll::Scroll_Event& e);
// A fraction makes an offset precise; a whole one within 0.3 s after a fraction stays so.
bool scroll_precise(double y, double now, double* last_fraction_time);
// Adds lines to the kept fraction (dropped on a reversal); the whole lines to scroll now.
int64_t line_remainder_step(double& rest, double lines);
// The pixel position of the whole line a scroll moving in `direction` rests on.
double pane_line_snap(void* split, void* context, double position, double direction);
// The scroller's part of a line past the line the snapshot shows, in pixels (the text is drawn
// that much lower; 0 while the split's scroller is idle).
float pane_scroll_px(const Pane& p, const term::Snapshot& snap, double cell_h);
// The delay estimate of a split's view: an offset asked of the session at `now`, and the
// view's offset seen at `now` (a change that answers an asked offset moves the estimate 30% of
// the way to how long it took, at most 0.15 s).
inline constexpr float view_delay_max_s = 0.15f;
void view_delay_asked(View_Delay& d, int64_t offset, int64_t now);
void view_delay_seen(View_Delay& d, int64_t offset, int64_t now);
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

struct Grid_Hit {
    int64_t column = 0, row = 0;
    bool inside = false;
};
// The cell of a grid under a point of its text area: columns truncate, rows floor, both clamp
// into the grid; inside when the point lies in [left, right) x [top, bottom).
Grid_Hit grid_cell_at(float cell_w, float cell_h, int64_t columns, int64_t rows, float left,
                      float top, float right, float bottom, float x, float y);
// The split of the window's current tab under a point; null when none.
Pane* pane_at(App& app, Window& w, float x, float y);
// The node whose divider band (one gap wide, widened by the tolerance on every side) holds the
// point, searched depth first; null when none.
arrange::Layout_Node* divider_at(arrange::Layout_Node* node, float x, float y, float gap,
                                 float tolerance);
// The window-system modifier bits as a program reads them (Shift 1, Alt 2, Control 4, Super 8).
uint8_t program_mods(int mods);

// ---- clipboard, links, smart spans, title, text size, drops (pointer_text.cpp) ----

// The clipboard; private to the process in test runs (KIVO_TEST and KIVOTERM_HOME set).
void clip_set(App& app, const std::string& text);
std::string clip_get(App& app);
// The focused split's selection to the clipboard; an empty selection leaves it as it was.
// True when something was copied.
bool copy_selection(App& app, Window& w);

// The address opened with xdg-open: web and mail addresses, and local files that are safe.
void open_link(std::string_view address);
// The local path may be opened by a click (not a program or script, nor a network path).
bool safe_to_open(std::string_view path);

// One cell of a row as the smart span finder reads it.
struct Row_Cell {
    std::string text;    // empty: nothing there (read as one space)
    bool spacer = false; // the right half of a wide character
};
struct Smart_Hit {
    bool found = false;
    int64_t first = 0, last = 0;
};
// The best smart span of the row covering the column.
Smart_Hit smart_pick(const std::vector<Row_Cell>& row, int64_t column, std::string_view country);
// The country the spans are read for: KIVOTERM_COUNTRY, else the locale's (computed once).
std::string smart_country();
// The same, from the given variables (for tests).
std::string smart_country_from(std::string_view kivoterm_country, std::string_view lc_all,
                               std::string_view lc_messages, std::string_view lang);
// A row of the view as cells.
std::vector<Row_Cell> snapshot_row_cells(const term::Snapshot& snap, int64_t row);

// The link at a window point of split p: an OSC 8 target, else what the link finder reads
// in the row (then `found`, with its cell).
struct Menu_Link {
    std::string text;
    bool found = false;
    int64_t col = 0, row = 0;
};
Menu_Link menu_link_at(App& app, Window& w, Pane& p, float x, float y);
// The lower right corner of the split's cursor cell; false without a view.
bool cursor_point(App& app, Window& w, const Pane& p, float* x, float* y);

// A program's title as it may be shown: controls replaced, cut at a character boundary.
inline constexpr size_t shown_title_max = 256;
std::string title_clean(std::string_view text);
// The window's title: its name (the tab's name, else the focused split's program title,
// cleaned, else "KivoTerm") and the items that fit the window's width.
std::string title_for(App& app, Window& w);

// The items the title bar shows after the window's name, in this order.
enum class Title_Item : uint8_t { Mark = 0, Program = 1, Folder = 2, Git = 3, Counts = 4 };
inline constexpr int title_item_count = 5;
struct Title_Compose {
    std::string title;
    std::string words[title_item_count]; // what each would show; empty when off or nothing
    uint8_t dropped = 0;                 // bits of the items that did not fit
};
// The name, then " · " and each item's words while they fit the budget; from the first item
// that does not fit, every later one with words is dropped too. Words that already stand in
// the name are left out (the program, folder and repository).
Title_Compose title_compose(std::string_view name, const std::string (&words)[title_item_count],
                            const bool (&on)[title_item_count], float budget,
                            float (*width)(const void* user, std::string_view), const void* user);
// What each item of the window's focused split says.
void title_item_words(App& app, Window& w, std::string (&words)[title_item_count]);
// "3 splits", "1 kept", "2 splits, 1 kept"; empty for one split that is not kept.
std::string title_counts(int64_t splits, int64_t kept);

// Sets the text size of every window (clamped to 8..48; a plain request in whole pixels, a
// gesture step may stand between): with smooth scrolling it glides there (font_glide.h).
void text_size_set(App& app, float px, bool gesture_step = false);

// Dropped paths as one line for a POSIX shell: each quoted, one space apart, no newline.
std::string drop_text(const std::vector<std::string>& paths);

} // namespace app
