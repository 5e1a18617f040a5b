// The line editor's core: each shell's editor state, raw mode, the edit buffer and its
// primitives, the layout of wrapped lines, the redraw and the loop of edit_line. Covered by
// tools/sh/edit/test/lineedit_test.cpp and tools/sh/edit/test/interactive_test.py.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "base/file.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// The modes of the terminal last put in raw mode, for a signal that ends the process while a
// line is edited (signals are the process's, so there is one such terminal).
std::atomic<int> g_signal_fd{-1};
struct termios g_signal_modes;

void release_state(Edit_Shared* p) { delete static_cast<Edit_State*>(p); }

const base::Unicode_Range kZero_Width[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}};

std::string num(int64_t v) { return std::to_string(v); }

// Where drawing `text` from the left edge leaves the cursor: a row filled to the last column
// counts as the start of the next row (drawing moves there itself, see finish_row).
Text_Pos pos_at(std::string_view text, int64_t w) {
    Text_Pos p = text_advance(text, {}, w);
    if (p.col >= w) p = Text_Pos{p.row + 1, 0};
    return p;
}

// Cursor motion between two positions of drawn text (the rows exist: they were drawn).
void move_cursor(std::string& out, Text_Pos from, Text_Pos to) {
    if (to.row < from.row) out += "\033[" + num(from.row - to.row) + "A";
    if (to.row > from.row) out += "\033[" + num(to.row - from.row) + "B";
    if (to.col == from.col) return;
    if (to.col == 0) out += '\r';
    else if (to.col < from.col) out += "\033[" + num(from.col - to.col) + "D";
    else out += "\033[" + num(to.col - from.col) + "C";
}

void undo_trim(Editor& e) {
    size_t drop = 0;
    while (e.undo_bytes > kMax_Undo_Bytes && drop + 1 < e.undo.size()) {
        e.undo_bytes -= e.undo[drop].text.size();
        ++drop;
    }
    if (drop) e.undo.erase(e.undo.begin(), e.undo.begin() + int64_t(drop));
}

} // namespace

// ---- the state ----

Edit_State& edit_own(Shell& sh) {
    Edit_Shared* p = sh.edit.get();
    if (p && sh.edit.sole()) return *static_cast<Edit_State*>(p);
    Edit_State* st = p ? new Edit_State(*static_cast<Edit_State*>(p)) : new Edit_State;
    st->release = release_state;
    sh.edit.reset(st);
    return *st;
}

const Edit_State& edit_view(Shell& sh) {
    if (Edit_Shared* p = sh.edit.get()) return *static_cast<const Edit_State*>(p);
    return edit_own(sh);
}

std::string ed_shell_var(Shell& sh, std::string_view name) {
    std::string v;
    if (!dynamic_var(sh, name, &v) && !var_lookup(sh, name, &v)) v.clear();
    return v;
}

// ---- terminal ----

bool tty_raw_on(Shell& sh) {
    Tty_State& tty = edit_own(sh).tty;
    if (tty.raw) return true;
    struct termios t;
    if (tcgetattr(tty.in, &t) != 0) return false;
    tty.saved = t;
    t.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~tcflag_t(INLCR | ICRNL | IXON);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(tty.in, TCSADRAIN, &t) != 0) return false;
    tty.raw = true;
    g_signal_fd.store(-1);
    g_signal_modes = tty.saved;
    g_signal_fd.store(tty.in);
    return true;
}

void tty_raw_off(Shell& sh) {
    Tty_State& tty = edit_own(sh).tty;
    if (!tty.raw) return;
    tcsetattr(tty.in, TCSADRAIN, &tty.saved);
    tty.raw = false;
    g_signal_fd.store(-1);
}

void tty_restore_for_signal() {
    int fd = g_signal_fd.exchange(-1);
    if (fd >= 0) tcsetattr(fd, TCSADRAIN, &g_signal_modes);
}

void tty_write(Shell& sh, std::string_view s) { (void)base::write_all(edit_view(sh).tty.out, s); }

void ed_write(Editor& e, std::string_view s) { (void)base::write_all(ed_state(e).tty.out, s); }

void bell(Editor& e) { ed_write(e, "\a"); }

