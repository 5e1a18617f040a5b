// The undoable text buffer of the text areas and the notes editor: a piece table over the
// loaded text and an added text that only grows, the sorted offsets of each source's line
// feeds, and an undo log of edits (position, removed text, inserted text) with redo.
// Entry points: load, insert, raw_remove, record, text, undo, redo, contents.
// Covered by src/textedit/test/textedit_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textedit {

enum class Source : uint8_t { Loaded = 0, Added = 1 };

struct Piece {
    Source source = Source::Loaded;
    int64_t start = 0, length = 0;
};

struct Edit {
    int64_t at = 0;
    std::string removed, inserted;
};

struct Buffer {
    std::string loaded, added;
    std::vector<int64_t> loaded_lf, added_lf; // offsets of '\n' in each source, sorted
    std::vector<Piece> pieces;
    int64_t length = 0;
    int64_t version = 0; // grows with every change
    std::vector<Edit> undo_log, redo_log;
};

// Replaces the text and clears the undo log.
void load(Buffer& b, std::string_view text);
// Inserts at a position (clamped) without recording it.
void raw_insert(Buffer& b, int64_t at, std::string_view text);
// Removes [start, start + length) (clamped) without recording it.
void raw_remove(Buffer& b, int64_t start, int64_t length);
// Records one undoable edit and drops the redo edits.
void record(Buffer& b, Edit e);
// An insert recorded as one edit.
void insert(Buffer& b, int64_t at, std::string_view text);
// A copy of [start, start + length) (clamped).
std::string text(const Buffer& b, int64_t start, int64_t length);
std::string contents(const Buffer& b);
bool undo(Buffer& b);
bool redo(Buffer& b);
// The number of line feeds in the buffer.
int64_t line_breaks(const Buffer& b);

} // namespace textedit
