// The finder: one thread per slot and session. A search copies the screen under the terminal
// lock, then reads the scroll-back one block at a time (each copied under the lock, decoded
// outside it), joins soft-wrapped rows into logical lines, matches them with the regular
// expression engine and publishes batches of pieces. A scroll-back block is first read as one
// text and searched whole, a line at a time as grep does: lines without a match are passed
// over, and lines of plain one-byte cells are matched in that text without turning back into
// cells. Past the stored limit a literal's matches in such lines are only counted, in the pass
// over the block that finds them. Tests: term/session/test/find_test.cpp.
#include "term/session/find.h"

#include <algorithm>
#include <cstring>

#include "base/arena.h"
#include "base/utf8.h"
#include "regex/needle.h"
#include "regex/regex.h"
#include "term/ops.h"
#include "term/session/session.h"

namespace term {

namespace {

constexpr int64_t first_publish_ns = 16000000; // the first batch after at most 16 ms
constexpr int64_t next_publish_ns = 8000000;   // then every 8 ms
constexpr int64_t first_publish_lines = 9999;
constexpr int64_t cancel_check_lines = 256;
constexpr int64_t clock_every_lines = 16;
// A block whose stored bytes are searched may leave one row in this many to the row by row
// search (other kinds of row); with more it is read as text.
constexpr size_t stored_other_max = 16;
constexpr uint32_t map_wide = 0x8000;

struct Pending_Row {
    int64_t line = 0;
    size_t offset = 0, length = 0; // of its text in the text buffer
    int64_t cols = 0;
};

struct Search {
    Session& s;
    Find_Job& job;
    uint32_t generation = 0;
    uint8_t flags = 0;
    regex::Regex* re = nullptr;
    regex::Matcher m;

    // The screen as it was when the search began.
    int64_t cols = 0, rows = 0;
    std::vector<Cell> screen;
    std::vector<uint8_t> screen_wrapped;
    int64_t first_screen_line = 0, oldest_line = 0, view_offset = 0;

    // One scroll-back block, copied.
    int64_t block_first = 0, block_count = 0;
    std::vector<uint8_t> block_data;
    std::vector<Sb_Line> block_lines;
    std::vector<Cell> row_cells;
    // The same block as one text, each logical line ended by a line feed; per row: where its
    // text starts (and one entry past the last row), the first row of its logical line (-1 when
    // the line is not wholly in the block, or too long to be matched whole), whether its cells
    // are plain one-byte ones, and (on a line's first row) whether the line holds a match.
    std::string block_text;
    std::vector<uint32_t> row_at;
    std::vector<int32_t> line_first;
    std::vector<uint8_t> row_simple;
    std::vector<uint32_t> line_hit; // on a line's first row: 0 none, else 1 + its first in hits
    // On the last row of a whole line without a match: how many such lines end at it in a row
    // (going up), and the first row of the topmost; the scan passes over them at once.
    std::vector<int32_t> skip_lines, skip_top;
    // A pattern that is a plain text without a line feed matches the same in the block's text
    // as in each line: every match of the block is found in one pass, in order.
    bool literal = false;
    // For such a pattern, a block of plain lines only (one unwrapped row each, one run of
    // ASCII in the default style) is searched in its stored bytes, where each line's bytes are
    // its text: row_at then gives where each row's text starts in block_data.
    bool stored_text = false;
    struct Hit {
        int32_t line_first;
        uint32_t start, end; // in block_text
    };
    std::vector<Hit> hits;
    // Matches past the stored limit are only counted: line_hit then holds a line's count.
    bool count_only = false;
    // Such a block searched in its stored bytes (block_counted): the matches of its plain
    // lines (block_found), which a scan that reads the whole block adds when it enters it
    // (block_added), then passing over each run of plain lines at once; per plain row, the
    // first row of its run (plain_top). Its other rows are read row by row as before.
    bool block_counted = false, block_added = false;
    int64_t block_found = 0;
    std::vector<int32_t> plain_top;
    bool skips_ready = false; // skip_lines and skip_top are for this block

    std::vector<Pending_Row> pending; // bottom row first (the scan goes up)
    std::string text, joined;
    std::vector<uint32_t> map, joined_map;
    std::vector<Find_Match> batch;
    int64_t row_cols = 0;

    int64_t lines_searched = 0, found = 0, stored = 0;
    int64_t clock_lines = 0; // lines_searched when the clock was last read
    bool limited = false, cancelled = false, timed_once = false;
    int64_t last_publish = 0;

