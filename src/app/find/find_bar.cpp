// The find bar's state and keys: opening and closing, typing with the search restarted after a
// pause, the option keys, stepping between matches and scrolling the current one into view,
// merging the session's result batches and the status line. Entry points in find_bar.h.
// Covered by src/app/find/test/find_bar_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#include "src/app/find/find_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "keymap/keymap.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

// Keeps one search per split, from typed text to a highlighted match in view. Edits only mark the
// state as pending; find_merge, called again and again, starts the search once typing has paused,
// takes the session's result batches and picks the current match. The matches are sorted from
// oldest line to newest, and `order` holds the indexes of those that can be stepped to, so the two
// must be rebuilt together. Closing the bar destroys its state, so no reference to it may be used
// afterwards.
term::Session* session_of(Pane& p) { return p.session.load(); }

// Each edit moves the time forward, so the search waits for a full pause after the last one.
void edited(Find_State& f, int64_t now_ns) {
    f.edit_pending = true;
    f.edited_at = now_ns;
}

void insert_text(Find_State& f, std::string_view t, int64_t now_ns) {
    if (t.empty()) return;
    // The caret is a byte offset, brought back into range here because the text may have been
    // replaced since it was set.
    f.caret = std::clamp<int64_t>(f.caret, 0, (int64_t)f.text.size());
    f.text.insert((size_t)f.caret, t);
    f.caret += (int64_t)t.size();
    edited(f, now_ns);
}

bool has_matches(const Find_State& f) { return !f.order.empty(); }

// The next control of the Tab cycle; Prev and Next are passed over without matches.
Find_Ctl ctl_step(const Find_State& f, Find_Ctl from, int dir) {
    // Controls are numbered from 1, so the step is taken on i - 1 and wraps both ways: back from 1
    // gives find_ctl_count. Anything out of range starts from 1.
    int i = (int)from;
    if (i < 1 || i > find_ctl_count) i = 1;
    for (int k = 0; k < find_ctl_count; ++k) {
        i = (i - 1 + dir + find_ctl_count) % find_ctl_count + 1;
        Find_Ctl c = (Find_Ctl)i;
        if ((c == Find_Ctl::Prev || c == Find_Ctl::Next) && !has_matches(f)) continue;
        return c;
    }
    return Find_Ctl::Field;
}

// Only a bar that holds the keyboard counts; an open bar without it lets keys and text pass.
Pane* focused_bar_pane(Window& w) {
    Pane* p = w.focused;
    return p && p->find && p->find->keyboard ? p : nullptr;
}

// Restarts at once instead of waiting for the typing pause, since the old matches were found under
// other rules.
void option_flip(Pane& p, uint8_t bit, int64_t now_ns) {
    p.find->options ^= bit;
    find_restart(p, now_ns);
}

} // namespace

// Finds the character that ends at byte `at` by trying starts one to four bytes back and taking
// the one whose decoding ends exactly there. For a two-byte character ending at 2, start 1 is
// invalid and start 0 fits, giving length 2. Bytes that fit nothing count as length 1, so
// backspace can still remove them one by one; at the start of the text the length is 0.
uint32_t char_len_at(std::string_view text, int64_t at, int* len) {
    if (at <= 0 || at > (int64_t)text.size()) {
        *len = 0;
        return base::replacement_char;
    }
    for (int64_t start = at - 1; start >= 0 && start >= at - 4; --start) {
        base::Utf8_Decoded d = base::utf8_decode(text, (size_t)start);
        if (d.valid && start + (int64_t)d.len == at) {
            *len = (int)d.len;
            return d.cp;
        }
    }
    *len = 1;
    return base::replacement_char;
}

// Opening a bar that is already open keeps its text and matches, and just gives it the keyboard
// with the caret at the end.
void find_open(App& app, Window& w, Pane& p) {
    (void)app;
    if (!p.find) p.find = std::make_unique<Find_State>();
    Find_State& f = *p.find;
    f.keyboard = true;
    f.focused = Find_Ctl::Field;
    f.focus_ring = false;
    f.caret = (int64_t)f.text.size();
    w.dirty = true;
}