int64_t term_width(Editor& e) {
    const Tty_State& tty = ed_state(e).tty;
    struct winsize ws;
    if (ioctl(tty.out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (ioctl(tty.in, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// ---- widths and layout ----

int char_width(uint32_t cp) {
    if (cp == 0) return 0;
    if (cp < 0x300) return 1;
    if (base::in_ranges(kZero_Width, cp)) return 0;
    // Wide as the terminal shows it (base's table), so the cursor lands where it draws.
    if (base::in_ranges(base::wide_ranges, base::wide_count, cp)) return 2;
    return 1;
}

Text_Pos text_advance(std::string_view t, Text_Pos p, int64_t w) {
    size_t i = 0, n = t.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == 0x1b) {
            if (i + 1 >= n) break;
            char k = t[i + 1];
            i += 2;
            if (k == '[') {
                while (i < n && !(t[i] >= 0x40 && t[i] <= 0x7e)) ++i;
                if (i < n) ++i;
            } else if (k == ']') {
                while (i < n) {
                    if (t[i] == '\a') {
                        ++i;
                        break;
                    }
                    if (t[i] == 0x1b && i + 1 < n && t[i + 1] == '\\') {
                        i += 2;
                        break;
                    }
                    ++i;
                }
            }
            continue;
        }
        if (c == '\n') {
            p.row++;
            p.col = 0;
            ++i;
            continue;
        }
        if (c == '\r') {
            p.col = 0;
            ++i;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(t, i);
        uint32_t len = d.valid ? d.len : 1;
        int cw = char_width(d.valid ? d.cp : base::replacement_char);
        if (p.col + cw > w) {
            p.row++;
            p.col = cw;
        } else {
            p.col += cw;
        }
        i += len;
    }
    return p;
}

// ---- buffer primitives ----

void ed_set(Editor& e, std::string_view text) {
    e.line.assign(text.substr(0, kMax_Line));
    e.cursor = int64_t(e.line.size());
}

bool ed_insert(Editor& e, std::string_view text) {
    if (e.line.size() + text.size() > kMax_Line) {
        bell(e);
        return false;
    }
    e.line.insert(size_t(e.cursor), text);
    e.cursor += int64_t(text.size());
    return true;
}

std::string ed_delete(Editor& e, int64_t a, int64_t b) {
    if (a > b) std::swap(a, b);
    int64_t len = int64_t(e.line.size());
    a = std::clamp<int64_t>(a, 0, len);
    b = std::clamp<int64_t>(b, 0, len);
    std::string out = e.line.substr(size_t(a), size_t(b - a));
    e.line.erase(size_t(a), size_t(b - a));
    e.cursor = a;
    return out;
}

void ed_save_undo(Editor& e) {
    if (!e.undo.empty() && e.undo.back().text == e.line) return;
    e.undo.push_back({e.line, e.cursor});
    e.undo_bytes += e.line.size();
    undo_trim(e);
}

int64_t ed_next_char(std::string_view t, int64_t off) {
    int64_t n = int64_t(t.size());
    if (off >= n) return n;
    base::Utf8_Decoded d = base::utf8_decode(t, size_t(off));
    return off + (d.valid ? d.len : 1);
}

int64_t ed_prev_char(std::string_view t, int64_t off) {
    if (off <= 0) return 0;
    --off;
    while (off > 0 && (static_cast<unsigned char>(t[size_t(off)]) & 0xC0) == 0x80) --off;
    return off;
}

bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 128;
}

int64_t ed_word_start(std::string_view t, int64_t off) {
    off = std::min<int64_t>(off, int64_t(t.size()));
    while (off > 0 && !is_word_byte(static_cast<unsigned char>(t[size_t(off - 1)]))) --off;
    while (off > 0 && is_word_byte(static_cast<unsigned char>(t[size_t(off - 1)]))) --off;
    return off;
}

int64_t ed_next_word(std::string_view t, int64_t off) {
    int64_t n = int64_t(t.size());
    while (off < n && !is_word_byte(static_cast<unsigned char>(t[size_t(off)]))) ++off;
    while (off < n && is_word_byte(static_cast<unsigned char>(t[size_t(off)]))) ++off;
    return off;
}

void rl_insert_text(Editor& e, std::string_view text, int64_t count) {
    if (!e.prev_inserted || e.insert_run >= 20) {
        ed_save_undo(e);
        e.insert_run = 0;
    }
    e.insert_run++;
    e.inserted = true;
    for (int64_t k = 0; k < count; ++k) {
        if ((e.overwrite || e.vi_replace) && e.cursor < int64_t(e.line.size()) &&
            e.line[size_t(e.cursor)] != '\n')
            ed_delete(e, e.cursor, ed_next_char(e.line, e.cursor));
        if (!ed_insert(e, text)) break;
    }
}

void rl_expand_line(Editor& e) {
    Hist_Expansion x = hist_expand(*e.shell, e.line);
    if (!x.error.empty()) {
        bell(e);
        return;
    }
    if (x.changed) {
        ed_save_undo(e);
        ed_set(e, x.text);
    }
}

std::string rl_search_ignore_case(Editor& e, std::string_view text) {
    std::string s(text);
    if (rl_var_on(ed_state(e), "search-ignore-case"))
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

void rl_history_search_step(Editor& e, int64_t step, std::string_view pattern) {
    std::string pat = rl_search_ignore_case(e, pattern);
    const auto& h = ed_state(e).hist.list;
    for (int64_t i = e.hist_pos + step; i >= 0 && i < int64_t(h.size()); i += step) {
        if (rl_search_ignore_case(e, h[size_t(i)]).find(pat) != std::string::npos) {
            hist_save_then(e, i);
            return;
        }
    }
    bell(e);
}

Rl_End rl_char_search(Editor& e, int64_t count, bool forward) {
    Rl_Byte b = rl_byte(e, -1);
    if (!b.ok) return Rl_End::Eof;
    if (count < 1) count = 1;
    int64_t pos = e.cursor;
    int64_t n = int64_t(e.line.size());
    for (int64_t k = 0; k < count; ++k) {
        int64_t i = forward ? pos + 1 : pos - 1;
        while (i >= 0 && i < n && static_cast<unsigned char>(e.line[size_t(i)]) != b.byte)
            i += forward ? 1 : -1;
        if (i < 0 || i >= n) {
            bell(e);
            return Rl_End::Go;
        }
        pos = i;
    }
    e.cursor = pos;
    return Rl_End::Go;
}

// ---- drawing ----

void rl_newline_out(Editor& e, std::string_view text) {
    ed_finish(e);
    ed_write(e, "\r\n");
    ed_write(e, text);
    ed_fresh_row(e);
}

void ed_fresh_row(Editor& e) {
    e.shown.clear();
    e.shown_cursor = 0;
    e.cursor_row = 0;
}

void ed_mode_changed(Editor& e) {
    const Edit_State& st = ed_state(e);
    if (rl_var_on(st, "show-mode-in-prompt")) {
        const char* var = e.map == Rl_Map_Id::Emacs       ? "emacs-mode-string"
                          : e.map == Rl_Map_Id::Vi_Insert ? "vi-ins-mode-string"
                                                          : "vi-cmd-mode-string";
        e.prompt = rl_unescape(rl_var(st, var)) + e.base_prompt;
    } else {
        e.prompt = e.base_prompt;
    }
    if (e.map == Rl_Map_Id::Vi_Command) ed_write(e, "\033[2 q");
    else if (e.map == Rl_Map_Id::Vi_Insert) ed_write(e, "\033[6 q");
}

namespace {

// Writes `now` (prompt and line, or a search's own line) afresh from the prompt's first row,
// in one write, and leaves the cursor at byte `target` of it; `hide` keeps the cursor out of
// sight while the text is rewritten.
void draw(Editor& e, std::string_view now, int64_t target, bool hide) {
    int64_t w = term_width(e);
    target = std::clamp<int64_t>(target, 0, int64_t(now.size()));
    std::string out;
    if (hide) out += "\033[?25l";
    if (e.cursor_row > 0) out += "\033[" + num(e.cursor_row) + "A";
    out += "\r\033[J";
    out += now;
    Text_Pos end = text_advance(now, {}, w);
    if (end.col >= w) {
        // A row filled to its last column: move on to the next row now, so that the cursor is
        // never left in the pending-wrap column.
        out += " \r";
        end = Text_Pos{end.row + 1, 0};
    }
    Text_Pos cur = pos_at(now.substr(0, size_t(target)), w);
    if (cur.row < end.row) out += "\033[" + num(end.row - cur.row) + "A";
    out += '\r';
    if (cur.col > 0) out += "\033[" + num(cur.col) + "C";
    if (hide) out += "\033[?25h";
    ed_write(e, out);
    e.shown.assign(now);
    e.shown_cursor = target;
    e.cursor_row = cur.row;
}

} // namespace

void ed_draw_raw(Editor& e, std::string_view now, int64_t target) { draw(e, now, target, false); }

void ed_redraw(Editor& e) {
    ed_suggest(e);
    int64_t cursor = 0;
    std::string now = e.prompt + highlight(e, &cursor);
    cursor += int64_t(e.prompt.size());
    if (!e.suggestion.empty()) now += "\033[90m" + e.suggestion + "\033[0m";
    draw(e, now, cursor, true);
}

void ed_finish(Editor& e) {
    int64_t end = pos_at(e.shown, term_width(e)).row;
    std::string out;
    if (e.cursor_row < end) out += "\033[" + num(end - e.cursor_row) + "B";
    out += '\r';
    ed_write(e, out);
    e.cursor_row = end;
}

// ---- the editor loop ----

namespace {

bool input_waiting(Editor& e) {
    if (!ed_state(e).typeahead.empty()) return true;
    struct pollfd p = {ed_state(e).tty.in, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

} // namespace

Edit_Result edit_line(Shell& sh, std::string_view prompt, std::string* line) {
    line->clear();
    Editor e;
    e.shell = &sh;
    e.base_prompt = e.prompt = std::string(prompt);
    rl_init(sh);
    cmd_index_start(sh);
    shared_prompt(sh);
    Edit_State& st = edit_own(sh);
    e.hist_pos = int64_t(st.hist.list.size());
    e.map = sh.opt.vi ? Rl_Map_Id::Vi_Insert : Rl_Map_Id::Emacs;
    ed_mode_changed(e);
    int64_t pending = st.pending_history_index;
    st.pending_history_index = -1;
    if (pending >= 0 && pending < int64_t(st.hist.list.size()))
        ed_set(e, st.hist.list[size_t(pending)]);
    if (!tty_raw_on(sh)) return Edit_Result::Eof;
    ed_write(e, "\033[?2004h");
    ed_redraw(e);

    Rl_End end = Rl_End::Go;
    for (;;) {
        // A vi change is complete when the editor is back in command mode between keys.
        if (e.vi_capturing && e.map == Rl_Map_Id::Vi_Command && !e.vi_motion_pending) {
            if (!e.vi_replaying) ed_state(e).vi_last_change = e.vi_capture;
            e.vi_capturing = false;
        }
        if (e.vi_replaying && e.queued.empty()) e.vi_replaying = false;
        Rl_Binding b;
        bool found = false;
        if (!rl_read(e, e.map, &b, &found)) {
            end = Rl_End::Eof;
            break;
        }
        // Ctrl+C is the interrupt in every key map (the terminal sends it as a byte in raw
        // mode): the caller drops the line, shown as it was, and any search, completion or vi
        // state goes with this edit, unless the user bound the key to a command of their own.
        bool own_binding =
            found && (b.kind != Rl_Bind_Kind::Function || b.function < 0 ||
                      b.function >= int64_t(rl_functions().size()) ||
                      std::string_view(rl_functions()[size_t(b.function)].name) != "self-insert");
        if (e.keys == "\x03" && !own_binding) {
            end = Rl_End::Interrupt;
            break;
        }
        if (found) {
            int64_t count = 1;
            if (e.arg_given) {
                count = std::max<int64_t>(e.arg_value, 1);
                if (e.arg_negative) count = -count;
            }
            e.arg_for_command = e.arg_given;
            e.keys_len = int64_t(e.keys.size());
            e.arrow_key = e.keys.size() >= 2 && e.keys[0] == '\033' &&
                          (e.keys.back() == 'A' || e.keys.back() == 'B');
            e.inserted = e.killed = e.yanked = e.arg_yanked = e.hsearched = false;
            e.completed = e.menu_completed = false;
            e.arg_keep = false;
            e.delete_char_cmd = false;
            if (b.kind == Rl_Bind_Kind::Function && b.function >= 0 &&
                b.function < int64_t(rl_functions().size())) {
                std::string_view name = rl_functions()[size_t(b.function)].name;
                e.delete_char_cmd = name == "delete-char" || name == "forward-backward-delete-char";
            }
            unsigned char key = static_cast<unsigned char>(e.keys.empty() ? 0 : e.keys.back());
            std::string_view fn;
            if (b.kind == Rl_Bind_Kind::Function && b.function >= 0 &&
                b.function < int64_t(rl_functions().size()))
                fn = rl_functions()[size_t(b.function)].name;
            if (e.map == Rl_Map_Id::Vi_Command && !e.vi_capturing && !e.vi_replaying &&
                rl_vi_change(fn)) {
                e.vi_capturing = true;
                e.vi_capture = e.arg_given ? std::to_string(e.arg_value) : std::string();
                e.vi_capture += e.keys;
            }
            e.vi_motion_pending =
                fn == "vi-delete-to" || fn == "vi-change-to" || fn == "vi-yank-to";
            // The arrows' walk over the shared history ends with any other command.
            if (fn != "previous-history" && fn != "next-history" && fn != "arrow-key-prefix")
                e.walk_active = false;
            Rl_End r = rl_run_binding(e, b, count, key);
            e.vi_motion_pending = false;
            // In command mode the cursor rests on a character, whatever moved it ("$", "l").
            if (e.map == Rl_Map_Id::Vi_Command && !e.line.empty() &&
                e.cursor >= int64_t(e.line.size()))
                e.cursor = ed_prev_char(e.line, int64_t(e.line.size()));
            // An argument belongs to the command typed after it, so the command before the
            // argument stays the previous one: a yank, then M-3 M-y, pops three entries.
            if (!e.arg_keep) {
                e.arg_value = 0;
                e.arg_given = e.arg_negative = false;
                e.arg_multiplier = 0;
                e.prev_inserted = e.inserted;
                e.prev_killed = e.killed;
                e.prev_yanked = e.yanked;
                e.prev_arg_yanked = e.arg_yanked;
                e.prev_hsearched = e.hsearched;
                e.prev_completed = e.completed;
                e.prev_menu_completed = e.menu_completed;
            }
            if (r != Rl_End::Go) {
                end = r;
                break;
            }
        } else if (!e.keys.empty() && static_cast<unsigned char>(e.keys[0]) >= 128 &&
                   e.map != Rl_Map_Id::Vi_Command) {
            std::string ch = e.keys.substr(0, 1);
            unsigned char lead = static_cast<unsigned char>(ch[0]);
            size_t want = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            while (ch.size() < want) {
                Rl_Byte nb = rl_byte(e, 50);
                if (!nb.ok || nb.timed_out) break;
                ch += char(nb.byte);
            }
            rl_insert_text(e, ch, 1);
            e.prev_inserted = true;
            e.prev_completed = e.prev_menu_completed = false;
        }
        // Keys already waiting are taken first: a paste or a fast typist gets one redraw.
        if (e.queued.empty() && !input_waiting(e)) ed_redraw(e);
    }
    e.final_draw = true;
    ed_redraw(e);
    if (end == Rl_End::Interrupt) {
        // "^C" after the line's text, as it stands dropped.
        int64_t w = term_width(e);
        std::string out;
        move_cursor(out, pos_at(std::string_view(e.shown).substr(0, size_t(e.shown_cursor)), w),
                    pos_at(e.shown, w));
        ed_write(e, out + "^C\r\n");
    } else {
        ed_finish(e);
        ed_write(e, "\r\n");
    }
    *line = e.line;
    ed_write(e, "\033[?2004l");
    tty_raw_off(sh);
    return Edit_Result(int(end) - 1);
}

} // namespace kivosh
