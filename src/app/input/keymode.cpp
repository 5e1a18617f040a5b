// Key mode: a cursor moved through a split's screen and scroll-back by the keyboard, selecting
// in character, line or block visual mode, searching with the find bar and copying, in the
// standard, vim or emacs key set of the `key_style` setting. Special keys come through
// keymode_key, typed letters through key_mode_key; key_mode_tick makes the copy a yank asked
// for. Entry points: key_mode_enter, key_mode_leave, keymode_key, key_mode_key, key_mode_tick,
// key_mode_state. Covered by src/app/input/test/keymode_test.cpp and
// src/app/program/test/windows_window_test.py.
#include <algorithm>
#include <cwctype>

#include "base/text.h"
#include "keymap/keymap.h"
#include "src/app/core/app.h"
#include "src/app/find/find_bar.h"
#include "src/app/input/input.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

// The window system's modifier bits.
constexpr int mod_shift = 1, mod_ctrl = 2, mod_alt = 4, mod_super = 8;
// A yank's selection of a split in the session host arrives later: it is waited for this long.
constexpr int64_t copy_wait_ns = 2'000'000'000;

enum class Style : uint8_t { Standard, Vim, Emacs };

// Any value other than the two named here reads as Vim, not just the empty one.
Style style_of(App& app) {
    const std::string& v = app.settings.vars.key_style; // empty reads as vim
    return v == "standard" ? Style::Standard : v == "emacs" ? Style::Emacs : Style::Vim;
}

// The split's view: columns C, rows R, top line T, lines scrolled back B and the scroll-back's
// length L, with the top line of the cells as last drawn (drawn_T, drawn_B).
struct View {
    int64_t C = 1, R = 1, T = 0, B = 0, L = 0, drawn_T = 0, drawn_B = 0;
    const term::Snapshot* snap = nullptr;
    int64_t first() const { return T + B - L; }
    int64_t last() const { return T + B + R - 1; }
};

// The view as last drawn, or, until a frame has drawn the scroll a key asked for, where that
// scroll put it: keys that come before that frame (typed fast, or given together through the
// control port) move from there.
View view_of(App& app, Pane& p) {
    View v;
    const term::Snapshot* s = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    // Without a snapshot the defaults stand: one cell, with first() and last() both 0, which still
    // gives into_view valid bounds to clamp to.
    if (!s) return v;
    v.snap = s;
    v.C = std::max<int64_t>(s->cols, 1);
    v.R = std::max<int64_t>(s->rows, 1);
    v.T = v.drawn_T = (int64_t)s->top_line;
    v.B = v.drawn_B = s->scroll_offset;
    v.L = s->sb_lines;
    Key_Mode& k = p.keys;
    // placed_from_top and placed_from_back name the place on screen when the scroll was asked for.
    // While the snapshot still shows it, the asked place counts; once it shows another, the
    // snapshot is believed again. drawn_T and drawn_B keep the snapshot's own place, since its
    // cells belong to that.
    if (k.placed) {
        if (v.T == k.placed_from_top && v.B == k.placed_from_back)
            v.T = k.placed_top, v.B = k.placed_back;
        else k.placed = false;
    }
    return v;
}

// The code points of a visible line, trailing blanks dropped (empty cells count as blanks).
std::u32string row_text(const View& v, int64_t line) {
    std::u32string out;
    // A line outside the drawn screen, or one the cell array does not reach in full, reads as
    // empty. The index counts from drawn_T, not T, which may name a scroll whose cells are not
    // here yet.
    if (!v.snap || line < v.drawn_T || line >= v.drawn_T + v.R ||
        (line - v.drawn_T + 1) * v.snap->cols > v.snap->cells.len)
        return out;
    const term::Cell* row = v.snap->cells.data + (line - v.drawn_T) * v.snap->cols;
    // One character a cell, so an index into the text is also a column; the word moves and the
    // searches within a line rely on that.
    for (int64_t c = 0; c < v.snap->cols; ++c) out += row[c].cp > 0 ? (char32_t)row[c].cp : U' ';
    while (!out.empty() && out.back() == U' ') out.pop_back();
    return out;
}

enum class Class : uint8_t { Space, Word, Other };