    Search(Session& session, Find_Job& j) : s(session), job(j) {}
};

void out_reset(Find_Out& o, uint32_t generation) {
    o = Find_Out{};
    o.generation = generation;
}

// Appends the text of cells [0, n) and one map entry per byte.
void put_cells(Search& x, const Cell* cells, int64_t n) {
    const Grapheme_Pool& pool = x.s.terminal.graphemes;
    char buf[4];
    x.text.reserve(x.text.size() + (size_t)n);
    x.map.reserve(x.map.size() + (size_t)n);
    for (int64_t col = 0; col < n; ++col) {
        const Cell& c = cells[col];
        if ((uint32_t)c.cp - 1 < 0x7F && !(c.attrs & Wide)) { // plain ASCII, the common case
            x.text.push_back((char)c.cp);
            x.map.push_back((uint32_t)col);
            continue;
        }
        if (c.attrs & Wide_Tail) continue;
        uint32_t entry = (uint32_t)col | ((c.attrs & Wide) ? map_wide : 0);
        size_t before = x.text.size();
        if (c.cp < 0) {
            // The pool is read in place: its pages never move and a slot is never rewritten.
            const uint8_t* slot = grapheme_slot(pool, cell_pool_index(c.cp));
            if (slot && slot[0] > 0)
                x.text.append(reinterpret_cast<const char*>(slot + 1), slot[0]);
            else x.text.push_back(' ');
        } else if (c.cp == 0) {
            x.text.push_back(' ');
        } else {
            uint32_t cp = (uint32_t)c.cp;
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
            if (cp < 0x80) x.text.push_back((char)cp);
            else x.text.append(buf, base::utf8_encode(cp, buf));
        }
        x.map.insert(x.map.end(), x.text.size() - before, entry);
    }
}

// Cells kept of a row: all of a wrapped row, an unwrapped one without its trailing blanks.
int64_t kept(const Cell* cells, int64_t n, bool wrapped) {
    if (wrapped) return n;
    while (n > 0 && (cells[n - 1].cp == 0 || cells[n - 1].cp == ' ') &&
           !(cells[n - 1].attrs & Wide_Tail))
        --n;
    return n;
}

// The text of the block's logical line from row `first` to row `last`.
std::string_view line_view(const Search& x, size_t first, size_t last) {
    if (x.stored_text) {
        const Sb_Line& l = x.block_lines[last];
        return {reinterpret_cast<const char*>(x.block_data.data()) + x.row_at[first],
                l.offset + l.length - x.row_at[first]};
    }
    return {x.block_text.data() + x.row_at[first], x.row_at[last + 1] - 1 - x.row_at[first]};
}

// Calls next(start) for each occurrence of the needle in hay[0:len] in order, but for those
// starting before the position the call before gave back (where the next may start). The
// occurrences are found a batch at a time in one pass of the needle's filter.
template <class Next>
void each_occurrence(const uint8_t* hay, int64_t len, const regex::Needle& nd, bool fold,
                     Next next) {
    int64_t starts[1024];
    int64_t from = 0;
    for (int64_t pos = 0; pos < len;) {
        int64_t resume = 0;
        int64_t k = regex::needle_find_all(hay + pos, len - pos, nd, fold, starts, 1024, &resume);
        for (int64_t j = 0; j < k; ++j)
            if (pos + starts[j] >= from) from = next(pos + starts[j]);
        pos = std::max(pos + resume, from);
    }
}

// Notes a match of the plain-text pattern at [start, end) of the block's text (or stored
// bytes) in row `row`.
void block_hit(Search& x, size_t row, uint32_t start, uint32_t end) {
    int32_t first = x.line_first[row];
    if (first < 0) return; // that line is read row by row
    if (x.count_only) {
        x.line_hit[(size_t)first]++;
        x.block_found++;
        return;
    }
    if (!x.line_hit[(size_t)first]) x.line_hit[(size_t)first] = (uint32_t)x.hits.size() + 1;
    x.hits.push_back({first, start, end});
}

// A block of one-run lines searched for a plain text in its stored bytes; false when the block
// holds another kind of line. Such a line's bytes are its cells, one byte each (an empty cell
// is a zero byte), so a match of the text is a match of the bytes, unless the text holds a
// space that an empty cell would give: then every byte must be a character. With `candidates`
// the text is one that every match of the pattern holds: the lines that hold it are marked
// for the pattern to be tried on, and the others are passed over unread.
bool block_stored_search(Search& x, const regex::Needle& nd, bool fold, bool candidates) {
    size_t n = x.block_lines.size();
    bool space = std::memchr(nd.bytes, ' ', (size_t)nd.len) != nullptr;
    // Rows of other kinds (and the rest of a wrapped line) are left to the row by row search;
    // when there are many, the block is better read as text.
    size_t other = 0;
    bool in_wrapped = false;
    x.plain_top.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Sb_Line& l = x.block_lines[i];
        const uint8_t* p = x.block_data.data() + std::min<size_t>(l.offset, x.block_data.size());
        x.row_at[i] = (uint32_t)(p - x.block_data.data());
        size_t head = 0;
        bool plain = !in_wrapped && !l.wrapped &&
                     (size_t)l.offset + l.length <= x.block_data.size() &&
                     (l.length == 0 || // an empty line
                      ((head = sb_line_run(p, l.length, x.cols)) && p[l.length - 1] != ' ' &&
                       (!space || sb_bytes_plain(p + head, l.length - head))));
        in_wrapped = l.wrapped;
        if (!plain) {
            if (++other > n / stored_other_max) return false;
            continue;
        }
        x.row_at[i] += (uint32_t)head;
        x.row_simple[i] = 2;                        // not looked at yet
        x.line_first[i] = i == 0 ? -1 : (int32_t)i; // the first may continue an older row
        x.plain_top[i] = i > 1 && x.line_first[i - 1] >= 0 ? x.plain_top[i - 1] : (int32_t)i;
    }
    x.stored_text = true;
    const uint8_t* hay = x.block_data.data();
    // Read through plain pointers: the compiler cannot tell that the counts written do not
    // move the tables, and this runs once per match.
    const uint32_t* row_at = x.row_at.data();
    const Sb_Line* lines = x.block_lines.data();
    const int32_t* line_first = x.line_first.data();
    uint32_t* line_hit = x.line_hit.data();
    int64_t found = 0;
    bool count = x.count_only && !candidates;
    size_t row = 0;
    each_occurrence(hay, (int64_t)x.block_data.size(), nd, fold, [&](int64_t at) -> int64_t {
        uint32_t start = (uint32_t)at, end = start + (uint32_t)nd.len;
        while (row + 1 < n && row_at[row + 1] <= start) ++row;
        uint32_t line_end = lines[row].offset + lines[row].length;
        // Found across a line's head: not a match; one may begin inside it.
        if (start < row_at[row] || end > line_end) return start + 1;
        if (count) { // past the stored limit: only counted (as block_hit does)
            if (line_first[row] >= 0) {
                line_hit[line_first[row]]++;
                found++;
            }
            return end;
        }
        if (candidates) {
            // One is enough: the pattern is tried on the whole line.
            if (line_first[row] >= 0) line_hit[line_first[row]] = 1;
            return line_end;
        }
        block_hit(x, row, start, end);
        return end;
    });
    x.block_found += found;
    x.block_counted = x.count_only && !candidates;
    return true;
}

// Runs of whole lines without a match, for the scan to pass over at once.
void block_skips(Search& x) {
    size_t n = x.block_lines.size();
    x.skips_ready = true;
    x.skip_lines.assign(n, 0);
    x.skip_top.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        int32_t first = x.line_first[i];
        if (first < 0 || x.block_lines[i].wrapped || x.line_hit[(size_t)first]) continue;
        int32_t above = first - 1; // the last row of the line above
        bool joins = above >= 0 && x.skip_lines[(size_t)above] > 0;
        x.skip_lines[i] = joins ? x.skip_lines[(size_t)above] + 1 : 1;
        x.skip_top[i] = joins ? x.skip_top[(size_t)above] : first;
    }
}

