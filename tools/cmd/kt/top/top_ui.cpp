// top's live view: the loop that samples every delay and reacts to keys, the mouse, prompts,
// resizes and signals between samples; selection and scrolling; the main, help and fields
// screens; and the presentation that rewrites only the rows that changed. Entry point top_char;
// covered by tools/cmd/test/top_test.cpp and tools/cmd/test/top_pty.py.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/text_rows.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/top/top.h"
#include "tools/cmd/kt/top/top_linux.h"

namespace kt {

namespace {

// top_help_lines shows these rows from the top and stops at the height of the terminal, so rows
// near the end are the first to be lost on a small one. The first row is drawn as the title.
constexpr std::string_view help_text_source[] = {
    "Help for interactive commands - kivotool top",
    "",
    "  Z,B,E,e   Global: 'E'/'e' summary and task memory scaling",
    "  l,t,m     Summary: 'l' load average; 't' task and cpu (text, bar, block,",
    "            off); 'm' memory (the same choices)",
    "  1,D       Summary: '1' single or separate cpus; 'D' network, disk and GPU",
    "            totals",
    "  H,V,c,i   Tasks: 'H' threads; 'V' forest view; 'c' command line; 'i' idle",
    "            tasks",
    "  x,y,z,0   Sort and colour: 'x' sort column; 'y' running tasks; 'z' colour;",
    "            '0' zero suppress",
    "  I         Irix or Solaris mode: %CPU as one core (Irix) or a share of all",
    "",
    "  f         Fields: show, hide, move or choose the sort field",
    "  P,M,N,T   Sort by %CPU, %MEM, PID, TIME+; R reverses; < > move sort column",
    "  u,U       Show only the tasks of a user (a name or number; '!' for not)",
    "  /         Search as you type (Esc clears); L locate; & locate next; = clear",
    "            all limits",
    "",
    "  Up,Down,PgUp,PgDn,Home,End   move the selected row (the mouse works too:",
    "            click a row or a column header; the wheel scrolls); Left, Right",
    "            scroll the command; Esc clears",
    "  Enter     with a row selected: details panel (memory, i/o, network,",
    "            command); else refresh",
    "  Space     refresh now",
    "",
    "  k         Kill a task (asks PID and signal; on Windows ends the process)",
    "  r         Renice a task (on Windows sets the priority class)",
    "  d,s       Change the delay between updates",
    "  W         Write the configuration file (toprc in the kivotool config folder)",
    "  h,?       This help; q quits (Ctrl+C too)",
    "",
    "Press any key to go back.",
};
constexpr auto help_text = base::text_rows<help_text_source, base::whole_row>();

// Falls back to 80 by 24 when the terminal gives no size, and caps the width at 512. A new size
// makes the remembered rows in t.written worthless, hence the full repaint.
void read_size(Top_State& t) {
    winsize ws{};
    if (ioctl(t.out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) {
        t.cols = 80;
        t.rows = 24;
    } else {
        t.cols = std::min<int64_t>(ws.ws_col, 512);
        t.rows = ws.ws_row ? ws.ws_row : 24;
    }
    t.repaint_all = true;
}

// The view holds indexes into cur.procs, so a row is found again by its id. The result is -1 when
// the filters hide the process or it has ended.
int64_t view_pos(const Top_State& t, int32_t id) {
    for (size_t k = 0; k < t.view.size(); ++k)
        if (t.cur.procs[size_t(t.view[k])].id == id) return int64_t(k);
    return -1;
}

// page_rows can be 0 on a very short terminal; a page of at least one row keeps the scroll
// arithmetic valid.
int64_t page(const Top_State& t) { return std::max<int64_t>(t.page_rows, 1); }

// The last allowed position still fills the page: 50 rows with a page of 20 stop at 30. A list
// shorter than a page stays at 0.
void clamp_scroll(Top_State& t) {
    int64_t n = int64_t(t.view.size());
    t.scroll_row = std::clamp<int64_t>(t.scroll_row, 0, std::max<int64_t>(n - page(t), 0));
}

// An answer without the Unicode white space around it.
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b) {
        base::Utf8_Decoded d = base::utf8_decode(s.substr(0, b), a);
        if (!d.valid || !base::is_white_space(d.cp)) break;
        a += d.len;
    }
    // Walks back over continuation bytes to the start of the last character, so that white space
    // of several bytes is tested and removed whole. Bytes that do not decode end the trimming.
    while (b > a) {
        size_t start = b - 1;
        while (start > a && ((unsigned char)s[start] & 0xC0) == 0x80) --start;
        base::Utf8_Decoded d = base::utf8_decode(s.substr(0, b), start);
        if (!d.valid || !base::is_white_space(d.cp)) break;
        b = start;
    }
    return std::string(s.substr(a, b - a));
}

// The whole text has to be a number, so "5x" is refused, and so is NaN, the one value that differs
// from itself. out is left alone on failure.
bool parse_double(std::string_view s, double& out) {
    if (s.empty()) return false;
    std::string z(s);
    char* end = nullptr;
    double v = strtod(z.c_str(), &end);
    if (end != z.c_str() + z.size() || v != v) return false;
    out = v;
    return true;
}

std::string lower(std::string_view s) { return top_lower(s); }

// The text may hold something typed, such as the locate string, so it goes through top_safe_text.
// The message stays in the status line until the next key in top_char clears it.
void set_msg(Top_State& t, std::string m) { t.msg = top_safe_text(m); }

void toggle(Top_State& t, bool& b, const char* label) {
    b = !b;
    set_msg(t, std::string(label) + (b ? " On" : " Off"));
}

void draw(Tool_Ctx& cx, Top_State& t);

// The reverse of the decoding in top_decode: 0xE9 becomes C3 A9, since 0xE9 >> 6 is 3 and its low
// six bits are 0x29.
void append_utf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) s += char(cp);
    else if (cp < 0x800) s += char(0xC0 | (cp >> 6)), s += char(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
        s += char(0xE0 | (cp >> 12)), s += char(0x80 | ((cp >> 6) & 0x3F)),
            s += char(0x80 | (cp & 0x3F));
    else
        s += char(0xF0 | (cp >> 18)), s += char(0x80 | ((cp >> 12) & 0x3F)),
            s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
}

// Offsets count bytes, not characters. Stepping over continuation bytes keeps the cursor from
// landing inside a character, where an insert or erase would break the text.
size_t prev_char(const std::string& s, size_t at) {
    if (at == 0) return 0;
    --at;
    while (at > 0 && ((unsigned char)s[at] & 0xC0) == 0x80) --at;
    return at;
}

