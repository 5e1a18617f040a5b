// Windows, tabs and splits: opening a window, the tabs of a window and their operations, the
// splits of a tab with their layout, and starting a split's program. Everything works on the
// window it is given (or the tab's or split's own), on the main thread.
// Files: window_life.cpp (windows), tabs.cpp (tabs), panes.cpp (splits, layout, starting).
// Covered by src/app/windows/test/windows_test.cpp and
// src/app/program/test/kivoterm_window_splits_test.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/app.h"

namespace term {
struct Cell;
struct Grapheme_Pool;
struct Session;
struct Snapshot;
} // namespace term

namespace app {

// ---- windows (window_life.cpp) ----

// The window limit: a new window is refused while this many or more are open.
inline constexpr int windows_open_max = 11;
inline constexpr int windows_limit_named = 16;

struct Win_New {
    std::string folder, title, command;
    const Saved_Win* restore = nullptr;
    bool background = false;
    bool position_given = false;
    int x = 0, y = 0;
    int w = 0, h = 0;       // used when at least 200 x 120
    bool bare = false;      // no first tab: start-up gives the first window its tabs
    Window* from = nullptr; // the window it opens from; the focused one when none
    Tab* move = nullptr;    // a tab of another window that becomes its only tab
};
// Opens a window; the message is empty on success (and *out set), else why not.
std::string win_new(App& app, const Win_New& args, Window** out);
// The size of a window opened from `from`: its own, or while it is maximized or in full screen
// its normal size and at least 960 x 600; false (nothing set) when it has no window-system
// window.
bool opened_size(App& app, const Window& from, int* w, int* h);

// ---- moving a window without a title bar by the pointer (window_drag.cpp) ----

enum class Drag_Took : uint8_t { No, Yes, Paste };
// A button's press or release: with window_frame "none" a middle press, or a left or right one
// with Alt (window-system modifier bits), begins moving the window (the right button sizes
// it); the release of the button that began it ends the drag, and a middle click that never
// moved asks for a paste. No: the event is not the drag's.
Drag_Took window_drag_button(App& app, Window& w, int button, bool press, int mods);
// The pointer's shape over the window (0 the arrow, 1 the hand of clickable things), set on the
// window system's window only when it changes.
void cursor_shape_set(App& app, Window& w, int shape);
// A left press on the empty tab strip begins moving a window without a title bar.
void window_drag_strip(App& app, Window& w);
// Pointer motion while a drag is on moves or sizes the window; false when none is on.
bool window_drag_motion(App& app, Window& w);
// Framebuffer pixels per window-system pixel (1 when either size is unknown).
double window_pixel_ratio(App& app, const Window& w);
void win_focus(App& app, Window* w);
void window_cycle(App& app, int step);
// The focused window first, then the others in list order, then the shown panel windows.
std::vector<Window*> win_order(App& app);
// The windows and the shown panel windows front to back as the window system stacks them (on
// Wayland, and for windows it does not stack, in win_order's order).
std::vector<Window*> platform_front_to_back(App& app);
void win_geometry_note(App& app, Window& w);
// A panel window's place and size kept for its kind (for the saved session, and where it opens
// next): nothing while it is iconified or maximized; a change marks the focused window's saved
// state changed.
void win_attrs_sync(App& app, Window& panel);
// A panel window shown ("open") or gone ("closed"), told to whoever follows the event stream.
void panel_event(App& app, Panel_Kind kind, const char* state);
// Whether a drawing into the batch asked for glyphs or emoji not made yet, or waited for a font
// (the window's text_waiting).
bool text_waits(const render::UI_Batch& b);
// The ordinary window a panel belongs to: the one it remembers while that is still open, else
// the focused window (none when that is a panel too).
Window* panel_owner(App& app, Window* remembered);
// Makes the panel's window belong to its owner (transient for it, kept out of the taskbar and
// the pager); false when either has no window or the window system cannot say so.
bool panel_own(App& app, Window& panel, const Window* owner);
// A panel's window goes (its place kept, hidden, handed with its GPU target to the dying
// windows) and the slot that held it is emptied; the next opening makes a window anew.
void panel_release(App& app, Window*& panel);
// The content scale a panel window draws at: its own (at least 1), or KIVOTERM_SCALE when that
// is a number from 1 to 4.
float panel_content_scale(App& app, void* handle);
// A panel's line of `panel list` while it has a window: its name; "open" when shown; its owner
// ("-" for none) and whether the window system holds the panel as that owner's; its place,
// size, frames drawn; whether its text waits for glyphs; the page named; its scale and the
// size of its pixels.
std::string panel_list_line(App& app, std::string_view name, const Window& panel,
                            const Window* owner, bool open, std::string_view page);
// `panel click NAME X Y --owner`: a left click at X, Y in the panel's owner window, unless that
// window's pointer waits for its question in the question panel. The answer and its success.
std::pair<std::string, bool> panel_owner_click(App& app, Window* owner, float x, float y);
// `panel move NAME X,Y,W,H` on a panel's window; the answer and its success.
std::pair<std::string, bool> panel_move(App& app, Window& panel, const std::string& rect);
// The size of a panel kind's window: its logical size times the owner's content scale (at
// least 1) and the interface size setting.
int panel_scaled(App& app, const Window* owner, int logical);
// Moves a newly made panel window where its kind was kept (while that lies on a monitor's
// work area), else over its owner window, sized want_w x want_h (at least min_w x min_h) and
// fitted into the work area it overlaps most.
void panel_window_place(App& app, Window& panel, const Window* owner, int want_w, int want_h,
                        int min_w, int min_h);
// A window the program put at a place itself (placement.cpp): watched once it shows, and moved
// back by what the window manager's frame shifted it by; the frame's offset learnt then is
// used for the windows placed after it.
void placement_note(App& app, void* handle, int x, int y);
// Once a pass (after the frame).
void placement_tick(App& app);
// Closes every window marked close-now (the only window instead ends the program).
void win_close_now(App& app);
// Frees closed windows whose targets the renderer has finished with.
void win_dying_poll(App& app);
void windows_free_all(App& app);
void mark_all_dirty(App& app);
// Every window and every shown panel window (a change all of them show).
void windows_and_panels_dirty(App& app);
// The displays' and the session's state (each -1 to leave it, 0 or 1): a rest begins when either
// turns on (its start noted, one more rest counted) and ends when both are off (every window
// drawn again). While resting outside a benchmark and a --shot run, no window is drawn.
void display_rest_set(App& app, int displays_off, int locked);
bool display_resting(const App& app);
// The run takes its timed screenshot (--shot): no window takes the keyboard focus meanwhile.
bool shot_run(const App& app);
// The window's interface scale from its content scale and the interface size setting.
float ui_scale_for(App& app, float content_scale);
// The title bars of every window, and then of the given panel windows, in the theme's variant
// ("dark" only for a dark theme with the window frame setting at "themed"); panel windows
// keep their frame.
void windows_frame_apply(App& app, std::span<Window* const> panels = {});
// Sets the window's title from its focused split.
void title_update(App& app, Window& w);
// Gives the window the program's icon (not on Wayland, where the desktop finds it by the
// program's name); false when it was not given.
bool window_icon_set(App& app, void* handle);
// KIVO_TEST and KIVOTERM_HOME are both set: windows never take the focus themselves.
bool test_home_set();

// ---- tabs (tabs.cpp) ----

// The procedures given a tab act in the tab's own window.
Tab* tab_make(App& app, Window& w, const std::string& folder, const std::string& title,
              const std::string& command, bool show);
void tab_select(App& app, Tab* tab);
void tab_close(App& app, Tab* tab, bool force);
void tab_close_now(App& app, Tab* tab);
void tab_close_others(App& app, Tab* keep);
void tab_close_right(App& app, Tab* tab);
void tab_index_step(App& app, Window& w, int step);
void tab_go(App& app, Window& w, int64_t index);
void tab_reorder(App& app, Window& w, int64_t from, int64_t to);
void tab_move_to(App& app, Tab* tab, int64_t place);
void tab_set_pinned(App& app, Tab* tab, bool pinned);
void tab_set_name(App& app, Tab* tab, std::string_view text);
Tab* tab_duplicate(App& app, Tab* tab);
void tab_split_to_new(App& app, Window& w);
Tab* tab_by_ref(App& app, Window& w, std::string_view ref);
int64_t tab_index(const Window& w, const Tab* tab);
// The split a tab stands for: its focused split (the window's while the tab shows), else its
// first one; null for a tab without splits.
Pane* tab_pane(App& app, const Window& w, const Tab* t);
// A tab's title, the one the strip, the window, the port and its events show: its name, else
// of its focused split (its first when none has the focus; "tab" with none) the program and
// its folder's last part as tab_title_of gives them.
std::string tab_title(App& app, const Window& w, const Tab* t);
// The title of a split's program (empty: "shell") in the folder's last part: "program · folder",
// the program alone without a folder, the folder alone when the split runs an agent.
std::string tab_title_of(std::string_view folder, std::string_view program, bool agent);
// Where a new tab goes after the reference tab: never among the pinned ones.
int64_t tab_insert_place(const Window& w, const Tab* reference);
// A split of the tab is busy: closing it asks first.
bool tab_busy(App& app, const Tab* tab);
// The split's program runs something: an AI agent or keep-going works in it, it was started
// with a command, its shell runs a command (between the shell's command marks), or its shell
// has handed the terminal to a job (the terminal's foreground process group is not the shell's
// own).
bool split_busy(App& app, const Pane& p);
// From the text of "/proc/<pid>/stat": the terminal's foreground process group differs from
// the process's own group (false when the text cannot be read).
bool stat_foreground_other(std::string_view stat);
std::string path_last_part(std::string_view path);
// The text on one line: controls, separators and runs of blanks become one blank.
using uikit::tabs_one_line;
// Whether the tab_strip setting shows the window's strip (1) or hides it (0).
float strip_wanted(App& app, const Window& w);
// The strip as the splits are laid out for it (0 or 1): a strip sliding in has its room at once,
// one sliding out keeps it until it has gone.
float strip_visibility(App& app, const Window& w);
// How far the strip is shown while it slides in or out (0 to 1).
float strip_fraction(App& app, const Window& w);
// One frame of the strip's slide toward what the setting wants; the window is laid out again
// when it arrives. `now` is monotonic nanoseconds.
void strip_step(App& app, Window& w, int64_t now);
const char* tag_name(Tag t);

// ---- tabs between windows (tab_moves.cpp) ----

// Moves the tab with its splits into another window at a place (negative: right after that
// window's current tab) and shows it there; a window left without tabs closes on its next frame.
// False when nothing moved.
bool tab_move_window(App& app, Tab* tab, Window& target, int64_t place);
// The tab in a window of its own: a new window, or its own when it is that window's only tab.
// The message is empty on success (and *out set), else why not.
std::string tab_to_new_window(App& app, Tab* tab, Window** out);
// A tab dragged off the strip: torn out into a new window of its own (placed under the pointer
// when asked) that takes the focus; null when it is its window's only tab or nothing moved.
Window* tab_tear_out(App& app, Tab* tab, bool at_pointer);
// Every tab of the window becomes a split of its current tab, the tabs' layouts laid out as a
// grid; false (nothing changes) with fewer than two tabs.
bool arrange_tabs_as_splits(App& app, Window& w);
// Puts the tabs back as they were: only within arrange_undo_ns of the arranging and while the
// program's splits are the same, else false.
inline constexpr int64_t arrange_undo_ns = 10'000'000'000;
bool arrange_tabs_undo(App& app);
// Forgets what arranging could put back.
void arrange_undo_drop(App& app);
// Shows the arrange note (Wins::note) with the text and a button (empty: none) doing `kind`
// (Arrange_Note::kind).
void arrange_note_show(App& app, std::string_view text, std::string_view action, int kind = 0);

// ---- carrying a tab off its strip (tab_tear.cpp) ----

// Begins carrying the window's tab `index` from the screen point, grabbed at grab_x of the
// strip (framebuffer pixels); a tab with others beside it moves into a new window (made at the
// head of the next pass) that follows the pointer, an only tab carries its own window. On Wayland
// the tab goes to a new window at once. False when refused (a carry is on, a rename or the tab list
// is open, no such tab).
bool tab_tear_begin(App& app, Window& w, int64_t index, double sx, double sy, float grab_x,
                    bool held);
// Follows the pointer at a screen point: the strip under it (and the place there) becomes the
// target, the carried window hides over it and moves with the pointer elsewhere.
void tear_targets(App& app, double sx, double sy);
// Drops (into the target's strip, else as a window of its own) or cancels (back where it came
// from) the carry; the moves wait for tab_moves_run.
void tab_tear_end(App& app, bool cancel);
// "no tab is carried", "carried in w2 from w1, over w3 at 2 (hidden)", or the JSON line.
std::string tab_tear_state(App& app, bool json);
// Queues a move of the tab into the window (none: a new window) and wakes the main loop.
void tab_to_window_soon(App& app, Tab* tab, Window* target);
// Makes the window a tab torn off its strip is carried in (the head of each pass, and the
// control port's begin at once).
void tab_tear_window_make(App& app);
// Carries out the queued moves (the head of each pass), the carried window's making first.
void tab_moves_run(App& app);
// A window closing: a carry out of it or over its strip ends, and the moves of its tabs or into
// it are dropped.
void tab_tear_window_gone(App& app, Window& w);

// ---- splits (panes.cpp) ----

// A split of the tab (the layout gives it its place).
Pane* pane_new(App& app, Tab* tab);
// A layout text read into a tree whose leaves are new splits of the tab; null when it cannot be
// read (the splits made so far stay in the program's list).
arrange::Layout_Node* layout_parse_splits(App& app, Tab* tab, std::string_view text, size_t* pos);
// Starts the split's program on a thread of its own; returns at once.
void pane_start(App& app, Pane* p, const std::string& folder, int64_t host_number);
// Ends the split's session and its start thread, and frees the record.
void pane_free(App& app, Pane* p);
// Starts the splits of the window's current tab that have none yet, each in its folder, and
// takes back every session the host kept for the window's other tabs; the other splits of
// other tabs start when their tab is first shown.
void splits_start_shown(App& app, Window& w);
// Starts every split of the window that has no session yet (a restored window's, whose
// programs all run at once).
void splits_start_all(App& app, Window& w);
std::string shell_name_of(std::string_view program);
// The split's folder, brought up to date from its program's current folder.
std::string pane_folder(App& app, Pane* p);
// The splits of a tab, in the order they were made.
std::vector<Pane*> panes_of(App& app, const Tab* tab);
Window* window_of(const Pane* p);

void layout_apply(App& app, Window& w);
// Lays the window out again and resizes its shown splits' sessions.
void layout_refresh(App& app, Window& w);
struct Grid_Size {
    int64_t rows = 1, columns = 1;
};
Grid_Size split_grid_size(App& app, const Pane& p);
float split_gap(App& app, const Window& w);
void split_focused(App& app, Window& w, arrange::Split direction);
// Takes the split out of its window's current tree; true when the tab is now empty.
bool pane_unlink(App& app, Window& w, Pane* p);
void split_close(App& app, Pane* p);
// Closes the split, or with its programs running and no `force` asks the person first (the
// close confirmation); true when it was closed.
bool split_close_asked(App& app, Pane* p, bool force);
void split_zoom_toggle(App& app, Window& w);
void focus_dir(App& app, Window& w, int dx, int dy);
void focus_next(App& app, Window& w, int step);
void swap_next(App& app, Window& w, int step);
void grow(App& app, Window& w, int dx, int dy);
// Makes the split its window's focused one, showing its tab first when that is in the
// background (with the tab's "shown" event).
void split_focus(App& app, Pane* p);
void keep_running_toggle(App& app, Pane* p);
// Whether this run saves its session for the next start (not a clean run, not a bench): its
// splits then stay in the session host when it ends.
bool run_saves_session(const App& app);
// The scroll-back a split keeps by the settings: lines, and the memory before older lines
// spill to disk (0: they never do).
void scrollback_limits(const App& app, int64_t* lines, int64_t* bytes);
// The scroll-back and history-capture settings told to every running split's session, in the
// session host too.
void sessions_scrollback_apply(App& app);
void sessions_capture_apply(App& app);
// The layout text of the window's current tab.
std::string current_layout_text(const Window& w);

// ---- splits and tabs by number, their screens as text, their events (panes.cpp, tabs.cpp) ----

// The split whose number the word is, among all windows; null when none.
Pane* split_by_word(App& app, std::string_view word);
// The split with that number; none when it is gone.
Pane* pane_by_id(App& app, int64_t id);
// "t<number>" of a tab.
std::string tab_word(const Tab* t);
// The screen as plain text: rows up to the last one with text, each without trailing blanks
// (the second halves of wide characters left out) and ended by an LF; empty for a blank
// screen. From rows x cols cells, row after row, whose clusters the pool holds.
std::string screen_text(const term::Cell* cells, int64_t rows, int64_t cols,
                        const term::Grapheme_Pool& pool);
// The same of a split's session as its screen shows now, row by row, local or kept by the
// session host (from the window's copy of the host's screen).
std::string screen_text(term::Session& s);
// A copy of the session's view; a busy screen is looked at again a moment later, as the copy
// never waits for its lock. The caller frees it with term::snapshot_free.
void view_copy(term::Session& s, term::Snapshot& snap);
// The absolute line number of the view's top row.
int64_t view_top_line(term::Session& s);
// Event lines for followers of the control port's event stream: a split's state ("opened",
// "closed", "ended" with its code) and a tab's state ("opened" with its first split, "shown",
// "closed", "renamed") with its title. Nothing is built while nobody follows.
void split_event(App& app, const Pane& p, std::string_view state);
void tab_event(App& app, const Window& w, const Tab& t, std::string_view state);

// ---- the grid of a window, the first split's start (panes.cpp) ----

// What the grid of a window depends on besides its cells and pixels.
struct Grid_Rules {
    float scale = 1;             // the window's interface scale
    int64_t padding = 0;         // the padding setting
    int64_t border_width = 1;    // the border-width setting
    bool window_outline = false; // the window-outline setting is not off
    bool flush = false;          // the window's flush flag
    bool split_outline = false;  // the split-outline setting is not off
    bool split_gap = false;      // the layout's split-gap flag
    bool scrollbar_always = false;
    bool strip = false; // the layout's strip flag
};
// Columns and rows (each at least 1) for a framebuffer of fb_w x fb_h pixels and cells of
// cell_w x cell_h.
Grid_Size grid_size_for_window(int cell_w, int cell_h, int fb_w, int fb_h, const Grid_Rules& r);

// ---- the cell of a split under a window point (panes.cpp) ----

struct Grid_Hit {
    int64_t column = 0, row = 0;
    bool inside = false;
};
// The cell of a grid under a point of its text area: columns truncate, rows floor, both clamp
// into the grid; inside when the point lies in [left, right) x [top, bottom).
Grid_Hit grid_cell_at(float cell_w, float cell_h, int64_t columns, int64_t rows, float left,
                      float top, float right, float bottom, float x, float y);
// Where a window point falls in the split's grid, from the view the split last drew.
struct Cell_Place {
    Grid_Hit hit;
    bool known = false; // the split has a view with a grid
    int64_t top_line = 0;
    bool alt_screen = false;
    const term::Snapshot* snap = nullptr;
};
Cell_Place cell_at(App& app, Window& w, const Pane& p, float x, float y);
// The top-left corner of the split's text, where the view draws its first cell: inside its
// padding, right of its time-stamp column when it shows one (cell_h: the split's cell height).
struct Text_Origin {
    float x = 0, y = 0;
};
Text_Origin split_text_origin(App& app, const Window& w, const Pane& p, float cell_h);

} // namespace app