// Reads the copied block as one text and marks the logical lines that hold a match.
void block_index(Search& x) {
    const Grapheme_Pool& pool = x.s.terminal.graphemes;
    size_t n = x.block_lines.size();
    x.block_text.clear();
    // Room for a block of plain text at once: a plain cell takes one byte in both forms.
    x.block_text.reserve(x.block_data.size() + n);
    x.row_at.assign(n + 1, 0);
    x.line_first.assign(n, -1);
    x.row_simple.assign(n, 0);
    x.line_hit.assign(n, 0);
    x.hits.clear();
    x.stored_text = false;
    x.count_only = x.literal && x.stored >= find_stored_max;
    x.block_counted = x.block_added = false;
    x.block_found = 0;
    x.skips_ready = false;
    bool exact = x.re->pure == regex::Lit_Kind::Exact;
    if (x.literal &&
        block_stored_search(x, exact ? x.re->lit_exact : x.re->lit_fold, !exact, false)) {
        if (!x.block_counted) block_skips(x); // else only when the scan stops inside the block
        return;
    }
    // A pattern with a text every match holds: only the lines with that text are read.
    const regex::Needle* req = x.re->lit_exact.len  ? &x.re->lit_exact
                               : x.re->lit_fold.len ? &x.re->lit_fold
                               : x.re->lit_last.len ? &x.re->lit_last
                                                    : nullptr;
    bool req_fold = req == &x.re->lit_fold || (req == &x.re->lit_last && x.re->last_fold);
    if (!x.literal && req && block_stored_search(x, *req, req_fold, true)) {
        block_skips(x);
        return;
    }
    size_t first = 0;   // the first row of the logical line being read
    bool whole = false; // the line began in this block (the first one may have begun before)
    for (size_t i = 0; i < n; ++i) {
        const Sb_Line& l = x.block_lines[i];
        x.row_at[i] = (uint32_t)x.block_text.size();
        bool simple = false;
        if ((size_t)l.offset + l.length <= x.block_data.size())
            sb_line_text(x.block_data.data() + l.offset, l.length, x.cols, l.wrapped != 0, pool,
                         x.block_text, &simple);
        else whole = false; // a row that cannot be read: the row by row search meets it
        x.row_simple[i] = simple;
        if (l.wrapped) continue;
        x.block_text.push_back('\n');
        if (whole && i - first < (size_t)find_rows_max)
            for (size_t k = first; k <= i; ++k) x.line_first[k] = (int32_t)first;
        first = i + 1;
        whole = true;
    }
    x.row_at[n] = (uint32_t)x.block_text.size();
    std::string_view text = x.block_text;
    if (x.literal) {
        const uint8_t* hay = reinterpret_cast<const uint8_t*>(text.data());
        const regex::Needle& nd =
            x.re->pure == regex::Lit_Kind::Exact ? x.re->lit_exact : x.re->lit_fold;
        size_t row = 0;
        each_occurrence(hay, (int64_t)text.size(), nd, !exact, [&](int64_t at) -> int64_t {
            uint32_t start = (uint32_t)at, end = start + (uint32_t)nd.len;
            while (row + 1 < n && x.row_at[row + 1] <= start) ++row;
            block_hit(x, row, start, end);
            return end;
        });
        block_skips(x);
        return;
    }
    // Every logical line with a match, as grep finds them; the rows of the others are passed
    // over. (A line the engine gave up on is passed over, as the row by row search would.)
    for (size_t at = 0; at < text.size();) {
        regex::Line found = regex::find_line(x.m, text, (int64_t)at);
        if (!found.found) break;
        size_t row = (size_t)(std::upper_bound(x.row_at.begin(), x.row_at.begin() + (ptrdiff_t)n,
                                               (uint32_t)found.start) -
                              x.row_at.begin() - 1);
        if (x.line_first[row] >= 0) x.line_hit[(size_t)x.line_first[row]] = 1;
        at = (size_t)found.end + 1;
    }
    block_skips(x);
}

