// Screen operations: printing (character sets, widths, clusters, autowrap, insert mode), the
// plain-text fast path, line feeds and scrolling into the scroll-back, erasing, inserting and
// deleting cells, and copying a screen to a new size.
// Tests: term/test/screen_test.cpp, term/test/fastpath_test.cpp.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "base/utf8.h"
#include "term/ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace term {

// DEC Special Graphics for U+005F..U+007E.
static const uint16_t dec_special[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

static bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// Code points that continue an emoji sequence after U+200D.
static bool joins_after_zwj(uint32_t cp) {
    return (cp >= 0x2190 && cp <= 0x21FF) || (cp >= 0x2300 && cp <= 0x23FF) ||
           (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x2B00 && cp <= 0x2BFF) || cp >= 0x1F000;
}

static_assert(offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 8 && offsetof(Cell, attrs) == 12 &&
                  offsetof(Cell, link) == 14,
              "print_run writes whole cells from their words");

static inline void raise_used(Row& r, int64_t v) {
    if (r.used < v) r.used = v;
}

// Before a cell is overwritten, the other half of a wide character it belongs to is erased.
static void wide_fixup(Terminal& t, Cell* cells, int64_t x) {
    uint16_t a = cells[x].attrs;
    if ((a & Wide_Tail) && x > 0 && (cells[x - 1].attrs & Wide)) {
        cells[x - 1] = erased_cell(t);
    } else if ((a & Wide) && x + 1 < t.cols && (cells[x + 1].attrs & Wide_Tail)) {
        cells[x + 1] = erased_cell(t);
    }
}

void row_materialize(Row& r) {
    Cell c{0, r.style.fg, r.style.bg, r.style.attrs, r.style.link};
    for (int64_t x = 0; x < r.used; ++x) {
        c.cp = (uint8_t)r.text[x];
        r.cells_raw[x] = c;
    }
    r.lazy = false;
}

void row_expand(const Row& r, Cell* out, int64_t n) {
    if (!r.lazy) {
        std::memcpy((void*)out, r.cells_raw, sizeof(Cell) * (size_t)n);
        return;
    }
    int64_t m = std::min(n, r.used);
    Cell c{0, r.style.fg, r.style.bg, r.style.attrs, r.style.link};
    for (int64_t x = 0; x < m; ++x) {
        c.cp = (uint8_t)r.text[x];
        out[x] = c;
    }
    if (n > m) std::memset((void*)(out + m), 0, sizeof(Cell) * (size_t)(n - m));
}

void row_push(Terminal& t, const Row& r) {
    if (r.lazy) sb_push_text(t.scrollback, r.text, r.used, r.wrapped, t.cols, r.mark, r.style);
    else
        sb_push(t.scrollback, r.cells_raw, r.used, r.wrapped, t.cols, r.mark,
                r.plain ? &r.style : nullptr);
}

void row_empty(Row& r) {
    if (!r.lazy) std::memset((void*)r.cells_raw, 0, sizeof(Cell) * (size_t)r.used);
    r.used = 0;
    r.lazy = true;
    r.plain = true;
    r.style = Cell_Style{};
    r.has_wide = false;
}

// Joins cp to the character printed last (combining marks, emoji sequences, flags).
static void join_last(Terminal& t, uint32_t cp) {
    if (!t.last.valid || t.last.x < 0 || t.last.x >= t.cols || t.last.y < 0 || t.last.y >= t.rows)
        return;
    Row& r = t.screen->rows[t.last.y];
    if (row_cell(r, t.last.x).cp == 0) return;
    Cell& c = row_own(r)[t.last.x];
    char buf[grapheme_max_bytes + 8];
    size_t n;
    if (c.cp < 0) {
        const uint8_t* slot = grapheme_slot(t.graphemes, cell_pool_index(c.cp));
        if (!slot) return;
        n = slot[0];
        std::memcpy(buf, slot + 1, n);
    } else {
        n = base::utf8_encode((uint32_t)c.cp, buf);
    }
    char more[4];
    size_t m = base::utf8_encode(cp, more);
    if (n + m > grapheme_max_bytes) return;
    std::memcpy(buf + n, more, m);
    uint32_t index;
    if (!grapheme_intern(t.graphemes, buf, n + m, &index)) return;
    c.cp = pool_cell_value(index);
    r.plain = false;
    row_stamp(t, r);
}

void plain_scan(Row& r) {
    const Cell* cells = row_own(r);
    r.style = r.used > 0 ? style_of(cells[0]) : Cell_Style{};
    r.plain = !(r.style.attrs & (Wide | Wide_Tail));
    for (int64_t x = 0; x < r.used && r.plain; ++x)
        r.plain = (uint32_t)cells[x].cp < 0x80 && style_of(cells[x]) == r.style;
}

void print(Terminal& t, uint32_t cp) {
    t.changes.print_count++;
    Charset cs;
    if (t.cursor.single_shift == 2 || t.cursor.single_shift == 3) {
        cs = t.cursor.charsets[t.cursor.single_shift];
        t.cursor.single_shift = -1;
    } else {
        cs = t.cursor.charsets[t.cursor.gl & 3];
    }
    if (cs == Charset::UK) {
        if (cp == 0x23) cp = 0xA3;
    } else if (cs == Charset::DEC_Special) {
        if (cp >= 0x5F && cp <= 0x7E) cp = dec_special[cp - 0x5F];
    }
    // A cell value must stay positive: negative values are pool references.
    if (cp > 0x7FFFFFFF) cp = 0xFFFD;
    int w = codepoint_width_cached(cp);
    if (w == 0) {
        if (cp == 0x200D) t.last.join_next = true;
        join_last(t, cp);
        return;
    }
    if (t.last.join_next) {
        t.last.join_next = false;
        if (joins_after_zwj(cp)) {
            join_last(t, cp);
            return;
        }
    }
    if (is_regional(cp) && t.last.valid && is_regional(t.last.cp) && t.last.x >= 0 &&
        t.last.x < t.cols && t.last.y >= 0 && t.last.y < t.rows) {
        int32_t prev = row_cell(t.screen->rows[t.last.y], t.last.x).cp;
        if (prev > 0 && is_regional((uint32_t)prev)) {
            join_last(t, cp);
            return;
        }
    }
    bool autowrap = (t.modes.bits & Mode_Autowrap) != 0;
    if (t.cursor.wrap_pending) {
        if (autowrap) {
            Row& r = cursor_row(t);
            r.wrapped = true;
            row_stamp(t, r);
            t.cursor.x = 0;
            line_down(t);
        }
        t.cursor.wrap_pending = false;
    }
    if (w == 2 && t.cursor.x + 1 >= t.cols) {
        if (autowrap && t.cols > 1) {
            Row& r = cursor_row(t);
            int64_t x = t.cursor.x;
            Cell* cells = row_own(r);
            wide_fixup(t, cells, x);
            cells[x] = erased_cell(t);
            plain_put(r, x, style_of(cells[x]));
            raise_used(r, std::min(x + 2, t.cols));
            r.wrapped = true;
            row_stamp(t, r);
            t.cursor.x = 0;
            t.cursor.wrap_pending = false;
            line_down(t);
        } else if (t.cols >= 2) {
            t.cursor.x = t.cols - 2;
        } else {
            w = 1;
        }
    }
    if (t.modes.bits & Mode_Insert) insert_cells(t, w);
    Row& r = cursor_row(t);
    int64_t x = t.cursor.x;
    Cell c;
    c.cp = (int32_t)cp;
    c.fg = t.cursor.pen.fg;
    c.bg = t.cursor.pen.bg;
    c.attrs = t.cursor.pen.attrs & pen_attr_mask;
    c.link = t.cursor.pen.link;
    if (w == 1 && cp < 0x80 && !r.has_wide) {
        Cell_Style st = style_of(c);
        int64_t old_used = r.used;
        plain_put(r, x, st);
        // The cell after it joins `used` empty: in one style only when that style is none.
        bool next_joins = x + 1 < t.cols && x + 1 >= old_used;
        if (next_joins && !(st == Cell_Style{})) r.plain = false;
        if (r.lazy && r.plain) {
            if (x > old_used) std::memset(r.text + old_used, 0, (size_t)(x - old_used));
            r.text[x] = (char)cp;
            if (next_joins) r.text[x + 1] = 0;
        } else {
            row_own(r)[x] = c;
        }
        raise_used(r, std::min(x + 2, t.cols));
    } else if (w == 1) {
        Cell* cells = row_own(r);
        if (r.has_wide) wide_fixup(t, cells, x); // no wide cells in the row: no pair to cut
        cells[x] = c;
        r.plain = false;
        raise_used(r, std::min(x + 2, t.cols));
    } else {
        Cell* cells = row_own(r);
        if (r.has_wide) wide_fixup(t, cells, x);
        r.plain = false;
        c.attrs |= Wide;
        cells[x] = c;
        // The tail's own check only looks right: its left neighbour is the new head.
        Cell& next = cells[x + 1];
        if (r.has_wide && (next.attrs & Wide) && x + 2 < t.cols && (cells[x + 2].attrs & Wide_Tail))
            cells[x + 2] = erased_cell(t);
        Cell tail = c;
        tail.cp = 0;
        tail.attrs = (uint16_t)((c.attrs & ~Wide) | Wide_Tail);
        next = tail;
        raise_used(r, std::min(x + 3, t.cols));
        r.has_wide = true;
    }
    row_stamp(t, r);
    t.last.x = x;
    t.last.y = t.cursor.y;
    t.last.valid = true;
    t.last.cp = cp;
    t.cursor.x += w;
    if (t.cursor.x >= t.cols) {
        t.cursor.x = t.cols - 1;
        t.cursor.wrap_pending = autowrap;
    }
}

// Length of the prefix of p[0..limit) made of bytes 0x20..0x7E; `avail` (at least limit)
// bytes may be read, so the search goes 16 bytes at a time up to the limit.
static size_t printable_prefix(const uint8_t* p, size_t limit, size_t avail) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lo = _mm_set1_epi8(0x1F);
    const __m128i hi = _mm_set1_epi8(0x7F);
    while (i < limit && i + 16 <= avail) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed compares: bytes from 0x80 are negative, so they fail "greater than 0x1F".
        __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, lo), _mm_cmplt_epi8(v, hi));
        unsigned mask = (unsigned)_mm_movemask_epi8(ok);
        if (mask != 0xFFFF) return std::min(limit, i + (size_t)__builtin_ctz(~mask));
        i += 16;
    }
    if (i >= limit) return limit;