// The counterpart of prev_char; it stops at the size of the text, which is the valid cursor
// position behind the last character.
size_t next_char(const std::string& s, size_t at) {
    if (at >= s.size()) return s.size();
    ++at;
    while (at < s.size() && ((unsigned char)s[at] & 0xC0) == 0x80) ++at;
    return at;
}

// A one-line editor in the status line; false when cancelled.
bool top_prompt(Tool_Ctx& cx, Top_State& t, std::string_view label, std::string_view initial,
                void (*on_change)(Top_State&, const std::string&), std::string& out) {
    // These fields are how the prompt reaches the screen: draw calls top_main_lines, which shows
    // them in place of the status line. The cursor is a byte offset and starts behind the initial
    // text.
    t.prompt_on = true;
    t.prompt_label = std::string(label);
    t.prompt_text = std::string(initial);
    t.prompt_cursor = int64_t(t.prompt_text.size());
    bool ok = false;
    for (;;) {
        draw(cx, t);
        // Waits without a limit, so no sample is taken while a prompt is open and the process list
        // stands still underneath.
        Top_Event e = csi_event(cx, t, -1);
        // Setting t.quit as well lets the loop in top_char end once the command that opened the
        // prompt returns.
        if (e.kind == Ev_Quit) {
            t.quit = true;
            out.clear();
            break;
        }
        if (e.kind == Ev_Redraw) {
            read_size(t);
            continue;
        }
        if (e.kind != Ev_Key) continue;
        std::string& s = t.prompt_text;
        size_t cur = size_t(t.prompt_cursor);
        bool changed = false;
        switch (e.key) {
        case Top_Key::Char:
            // Ctrl+U empties the line. Other characters with ctrl or alt are ignored, so an
            // unknown shortcut does not end up in the text.
            if (e.ctrl && e.code_point == 'u') {
                s.clear();
                cur = 0;
                changed = true;
            } else if (!e.ctrl && !e.alt) {
                std::string bytes;
                append_utf8(bytes, uint32_t(e.code_point));
                s.insert(cur, bytes);
                cur += bytes.size();
                changed = true;
            }
            break;
        case Top_Key::Left: cur = prev_char(s, cur); break;
        case Top_Key::Right: cur = next_char(s, cur); break;
        case Top_Key::Home: cur = 0; break;
        case Top_Key::End: cur = s.size(); break;
        case Top_Key::Backspace:
            if (cur > 0) {
                size_t p = prev_char(s, cur);
                s.erase(p, cur - p);
                cur = p;
                changed = true;
            }
            break;
        case Top_Key::Delete:
            if (cur < s.size()) {
                s.erase(cur, next_char(s, cur) - cur);
                changed = true;
            }
            break;
        case Top_Key::Enter:
            out = s;
            ok = true;
            break;
        case Top_Key::Escape:
            // Tells the callback that the text is gone, so a live search does not keep the filter
            // of a cancelled prompt.
            if (on_change) on_change(t, std::string());
            out.clear();
            break;
        default: break;
        }
        t.prompt_cursor = int64_t(cur);
        // The breaks above leave only the switch, so Enter and Escape end the loop here. The
        // callback runs for edits alone; moving the cursor does not filter the list again.
        if (ok || e.key == Top_Key::Escape) break;
        if (changed && on_change) on_change(t, s);
    }
    t.prompt_on = false;
    draw(cx, t);
    return ok;
}

// Called for each edit of the search prompt. The rows may be quite different after filtering, so
// the list starts from the top again.
void top_live_search(Top_State& t, const std::string& text) {
    t.cfg.search = text;
    t.scroll_row = 0;
    top_refilter(t);
}

// Starts behind the selected row and wraps round, so repeated calls walk through the matches. With
// 5 rows and row 3 selected the order is 4, 0, 1, 2, 3: the selected row is tried last and is
// found again if it is the only match.
void top_locate_next(Top_State& t) {
    if (t.locate.empty() || t.view.empty()) return;
    std::string want = lower(t.locate);
    int64_t n = int64_t(t.view.size());
    int64_t start;
    if (t.sel) {
        int64_t p = view_pos(t, t.sel);
        start = p < 0 ? 0 : p + 1;
    } else {
        start = t.scroll_row;
    }
    for (int64_t k = 0; k < n; ++k) {
        int64_t i = (start + k) % n;
        Top_Proc& p = t.cur.procs[size_t(t.view[size_t(i)])];
        // Searches the text that matches the current display: the command line when that is
        // switched on, else the short name.
        std::string text = t.cfg.cmdline ? top_cmd_for(p, t) : p.command;
        if (lower(text).find(want) != std::string::npos) {
            top_select_row(t, i);
            return;
        }
    }
    set_msg(t, "Locate string '" + t.locate + "' not found");
}

// The default is the selected process, else the first row of the view, else 0. Callers must treat
// an id of 0 as nothing to act on, which is what an empty view gives.
bool top_prompt_pid(Tool_Ctx& cx, Top_State& t, std::string_view label, int32_t& id) {
    int32_t def = t.sel ? t.sel : !t.view.empty() ? t.cur.procs[size_t(t.view[0])].id : 0;
    char b[160];
    // A string_view need not end in a zero byte, so its length is passed along.
    snprintf(b, sizeof b, "%.*s [default pid = %d] ", int(label.size()), label.data(), def);
    std::string answer;
    if (!top_prompt(cx, t, b, "", nullptr, answer)) return false;
    answer = trim(answer);
    if (answer.empty()) {
        id = def;
        return true;
    }
    int64_t v;
    if (!top_read_int(answer, v)) return false;
    // A negative number stands for the default and 0 for top itself. Larger values than an id can
    // hold are refused instead of being cut down to some other process.
    if (v < 0) id = def;
    else if (v == 0) id = t.own_id;
    else if (v > INT32_MAX) return false;
    else id = int32_t(v);
    return true;
}

// Two prompts in a row; Escape in either one leaves without a message or a signal. An empty second
// answer means signal 15, which top_signal_of supplies.
void kill_prompt(Tool_Ctx& cx, Top_State& t) {
    int32_t id = 0;
    if (!top_prompt_pid(cx, t, "PID to signal/kill", id) || id == 0) return;
    char b[96];
    snprintf(b, sizeof b, "Send pid %d signal [15/sigterm] ", id);
    std::string answer;
    if (!top_prompt(cx, t, b, "", nullptr, answer)) return;
    int sig = top_signal_of(trim(answer));
    if (sig < 0) {
        set_msg(t, "Signal not sent");
        return;
    }
    // The result is 0 or an errno value, which is why strerror can be used on it directly.
    int err = top_send_signal(t, id, sig);
    if (err) snprintf(b, sizeof b, "Kill of pid %d failed: %s", id, strerror(err));
    else snprintf(b, sizeof b, "Sent signal %d to pid %d", sig, id);
    set_msg(t, b);
}