// Copies the scroll-back block that holds `line` under the terminal lock, then reads it;
// false when the line is no longer kept or its block cannot be read.
bool block_copy(Search& x, int64_t line) {
    {
        std::lock_guard<std::mutex> hold(x.s.terminal_lock);
        Scrollback& sb = x.s.terminal.scrollback;
        Sb_Block* b = sb_block_of(sb, line);
        if (!b || !sb_block_copy(sb, b, x.block_data, x.block_lines)) return false;
        x.block_first = b->first_line;
        x.block_count = (int64_t)x.block_lines.size();
    }
    block_index(x);
    return true;
}

// Appends row r's text; false when the row cannot be read.
bool put_row(Search& x, int64_t r, bool* wrapped) {
    if (r >= x.first_screen_line && r < x.first_screen_line + x.rows) {
        int64_t y = r - x.first_screen_line;
        const Cell* cells = x.screen.data() + y * x.cols;
        *wrapped = x.screen_wrapped[(size_t)y] != 0;
        x.row_cols = kept(cells, x.cols, *wrapped);
        put_cells(x, cells, x.row_cols);
        return true;
    }
    if (r < x.oldest_line || r >= x.first_screen_line) return false;
    if (r < x.block_first || r >= x.block_first + x.block_count) {
        if (!block_copy(x, r)) return false;
    }
    const Sb_Line& l = x.block_lines[(size_t)(r - x.block_first)];
    if ((size_t)l.offset + l.length > x.block_data.size()) return false;
    sb_decode(x.block_data.data() + l.offset, l.length, x.row_cells.data(), x.cols);
    *wrapped = l.wrapped != 0;
    x.row_cols = kept(x.row_cells.data(), x.cols, *wrapped);
    put_cells(x, x.row_cells.data(), x.row_cols);
    return true;
}

