// The piece-table buffer (textedit.h). Covered by src/textedit/test/textedit_test.cpp.
#include "src/textedit/textedit.h"

#include <algorithm>

namespace textedit {

namespace {

const std::string& source_text(const Buffer& b, Source s) {
    return s == Source::Loaded ? b.loaded : b.added;
}

// Cuts a range down to the part that lies within the buffer. The end is computed from the start as
// given, so a negative start shortens the range: -3 with length 5 becomes 0 with length 2. A
// negative length counts as 0.
void clamp_range(const Buffer& b, int64_t* start, int64_t* length) {
    int64_t s = std::clamp<int64_t>(*start, 0, b.length);
    int64_t e = std::clamp<int64_t>(*start + std::max<int64_t>(*length, 0), s, b.length);
    *start = s, *length = e - s;
}

// Splits the piece holding `at` so that a piece boundary lies there; the index of the piece
// that begins at `at` (pieces.size() at the end).
size_t split_at(Buffer& b, int64_t at) {
    int64_t pos = 0;
    for (size_t i = 0; i < b.pieces.size(); i++) {
        Piece& p = b.pieces[i];
        if (at == pos) return i;
        if (at < pos + p.length) {
            // With one piece of 5 bytes and at = 2, the head keeps 2 bytes, the tail starts 2
            // further on with 3, and 1 is returned. Both parts are non-empty. The head is
            // shortened before the insert, which may reallocate the vector and leave p dangling.
            Piece tail{p.source, p.start + (at - pos), p.length - (at - pos)};
            p.length = at - pos;
            b.pieces.insert(b.pieces.begin() + int64_t(i) + 1, tail);
            return i + 1;
        }
        pos += p.length;
    }
    return b.pieces.size();
}

} // namespace

void load(Buffer& b, std::string_view t) {
    b = Buffer{};
    b.loaded = std::string(t);
    for (size_t i = 0; i < t.size(); i++)
        if (t[i] == '\n') b.loaded_lf.push_back(int64_t(i));
    if (!t.empty()) b.pieces.push_back({Source::Loaded, 0, int64_t(t.size())});
    b.length = int64_t(t.size());
}

void raw_insert(Buffer& b, int64_t at, std::string_view t) {
    if (t.empty()) return;
    at = std::clamp<int64_t>(at, 0, b.length);
    // Added text is only appended, so offsets held by older pieces stay valid and added_lf stays
    // in ascending order.
    const int64_t start = int64_t(b.added.size());
    b.added += t;
    for (size_t i = 0; i < t.size(); i++)
        if (t[i] == '\n') b.added_lf.push_back(start + int64_t(i));
    size_t i = split_at(b, at);
    // Typing at the end of the last added piece extends it.
    if (i > 0 && b.pieces[i - 1].source == Source::Added &&
        b.pieces[i - 1].start + b.pieces[i - 1].length == start) {
        b.pieces[i - 1].length += int64_t(t.size());
    } else {
        b.pieces.insert(b.pieces.begin() + int64_t(i),
                        Piece{Source::Added, start, int64_t(t.size())});
    }
    b.length += int64_t(t.size());
    b.version++;
}

void raw_remove(Buffer& b, int64_t start, int64_t length) {
    clamp_range(b, &start, &length);
    if (length == 0) return;
    size_t first = split_at(b, start);
    // This split lies after start, so it leaves the index in first valid.
    size_t last = split_at(b, start + length);
    b.pieces.erase(b.pieces.begin() + int64_t(first), b.pieces.begin() + int64_t(last));
    b.length -= length;
    b.version++;
}

// A new edit clears the redo log, whose offsets fit only the text as it was before that edit.
void record(Buffer& b, Edit e) {
    b.undo_log.push_back(std::move(e));
    b.redo_log.clear();
}

void insert(Buffer& b, int64_t at, std::string_view t) {
    // Clamped here too, so that the log holds the offset really used and undo finds the text
    // there.
    at = std::clamp<int64_t>(at, 0, b.length);
    raw_insert(b, at, t);
    record(b, {at, {}, std::string(t)});
}

std::string text(const Buffer& b, int64_t start, int64_t length) {
    clamp_range(b, &start, &length);
    std::string out;
    out.reserve(size_t(length));
    int64_t pos = 0;
    for (const Piece& p : b.pieces) {
        // The overlap of the range with this piece, in buffer offsets; lo - pos turns it into an
        // offset within the piece.
        const int64_t lo = std::max(start, pos), hi = std::min(start + length, pos + p.length);
        if (lo < hi)
            out.append(source_text(b, p.source), size_t(p.start + lo - pos), size_t(hi - lo));
        pos += p.length;
        if (pos >= start + length) break;
    }
    return out;
}

std::string contents(const Buffer& b) { return text(b, 0, b.length); }

bool undo(Buffer& b) {
    if (b.undo_log.empty()) return false;
    Edit e = std::move(b.undo_log.back());
    b.undo_log.pop_back();
    // The raw calls leave both logs alone, so the entry can move to the redo log without clearing
    // it. The inserted text goes first, then the removed text returns at the same offset; an empty
    // side does nothing.
    raw_remove(b, e.at, int64_t(e.inserted.size()));
    raw_insert(b, e.at, e.removed);
    b.redo_log.push_back(std::move(e));
    return true;
}

bool redo(Buffer& b) {
    if (b.redo_log.empty()) return false;
    Edit e = std::move(b.redo_log.back());
    b.redo_log.pop_back();
    raw_remove(b, e.at, int64_t(e.removed.size()));
    raw_insert(b, e.at, e.inserted);
    b.undo_log.push_back(std::move(e));
    return true;
}

int64_t line_breaks(const Buffer& b) {
    int64_t n = 0;
    for (const Piece& p : b.pieces) {
        const std::vector<int64_t>& lf = p.source == Source::Loaded ? b.loaded_lf : b.added_lf;
        // Counts line feeds by two binary searches per piece, without reading the text. With feeds
        // at 10 and 17, a piece from 11 of length 7 gives 2 - 1 = 1. The end is exclusive, so a
        // feed on a boundary counts for one piece only.
        n += std::lower_bound(lf.begin(), lf.end(), p.start + p.length) -
             std::lower_bound(lf.begin(), lf.end(), p.start);
    }
    return n;
}

} // namespace textedit
