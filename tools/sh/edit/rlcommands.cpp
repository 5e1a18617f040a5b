// The line editor's editing commands: motion, deletion and the kill ring, transposition, case
// changes, the mark, undo, quoted and pasted input, comments, spelling correction, the
// expand-line commands, screen clearing and accept-line.
// Covered by tools/sh/edit/test/lineedit_test.cpp and tools/sh/edit/test/interactive_test.py.
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <unistd.h>

#include "base/utf8.h"
#include "regex/unicode.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// Once the ring holds this many entries, kill_add drops the oldest one before it adds another.
constexpr size_t kKill_Ring_Max = 60;

// Returns a reference to the shared ring, so changes made through it last. The newest entry is at
// the back.
std::vector<std::string>& kill_ring(Editor& e) { return ed_state(e).kill_ring; }

// Signed, so that cursor arithmetic which dips below zero compares correctly against it.
int64_t len(const Editor& e) { return int64_t(e.line.size()); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Start of the line holding the cursor, as a byte offset into a buffer that may hold several
// lines. In "ab\ncd" with the cursor at 4, the search runs back from 3, finds the newline at 2 and
// gives 3.
int64_t line_start(const Editor& e) {
    // At cursor 0 the subtraction would give -1, which as a size_t is npos, and rfind would then
    // return the last newline of the whole buffer.
    size_t p = e.cursor == 0 ? std::string::npos : e.line.rfind('\n', size_t(e.cursor - 1));
    return p == std::string::npos ? 0 : int64_t(p) + 1;
}

// A newline right under the cursor counts as the end, so the result can equal the cursor, and
// killing to the end of line there removes nothing.
int64_t line_end(const Editor& e) {
    size_t p = e.line.find('\n', size_t(e.cursor));
    return p == std::string::npos ? len(e) : int64_t(p);
}

// For commands that ignore the sign of their argument: zero and negative counts run once.
int64_t at_least_one(int64_t n) { return n < 2 ? 1 : n; }

// Kills a..b (either order) after an undo record; nothing at all for an empty span.
void kill_span(Editor& e, int64_t a, int64_t b, bool prepend) {
    // Leaving before the undo record is made keeps an undo from stepping through a kill that
    // changed nothing.
    if (a == b) return;
    // The record must be taken while the text is still whole; ed_delete then hands back the
    // removed text for the ring.
    ed_save_undo(e);
    kill_add(e, ed_delete(e, a, b), prepend);
}

// End of the shell word at or after off: blanks skipped, quotes and backslashes respected.
int64_t rl_word_bounds(std::string_view t, int64_t off) {
    // With the text a 'b c'd e and off 1, the blank is skipped, the quote at 2 jumps past its
    // partner at 6, and d ends the word at 8. From a non-blank byte the result is beyond off,
    // which shell_word_before needs for its loop to end.
    int64_t n = int64_t(t.size());
    while (off < n && blank(t[size_t(off)])) ++off;
    while (off < n && !blank(t[size_t(off)])) {
        char c = t[size_t(off)];
        // A quote runs to the next quote of the same kind, with blanks and backslashes inside it
        // passed over. Without a partner it takes the rest of the text.
        if (c == '\'' || c == '"') {
            size_t q = t.find(c, size_t(off) + 1);
            off = q == std::string_view::npos ? n : int64_t(q) + 1;
        } else if (c == '\\') {
            // The backslash and the byte after it go together, so an escaped blank doesn't end the
            // word. The min keeps a backslash at the very end from stepping past n.
            off = std::min(n, off + 2);
        } else {
            ++off;
        }
    }
    return off;
}

// Start of the last shell word that begins strictly before p, or 0 if there is none. It scans from
// the front because quoting can't be told by reading backwards: for ls 'a b' and p 8, the starts
// seen are 0 and 3, so the answer is 3, not the blank inside the quotes.
int64_t shell_word_before(std::string_view t, int64_t p) {
    int64_t off = 0, last = 0, n = int64_t(t.size());
    for (;;) {
        while (off < n && blank(t[size_t(off)])) ++off;
        // A word starting exactly at p is not counted, so repeated calls fed their own result keep
        // going back.
        if (off >= n || off >= p) break;
        last = off;
        off = rl_word_bounds(t, off);
    }
    return last;
}

// ---- motion ----

Rl_End f_backward_char(Editor& e, int64_t count, unsigned char key);

// A negative count is passed on with its sign turned, so the two character motions call each other
// at most once. The count is in whole characters, and the loop stops early at the end of the
// buffer.
Rl_End f_forward_char(Editor& e, int64_t count, unsigned char key) {
    if (count < 0) return f_backward_char(e, -count, key);
    // When a suggestion is accepted that is the whole command, and the count is not applied on
    // top.
    if (rl_accept_suggestion(e, false)) return Rl_End::Go;
    for (int64_t k = 0; k < count && e.cursor < len(e); ++k)
        e.cursor = ed_next_char(e.line, e.cursor);
    return Rl_End::Go;
}

Rl_End f_backward_char(Editor& e, int64_t count, unsigned char key) {
    if (count < 0) return f_forward_char(e, -count, key);
    for (int64_t k = 0; k < count && e.cursor > 0; ++k) e.cursor = ed_prev_char(e.line, e.cursor);
    return Rl_End::Go;
}

// Counts bytes, where f_forward_char counts characters. A negative count moves the other way by
// plain addition, and the clamp holds the cursor within 0 and the length.
Rl_End f_forward_byte(Editor& e, int64_t count, unsigned char) {
    e.cursor = std::clamp<int64_t>(e.cursor + count, 0, len(e));
    return Rl_End::Go;
}

Rl_End f_backward_byte(Editor& e, int64_t count, unsigned char) {
    e.cursor = std::clamp<int64_t>(e.cursor - count, 0, len(e));
    return Rl_End::Go;
}

Rl_End f_forward_word(Editor& e, int64_t count, unsigned char) {
    if (count < 0) {
        for (int64_t k = 0; k < -count; ++k) e.cursor = ed_word_start(e.line, e.cursor);
    } else {
        // The suggestion is tried for forward motion alone; the true here, against false in
        // f_forward_char and f_end_of_line, sets the word case apart.
        if (rl_accept_suggestion(e, true)) return Rl_End::Go;
        for (int64_t k = 0; k < count; ++k) e.cursor = ed_next_word(e.line, e.cursor);
    }
    return Rl_End::Go;
}

// Turning the sign sends a positive count into the backward branch of f_forward_word, and a
// negative one into the forward branch.
Rl_End f_backward_word(Editor& e, int64_t count, unsigned char key) {
    return f_forward_word(e, -count, key);
}

Rl_End f_beginning_of_line(Editor& e, int64_t, unsigned char) {
    e.cursor = line_start(e);
    return Rl_End::Go;
}

Rl_End f_end_of_line(Editor& e, int64_t, unsigned char) {
    if (rl_accept_suggestion(e, false)) return Rl_End::Go;
    e.cursor = line_end(e);
    return Rl_End::Go;
}

Rl_End f_shell_forward_word(Editor& e, int64_t count, unsigned char) {
    for (int64_t k = 0; k < at_least_one(count); ++k) e.cursor = rl_word_bounds(e.line, e.cursor);
    return Rl_End::Go;
}

// Each pass rescans the buffer from its start through shell_word_before, so quoted words are
// crossed as one. At the first word it settles on 0.
Rl_End f_shell_backward_word(Editor& e, int64_t count, unsigned char) {
    for (int64_t k = 0; k < at_least_one(count); ++k)
        e.cursor = shell_word_before(e.line, e.cursor);
    return Rl_End::Go;
}

// Moves by one terminal width of bytes per step, with dir as -1 or 1. A step that would leave the
// buffer is skipped rather than clamped: with width 80 and cursor 100, going up twice reaches 20,
// and the step to -60 is refused, so the cursor stays at 20.
Rl_End screen_line(Editor& e, int64_t count, int64_t dir) {
    int64_t w = term_width(e);
    for (int64_t k = 0; k < at_least_one(count); ++k) {
        int64_t to = e.cursor + dir * w;
        if (to >= 0 && to <= len(e)) e.cursor = to;
    }
    return Rl_End::Go;
}

Rl_End f_previous_screen_line(Editor& e, int64_t count, unsigned char) {
    return screen_line(e, count, -1);
}
Rl_End f_next_screen_line(Editor& e, int64_t count, unsigned char) {
    return screen_line(e, count, 1);
}

Rl_End f_character_search(Editor& e, int64_t count, unsigned char) {
    return rl_char_search(e, count, true);
}
Rl_End f_character_search_backward(Editor& e, int64_t count, unsigned char) {
    return rl_char_search(e, count, false);
}

// The bound key covers just the start of an arrow sequence, so the deciding byte is read here.
// Unknown bytes are consumed and ignored.
Rl_End f_arrow_key_prefix(Editor& e, int64_t count, unsigned char key) {
    Rl_Byte b = rl_byte(e, -1);
    if (!b.ok) return Rl_End::Eof;
    switch (b.byte) {
    case 'A':
        // The loop runs for the size of the count and the sign picks the direction, so 'A' with -2
        // makes the same two moves as 'B' with 2.
        for (int64_t k = 0; k < (count < 0 ? -count : count); ++k)
            ed_history_move(e, count < 0 ? 1 : -1, !e.arrow_key);
        break;
    case 'B':
        for (int64_t k = 0; k < (count < 0 ? -count : count); ++k)
            ed_history_move(e, count < 0 ? -1 : 1, !e.arrow_key);
        break;
    case 'C': return f_forward_char(e, count, key);
    case 'D': return f_backward_char(e, count, key);
    default: break;
    }
    return Rl_End::Go;
}

// ---- deletion and killing ----

Rl_End f_backward_delete_char(Editor& e, int64_t count, unsigned char key);

Rl_End f_delete_char(Editor& e, int64_t count, unsigned char key) {
    if (count < 0) return f_backward_delete_char(e, -count, key);
    // Tested before the end-of-line check, since an empty line would satisfy that too and ring the
    // bell instead of reporting end of input.
    if (e.line.empty() && e.delete_char_cmd) return Rl_End::Eof;
    if (e.cursor >= len(e)) {
        bell(e);
        return Rl_End::Go;
    }
    // The span is measured first and deleted in one piece, so a count of 5 makes one undo record
    // and at most one kill.
    int64_t to = e.cursor;
    for (int64_t k = 0; k < count && to < len(e); ++k) to = ed_next_char(e.line, to);
    ed_save_undo(e);
    std::string gone = ed_delete(e, e.cursor, to);
    // Plain deletions stay out of the kill ring; with a numeric argument the text is kept for
    // yanking.
    if (e.arg_for_command) kill_add(e, gone, false);
    return Rl_End::Go;
}

Rl_End f_backward_delete_char(Editor& e, int64_t count, unsigned char key) {
    if (count < 0) return f_delete_char(e, -count, key);
    if (e.cursor <= 0) {
        bell(e);
        return Rl_End::Go;
    }
    int64_t from = e.cursor;
    for (int64_t k = 0; k < count && from > 0; ++k) from = ed_prev_char(e.line, from);
    ed_save_undo(e);
    std::string gone = ed_delete(e, from, e.cursor);
    // Prepended, because text removed leftwards belongs in front of what an earlier kill in the
    // same run took.
    if (e.arg_for_command) kill_add(e, gone, true);
    return Rl_End::Go;
}

// Deletes backwards at the end of a non-empty line and forwards elsewhere.
Rl_End f_forward_backward_delete_char(Editor& e, int64_t count, unsigned char key) {
    if (!e.line.empty() && e.cursor >= len(e)) return f_backward_delete_char(e, count, key);
    // The flag is cleared for the call so that an empty line rings the bell in f_delete_char
    // instead of ending the input, then put back for the other bindings.
    bool saved = e.delete_char_cmd;
    e.delete_char_cmd = false;
    Rl_End r = f_delete_char(e, count, key);
    e.delete_char_cmd = saved;
    return r;
}

// Takes spaces and tabs on both sides of the cursor but stops at newlines, so lines are not
// joined. The removed blanks do not go to the kill ring.
Rl_End f_delete_horizontal_space(Editor& e, int64_t, unsigned char) {
    int64_t a = e.cursor, b = e.cursor;
    while (a > 0 && (e.line[size_t(a - 1)] == ' ' || e.line[size_t(a - 1)] == '\t')) --a;
    while (b < len(e) && (e.line[size_t(b)] == ' ' || e.line[size_t(b)] == '\t')) ++b;
    if (a == b) return Rl_End::Go;
    ed_save_undo(e);
    ed_delete(e, a, b);
    return Rl_End::Go;
}

// A negative argument kills back to the start of the line. Forward kills append and backward ones
// prepend, so a run of either yanks back in reading order.
Rl_End f_kill_line(Editor& e, int64_t count, unsigned char) {
    if (count >= 0) kill_span(e, e.cursor, line_end(e), false);
    else kill_span(e, line_start(e), e.cursor, true);
    return Rl_End::Go;
}

Rl_End f_backward_kill_line(Editor& e, int64_t, unsigned char) {
    kill_span(e, line_start(e), e.cursor, true);
    return Rl_End::Go;
}

// The line's newline stays: in "ab\ncd\nef" with the cursor on the second line, bytes 3 to 5 go
// and an empty line is left between the others.
Rl_End f_kill_whole_line(Editor& e, int64_t, unsigned char) {
    kill_span(e, line_start(e), line_end(e), false);
    return Rl_End::Go;
}

// The word motion works on a local offset and the cursor stays put until kill_span, so several
// words go as one kill and one undo step.
Rl_End f_kill_word(Editor& e, int64_t count, unsigned char) {
    if (count < 0) {
        int64_t a = e.cursor;
        for (int64_t k = 0; k < -count; ++k) a = ed_word_start(e.line, a);
        kill_span(e, a, e.cursor, true);
    } else {
        int64_t b = e.cursor;
        for (int64_t k = 0; k < count; ++k) b = ed_next_word(e.line, b);
        kill_span(e, e.cursor, b, false);
    }
    return Rl_End::Go;
}

Rl_End f_backward_kill_word(Editor& e, int64_t count, unsigned char key) {
    return f_kill_word(e, -count, key);
}

Rl_End f_shell_kill_word(Editor& e, int64_t count, unsigned char) {
    int64_t b = e.cursor;
    for (int64_t k = 0; k < at_least_one(count); ++k) b = rl_word_bounds(e.line, b);
    kill_span(e, e.cursor, b, false);
    return Rl_End::Go;
}

// The quoting-aware counterpart of f_backward_kill_word: a quoted word with blanks in it goes
// whole.
Rl_End f_shell_backward_kill_word(Editor& e, int64_t count, unsigned char) {
    int64_t a = e.cursor;
    for (int64_t k = 0; k < at_least_one(count); ++k) a = shell_word_before(e.line, a);
    kill_span(e, a, e.cursor, true);
    return Rl_End::Go;
}

// Skips separators leftwards, then the run of non-separators before them, where blanks and d both
// separate. With '/' and the cursor at the end of "cp a/b/c", the first pass leaves "cp a/b/" and
// a second leaves "cp a/". With ' ' the blanks alone separate and "cp " is left.
void rl_rubout_to(Editor& e, int64_t count, char d) {
    int64_t p = e.cursor;
    for (int64_t k = 0; k < at_least_one(count); ++k) {
        while (p > 0 && (blank(e.line[size_t(p - 1)]) || e.line[size_t(p - 1)] == d)) --p;
        while (p > 0 && !blank(e.line[size_t(p - 1)]) && e.line[size_t(p - 1)] != d) --p;
    }
    kill_span(e, p, e.cursor, true);
}

Rl_End f_unix_word_rubout(Editor& e, int64_t count, unsigned char) {
    rl_rubout_to(e, count, ' ');
    return Rl_End::Go;
}

Rl_End f_unix_filename_rubout(Editor& e, int64_t count, unsigned char) {
    rl_rubout_to(e, count, '/');
    return Rl_End::Go;
}

// Kills between mark and cursor, whichever comes first.
Rl_End f_kill_region(Editor& e, int64_t, unsigned char) {
    if (e.mark < 0) return Rl_End::Go;
    // The line may have grown shorter since the mark was set, so the mark is held to the present
    // length.
    int64_t m = std::min(e.mark, len(e));
    kill_span(e, std::min(e.cursor, m), std::max(e.cursor, m), false);
    // The text the mark pointed into is gone, so the mark is unset. f_copy_region_as_kill leaves
    // it, as the line there is unchanged.
    e.mark = -1;
    return Rl_End::Go;
}

Rl_End f_copy_region_as_kill(Editor& e, int64_t, unsigned char) {
    if (e.mark < 0) return Rl_End::Go;
    int64_t m = std::min(e.mark, len(e));
    int64_t a = std::min(e.cursor, m), b = std::max(e.cursor, m);
    // No undo record is made here or in the two word copies below, because the buffer does not
    // change.
    kill_add(e, e.line.substr(size_t(a), size_t(b - a)), false);
    return Rl_End::Go;
}

Rl_End f_copy_backward_word(Editor& e, int64_t count, unsigned char) {
    int64_t a = e.cursor;
    for (int64_t k = 0; k < at_least_one(count); ++k) a = ed_word_start(e.line, a);
    // Joined in front, as for a backward kill, so a run of these copies keeps reading order. The
    // cursor does not move.
    kill_add(e, e.line.substr(size_t(a), size_t(e.cursor - a)), true);
    return Rl_End::Go;
}

Rl_End f_copy_forward_word(Editor& e, int64_t count, unsigned char) {
    int64_t b = e.cursor;
    for (int64_t k = 0; k < at_least_one(count); ++k) b = ed_next_word(e.line, b);
    kill_add(e, e.line.substr(size_t(e.cursor), size_t(b - e.cursor)), false);
    return Rl_End::Go;
}

// Inserts the newest kill and notes where it went and which entry it was, which is what f_yank_pop
// needs to replace it.
Rl_End f_yank(Editor& e, int64_t, unsigned char) {
    auto& ring = kill_ring(e);
    if (ring.empty()) {
        bell(e);
        return Rl_End::Go;
    }
    ed_save_undo(e);
    e.yank_start = e.cursor;
    ed_insert(e, ring.back());
    e.yank_end = e.cursor;
    e.yank_index = int64_t(ring.size()) - 1;
    e.yanked = true;
    return Rl_End::Go;
}

// Swaps the text just yanked for an older entry. It needs prev_yanked, since the stored offsets
// describe the line only while nothing else has edited it, and it sets yanked again so that pops
// can follow one another.
Rl_End f_yank_pop(Editor& e, int64_t count, unsigned char) {
    auto& ring = kill_ring(e);
    if (!e.prev_yanked || ring.empty()) {
        bell(e);
        return Rl_End::Go;
    }
    int64_t n = at_least_one(count), N = int64_t(ring.size());
    // Steps back n entries, wrapping from the oldest to the newest. Adding N keeps the value from
    // going negative: with 3 entries, index 0 and n 1, (0 + 3 - 1) % 3 gives 2.
    e.yank_index = (e.yank_index + N - (n % N)) % N;
    ed_save_undo(e);
    ed_delete(e, e.yank_start, e.yank_end);
    e.cursor = e.yank_start;
    ed_insert(e, ring[size_t(e.yank_index)]);
    e.yank_end = e.cursor;
    e.yanked = true;
    return Rl_End::Go;
}

// ---- changing text ----

Rl_End f_transpose_chars(Editor& e, int64_t, unsigned char) {
    if (len(e) < 2 || e.cursor <= 0) {
        bell(e);
        return Rl_End::Go;
    }
    ed_save_undo(e);
    // At the end there is no character under the cursor, so the last two are swapped: "abc" with
    // the cursor at 3 becomes "acb".
    int64_t mid = e.cursor >= len(e) ? ed_prev_char(e.line, len(e)) : e.cursor;
    int64_t a = ed_prev_char(e.line, mid);
    int64_t b = ed_next_char(e.line, mid);
    std::string first = e.line.substr(size_t(a), size_t(mid - a));
    std::string second = e.line.substr(size_t(mid), size_t(b - mid));
    e.line.replace(size_t(a), size_t(b - a), second + first);
    e.cursor = b;
    return Rl_End::Go;
}

// Exchanges the spans s1..e1 and s2..e2 and keeps what lies between them: 0, 3, 5, 8 on "foo, bar"
// gives "bar, foo". The total length is unchanged, so e2 is still the end of the pair.
void swap_words(Editor& e, int64_t s1, int64_t e1, int64_t s2, int64_t e2) {
    // Empty, overlapping or reversed spans are refused before an undo record is made. This happens
    // with "  foo" in f_shell_transpose_words, where the search for an earlier word yields 0..5,
    // which covers the word at 2.
    if (!(s1 < e1 && e1 <= s2 && s2 < e2)) return;
    ed_save_undo(e);
    std::string l = e.line;
    e.line = l.substr(0, size_t(s1)) + l.substr(size_t(s2), size_t(e2 - s2)) +
             l.substr(size_t(e1), size_t(s2 - e1)) + l.substr(size_t(s1), size_t(e1 - s1)) +
             l.substr(size_t(e2));
    e.cursor = e2;
}

// b and c bound the word at or after the cursor, d and f the word before it. Stepping to b first
// means that the cursor may stand anywhere in the later word.
Rl_End f_transpose_words(Editor& e, int64_t, unsigned char) {
    int64_t b = ed_next_word(e.line, e.cursor);
    int64_t c = ed_word_start(e.line, b);
    int64_t d = ed_word_start(e.line, c);
    int64_t f = ed_next_word(e.line, d);
    // No earlier word was found, so there is nothing to swap with.
    if (c == d) {
        bell(e);
        return Rl_End::Go;
    }
    swap_words(e, d, f, c, b);
    return Rl_End::Go;
}

Rl_End f_shell_transpose_words(Editor& e, int64_t, unsigned char) {
    // For a 'b c' with the cursor at 2, a is 7, c is 2, s is 0 and f is 1, and the line becomes 'b
    // c' a.
    int64_t a = rl_word_bounds(e.line, e.cursor);
    // The end of a word can be 0 just when the buffer is empty.
    if (a == 0) {
        bell(e);
        return Rl_End::Go;
    }
    int64_t c = shell_word_before(e.line, a);
    int64_t s = shell_word_before(e.line, c);
    int64_t f = rl_word_bounds(e.line, s);
    if (c == s) {
        bell(e);
        return Rl_End::Go;
    }
    swap_words(e, s, f, c, a);
    return Rl_End::Go;
}

// Mode 0 upcases, 1 downcases, and 2 upcases word starts and downcases the rest. A positive count
// works on text after the cursor and moves past it; a negative one changes the words before the
// cursor and leaves the cursor's offset alone.
void case_word(Editor& e, int64_t count, int mode) {
    int64_t a = e.cursor, b = e.cursor;
    if (count >= 0) {
        for (int64_t k = 0; k < count; ++k) b = ed_next_word(e.line, b);
    } else {
        for (int64_t k = 0; k < -count; ++k) a = ed_word_start(e.line, a);
    }
    if (a == b) return;
    ed_save_undo(e);
    std::string out;
    bool at_start = true;
    for (int64_t i = a; i < b;) {
        // The view is cut at b so that decoding can't run past the span about to be replaced.
        base::Utf8_Decoded d =
            base::utf8_decode(std::string_view(e.line).substr(0, size_t(b)), size_t(i));
        uint32_t cp = d.valid ? d.cp : base::replacement_char;
        // An invalid sequence advances by one byte, so the loop makes progress, and it is written
        // out as the replacement character.
        i += d.valid ? d.len : 1;
        bool up = mode == 0 || (mode == 2 && at_start);
        int32_t m = up ? regex::simple_upper(int32_t(cp)) : regex::simple_lower(int32_t(cp));
        base::utf8_append(out, uint32_t(m));
        // An ASCII byte that is neither letter nor digit starts a new word, so mode 2 turns
        // "foo-bar" into "Foo-Bar". Characters from 128 up count as part of a word.
        at_start = cp < 128 && !((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
                                 (cp >= '0' && cp <= '9'));
    }
    int64_t keep = e.cursor;
    e.line.replace(size_t(a), size_t(b - a), out);
    // Uses the size of the new text, because a change of case can change how many UTF-8 bytes a
    // character takes.
    e.cursor = count >= 0 ? a + int64_t(out.size()) : keep;
}

Rl_End f_upcase_word(Editor& e, int64_t count, unsigned char) {
    case_word(e, count, 0);
    return Rl_End::Go;
}
Rl_End f_downcase_word(Editor& e, int64_t count, unsigned char) {
    case_word(e, count, 1);
    return Rl_End::Go;
}
Rl_End f_capitalize_word(Editor& e, int64_t count, unsigned char) {
    case_word(e, count, 2);
    return Rl_End::Go;
}

// A UTF-8 lead byte brings the rest of its character along, so no half character is ever
// drawn or repeated by a count.
Rl_End f_self_insert(Editor& e, int64_t count, unsigned char key) {
    std::string ch(1, char(key));
    if (key >= 0xC0) {
        // The lead byte gives the length of the sequence: 0xE2 falls in the range for 3, so two
        // more bytes are awaited.
        size_t want = key < 0xE0 ? 2 : key < 0xF0 ? 3 : 4;
        while (ch.size() < want) {
            // The wait is bounded, so a lone lead byte can't hold the editor up; what has arrived
            // by then is inserted.
            Rl_Byte b = rl_byte(e, 50);
            if (!b.ok || b.timed_out) break;
            if ((b.byte & 0xC0) != 0x80) {
                // This byte does not continue the character, so it goes back to the queue to be
                // read as input of its own.
                rl_push(e, std::string(1, char(b.byte)));
                break;
            }
            ch += char(b.byte);
        }
    }
    rl_insert_text(e, ch, count);
    return Rl_End::Go;
}

Rl_End f_quoted_insert(Editor& e, int64_t count, unsigned char) {
    // Read before the count is checked, so the quoted byte is consumed even when nothing is
    // inserted, and it can't then act as a key.
    Rl_Byte b = rl_byte(e, -1);
    if (!b.ok) return Rl_End::Eof;
    if (count < 1) return Rl_End::Go;
    // One record covers the whole run, so a single undo takes back all the copies. The loop stops
    // as soon as ed_insert refuses one.
    ed_save_undo(e);
    for (int64_t k = 0; k < count; ++k)
        if (!ed_insert(e, std::string(1, char(b.byte)))) break;
    return Rl_End::Go;
}

Rl_End f_tab_insert(Editor& e, int64_t count, unsigned char) {
    if (count < 1) return Rl_End::Go;
    ed_save_undo(e);
    for (int64_t k = 0; k < count; ++k)
        if (!ed_insert(e, "\t")) break;
    return Rl_End::Go;
}

Rl_End f_overwrite_mode(Editor& e, int64_t count, unsigned char) {
    // With a numeric argument the mode is set, on for positive and off for zero or negative;
    // without one it toggles.
    e.overwrite = e.arg_for_command ? count > 0 : !e.overwrite;
    return Rl_End::Go;
}

// Pasted text goes in as typed bytes, never as keys. It is read from the terminal in blocks
// (what follows the end marker was typed after the paste: it waits as typeahead, or goes back
// to the queue when the paste came from there), and what passes kMax_Line is read and dropped,
// so a hostile paste ends with the line full, not with memory exhausted.
Rl_End f_paste(Editor& e, int64_t, unsigned char) {
    // The sequence a terminal in bracketed paste mode sends after the pasted text.
    static const std::string_view kEnd = "\033[201~";
    std::string buf, block;
    size_t pos = 0;
    bool dropped = false;
    std::string tail; // the last bytes seen, to find the end marker across dropped bytes
    // Bytes read here from the terminal are recorded as rl_byte records them, so that a
    // keyboard macro or a vi change holding a paste plays back the paste whole, end marker too.
    bool from_tty = false;
    for (;;) {
        if (pos == block.size()) {
            pos = 0;
            // Decided anew at each refill. Queued bytes come first, then typeahead, then the
            // terminal, and the last two both count as typed and get recorded.
            from_tty = e.queued.empty();
            std::string& ahead = ed_state(e).typeahead;
            if (!from_tty) {
                block.swap(e.queued);
                e.queued.clear();
            } else if (!ahead.empty()) {
                block.swap(ahead);
                ahead.clear();
            } else {
                char chunk[65536];
                ssize_t n = read(0, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) {
                    // pos is already 0, so emptying the block sends the loop back here to read
                    // again. Left as it was, the old block would be processed a second time.
                    block.clear();
                    continue;
                }
                // End of input or a read error ends the paste without its marker, and what arrived
                // so far is still inserted.
                if (n <= 0) break;
                block.assign(chunk, size_t(n));
            }
        }
        char c = block[pos++];
        if (from_tty) rl_record_typed(e, c);
        tail += c;
        // A sliding window as long as the marker, so the marker is found even when it is split
        // between two blocks.
        if (tail.size() > kEnd.size()) tail.erase(0, 1);
        // The extra room lets a paste of exactly kMax_Line bytes be stored together with its end
        // marker, which is then cut off again.
        if (buf.size() < kMax_Line + kEnd.size()) buf += c;
        else dropped = true;
        // When bytes were dropped the marker may be missing from buf, so its tail is checked
        // before being trimmed.
        if (tail == kEnd) {
            if (buf.size() >= kEnd.size() &&
                std::string_view(buf).substr(buf.size() - kEnd.size()) == kEnd)
                buf.resize(buf.size() - kEnd.size());
            // What follows is recorded as the keys it is when they are read.
            if (from_tty) ed_state(e).typeahead.insert(0, std::string_view(block).substr(pos));
            else rl_push(e, std::string_view(block).substr(pos));
            break;
        }
    }
    std::string text;
    text.reserve(buf.size());
    // Carriage returns become newlines and a CR LF pair becomes one: "a\r\nb\rc" turns into
    // "a\nb\nc".
    for (size_t i = 0; i < buf.size(); ++i) {
        if (buf[i] == '\r') {
            text += '\n';
            if (i + 1 < buf.size() && buf[i + 1] == '\n') ++i;
        } else {
            text += buf[i];
        }
    }
    ed_save_undo(e);
    // The inner min keeps the unsigned subtraction from wrapping when the line is already longer
    // than kMax_Line.
    size_t room = kMax_Line - std::min(kMax_Line, e.line.size());
    if (text.size() > room) {
        text.resize(room);
        dropped = true;
    }
    ed_insert(e, text);
    if (dropped) bell(e);
    return Rl_End::Go;
}

// Puts the comment prefix in front and submits the line at once by returning Line. With a numeric
// argument a prefix already there is removed instead: for "#", "#ls" goes back to "ls".
Rl_End f_comment(Editor& e, int64_t, unsigned char) {
    std::string c = rl_var(ed_state(e), "comment-begin");
    ed_save_undo(e);
    if (e.arg_for_command && !c.empty() && e.line.rfind(c, 0) == 0) e.line.erase(0, c.size());
    else e.line.insert(0, c);
    e.cursor = len(e);
    return Rl_End::Line;
}

// Appends to out. A directory that can't be opened adds nothing, which f_spell treats as having no
// candidates.
void list_dir_names(const std::string& dir, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* ent = readdir(d)) {
        std::string n = ent->d_name;
        if (n == "." || n == "..") continue;
        out->push_back(n);
    }
    closedir(d);
}

// Counts the single-byte insertions, deletions and substitutions needed to turn a into b. Swapped
// letters cost two: "sl" to "ls" is 2. Two rows suffice because a row depends on the one before
// it.
int64_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<int64_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = int64_t(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = int64_t(i);
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
        // After the swap prev holds the finished row, so the answer is read from prev, also when a
        // is empty and the loop did not run.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// Corrects the last path component of the word at the cursor against the names in its directory.
Rl_End f_spell(Editor& e, int64_t, unsigned char) {
    int64_t end = e.cursor;
    while (end < len(e) && !blank(e.line[size_t(end)])) ++end;
    int64_t start = end;
    while (start > 0 &&
           std::string_view(" \t\n;&|").find(e.line[size_t(start - 1)]) == std::string_view::npos)
        --start;
    std::string word = e.line.substr(size_t(start), size_t(end - start));
    if (word.empty()) return Rl_End::Go;
    size_t slash = word.rfind('/');
    // The three cases: a bare name looks in ".", "/etx" looks in "/", and "a/b" looks in "a".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : word.substr(0, slash);
    std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
    std::vector<std::string> names;
    list_dir_names(dir, &names);
    // Starting at 3 with a strict comparison accepts distances up to 2, and of equally close names
    // the first one listed wins.
    int64_t best = 3;
    std::string pick;
    for (std::string cand : names) {
        while (!cand.empty() && cand.back() == '/') cand.pop_back();
        // The distance is at least the difference in length, so these names could not win and the
        // table need not be computed.
        int64_t diff = int64_t(cand.size()) - int64_t(name.size());
        if (diff > 2 || diff < -2) continue;
        int64_t d = edit_distance(name, cand);
        if (d < best) best = d, pick = cand;
    }
    // A name that exists has distance 0 and beats the rest, so a correct word is left alone with
    // no undo record.
    if (pick.empty() || pick == name) return Rl_End::Go;
    ed_save_undo(e);
    // The directory part was used as typed, so just the bytes after the last slash are replaced.
    int64_t name_start = slash == std::string::npos ? start : start + int64_t(slash) + 1;
    e.line.replace(size_t(name_start), size_t(end - name_start), pick);
    e.cursor = name_start + int64_t(pick.size());
    return Rl_End::Go;
}

Rl_End f_tilde_expand(Editor& e, int64_t, unsigned char) {
    int64_t start = e.cursor;
    while (start > 0 &&
           std::string_view(" \t\n;&|").find(e.line[size_t(start - 1)]) == std::string_view::npos)
        --start;
    int64_t end = e.cursor;
    while (end < len(e) && !blank(e.line[size_t(end)])) ++end;
    std::string word = e.line.substr(size_t(start), size_t(end - start));
    if (word.empty() || word[0] != '~') return Rl_End::Go;
    // Handles "~" and "~/..." alone; a form such as "~name" is left as it is.
    if (word != "~" && word.rfind("~/", 0) != 0) return Rl_End::Go;
    std::string home;
    var_lookup(*e.shell, "HOME", &home);
    // Dropping the tilde keeps the slash: with HOME as /home/u, "~/x" becomes "/home/u/x".
    std::string out = home + word.substr(1);
    if (out == word) return Rl_End::Go;
    ed_save_undo(e);
    e.line.replace(size_t(start), size_t(end - start), out);
    e.cursor = start + int64_t(out.size());
    return Rl_End::Go;
}

// Replaces the first word by its alias, once; the result is not looked up again. If ll stands for
// "ls -l", then "ll /tmp" becomes "ls -l /tmp". A line starting with a blank has an empty first
// word and is left alone.
void alias_expand_line(Editor& e) {
    size_t sp = e.line.find_first_of(" \t\n");
    std::string first = e.line.substr(0, sp);
    if (first.empty()) return;
    const Str* v = e.shell->aliases.find(first);
    if (!v) return;
    ed_save_undo(e);
    std::string rest = sp == std::string::npos ? "" : e.line.substr(sp);
    ed_set(e, std::string(v->view()) + rest);
}

Rl_End f_alias_expand_line(Editor& e, int64_t, unsigned char) {
    alias_expand_line(e);
    return Rl_End::Go;
}

Rl_End f_history_expand_line(Editor& e, int64_t, unsigned char) {
    rl_expand_line(e);
    return Rl_End::Go;
}

// History goes first, so that an alias name brought in by a history reference is expanded too.
Rl_End f_history_and_alias_expand_line(Editor& e, int64_t, unsigned char) {
    rl_expand_line(e);
    alias_expand_line(e);
    return Rl_End::Go;
}

// Expanding before the insertion puts the space after the expanded text.
Rl_End f_magic_space(Editor& e, int64_t count, unsigned char) {
    rl_expand_line(e);
    rl_insert_text(e, " ", count);
    return Rl_End::Go;
}

// Runs history and alias expansion, then brace expansion on each blank-separated piece: "a{b,c}"
// becomes "ab ac".
Rl_End f_shell_expand(Editor& e, int64_t, unsigned char) {
    rl_expand_line(e);
    alias_expand_line(e);
    if (e.line.empty()) return Rl_End::Go;
    std::vector<std::string> words;
    size_t i = 0;
    while (i < e.line.size()) {
        while (i < e.line.size() && blank(e.line[i])) ++i;
        size_t j = i;
        while (j < e.line.size() && !blank(e.line[j])) ++j;
        // If one piece fails, the words gathered so far are discarded and the line stays as
        // history and alias expansion left it.
        if (j > i && !brace_expand(*e.shell, std::string_view(e.line).substr(i, j - i), words)) {
            bell(e);
            return Rl_End::Go;
        }
        i = j;
    }
    std::string out;
    // The words are joined by single spaces, so runs of blanks and newlines between them are not
    // kept.
    for (size_t k = 0; k < words.size(); ++k) out += (k ? " " : "") + words[k];
    ed_save_undo(e);
    ed_set(e, out);
    return Rl_End::Go;
}

// ---- mark, undo, screen, control ----

Rl_End f_set_mark(Editor& e, int64_t count, unsigned char) {
    if (e.arg_for_command) e.mark = count < 0 ? -1 : std::min(count, len(e));
    else e.mark = e.cursor;
    return Rl_End::Go;
}

Rl_End f_exchange_point_and_mark(Editor& e, int64_t count, unsigned char) {
    if (e.mark < 0) {
        bell(e);
        return Rl_End::Go;
    }
    int64_t old = e.cursor;
    // A numeric argument takes the place of the mark as the target, though a mark must still be
    // set. With mark 2 and cursor 5, a plain call leaves cursor 2 and mark 5, so a second call
    // returns.
    e.cursor = std::clamp<int64_t>(e.arg_for_command ? count : e.mark, 0, len(e));
    e.mark = old;
    return Rl_End::Go;
}

// Each record holds the whole line and its cursor, so undoing is a matter of putting the newest
// one back.
Rl_End f_undo(Editor& e, int64_t count, unsigned char) {
    for (int64_t k = 0; k < at_least_one(count); ++k) {
        if (e.undo.empty()) {
            bell(e);
            break;
        }
        Undo_Rec r = std::move(e.undo.back());
        e.undo.pop_back();
        // Must come before the move below, which leaves r.text without a dependable size. The min
        // stops the unsigned total from wrapping below zero.
        e.undo_bytes -= std::min(e.undo_bytes, r.text.size());
        e.line = std::move(r.text);
        e.cursor = std::min<int64_t>(r.cursor, len(e));
    }
    return Rl_End::Go;
}

// In the vi command map the line saved on entry comes back, and that step can itself be undone.
// Elsewhere the oldest undo record is restored and the undo list emptied, so there is no way back.
Rl_End f_revert_line(Editor& e, int64_t, unsigned char) {
    if (e.map == Rl_Map_Id::Vi_Command && e.vi_entry_saved) {
        ed_save_undo(e);
        ed_set(e, e.vi_entry_line);
        e.cursor = 0;
        return Rl_End::Go;
    }
    if (e.undo.empty()) return Rl_End::Go;
    // Both fields of the oldest record are copied out before clear destroys it.
    e.line = e.undo.front().text;
    e.cursor = std::min<int64_t>(e.undo.front().cursor, len(e));
    e.undo.clear();
    e.undo_bytes = 0;
    return Rl_End::Go;
}

Rl_End f_clear_screen(Editor& e, int64_t, unsigned char) {
    ed_write(e, "\033[H\033[2J");
    ed_fresh_row(e);
    return Rl_End::Go;
}

Rl_End f_clear_display(Editor& e, int64_t, unsigned char) {
    // Differs from f_clear_screen by the last sequence, which asks the terminal to erase its
    // scrollback as well.
    ed_write(e, "\033[H\033[2J\033[3J");
    ed_fresh_row(e);
    return Rl_End::Go;
}

Rl_End f_redraw(Editor&, int64_t, unsigned char) { return Rl_End::Go; }

Rl_End f_abort(Editor& e, int64_t, unsigned char) {
    // A keyboard macro being recorded is dropped, the last one kept.
    e.macro_defining = false;
    e.macro_keys.clear();
    // Drops a numeric argument in progress, so that it does not carry over to the next command.
    e.arg_value = 0;
    e.arg_given = e.arg_negative = false;
    e.arg_multiplier = 0;
    bell(e);
    return Rl_End::Go;
}

// Leaves the buffer alone; the returned Line is what ends the editing.
Rl_End f_accept_line(Editor&, int64_t, unsigned char) { return Rl_End::Line; }

struct Named {
    const char* name;
    Rl_Command proc;
};

// The entries stand in ascending order of name, to be kept when adding one. Two names may share a
// function, as backward-kill-line and unix-line-discard do.
constexpr Named kCommands[] = {
    {"abort", f_abort},
    {"accept-line", f_accept_line},
    {"alias-expand-line", f_alias_expand_line},
    {"arrow-key-prefix", f_arrow_key_prefix},
    {"backward-byte", f_backward_byte},
    {"backward-char", f_backward_char},
    {"backward-delete-char", f_backward_delete_char},
    {"backward-kill-line", f_backward_kill_line},
    {"backward-kill-word", f_backward_kill_word},
    {"backward-word", f_backward_word},
    {"beginning-of-line", f_beginning_of_line},
    {"bracketed-paste-begin", f_paste},
    {"capitalize-word", f_capitalize_word},
    {"character-search", f_character_search},
    {"character-search-backward", f_character_search_backward},
    {"clear-display", f_clear_display},
    {"clear-screen", f_clear_screen},
    {"copy-backward-word", f_copy_backward_word},
    {"copy-forward-word", f_copy_forward_word},
    {"copy-region-as-kill", f_copy_region_as_kill},
    {"delete-char", f_delete_char},
    {"delete-horizontal-space", f_delete_horizontal_space},
    {"downcase-word", f_downcase_word},
    {"end-of-line", f_end_of_line},
    {"exchange-point-and-mark", f_exchange_point_and_mark},
    {"forward-backward-delete-char", f_forward_backward_delete_char},
    {"forward-byte", f_forward_byte},
    {"forward-char", f_forward_char},
    {"forward-word", f_forward_word},
    {"history-and-alias-expand-line", f_history_and_alias_expand_line},
    {"history-expand-line", f_history_expand_line},
    {"insert-comment", f_comment},
    {"kill-line", f_kill_line},
    {"kill-region", f_kill_region},
    {"kill-whole-line", f_kill_whole_line},
    {"kill-word", f_kill_word},
    {"magic-space", f_magic_space},
    {"next-screen-line", f_next_screen_line},
    {"overwrite-mode", f_overwrite_mode},
    {"previous-screen-line", f_previous_screen_line},
    {"quoted-insert", f_quoted_insert},
    {"redraw-current-line", f_redraw},
    {"revert-line", f_revert_line},
    {"self-insert", f_self_insert},
    {"set-mark", f_set_mark},
    {"shell-backward-kill-word", f_shell_backward_kill_word},
    {"shell-backward-word", f_shell_backward_word},
    {"shell-expand-line", f_shell_expand},
    {"shell-forward-word", f_shell_forward_word},
    {"shell-kill-word", f_shell_kill_word},
    {"shell-transpose-words", f_shell_transpose_words},
    {"spell-correct-word", f_spell},
    {"tab-insert", f_tab_insert},
    {"tilde-expand", f_tilde_expand},
    {"transpose-chars", f_transpose_chars},
    {"transpose-words", f_transpose_words},
    {"undo", f_undo},
    {"unix-filename-rubout", f_unix_filename_rubout},
    {"unix-line-discard", f_backward_kill_line},
    {"unix-word-rubout", f_unix_word_rubout},
    {"upcase-word", f_upcase_word},
    {"yank", f_yank},
    {"yank-pop", f_yank_pop},
};

} // namespace

// Adds text to the ring, joining it to the newest entry when the previous command also killed.
// Killing "bar" and then "foo " backwards gives the single entry "foo bar". Empty text returns
// before killed is set, so it does not count as a kill.
void kill_add(Editor& e, std::string_view text, bool prepend) {
    if (text.empty()) return;
    e.killed = true;
    auto& ring = kill_ring(e);
    if (e.prev_killed && !ring.empty()) {
        std::string& top = ring.back();
        // An entry is not grown beyond kMax_Line: the ring stays as it is, while killed remains
        // set.
        if (top.size() + text.size() > kMax_Line) return;
        top = prepend ? std::string(text) + top : top + std::string(text);
        return;
    }
    // Making room before adding keeps the ring within its limit.
    if (ring.size() >= kKill_Ring_Max) ring.erase(ring.begin());
    ring.emplace_back(text);
}

Rl_Command rl_edit_command(std::string_view name) { return rl_find_named<kCommands>(name); }

} // namespace kivosh
