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

void resize_rows_only(Terminal& t, int64_t C, int64_t R) {
    int64_t y = main_cursor_y(t);
    int64_t k = 0;
    if (R < t.rows) {
        k = std::max<int64_t>(0, y - R + 1);
        for (int64_t i = 0; i < k; ++i) {
            Row& r = t.main.rows[(size_t)i];
            sb_push(t.scrollback, r.cells, r.used, r.wrapped, t.cols, r.mark);
        }
    }
    grid_resize(t, t.main, C, R, k);
    grid_resize(t, t.alt, C, R, 0);
    main_cursor_y(t) = std::max<int64_t>(0, y - k);
}

// Returns whether the main cursor ended past the last column (a pending wrap).
bool rewrap_main(Terminal& t, int64_t C, int64_t R, Reflow_Point* extra, size_t extra_count) {
    const int64_t W = t.cols;
    const int64_t first_screen_line = t.scrollback.next_line;
    std::vector<Row>& rows = t.main.rows;
    int64_t cursor_row = std::clamp<int64_t>(main_cursor_y(t), 0, t.rows - 1);
    int64_t L = cursor_row;
    for (int64_t r = t.rows - 1; r > L; --r)
        if (rows[(size_t)r].used > 0) {
            L = r;
            break;
        }

    // Tracked points: 0 cursor, 1 input position, 2 prompt line, 3 last content row, then extra.
    std::vector<Point> pts(4 + extra_count);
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
        if (r >= 0 && r <= L) pts[4 + i] = Point{true, r, extra[i].col};
    }

    // Joining rows into logical lines.
    std::vector<Cell> joined;
    joined.reserve((size_t)((L + 1) * W));
    std::vector<Logical> lines;
    for (int64_t r = 0; r <= L; ++r) {
        const Row& row = rows[(size_t)r];
        if (r == 0 || !rows[(size_t)r - 1].wrapped) {
            Logical lg;
            lg.start = (int64_t)joined.size();
            lines.push_back(lg);
        }
        Logical& lg = lines.back();
        int64_t before = (int64_t)joined.size() - lg.start;
        int64_t take;
        if (row.wrapped) {
            take = W;
            // An empty last cell left because a wide character did not fit is not text.
            const Cell& last = row.cells[W - 1];
            if (r != L && last.cp == 0 && !(last.attrs & Wide_Tail) &&
                (rows[(size_t)r + 1].cells[0].attrs & Wide))
                take = W - 1;
        } else {
            // `used` is only an upper bound: blank cells after the text are not part of it.
            take = std::min(row.used, W);
            while (take > 0 && row.cells[take - 1] == Cell{}) --take;
        }
        joined.insert(joined.end(), row.cells, row.cells + take);
        lg.length += take;
        lg.has_wide |= row.has_wide;
        lg.mark = std::max(lg.mark, row.mark);
        for (Point& p : pts)
            if (p.valid && p.row == r) {
                p.line = (int64_t)lines.size() - 1;
                p.offset = before + p.col;
            }
    }

    // Breaking each logical line at the new width.
    std::vector<Out_Row> out;
    std::vector<int64_t> breaks;
    int64_t cursor_out_row = 0;
    bool wrap_pending = false;
    for (size_t li = 0; li < lines.size(); ++li) {
        const Logical& lg = lines[li];
        const Cell* cells = joined.data() + lg.start;
        int64_t m = lg.length;
        breaks.assign(1, 0);
        int64_t s = 0;
        while (s < m) {
            int64_t n = std::min(C, m - s);
            if (s + n < m && (cells[s + n - 1].attrs & Wide)) n -= 1; // never split a wide char
            if (n < 1) n = 1;
            s += n;
            if (s < m) breaks.push_back(s);
        }
        int64_t h = -1;
        for (const Point& p : pts)
            if (p.valid && p.line == (int64_t)li) h = std::max(h, p.offset);
        while (h > breaks.back() + C || (h == breaks.back() + C && h != m))
            breaks.push_back(breaks.back() + C);
        int64_t first_out = (int64_t)out.size();
        for (size_t j = 0; j < breaks.size(); ++j) {
            Out_Row o;
            o.start = lg.start + std::min(breaks[j], m);
            int64_t end = j + 1 < breaks.size() ? std::min(breaks[j + 1], m) : m;
            o.count = std::max<int64_t>(0, end - std::min(breaks[j], m));
            o.wrapped = j + 1 < breaks.size() && breaks[j + 1] < m;
            o.has_wide = lg.has_wide;
            o.mark = lg.mark;
            out.push_back(o);
        }
        for (size_t pi = 0; pi < pts.size(); ++pi) {
            Point& p = pts[pi];
            if (!p.valid || p.line != (int64_t)li) continue;
            size_t j = (size_t)(std::upper_bound(breaks.begin(), breaks.end(), p.offset) -
                                breaks.begin()) -
                       1;
            p.out_row = first_out + (int64_t)j;
            p.out_col = p.offset - breaks[j];
            if (p.out_col >= C) {
                p.out_col = C - 1;
                if (pi == 0) wrap_pending = true;
            }
        }
    }
    cursor_out_row = pts[0].out_row;

    // Rows that no longer fit go to the scroll-back, never the cursor's own row.
    int64_t total = (int64_t)out.size();
    int64_t p = std::min(std::max<int64_t>(total - R, 0), cursor_out_row);
    for (int64_t i = 0; i < p; ++i) {
        const Out_Row& o = out[(size_t)i];
        sb_push(t.scrollback, joined.data() + o.start, o.count, o.wrapped, C, o.mark);
    }
    Grid g;
    grid_make(g, C, R);
    for (int64_t i = 0; i < R && p + i < total; ++i) {
        const Out_Row& o = out[(size_t)(p + i)];
        Row& r = g.rows[(size_t)i];
        std::memcpy((void*)r.cells, joined.data() + o.start, sizeof(Cell) * (size_t)o.count);
        r.used = o.count;
        r.wrapped = o.wrapped;
        r.has_wide = o.has_wide;
        r.mark = o.mark;
    }
    for (Row& r : g.rows) row_stamp(t, r);
    t.main = std::move(g);

    main_cursor_x(t) = std::min(pts[0].out_col, C - 1);
    main_cursor_y(t) = std::clamp<int64_t>(pts[0].out_row - p, 0, R - 1);
    if (pts[1].valid) {
        t.shell.input_line = first_screen_line + pts[1].out_row;
        t.shell.input_col = std::min(pts[1].out_col, C);
    }
    if (pts[2].valid) t.shell.prompt_line = first_screen_line + pts[2].out_row;
    int64_t shift = pts[3].out_row - L;
    for (size_t i = 0; i < extra_count; ++i) {
        const Point& pt = pts[4 + i];
        if (pt.valid) {
            extra[i].line = first_screen_line + pt.out_row;
            extra[i].col = pt.out_col;
        } else if (extra[i].line - first_screen_line > L) {
            extra[i].line += shift; // below the text: moves as the last content row moved
        }
    }
    t.changes.dirty = true;
    return wrap_pending;
}

} // namespace

bool terminal_resize(Terminal& t, int64_t C, int64_t R, int64_t px_w, int64_t px_h,
                     Reflow_Point* extra, size_t extra_count) {
    if (C < 1 || R < 1) return false;
    t.cell_px.w = px_w;
    t.cell_px.h = px_h;
    t.cell_px.sized = true;
    if (C == t.cols && R == t.rows) return false;
    bool wrap_pending = false;
    if (C == t.cols || C < 2) {
        resize_rows_only(t, C, R);
    } else {
        // The pending wrap belongs to the current screen's cursor: only the main one follows.
        wrap_pending = rewrap_main(t, C, R, extra, extra_count) && t.screen == &t.main;
        grid_resize(t, t.alt, C, R, 0);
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
    tabs_resize(t, C);
    t.changes.dirty = true;
    return true;
}

} // namespace term