#endif
    while (i < limit && p[i] >= 0x20 && p[i] <= 0x7E) ++i;
    return i;
}

// Cells for k printable bytes in the pen's style.
static void write_cells(Cell* cells, const uint8_t* p, size_t k, const Cell& pen, uint16_t attrs) {
    uint8_t* out = reinterpret_cast<uint8_t*>(cells);
#if defined(__SSE2__)
    // One 16-byte store a cell: the pen's style with the character put into the first word.
    const __m128i style =
        _mm_set_epi32((int)((uint32_t)pen.link << 16 | attrs), (int)pen.bg, (int)pen.fg, 0);
    for (size_t j = 0; j < k; ++j, out += sizeof(Cell))
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(style, _mm_cvtsi32_si128(p[j])));
#else
    uint64_t lo = (uint64_t)pen.fg << 32;
    uint64_t hi = (uint64_t)pen.bg | (uint64_t)attrs << 32 | (uint64_t)pen.link << 48;
    for (size_t j = 0; j < k; ++j, out += sizeof(Cell)) {
        uint64_t first = lo | p[j];
        std::memcpy(out, &first, 8);
        std::memcpy(out + 8, &hi, 8);
    }
#endif
}

size_t print_run(Terminal& t, const uint8_t* p, size_t n) {
    if (t.parser.state != Ground || t.parser.utf8_left != 0) return 0;
    t.changes.print_count++;
    if (t.cursor.charsets[t.cursor.gl & 3] != Charset::ASCII || t.cursor.single_shift != -1 ||
        (t.modes.bits & Mode_Insert))
        return 0;
    bool autowrap = (t.modes.bits & Mode_Autowrap) != 0;
    const Cell& pen = t.cursor.pen;
    uint16_t attrs = pen.attrs & pen_attr_mask;
    Cell_Style style{pen.fg, pen.bg, attrs, pen.link};
    size_t done = 0;
    // Row by row: a run that fills the row to its last column wraps as print() would.
    for (;;) {
        if (t.cursor.wrap_pending) {
            if (!autowrap || done == n || p[done] - 0x20u >= 0x5Fu) break;
            Row& full = cursor_row(t);
            full.wrapped = true;
            row_stamp(t, full);
            t.cursor.x = 0;
            t.cursor.wrap_pending = false;
            line_down(t);
        }
        int64_t x = t.cursor.x;
        size_t k = printable_prefix(p + done, std::min(n - done, (size_t)(t.cols - x)), n - done);
        if (k == 0) break;
        Row& r = cursor_row(t);
        if (r.has_wide && x < r.used) {
            // Stop before the first half of a wide character (cells past `used` are empty).
            size_t j = 0, upto = std::min(k, (size_t)(r.used - x));
            while (j < upto && !(r.cells_raw[x + (int64_t)j].attrs & (Wide | Wide_Tail))) ++j;
            if (j < upto) k = j;
            if (k == 0) break;
        }
        const uint8_t* q = p + done;
        plain_put(r, x, style);
        if (r.lazy && r.plain) {
            // Still one style: the characters go to the row's text, the cells stay as they are.
            if (x > r.used) std::memset(r.text + r.used, 0, (size_t)(x - r.used));
            copy_short(r.text + x, q, k);
        } else {
            write_cells(row_own(r) + x, q, k, pen, attrs);
        }
        int64_t end = x + (int64_t)k;
        raise_used(r, end);
        row_stamp(t, r);
        t.last.x = end - 1;
        t.last.y = t.cursor.y;
        t.last.valid = true;
        t.last.cp = q[k - 1];
        t.last.join_next = false;
        done += k;
        if (end < t.cols) {
            t.cursor.x = end;
            break;
        }
        t.cursor.x = t.cols - 1;
        t.cursor.wrap_pending = autowrap;
        if (!autowrap) break;
    }
    return done;
}