// The start of the UTF-8 character after byte i.
size_t next_char(std::string_view s, size_t i) {
    ++i;
    while (i < s.size() && ((unsigned char)s[i] & 0xC0) == 0x80) ++i;
    return i;
}

// Where a match lies in a logical line: its first and last rows (from the line's top row),
// the column of its first byte and the column after its last.
struct Match_Place {
    int64_t first_row = 0, start = 0, last_row = 0, end = 0;
};

// Every match in one logical line (top row `top`): next(at) gives the next match from byte
// `at`, place(start, end) where a match lies, cols_of(k) the column count of row k.
template <class Next, class Place, class Cols_Of>
void match_line(Search& x, std::string_view line, int64_t top, Next next, Place place,
                Cols_Of cols_of) {
    for (size_t at = 0; at <= line.size();) {
        regex::Find f = next(at);
        if (!f.found) break;
        size_t ms = (size_t)f.start, me = (size_t)f.end;
        if (me == ms) { // empty matches are not recorded
            if (ms >= line.size()) break;
            at = next_char(line, ms);
            continue;
        }
        at = me;
        x.found++;
        if (x.stored >= find_stored_max) {
            x.limited = true;
        } else {
            x.stored++;
            Match_Place p = place(ms, me);
            for (int64_t k = p.first_row; k <= p.last_row; ++k) {
                Find_Match piece;
                piece.line = top + k;
                piece.start = k == p.first_row ? p.start : 0;
                piece.end = k == p.last_row ? p.end : std::max(cols_of(k), piece.start + 1);
                piece.continued = k != p.first_row;
                if (k == p.first_row && (x.flags & Find_Line_Text)) {
                    size_t cut = std::min(line.size(), find_text_max);
                    while (cut < line.size() && cut > 0 &&
                           ((unsigned char)line[cut] & 0xC0) == 0x80)
                        --cut;
                    piece.text.assign(line.substr(0, cut));
                }
                x.batch.push_back(std::move(piece));
            }
        }
        if (x.m.stopped) break; // a limit of the engine: the rest of this line is skipped
    }
}

// Matches the pending rows as one logical line.
void match_pending(Search& x) {
    if (x.pending.empty()) return;
    x.lines_searched++;
    size_t n = x.pending.size();
    std::string_view line;
    const uint32_t* map;
    // The rows top first, with their offsets in the joined text.
    if (n == 1) {
        line = std::string_view(x.text).substr(x.pending[0].offset, x.pending[0].length);
        map = x.map.data() + x.pending[0].offset;
    } else {
        x.joined.clear();
        x.joined_map.clear();
        for (size_t k = 0; k < n; ++k) {
            const Pending_Row& p = x.pending[n - 1 - k];
            x.joined.append(x.text, p.offset, p.length);
            for (size_t i = 0; i < p.length; ++i)
                x.joined_map.push_back((x.map[p.offset + i] & 0xFFFF) | (uint32_t)k << 16);
        }
        line = x.joined;
        map = x.joined_map.data();
    }
    match_line(
        x, line, x.pending.back().line,
        [&](size_t at) { return regex::find_at(x.m, line, (int64_t)at); },
        [&](size_t ms, size_t me) {
            uint32_t first = map[ms], last = map[me - 1];
            return Match_Place{first >> 16, first & 0x7FFF, last >> 16,
                               (last & 0x7FFF) + ((last & map_wide) ? 1 : 0) + 1};
        },
        [&](int64_t k) { return x.pending[n - 1 - (size_t)k].cols; });
    // The matched rows leave the front of the buffers (the top row was appended last).
    const Pending_Row& last = x.pending.back();
    size_t used = last.offset + last.length;
    x.text.erase(0, used);
    x.map.erase(x.map.begin(), x.map.begin() + (ptrdiff_t)used);
    x.pending.clear();
}