void find_close(App& app, Pane& p) {
    (void)app;
    if (!p.find) return;
    // The session's search is stopped before the state goes, as nothing would take its results any
    // more.
    if (term::Session* s = session_of(p)) term::session_find_stop(*s, term::Find_Slot::View);
    p.find.reset();
    if (Window* w = window_of(&p)) w->dirty = true;
}

// Needs p.find to be set. All results are dropped first, so callers find no match to step to until
// find_merge has taken a new batch.
void find_restart(Pane& p, int64_t now_ns) {
    Find_State& f = *p.find;
    f.edit_pending = false;
    f.matches.clear();
    f.order.clear();
    f.current = -1;
    f.total = 0;
    f.done = f.capped = false;
    f.error.clear();
    f.navigated = false;
    term::Session* s = session_of(p);
    if (!s) return;
    // An empty text counts as a finished search with id 0, which find_merge takes as nothing to
    // poll.
    if (f.text.empty()) {
        term::session_find_stop(*s, term::Find_Slot::View);
        f.search_id = 0;
        f.done = true;
        return;
    }
    uint8_t flags = 0;
    if (f.options & Find_Case) flags |= term::Find_Match_Case;
    if (f.options & Find_Regex) flags |= term::Find_Use_Regex;
    if (f.options & Find_Word) flags |= term::Find_Whole_Word;
    f.search_id = term::session_find(*s, f.text, flags, term::Find_Slot::View);
    // Remembered so that find_merge can tell when the split has got another session.
    f.session = s;
    f.started_at = now_ns;
}

Find_State* find_keyboard(Window& w) {
    Pane* p = focused_bar_pane(w);
    return p ? p->find.get() : nullptr;
}

bool find_char(Window& w, uint32_t cp, int64_t now_ns) {
    Find_State* f = find_keyboard(w);
    if (!f) return false;
    f->focused = Find_Ctl::Field;
    f->focus_ring = false;
    // Control characters are swallowed, though they still move the focus back to the field.
    if (cp < 32) return true;
    std::string t;
    base::utf8_append(t, cp);
    insert_text(*f, t, now_ns);
    w.dirty = true;
    w.last_activity = now_ns;
    return true;
}

bool find_paste(Window& w, std::string_view clipboard, int64_t now_ns) {
    Find_State* f = find_keyboard(w);
    if (!f) return false;
    if (f->focused == Find_Ctl::Field) {
        // Only the first line is pasted: "ab\ncd" inserts "ab". Without a line break find_first_of
        // gives npos and the whole text goes in.
        insert_text(*f, clipboard.substr(0, clipboard.find_first_of("\r\n")), now_ns);
        w.dirty = true;
    }
    return true;
}

// Matches run from oldest to newest, so forward means a lower index, up the scroll-back, and back
// a higher one. With three matches and current at 2, forward goes to 1, then 0, then wraps to 2.
// Without a valid current match either direction lands on the newest.
void find_step(Find_State& f, bool back) {
    int64_t n = (int64_t)f.order.size();
    if (n == 0) return;
    if (f.current < 0 || f.current >= n) f.current = n - 1;
    else f.current = back ? (f.current + 1) % n : (f.current - 1 + n) % n;
    // From here on find_current_pick holds the place instead of following the newest match.
    f.navigated = true;
}