// With `big` (the W, E and B keys) whatever is not blank is one class, so "a.b" is a single word;
// without it, it is three runs.
Class class_of(char32_t c, bool big) {
    if (c == U' ' || c == U'\t') return Class::Space;
    if (big) return Class::Word;
    bool word = (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                c == U'_' || c == U'\u00b9' || c == U'\u00b2' || c == U'\u00b3' ||
                (c >= 256 && std::iswalnum((wint_t)c));
    return word ? Class::Word : Class::Other;
}

// May be null, so each caller tests it.
term::Session* session_of(Pane& p) { return p.session.load(); }

// Rebuilds the session's selection from the anchor and the cursor on each call. Doing nothing
// without a visual mode leaves a yank's selection alone while its copy is pending.
void select_apply(Pane& p, const View& v) {
    term::Session* s = session_of(p);
    Key_Mode& k = p.keys;
    if (!s || k.visual == Key_Visual::None) return;
    using Op = term::Select_Op;
    if (k.visual == Key_Visual::Line) {
        term::session_select(
            *s, Op{Op::Start, std::min(k.anchor_line, k.line), 0, term::Select_Mode::Cell});
        term::session_select(*s, Op{Op::Extend, std::max(k.anchor_line, k.line),
                                    std::max<int64_t>(v.C - 1, 0), term::Select_Mode::Cell});
        return;
    }
    term::Select_Mode mode =
        k.visual == Key_Visual::Block ? term::Select_Mode::Block : term::Select_Mode::Cell;
    term::session_select(*s, Op{Op::Start, k.anchor_line, k.anchor_col, mode});
    term::session_select(*s, Op{Op::Extend, k.line, k.col, mode});
}

void selection_clear(Pane& p) {
    if (term::Session* s = session_of(p))
        term::session_select(*s, term::Select_Op{term::Select_Op::Clear});
}

// The cursor kept inside the text, the view moved to show it, the selection drawn again.
void into_view(App& app, Window& w, Pane& p) {
    // Motions may set a line or column out of range and count on this to bring it back. The line
    // is held to the whole text, not to the screen, so a move past the screen's edge scrolls.
    View v = view_of(app, p);
    Key_Mode& k = p.keys;
    k.line = std::clamp(k.line, v.first(), std::max(v.first(), v.last()));
    k.col = std::clamp<int64_t>(k.col, 0, std::max<int64_t>(v.C - 1, 0));
    k.follow_view = false;
    if (term::Session* s = session_of(p)) {
        int64_t top = v.T;
        if (k.line < v.T) top = k.line;
        else if (k.line >= v.T + v.R) top = k.line - v.R + 1;
        if (top != v.T) {
            int64_t back = std::clamp<int64_t>(v.T + v.B - top, 0, v.L);
            if (back == 0) term::session_scroll_bottom(*s);
            else term::session_scroll_to(*s, back);
            p.scrolled_ns = monotonic_ns();
            // Kept for view_of, as the next key may come before a frame has drawn this scroll.
            // Keys between two frames note the same drawn place with a new target, so three Page
            // Ups add up instead of each starting from the same top.
            k.placed = true;
            k.placed_top = v.T + v.B - back, k.placed_back = back;
            k.placed_from_top = v.drawn_T, k.placed_from_back = v.drawn_B;
        }
    }
    select_apply(p, v);
    w.dirty = true;
}

// The mode already on turns off; another mode starts a new selection at the cursor, so going from
// Char to Line drops the old anchor.
void visual_toggle(App& app, Window& w, Pane& p, Key_Visual mode) {
    Key_Mode& k = p.keys;
    if (k.visual == mode) {
        k.visual = Key_Visual::None;
        selection_clear(p);
    } else {
        k.visual = mode;
        k.anchor_line = k.line, k.anchor_col = k.col;
        select_apply(p, view_of(app, p));
    }
    w.dirty = true;
}

// Asks for the copy that key_mode_tick makes; with nothing selected, the cursor's line is taken.
// The visual mode ends here but the session keeps its selection, because the tick has to read the
// text from it before clearing it.
void yank(App& app, Window& w, Pane& p) {
    Key_Mode& k = p.keys;
    if (k.visual == Key_Visual::None) {
        k.visual = Key_Visual::Line;
        k.anchor_line = k.line, k.anchor_col = k.col;
        select_apply(p, view_of(app, p));
    }
    k.copy_request = true;
    k.copy_asked_ns = monotonic_ns();
    k.visual = Key_Visual::None;
    w.dirty = true;
}

// Passes the run under the cursor, then the blanks after it. On "foo.bar baz" the columns go 0, 3,
// 4, 8; with `big`, 0 goes straight to 8.
void word_forward(const View& v, Key_Mode& k, bool big) {
    std::u32string t = row_text(v, k.line);
    int64_t n = (int64_t)t.size(), c = k.col;
    if (c < n) {
        Class cl = class_of(t[(size_t)c], big);
        while (c < n && class_of(t[(size_t)c], big) == cl) ++c;
        while (c < n && class_of(t[(size_t)c], big) == Class::Space) ++c;
    }
    if (c < n) {
        k.col = std::min<int64_t>(c, v.C - 1);
        return;
    }
    // No word is left on this line, so the cursor goes to the next line's first character, or to
    // column 0 when that line is blank.
    if (k.line < v.last()) {
        ++k.line;
        std::u32string next = row_text(v, k.line);
        int64_t f = 0;
        while (f < (int64_t)next.size() && next[(size_t)f] == U' ') ++f;
        k.col = f;
    } else {
        // On the last line the cursor stops just past the text, or in the last column when the
        // text fills the row.
        k.col = std::min<int64_t>(n, v.C - 1);
    }
}

void word_end(const View& v, Key_Mode& k, bool big) {
    for (int tries = 0; tries < 2; ++tries) {
        // The first round starts one cell on, so a cursor already at a word's end goes to the next
        // end: on "foo bar", 2 goes to 6. The second round takes the following line from its
        // column 0.
        std::u32string t = row_text(v, k.line);
        int64_t n = (int64_t)t.size(), c = tries == 0 ? k.col + 1 : 0;
        while (c < n && class_of(t[(size_t)c], big) == Class::Space) ++c;
        if (c < n) {
            Class cl = class_of(t[(size_t)c], big);
            while (c + 1 < n && class_of(t[(size_t)c + 1], big) == cl) ++c;
            k.col = c;
            return;
        }
        if (k.line >= v.last()) return;
        ++k.line;
    }
}

void word_back(const View& v, Key_Mode& k, bool big) {
    // From column 0 the search goes on in the line above: the column is set one past its text, and
    // the step back below lands on its last character.
    if (k.col == 0 && k.line > v.first()) {
        --k.line;
        k.col = (int64_t)row_text(v, k.line).size();
    }
    std::u32string t = row_text(v, k.line);
    int64_t c = std::min<int64_t>(k.col, (int64_t)t.size()) - 1;
    while (c >= 0 && class_of(t[(size_t)c], big) == Class::Space) --c;
    // With nothing but blanks before the cursor it stops at column 0 of this line and does not go
    // on to the one above.
    if (c < 0) {
        k.col = 0;
        return;
    }
    // Back to the first cell of the run: on "foo bar", 5 goes to 4 and 4 goes to 0.
    Class cl = class_of(t[(size_t)c], big);
    while (c > 0 && class_of(t[(size_t)c - 1], big) == cl) --c;
    k.col = c;
}

int64_t text_end(const View& v, int64_t line) {
    return std::max<int64_t>((int64_t)row_text(v, line).size() - 1, 0);
}

void find_step_key(App& app, Window& w, Pane& p, bool back) {
    Find_State* f = p.find.get();
    if (!f || f->order.empty()) return;
    const int64_t n = (int64_t)f->order.size();
    if (f->current < 0) f->current = n - 1;
    else f->current = (f->current + (back ? n - 1 : 1)) % n;
    find_show_match(app, p);
    p.keys.follow_view = true;
    w.dirty = true;
}

void find_open_follow(App& app, Window& w, Pane& p) {
    find_open(app, w, p);
    p.keys.follow_view = true;
}

// `*` and `#`: the find bar opened afresh on the run of characters of one class around the
// cursor (a word, or a run of punctuation); nothing beyond the line's text or on a blank.
void find_open_word(App& app, Window& w, Pane& p) {
    const View v = view_of(app, p);
    const Key_Mode& k = p.keys;
    const std::u32string t = row_text(v, k.line);
    if (k.col < 0 || k.col >= (int64_t)t.size()) return;
    const Class cl = class_of(t[(size_t)k.col], false);
    if (cl == Class::Space) return;
    // `to` is one past the run: on "a == b" with the cursor in column 3 the run is 2 to 4, and the
    // bar gets "==".
    size_t from = (size_t)k.col, to = (size_t)k.col + 1;
    while (from > 0 && class_of(t[from - 1], false) == cl) --from;
    while (to < t.size() && class_of(t[to], false) == cl) ++to;
    if (p.find) find_close(app, p);
    find_open(app, w, p);
    const int64_t now = monotonic_ns();
    for (size_t i = from; i < to; ++i) (void)find_char(w, (uint32_t)t[i], now);
    p.keys.follow_view = true;
}

} // namespace