// A logical line wholly in the copied block whose last row is block row `last`: when it holds
// no match it is passed over; when its rows are plain one-byte cells it is matched in the
// block's text, where byte i of a row is column i. False when it must be read row by row.
bool block_line(Search& x, size_t last) {
    int32_t first = x.line_first[last];
    if (first < 0 || x.block_lines[last].wrapped) return false;
    if (x.line_hit[(size_t)first]) {
        size_t hit = x.line_hit[(size_t)first] - 1;     // the line's matches, when already found
        if (x.literal && x.stored >= find_stored_max) { // only counted from here on
            if (x.count_only) x.found += x.line_hit[(size_t)first];
            else
                for (; hit < x.hits.size() && x.hits[hit].line_first == first; ++hit) x.found++;
            x.limited = true;
            x.lines_searched++;
            return true;
        }
        for (size_t k = (size_t)first; k <= last; ++k) {
            if (x.row_simple[k] == 2) { // stored bytes: each a character, no empty cells?
                const Sb_Line& l = x.block_lines[k];
                x.row_simple[k] = sb_bytes_plain(x.block_data.data() + x.row_at[k],
                                                 l.offset + l.length - x.row_at[k]);
            }
            if (!x.row_simple[k]) return false;
        }
        uint32_t base = x.row_at[(size_t)first];
        std::string_view line = line_view(x, (size_t)first, last);
        int64_t rows = (int64_t)(last - (size_t)first) + 1, cols = x.cols;
        auto next = [&](size_t at) {
            if (!x.literal) return regex::find_at(x.m, line, (int64_t)at);
            regex::Find f;
            if (hit < x.hits.size() && x.hits[hit].line_first == first) {
                f = {(int64_t)(x.hits[hit].start - base), (int64_t)(x.hits[hit].end - base), true};
                ++hit;
            }
            return f;
        };
        match_line(
            x, line, x.block_first + first, next,
            [&](size_t ms, size_t me) {
                int64_t a = std::min((int64_t)ms / cols, rows - 1);
                int64_t b = std::min((int64_t)(me - 1) / cols, rows - 1);
                return Match_Place{a, (int64_t)ms - a * cols, b, (int64_t)me - b * cols};
            },
            // A wrapped row keeps all its cells; the last row's are what it holds.
            [&](int64_t k) { return k < rows - 1 ? cols : (int64_t)line.size() - k * cols; });
    }
    x.lines_searched++;
    return true;
}

void publish(Search& x, bool done, bool timed) {
    {
        std::lock_guard<std::mutex> hold(x.job.lock);
        if (x.job.out.generation != x.generation) {
            x.batch.clear();
            x.cancelled = true;
        } else {
            Find_Out& o = x.job.out;
            for (Find_Match& m : x.batch) o.matches.push_back(std::move(m));
            x.batch.clear();
            o.total = x.found;
            o.limited = x.limited;
            o.done = done;
            o.ready = true;
            x.job.news.store(true, std::memory_order_release);
        }
    }
    x.last_publish = monotonic_ns();
    if (timed) x.timed_once = true;
    if (!x.s.quiet.load()) wake(x.s);
}

// Publishes when a batch is due; true when the search was cancelled meanwhile. The clock is
// read every few lines: a line takes well under a microsecond.
bool timed_publish(Search& x) {
    bool by_count = !x.timed_once && x.lines_searched > first_publish_lines;
    if (!by_count && x.lines_searched - x.clock_lines < clock_every_lines) return x.cancelled;
    x.clock_lines = x.lines_searched;
    int64_t since = monotonic_ns() - x.last_publish;
    if (x.timed_once ? since >= next_publish_ns
                     : (x.lines_searched > first_publish_lines || since >= first_publish_ns))
        publish(x, false, true);
    return x.cancelled;
}

