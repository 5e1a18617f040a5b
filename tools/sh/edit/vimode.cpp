// Vi mode: the commands of the vi command map (mode switches, vi word motions, the operators
// d, c and y with their motions, character searches, bracket matching, put, case change,
// replace, substitute, redo of the last change, marks and history searches) and the vi
// variants of emacs commands. The key maps and the recording of changes for redo are the
// editor loop's (lineedit.cpp). Covered by tools/sh/edit/test/keys_test.py.
#include <algorithm>

#include "base/text_rows.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "tools/sh/edit/editor.h"

namespace kivosh {

namespace {

int64_t len(const Editor& e) { return int64_t(e.line.size()); }
bool blank(char c) { return c == ' ' || c == '\t'; }
bool word_byte(char c) { return is_word_byte(static_cast<unsigned char>(c)); }
bool punct(char c) { return !word_byte(c) && !blank(c); }
// A missing, zero or negative count acts as 1, so no command here runs its loop zero times or
// backwards because of its count.
int64_t at_least_one(int64_t n) { return n < 2 ? 1 : n; }

// In command mode the cursor rests on a character, never past the last one.
void clamp(Editor& e) {
    // The step goes through ed_prev_char and not back by one byte, so the cursor lands on the
    // start of a multibyte character. An empty line has no character to rest on and keeps its
    // cursor.
    if (!e.line.empty() && e.cursor >= len(e)) e.cursor = ed_prev_char(e.line, len(e));
}

// While vi_operator runs a motion it sets vi_in_motion, and the motion may then stop at the end of
// the line. With the clamp, "dw" on the last word would leave its last character behind. Other key
// maps are not clamped, as their cursor may stand after the text.
void clamp_unless_motion(Editor& e) {
    if (e.map == Rl_Map_Id::Vi_Command && !e.vi_in_motion) clamp(e);
}

// Looks the command up by its name at each call. The name has to be one that rl_functions() holds,
// because the result is used as an index directly.
Rl_Command function(std::string_view name) {
    return rl_functions()[size_t(rl_function_index(name))].proc;
}

// Skips the run under the cursor and then the blanks after it. In "foo, bar" from 0 the small word
// gives 3 (the comma), then 5; the big word gives 5 at once. From a blank only the blanks are
// skipped. The result can be the length of the text.
int64_t next_word(std::string_view t, int64_t p, bool big) {
    int64_t n = int64_t(t.size());
    if (big) {
        while (p < n && !blank(t[size_t(p)])) ++p;
    } else if (p < n && word_byte(t[size_t(p)])) {
        while (p < n && word_byte(t[size_t(p)])) ++p;
    } else if (p < n && punct(t[size_t(p)])) {
        while (p < n && punct(t[size_t(p)])) ++p;
    }
    while (p < n && blank(t[size_t(p)])) ++p;
    return p;
}

int64_t word_back(std::string_view t, int64_t p, bool big) {
    while (p > 0 && blank(t[size_t(p - 1)])) --p;
    // The tests below read the byte before p, so p must be above 0 here.
    if (p == 0) return 0;
    if (big) {
        while (p > 0 && !blank(t[size_t(p - 1)])) --p;
    } else if (word_byte(t[size_t(p - 1)])) {
        while (p > 0 && word_byte(t[size_t(p - 1)])) --p;
    } else {
        while (p > 0 && punct(t[size_t(p - 1)])) --p;
    }
    return p;
}

// Returns the last byte of a word, not the place after it, so an operator has to add that
// character itself (see inclusive). In "foo bar" position 0 gives 2, and 2 gives 6.
int64_t word_end(std::string_view t, int64_t p, bool big) {
    int64_t n = int64_t(t.size());
    // Starting one past p lets a repeated call leave the word whose end it already stands on.
    int64_t i = p + 1;
    while (i < n && blank(t[size_t(i)])) ++i;
    // With only blanks or nothing ahead the answer is the last byte of the text, or 0 when the
    // text is empty.
    if (i >= n) return n > 0 ? n - 1 : 0;
    if (big) {
        while (i + 1 < n && !blank(t[size_t(i + 1)])) ++i;
    } else if (word_byte(t[size_t(i)])) {
        while (i + 1 < n && word_byte(t[size_t(i + 1)])) ++i;
    } else {
        while (i + 1 < n && punct(t[size_t(i + 1)])) ++i;
    }
    return i;
}

void enter_insert(Editor& e) {
    // Already inserting: no second undo state is saved and no mode change is reported.
    if (e.map == Rl_Map_Id::Vi_Insert) return;
    ed_save_undo(e);
    e.map = Rl_Map_Id::Vi_Insert;
    ed_mode_changed(e);
}

// Expects a <= b. An empty range returns before the undo state is saved, so a command that removes
// nothing adds neither an undo step nor a kill. With prepend the text is handed over as coming
// before the earlier kill, which is what leftward deletes need.
void kill_range(Editor& e, int64_t a, int64_t b, bool prepend) {
    if (a == b) return;
    ed_save_undo(e);
    kill_add(e, ed_delete(e, a, b), prepend);
}

// ---- mode switches ----

Rl_End f_movement_mode(Editor& e, int64_t, unsigned char) {
    // A repeated switch must stop here, or each one would move the cursor another character to the
    // left.
    if (e.map == Rl_Map_Id::Vi_Command) return Rl_End::Go;
    e.map = Rl_Map_Id::Vi_Command;
    ed_mode_changed(e);
    e.vi_replace = false;
    // Only the first switch to command mode keeps a copy of the line; the flag stops later
    // switches from overwriting it.
    if (!e.vi_entry_saved) {
        e.vi_entry_line = e.line;
        e.vi_entry_saved = true;
    }
    // While inserting, the cursor may stand after the last character: at 3 in "abc" it comes to
    // rest on 2. At 0 it stays.
    if (e.cursor > 0) e.cursor = ed_prev_char(e.line, e.cursor);
    return Rl_End::Go;
}

Rl_End f_insertion_mode(Editor& e, int64_t, unsigned char) {
    enter_insert(e);
    return Rl_End::Go;
}

Rl_End f_append_mode(Editor& e, int64_t, unsigned char) {
    // Steps over the character under the cursor so that typing goes after it. At the end of the
    // line, or on an empty one, there is nothing to step over.
    if (e.cursor < len(e)) e.cursor = ed_next_char(e.line, e.cursor);
    enter_insert(e);
    return Rl_End::Go;
}

Rl_End f_append_eol(Editor& e, int64_t, unsigned char) {
    e.cursor = len(e);
    enter_insert(e);
    return Rl_End::Go;
}

// On a line of blanks only this is the length of the line, a place where the command mode cursor
// may not rest, so both callers clamp afterwards.
int64_t first_nonblank(const Editor& e) {
    int64_t i = 0;
    while (i < len(e) && blank(e.line[size_t(i)])) ++i;
    return i;
}

Rl_End f_insert_beg(Editor& e, int64_t, unsigned char) {
    e.cursor = first_nonblank(e);
    // Must come before enter_insert, since the clamp works only while the command map is active. A
    // line of three blanks gives 3, which becomes 2.
    if (e.cursor >= len(e)) clamp_unless_motion(e);
    enter_insert(e);
    return Rl_End::Go;
}

Rl_End f_replace(Editor& e, int64_t, unsigned char) {
    enter_insert(e);
    // Replacing is insert mode with this flag on top; f_movement_mode clears it again.
    e.vi_replace = true;
    return Rl_End::Go;
}

Rl_End f_eof_maybe(Editor& e, int64_t, unsigned char) {
    return e.line.empty() ? Rl_End::Eof : Rl_End::Line;
}

// ---- motions ----

Rl_End word_motion(Editor& e, int64_t count, int64_t (*step)(std::string_view, int64_t, bool),
                   bool big) {
    // Each step starts from the result of the one before. The clamp comes once, after the last
    // step, and is left out under an operator.
    for (int64_t k = 0; k < at_least_one(count); ++k) e.cursor = step(e.line, e.cursor, big);
    clamp_unless_motion(e);
    return Rl_End::Go;
}

// One command serves both letters: the capital key asks for blank-separated words. The f_fword
// family below ignores the key and fixes the word size by name, so it behaves the same on whatever
// key it is bound to.
Rl_End f_next_word(Editor& e, int64_t n, unsigned char key) {
    return word_motion(e, n, next_word, key == 'W');
}
Rl_End f_prev_word(Editor& e, int64_t n, unsigned char key) {
    return word_motion(e, n, word_back, key == 'B');
}
Rl_End f_end_word(Editor& e, int64_t n, unsigned char key) {
    return word_motion(e, n, word_end, key == 'E');
}
Rl_End f_fword(Editor& e, int64_t n, unsigned char) { return word_motion(e, n, next_word, false); }
Rl_End f_fWord(Editor& e, int64_t n, unsigned char) { return word_motion(e, n, next_word, true); }
Rl_End f_bword(Editor& e, int64_t n, unsigned char) { return word_motion(e, n, word_back, false); }
Rl_End f_bWord(Editor& e, int64_t n, unsigned char) { return word_motion(e, n, word_back, true); }
Rl_End f_eword(Editor& e, int64_t n, unsigned char) { return word_motion(e, n, word_end, false); }
Rl_End f_eWord(Editor& e, int64_t n, unsigned char) { return word_motion(e, n, word_end, true); }

Rl_End f_first_print(Editor& e, int64_t, unsigned char) {
    e.cursor = first_nonblank(e);
    clamp_unless_motion(e);
    return Rl_End::Go;
}

Rl_End f_column(Editor& e, int64_t count, unsigned char) {
    int64_t p = 0;
    // Columns count characters from 1, so the loop makes count - 1 steps: count 3 ends on the
    // third character. A column past the end stops at the end and is clamped to the last
    // character.
    for (int64_t k = 1; k < at_least_one(count) && p < len(e); ++k) p = ed_next_char(e.line, p);
    e.cursor = p;
    clamp_unless_motion(e);
    return Rl_End::Go;
}

// One character typed after a command (f, t, r): its bytes, or false at end of input.
bool read_char(Editor& e, std::string* out) {
    Rl_Byte b = rl_byte(e, -1);
    if (!b.ok) return false;
    out->assign(1, char(b.byte));
    if (b.byte >= 0xC0) {
        // The lead byte tells the length of the UTF-8 sequence: 0xC3 asks for 2 bytes, 0xE4 for 3,
        // 0xF0 for 4. The remaining bytes are read with a time limit, so a sequence that breaks
        // off does not hold up the editor.
        size_t want = b.byte < 0xE0 ? 2 : b.byte < 0xF0 ? 3 : 4;
        while (out->size() < want) {
            Rl_Byte nb = rl_byte(e, 50);
            if (!nb.ok || nb.timed_out) break;
            *out += char(nb.byte);
        }
    }
    base::Utf8_Decoded d = base::utf8_decode(*out, 0);
    // A sequence cut short or a stray high byte becomes the replacement character, so callers
    // never put broken UTF-8 into the line.
    if (!d.valid && b.byte >= 0x80) {
        out->clear();
        base::utf8_append(*out, base::replacement_char);
    }
    return true;
}

// Handles f, F, t and T, which read a character and remember it, and the repeats ; and , which
// reuse what was remembered. The search runs on a local position, so the cursor stays where it was
// if fewer than count matches exist.
Rl_End f_char_search(Editor& e, int64_t count, unsigned char key) {
    Edit_State& st = ed_state(e);
    e.vi_char_repeat = false;
    char cmd;
    std::string needle;
    if (key == ';' || key == ',') {
        // Nothing has been searched for yet, so there is nothing to repeat.
        if (st.vi_last_char_cmd == 0) return Rl_End::Go;
        cmd = st.vi_last_char_cmd;
        // The comma turns the direction only for this call. The remembered command is left alone,
        // so a later ; still goes the first way.
        if (key == ',') cmd = cmd == 'f' ? 'F' : cmd == 'F' ? 'f' : cmd == 't' ? 'T' : 't';
        needle = st.vi_last_char;
        e.vi_char_repeat = true;
    } else {
        if (!read_char(e, &needle)) return Rl_End::Eof;
        Edit_State& st2 = ed_state(e);
        st2.vi_last_char = needle;
        st2.vi_last_char_cmd = char(key);
        cmd = char(key);
    }
    std::string_view t = e.line;
    int64_t pos = e.cursor;
    for (int64_t k = 0; k < at_least_one(count); ++k) {
        size_t at;
        if (cmd == 'f' || cmd == 't') {
            int64_t from = pos < len(e) ? ed_next_char(t, pos) : pos;
            // After a "t" the cursor already stands right before a match, and a plain search would
            // find that one again. In "a,b,c" with "t," from 0 the cursor stays at 0; the repeat
            // starts at 2, finds the comma at 3 and stops at 2.
            if (cmd == 't' && k == 0 && e.vi_char_repeat &&
                t.substr(size_t(from), needle.size()) == needle)
                from = ed_next_char(t, from);
            at = t.find(needle, size_t(from));
        } else {
            int64_t limit = pos;
            // The same for "T", mirrored: in "a,b,c" from 4, "T," finds 3 and stays at 4; the
            // repeat lowers the limit to 3, finds 1 and stops at 2.
            if (cmd == 'T' && k == 0 && e.vi_char_repeat && limit > 0)
                limit = ed_prev_char(t, limit);
            // rfind also accepts a match that begins at the given index, hence limit - 1. At limit
            // 0 that would wrap around to a huge index, so it counts as no match.
            at = limit > 0 ? t.rfind(needle, size_t(limit - 1)) : std::string_view::npos;
        }
        if (at == std::string_view::npos) {
            bell(e);
            return Rl_End::Go;
        }
        pos = int64_t(at);
    }
    // The loop counts whole matches; only the last one is turned into the place just before it (t)
    // or just after it (T).
    if (cmd == 't') pos = ed_prev_char(t, pos);
    else if (cmd == 'T') pos = ed_next_char(t, pos);
    e.cursor = pos;
    return Rl_End::Go;
}

// Starts from the first bracket at or after the cursor and walks towards its partner, counting
// only brackets of that kind. In "a(b(c)d)" from 0 the depth goes 1 at 1, 2 at 3, 1 at 5 and 0 at
// 7, where the cursor stops. Brackets inside quotes count like others.
Rl_End f_match(Editor& e, int64_t, unsigned char) {
    static constexpr std::string_view kOpen = "([{", kClose = ")]}";
    size_t i = e.line.find_first_of("()[]{}", size_t(e.cursor));
    if (i == std::string::npos) {
        bell(e);
        return Rl_End::Go;
    }
    char c = e.line[i];
    size_t o = kOpen.find(c);
    bool forward = o != std::string_view::npos;
    char open = forward ? c : kOpen[kClose.find(c)];
    char close = forward ? kClose[o] : c;
    int64_t depth = 0;
    for (int64_t k = int64_t(i); k >= 0 && k < len(e); k += forward ? 1 : -1) {
        char ch = e.line[size_t(k)];
        if (ch == open) depth += forward ? 1 : -1;
        else if (ch == close) depth += forward ? -1 : 1;
        if (depth == 0) {
            e.cursor = k;
            return Rl_End::Go;
        }
    }
    bell(e);
    return Rl_End::Go;
}

Rl_End f_goto_mark(Editor& e, int64_t, unsigned char) {
    Rl_Byte b = rl_byte(e, -1);
    if (!b.ok) return Rl_End::Eof;
    // Marks are stored as the position plus one, so 0 means a mark that was never set and a mark
    // on the first byte is still told apart.
    if (b.byte >= 'a' && b.byte <= 'z' && e.vi_marks[b.byte - 'a'] > 0) {
        // The line may have become shorter since the mark was set.
        e.cursor = std::min<int64_t>(e.vi_marks[b.byte - 'a'] - 1, len(e));
        return Rl_End::Go;
    }
    bell(e);
    return Rl_End::Go;
}

Rl_End f_set_mark(Editor& e, int64_t, unsigned char) {
    Rl_Byte b = rl_byte(e, -1);
    if (!b.ok) return Rl_End::Eof;
    // Plus one, as f_goto_mark expects. Other keys are taken and ignored without a bell.
    if (b.byte >= 'a' && b.byte <= 'z') e.vi_marks[b.byte - 'a'] = e.cursor + 1;
    return Rl_End::Go;
}

// ---- operators ----

constexpr const char* kMotions_source[] = {"forward-char",      "backward-char",
                                           "beginning-of-line", "end-of-line",
                                           "vi-next-word",      "vi-prev-word",
                                           "vi-end-word",       "vi-forward-word",
                                           "vi-fword",          "vi-backward-word",
                                           "vi-bword",          "vi-forward-bigword",
                                           "vi-fWord",          "vi-backward-bigword",
                                           "vi-bWord",          "vi-end-bigword",
                                           "vi-eWord",          "vi-eword",
                                           "vi-first-print",    "vi-back-to-indent",
                                           "vi-column",         "vi-char-search",
                                           "vi-match",          "vi-goto-mark",
                                           "vi-arg-digit"};
// The commands an operator accepts as its motion. They are compared by the name of the bound
// function, so each alias needs its own entry, such as vi-fword beside vi-forward-word.
constexpr auto kMotions = base::text_rows<kMotions_source, base::whole_row>();

// Tells whether the character the motion lands on belongs to the range. "de" at 0 in "foo bar"
// lands on 2 and must remove up to 3, while "dw" lands on 4, already outside.
bool inclusive(Editor& e, std::string_view name, unsigned char key) {
    if (name == "vi-end-word" || name == "vi-end-bigword" || name == "vi-eword" ||
        name == "vi-eWord" || name == "vi-match")
        return true;
    if (name != "vi-char-search") return false;
    if (key == 'f' || key == 't') return true;
    char last = ed_state(e).vi_last_char_cmd;
    return (key == ';' || key == ',') && (last == 'f' || last == 't');
}

// Reads the next key from the command map, runs the command bound to it as a motion and applies op
// to the text between the old and the new cursor. The motion gets both counts multiplied: "2d3w"
// covers 6 words.
Rl_End vi_operator(Editor& e, int64_t count, unsigned char k, char op) {
    Rl_Binding b;
    bool found = false;
    if (!rl_read(e, Rl_Map_Id::Vi_Command, &b, &found)) return Rl_End::Eof;
    if (!found) return Rl_End::Go;
    int64_t motion_count = 0;
    while (e.keys.size() == 1 &&
           ((e.keys[0] >= '1' && e.keys[0] <= '9') || (e.keys[0] == '0' && motion_count > 0))) {
        // A 0 is a digit only after another digit, so "d0" keeps its motion and "d10w" counts ten.
        // The cap keeps a long run of digits from overflowing.
        motion_count = std::min<int64_t>(motion_count * 10 + (e.keys[0] - '0'), 1000000);
        if (!rl_read(e, Rl_Map_Id::Vi_Command, &b, &found)) return Rl_End::Eof;
        if (!found) return Rl_End::Go;
    }
    int64_t n = at_least_one(count);
    unsigned char mk = static_cast<unsigned char>(e.keys.back());
    // The operator key typed twice means the whole line, whatever the count. "yy" copies it and
    // leaves line and cursor alone; "dd" on an empty line adds nothing to the kills.
    if (mk == k || (op == 'c' && mk == 'c')) {
        e.prev_killed = false;
        if (op == 'y') {
            kill_add(e, e.line, false);
            return Rl_End::Go;
        }
        if (!e.line.empty()) {
            ed_save_undo(e);
            kill_add(e, ed_delete(e, 0, len(e)), false);
        }
        if (op == 'c') enter_insert(e);
        return Rl_End::Go;
    }
    if (b.kind != Rl_Bind_Kind::Function) return Rl_End::Go;
    std::string_view name = rl_functions()[size_t(b.function)].name;
    if (std::find(std::begin(kMotions), std::end(kMotions), name) == std::end(kMotions)) {
        bell(e);
        return Rl_End::Go;
    }
    int64_t start = e.cursor;
    e.vi_in_motion = true;
    Rl_End r = rl_functions()[size_t(b.function)].proc(e, n * at_least_one(motion_count), mk);
    // Cleared before the result is looked at, so that no way out leaves the clamp switched off for
    // later commands.
    e.vi_in_motion = false;
    if (r != Rl_End::Go) return r;
    int64_t end = e.cursor;
    // No movement normally means nothing to do. A character search is let through because "dt"
    // with its target right after the cursor does not move, yet must remove one character: in
    // "ax", "dtx" at 0 takes the "a".
    if (end == start && name != "forward-char" && name != "vi-char-search") return Rl_End::Go;
    if (op == 'c' && (mk == 'w' || mk == 'W') && start < len(e) && !blank(e.line[size_t(start)])) {
        // "cw" changes to the end of the word, keeping the blanks after it.
        int64_t p = start;
        // The end is worked out anew instead of using the motion's. In "foo  bar" from 0 the
        // motion ends at 5, but "cw" gives 3 and both blanks stay. Blanks are skipped only between
        // words, so "2cw" gives 8. On a blank the plain motion applies.
        for (int64_t w = 0; w < n * at_least_one(motion_count); ++w) {
            if (w > 0)
                while (p < len(e) && blank(e.line[size_t(p)])) ++p;
            if (mk == 'W') {
                while (p < len(e) && !blank(e.line[size_t(p)])) ++p;
            } else if (p < len(e) && word_byte(e.line[size_t(p)])) {
                while (p < len(e) && word_byte(e.line[size_t(p)])) ++p;
            } else {
                while (p < len(e) && punct(e.line[size_t(p)])) ++p;
            }
        }
        end = p;
    }
    int64_t lo = std::min(start, end), hi = std::max(start, end);
    if (inclusive(e, name, mk)) hi = ed_next_char(e.line, hi);
    // The last character is included even if the motion came to rest on it.
    if (name == "end-of-line") hi = len(e);
    // A motion may have gone left or right, so the cursor returns to the start first and is set to
    // the lower end once the text is handled.
    e.cursor = start;
    e.prev_killed = false;
    if (op == 'y') {
        kill_add(e, e.line.substr(size_t(lo), size_t(hi - lo)), false);
        e.cursor = lo;
        return Rl_End::Go;
    }
    kill_range(e, lo, hi, false);
    e.cursor = lo;
    // A change may leave the cursor after the last character, where typing goes on; a delete stays
    // in command mode and has to pull it back.
    if (op == 'c') enter_insert(e);
    else clamp(e);
    return Rl_End::Go;
}

// The capital acts at once on the text from the cursor to the end of the line, without reading a
// motion or using the count. "D" at 1 in "abc" leaves "a" with the cursor on 0. f_change_to and
// f_yank_to split on their key in the same way.
Rl_End f_delete_to(Editor& e, int64_t count, unsigned char key) {
    if (key == 'D') {
        kill_range(e, e.cursor, len(e), false);
        clamp(e);
        return Rl_End::Go;
    }
    return vi_operator(e, count, key, 'd');
}

Rl_End f_change_to(Editor& e, int64_t count, unsigned char key) {
    if (key == 'C') {
        kill_range(e, e.cursor, len(e), false);
        enter_insert(e);
        return Rl_End::Go;
    }
    return vi_operator(e, count, key, 'c');
}

Rl_End f_yank_to(Editor& e, int64_t count, unsigned char key) {
    if (key == 'Y') {
        e.prev_killed = false;
        kill_add(e, e.line.substr(size_t(e.cursor)), false);
        return Rl_End::Go;
    }
    return vi_operator(e, count, key, 'y');
}

// ---- changes ----

Rl_End f_delete(Editor& e, int64_t count, unsigned char) {
    if (e.line.empty()) return Rl_End::Go;
    int64_t to = e.cursor;
    // A count larger than what is left stops at the end of the line: 5 from 1 in "abc" removes
    // "bc".
    for (int64_t k = 0; k < at_least_one(count) && to < len(e); ++k) to = ed_next_char(e.line, to);
    kill_range(e, e.cursor, to, false);
    clamp(e);
    return Rl_End::Go;
}

Rl_End f_rubout(Editor& e, int64_t count, unsigned char) {
    if (e.cursor <= 0) return Rl_End::Go;
    int64_t from = e.cursor;
    for (int64_t k = 0; k < at_least_one(count) && from > 0; ++k) from = ed_prev_char(e.line, from);
    // Text removed leftwards is prepended, and the cursor goes on resting on the same character,
    // so no clamp is needed in command mode.
    kill_range(e, from, e.cursor, true);
    return Rl_End::Go;
}

// "S" takes the whole line, leading blanks included; otherwise count characters from the cursor
// go. Insert mode begins even when there was nothing to remove.
Rl_End f_subst(Editor& e, int64_t count, unsigned char key) {
    if (key == 'S') {
        kill_range(e, 0, len(e), false);
    } else {
        int64_t to = e.cursor;
        for (int64_t k = 0; k < at_least_one(count) && to < len(e); ++k)
            to = ed_next_char(e.line, to);
        kill_range(e, e.cursor, to, false);
    }
    enter_insert(e);
    return Rl_End::Go;
}

Rl_End f_change_char(Editor& e, int64_t count, unsigned char) {
    std::string ch;
    // The character is read before the undo state is saved, so end of input leaves everything as
    // it was.
    if (!read_char(e, &ch)) return Rl_End::Eof;
    ed_save_undo(e);
    bool any = false;
    for (int64_t k = 0; k < at_least_one(count) && e.cursor < len(e); ++k) {
        int64_t next = ed_next_char(e.line, e.cursor);
        // Old and new character may differ in byte length, so the next boundary is looked up in
        // the changed line each time. Count 3 with "x" at 0 turns "abcdef" into "xxxdef".
        e.line.replace(size_t(e.cursor), size_t(next - e.cursor), ch);
        e.cursor += int64_t(ch.size());
        any = true;
    }
    // Back onto the last replaced character, here 2. If nothing was replaced the cursor must not
    // move.
    if (any) e.cursor = ed_prev_char(e.line, e.cursor);
    return Rl_End::Go;
}

Rl_End f_change_case(Editor& e, int64_t count, unsigned char) {
    ed_save_undo(e);
    for (int64_t k = 0; k < at_least_one(count) && e.cursor < len(e); ++k) {
        base::Utf8_Decoded d = base::utf8_decode(e.line, size_t(e.cursor));
        int64_t n = d.valid ? d.len : 1;
        if (d.valid) {
            int32_t up = regex::simple_upper(int32_t(d.cp));
            // A character that upper-casing changes was small and becomes a capital; any other is
            // lower-cased. So "a" gives "A", "A" gives "a", and a digit stays.
            int32_t to = up != int32_t(d.cp) ? up : regex::simple_lower(int32_t(d.cp));
            std::string out;
            base::utf8_append(out, uint32_t(to));
            e.line.replace(size_t(e.cursor), size_t(n), out);
            // The other case can take a different number of bytes, so the cursor moves on by the
            // new length. An invalid byte is stepped over unchanged.
            n = int64_t(out.size());
        }
        e.cursor += n;
    }
    clamp(e);
    return Rl_End::Go;
}

Rl_End f_put(Editor& e, int64_t count, unsigned char key) {
    const auto& ring = ed_state(e).kill_ring;
    if (ring.empty()) return Rl_End::Go;
    std::string text = ring.back();
    ed_save_undo(e);
    // "p" puts the text after the character under the cursor, other keys before it. On an empty
    // line both are the same place.
    if (key == 'p' && !e.line.empty()) e.cursor = ed_next_char(e.line, e.cursor);
    for (int64_t k = 0; k < at_least_one(count); ++k)
        if (!ed_insert(e, text)) break;
    if (e.cursor > 0) e.cursor = ed_prev_char(e.line, e.cursor);
    return Rl_End::Go;
}

Rl_End f_overstrike(Editor& e, int64_t count, unsigned char key) {
    rl_insert_text(e, std::string(1, char(key)), count);
    return Rl_End::Go;
}

Rl_End f_redo(Editor& e, int64_t count, unsigned char) {
    std::string change = ed_state(e).vi_last_change;
    // A change being replayed must not start another replay, which could go on without end.
    if (change.empty() || e.vi_replaying) return Rl_End::Go;
    e.vi_replaying = true;
    // The recorded keys are fed back as input and run like typed ones. A count given now goes in
    // front: 3 with the recorded "x" pushes "3x".
    if (e.arg_for_command) change = std::to_string(count) + change;
    rl_push(e, change);
    return Rl_End::Go;
}

Rl_End f_yank_arg(Editor& e, int64_t count, unsigned char) {
    const auto& h = ed_state(e).hist.list;
    if (h.empty()) {
        bell(e);
        return Rl_End::Go;
    }
    std::vector<std::string_view> w = hist_words(h.back());
    int64_t i = int64_t(w.size()) - 1;
    // Without a count the last word is taken. A count is an index from 0, and a negative one
    // counts from the end: for "vi a.c b.h", 1 gives "a.c" and -1 gives 3 - 1 = 2, "b.h". Anything
    // outside rings the bell.
    if (e.arg_for_command) i = count < 0 ? int64_t(w.size()) + count : count;
    if (w.empty() || i < 0 || i >= int64_t(w.size())) {
        bell(e);
        return Rl_End::Go;
    }
    // The words are views into the history entry, so the chosen one is copied before the editing
    // begins.
    std::string word(w[size_t(i)]);
    ed_save_undo(e);
    if (!e.line.empty()) e.cursor = ed_next_char(e.line, e.cursor);
    ed_insert(e, " " + word);
    enter_insert(e);
    return Rl_End::Go;
}

Rl_End f_yank_pop(Editor& e, int64_t count, unsigned char key) {
    return function("yank-pop")(e, count, key);
}

Rl_End f_tilde_expand(Editor& e, int64_t count, unsigned char key) {
    Rl_End r = function("tilde-expand")(e, count, key);
    enter_insert(e);
    return r;
}

Rl_End f_undo(Editor& e, int64_t count, unsigned char key) {
    Rl_End r = function("undo")(e, count, key);
    // The restored cursor may stand after the last character, where command mode does not let it
    // rest.
    clamp(e);
    return r;
}

Rl_End f_unix_word_rubout(Editor& e, int64_t count, unsigned char) {
    int64_t a = e.cursor;
    // Uses the small word, so in "foo, bar" from 8 the first step reaches 5 and the second 3. At
    // the start of the line further steps stay at 0.
    for (int64_t k = 0; k < at_least_one(count); ++k) a = word_back(e.line, a, false);
    kill_range(e, a, e.cursor, true);
    return Rl_End::Go;
}

Rl_End f_search(Editor& e, int64_t, unsigned char key) {
    int64_t dir = key == '/' ? -1 : 1;
    std::string text;
    if (!mini_read(e, key == '/' ? "/" : "?", &text)) return Rl_End::Go;
    Edit_State& st = ed_state(e);
    // An empty answer repeats the last search text in the direction just chosen. If there is none
    // either, only the direction is remembered and no search runs.
    if (text.empty()) text = st.vi_search_text;
    else st.vi_search_text = text;
    st.vi_search_dir = dir;
    if (!text.empty()) rl_history_search_step(e, dir, text);
    e.cursor = 0;
    return Rl_End::Go;
}

Rl_End f_search_again(Editor& e, int64_t, unsigned char key) {
    Edit_State& st = ed_state(e);
    if (st.vi_search_text.empty() || st.vi_search_dir == 0) return Rl_End::Go;
    std::string text = st.vi_search_text;
    // "n" keeps the direction of the last search and other keys reverse it. The stored direction
    // is not changed, so "n" after "N" goes the first way again.
    rl_history_search_step(e, key == 'n' ? st.vi_search_dir : -st.vi_search_dir, text);
    e.cursor = 0;
    return Rl_End::Go;
}

struct Named {
    const char* name;
    Rl_Command proc;
};

// Several names may share one function, as vi-bword and vi-backward-word do. The entries stand in
// byte order, capitals before small letters, so vi-bWord comes before vi-back-to-indent.
constexpr Named kCommands[] = {
    {"vi-append-eol", f_append_eol},
    {"vi-append-mode", f_append_mode},
    {"vi-bWord", f_bWord},
    {"vi-back-to-indent", f_first_print},
    {"vi-backward-bigword", f_bWord},
    {"vi-backward-word", f_bword},
    {"vi-bword", f_bword},
    {"vi-change-case", f_change_case},
    {"vi-change-char", f_change_char},
    {"vi-change-to", f_change_to},
    {"vi-char-search", f_char_search},
    {"vi-column", f_column},
    {"vi-delete", f_delete},
    {"vi-delete-to", f_delete_to},
    {"vi-eWord", f_eWord},
    {"vi-end-bigword", f_eWord},
    {"vi-end-word", f_end_word},
    {"vi-eof-maybe", f_eof_maybe},
    {"vi-eword", f_eword},
    {"vi-fWord", f_fWord},
    {"vi-first-print", f_first_print},
    {"vi-forward-bigword", f_fWord},
    {"vi-forward-word", f_fword},
    {"vi-fword", f_fword},
    {"vi-goto-mark", f_goto_mark},
    {"vi-insert-beg", f_insert_beg},
    {"vi-insertion-mode", f_insertion_mode},
    {"vi-match", f_match},
    {"vi-movement-mode", f_movement_mode},
    {"vi-next-word", f_next_word},
    {"vi-overstrike", f_overstrike},
    {"vi-overstrike-delete", f_rubout},
    {"vi-prev-word", f_prev_word},
    {"vi-put", f_put},
    {"vi-redo", f_redo},
    {"vi-replace", f_replace},
    {"vi-rubout", f_rubout},
    {"vi-search", f_search},
    {"vi-search-again", f_search_again},
    {"vi-set-mark", f_set_mark},
    {"vi-subst", f_subst},
    {"vi-tilde-expand", f_tilde_expand},
    {"vi-undo", f_undo},
    {"vi-unix-word-rubout", f_unix_word_rubout},
    {"vi-yank-arg", f_yank_arg},
    {"vi-yank-pop", f_yank_pop},
    {"vi-yank-to", f_yank_to},
};

} // namespace

Rl_Command rl_vi_command(std::string_view name) { return rl_find_named<kCommands>(name); }

// Tells whether a command counts as a change. The test is by name and not by function: vi-rubout
// is listed, but vi-overstrike-delete, which runs the same code, is not. vi-yank-to is absent, as
// it leaves the line unaltered.
bool rl_vi_change(std::string_view name) {
    static constexpr std::string_view kChanges_source[] = {
        "vi-put",         "vi-delete",     "vi-rubout",    "vi-delete-to",   "vi-change-to",
        "vi-change-case", "vi-subst",      "vi-replace",   "vi-change-char", "vi-insertion-mode",
        "vi-append-mode", "vi-append-eol", "vi-insert-beg"};
    static constexpr auto kChanges = base::text_rows<kChanges_source, base::whole_row>();
    for (std::string_view c : kChanges)
        if (c == name) return true;
    return false;
}

} // namespace kivosh