// Entering again while on changes nothing, so the cursor and selection stay. A count or waiting
// letter from last time is dropped; marks are touched neither here nor in key_mode_leave, so they
// outlast both.
void key_mode_enter(App& app, Window& w, Pane& p) {
    Key_Mode& k = p.keys;
    if (k.on) return;
    View v = view_of(app, p);
    k.on = true;
    k.visual = Key_Visual::None;
    k.count = 0;
    k.pending = 0;
    int64_t row = v.snap ? v.snap->cursor_row : 0;
    k.line = std::min(v.T + row, v.last());
    k.col = v.snap ? v.snap->cursor_col : 0;
    w.dirty = true;
}

void key_mode_leave(App& app, Pane& p) {
    Key_Mode& k = p.keys;
    if (!k.on) return;
    k.on = false;
    // After a yank the visual mode is None, so leaving does not clear the selection that
    // key_mode_tick still has to copy.
    if (k.visual != Key_Visual::None) selection_clear(p);
    if (term::Session* s = session_of(p)) term::session_scroll_bottom(*s);
    k.visual = Key_Visual::None;
    // The scroll to the live screen replaces the place a key asked for; left set, view_of could go
    // on reporting that place.
    k.placed = false;
    if (Window* w = window_of(&p)) w->dirty = true;
    (void)app;
}