// Scans rows from `from` - 1 upwards while rows are at or above `bound` (finishing the logical
// line that reaches above it); gives the row where the scan stopped.
int64_t scan(Search& x, int64_t from, int64_t bound) {
    int64_t next_check = x.lines_searched;
    for (int64_t r = from - 1;; --r) {
        if (r < bound && x.pending.empty()) return r + 1;
        if (x.lines_searched >= next_check) {
            if (x.job.current.load(std::memory_order_acquire) != x.generation) {
                x.cancelled = true;
                return r + 1;
            }
            next_check = x.lines_searched + cancel_check_lines;
        }
        // A scroll-back row of the copied block: the index tells whether it ends the line
        // above the pending rows, and a whole line may be passed over or matched in the text.
        if (r >= x.oldest_line && r < x.first_screen_line &&
            ((r >= x.block_first && r < x.block_first + x.block_count) || block_copy(x, r))) {
            size_t i = (size_t)(r - x.block_first);
            if (!x.pending.empty() && !x.block_lines[i].wrapped) {
                match_pending(x);
                if (r < bound) return r + 1;
            }
            // A counted block entered at its last row by a scan that reads it all.
            if (x.block_counted && !x.block_added && i + 1 == (size_t)x.block_count &&
                x.block_first + 1 >= bound) {
                x.found += x.block_found;
                if (x.block_found > 0) x.limited = true;
                x.block_added = true;
            }
            if (x.block_added) {
                if (x.pending.empty() && x.line_first[i] >= 0) {
                    int32_t top = x.plain_top[i];
                    x.lines_searched += (int64_t)i - top + 1;
                    r = x.block_first + top;
                    if (timed_publish(x)) return r;
                    continue;
                }
            } else if (!x.skips_ready) {
                block_skips(x);
            }
            if (x.pending.empty() && !x.block_added && x.skip_lines[i] > 0) {
                r = x.block_first + x.skip_top[i];
                x.lines_searched += x.skip_lines[i];
                if (timed_publish(x)) return r;
                continue;
            }
            if (x.pending.empty() && block_line(x, i)) {
                r = x.block_first + x.line_first[i];
                if (timed_publish(x)) return r;
                continue;
            }
        }
        size_t before = x.text.size();
        bool wrapped = false;
        if (!put_row(x, r, &wrapped)) {
            x.text.resize(before);
            x.map.resize(before);
            match_pending(x);
            return r + 1;
        }
        if (!x.pending.empty() && !wrapped) {
            match_pending(x); // row r was appended after the matched rows: it is now at 0
            if (r < bound) {
                x.text.clear();
                x.map.clear();
                return r + 1;
            }
            before = 0;
        }
        x.pending.push_back({r, before, x.text.size() - before, x.row_cols});
        if ((int64_t)x.pending.size() >= find_rows_max) match_pending(x);
        if (x.cancelled || timed_publish(x)) return r;
    }
}

bool row_wrapped(Search& x, int64_t r) {
    if (r >= x.first_screen_line && r < x.first_screen_line + x.rows)
        return x.screen_wrapped[(size_t)(r - x.first_screen_line)] != 0;
    size_t before = x.text.size();
    bool wrapped = false;
    bool ok = put_row(x, r, &wrapped);
    x.text.resize(before);
    x.map.resize(before);
    return ok && wrapped;
}

void fail_pattern(Search& x, std::string_view message) {
    {
        std::lock_guard<std::mutex> hold(x.job.lock);
        if (x.job.out.generation != x.generation) return;
        x.job.out.message.assign(message);
        x.job.out.done = true;
        x.job.out.ready = true;
        x.job.news.store(true, std::memory_order_release);
    }
    if (!x.s.quiet.load()) wake(x.s);
}

void run(Session& s, Find_Job& job, uint32_t generation, const std::string& pattern,
         uint8_t flags) {
    Search x(s, job);
    x.generation = generation;
    x.flags = flags;
    x.last_publish = monotonic_ns();
    if (pattern.empty()) {
        publish(x, true, true);
        return;
    }
    std::string quoted = (flags & Find_Use_Regex) ? pattern : find_quote(pattern);
    regex::Regex_Options opts;
    if (!(flags & Find_Match_Case)) opts.flags |= regex::Icase;
    if (flags & Find_Whole_Word) opts.whole = regex::Whole::Word;
    regex::Compiled c = regex::compile(quoted, opts);
    if (!c.regex) {
        fail_pattern(x, regex::fixed_text(c.error));
        return;
    }
    x.re = c.regex;
    regex::matcher_init(x.m, x.re);
    const regex::Needle& lit =
        x.re->pure == regex::Lit_Kind::Exact ? x.re->lit_exact : x.re->lit_fold;
    x.literal = x.re->pure != regex::Lit_Kind::None && lit.len > 0 &&
                !std::memchr(lit.bytes, '\n', (size_t)lit.len);
    {
        std::lock_guard<std::mutex> hold(s.terminal_lock);
        Terminal& t = s.terminal;
        x.cols = std::min<int64_t>(t.cols, find_cols_max);
        x.rows = t.rows;
        x.screen.assign((size_t)(x.cols * x.rows), Cell{});
        x.screen_wrapped.assign((size_t)x.rows, 0);
        for (int64_t y = 0; y < x.rows; ++y) {
            const Row& r = t.screen->rows[y];
            row_expand(r, x.screen.data() + y * x.cols, std::min(r.used, x.cols));
            x.screen_wrapped[(size_t)y] = r.wrapped;
        }
        x.first_screen_line = t.scrollback.next_line;
        x.oldest_line = t.scrollback.first_line;
        x.view_offset = t.screen == &t.main ? t.view.offset : 0;
    }
    x.row_cells.assign((size_t)x.cols, Cell{});
    {
        std::lock_guard<std::mutex> hold(job.lock);
        if (job.out.generation == generation) job.out.first_line = x.oldest_line;
    }
    x.last_publish = monotonic_ns();
    int64_t bottom = x.first_screen_line + x.rows;
    int64_t top = x.first_screen_line - x.view_offset;
    int64_t rest = bottom;
    if (top < x.first_screen_line) {
        // The rows in view first, with the logical line cut by the view's bottom made whole.
        int64_t end = std::min(top + x.rows, bottom);
        for (int64_t added = 0; end < bottom && added < find_rows_max && row_wrapped(x, end - 1);
             ++added)
            ++end;
        rest = scan(x, end, std::max(top, x.oldest_line));
        if (!x.cancelled) publish(x, false, false);
        if (!x.cancelled && end < bottom) scan(x, bottom, end);
    }
    if (!x.cancelled) {
        scan(x, rest, x.oldest_line);
        if (!x.cancelled) publish(x, true, true);
    }
    regex::matcher_destroy(x.m);
    regex::destroy(x.re);
}

