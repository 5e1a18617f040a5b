// The find bar of a split: opening and closing it, typing, its keys, the results merged from
// the session's search each frame (the split's view marks them), stepping between matches,
// its status line, its geometry, drawing and the pointer over it. Main thread only.
// Files: find_bar.cpp (state and keys), find_draw.cpp (geometry, drawing, pointer).
// Covered by src/app/find/test/find_bar_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "render/ui/ui_draw.h"
#include "src/app/core/find_state.h"
#include "term/session/find.h"

namespace app {

struct App;
struct Window;
struct Pane;
struct Theme;

inline constexpr int64_t find_pause_ns = 80'000'000; // typing searches after this pause

void find_open(App& app, Window& w, Pane& p);
void find_close(App& app, Pane& p);
// Starts the search again from the text and options (an empty text stops it).
void find_restart(Pane& p, int64_t now_ns);
// The bar of the focused split while it has the keyboard; false when none does.
Find_State* find_keyboard(Window& w);
// A typed character; false when no bar has the keyboard.
bool find_char(Window& w, uint32_t cp, int64_t now_ns);
// The paste of the focused split: its first line into the field while the bar has the
// keyboard; false when the paste is the program's.
bool find_paste(Window& w, std::string_view clipboard, int64_t now_ns);
// A key (window-system numbers, modifier bits Shift 1, Control 2, Alt 4, Super 8); whether
// the bar used it.
bool find_key(App& app, Window& w, int key, int mods, int64_t now_ns);
void find_ctl_press(App& app, Window& w, Pane& p, Find_Ctl c, int64_t now_ns);
// One step between matches: forward towards older output, back towards newer.
void find_step(Find_State& f, bool back);
// Brings the current match into view.
void find_show_match(App& app, Pane& p);
// New results of the search folded into the state; false when they belong to another search.
bool find_merge_results(Find_State& f, term::Find_Out&& got);
// The current match after new results: the person's place kept once they stepped, else the
// bottom-most match; true when that is to be scrolled into view.
bool find_current_pick(Find_State& f);
// The per-frame step of every split's bar: the paused restart, new results, the current
// match; true when the split is to be drawn again.
bool find_merge(App& app, Pane& p, int64_t now_ns);
std::string find_status_text(const Find_State& f);
// The code point ending at `at` and its length in bytes (U+FFFD and 0 at the start, U+FFFD
// and 1 for a broken sequence).
uint32_t char_len_at(std::string_view text, int64_t at, int* len);

// The control port's find-bar request on a split, the words after the split's name: an
// optional text and --regex, --case, --word, --next, --prev, --close. A text replaces the bar's
// text and options and restarts the search; without one the options are only added. The
// answer is find_bar_report's text, or the failure's words when ok is false.
struct Find_Bar_Answer {
    bool ok = false;
    std::string text;
};
Find_Bar_Answer find_bar_command(App& app, Pane& p, std::span<const std::string> words);
// "closed" without a bar, else the split's number, the quoted text, the options and the status.
std::string find_bar_report(const Pane& p);

// ---- geometry and drawing (find_draw.cpp) ----

struct Find_Layout {
    Find_Box card, field, status;
    Find_Box buttons[6]; // Case, Regex, Word, Prev, Next, Close
};
// The bar inside a split whose right edge is x1 and top y0: `inset` the text's padding,
// `text_x0` the text area's left edge, `status_w` the width of the widest status.
Find_Layout find_layout(float x1, float y0, float inset, float text_x0, float scale, float status_w,
                        float scrollbar_w);
// The bar's card over the split, in window pixels, as it is drawn now.
Find_Box find_bar_card(App& app, const Window& w, const Pane& p);
// The tips of the buttons ("" for the field and none), with the keys that do the same.
std::string find_tip_text(Find_Ctl c);
inline constexpr int64_t find_tip_rest_ns = 600'000'000;   // the pointer still this long
inline constexpr int64_t find_tip_late_ns = 1'500'000'000; // a tip placed in the grid waits
// The pointer over a control at `now` (None: over nothing); a new control starts the hover
// afresh and lifts a press's suppression.
void find_tip_hover(Find_Tip& t, Find_Ctl c, const Find_Box& rect, int64_t now);
// When the tip may show (0: not while a button is held, the tip is suppressed or the option is
// on): once the pointer has rested 0.6 s and the hover lasted its delay. An option that is on
// suppresses its tip, as a press does, until another control is hovered.
int64_t find_tip_due(Find_Tip& t, bool button_held, bool option_on, bool late_layout);
// Draws the bars of the window's shown splits.
void find_bars_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
// The pointer over the bars: hover on motion, a press (true when a bar took it) and the
// release (true when a bar took it).
void find_pointer_move(App& app, Window& w, float x, float y);
bool find_pointer_press(App& app, Window& w, float x, float y, int button, int64_t now_ns);
bool find_pointer_release(App& app, Window& w, float x, float y, int button, int64_t now_ns);

} // namespace app
