// Line marks: parsing the word settings, matching, classifying a line (from text, or straight
// from cells for the common case of built-in words only), marking the rows of a finished line
// and keeping the runs of marked lines. Tests: term/test/linemark_test.cpp.
#include "term/linemark.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/utf8.h"
#include "regex/unicode.h"
#include "term/ops.h"

namespace term {

namespace {

// Judges a line first by the user's patterns, then by a fixed word table, and records the verdict
// on the line's rows and in the terminal's runs. The table is searched through word_index, one
// index shared by all terminals, which mark_words_index must have built before a scan reads it.
// mark_line picks the route: a single row with only built-in words is read in place by
// classify_builtin, and anything else is gathered into UTF-8 text for mark_classify_line. Both
// routes share builtin_at, where an error ends the search and a warning only raises the result.
// mark_note and marks_cut_from edit runs from the tail.
struct Builtin_Word {
    const char* text;
    uint8_t len;
    Line_Mark mark;
};

// Words compilers, test runners and loggers print, in the order they are tried.
const Builtin_Word builtin_words[] = {
    {"error:", 6, Mark_Error},
    {"error[", 6, Mark_Error},
    {"Error:", 6, Mark_Error},
    {"ERROR", 5, Mark_Error},
    {"FATAL", 5, Mark_Error},
    {"fatal:", 6, Mark_Error},
    {"fatal error", 11, Mark_Error},
    {"panic:", 6, Mark_Error},
    {"PANIC", 5, Mark_Error},
    {"Traceback (most recent call last)", 33, Mark_Error},
    {"Exception:", 10, Mark_Error},
    {"Exception in thread", 19, Mark_Error},
    {"FAILED", 6, Mark_Error},
    {"FAIL:", 5, Mark_Error},
    {"--- FAIL", 8, Mark_Error},
    {"npm ERR!", 8, Mark_Error},
    {"Segmentation fault", 18, Mark_Error},
    {"Assertion failed", 16, Mark_Error},
    {"undefined reference to", 22, Mark_Error},
    {"make: ***", 9, Mark_Error},
    {"CMake Error", 11, Mark_Error},
    {"error TS", 8, Mark_Error},
    {"warning:", 8, Mark_Warning},
    {"Warning:", 8, Mark_Warning},
    {"WARNING", 7, Mark_Warning},
    {"WARN", 4, Mark_Warning},
    {"warn:", 5, Mark_Warning},
    {"npm WARN", 8, Mark_Warning},
    {"DeprecationWarning", 18, Mark_Warning},
    {"deprecated", 10, Mark_Warning},
    {"CMake Warning", 13, Mark_Warning},
};
constexpr int builtin_count = (int)(sizeof builtin_words / sizeof builtin_words[0]);
// mark_words_index stores no more than this many words per first byte, so a ninth word with the
// same first byte needs a larger number here.
constexpr int slots_per_byte = 8; // the list has at most four words per first byte
// Marks a free slot. Slots hold table positions in one byte, so the table may have at most 255
// words, at positions 0 to 254.
constexpr uint8_t no_word = 255;

// Indexed by byte value: `begins` says that a table word starts with the byte, `boundary` that a
// word may follow it. The slots of byte b start at b * slots_per_byte and are filled from the
// front, so the first no_word ends the list.
struct Word_Index {
    bool begins[256];
    bool boundary[256];
    uint8_t slots[256 * slots_per_byte];
};
Word_Index word_index;
std::atomic<bool> index_built{false};

bool is_blank(uint32_t c) { return c == ' ' || c == '\t'; }

// The first code point of s (U+FFFD for a broken sequence) and its length.
uint32_t first_cp(std::string_view s, size_t* len) {
    base::Utf8_Decoded d = base::utf8_decode(s, 0);
    *len = d.len;
    return d.cp;
}

// Whether a and b (equal byte lengths) agree under simple case folding, character by
// character.
bool fold_equal(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        size_t na, nb;
        uint32_t ca = first_cp(a.substr(i), &na), cb = first_cp(b.substr(j), &nb);
        if (regex::fold((int32_t)ca) != regex::fold((int32_t)cb)) return false;
        i += na;
        j += nb;
    }
    // One side can run out first, since a character and its fold may differ in length: U+212A
    // takes three bytes and folds to k, so against "kkk" the loop ends with i at 3 and j at 1, and
    // the answer is false.
    return i == a.size() && j == b.size();
}

// Built-in words starting with the byte at `at`, which the caller checked to be at a
// boundary; `at_cp(k)` reads the k-th character from there (0 past the end), n what is left.
template <class At>
Line_Mark builtin_at(uint8_t first, int64_t left, At at_cp, Line_Mark result, bool* is_error) {
    const uint8_t* slots = word_index.slots + (size_t)first * slots_per_byte;
    for (int s = 0; s < slots_per_byte && slots[s] != no_word; ++s) {
        const Builtin_Word& w = builtin_words[slots[s]];
        // The length test comes first so that no word is compared past the end. The second
        // character is then a cheap filter, which is why a table word needs at least two.
        if (w.len > left || (uint32_t)(uint8_t)w.text[1] != at_cp(1)) continue;
        bool same = true;
        for (int k = 2; k < w.len && same; ++k) same = (uint32_t)(uint8_t)w.text[k] == at_cp(k);
        if (!same) continue;
        // An error is final, but after a warning the search goes on, as a later slot may hold an
        // error. At "error TS2304" the slots of 'e' are tried in table order: "error:" and
        // "error[" differ at k = 5, then "error TS" matches.
        if (w.mark == Mark_Error) {
            *is_error = true;
            return Mark_Error;
        }
        result = std::max(result, Mark_Warning);
    }
    return result;
}

// The built-in classification over n characters read by cp_at (0 = an empty cell), the fast
// path that needs no text: symbols at the start, words at boundaries.
template <class Cp_At>
Line_Mark classify_builtin(int64_t n, Cp_At cp_at) {
    mark_words_index();
    Line_Mark result = Mark_None;
    // A blank before the first character lets a word at position 0 count as standing at a
    // boundary.
    uint32_t prev = ' ';
    bool nonblank = false;
    for (int64_t i = 0; i < n; ++i) {
        uint32_t cp = cp_at(i);
        // Must come before the array lookups, which have 256 entries. Such a character is no
        // boundary either, so "error:" directly after U+00E9 is not matched.
        if (cp >= 128) {
            if (!nonblank) {
                // The symbols count only as the first character that is not blank: U+2717 before
                // "test" makes an error, after it nothing.
                if (cp == 0x26A0) result = std::max(result, Mark_Warning);
                if (cp >= 0x2716 && cp <= 0x2718) return Mark_Error;
            }
            nonblank = true;
            prev = cp;
            continue;
        }
        if (cp != 0 && cp != '\t' && cp != ' ') nonblank = true;
        // prev is tested against 128 before it is used as an index. The last character cannot
        // begin a word, since table words have at least two.
        if (word_index.begins[cp] && prev < 128 && word_index.boundary[prev] && i + 1 < n) {
            bool error = false;
            result =
                builtin_at((uint8_t)cp, n - i, [&](int k) { return cp_at(i + k); }, result, &error);
            if (error) return Mark_Error;
        }
        // An empty cell counts as a blank, so a word after a gap of unwritten cells is still at a
        // boundary.
        prev = cp == 0 ? ' ' : cp;
    }
    return result;
}

} // namespace