void line_down(Terminal& t) {
    if (t.cursor.y == t.region.bottom) scroll_up(t, 1);
    else if (t.cursor.y < t.rows - 1) t.cursor.y++;
}

void scroll_up(Terminal& t, int64_t n) {
    int64_t h = t.region.bottom - t.region.top + 1;
    if (n > h) n = h;
    if (n <= 0) return;
    bool to_sb = t.region.top == 0 && t.screen == &t.main;
    if (to_sb) {
        for (int64_t i = 0; i < n; ++i) {
            row_push(t, t.main.rows[t.region.top + i]);
            if (t.view.offset > 0)
                t.view.offset = std::min(t.view.offset + 1, sb_held(t.scrollback));
        }
    }
    lines_rotate(t, t.region.top, t.region.bottom, n);
    t.last.valid = false;
}

static_assert(std::is_trivially_copyable_v<Row>, "rows are moved as plain memory");

// Rotates rows first..last (a region, or a scroll down) by n through a side buffer; the rows
// that came in are cleared.
static void rotate_region(Terminal& t, int64_t first, int64_t last, int64_t n) {
    Row* rows = t.screen->rows.data;
    int64_t h = last - first + 1;
    int64_t m = n < 0 ? -n : n;
    // Row records are plain values: rotate them with two copies through a side buffer, which
    // is small and on the stack for the common scroll by a few lines.
    Row small[8];
    base::Array<Row> big;
    big.alloc = t.alloc;
    Row* side = small;
    if (m > 8) {
        if (!base::array_resize(big, m)) {
            // No memory for the side buffer: the same order, slower, in place.
            std::rotate(rows + first, n > 0 ? rows + first + m : rows + last + 1 - m,
                        rows + last + 1);
            side = nullptr;
        } else {
            side = big.data;
        }
    }
    if (n > 0) {
        if (side) {
            std::memcpy((void*)side, rows + first, sizeof(Row) * (size_t)m);
            std::memmove((void*)(rows + first), rows + first + m, sizeof(Row) * (size_t)(h - m));
            std::memcpy((void*)(rows + last - m + 1), side, sizeof(Row) * (size_t)m);
        }
        for (int64_t i = last - m + 1; i <= last; ++i) row_clear(t, rows[i]);
    } else {
        if (side) {
            std::memcpy((void*)side, rows + last - m + 1, sizeof(Row) * (size_t)m);
            std::memmove((void*)(rows + first + m), rows + first, sizeof(Row) * (size_t)(h - m));
            std::memcpy((void*)(rows + first), side, sizeof(Row) * (size_t)m);
        }
        for (int64_t i = first; i < first + m; ++i) row_clear(t, rows[i]);
    }
    base::array_free(big);
}

