// Screen operations: printing (character sets, widths, clusters, autowrap, insert mode), the
// plain-text fast path, line feeds and scrolling into the scroll-back, erasing, inserting and
// deleting cells, and copying a screen to a new size.
// Tests: term/test/screen_test.cpp, term/test/fastpath_test.cpp.
#include <algorithm>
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

static inline void raise_used(Row& r, int64_t v) {
    if (r.used < v) r.used = v;
}

// Before a cell is overwritten, the other half of a wide character it belongs to is erased.
static void wide_fixup(Terminal& t, Row& r, int64_t x) {
    uint16_t a = r.cells[x].attrs;
    if ((a & Wide_Tail) && x > 0 && (r.cells[x - 1].attrs & Wide)) {
        r.cells[x - 1] = erased_cell(t);
    } else if ((a & Wide) && x + 1 < t.cols && (r.cells[x + 1].attrs & Wide_Tail)) {
        r.cells[x + 1] = erased_cell(t);
    }
}

// Joins cp to the character printed last (combining marks, emoji sequences, flags).
static void join_last(Terminal& t, uint32_t cp) {
    if (!t.last.valid || t.last.x < 0 || t.last.x >= t.cols || t.last.y < 0 || t.last.y >= t.rows)
        return;
    Row& r = t.screen->rows[(size_t)t.last.y];
    Cell& c = r.cells[t.last.x];
    if (c.cp == 0) return;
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
    row_stamp(t, r);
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
        int32_t prev = t.screen->rows[(size_t)t.last.y].cells[t.last.x].cp;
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
            wide_fixup(t, r, x);
            r.cells[x] = erased_cell(t);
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
    if (r.has_wide) wide_fixup(t, r, x); // without wide cells in the row there is no pair to cut
    if (w == 1) {
        r.cells[x] = c;
        raise_used(r, std::min(x + 2, t.cols));
    } else {
        c.attrs |= Wide;
        r.cells[x] = c;
        // The tail's own check only looks right: its left neighbour is the new head.
        Cell& next = r.cells[x + 1];
        if (r.has_wide && (next.attrs & Wide) && x + 2 < t.cols &&
            (r.cells[x + 2].attrs & Wide_Tail))
            r.cells[x + 2] = erased_cell(t);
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

// Length of the prefix of p[0..n) made of bytes 0x20..0x7E.
static size_t printable_prefix(const uint8_t* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lo = _mm_set1_epi8(0x1F);
    const __m128i hi = _mm_set1_epi8(0x7F);
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed compares: bytes from 0x80 are negative, so they fail "greater than 0x1F".
        __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, lo), _mm_cmplt_epi8(v, hi));
        unsigned mask = (unsigned)_mm_movemask_epi8(ok);
        if (mask != 0xFFFF) return i + (size_t)__builtin_ctz(~mask);
        i += 16;
    }
#endif
    while (i < n && p[i] >= 0x20 && p[i] <= 0x7E) ++i;
    return i;
}