std::vector<Mark_Pattern> mark_words_parse(std::string_view text) {
    std::vector<Mark_Pattern> out;
    size_t start = 0;
    // A text ending in a comma leaves start equal to text.size() and yields one more empty piece,
    // which is dropped below, as are those of an empty text or of ",,".
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view piece = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Unicode White_Space at both ends (the classifier's own trimming).
        size_t a = 0, b = piece.size();
        auto white = [](uint32_t c) {
            return (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                   (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                   c == 0x205F || c == 0x3000;
        };
        while (a < b) {
            size_t n;
            if (!white(first_cp(piece.substr(a), &n))) break;
            a += n;
        }
        while (b > a) {
            // Steps back over continuation bytes to the start of the last character, so that white
            // space of several bytes, such as U+3000, is removed whole.
            size_t i = b - 1;
            while (i > a && ((unsigned char)piece[i] & 0xC0) == 0x80) --i;
            size_t n;
            if (!white(first_cp(piece.substr(i), &n))) break;
            b = i;
        }
        piece = piece.substr(a, b - a);
        Mark_Pattern p;
        if (!piece.empty() && piece[0] == '^') {
            p.anchored = true;
            piece.remove_prefix(1);
        }
        if (!piece.empty()) {
            p.text.assign(piece);
            p.any_case = std::none_of(piece.begin(), piece.end(),
                                      [](char c) { return c >= 'A' && c <= 'Z'; });
            out.push_back(std::move(p));
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// The acquire load pairs with the release store at the end, so a thread that sees true also sees
// the filled arrays. Threads arriving during the build spin on `building` and test the flag again
// inside, so the index is filled once.
void mark_words_index() {
    if (index_built.load(std::memory_order_acquire)) return;
    static std::atomic_flag building = ATOMIC_FLAG_INIT;
    while (building.test_and_set(std::memory_order_acquire)) {}
    if (!index_built.load(std::memory_order_relaxed)) {
        std::memset(word_index.slots, no_word, sizeof word_index.slots);
        for (int w = 0; w < builtin_count; ++w) {
            uint8_t b = (uint8_t)builtin_words[w].text[0];
            word_index.begins[b] = true;
            uint8_t* slots = word_index.slots + (size_t)b * slots_per_byte;
            // Taking the first free slot keeps the words of one byte in table order.
            for (int s = 0; s < slots_per_byte; ++s)
                if (slots[s] == no_word) {
                    slots[s] = (uint8_t)w;
                    break;
                }
        }
        // Other bytes, letters and those from 128 up included, stay false from static
        // initialization. So "[ERROR]" and "12:error:" match, while "myerror:" does not.
        for (const char* p = " \t[(:>|0123456789"; *p; ++p) word_index.boundary[(uint8_t)*p] = true;
        index_built.store(true, std::memory_order_release); // the "built" flag is stored last
    }
    building.clear(std::memory_order_release);
}

bool mark_pattern_match(std::string_view line, const Mark_Pattern& p) {
    std::string_view pat = p.text;
    if (pat.empty() || line.size() < pat.size()) return false;
    if (p.anchored)
        return p.any_case ? fold_equal(line.substr(0, pat.size()), pat) : line.starts_with(pat);
    if (!p.any_case) return line.find(pat) != std::string_view::npos;
    for (size_t at = 0; at + pat.size() <= line.size(); ++at)
        if (fold_equal(line.substr(at, pat.size()), pat)) return true;
    return false;
}

Line_Mark mark_classify_line(std::string_view line, const Mark_Words& words) {
    for (const Mark_Pattern& p : words.errors)
        if (mark_pattern_match(line, p)) return Mark_Error;
    Line_Mark result = Mark_None;
    // A matching warning only sets a floor, which the built-in words can still raise to an error.
    for (const Mark_Pattern& p : words.warnings)
        if (mark_pattern_match(line, p)) {
            result = Mark_Warning;
            break;
        }
    if (!words.builtin) return result;
    size_t lead = 0;
    while (lead < line.size() && is_blank((uint8_t)line[lead])) ++lead;
    if (lead < line.size()) {
        size_t n;
        uint32_t cp = first_cp(line.substr(lead), &n);
        if (cp == 0x26A0) result = Mark_Warning;
        if (cp >= 0x2716 && cp <= 0x2718) return Mark_Error;
    }
    mark_words_index();
    // Bytes are enough here because the table words are ASCII, and a byte from 128 up neither
    // begins a word nor is a boundary.
    for (size_t i = 0; i < line.size(); ++i) {
        uint8_t b = (uint8_t)line[i];
        if (!word_index.begins[b] || (i > 0 && !word_index.boundary[(uint8_t)line[i - 1]]))
            continue;
        bool error = false;
        result = builtin_at(
            b, (int64_t)(line.size() - i),
            [&](int k) {
                return i + (size_t)k < line.size() ? (uint32_t)(uint8_t)line[i + (size_t)k] : 0u;
            },
            result, &error);
        if (error) return Mark_Error;
    }
    return result;
}

Line_Mark mark_classify_cells(const Cell* cells, int64_t n) {
    return classify_builtin(n, [&](int64_t i) {
        int32_t cp = i < n ? cells[i].cp : 0;
        return cp < 0 ? 0x80000000u : (uint32_t)cp; // a cluster counts as one character past ASCII
    });
}

void mark_line(Terminal& t) {
    const Mark_Words* words = t.mark_words.get();
    // Without a word set, on the alternate screen, or while input or a prompt is open, rows and
    // runs stay as they are.
    if (!words || t.screen != &t.main || t.shell.input_open || t.shell.in_prompt) return;
    if (t.cursor.y < 0 || t.cursor.y >= t.rows) return;
    int64_t last = t.cursor.y, first = last;
    // Climbs while the row above wraps into this one. The cap keeps the last 32 rows, so the first
    // 8 of a 40-row line are neither read nor marked.
    while (first > 0 && last - first + 1 < mark_line_rows_max && t.main.rows[first - 1].wrapped)
        --first;
    Line_Mark verdict;
    if (first == last && words->builtin && words->errors.empty() && words->warnings.empty()) {
        const Row& r = t.main.rows[last];
        int64_t n = std::min(r.used, mark_line_cells_max);
        if (r.lazy) {
            verdict = classify_builtin(
                n, [&](int64_t i) { return i < n ? (uint32_t)(uint8_t)r.text[i] : 0u; });
        } else {
            verdict = mark_classify_cells(r.cells_raw, n);
        }
    } else {
        // The line's text: code points of the used cells, clusters and empty cells as spaces.
        char text[mark_line_bytes_max];
        size_t len = 0;
        int64_t cells_left = mark_line_cells_max;
        Cell buf[mark_line_cells_max];
        for (int64_t y = first; y <= last && cells_left > 0; ++y) {
            const Row& r = t.main.rows[y];
            // The rows share 512 cells from the top: with 200 used in each of three rows, the
            // third gives 112. This also keeps n within buf.
            int64_t n = std::min(r.used, cells_left);
            row_expand(r, buf, n);
            cells_left -= n;
            for (int64_t x = 0; x < n; ++x) {
                int32_t cp = buf[x].cp;
                uint32_t c = cp <= 0 ? ' ' : (uint32_t)cp;
                // Surrogates and values past U+10FFFF are replaced first, so that the encoded form
                // fits the four bytes of enc.
                if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
                char enc[4];
                size_t m = base::utf8_encode(c, enc);
                // 512 cells of at most four bytes fill exactly 2048, so this matters only if one
                // of the two limits is changed alone.
                if (len + m > sizeof text) break;
                std::memcpy(text + len, enc, m);
                len += m;
            }
        }
        verdict = mark_classify_line(std::string_view(text, len), *words);
    }
    for (int64_t y = first; y <= last; ++y) {
        Row& r = t.main.rows[y];
        // Mark_None is stored too, which clears an earlier mark. Rows that keep their mark are not
        // stamped as changed.
        if (r.mark != verdict) {
            row_mark_store(r, verdict);
            row_stamp(t, r);
        }
    }
    mark_note(t, t.scrollback.next_line + first, last - first + 1, verdict);
}

void mark_note(Terminal& t, int64_t line, int64_t count, Line_Mark kind) {
    if (kind == Mark_None) return;
    Marks& m = t.marks;
    auto& runs = m.runs;
    if (!runs.empty()) {
        Mark_Run& tail = runs.back();
        int64_t end = tail.line + tail.count;
        if (line >= end) {
            if (line == end && kind == tail.kind) {
                tail.count += (int32_t)count;
                m.gen++;
                return;
            }
        } else {
            while (!runs.empty() && runs.back().line >= line) runs.len--;
            // With runs at 100 (count 5) and 110 (count 2), a note at 103 drops the second and
            // cuts the first to 3, so the push below keeps the list increasing.
            if (!runs.empty() && runs.back().line + runs.back().count > line)
                runs.back().count = (int32_t)(line - runs.back().line);
        }
    }
    // Dropping 2048 runs at once means the remaining ones are moved once per 2048 pushes, not on
    // each.
    if (runs.len >= mark_runs_max) {
        int64_t drop = mark_runs_max / 2;
        std::memmove(runs.data, runs.data + drop, sizeof(Mark_Run) * (size_t)(runs.len - drop));
        runs.len -= drop;
    }
    (void)base::array_push(runs, Mark_Run{line, (int32_t)count, kind}); // without memory: not noted
    m.gen++;
}

// As runs increase, only the tail needs looking at: runs starting at or after `line` go, and an
// earlier one reaching past it is shortened. Cut from 55, a run at 50 with count 10 keeps 5.
void marks_cut_from(Terminal& t, int64_t line) {
    auto& runs = t.marks.runs;
    int64_t before = runs.len;
    while (!runs.empty() && runs.back().line >= line) runs.len--;
    if (!runs.empty() && runs.back().line + runs.back().count > line)
        runs.back().count = (int32_t)(line - runs.back().line);
    if (runs.len != before) t.marks.gen++;
}

} // namespace term