void lines_rotate(Terminal& t, int64_t first, int64_t last, int64_t n) {
    if (n == 0 || last < first) return;
    Grid& g = *t.screen;
    int64_t h = last - first + 1;
    int64_t m = n < 0 ? -n : n;
    if (m >= h) {
        for (int64_t i = first; i <= last; ++i) row_clear(t, g.rows[i]);
    } else if (n > 0 && first == 0 && last == g.height - 1) {
        // The whole screen scrolls up: the window slides down over the slots, and the records
        // that leave the top come back just below it.
        int64_t base_index = g.rows.data - g.slots.data;
        if (base_index + h + m > g.slots.len) {
            std::memmove((void*)g.slots.data, g.rows.data, sizeof(Row) * (size_t)h);
            base_index = 0;
        }
        Row* w = g.slots.data + base_index;
        for (int64_t i = 0; i < m; ++i) {
            w[h + i] = w[i];
            row_clear(t, w[h + i]);
        }
        g.rows.data = w + m;
    } else {
        rotate_region(t, first, last, n);
    }
    t.changes.dirty = true;
}

void row_clear(Terminal& t, Row& r) {
    Cell e = erased_cell(t);
    row_empty(r);
    if (t.cursor.pen.bg != 0) {
        // The erased cells carry the background: one style, the row's text as spaces.
        r.style = style_of(e);
        std::memset(r.text, 0, (size_t)t.cols);
        r.used = t.cols;
    }
    r.wrapped = false;
    row_mark_store(r, Mark_None);
    row_stamp(t, r);
}