void renice_prompt(Tool_Ctx& cx, Top_State& t) {
    int32_t id = 0;
    if (!top_prompt_pid(cx, t, "PID to renice", id) || id == 0) return;
    char b[96];
    snprintf(b, sizeof b, "Renice PID %d to value: ", id);
    std::string answer;
    if (!top_prompt(cx, t, b, "", nullptr, answer)) return;
    int64_t v;
    if (!top_read_int(trim(answer), v)) {
        set_msg(t, "Not renamed: not a number");
        return;
    }
    // Brings the value into the range of nice values on Linux, so 50 is applied, and reported, as
    // 19.
    v = std::clamp<int64_t>(v, -20, 19);
    if (setpriority(PRIO_PROCESS, id_t(id), int(v)) != 0)
        snprintf(b, sizeof b, "Renice of pid %d failed: %s", id, strerror(errno));
    else snprintf(b, sizeof b, "Reniced pid %d to %d", id, int(v));
    set_msg(t, b);
}

// The prompt opens with the current filter, including its '!', ready to be edited. "!root" splits
// into neg and "root"; an empty answer or a bare "!" removes the filter.
void user_prompt(Tool_Ctx& cx, Top_State& t) {
    std::string initial = (t.cfg.user_not ? "!" : "") + t.cfg.user;
    std::string answer;
    if (!top_prompt(cx, t, "Which user (blank for all): ", initial, nullptr, answer)) return;
    answer = trim(answer);
    bool neg = !answer.empty() && answer[0] == '!';
    std::string rest = neg ? answer.substr(1) : answer;
    if (rest.empty()) {
        t.cfg.user.clear();
        t.cfg.user_not = false;
    } else if (!top_plat_user_known(rest)) {
        // Returns before anything is stored, so an unknown name leaves the previous filter in
        // force.
        set_msg(t, "Invalid user");
        return;
    } else {
        t.cfg.user = rest;
        t.cfg.user_not = neg;
        // A list of pids is dropped when a user is chosen, so that the two limits do not apply
        // together.
        t.cfg.pids.clear();
    }
    top_refilter(t);
}

// An empty answer keeps the old delay. A new one counts from the next sample on, because top_char
// has already fixed the end of the current wait.
void delay_prompt(Tool_Ctx& cx, Top_State& t) {
    char b[96];
    snprintf(b, sizeof b, "Change delay from %.1f to: ", t.cfg.delay);
    std::string answer;
    if (!top_prompt(cx, t, b, "", nullptr, answer)) return;
    answer = trim(answer);
    if (answer.empty()) return;
    double d;
    if (!parse_double(answer, d) || d < 0) {
        set_msg(t, "Unacceptable floating point");
        return;
    }
    t.cfg.delay = d;
}

// Moves among the visible columns only and stops at both ends. If the sort field is hidden,
// counting starts from the first column, so '>' then picks the second.
void move_sort(Top_State& t, int dir) {
    std::vector<Top_Fld> cols;
    top_visible_fields(cols, t);
    if (cols.empty()) return;
    int64_t p = 0;
    for (size_t k = 0; k < cols.size(); ++k)
        if (cols[k] == t.cfg.sort) p = int64_t(k);
    p = std::clamp<int64_t>(p + dir, 0, int64_t(cols.size()) - 1);
    t.cfg.sort = cols[size_t(p)];
    t.cfg.reverse = false;
    top_refilter(t);
}

// The cursor is an index into cfg.order. Keys handled in the first switch return at once; the rest
// can toggle a field, choose the sort field or leave the screen.
void fields_key(Top_State& t, const Top_Event& e) {
    std::vector<Top_Fld>& order = t.cfg.order;
    int64_t last = int64_t(order.size()) - 1;
    int64_t& c = t.fld_cursor;
    switch (e.key) {
    case Top_Key::Up:
        if (c > 0) {
            // In move mode the field travels with the cursor: from A B C with the cursor on B, Up
            // gives B A C and the cursor is still on B.
            if (t.fld_moving) std::swap(order[size_t(c - 1)], order[size_t(c)]);
            --c;
        }
        return;
    case Top_Key::Down:
        if (c < last) {
            if (t.fld_moving) std::swap(order[size_t(c + 1)], order[size_t(c)]);
            ++c;
        }
        return;
    case Top_Key::Right: t.fld_moving = true; return;
    case Top_Key::Left:
    case Top_Key::Enter: t.fld_moving = false; return;
    case Top_Key::Home:
        // Home and End would separate the cursor from the field being moved, so they do nothing in
        // move mode.
        if (!t.fld_moving) c = 0;
        return;
    case Top_Key::End:
        if (!t.fld_moving) c = last;
        return;
    default: break;
    }
    bool leave = e.key == Top_Key::Escape;
    if (e.key == Top_Key::Char && !e.ctrl && !e.alt) {
        if ((e.code_point == ' ' || e.code_point == 'd') && c >= 0 && c <= last)
            t.cfg.shown[int(order[size_t(c)])] = !t.cfg.shown[int(order[size_t(c)])];
        else if (e.code_point == 's' && c >= 0 && c <= last) {
            t.cfg.sort = order[size_t(c)];
            t.cfg.reverse = false;
        } else if (e.code_point == 'q') leave = true;
    }
    if (leave) {
        // A task list without columns could not be used, so PID is shown again if everything was
        // switched off.
        bool any = false;
        for (Top_Fld f : order) any = any || t.cfg.shown[int(f)];
        if (!any) t.cfg.shown[int(Top_Fld::PID)] = true;
        // The next draw builds the main screen from nothing, with the command scrolled back to its
        // start. The refilter applies a sort field chosen here.
        t.screen = 0;
        t.repaint_all = true;
        t.cmd_scroll = 0;
        top_refilter(t);
    }
}

