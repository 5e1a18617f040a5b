// A split's snapshot as the watch encoder reads it. Covered by src/watch/test/relay_test.cpp.
#include "src/watch/screen.h"

#include "term/host/snapshot.h"

namespace watch {

Screen screen_of(const term::Snapshot& snap) {
    Screen s;
    s.cols = snap.cols;
    s.rows = snap.rows;
    s.cells = snap.cells.data;
    s.cell_count = (size_t)snap.cells.len;
    s.graphemes = snap.graphemes;
    if (snap.row_wrapped.len >= snap.rows) s.wrapped = snap.row_wrapped.data;
    s.top_line = (int64_t)snap.top_line + snap.scroll_offset;
    s.cursor_x = snap.cursor_col;
    s.cursor_y = snap.cursor_row - snap.scroll_offset;
    s.cursor_visible = snap.cursor_shown;
    s.alt = snap.alt_screen;
    return s;
}

} // namespace watch