void finder_main(Find_Job* job) {
    for (;;) {
        job->wake.acquire();
        if (job->stop.load()) break;
        uint32_t generation;
        std::string pattern;
        uint8_t flags;
        {
            std::lock_guard<std::mutex> hold(job->lock);
            if (!job->pending) continue;
            job->pending = false;
            generation = job->generation;
            pattern = std::move(job->pattern);
            flags = job->flags;
        }
        run(*job->session, *job, generation, pattern, flags);
        base::arena_reset(base::scratch());
    }
}

void find_ask(Session& s, int slot, uint32_t generation, std::string_view pattern, uint8_t flags) {
    Find_Job*& job = s.find_jobs[slot];
    if (!job) {
        job = new Find_Job;
        job->session = &s;
        job->thread = std::thread(finder_main, job);
    }
    {
        std::lock_guard<std::mutex> hold(job->lock);
        job->generation = generation;
        job->pattern.assign(pattern);
        job->flags = flags;
        job->pending = true;
        out_reset(job->out, generation);
        job->current.store(generation, std::memory_order_release);
    }
    job->news.store(false);
    job->wake.release();
}

} // namespace

std::string find_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (std::strchr("#$()*+.?[\\]^{|}", c) && c != '\0') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

uint32_t session_find(Session& s, std::string_view pattern, uint8_t flags, Find_Slot slot) {
    int i = (int)slot;
    uint32_t generation = s.find_generation[i].fetch_add(1) + 1;
    if (s.remote_ops) s.remote_ops->find(s, pattern, flags, slot, generation);
    else find_ask(s, i, generation, pattern, flags);
    return generation;
}

void session_find_as(Session& s, std::string_view pattern, uint8_t flags, Find_Slot slot,
                     uint32_t generation) {
    s.find_generation[(int)slot].store(generation);
    find_ask(s, (int)slot, generation, pattern, flags);
}

Find_Out session_find_take(Session& s, Find_Slot slot) {
    if (s.remote_ops) return s.remote_ops->find_take(s, slot);
    Find_Job* job = s.find_jobs[(int)slot];
    Find_Out got;
    if (!job || !job->news.load(std::memory_order_acquire)) return got;
    std::unique_lock<std::mutex> hold(job->lock, std::try_to_lock);
    if (!hold.owns_lock()) return got;
    job->news.store(false);
    Find_Out& o = job->out;
    if (o.generation == 0 || !o.ready) return got;
    got.generation = o.generation;
    got.matches = std::move(o.matches);
    o.matches.clear();
    got.message = o.message;
    got.total = o.total;
    got.first_line = o.first_line;
    got.done = o.done;
    got.limited = o.limited;
    got.ready = true;
    o.ready = false;
    return got;
}

void session_find_stop(Session& s, Find_Slot slot) {
    int i = (int)slot;
    uint32_t generation = s.find_generation[i].fetch_add(1) + 1;
    if (s.remote_ops) return s.remote_ops->find_stop(s, slot);
    Find_Job* job = s.find_jobs[i];
    if (!job) return;
    {
        std::lock_guard<std::mutex> hold(job->lock);
        job->pending = false;
        out_reset(job->out, 0);
        job->current.store(generation, std::memory_order_release);
    }
    job->news.store(false);
}

void find_stop(Session& s) {
    for (Find_Job*& job : s.find_jobs) {
        if (!job) continue;
        job->stop.store(true);
        job->current.store(0);
        job->wake.release();
        if (job->thread.joinable()) job->thread.join();
        delete job;
        job = nullptr;
    }
}

} // namespace term
