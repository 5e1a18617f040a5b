// Selection extents, word edges, selection text and the last lines of a terminal, all read
// line by line through row_cells into one row buffer. Tests: term/test/select_test.cpp.
#include "term/select.h"

#include <algorithm>
#include <vector>

#include "term/ops.h"

namespace term {

namespace {

// One line read by absolute number into a reused row buffer.
struct Line_Reader {
    Terminal& t;
    std::vector<Cell> cells;
    // Belongs to the line last read; callers look at it only after read returned true.
    bool wrapped = false;
    explicit Line_Reader(Terminal& term) : t(term), cells((size_t)term.cols) {}
    bool read(int64_t line) {
        // The column count is checked on each read, since row_cells gets t.cols as the length of
        // this buffer.
        if ((int64_t)cells.size() != t.cols) cells.assign((size_t)t.cols, Cell{});
        return row_cells(t, line, cells.data(), t.cols, &wrapped, nullptr);
    }
};

bool word_char(uint32_t cp) {
    if (cp == 0 || cp == ' ') return false;
    // All of non-ASCII counts as word characters, so accented letters and CJK join a word, but so
    // does U+00A0.
    if (cp >= 128) return true;
    if ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'))
        return true;
    // These keep paths, URLs and options whole, while quotes, brackets, commas and semicolons end
    // a word: in "(see a/b.c:12)" the last word is a/b.c:12.
    for (const char* p = "_-.~/:@%+#=?&\\"; *p; ++p)
        if ((uint32_t)(unsigned char)*p == cp) return true;
    return false;
}

bool word_cell(const Terminal& t, const Cell& c) {
    return word_char(cell_base_codepoint(c.cp, t.graphemes));
}

void trim_spaces(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

} // namespace

void cells_text(const Terminal& t, const Cell* cells, int64_t from, int64_t to, std::string& out) {
    char buf[8];
    for (int64_t x = from; x <= to; ++x) {
        const Cell& c = cells[x];
        // The character's text came with the cell before, so a range that starts on a tail leaves
        // that character out.
        if (c.attrs & Wide_Tail) continue;
        std::string_view text = cell_text_utf8(c.cp, t.graphemes, buf, sizeof buf);
        if (text.empty()) out.push_back(' ');
        else out.append(text);
    }
}

// Walks cell by cell from p, across wrapped rows, and keeps in edge the last cell that passed
// word_cell. A line that can't be read returns p unchanged, and a p on a non-word cell yields just
// that cell.
Line_Point word_edge(Terminal& t, Line_Point p, int direction) {
    Line_Reader r(t);
    if (!r.read(p.row)) return p;
    int64_t w = t.cols;
    int64_t x = std::clamp<int64_t>(p.col, 0, w - 1);
    if (x > 0 && (r.cells[(size_t)x].attrs & Wide_Tail)) --x;
    Line_Point edge{p.row, x};
    if (!word_cell(t, r.cells[(size_t)x])) return edge;
    int64_t row = p.row;
    for (;;) {
        if (direction > 0) {
            int64_t nx = x + 1;
            while (nx < w && (r.cells[(size_t)nx].attrs & Wide_Tail)) ++nx; // taken into the word
            if (nx < w) {
                if (!word_cell(t, r.cells[(size_t)nx])) break;
                x = nx;
                edge = {row, x};
                continue;
            }
            // Off the row's end: on into the next line only when this one wraps into it.
            if (!r.wrapped) break;
            Line_Reader next(t);
            if (!next.read(row + 1) || !word_cell(t, next.cells[0])) break;
            // The wrap flag has to move along with the cells, as it decides whether the walk may
            // leave this new row too.
            r.cells.swap(next.cells);
            r.wrapped = next.wrapped;
            ++row;
            x = 0;
            edge = {row, x};
        } else {
            int64_t nx = x - 1;
            if (nx >= 0 && (r.cells[(size_t)nx].attrs & Wide_Tail)) {
                // A tail in column 0 has no first half in this row to step to.
                if (nx == 0) break;
                --nx; // its Wide cell
            }
            if (nx >= 0) {
                if (!word_cell(t, r.cells[(size_t)nx])) break;
                x = nx;
                edge = {row, x};
                continue;
            }
            // Going up, the flag that joins the rows is the upper line's, where going down it is
            // the current line's own.
            Line_Reader above(t);
            if (!above.read(row - 1) || !above.wrapped) break;
            int64_t ax = w - 1;
            if (ax > 0 && (above.cells[(size_t)ax].attrs & Wide_Tail)) --ax;
            if (!word_cell(t, above.cells[(size_t)ax])) break;
            r.cells.swap(above.cells);
            r.wrapped = above.wrapped;
            --row;
            x = ax;
            edge = {row, x};
        }
    }
    // A wide character at the right edge is covered whole.
    if (direction > 0 && r.read(edge.row) && edge.col + 1 < w &&
        (r.cells[(size_t)edge.col + 1].attrs & Wide_Tail))
        edge.col++;
    return edge;
}

// Orders the points by row, then column. Cell and Block stop there, so a block dragged down and to
// the left, from (5, 20) to (8, 3), has a start column greater than its end column.
void selection_span(Terminal& t, const Selection& s, Line_Point* start, Line_Point* end) {
    bool anchor_first =
        s.anchor_row < s.head_row || (s.anchor_row == s.head_row && s.anchor_col <= s.head_col);
    *start =
        anchor_first ? Line_Point{s.anchor_row, s.anchor_col} : Line_Point{s.head_row, s.head_col};
    *end =
        anchor_first ? Line_Point{s.head_row, s.head_col} : Line_Point{s.anchor_row, s.anchor_col};
    switch (s.mode) {
    case Select_Mode::Word:
        *start = word_edge(t, *start, -1);
        *end = word_edge(t, *end, +1);
        break;
    case Select_Mode::Line: {
        Line_Reader r(t);
        while (r.read(start->row - 1) && r.wrapped) start->row--;
        while (r.read(end->row) && r.wrapped) end->row++;
        start->col = 0;
        end->col = t.cols - 1;
        break;
    }
    default: break;
    }
}

std::string selection_text(Terminal& t, const Selection& s) {
    if (!s.active) return {};
    Line_Point a, b;
    selection_span(t, s, &a, &b);
    Line_Reader r(t);
    std::string out, line;
    bool block = s.mode == Select_Mode::Block;
    for (int64_t row = a.row; row <= b.row; ++row) {
        // A line that can't be read adds nothing, not even a line break.
        if (!r.read(row)) continue;
        int64_t from, to;
        if (block) {
            // Taken from the selection itself, because a and b are ordered by row and their
            // columns may be reversed.
            from = std::min(s.anchor_col, s.head_col);
            to = std::max(s.anchor_col, s.head_col);
        } else {
            // With 80 columns, (10, 5) to (12, 3) takes columns 5 to 79 of row 10, all of row 11
            // and 0 to 3 of row 12.
            from = row == a.row ? a.col : 0;
            to = row == b.row ? b.col : t.cols - 1;
        }
        // The span's columns are not clamped, and cells_text indexes the row with them unchecked.
        from = std::clamp<int64_t>(from, 0, t.cols - 1);
        to = std::clamp<int64_t>(to, 0, t.cols - 1);
        line.clear();
        if (from <= to) cells_text(t, r.cells.data(), from, to, line);
        bool last = row == b.row;
        // A block's rows stay separate lines even where the text wraps, and the last row is
        // trimmed even if it wraps.
        if (r.wrapped && !last && !block) {
            out += line; // the logical line goes on: its blanks stay, no break
        } else {
            trim_spaces(line);
            out += line;
            if (!last) out.push_back('\n');
        }
    }
    return out;
}

std::string tail_text(Terminal& t, int64_t lines) {
    // Screen rows are numbered on from the scroll-back: with next_line 500 and 40 rows the bottom
    // row is 539, and 10 lines start at 530.
    int64_t last = t.scrollback.next_line + t.rows - 1;
    int64_t first = std::max(last - (std::max<int64_t>(lines, 1) - 1), t.scrollback.first_line);
    Line_Reader r(t);
    std::string out, line;
    // Empty lines are held back until a line with text follows, so those at the end, such as the
    // unused bottom of the screen, vanish. They still count towards `lines`.
    int64_t blanks = 0;
    for (int64_t row = first; row <= last; ++row) {
        if (!r.read(row)) continue;
        line.clear();
        cells_text(t, r.cells.data(), 0, t.cols - 1, line);
        // A wrapped line keeps its blanks, since they lie inside a longer logical line, and is
        // never counted as empty.
        if (!r.wrapped) {
            trim_spaces(line);
            if (line.empty()) {
                ++blanks;
                continue;
            }
        }
        out.append((size_t)blanks, '\n');
        blanks = 0;
        out += line;
        if (!r.wrapped) out.push_back('\n');
    }
    return out;
}

} // namespace term
