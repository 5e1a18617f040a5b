// Line time stamps: when each line of a split's output came, noted each frame the split's
// screen changed (while its view shows the live screen), and for full-screen programs per row
// content; read back by the `timestamps` control command. Entry points: stamps_note,
// stamps_note_screen, stamp_at, stamp_rows, stamp_column_width, stamps_split_tick, stamps_tick,
// clock_text,
// ctl_timestamps.
// Covered by src/app/prompt/test/prompt_test.cpp and src/app/program/test/ctl_window_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ctl/answer.h"
#include "src/app/port/split_state.h"

namespace term {
struct Cell;
struct Snapshot;
} // namespace term

namespace app {

struct App;
struct Pane;

inline constexpr size_t line_stamps_max = 200'000;
inline constexpr size_t screen_stamps_max = 50'000;

// The cursor's absolute line c (on the main screen) at the time `second` (ns, whole seconds).
void stamps_note(Line_Stamps& st, int64_t cursor_line, int64_t second);
// Every non-blank row of the alternate screen (rows x cols cells) remembered by its content.
void stamps_note_screen(Line_Stamps& st, const term::Cell* cells, int64_t rows, int64_t cols,
                        int64_t second);
// The time of an absolute line on the main screen, or of a row's content on the alternate
// screen (cells of that row); 0 when none.
int64_t stamp_at(const Line_Stamps& st, int64_t line);
int64_t stamp_of_row(const Line_Stamps& st, const term::Cell* row, int64_t cols);
// "14:03:59" in local time.
std::string clock_text(int64_t wall_ns);

// The width of the time-stamp column at the split's left edge for its cell height and the
// window's scale, whole pixels; 0 when the split shows no time stamps.
float stamp_column_width(App& app, const Pane& p, float cell_h, float scale);
// The time of each visible row's line (0: none), for the view's time-stamp column.
void stamp_rows(App& app, const Pane& p, const term::Snapshot& snap, std::vector<int64_t>& out);

// One split, when its screen copy changed: the frame's walk over the splits calls it right
// after it brings the copy up to date, so each line gets the second it came in.
void stamps_split_tick(App& app, Pane& p);
// Once a frame, every split whose screen changed.
void stamps_tick(App& app);
// `timestamps SPLIT`.
ctl::Answer ctl_timestamps(App& app, Pane* p);

} // namespace app