void erase_cells(Terminal& t, int64_t y, int64_t from, int64_t to, bool selective) {
    if (y < 0 || y >= t.rows) return;
    if (from < 0) from = 0;
    to = std::clamp<int64_t>(to, 0, t.cols);
    if (from >= to) return;
    Row& r = t.screen->rows[y];
    Cell e = erased_cell(t);
    bool default_bg = t.cursor.pen.bg == 0;
    if (r.lazy && default_bg && !selective && (to >= r.used || r.style == Cell_Style{})) {
        // Plain text erased at its end, or in the middle with no style: the text says it all.
        if (from < r.used && to < r.used) std::memset(r.text + from, 0, (size_t)(to - from));
        if (from < r.used && r.used <= to) r.used = from;
        row_stamp(t, r);
        return;
    }
    Cell* cells = row_own(r);
    // A wide character cut by either end of the range is erased whole, protected or not, so
    // neither half is left alone.
    if (from > 0 && (cells[from].attrs & Wide_Tail)) {
        cells[from - 1] = e;
        cells[from] = e;
    }
    if (to < t.cols && (cells[to].attrs & Wide_Tail)) {
        cells[to - 1] = e;
        cells[to] = e;
        if (!default_bg) raise_used(r, to + 1);
    }
    int64_t end = default_bg ? std::min(to, r.used) : to;
    Cell_Style es = style_of(e);
    if (selective) r.plain = r.plain && r.style == es; // kept cells may differ otherwise
    else if (!default_bg) plain_put(r, from, es);
    else if (to < r.used && !(r.style == es)) r.plain = false; // empty cells stay inside `used`
    if (selective) {
        for (int64_t i = from; i < end; ++i)
            if (!(cells[i].attrs & Protected)) cells[i] = e;
    } else if (default_bg) {
        if (end > from) std::memset((void*)(cells + from), 0, sizeof(Cell) * (size_t)(end - from));
    } else {
        for (int64_t i = from; i < end; ++i) cells[i] = e;
    }
    if (default_bg) {
        if (!selective && from < r.used && r.used <= to) r.used = from;
    } else {
        raise_used(r, to);
    }
    row_stamp(t, r);
}

void erase_in_line(Terminal& t, int64_t mode, bool selective) {
    Row& r = cursor_row(t);
    if (mode == 0 || mode == 2) {
        erase_cells(t, t.cursor.y, mode == 0 ? t.cursor.x : 0, t.cols, selective);
        row_mark_store(r, Mark_None);
        // The line now ends here: kept, the flag would glue the row to the next one when the
        // text is selected, searched or re-wrapped.
        r.wrapped = false;
    } else if (mode == 1) {
        erase_cells(t, t.cursor.y, 0, t.cursor.x + 1, selective);
    }
    t.cursor.wrap_pending = false;
}

static void erase_rows_whole(Terminal& t, int64_t from, int64_t to, bool selective) {
    for (int64_t y = from; y < to; ++y) {
        erase_cells(t, y, 0, t.cols, selective);
        Row& r = t.screen->rows[y];
        r.wrapped = false;
        row_mark_store(r, Mark_None);
    }
}

