// Resizing: rows only (cut, or pushed into the scroll-back so the cursor stays on screen), or
// a new width that re-wraps the main screen's soft-wrapped lines with the cursor and the
// shell-integration positions following their text. The alternate screen is cut or padded.
// Tests: term/test/reflow_test.cpp.
#include <algorithm>
#include <cstring>

#include "term/ops.h"

namespace term {

namespace {

struct Logical {
    int64_t start = 0; // into the joined cells
    int64_t length = 0;
    bool has_wide = false;
    uint8_t mark = 0;
};

struct Point {
    bool valid = false;
    int64_t row = 0, col = 0;     // on the old screen
    int64_t line = 0, offset = 0; // logical line and offset in it
    int64_t out_row = 0, out_col = 0;
};

struct Out_Row {
    int64_t start = 0, count = 0;
    bool wrapped = false, has_wide = false;
    uint8_t mark = 0;
};

int64_t& main_cursor_y(Terminal& t) {
    return t.screen == &t.main ? t.cursor.y : t.cursor.saved[0].y;
}
int64_t& main_cursor_x(Terminal& t) {
    return t.screen == &t.main ? t.cursor.x : t.cursor.saved[0].x;
}

// The working arrays of one re-wrap, freed together.
struct Work {
    base::Array<Point> pts;
    base::Array<Cell> joined;
    base::Array<Logical> lines;
    base::Array<Out_Row> out;
    base::Array<int64_t> breaks;
    explicit Work(const base::Allocator& a) {
        pts.alloc = joined.alloc = lines.alloc = out.alloc = breaks.alloc = a;
    }
    ~Work() {
        base::array_free(pts);
        base::array_free(joined);
        base::array_free(lines);
        base::array_free(out);
        base::array_free(breaks);
    }
};

// Rows only: the main screen's top rows go to the scroll-back so that its cursor row stays on
// screen. False (nothing changed) when memory runs out.
bool resize_rows_only(Terminal& t, int64_t C, int64_t R, Grid& new_alt) {
    int64_t y = main_cursor_y(t);
    int64_t k = R < t.rows ? std::max<int64_t>(0, y - R + 1) : 0;
    Grid new_main;
    if (!grid_resized(t, t.main, C, R, k, new_main)) return false;
    for (int64_t i = 0; i < k; ++i) { row_push(t, t.main.rows[i]); }
    grid_free(t.main);
    t.main = new_main;
    grid_free(t.alt);
    t.alt = new_alt;
    main_cursor_y(t) = std::max<int64_t>(0, y - k);
    return true;
}

// Re-wraps the main screen at width C. Returns -1 when memory runs out (nothing changed), else
// whether the main cursor ended past the last column (a pending wrap). The screen's rows down to
// the cursor or the last row with text are joined into logical lines (a wrapped row continues
// into the next; the blank cell a wide character left at a row's end is no text), each broken
// again at the new width, never inside a wide character, and the rows that no longer fit go to
// the scroll-back, never the cursor's own row. The points that must stay on their character
// (the cursor, the shell's input position and prompt line, the last content row and the
// extra points, the command blocks' edges among them) are tracked through both steps as a
// logical line and an offset, which is why the work is done on a joined copy rather than row by
// row in place: every point's new row and column fall out of the breaks. Nothing of the
// terminal is touched until the new grid is whole, so running out of memory leaves it as it was.
int rewrap_main(Terminal& t, int64_t C, int64_t R, Grid& new_alt, Reflow_Point* extra,
                size_t extra_count) {
    const int64_t W = t.cols;
    const int64_t first_screen_line = t.scrollback.next_line;
    Row_Window& rows = t.main.rows;
    int64_t cursor_row = std::clamp<int64_t>(main_cursor_y(t), 0, t.rows - 1);
    int64_t L = cursor_row;
    for (int64_t r = t.rows - 1; r > L; --r)
        if (rows[r].used > 0) {
            L = r;
            break;
        }

    Work w(t.alloc);
    // Tracked points: 0 cursor, 1 input position, 2 prompt line, 3 last content row, then extra.
    if (!base::array_resize(w.pts, 4 + (int64_t)extra_count)) return -1;
    base::Array<Point>& pts = w.pts;
    // A pending wrap means the cursor really stands after the last column's character; taking
    // it as on that character would make the next character overwrite it after widening.
    bool pending = t.screen == &t.main && t.cursor.wrap_pending;
    pts[0] = Point{true, cursor_row, main_cursor_x(t) + (pending ? 1 : 0)};
    int64_t input_row = t.shell.input_line - first_screen_line;
    if (t.shell.input_open && input_row >= 0 && input_row <= L)
        pts[1] = Point{true, input_row, t.shell.input_col};
    int64_t prompt_row = t.shell.prompt_line - first_screen_line;
    if (t.shell.prompt_line >= 0 && prompt_row >= 0 && prompt_row <= L)
        pts[2] = Point{true, prompt_row, 0};
    pts[3] = Point{true, L, 0};
    for (size_t i = 0; i < extra_count; ++i) {
        int64_t r = extra[i].line - first_screen_line;
        if (r >= 0 && r <= L) pts[4 + (int64_t)i] = Point{true, r, extra[i].col};
    }

    // Joining rows into logical lines.
    base::Array<Cell>& joined = w.joined;
    base::Array<Logical>& lines = w.lines;
    if (!base::array_reserve(joined, (L + 1) * W)) return -1;
    for (int64_t r = 0; r <= L; ++r) {
        const Row& row = rows[r];
        if ((r == 0 || !rows[r - 1].wrapped) && !base::array_push(lines, Logical{joined.len}))
            return -1;
        Logical& lg = lines.back();
        int64_t before = joined.len - lg.start;
        Cell* cells = joined.data + joined.len; // room was reserved
        row_expand(row, cells, W);
        int64_t take;
        if (row.wrapped) {
            take = W;
            // An empty last cell left because a wide character did not fit is not text.
            const Cell& last = cells[W - 1];
            if (r != L && last.cp == 0 && !(last.attrs & Wide_Tail) &&
                (row_cell(rows[r + 1], 0).attrs & Wide))
                take = W - 1;
        } else {
            // `used` is only an upper bound: blank cells after the text are not part of it.
            take = std::min(row.used, W);
            while (take > 0 && cells[take - 1] == Cell{}) --take;
        }
        joined.len += take;
        lg.length += take;
        lg.has_wide |= row.has_wide;
        lg.mark = std::max(lg.mark, row.mark);
        for (Point& p : pts)
            if (p.valid && p.row == r) {
                p.line = lines.len - 1;
                p.offset = before + p.col;
            }
    }

    // Breaking each logical line at the new width.
    base::Array<Out_Row>& out = w.out;
    base::Array<int64_t>& breaks = w.breaks;
    bool wrap_pending = false;
    for (int64_t li = 0; li < lines.len; ++li) {
        const Logical& lg = lines[li];
        const Cell* cells = joined.data + lg.start;
        int64_t m = lg.length;
        breaks.len = 0;
        if (!base::array_push(breaks, int64_t{0})) return -1;
        int64_t s = 0;
        while (s < m) {
            int64_t n = std::min(C, m - s);
            if (s + n < m && (cells[s + n - 1].attrs & Wide)) n -= 1; // never split a wide char
            if (n < 1) n = 1;
            s += n;
            if (s < m && !base::array_push(breaks, s)) return -1;
        }
        int64_t h = -1;
        for (const Point& p : pts)
            if (p.valid && p.line == li) h = std::max(h, p.offset);
        while (h > breaks.back() + C || (h == breaks.back() + C && h != m))
            if (!base::array_push(breaks, breaks.back() + C)) return -1;
        int64_t first_out = out.len;
        for (int64_t j = 0; j < breaks.len; ++j) {
            Out_Row o;
            o.start = lg.start + std::min(breaks[j], m);
            int64_t end = j + 1 < breaks.len ? std::min(breaks[j + 1], m) : m;
            o.count = std::max<int64_t>(0, end - std::min(breaks[j], m));
            o.wrapped = j + 1 < breaks.len && breaks[j + 1] < m;
            o.has_wide = lg.has_wide;
            o.mark = lg.mark;
            if (!base::array_push(out, o)) return -1;
        }
        for (int64_t pi = 0; pi < pts.len; ++pi) {
            Point& p = pts[pi];
            if (!p.valid || p.line != li) continue;
            int64_t j =
                std::upper_bound(breaks.begin(), breaks.end(), p.offset) - breaks.begin() - 1;
            p.out_row = first_out + j;
            p.out_col = p.offset - breaks[j];
            if (p.out_col >= C) {
                p.out_col = C - 1;
                if (pi == 0) wrap_pending = true;
            }
        }
    }

    // Rows that no longer fit go to the scroll-back, never the cursor's own row.
    int64_t total = out.len;
    int64_t p = std::min(std::max<int64_t>(total - R, 0), pts[0].out_row);
    Grid g;
    if (!grid_make(g, C, R, t.alloc)) return -1;
    // Marks of the screen's lines are noted again as the rows land.
    marks_cut_from(t, first_screen_line);
    for (int64_t i = 0; i < p; ++i) {
        const Out_Row& o = out[i];
        mark_note(t, t.scrollback.next_line, 1, (Line_Mark)o.mark);
        sb_push(t.scrollback, joined.data + o.start, o.count, o.wrapped, C, o.mark);
    }
    for (int64_t i = 0; i < R && p + i < total; ++i) {
        const Out_Row& o = out[p + i];
        Row& r = g.rows[i];
        r.lazy = false;
        std::memcpy((void*)r.cells_raw, joined.data + o.start, sizeof(Cell) * (size_t)o.count);
        r.used = o.count;
        r.wrapped = o.wrapped;
        r.has_wide = o.has_wide;
        r.mark = o.mark;
        plain_scan(r);
        mark_note(t, t.scrollback.next_line + i, 1, (Line_Mark)o.mark);
    }
    for (Row& r : g.rows) row_stamp(t, r);
    grid_free(t.main);
    t.main = g;
    grid_free(t.alt);
    t.alt = new_alt;

    main_cursor_x(t) = std::min(pts[0].out_col, C - 1);
    main_cursor_y(t) = std::clamp<int64_t>(pts[0].out_row - p, 0, R - 1);
    if (pts[1].valid) {
        t.shell.input_line = first_screen_line + pts[1].out_row;
        t.shell.input_col = std::min(pts[1].out_col, C);
    }
    if (pts[2].valid) t.shell.prompt_line = first_screen_line + pts[2].out_row;
    int64_t shift = pts[3].out_row - L;
    for (size_t i = 0; i < extra_count; ++i) {
        const Point& pt = pts[4 + (int64_t)i];
        extra[i].tracked = pt.valid;
        if (pt.valid) {
            extra[i].line = first_screen_line + pt.out_row;
            extra[i].col = pt.out_col;
        } else if (extra[i].line - first_screen_line > L) {
            extra[i].line += shift; // below the text: moves as the last content row moved
        }
    }
    t.changes.dirty = true;
    return wrap_pending ? 1 : 0;
}

} // namespace

bool terminal_resize(Terminal& t, int64_t C, int64_t R, int64_t px_w, int64_t px_h,
                     Reflow_Point* extra, size_t extra_count) {
    if (C < 1 || R < 1) return false;
    t.cell_px.w = px_w;
    t.cell_px.h = px_h;
    t.cell_px.sized = true;
    if (C == t.cols && R == t.rows) return false;
    // Everything that can fail comes first, so running out of memory keeps the old size whole.
    Grid new_alt;
    if (!base::array_reserve(t.tabs, C) || !grid_resized(t, t.alt, C, R, 0, new_alt)) return false;
    bool wrap_pending = false;
    if (C == t.cols || C < 2) {
        if (!resize_rows_only(t, C, R, new_alt)) {
            grid_free(new_alt);
            return false;
        }
    } else {
        // Command blocks follow their text: four positions each, after the caller's points.
        std::vector<Reflow_Point> pts(extra, extra + extra_count);
        for (const Command_Block& b : t.shell.blocks) {
            pts.push_back({b.prompt_line, 0});
            pts.push_back({b.input_line, b.input_col});
            pts.push_back({b.output_line, 0});
            pts.push_back({b.end_line, 0});
        }
        int r = rewrap_main(t, C, R, new_alt, pts.data(), pts.size());
        if (r < 0) {
            grid_free(new_alt);
            return false;
        }
        std::copy(pts.begin(), pts.begin() + (ptrdiff_t)extra_count, extra);
        bool moved = false;
        for (size_t i = 0; i < t.shell.blocks.size(); ++i) {
            Command_Block& b = t.shell.blocks[i];
            const Reflow_Point* q = pts.data() + extra_count + 4 * i;
            b.prompt_line = q[0].line;
            b.input_line = q[1].line;
            if (q[1].tracked) b.input_col = (int32_t)q[1].col;
            b.output_line = q[2].line;
            b.end_line = q[3].line;
            for (int k = 0; k < 4; ++k) moved |= q[k].tracked;
        }
        if (moved) {
            t.shell.blocks_gen++;
            t.changes.dirty = true;
        }
        // The pending wrap belongs to the current screen's cursor: only the main one follows.
        wrap_pending = r == 1 && t.screen == &t.main;
    }
    t.cols = C;
    t.rows = R;
    t.region.top = 0;
    t.region.bottom = R - 1;
    t.cursor.x = std::min(t.cursor.x, C - 1);
    t.cursor.y = std::clamp<int64_t>(t.cursor.y, 0, R - 1);
    t.cursor.wrap_pending = wrap_pending;
    t.last.valid = false;
    for (Saved_Cursor& s : t.cursor.saved) {
        s.x = std::min(s.x, C - 1);
        s.y = std::clamp<int64_t>(s.y, 0, R - 1);
    }
    tabs_resize(t, C); // room was reserved above
    t.changes.dirty = true;
    return true;
}

} // namespace term