// The cases move the cursor freely, and `moved` sends it through into_view at the end. A key that
// passes the two tests below is taken even when no case knows it, so it does not go on to the
// split's program.
bool keymode_key(App& app, Window& w, int key, int mods) {
    Pane* pp = w.focused;
    if (!pp || !pp->keys.on || pp->find) return false;
    if ((mods & mod_super) || ((mods & mod_shift) && (mods & mod_ctrl))) return false;
    Pane& p = *pp;
    Key_Mode& k = p.keys;
    const Style st = style_of(app);
    View v = view_of(app, p);
    const int64_t page = v.R;
    // Ctrl with Alt is not `ctrl`, so Vim's chords pass it by; the Emacs branch tests the Ctrl bit
    // itself and takes it with or without Alt.
    const bool ctrl = (mods & mod_ctrl) && !(mods & mod_alt), alt = (mods & mod_alt) != 0;
    const bool shift = (mods & mod_shift) != 0;
    w.dirty = true;
    bool moved = true;
    auto leave = [&] {
        key_mode_leave(app, p);
        moved = false;
    };
    switch (key) {
    case keymap::key_left:
    case keymap::key_right:
    case keymap::key_up:
    case keymap::key_down:
        // The anchor is set before the move, so the selection starts at the cell the cursor
        // leaves. Later arrows extend it without Shift too, as the visual mode stays on.
        if (st == Style::Standard && shift && k.visual == Key_Visual::None) {
            k.visual = Key_Visual::Char;
            k.anchor_line = k.line, k.anchor_col = k.col;
        }
        if (key == keymap::key_left) --k.col;
        else if (key == keymap::key_right) ++k.col;
        else if (key == keymap::key_up) --k.line;
        else ++k.line;
        break;
    case keymap::key_page_up: k.line -= page; break;
    case keymap::key_page_down: k.line += page; break;
    case keymap::key_home: k.col = 0; break;
    case keymap::key_end: k.col = text_end(v, k.line); break;
    // One layer a press: first the selection, then a letter waiting for its second key, and with
    // neither, key mode itself.
    case keymap::key_escape:
        moved = false;
        if (k.visual != Key_Visual::None) {
            k.visual = Key_Visual::None;
            selection_clear(p);
        } else if (k.pending) {
            k.pending = 0;
        } else {
            leave();
        }
        break;
    case keymap::key_enter:
    case keymap::key_kp_enter:
        moved = false;
        if (st == Style::Standard) yank(app, w, p);
        break;
    default: {
        moved = false;
        const int upper = key >= 'a' && key <= 'z' ? key - 32 : key;
        // In the Emacs set this chord does nothing, but it is still taken.
        if (ctrl && upper == 'C') {
            if (st == Style::Standard) yank(app, w, p);
            else if (st == Style::Vim) leave();
        } else if (st == Style::Vim && ctrl) {
            moved = true;
            switch (upper) {
            case 'B': k.line -= page; break;
            case 'F': k.line += page; break;
            case 'D': k.line += page / 2; break;
            case 'U': k.line -= page / 2; break;
            case 'V':
                visual_toggle(app, w, p, Key_Visual::Block);
                moved = false;
                break;
            default: moved = false; break;
            }
        } else if (st == Style::Emacs && (mods & mod_ctrl)) {
            moved = true;
            switch (upper) {
            case 'B': --k.col; break;
            case 'F': ++k.col; break;
            case 'V': k.line += page; break;
            case 'A': k.col = 0; break;
            case 'E': k.col = text_end(v, k.line); break;
            case 'N': ++k.line; break;
            case 'P': --k.line; break;
            case keymap::key_space:
                visual_toggle(app, w, p, Key_Visual::Char);
                moved = false;
                break;
            case 'G': leave(); break;
            case 'R':
            case 'S':
                find_open_follow(app, w, p);
                moved = false;
                break;
            default: moved = false; break;
            }
        } else if (st == Style::Emacs && alt) {
            moved = true;
            switch (upper) {
            // Shift is not looked at, so the comma and period keys work with or without it. The
            // column stays.
            case keymap::key_comma: k.line = v.first(); break;
            case keymap::key_period: k.line = v.last(); break;
            case 'B': word_back(v, k, false); break;
            case 'F': word_forward(v, k, false); break;
            case 'V': k.line -= page; break;
            case 'W':
                yank(app, w, p);
                moved = false;
                break;
            default: moved = false; break;
            }
        }
        // Ctrl and Alt chords are never typed as well.
        if (mods & (mod_ctrl | mod_alt)) app.wins.suppress_char = true;
        break;
    }
    }
    if (moved && k.on) into_view(app, w, p);
    return true;
}