size_t print_run(Terminal& t, const uint8_t* p, size_t n) {
    if (t.parser.state != Ground || t.parser.utf8_left != 0) return 0;
    t.changes.print_count++;
    if (t.cursor.charsets[t.cursor.gl & 3] != Charset::ASCII || t.cursor.single_shift != -1 ||
        (t.modes.bits & Mode_Insert) || t.cursor.wrap_pending)
        return 0;
    int64_t x = t.cursor.x;
    int64_t room = t.cols - x - 1;
    if (room <= 0) return 0;
    size_t limit = n < (size_t)room ? n : (size_t)room;
    size_t k = printable_prefix(p, limit);
    if (k == 0) return 0;
    Row& r = cursor_row(t);
    if (r.has_wide) {
        size_t j = 0;
        while (j < k && !(r.cells[x + (int64_t)j].attrs & (Wide | Wide_Tail))) ++j;
        k = j;
        if (k == 0) return 0;
    }
    Cell c;
    c.fg = t.cursor.pen.fg;
    c.bg = t.cursor.pen.bg;
    c.attrs = t.cursor.pen.attrs & pen_attr_mask;
    c.link = t.cursor.pen.link;
    Cell* out = r.cells + x;
    for (size_t j = 0; j < k; ++j) {
        c.cp = p[j];
        out[j] = c;
    }
    t.cursor.x = x + (int64_t)k;
    raise_used(r, t.cursor.x);
    row_stamp(t, r);
    t.last.x = t.cursor.x - 1;
    t.last.y = t.cursor.y;
    t.last.valid = true;
    t.last.cp = p[k - 1];
    t.last.join_next = false;
    return k;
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
            Row& r = t.main.rows[(size_t)(t.region.top + i)];
            sb_push(t.scrollback, r.cells, r.used, r.wrapped, t.cols, r.mark);
            if (t.view.offset > 0)
                t.view.offset = std::min(t.view.offset + 1, sb_held(t.scrollback));
        }
    }
    lines_rotate(t, t.region.top, t.region.bottom, n);
    t.last.valid = false;
}

static_assert(std::is_trivially_copyable_v<Row>, "rows are moved as plain memory");

void lines_rotate(Terminal& t, int64_t first, int64_t last, int64_t n) {
    if (n == 0 || last < first) return;
    Row* rows = t.screen->rows.data();
    int64_t h = last - first + 1;
    int64_t m = n < 0 ? -n : n;
    if (m >= h) {
        for (int64_t i = first; i <= last; ++i) row_clear(t, rows[i]);
        t.changes.dirty = true;
        return;
    }
    // Row records are plain values: rotate them with two copies through a small side buffer.
    Row spare[8];
    std::vector<Row> big;
    Row* side = spare;
    if (m > 8) {
        big.resize((size_t)m);
        side = big.data();
    }
    if (n > 0) {
        std::memcpy((void*)side, rows + first, sizeof(Row) * (size_t)m);
        std::memmove((void*)(rows + first), rows + first + m, sizeof(Row) * (size_t)(h - m));
        std::memcpy((void*)(rows + last - m + 1), side, sizeof(Row) * (size_t)m);
        for (int64_t i = last - m + 1; i <= last; ++i) row_clear(t, rows[i]);
    } else {
        std::memcpy((void*)side, rows + last - m + 1, sizeof(Row) * (size_t)m);
        std::memmove((void*)(rows + first + m), rows + first, sizeof(Row) * (size_t)(h - m));
        std::memcpy((void*)(rows + first), side, sizeof(Row) * (size_t)m);
        for (int64_t i = first; i < first + m; ++i) row_clear(t, rows[i]);
    }
    t.changes.dirty = true;
}

void row_clear(Terminal& t, Row& r) {
    if (t.cursor.pen.bg == 0) {
        std::memset((void*)r.cells, 0, sizeof(Cell) * (size_t)r.used);
        r.used = 0;
    } else {
        Cell e = erased_cell(t);
        for (int64_t i = 0; i < t.cols; ++i) r.cells[i] = e;
        r.used = t.cols;
    }
    r.has_wide = false;
    r.wrapped = false;
    row_mark_store(r, Mark_None);
    row_stamp(t, r);
}