// Relies on header_row, first_row, page_rows and spans as top_main_lines last set them, so a click
// is matched with the rows that were drawn.
void mouse_event(Top_State& t, const Top_Event& e) {
    if (t.screen == 2) {
        // The list begins at row 4, behind the three heading lines and the blank one that
        // top_fields_lines puts first; the two must change together.
        int64_t i = e.y - 4;
        if (e.press && e.button == 0 && i >= 0 && i < int64_t(t.cfg.order.size())) {
            t.fld_cursor = i;
            // A click on the left edge, where the "* " mark stands, also shows or hides the field;
            // further right it only moves the cursor.
            if (e.x <= 2)
                t.cfg.shown[int(t.cfg.order[size_t(i)])] =
                    !t.cfg.shown[int(t.cfg.order[size_t(i)])];
        }
        return;
    }
    if (t.screen != 0) return;
    // 64 and 65 are the wheel buttons as decode_sequence reports them. The position may leave the
    // valid range here; clamp_scroll at the end brings it back.
    if (e.press && e.button == 64) t.scroll_row -= 3;
    else if (e.press && e.button == 65) t.scroll_row += 3;
    else if (e.press && e.button == 0 && e.y == t.header_row) {
        // The end of a span is the blank behind its column, so a click on the gap counts for the
        // column to its left. A click on the current sort column reverses the order, while another
        // column starts out unreversed.
        for (const Top_Span& s : t.spans)
            if (s.start <= e.x && e.x <= s.end) {
                if (s.fld != t.cfg.sort) {
                    t.cfg.sort = s.fld;
                    t.cfg.reverse = false;
                } else {
                    t.cfg.reverse = !t.cfg.reverse;
                }
                top_refilter(t);
                break;
            }
    } else if (e.press && e.button == 0 && e.y >= t.first_row && e.y < t.first_row + t.page_rows) {
        int64_t i = t.scroll_row + e.y - t.first_row;
        if (i >= 0 && i < int64_t(t.view.size())) top_select_row(t, i);
    }
    clamp_scroll(t);
}

// ---- Screens ---------------------------------------------------------------------------------

std::string sparkline(const Top_State& t) {
    // Draws at most the last 30 values of the history, oldest first, with one block each.
    static constexpr std::string_view blocks_source[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    static constexpr auto blocks = base::text_rows<blocks_source, base::whole_row>();
    int64_t n = std::min<int64_t>(t.hist_count, 30);
    const float* v = t.hist + (t.hist_count - n);
    // The scale starts at 1, so a process that uses next to nothing stays flat instead of having
    // its noise stretched to full height.
    double scale = 1.0;
    for (int64_t i = 0; i < n; ++i) scale = std::max(scale, double(v[i]));
    std::string s;
    for (int64_t i = 0; i < n; ++i) {
        // Rounds to the nearest of eight levels: 50 on a scale of 100 gives 3.5 + 0.5, so level 4.
        int level = std::clamp(int(double(v[i]) / scale * 7 + 0.5), 0, 7);
        s += blocks[level];
    }
    return s;
}

std::string kib_text(int64_t kib) { return top_size_text(double(kib) * 1024); }

// Builds the status line of the selected process from the history and the memory figures kept in
// t, both gathered when the row is selected or a sample is taken. Parts that are unknown or zero
// are left out, so the line gets shorter.
std::string detail_line(Top_State& t, const Top_Proc& r) {
    Top_Line l = tl_make(t.cols);
    tl_put(l, " ", Top_Style::Plain, t);
    tl_put(l, sparkline(t), Top_Style::Spark, t);
    tl_put(l, " ", Top_Style::Plain, t);
    char b[512];
    snprintf(b, sizeof b, "%d %s  %.1f%%", r.id, top_safe_text(r.command).c_str(),
             double(r.cpu_pct));
    tl_put(l, b, Top_Style::Title, t);
    std::string rest;
    const Top_Mem_Detail& m = t.mem_detail;
    if (m.known) {
        rest += "  mem " + kib_text(m.rss);
        if (m.private_kib) rest += " private " + kib_text(m.private_kib);
        if (m.shared) rest += " shared " + kib_text(m.shared);
    }
    if (r.io_known)
        rest +=
            "  io r " + top_size_text(r.read_rate) + "/s w " + top_size_text(r.write_rate) + "/s";
    if (r.threads > 0) rest += "  thr " + std::to_string(r.threads);
    tl_put(l, rest, Top_Style::Plain, t);
    tl_put(l, "  Enter: details", Top_Style::Dim, t);
    return l.text;
}

// top_main_lines shows at most the first six of these lines and fewer on a low terminal, so the
// order decides what is seen; a line added near the front pushes the last ones off.
std::vector<std::string> detail_panel(Top_State& t, Top_Proc& r) {
    std::vector<std::string> out;
    char b[1024];
    // The state is printed only if it is visible ASCII; other values become '?', so that no
    // control byte gets into the line.
    snprintf(b, sizeof b, " %s (pid %d, parent %d, user %s, state %c, nice %d, %d threads)",
             top_safe_text(r.command).c_str(), r.id, r.ppid, top_safe_text(r.user).c_str(),
             r.state >= 0x20 && r.state < 0x7F ? char(r.state) : '?', r.nice, r.threads);
    out.push_back(b);
    const Top_Mem_Detail& m = t.mem_detail;
    if (m.known) {
        std::string s = " memory   working set " + kib_text(m.rss) + "   private " +
                        kib_text(m.private_kib) + "   shared " + kib_text(m.shared);
        if (m.pss) s += "   pss " + kib_text(m.pss);
        if (m.swap) s += "   swap " + kib_text(m.swap);
        if (m.peak) s += "   peak " + kib_text(m.peak);
        out.push_back(s);
    }
    snprintf(b, sizeof b, " virtual  %s   code %s   data %s   %%MEM %.1f",
             kib_text(int64_t(r.virt_kib)).c_str(), kib_text(int64_t(r.code_kib)).c_str(),
             kib_text(int64_t(r.data_kib)).c_str(), double(r.mem_pct));
    out.push_back(b);
    if (r.io_known)
        out.push_back(" disk i/o read " + top_size_text(double(r.read_bytes)) + " (" +
                      top_size_text(r.read_rate) + "/s)   written " +
                      top_size_text(double(r.write_bytes)) + " (" + top_size_text(r.write_rate) +
                      "/s)");
    else out.push_back(" disk i/o not readable for this task");
    // There are no network figures per process, so the line gives the rates of the whole system
    // and says so.
    if (t.cur.net_known)
        out.push_back(" network  per task: not available; whole system rx " +
                      top_size_text(t.net_rx_rate) + "/s tx " + top_size_text(t.net_tx_rate) +
                      "/s");
    if (r.gpu_pct > 0) {
        snprintf(b, sizeof b, " gpu      %.1f%%", double(r.gpu_pct));
        out.push_back(b);
    }
    if (!m.program_path.empty()) out.push_back(" program  " + top_safe_text(m.program_path));
    out.push_back(" command  " + top_safe_text(top_cmd_for(r, t)));
    return out;
}

// Each screen is rebuilt in full, and top_present works out what has to be written. col stays -1,
// which hides the cursor, unless the main screen has a prompt open.
void draw(Tool_Ctx& cx, Top_State& t) {
    std::vector<std::string> lines;
    int64_t col = -1;
    if (t.screen == 1) lines = top_help_lines(t);
    else if (t.screen == 2) lines = top_fields_lines(t);
    else lines = top_main_lines(t, col);
    top_present(cx, t, lines, col < 0 ? -1 : t.status_row, col);
}

} // namespace