void find_show_match(App& app, Pane& p) {
    Find_State& f = *p.find;
    // Cleared first, so a wait for the next drawing lasts only if this call asks for it again;
    // find_merge retries while it is set.
    f.show_pending = false;
    if (f.current < 0 || f.current >= (int64_t)f.order.size()) return;
    const termdraw::Find_Match& m = f.matches[(size_t)f.order[(size_t)f.current]];
    // Noted before any early return, because find_current_pick finds the place again by line and
    // column when new batches shift the indexes.
    f.current_line = m.line;
    f.current_column = m.first;
    term::Session* s = session_of(p);
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    if (!s || !snap || snap->alt_screen || snap->rows < 1) return;
    int64_t top = (int64_t)snap->top_line;
    // At the live end no line lies below the screen: the view has not drawn it yet, and where
    // it will stand is known once it has.
    if (snap->scroll_offset == 0 && m.line >= top + snap->rows) {
        f.show_pending = true;
        return;
    }
    // A match on the screen is in view unless the bar stands over it.
    auto under_bar = [&] {
        Window* w = window_of(&p);
        int cw = 0, ch = 0;
        if (w && app.wins.view.cell_size) app.wins.view.cell_size(app, *w, p, &cw, &ch);
        // Without a window or a known cell size the overlap cannot be worked out, and the match
        // counts as uncovered.
        if (!w || cw < 1 || ch < 1) return false;
        Find_Box bar = find_bar_card(app, *w, p);
        const Text_Origin o = split_text_origin(app, *w, p, (float)ch);
        float y0 = o.y + (float)((m.line - top) * ch), y1 = y0 + (float)ch;
        float x0 = o.x + (float)(m.first * cw), x1 = o.x + (float)(m.end * cw);
        // Two boxes overlap only if they do so on both axes; edges that merely touch do not count.
        return y0 < bar.y1 && y1 > bar.y0 && x0 < bar.x1 && x1 > bar.x0;
    };
    if (m.line >= top && m.line < top + snap->rows && !under_bar()) return;
    int64_t offset = snap->scroll_offset + top + snap->rows / 2 - m.line;
    offset = std::clamp<int64_t>(offset, 0, std::max<int64_t>(snap->sb_lines, 0));
    term::session_scroll_to(*s, offset);
    p.scroller_started = false; // the smooth scroller starts afresh from the new place
    p.scrolled_ns = monotonic_ns();
    if (Window* w = window_of(&p)) w->dirty = true;
}

void find_ctl_press(App& app, Window& w, Pane& p, Find_Ctl c, int64_t now_ns) {
    if (!p.find) return;
    switch (c) {
    case Find_Ctl::Case: option_flip(p, Find_Case, now_ns); break;
    case Find_Ctl::Regex: option_flip(p, Find_Regex, now_ns); break;
    case Find_Ctl::Word: option_flip(p, Find_Word, now_ns); break;
    case Find_Ctl::Prev:
    case Find_Ctl::Next:
        if (!has_matches(*p.find)) break;
        find_step(*p.find, c == Find_Ctl::Prev);
        find_show_match(app, p);
        break;
    // Returns because p.find is gone; find_close has already marked the window for drawing.
    case Find_Ctl::Close: find_close(app, p); return;
    default: break;
    }
    w.dirty = true;
}

