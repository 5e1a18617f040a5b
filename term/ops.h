// Inside the terminal model: the operations the parser and the control sequences call on the
// screen, and the helpers they share. Other components use term/terminal.h.
#pragma once

#include <string>
#include <string_view>

#include "term/terminal.h"

namespace term {

inline constexpr int64_t tab_width = 8; // default stops at every positive multiple
// The typed command line arrives as Base64 of at most 64 KiB.
inline constexpr size_t command_b64_max = 87386;
// Rows a grid's window may slide at least before it is moved back (small screens scroll far
// more often than they are moved).
inline constexpr int64_t grid_min_slide = 64;

// ---- grids and tab stops (terminal.cpp) ----
// A grid of zero cells; false (g empty) when the size does not fit or memory runs out.
bool grid_make(Grid& g, int64_t cols, int64_t rows, const base::Allocator& alloc);
void grid_free(Grid& g);
void tabs_reset(Terminal& t);
// Resizes the stops to cols, keeping old ones and giving new columns the default stops; false
// (stops unchanged) when memory runs out.
bool tabs_resize(Terminal& t, int64_t cols);

inline void row_stamp(Terminal& t, Row& r) {
    if (r.epoch != t.changes.epoch) {
        r.epoch = t.changes.epoch;
        r.serial = t.changes.next_serial++;
    }
    t.changes.dirty = true;
}
// Keeps a row's `plain` mark only while writing cells from column x on in style s (characters
// below U+0080, or none) leaves every cell before `used` in one style. Called before `used`
// is raised for the write.
inline void plain_put(Row& r, int64_t x, const Cell_Style& s) {
    if (!r.plain) return;
    if (r.used == 0) {
        r.style = s;
        r.plain = x == 0 || s == Cell_Style{}; // the cells before x stay empty
        return;
    }
    r.plain = s == r.style && (x <= r.used || s == Cell_Style{});
}
// Works the `plain` mark out from the cells (after a row was filled wholesale).
void plain_scan(Row& r);

// ---- the two forms of a row (screen.cpp) ----
// Turns a lazy row's text into cells.
void row_materialize(Row& r);
// The cells of a row, for changing them.
inline Cell* row_own(Row& r) {
    if (r.lazy) row_materialize(r);
    return r.cells_raw;
}
// One cell of a row, whichever form it is in.
inline Cell row_cell(const Row& r, int64_t x) {
    if (!r.lazy) return r.cells_raw[x];
    if (x >= r.used) return Cell{};
    return Cell{(uint8_t)r.text[x], r.style.fg, r.style.bg, r.style.attrs, r.style.link};
}
// Cells [0, n) of a row (n at most the width) into out, whichever form it is in.
void row_expand(const Row& r, Cell* out, int64_t n);
// Empties a row (`used` 0, no wide cells, plain, lazy); its wrap flag and mark stay.
void row_empty(Row& r);
// Appends a row of the current width to the scroll-back.
void row_push(Terminal& t, const Row& r);
inline Row& cursor_row(Terminal& t) { return t.screen->rows[(size_t)t.cursor.y]; }
inline int screen_index(const Terminal& t) { return t.screen == &t.alt ? 1 : 0; }
inline void row_mark_store(Row& r, uint8_t mark) {
    __atomic_store_n(&r.mark, mark, __ATOMIC_RELAXED);
}

// ---- screen.cpp: operations on cells ----
void print(Terminal& t, uint32_t cp);
// Ground-state fast path for printable ASCII; returns the bytes taken (0: use the parser).
size_t print_run(Terminal& t, const uint8_t* p, size_t n);
void line_down(Terminal& t);
void scroll_up(Terminal& t, int64_t n);
void lines_rotate(Terminal& t, int64_t first, int64_t last, int64_t n);
void row_clear(Terminal& t, Row& row);
void erase_cells(Terminal& t, int64_t y, int64_t from, int64_t to, bool selective);
void erase_in_line(Terminal& t, int64_t mode, bool selective);
void erase_in_display(Terminal& t, int64_t mode, bool selective);
void insert_cells(Terminal& t, int64_t n);
void delete_cells(Terminal& t, int64_t n);
// A copy of g at a new size into out, starting at row `first` (cut or padded, a wide
// character cut at the edge erased); false when memory runs out.
bool grid_resized(Terminal& t, const Grid& g, int64_t cols, int64_t rows, int64_t first, Grid& out);
inline Cell erased_cell(const Terminal& t) {
    Cell c;
    c.bg = t.cursor.pen.bg;
    return c;
}

// ---- parser.cpp: bytes to actions ----
void parse_byte(Terminal& t, uint8_t byte);
void parser_free(Parser& p);
void parser_clear_sequence(Parser& p);

// ---- dispatch.cpp: C0 controls, ESC sequences, DCS and APC strings ----
void execute(Terminal& t, uint8_t byte);
void esc_dispatch(Terminal& t, uint8_t final);
// Carries out the collected string of state `state` (OSC, DCS or APC).
void string_end(Terminal& t, uint8_t state, bool bel);

// ---- csi.cpp ----
void csi_dispatch(Terminal& t, uint8_t final);
void cursor_to(Terminal& t, int64_t col, int64_t row);
void tab_forward(Terminal& t, int64_t n);
void tab_backward(Terminal& t, int64_t n);
void insert_lines(Terminal& t, int64_t n);
void delete_lines(Terminal& t, int64_t n);
void scroll_down(Terminal& t, int64_t n);
void cursor_save(Terminal& t);
void cursor_restore(Terminal& t);
void soft_reset(Terminal& t);
void screen_switch(Terminal& t, bool to_alternate, bool clear);

// ---- sgr.cpp ----
void sgr_apply(Terminal& t);
std::string sgr_string(const Terminal& t);
bool parse_color(std::string_view text, uint32_t* rgb);
std::string color_spec_text(uint32_t rgb);

// ---- osc.cpp ----
void osc_dispatch(Terminal& t);

// ---- reply.cpp ----
void reply(Terminal& t, std::string_view bytes);
void reply_printf(Terminal& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void window_op(Terminal& t);
std::string sanitize(std::string_view text);
void base64_decode_into(std::string& out, std::string_view text);
bool base64_decode_strict(std::string& out, std::string_view text);

} // namespace term