// Takes a number or a name in either case, with or without "SIG": "sigterm" becomes "TERM" and
// gives 15. The answer must already be trimmed; -1 means it was not understood.
int top_signal_of(std::string_view answer) {
    if (answer.empty()) return 15;
    if (std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Leading zeros name the same number; anything longer than two digits after them
        // is out of range (and would overflow).
        std::string_view digits =
            answer.substr(std::min(answer.find_first_not_of('0'), answer.size()));
        if (digits.size() > 2) return -1;
        int v = 0;
        for (char c : digits) v = v * 10 + (c - '0');
        // Refuses 0, which would only test whether the process exists, and numbers above 64. For
        // "0" and "00" no digits are left, so v stays 0 and lands here too.
        return v >= 1 && v <= 64 ? v : -1;
    }
    std::string up(answer);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (up.rfind("SIG", 0) == 0) up.erase(0, 3);
    struct Signal_Name {
        std::string_view name;
        int sig;
    };
    static constexpr Signal_Name names_source[] = {
        {"HUP", 1},   {"INT", 2},   {"QUIT", 3},  {"KILL", 9},  {"USR1", 10},
        {"SEGV", 11}, {"USR2", 12}, {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15},
        {"CHLD", 17}, {"CONT", 18}, {"STOP", 19}, {"TSTP", 20}};
    static constexpr auto names = base::text_rows<names_source, &Signal_Name::name>();
    for (const auto& n : names)
        if (up == n.name) return n.sig;
    return -1;
}

