// Inside the terminal model: the operations the parser and the control sequences call on the
// screen, and the helpers they share. Other components use term/terminal.h.
#pragma once

#include <string>
#include <string_view>

#include "term/terminal.h"

namespace term {

// ---- grids and tab stops (terminal.cpp) ----
void grid_make(Grid& g, int64_t cols, int64_t rows);
void grid_free(Grid& g);
void tabs_reset(Terminal& t);
// Resizes the stops to cols, keeping old ones and giving new columns the default stops.
void tabs_resize(Terminal& t, int64_t cols);

inline void row_stamp(Terminal& t, Row& r) {
    if (r.epoch != t.changes.epoch) {
        r.epoch = t.changes.epoch;
        r.serial = t.changes.next_serial++;
    }
    t.changes.dirty = true;
}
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
void grid_resize(Terminal& t, Grid& g, int64_t cols, int64_t rows, int64_t first);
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
