// The scroll bar of a split: how visible it is (hidden, auto with its fade, always), its track
// and thumb, drawing it, and the pointer on it (near, hover, a press jumping there and a drag
// moving the view); the buttons of the split's status row.
// Main thread only. Files: scroll_bar.cpp, status_row.cpp. Covered by
// src/app/find/test/find_bar_test.cpp and src/app/program/test/kivoterm_window_pictures_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ctl/answer.h"
#include "render/ui/ui_draw.h"
#include "src/app/core/find_state.h"
#include "src/arrange/layout.h"
#include "term/draw/pass.h"
#include "term/linemark.h"

namespace app {

struct App;
struct Window;
struct Pane;
struct Theme;
struct Calendar_Row;
enum class Scrollbar_State : uint8_t;

inline constexpr int64_t scrollbar_hold_ns = 1'500'000'000; // full after a scroll
inline constexpr int64_t scrollbar_fade_ns = 300'000'000;   // then fading out

// The bar's alpha: `setting` 0 hidden, 1 auto, 2 always; `scrolled_ns` the last scroll (0
// none); `back` whether the view is a line or more into the scroll-back.
float scrollbar_alpha(uint8_t setting, Scrollbar_State state, bool near, int64_t scrolled_ns,
                      int64_t now_ns, bool back);

struct Scrollbar_Box {
    Find_Box track, thumb;
    float width = 0, margin = 0;
    bool shown = false; // the scroll-back holds a line and the grid has rows
};
// The bar of a split whose right edge is x1, top y0 and text area bottom y1, with `rows` rows
// of `cell_h` pixels over `sb_lines` lines of scroll-back, `back` lines scrolled back.
Scrollbar_Box scrollbar_box(float x1, float y0, float y1, float cell_h, int64_t rows,
                            int64_t sb_lines, double back);
// One error or warning tick on the bar: its top and kind (a term Line_Mark: 1 warning, 2 error).
struct Scrollbar_Tick {
    float y = 0;
    uint8_t kind = 0;
};
// The ticks of the marked runs (absolute lines, sorted) on a bar: each marked line at its place
// in the scroll-back and screen, h = max(2, round(cell_h x 3 / 21)) high and kept inside the
// bar; kinds whose tint is off are left out, and a tick of the kind and row of the one before
// is drawn once.
std::vector<Scrollbar_Tick> scrollbar_ticks(const Scrollbar_Box& box, float cell_h,
                                            std::span<const term::Mark_Run> runs, uint64_t top_line,
                                            int64_t rows, int64_t sb_lines, int64_t back,
                                            bool warnings, bool errors);
// The tick a press at y on the bar between top and bottom lands on: the marked line whose tick
// lies nearest (within max(round(4 x cell_h / 21), 3) + 1 pixels; the earlier of two as near),
// and the offset that shows it a third of the screen from the top. `base` is the absolute line
// of the screen's first row with the view at the bottom.
struct Tick_Hit {
    bool found = false;
    int64_t offset = 0;
};
Tick_Hit scrollbar_tick_at(std::span<const term::Mark_Run> runs, float cell_h, int64_t sb_lines,
                           int64_t rows, uint64_t base, float top, float bottom, float y,
                           bool warnings, bool errors);
// The lines scrolled back for the thumb's top at `thumb_top`: its place along its travel, from
// the track's top (all `sb_lines` back) to its bottom (none).
double scrollbar_back_at(const Scrollbar_Box& box, float thumb_top, int64_t sb_lines);

// A split's bar as it shows now (its fade kept up to date first); not shown when it is hidden,
// faded out or covered. The view draws it in its pass (over the text, under the pictures);
// scrollbars_draw draws those of the splits whose pass did not (bar_in_view clear).
termdraw::Split_Bar scrollbar_of(App& app, Window& w, Pane& p, const Theme& t);
void scrollbars_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
// The pointer: near and hover on motion (a drag moves the view: true then), a press on a bar (true
// when it took the press) and the release of a drag (true when one ended).
bool scrollbar_pointer_move(App& app, Window& w, float x, float y);
bool scrollbar_press(App& app, Window& w, float x, float y);
bool scrollbar_release(App& app, Window& w);
// Whether a split's bar still fades and wants frames.
bool scrollbar_fading(const Pane& p, int64_t now_ns);

// ---- the status row's buttons (status_row.cpp) ----

enum class Status_Button : uint8_t { Keep = 0, Stamps = 1, Notes = 2, Calendar = 3, Lamp = 4 };
// The button's square on the split's bottom edge; empty with the status line off.
Find_Box status_button_rect(Status_Button b, const arrange::Rect& split, float scale, int padding,
                            bool status_line);
void status_rows_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
// One split's controls: its buttons, lamp, calendar button and the keep-running tip.
void status_row_draw(App& app, Window& w, render::UI_Batch& b, Pane& p, const Theme& t);
// A press or release of `button` over a button, the lamp (the left button's only), the calendar
// button or the next-item chip: true when one took it (a left press acts).
bool status_row_press(App& app, Window& w, float x, float y, int button, int action);
// Which of the status lines' controls lies under the point (its split and the control), 0 for
// none: when it changes, the lines are drawn again with their hover grounds.
int64_t status_row_hover(App& app, const Window& w, float x, float y);
// What comes next in the calendar rows at wall second `now`: "%s now", "%s in %d min" within
// the hour, else empty. The caller holds the rows' lock.
std::string soon_text(const std::vector<Calendar_Row>& rows, int64_t now);
// The splits' notices (what a command that cannot run here said), drawn at the top of each
// split, and cleared by the next key or press in the window.
void notices_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
void notices_clear(App& app, Window& w);

} // namespace app