int top_send_signal(const Top_State& t, int32_t id, int sig) {
    // The pid may have been given to another process since the screen was drawn: hold the
    // process by a descriptor, then check that it still started when the shown one did, and
    // signal through the descriptor so the check and the signal reach the same process.
    const Top_Proc* shown = top_find(t, id);
    // Reads the stat file again and compares start times, since a reused id has a different one.
    // If the process has gone, nothing can be read and the answer is false, which the caller
    // reports as ESRCH.
    auto started_as_shown = [&] {
        if (!shown) return true; // a pid typed that was not on the screen
        std::string path = t.proc_root + "/" + std::to_string(id) + "/stat";
        FILE* f = fopen(path.c_str(), "re");
        char buf[1024];
        size_t n = f ? fread(buf, 1, sizeof buf, f) : 0;
        if (f) fclose(f);
        Top_Proc now;
        return n > 0 && linux_parse_stat({buf, n}, id, now) &&
               now.start_ticks == shown->start_ticks;
    };
    int fd = int(syscall(SYS_pidfd_open, pid_t(id), 0));
    // An error such as a process that does not exist is final and goes back to the caller. The
    // three listed here only mean that a descriptor cannot be had, so plain kill is tried.
    if (fd < 0) {
        if (errno != ENOSYS && errno != EINVAL && errno != ENOENT) return errno;
        // No descriptor for it (an older system, or the id of a thread): the check and the
        // signal come as close together as they can.
        if (!started_as_shown()) return ESRCH;
        return kill(pid_t(id), sig) == 0 ? 0 : errno;
    }
    if (!started_as_shown()) {
        close(fd);
        return ESRCH;
    }
    int r = int(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
    // errno is taken before close, which could overwrite it.
    int err = r == 0 ? 0 : errno;
    close(fd);
    return err;
}

// Has to follow each change of the sample, the filters or the sort order, because it rebuilds the
// view and then fits selection and scroll position to it.
void top_refilter(Top_State& t) {
    top_select_view(t);
    if (t.sel) {
        int64_t p = view_pos(t, t.sel);
        // The selected process is no longer in the view, so the details and the history that
        // belong to it go as well.
        if (p < 0) {
            t.sel = 0;
            t.detail = false;
            t.hist_count = 0;
        } else {
            // Scrolls just far enough to keep the selection visible: with a page of 20 and the
            // scroll at 10, a selection that moved to row 35 sets the scroll to 16, and rows 16 to
            // 35 are shown.
            if (p < t.scroll_row) t.scroll_row = p;
            if (p >= t.scroll_row + page(t)) t.scroll_row = p - page(t) + 1;
        }
    }
    clamp_scroll(t);
}

// Out of range positions are brought to the nearest row, so callers can pass the old position plus
// a step without checking it.
void top_select_row(Top_State& t, int64_t i) {
    if (t.view.empty()) return;
    int64_t n = int64_t(t.view.size());
    i = std::clamp<int64_t>(i, 0, n - 1);
    Top_Proc& p = t.cur.procs[size_t(t.view[size_t(i)])];
    // Selecting the same process again keeps its history. For another one the history starts
    // empty, and the memory figures are read now so that the status line need not wait for the
    // next sample.
    if (p.id != t.sel) {
        t.sel = p.id;
        t.hist_count = 0;
        t.hist_id = p.id;
        t.mem_detail = top_plat_mem_detail(p, t.proc_root);
    }
    if (i < t.scroll_row) t.scroll_row = i;
    if (i >= t.scroll_row + page(t)) t.scroll_row = i - page(t) + 1;
    clamp_scroll(t);
}

// With a selection this moves it by k rows. Without one, a single step selects the top visible
// row, while a larger step only scrolls.
void top_move_sel(Top_State& t, int64_t k) {
    if (t.view.empty()) return;
    if (t.sel) {
        int64_t p = view_pos(t, t.sel);
        // A selection missing from the view counts as row -1, so a step of 1 lands on the first
        // row.
        top_select_row(t, (p < 0 ? -1 : p) + k);
    } else if (k == 1 || k == -1) {
        top_select_row(t, t.scroll_row);
    } else {
        t.scroll_row += k;
        clamp_scroll(t);
    }
}

// Keys mostly change t.cfg, and top_char draws afterwards. A change to which rows are listed, or
// in what order, needs top_refilter; one that needs fresh figures sets sample_now, which ends the
// current wait.
void top_main_key(Tool_Ctx& cx, Top_State& t, const Top_Event& e) {
    Top_Cfg& c = t.cfg;
    if (e.key == Top_Key::Char) {
        if (e.ctrl) {
            // Ctrl+L writes all rows again, which repairs a screen that other output has disturbed
            // and that top_present would take for unchanged.
            if (e.code_point == 'l') t.repaint_all = true;
            return;
        }
        if (e.alt) return;
        switch (e.code_point) {
        case 'q':
        case 'Q': t.quit = true; break;
        case 'h':
        case '?': t.screen = 1, t.repaint_all = true; break;
        case 'f':
        case 'F': t.screen = 2, t.fld_cursor = 0, t.fld_moving = false, t.repaint_all = true; break;
        case ' ': t.sample_now = true; break;
        case 'P':
        case 'M':
        case 'N':
        case 'T':
            c.sort = e.code_point == 'P'   ? Top_Fld::CPU
                     : e.code_point == 'M' ? Top_Fld::MEM
                     : e.code_point == 'N' ? Top_Fld::PID
                                           : Top_Fld::TIMEP;
            c.reverse = false;
            top_refilter(t);
            break;
        case 'R': c.reverse = !c.reverse, top_refilter(t); break;
        case '<': move_sort(t, -1); break;
        case '>': move_sort(t, 1); break;
        case 'c': toggle(t, c.cmdline, "Command lines"), top_refilter(t); break;
        case 'i': toggle(t, c.idle, "Show idle tasks"), top_refilter(t); break;
        case 'V': toggle(t, c.tree, "Forest view"), top_refilter(t); break;
        // Threads have to be collected by a new sample; filtering the present one again would not
        // bring them in.
        case 'H': toggle(t, c.threads, "Threads mode"), t.sample_now = true; break;
        case 'I': toggle(t, c.irix, "Irix mode"), t.sample_now = true; break;
        case 'z': toggle(t, c.colour, "Colour"); break;
        case 'x': toggle(t, c.hi_col, "Column highlight"); break;
        case 'y': toggle(t, c.hi_run, "Row highlight"); break;
        case '0': toggle(t, c.zero_supp, "Zero suppress"); break;
        case '1': c.per_cpu = !c.per_cpu; break;
        // Runs from 1 to 8 and round again: 3 becomes 4, and 8 % 8 + 1 is 1. It also switches to
        // separate cpus, where the columns matter.
        case '4': c.per_cpu = true, c.cpu_columns = c.cpu_columns % 8 + 1; break;
        case 'l': c.show_load = !c.show_load; break;
        case 'D': c.extra_line = !c.extra_line; break;
        // Four choices, 0 to 3, then back to 0; 'm' below does the same for memory.
        case 't': c.cpu_mode = (c.cpu_mode + 1) % 4; break;
        case 'm': c.mem_mode = (c.mem_mode + 1) % 4; break;
        case 'E': c.sum_scale = (c.sum_scale + 1) % 6; break;
        case 'e': c.task_scale = (c.task_scale + 1) % 5; break;
        case 'u':
        case 'U': user_prompt(cx, t); break;
        case '/': {
            std::string answer;
            // The filter follows the typing through top_live_search. Escape leaves ok false, so
            // the search is then set to nothing and not to what it was before the prompt.
            bool ok = top_prompt(cx, t, "Search: ", c.search, top_live_search, answer);
            top_live_search(t, ok ? answer : std::string());
            break;
        }
        case 'L': {
            std::string answer;
            // Enter on an empty line keeps the previous locate string and does not search.
            if (top_prompt(cx, t, "Locate string: ", t.locate, nullptr, answer) &&
                !answer.empty()) {
                t.locate = answer;
                top_locate_next(t);
            }
            break;
        }
        case '&': top_locate_next(t); break;
        // Lifts the search, pid and user limits and shows idle tasks again, so no limit set here
        // still hides a task. The sort order is left as it was.
        case '=':
            c.search.clear(), c.pids.clear(), c.user.clear();
            c.user_not = false, c.idle = true, t.scroll_row = 0, t.cmd_scroll = 0;
            top_refilter(t);
            break;
        case 'k': kill_prompt(cx, t); break;
        case 'r': renice_prompt(cx, t); break;
        case 'd':
        case 's': delay_prompt(cx, t); break;
        case 'W': set_msg(t, top_rc_write(cx, c)); break;
        default: break;
        }
        return;
    }
    // Taken once for the navigation keys below. A pos of -1 means either that nothing is selected
    // or that the selected process is not in the view.
    int64_t n = int64_t(t.view.size());
    int64_t pos = t.sel ? view_pos(t, t.sel) : -1;
    switch (e.key) {
    case Top_Key::Up:
    case Top_Key::Down:
        // The first press selects the top visible row instead of moving, so the selection begins
        // where the user is looking.
        if (!t.sel) top_select_row(t, t.scroll_row);
        else if (pos < 0) top_select_row(t, 0);
        else top_select_row(t, pos + (e.key == Top_Key::Up ? -1 : 1));
        break;
    // Steps one row less than a page, so one row stays in sight as a guide, but at least one row
    // on a tiny terminal.
    case Top_Key::Page_Up: top_move_sel(t, -std::max<int64_t>(t.page_rows - 1, 1)); break;
    case Top_Key::Page_Down: top_move_sel(t, std::max<int64_t>(t.page_rows - 1, 1)); break;
    case Top_Key::Home:
        if (t.sel) top_select_row(t, 0);
        else t.scroll_row = 0;
        break;
    // With a selection End moves it to the last row; without one it only scrolls there, so
    // browsing does not select anything.
    case Top_Key::End:
        if (t.sel) top_select_row(t, n - 1);
        else t.scroll_row = std::max<int64_t>(n - t.page_rows, 0);
        break;
    // Moves by 8 columns and stops at the start of the command.
    case Top_Key::Left: t.cmd_scroll = std::max<int64_t>(t.cmd_scroll - 8, 0); break;
    case Top_Key::Right: t.cmd_scroll += 8; break;
    case Top_Key::Enter:
        if (t.sel) t.detail = !t.detail;
        else t.sample_now = true;
        break;
    // Only the search changes which rows are listed, so the view is rebuilt only if there was one
    // to clear.
    case Top_Key::Escape:
        t.sel = 0, t.detail = false, t.cmd_scroll = 0;
        if (!c.search.empty()) {
            c.search.clear();
            top_refilter(t);
        }
        break;
    default: break;
    }
}

// Lays the screen out from top to bottom and records where each part went. draw needs status_row
// for the cursor, mouse_event needs the rows and spans, and the scrolling functions need
// page_rows, so these are valid only after this has run.
std::vector<std::string> top_main_lines(Top_State& t, int64_t& cursor_col) {
    std::vector<std::string> lines = top_summary(t);
    t.status_row = int64_t(lines.size());
    cursor_col = -1;
    Top_Line st = tl_make(t.cols);
    const Top_Proc* selp = t.sel ? top_find(t, t.sel) : nullptr;
    // The status line shows one thing at a time, in this order: an open prompt, a message, the
    // selected process, the active search.
    if (t.prompt_on) {
        tl_put(st, t.prompt_label, Top_Style::Prompt, t);
        tl_put(st, t.prompt_text, Top_Style::Plain, t);
        // The cursor column is counted in display width, not bytes: behind the label "Search: "
        // and the text "ab" it is 10. It is held at the last column when the text is longer than
        // the line.
        int64_t before =
            top_text_width(std::string_view(t.prompt_text).substr(0, size_t(t.prompt_cursor)));
        cursor_col = std::min(top_text_width(t.prompt_label) + before, t.cols - 1);
        lines.push_back(st.text);
    } else if (!t.msg.empty()) {
        tl_put(st, t.msg, Top_Style::Title, t);
        lines.push_back(st.text);
    } else if (t.sel) {
        // A selected process that has ended leaves the line empty until another is chosen.
        lines.push_back(selp ? detail_line(t, *selp) : std::string());
    } else if (!t.cfg.search.empty()) {
        tl_put(st, "Search: " + top_safe_text(t.cfg.search) + "   (/ to change, Esc clears)",
               Top_Style::Dim, t);
        lines.push_back(st.text);
    } else {
        lines.push_back({});
    }
    t.header_row = int64_t(lines.size());
    std::vector<Top_Fld> cols;
    top_visible_fields(cols, t);
    // The spans repeat the layout of the columns, with one blank between them, so that a click can
    // be traced to a field: widths of 7 and 9 give 0 to 7 and 8 to 17. COMMAND takes what is left
    // of the line, at least one column.
    t.spans.clear();
    int64_t e = 0;
    for (size_t i = 0; i < cols.size(); ++i) {
        int64_t start = e + (i ? 1 : 0);
        int64_t w = cols[i] == Top_Fld::COMMAND ? std::max<int64_t>(t.cols - start, 1)
                                                : top_fld_descs[int(cols[i])].width;
        t.spans.push_back({cols[i], start, start + w});
        e = start + w;
    }
    lines.push_back(top_header(cols, t));
    t.first_row = int64_t(lines.size());
    // Rows left for tasks below the header; 0 when the summary alone fills the terminal.
    int64_t r = std::max<int64_t>(t.rows - t.first_row, 0);
    int64_t p = 0;
    // The panel takes half of the rows but no more than 7: of 30 rows it gets 7 and the tasks 23,
    // of 9 it gets 4 and the tasks 5.
    if (t.detail && t.sel) {
        p = std::min<int64_t>(r / 2, 7);
        r -= p;
    }
    t.page_rows = r;
    // The page may have changed with the panel, the summary or the size of the terminal, so the
    // scroll position is checked again before rows are chosen by it.
    clamp_scroll(t);
    for (int64_t k = 0; k < t.page_rows && t.scroll_row + k < int64_t(t.view.size()); ++k) {
        Top_Proc& row = t.cur.procs[size_t(t.view[size_t(t.scroll_row + k)])];
        lines.push_back(top_row(row, cols, false, t.sel != 0 && row.id == t.sel, t));
    }
    // A short list is filled up with blank rows, so that the panel keeps its place at the bottom.
    if (p > 0) {
        while (int64_t(lines.size()) < t.first_row + t.page_rows) lines.push_back({});
        Top_Proc* rp = nullptr;
        for (Top_Proc& q : t.cur.procs)
            if (q.id == t.sel) rp = &q;
        if (rp) {
            std::string sep = "── details ";
            // The title before it is 11 columns wide, so this carries the rule to the right edge.
            for (int64_t k = 0; k < t.cols - 11; ++k) sep += "─";
            Top_Line sl = tl_make(t.cols);
            tl_put(sl, sep, Top_Style::Dim, t);
            lines.push_back(sl.text);
            std::vector<std::string> panel = detail_panel(t, *rp);
            // The separator has used one of the p rows.
            for (int64_t k = 0; k < p - 1 && k < int64_t(panel.size()); ++k) {
                Top_Line pl = tl_make(t.cols);
                tl_put(pl, panel[size_t(k)], Top_Style::Plain, t);
                lines.push_back(pl.text);
            }
        }
    }
    return lines;
}

std::vector<std::string> top_help_lines(const Top_State& t) {
    std::vector<std::string> out;
    for (size_t i = 0; i < std::size(help_text) && int64_t(i) < t.rows; ++i) {
        Top_Line l = tl_make(t.cols);
        tl_put(l, help_text[i], i == 0 ? Top_Style::Title : Top_Style::Plain, t);
        out.push_back(l.text);
    }
    return out;
}

// Puts four lines before the list, a number that mouse_event subtracts to find the field under a
// click.
std::vector<std::string> top_fields_lines(const Top_State& t) {
    std::vector<std::string> out;
    auto put = [&](std::string_view s, Top_Style st) {
        Top_Line l = tl_make(t.cols);
        tl_put(l, s, st, t);
        out.push_back(l.text);
    };
    put("Fields Management for window 1:Def, whose current sort field is " +
            std::string(top_fld_descs[int(t.cfg.sort)].head),
        Top_Style::Title);
    put("   Navigate with Up/Dn, Right selects for move then <Enter> or Left commits,",
        Top_Style::Dim);
    put("   'd' or <Space> toggles display, 's' sets sort.  Use 'q' or <Esc> to end!",
        Top_Style::Dim);
    out.push_back({});
    for (size_t i = 0; i < t.cfg.order.size(); ++i) {
        Top_Fld f = t.cfg.order[i];
        const Top_Fld_Desc& d = top_fld_descs[int(f)];
        char b[160];
        snprintf(b, sizeof b, "%s%-9.*s = %.*s%s", t.cfg.shown[int(f)] ? "* " : "  ",
                 int(d.head.size()), d.head.data(), int(d.desc.size()), d.desc.data(),
                 f == t.cfg.sort ? "   (sort)" : "");
        Top_Line l = tl_make(t.cols);
        // The row under the cursor is padded so that its highlight runs across the whole line; its
        // style also tells whether the field is being moved.
        if (int64_t(i) == t.fld_cursor) {
            Top_Style st = t.fld_moving ? Top_Style::Head_Sort : Top_Style::Sel;
            tl_put(l, b, st, t);
            tl_pad(l, st, t);
        } else {
            tl_put(l, b, t.cfg.shown[int(f)] ? Top_Style::Plain : Top_Style::Dim, t);
        }
        out.push_back(l.text);
    }
    return out;
}

// Compares each row with what was last written there and sends only the differences, so a quiet
// screen costs almost nothing. This holds only while nothing else writes to the terminal;
// otherwise repaint_all must be set.
void top_present(Tool_Ctx& cx, Top_State& t, const std::vector<std::string>& lines,
                 int64_t cursor_row, int64_t cursor_col) {
    std::string out;
    bool begun = false;
    // Opens the synchronized update and hides the cursor at the first real change, so a draw
    // without changes sends no bytes at all.
    auto begin = [&] {
        if (begun) return;
        begun = true;
        out += "\033[?2026h\033[?25l";
    };
    // Only ever grows. After the terminal shrinks and grows again the old entries are out of date,
    // which does no harm because read_size asks for a full repaint.
    if (int64_t(t.written.size()) < t.rows) t.written.resize(size_t(t.rows));
    bool wrote = false;
    static const std::string empty;
    for (int64_t k = 0; k < t.rows; ++k) {
        // Rows below the last line count as empty, so text left there by a longer screen is
        // erased.
        const std::string& line = k < int64_t(lines.size()) ? lines[size_t(k)] : empty;
        if (!t.repaint_all && t.written[size_t(k)] == line) continue;
        begin();
        wrote = true;
        char b[32];
        // The terminal counts rows from 1, so row 0 is addressed as 1.
        snprintf(b, sizeof b, "\033[%lld;1H", (long long)(k + 1));
        out += b;
        out += line;
        // The style is reset before the rest of the row is erased; otherwise the erased part could
        // take on the last background colour.
        out += "\033[0m\033[K";
        t.written[size_t(k)] = line;
    }
    t.repaint_all = false;
    bool cursor = cursor_col >= 0;
    // An open prompt needs its cursor placed again after any row was written, because writing
    // moved and hid it. If no row changed, only a different position or visibility matters.
    bool same = cursor == t.cursor_shown &&
                (!cursor || (cursor_row == t.cursor_row && cursor_col == t.cursor_col));
    if (wrote || !same) {
        begin();
        if (cursor) {
            char b[64]; // two numbers of 20 digits at most and the sequences round them
            snprintf(b, sizeof b, "\033[%lld;%lldH\033[?25h", (long long)(cursor_row + 1),
                     (long long)(cursor_col + 1));
            out += b;
        }
    }
    t.cursor_shown = cursor;
    t.cursor_row = cursor_row;
    t.cursor_col = cursor_col;
    if (begun) {
        out += "\033[?2026l";
        top_term_write(cx, t, out);
    }
}

// Runs the live view until t.quit is set: each pass takes a sample, draws it and then handles
// input until the delay is over. Without a terminal the work goes to top_batch; otherwise both
// ways out restore the terminal first.
int top_char(Tool_Ctx& cx, Top_State& t, bool user_from_args) {
    t.styled = true;
    auto colorterm = run_lookup_env(cx, "COLORTERM");
    auto term = run_lookup_env(cx, "TERM");
    t.rich_colour =
        (colorterm && !colorterm->empty()) || (term && term->find("256color") != std::string::npos);
    if (!t.cfg.fresh) top_session_load(cx, t, user_from_args);
    if (!top_term_start(cx, t)) return top_batch(cx, t);
    read_size(t);
    bool first = true;
    while (!t.quit) {
        if (!top_take_sample(t)) {
            // Leaves the alternate screen before reporting, so that the message stays visible on
            // the normal one.
            top_term_restore(cx, t);
            fail(cx, "cannot read the system's process list");
            return 1;
        }
        if (t.sel) {
            // The history belongs to a single process, so values of the previous selection must
            // not be mixed into it.
            if (t.hist_id != t.sel) {
                t.hist_id = t.sel;
                t.hist_count = 0;
            }
            if (const Top_Proc* p = top_find(t, t.sel)) {
                // The history holds 60 values; when it is full the oldest is shifted out to make
                // room at the end.
                if (t.hist_count == 60) {
                    std::copy(t.hist + 1, t.hist + 60, t.hist);
                    --t.hist_count;
                }
                t.hist[t.hist_count++] = p->cpu_pct;
                t.mem_detail = top_plat_mem_detail(*p, t.proc_root);
            }
        }
        top_refilter(t);
        draw(cx, t);
        int64_t delay_us = int64_t(t.cfg.delay * 1e6);
        // The second sample comes after at most 0.3 s, even if the delay is long.
        if (first) delay_us = std::min<int64_t>(delay_us, 300000);
        first = false;
        // The end of the wait is a fixed point in time, so handling keys and mouse events does not
        // put off the next sample. The monotonic clock keeps changes to the system time out of it.
        int64_t next = base::monotonic_raw_ns() / 1000 + delay_us;
        // Cleared only after the sample was taken, so that a key pressed from now on can ask for
        // another.
        t.sample_now = false;
        // At least one look at the input per pass, so that a delay below a millisecond still
        // reacts to keys.
        for (bool once = true; !t.quit && !t.sample_now; once = false) {
            int64_t left = next - base::monotonic_raw_ns() / 1000;
            if (left < 1000 && !once) break;
            // left is in microseconds and the limit in milliseconds: 2500 waits for 2 ms, while
            // less than 1000 only looks for input that is already there.
            Top_Event e = csi_event(cx, t, left < 1000 ? 0 : left / 1000);
            if (e.kind == Ev_Timeout) {
                if (left >= 1000) break;
                break;
            }
            if (e.kind == Ev_Quit) {
                t.quit = true;
                break;
            }
            // A resize, a SIGCONT and the return from Ctrl+Z all arrive here. The new height can
            // change the page, so the view is fitted before drawing.
            if (e.kind == Ev_Redraw) {
                read_size(t);
                top_refilter(t);
                draw(cx, t);
                continue;
            }
            if (e.kind == Ev_Mouse) {
                if (t.screen != 1) mouse_event(t, e);
                draw(cx, t);
                continue;
            }
            if (e.kind != Ev_Key) continue;
            // Cleared before the key is handled, so that a message set by the key itself is still
            // there to be drawn.
            t.msg.clear();
            // On the help screen a key only goes back and is not carried out as a command as well.
            if (t.screen == 1) {
                t.screen = 0;
                t.repaint_all = true;
            } else if (t.screen == 2) {
                fields_key(t, e);
            } else {
                top_main_key(cx, t, e);
            }
            if (!t.quit) draw(cx, t);
        }
    }
    // The session is saved only if there is a place for the configuration, and this covers each
    // normal way out of the loop, signals included.
    if (!top_config_path(cx, "").empty()) top_session_save(cx, t);
    top_term_restore(cx, t);
    return 0;
}

} // namespace kt