bool key_mode_key(App& app, Window& w, uint32_t cp) {
    Pane* pp = w.focused;
    if (!pp || !pp->keys.on || pp->find) return false;
    // The other two sets have no typed letters, yet the character is taken, so typing in key mode
    // does not reach the program.
    if (style_of(app) != Style::Vim) return true;
    Pane& p = *pp;
    Key_Mode& k = p.keys;
    View v = view_of(app, p);
    w.dirty = true;
    const int64_t n = std::max<int64_t>(k.count, 1);
    // The waiting letter is cleared as it is read, so one character settles it whether it fits or
    // not. This comes ahead of the count, so a digit can be a target: f then 3 looks for a 3.
    if (uint32_t pending = std::exchange(k.pending, 0)) {
        std::u32string t = row_text(v, k.line);
        if (pending == 'f' || pending == 't') {
            for (int64_t c = k.col + 1; c < (int64_t)t.size(); ++c)
                if (t[(size_t)c] == cp) {
                    // On "a=b;c" from column 0, f and a semicolon give column 3, while t stops one
                    // short at 2. Without a match the cursor stays.
                    k.col = pending == 't' ? c - 1 : c;
                    break;
                }
        } else if (pending == 'F' || pending == 'T') {
            for (int64_t c = std::min<int64_t>(k.col, (int64_t)t.size()) - 1; c >= 0; --c)
                if (t[(size_t)c] == cp) {
                    k.col = pending == 'T' ? c + 1 : c;
                    break;
                }
        } else if (pending == 'g') {
            // Lines count from the oldest one held: 5gg goes to first() + 4, plain gg to first().
            if (cp == 'g') k.line = v.first() + n - 1;
            k.count = 0;
        } else if (cp >= 'a' && cp <= 'z') {
            // One mark for each letter a to z, kept by line number. A mark whose line has since
            // left the scroll-back takes the cursor to the oldest line held, through into_view's
            // clamp.
            const size_t m = cp - 'a';
            if (pending == 'm') {
                k.mark_line[m] = k.line, k.mark_col[m] = k.col, k.mark_set[m] = true;
            } else if (pending == '\'' && k.mark_set[m]) {
                k.line = k.mark_line[m], k.col = k.mark_col[m];
            }
        }
        into_view(app, w, p);
        return true;
    }
    // After another digit 0 belongs to the count, so 1, 0, j moves ten lines; alone it falls to
    // the switch below and means the line's start.
    if ((cp >= '1' && cp <= '9') || (cp == '0' && k.count > 0)) {
        // The cap keeps this product, and the sums with line numbers, far inside 64 bits.
        k.count = std::min<int64_t>(k.count * 10 + (cp - '0'), 1'000'000'000);
        return true;
    }
    bool moved = true;
    switch (cp) {
    case '0': k.col = 0; break;
    case '^': {
        std::u32string t = row_text(v, k.line);
        int64_t c = 0;
        while (c < (int64_t)t.size() && t[(size_t)c] == U' ') ++c;
        k.col = c;
        break;
    }
    case '$': k.col = text_end(v, k.line); break;
    case 'h': k.col -= n; break;
    case 'l': k.col += n; break;
    case 'j': k.line += n; break;
    case 'k': k.line -= n; break;
    case 'w':
    case 'W':
        for (int64_t i = 0; i < n; ++i) word_forward(v, k, cp == 'W');
        break;
    case 'e':
    case 'E':
        for (int64_t i = 0; i < n; ++i) word_end(v, k, cp == 'E');
        break;
    case 'b':
    case 'B':
        for (int64_t i = 0; i < n; ++i) word_back(v, k, cp == 'B');
        break;
    // With first() at 200, 5G goes to 204; without a count it is the last line of the live screen.
    case 'G': k.line = k.count > 0 ? v.first() + k.count - 1 : v.last(); break;
    // H, M and L go by the view's top, which may be a scroll not drawn yet. With T 100 and R 24
    // they give 100, 112 and 123.
    case 'H': k.line = v.T; break;
    case 'M': k.line = v.T + v.R / 2; break;
    case 'L': k.line = v.T + v.R - 1; break;
    case 'f':
    case 'F':
    case 't':
    case 'T':
    case 'g':
    case 'm':
    // Returning here skips the count's reset below, so the 5 of 5gg is still there when the second
    // g comes.
    case '\'': k.pending = cp; return true;
    case 'v':
        visual_toggle(app, w, p, Key_Visual::Char);
        moved = false;
        break;
    case 'V':
        visual_toggle(app, w, p, Key_Visual::Line);
        moved = false;
        break;
    case 'y':
        yank(app, w, p);
        moved = false;
        break;
    case 'q':
        key_mode_leave(app, p);
        moved = false;
        break;
    case '/':
    case '?':
        find_open_follow(app, w, p);
        moved = false;
        break;
    case 'n':
    case 'N':
        find_step_key(app, w, p, cp == 'N');
        moved = false;
        break;
    case '*':
    case '#':
        find_open_word(app, w, p);
        moved = false;
        break;
    default: moved = false; break;
    }
    if (cp != 'g' && cp != 'G') {
        if (moved) k.count = 0;
    } else if (cp == 'G') {
        k.count = 0;
    }
    if (moved) into_view(app, w, p);
    return true;
}

// Goes over the splits whether or not they are focused or in key mode, so a yank completes after
// either has changed.
void key_mode_tick(App& app) {
    for (Pane* p : app.wins.panes) {
        Key_Mode& k = p->keys;
        if (!k.copy_request) continue;
        term::Session* s = session_of(*p);
        std::string text = s ? term::remote_selection_text(*s) : std::string();
        // Empty text may mean that the session host has not answered yet, so the request stays for
        // a later call until copy_wait_ns has passed. After that the clipboard keeps what it had
        // and the selection goes. A split without a session does not wait.
        if (text.empty() && s && monotonic_ns() - k.copy_asked_ns < copy_wait_ns) continue;
        k.copy_request = false;
        if (!text.empty()) clip_set(app, text);
        selection_clear(*p);
        if (Window* w = window_of(p)) w->dirty = true;
    }
}

std::string key_mode_state(App& app, Pane& p) {
    const Key_Mode& k = p.keys;
    // While a scroll is not drawn yet this is the place asked for, the same one the next key
    // starts from.
    View v = view_of(app, p);
    // Indexed by Key_Visual's number, so the names must stand in that enum's order.
    static const char* const visual_names[] = {"None", "Char", "Line", "Block"};
    const Style st = style_of(app);
    return base::str_printf(
        "on %s\nstyle %s\nrow %lld\nline %lld\ncol %lld\nvisual %s\ntop %lld\nback %lld\n",
        k.on ? "true" : "false",
        st == Style::Standard ? "standard"
        : st == Style::Emacs  ? "emacs"
                              : "vim",
        (long long)(k.line - v.T), (long long)k.line, (long long)k.col, visual_names[(int)k.visual],
        (long long)v.T, (long long)v.B);
}

} // namespace app