void erase_cells(Terminal& t, int64_t y, int64_t from, int64_t to, bool selective) {
    if (y < 0 || y >= t.rows) return;
    if (from < 0) from = 0;
    to = std::clamp<int64_t>(to, 0, t.cols);
    if (from >= to) return;
    Row& r = t.screen->rows[(size_t)y];
    Cell e = erased_cell(t);
    bool default_bg = t.cursor.pen.bg == 0;
    // A wide character cut by either end of the range is erased whole, protected or not, so
    // neither half is left alone.
    if (from > 0 && (r.cells[from].attrs & Wide_Tail)) {
        r.cells[from - 1] = e;
        r.cells[from] = e;
    }
    if (to < t.cols && (r.cells[to].attrs & Wide_Tail)) {
        r.cells[to - 1] = e;
        r.cells[to] = e;
        if (!default_bg) raise_used(r, to + 1);
    }
    int64_t end = default_bg ? std::min(to, r.used) : to;
    if (selective) {
        for (int64_t i = from; i < end; ++i)
            if (!(r.cells[i].attrs & Protected)) r.cells[i] = e;
    } else if (default_bg) {
        if (end > from)
            std::memset((void*)(r.cells + from), 0, sizeof(Cell) * (size_t)(end - from));
    } else {
        for (int64_t i = from; i < end; ++i) r.cells[i] = e;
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
    if (mode == 0) {
        erase_cells(t, t.cursor.y, t.cursor.x, t.cols, selective);
        row_mark_store(r, Mark_None);
    } else if (mode == 1) {
        erase_cells(t, t.cursor.y, 0, t.cursor.x + 1, selective);
    } else if (mode == 2) {
        erase_cells(t, t.cursor.y, 0, t.cols, selective);
        row_mark_store(r, Mark_None);
    }
    t.cursor.wrap_pending = false;
}

static void erase_rows_whole(Terminal& t, int64_t from, int64_t to, bool selective) {
    for (int64_t y = from; y < to; ++y) {
        erase_cells(t, y, 0, t.cols, selective);
        Row& r = t.screen->rows[(size_t)y];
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
    Cell e = erased_cell(t);
    // Splitting a wide character: both halves go, or its tail would move away alone.
    if (x > 0 && (r.cells[x].attrs & Wide_Tail)) {
        r.cells[x - 1] = e;
        r.cells[x] = e;
    }
    std::memmove((void*)(r.cells + x + n), r.cells + x, sizeof(Cell) * (size_t)(t.cols - x - n));
    for (int64_t i = x; i < x + n; ++i) r.cells[i] = e;
    if (t.cursor.pen.bg == 0) r.used = std::min(t.cols, std::max(r.used, x) + n);
    else r.used = t.cols;
    if (r.cells[t.cols - 1].attrs & Wide) r.cells[t.cols - 1] = e;
    t.cursor.wrap_pending = false;
    row_stamp(t, r);
}

void delete_cells(Terminal& t, int64_t n) {
    int64_t x = t.cursor.x;
    if (n < 1) n = 1;
    if (n > t.cols - x) n = t.cols - x;
    Row& r = cursor_row(t);
    Cell e = erased_cell(t);
    if (x > 0 && (r.cells[x].attrs & Wide_Tail)) r.cells[x - 1] = e;
    std::memmove((void*)(r.cells + x), r.cells + x + n, sizeof(Cell) * (size_t)(t.cols - x - n));
    for (int64_t i = t.cols - n; i < t.cols; ++i) r.cells[i] = e;
    if (t.cursor.pen.bg != 0) r.used = t.cols;
    if (r.cells[x].attrs & Wide_Tail) r.cells[x] = e;
    if (r.cells[t.cols - 1].attrs & Wide) r.cells[t.cols - 1] = e;
    t.cursor.wrap_pending = false;
    row_stamp(t, r);
}

void grid_resize(Terminal& t, Grid& g, int64_t cols, int64_t rows, int64_t first) {
    Grid n;
    grid_make(n, cols, rows);
    int64_t m = std::min(cols, g.width);
    for (int64_t i = 0; i < rows && first + i < g.height; ++i) {
        const Row& o = g.rows[(size_t)(first + i)];
        Row& r = n.rows[(size_t)i];
        std::memcpy((void*)r.cells, o.cells, sizeof(Cell) * (size_t)m);
        r.used = std::min(m, o.used);
        r.has_wide = o.has_wide;
        r.mark = o.mark;
        r.wrapped = cols == g.width ? o.wrapped : false;
        if (r.cells[m - 1].attrs & Wide) r.cells[m - 1] = Cell{};
    }
    for (Row& r : n.rows) row_stamp(t, r);
    g = std::move(n);
}

} // namespace term
