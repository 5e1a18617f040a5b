// Selections and the text of a terminal: a selection's extent (widened to words, lines or a
// block) and its text, word edges, the last lines of the terminal, and the line text that
// command output and command lines are built from. Nothing here changes the terminal; it is
// read through row_cells, so scroll-back lines (spilled ones too) and screen rows read alike.
// Entry points: selection_span, word_edge, selection_text, tail_text.
// Covered by term/test/select_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "term/cell.h"

namespace term {

struct Terminal;

enum class Select_Mode : uint8_t { Cell = 0, Word = 1, Line = 2, Block = 3 };

// Two points on absolute line numbers and how they are widened; either may come first.
struct Selection {
    bool active = false;
    Select_Mode mode = Select_Mode::Cell;
    int64_t anchor_row = 0, anchor_col = 0;
    int64_t head_row = 0, head_col = 0;
};

struct Line_Point {
    int64_t row = 0, col = 0;
};

// The ordered, widened extent of a selection (columns are not clamped).
void selection_span(Terminal& t, const Selection& s, Line_Point* start, Line_Point* end);
// The first (direction -1) or last (+1) cell of the word under p.
Line_Point word_edge(Terminal& t, Line_Point p, int direction);
// The selection's text; empty when it is not active.
std::string selection_text(Terminal& t, const Selection& s);
// The last `lines` lines of scroll-back and screen as text.
std::string tail_text(Terminal& t, int64_t lines);

// The text of cells [from, to] of a row as selections give it: halves of wide characters
// skipped, empty cells as spaces, clusters whole.
void cells_text(const Terminal& t, const Cell* cells, int64_t from, int64_t to, std::string& out);

} // namespace term
