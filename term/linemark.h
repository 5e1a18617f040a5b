// Line marks: a finished output line is classified as an error, a warning or neither, from
// built-in words and symbols and from the person's own words; the verdict goes on the line's
// rows and into runs of marked lines that outlive the screen (scroll-bar ticks).
// Each terminal has its own word set (Terminal::mark_words). Entry points: mark_words_parse,
// mark_classify_line, mark_line, mark_note, marks_cut_from. Covered by
// term/test/linemark_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mem.h"
#include "term/cell.h"

namespace term {

struct Terminal;

enum Line_Mark : uint8_t { Mark_None = 0, Mark_Warning = 1, Mark_Error = 2 };

struct Mark_Pattern {
    std::string text;
    bool anchored = false; // written with a leading "^": only at the start of the line
    bool any_case = false; // no capital letter A-Z: matches in any case
};

struct Mark_Words {
    bool builtin = true;
    std::vector<Mark_Pattern> errors, warnings;
};

// A run of consecutive marked lines (absolute line numbers).
struct Mark_Run {
    int64_t line = 0;
    int32_t count = 0;
    uint8_t kind = Mark_None;
};

struct Marks {
    base::Array<Mark_Run> runs; // increasing, not overlapping
    uint64_t gen = 0;           // bumped on every change
};

inline constexpr int64_t mark_runs_max = 4096; // the oldest half goes past this
inline constexpr int64_t mark_line_rows_max = 32;
inline constexpr int64_t mark_line_cells_max = 512;
inline constexpr size_t mark_line_bytes_max = 2048;

// One word setting ("Separated by commas. A word with no capitals matches any case; ^ at the
// start means at the line's start.") as patterns.
std::vector<Mark_Pattern> mark_words_parse(std::string_view text);
// Builds the first-byte index of the built-in words (once; later calls do nothing).
void mark_words_index();

bool mark_pattern_match(std::string_view line, const Mark_Pattern& p);
Line_Mark mark_classify_line(std::string_view line, const Mark_Words& words);
// Built-in words and symbols only, straight from a row's cells.
Line_Mark mark_classify_cells(const Cell* cells, int64_t n);

// Classifies the line that ends at the cursor row (line feed, vertical tab, form feed).
void mark_line(Terminal& t);
void mark_note(Terminal& t, int64_t line, int64_t count, Line_Mark kind);
void marks_cut_from(Terminal& t, int64_t line);

} // namespace term