bool find_key(App& app, Window& w, int key, int mods, int64_t now_ns) {
    Pane* p = focused_bar_pane(w);
    if (!p) return false;
    Find_State& f = *p->find;
    // Drops GLFW's Caps Lock and Num Lock bits, so the exact comparison with Alt below still holds
    // when a lock is on.
    const int m = mods & 0xF;
    if (m == glfw_mod_alt) {
        uint8_t bit = key == 'C' ? Find_Case : key == 'R' ? Find_Regex : key == 'W' ? Find_Word : 0;
        if (!bit) return false;
        option_flip(*p, bit, now_ns);
        w.dirty = true;
        return true;
    }
    const bool on_button = f.focused >= Find_Ctl::Case && f.focused <= Find_Ctl::Close;
    if (key == keymap::key_enter || key == keymap::key_kp_enter) {
        if (on_button) {
            // The button may be Close, which frees f, so nothing after this call may touch it.
            find_ctl_press(app, w, *p, f.focused, now_ns);
            return true;
        }
        // Enter cuts the typing pause short. The restart empties the matches, so this press only
        // starts the search and the next one can step.
        if (f.edit_pending) find_restart(*p, now_ns);
        if (has_matches(f)) {
            find_step(f, m & glfw_mod_shift);
            find_show_match(app, *p);
        }
        w.dirty = true;
        return true;
    }
    if (key == keymap::key_tab) {
        f.focused = ctl_step(f, f.focused, (m & glfw_mod_shift) ? -1 : 1);
        f.focus_ring = true;
        w.dirty = true;
        return true;
    }
    if (key == keymap::key_space && on_button) {
        find_ctl_press(app, w, *p, f.focused, now_ns);
        return true;
    }
    if (key == keymap::key_escape) {
        find_close(app, *p);
        return true;
    }
    // Tested after Enter, Tab and Escape, so those work with Control held, while other such chords
    // are left to the caller.
    if (m & (glfw_mod_control | glfw_mod_alt | glfw_mod_super)) return false;
    if (f.focused == Find_Ctl::Field) {
        int len = 0;
        f.caret = std::clamp<int64_t>(f.caret, 0, (int64_t)f.text.size());
        switch (key) {
        case keymap::key_backspace:
            char_len_at(f.text, f.caret, &len);
            if (len > 0) {
                f.text.erase((size_t)(f.caret - len), (size_t)len);
                f.caret -= len;
                edited(f, now_ns);
            }
            w.dirty = true;
            return true;
        case keymap::key_delete:
            if (f.caret < (int64_t)f.text.size()) {
                len = (int)base::utf8_decode(f.text, (size_t)f.caret).len;
                f.text.erase((size_t)f.caret, (size_t)len);
                edited(f, now_ns);
            }
            w.dirty = true;
            return true;
        case keymap::key_right:
            if (f.caret < (int64_t)f.text.size())
                f.caret += base::utf8_decode(f.text, (size_t)f.caret).len;
            w.dirty = true;
            return true;
        case keymap::key_left:
            char_len_at(f.text, f.caret, &len);
            f.caret -= len;
            w.dirty = true;
            return true;
        case keymap::key_home:
            f.caret = 0;
            w.dirty = true;
            return true;
        case keymap::key_end:
            f.caret = (int64_t)f.text.size();
            w.dirty = true;
            return true;
        default: break;
        }
    }
    // GLFW numbers its printable keys below 256, and their text comes through find_char. Other
    // keys are swallowed while the bar has the keyboard.
    return key >= 256;
}

bool find_merge_results(Find_State& f, term::Find_Out&& got) {
    // A batch of an earlier search may still arrive after a restart; its number no longer matches
    // and it is dropped. Zero never matches, as it stands for no search.
    if (got.generation == 0 || got.generation != f.search_id) return false;
    for (const term::Find_Match& m : got.matches)
        f.matches.push_back(
            termdraw::Find_Match{m.line, (int32_t)m.start, (int32_t)m.end, m.continued});
    // Batches need not arrive in line order, and both stepping and the "N of M" count rest on this
    // order.
    std::stable_sort(f.matches.begin(), f.matches.end(),
                     [](const termdraw::Find_Match& a, const termdraw::Find_Match& b) {
                         return a.line != b.line ? a.line < b.line : a.first < b.first;
                     });
    // Sorting moves the entries, so the indexes are made anew. Entries that continue another are
    // kept in matches but left out here, so a match in several pieces is one step.
    f.order.clear();
    for (size_t i = 0; i < f.matches.size(); ++i)
        if (!f.matches[i].continues) f.order.push_back((int64_t)i);
    f.total = got.total;
    f.done = got.done;
    f.capped = got.limited;
    if (!got.message.empty()) f.error = got.message;
    return true;
}

// Returns whether the bar's results changed. The order matters: a pending edit is turned into a
// search before polling, so the batch taken is checked against the new id.
bool find_merge(App& app, Pane& p, int64_t now_ns) {
    if (!p.find) return false;
    Find_State& f = *p.find;
    bool changed = false;
    if (f.show_pending) find_show_match(app, p);
    if (f.edit_pending && now_ns - f.edited_at >= find_pause_ns) {
        find_restart(p, now_ns);
        changed = true;
    }
    term::Session* s = session_of(p);
    // A split whose session was replaced (its session host went away) searches the new one:
    // the old search's numbers mean nothing there.
    if (s && f.search_id != 0 && f.session != s) {
        find_restart(p, now_ns);
        return true;
    }
    if (!s || f.search_id == 0) return changed;
    term::Find_Out got = term::session_find_take(*s, term::Find_Slot::View);
    if (!got.ready || !find_merge_results(f, std::move(got))) return changed;
    // Scrolls only while the person has not stepped; after that, new batches leave the view alone.
    if (find_current_pick(f)) find_show_match(app, p);
    return true;
}