void erase_in_display(Terminal& t, int64_t mode, bool selective) {
    t.cursor.wrap_pending = false;
    switch (mode) {
    case 0: {
        erase_cells(t, t.cursor.y, t.cursor.x, t.cols, selective);
        Row& r = cursor_row(t);
        r.wrapped = false;
        row_mark_store(r, Mark_None);
        erase_rows_whole(t, t.cursor.y + 1, t.rows, selective);
        break;
    }
    case 1:
        erase_rows_whole(t, 0, t.cursor.y, selective);
        erase_cells(t, t.cursor.y, 0, t.cursor.x + 1, selective);
        break;
    case 2: erase_rows_whole(t, 0, t.rows, selective); break;
    case 3:
        sb_clear(t.scrollback);
        t.view.offset = 0;
        t.view.sb_cleared = true;
        t.changes.dirty = true;
        break;
    default: break;
    }
}

void insert_cells(Terminal& t, int64_t n) {
    int64_t x = t.cursor.x;
    if (n < 1) n = 1;
    if (n > t.cols - x) n = t.cols - x;
    Row& r = cursor_row(t);
    Cell* cells = row_own(r);
    Cell e = erased_cell(t);
    // Splitting a wide character: both halves go, or its tail would move away alone.
    if (x > 0 && (cells[x].attrs & Wide_Tail)) {
        cells[x - 1] = e;
        cells[x] = e;
    }
    std::memmove((void*)(cells + x + n), cells + x, sizeof(Cell) * (size_t)(t.cols - x - n));
    for (int64_t i = x; i < x + n; ++i) cells[i] = e;
    // Shifted and inserted cells keep one style only when the row and the erased cell have none.
    r.plain = r.plain && r.style == Cell_Style{} && style_of(e) == Cell_Style{};
    if (t.cursor.pen.bg == 0) r.used = std::min(t.cols, std::max(r.used, x) + n);
    else r.used = t.cols;
    if (cells[t.cols - 1].attrs & Wide) cells[t.cols - 1] = e;
    t.cursor.wrap_pending = false;
    row_stamp(t, r);
}

void delete_cells(Terminal& t, int64_t n) {
    int64_t x = t.cursor.x;
    if (n < 1) n = 1;
    if (n > t.cols - x) n = t.cols - x;
    Row& r = cursor_row(t);
    Cell* cells = row_own(r);
    Cell e = erased_cell(t);
    if (x > 0 && (cells[x].attrs & Wide_Tail)) cells[x - 1] = e;
    std::memmove((void*)(cells + x), cells + x + n, sizeof(Cell) * (size_t)(t.cols - x - n));
    for (int64_t i = t.cols - n; i < t.cols; ++i) cells[i] = e;
    r.plain = r.plain && r.style == Cell_Style{} && style_of(e) == Cell_Style{};
    if (t.cursor.pen.bg != 0) r.used = t.cols;
    if (cells[x].attrs & Wide_Tail) cells[x] = e;
    if (cells[t.cols - 1].attrs & Wide) cells[t.cols - 1] = e;
    t.cursor.wrap_pending = false;
    row_stamp(t, r);
}

bool grid_resized(Terminal& t, const Grid& g, int64_t cols, int64_t rows, int64_t first,
                  Grid& out) {
    if (!grid_make(out, cols, rows, t.alloc)) return false;
    int64_t m = std::min(cols, g.width);
    for (int64_t i = 0; i < rows && first + i < g.height; ++i) {
        const Row& o = g.rows[first + i];
        Row& r = out.rows[i];
        r.used = std::min(m, o.used);
        r.lazy = o.lazy;
        if (o.lazy) std::memcpy(r.text, o.text, (size_t)r.used);
        else std::memcpy((void*)r.cells_raw, o.cells_raw, sizeof(Cell) * (size_t)m);
        r.plain = o.plain;
        r.style = o.style;
        r.has_wide = o.has_wide;
        r.mark = o.mark;
        r.wrapped = cols == g.width ? o.wrapped : false;
        if (!r.lazy && (r.cells_raw[m - 1].attrs & Wide)) r.cells_raw[m - 1] = Cell{};
    }
    for (Row& r : out.rows) row_stamp(t, r);
    return true;
}

} // namespace term