// True means the newest match was picked and should be shown.
bool find_current_pick(Find_State& f) {
    if (f.order.empty()) {
        f.current = -1;
    } else if (f.navigated) {
        // New results do not move the person's place.
        int64_t n = (int64_t)f.order.size(), i = 0;
        while (i < n - 1) {
            const termdraw::Find_Match& m = f.matches[(size_t)f.order[(size_t)i]];
            if (m.line > f.current_line ||
                (m.line == f.current_line && m.first >= f.current_column))
                break;
            ++i;
        }
        f.current = i;
    } else {
        f.current = (int64_t)f.order.size() - 1;
        return true;
    }
    return false;
}

std::string find_status_text(const Find_State& f) {
    if (!f.error.empty()) return "Not a valid pattern: " + f.error;
    // Blank while an edit waits on a finished search, whose count would belong to the old text. A
    // search still running keeps showing its count.
    if (f.text.empty() || (f.edit_pending && (f.search_id == 0 || f.done))) return {};
    char buf[64];
    if (f.done) {
        if (f.total == 0) return "No matches";
        if (f.capped) {
            std::snprintf(buf, sizeof buf, "More than %d matches", 10000);
            return buf;
        }
        // Counted from the newest: with five matches, index 4 reads "1 of 5" and index 0 "5 of 5".
        if (f.current >= 0 && f.current < (int64_t)f.order.size()) {
            std::snprintf(buf, sizeof buf, "%lld of %lld",
                          (long long)((int64_t)f.order.size() - f.current), (long long)f.total);
            return buf;
        }
    }
    std::snprintf(buf, sizeof buf, "%lld found so far", (long long)f.total);
    return buf;
}

Find_Bar_Answer find_bar_command(App& app, Pane& p, std::span<const std::string> words) {
    if (!session_of(p)) return {false, "that split has no terminal yet"};
    uint8_t bits = 0;
    int step = 0; // 1 forward, -1 back
    const std::string* text = nullptr;
    for (const std::string& word : words) {
        if (word == "--regex") bits |= Find_Regex;
        else if (word == "--case") bits |= Find_Case;
        else if (word == "--word") bits |= Find_Word;
        else if (word == "--next") step = 1;
        else if (word == "--prev") step = -1;
        else if (word == "--close") {
            if (p.find) find_close(app, p);
            return {true, "closed"};
        } else if (!text) text = &word;
    }
    const int64_t now = monotonic_ns();
    bool made = false;
    if (!p.find) {
        if (Window* w = window_of(&p)) find_open(app, *w, p);
        else p.find = std::make_unique<Find_State>();
        made = true;
    }
    Find_State& f = *p.find;
    // A given text replaces the options as well, so a flag not named with it is turned off.
    if (text) {
        f.text = *text;
        f.caret = (int64_t)f.text.size();
        f.options = bits;
        // A new bar is searched even without a text, which settles it in the finished, empty
        // state.
        find_restart(p, now);
    } else if (made || (f.options | bits) != f.options) {
        // Without a text the options are only ever added.
        f.options |= bits;
        find_restart(p, now);
    }
    if (step != 0) {
        find_step(f, step < 0);
        if (f.current >= 0) find_show_match(app, p);
    }
    if (Window* w = window_of(&p)) w->dirty = true;
    return {true, find_bar_report(p)};
}

std::string find_bar_report(const Pane& p) {
    if (!p.find) return "closed";
    const Find_State& f = *p.find;
    auto on = [&](uint8_t bit) { return (f.options & bit) ? "on" : "off"; };
    return base::str_printf("split %lld: %s, case %s, regex %s, word %s, %s", (long long)p.id,
                            base::json_quote(f.text).c_str(), on(Find_Case), on(Find_Regex),
                            on(Find_Word), find_status_text(f).c_str());
}

} // namespace app
