// Scripted test runs: the first split kept in the session host (--keep), the window menu, the
// command palette and the history panel opened 2 s after start, text typed into the focused
// split at 2.5 s, named keys pressed through the key dispatcher at 3.5 s, a kinetic scroll at
// 5 s and lines scrolled at 6 s, the scroll self-test's wheel notches sent to the window and
// read back, a screenshot of the window's first frame drawn after its moment (the run ends once
// it is written), and the end after --exit-after.
// Covered by src/app/windows/test/windows_test.cpp,
// src/app/program/test/kivoterm_window_pictures_test.cpp and
// src/app/program/test/startup_window_test.py.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "src/app/core/app.h"
#include "src/app/frame/frame.h"
#include "src/app/history/panel_view.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/window_menu.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

constexpr int64_t history_at_ns = 2'000'000'000;
constexpr int64_t open_at_ns = 2'000'000'000; // the menu and the palette
constexpr int64_t glide_at_ns = 5'000'000'000;
constexpr int64_t scroll_at_ns = 6'000'000'000;
// The scroll self-test fails when its notches have not all come back this long after start.
constexpr int64_t selftest_wait_ns = 3'000'000'000;
constexpr int64_t type_at_ns = 2'500'000'000;
constexpr int64_t keys_at_ns = 3'500'000'000;
constexpr int64_t shot_default_ns = 3'500'000'000;

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

struct Named_Key {
    std::string_view name;
    int key, mods;
};

constexpr Named_Key named_keys[] = {
    {"up", keymap::key_up, 0},      {"down", keymap::key_down, 0},
    {"tab", keymap::key_tab, 0},    {"esc", keymap::key_escape, 0},
    {"del", keymap::key_delete, 0}, {"enter", keymap::key_enter, 0},
    {"alt-t", 'T', glfw_mod_alt},   {"ctrl-r", 'R', glfw_mod_control},
};

void keys_press(App& app, Window& w, std::string_view list) {
    app.wins.script.pressing = true;
    for (;;) {
        size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        // Scripted keys for a run that opened Preferences go to its window.
        bool prefs = prefs_window(app) && !app.cl.test.prefs.empty();
        for (const Named_Key& k : named_keys)
            if (k.name == name && prefs) prefs_on_key(app, k.key, glfw_press, k.mods);
            else if (k.name == name) key_dispatch(app, w, k.key, 0, glfw_press, k.mods);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    app.wins.script.pressing = false;
}

// The text of a split as it was last drawn: each row's characters with its trailing blanks
// cut and a line feed after it, the blank rows at the end left out (a hosted split's own
// terminal may be ahead of what the window has drawn). Cells of several code points read '?'.
std::string snapshot_text(const term::Snapshot& v) {
    std::string out, line;
    size_t kept = 0;
    for (int64_t r = 0; r < v.rows; ++r) {
        line.clear();
        for (int64_t c = 0; c < v.cols && size_t(r * v.cols + c) < size_t(v.cells.len); ++c) {
            const int32_t cp = v.cells.data[r * v.cols + c].cp;
            if (cp > 0) base::utf8_append(line, uint32_t(cp));
            else line.push_back(cp < 0 ? '?' : ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        out.push_back('\n');
        if (!line.empty()) kept = out.size();
    }
    out.resize(kept);
    return out;
}

// The notches the scroll self-test sends, in order (1 up, -1 down).
constexpr int selftest_notches[] = {1, -1, -1, 1, -1, 1, 1};
constexpr int selftest_count = (int)std::size(selftest_notches);

void selftest_end(App& app, int right, bool passed) {
    std::fprintf(stderr, "scroll selftest: %d of %d events read as sent: %s\n", right,
                 selftest_count, passed ? "PASS" : "FAIL");
    std::fflush(stderr);
    if (!passed) std::_Exit(1);
    app.st.quit_requested = true;
    main_wake();
}

// The first split keeps running in the session host, once its session is there.
void keep_tick(App& app) {
    Scripted& sc = app.wins.script;
    if (!app.cl.test.keep || sc.keep_done || app.wins.panes.empty()) return;
    Pane* p = app.wins.panes.front();
    term::Session* s = p->session.load();
    if (!s || term::session_remote_id(*s) == 0 || p->keep_running) return;
    if (!term::session_keep_set(*s, true)) return;
    sc.keep_done = true;
    p->keep_running = true;
    if (Window* w = window_of(p)) w->dirty = w->state_dirty = true;
}

// The window menu at (40, 40), on the page the option names (exactly), its entry 2 chosen;
// the command palette holding the option's text.
void open_tick(App& app, Window& w, int64_t e) {
    const Test_Options& t = app.cl.test;
    Scripted& sc = app.wins.script;
    if (e <= open_at_ns) return;
    if (std::optional<std::string> text = scripted_palette_text(t); text && !sc.opened_done) {
        sc.opened_done = true;
        palette_open(app, w);
        w.ui.palette_query = std::move(*text);
        w.ui.palette_selected = 0;
        w.dirty = true;
    }
    if (!t.menu.empty() && !sc.menu_done) {
        sc.menu_done = true;
        menu_open(app, w, 40 * w.ui_scale, 40 * w.ui_scale);
        static constexpr const char* pages[] = {
            "Main",        "View",         "Tab_Window", "Theme",      "Shell",      "Alarm",
            "Alarm_Quiet", "Alarm_Snooze", "Tab",        "Tab_Colour", "Tab_Windows"};
        for (size_t i = 0; i < std::size(pages); ++i)
            if (t.menu == pages[i]) {
                w.ui.menu.page = (uint8_t)i;
                w.ui.menu.selected = 2;
            }
        w.dirty = true;
    }
}

} // namespace

bool scroll_selftest_take(App& app, float dy) {
    Scripted& sc = app.wins.script;
    if (!app.cl.test.scroll_selftest || sc.selftest_sent_ns == 0 ||
        sc.selftest_seen >= selftest_count)
        return false;
    const int want = selftest_notches[sc.selftest_seen++];
    if ((dy > 0 ? 1 : dy < 0 ? -1 : 0) == want) ++sc.selftest_right;
    if (sc.selftest_seen == selftest_count)
        selftest_end(app, sc.selftest_right, sc.selftest_right == selftest_count);
    return true;
}

std::optional<std::string> scripted_palette_text(const Test_Options& t) {
    if (!t.palette_set) return std::nullopt;
    std::string text(base::utf8_trim_white_space(t.palette));
    return text.empty() || text == "-" ? std::string(" ") : text;
}

std::string type_escapes(std::string_view text) {
    std::string s(text);
    replace_all(s, "{enter}", "\r");
    replace_all(s, "{tab}", "\t");
    replace_all(s, "{esc}", "\x1b");
    replace_all(s, "{up}", "\x1b[A");
    replace_all(s, "{down}", "\x1b[B");
    replace_all(s, "{right}", "\x1b[C");
    replace_all(s, "{left}", "\x1b[D");
    for (char c = 'a'; c <= 'z'; ++c)
        replace_all(s, std::string("{ctrl-") + c + "}", std::string(1, (char)(c - 'a' + 1)));
    return s;
}

bool shot_wheel_parse(const char* text, int64_t* ms, double* steps) {
    if (!text) return false;
    std::string_view v(text);
    size_t colon = v.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == v.size()) return false;
    int64_t m = 0;
    for (char c : v.substr(0, colon)) {
        if (c < '0' || c > '9' || m > 1'000'000'000) return false;
        m = m * 10 + (c - '0');
    }
    std::string rest(v.substr(colon + 1));
    char* end = nullptr;
    double s = std::strtod(rest.c_str(), &end);
    if (end != rest.c_str() + rest.size() || !std::isfinite(s)) return false;
    *ms = m, *steps = s;
    return true;
}

bool wheel_shots_parse(const char* text, std::string* folder, std::vector<double>* times) {
    if (!text) return false;
    std::string_view v(text);
    const size_t bar = v.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == v.size()) return false;
    std::vector<double> out;
    std::string_view rest = v.substr(bar + 1);
    while (true) {
        const size_t comma = rest.find(',');
        const std::string item(rest.substr(0, comma));
        char* end = nullptr;
        const double t = std::strtod(item.c_str(), &end);
        if (item.empty() || end != item.c_str() + item.size() || !std::isfinite(t) || t < 0)
            return false;
        out.push_back(t);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    *folder = std::string(v.substr(0, bar));
    *times = std::move(out);
    return true;
}

bool scripted_shot_ready(App& app, Window& w) {
    const char* first = std::getenv("KIVOTERM_SHOT_FIRST");
    if (!first || !*first || !w.focused) return true;
    const term::Snapshot* v =
        app.wins.view.snapshot ? app.wins.view.snapshot(app, *w.focused) : nullptr;
    if (std::string_view(first) == "1") return v && v->rows > 0 && v->cols > 0;
    return v && snapshot_text(*v).find(first) != std::string::npos;
}

void scripted_tick(App& app) {
    const Test_Options& t = app.cl.test;
    Scripted& sc = app.wins.script;
    int64_t e = monotonic_ns() - app.st.start_ns;
    // The steps act in the focused window (the first one until a window is shown).
    Window* w = app.wins.focused           ? app.wins.focused
                : app.wins.windows.empty() ? nullptr
                                           : app.wins.windows.front();
    if (!t.type_text.empty() && !sc.typed_done && e > type_at_ns && w && w->focused)
        if (term::Session* s = w->focused->session.load()) {
            term::session_text(*s, type_escapes(t.type_text));
            sc.typed_done = true;
        }
    if (!t.history.empty() && !sc.history_done && e > history_at_ns && w && w->focused)
        sc.history_done = history_panel_open_with(app, *w, t.history);
    // The keys at their moment, to whatever takes them then.
    if (!t.keys.empty() && !sc.keys_done && e > keys_at_ns && w) {
        sc.keys_done = true;
        keys_press(app, *w, t.keys);
    }
    keep_tick(app);
    // The scroll self-test: its notches sent to the window as soon as it exists; the wheel
    // input ends the run once all of them came back, and 3 s after start it has failed.
    if (t.scroll_selftest) {
        if (sc.selftest_sent_ns == 0 && w && w->handle) {
            sc.selftest_sent_ns = monotonic_ns();
            if (app.wins.sys.wheel_send)
                app.wins.sys.wheel_send(w->handle, selftest_notches, selftest_count);
        }
        if (e > selftest_wait_ns && sc.selftest_seen < selftest_count) selftest_end(app, 0, false);
    }
    bool shot_complete = sc.shot_asked && app.wins.shot.done;
    if ((t.exit_after_ms >= 0 && e >= t.exit_after_ms * 1'000'000) || shot_complete) {
        app.st.quit_requested = true;
        main_wake();
        return;
    }
    // --scroll's lines at 6 s and --glide's kinetic scroll at 5 s, in the focused split.
    if (w && w->focused && w->focused->session.load()) {
        term::Session& s = *w->focused->session.load();
        if (t.scroll_set && !sc.scroll_done && e > scroll_at_ns) {
            sc.scroll_done = true;
            term::session_scroll_lines(s, t.scroll);
            w->dirty = true;
        }
        if (t.glide_set && t.glide > 0 && !sc.glide_done && e > glide_at_ns) {
            sc.glide_done = true;
            glide_start(app, *w, *w->focused, t.glide * std::max(1.0f, w->ui_scale));
        }
    }
    if (w) open_tick(app, *w, e);
    // A scripted wheel step before the shot (KIVOTERM_SHOT_WHEEL=MS:STEPS), at the window's
    // centre, as the window system's wheel callback gives it: shots of a scroll under way.
    if (!t.shot.empty() && !sc.wheel_done && w) {
        int64_t ms = 0;
        double steps = 0;
        if (!shot_wheel_parse(std::getenv("KIVOTERM_SHOT_WHEEL"), &ms, &steps))
            sc.wheel_done = true;
        else if (e >= ms * 1'000'000) {
            sc.wheel_done = true;
            int fw = 0, fh = 0;
            if (app.wins.sys.framebuffer_size) app.wins.sys.framebuffer_size(w->handle, &fw, &fh);
            w->pointer_x = (float)fw / 2, w->pointer_y = (float)fh / 2;
            wheel_input(app, *w, (float)steps);
        }
    }
    if (!t.shot.empty() && !sc.shot_asked) {
        const int64_t at = t.shot_at_ms >= 0 ? t.shot_at_ms * 1'000'000 : shot_default_ns;
        // With Preferences open and shown the shot is of its window.
        if (Window* pw = prefs_window(app)) w = pw;
        if (e > at && w) {
            sc.shot_asked = true;
            auto [answer, ok] = shot_request(app, *w, t.shot);
            // The first frame drawn from now on, as it comes.
            if (ok) app.wins.shot.any_frame = true;
            else {
                // Not the CPU renderer's frames: the option that asked for it is named.
                std::fprintf(stderr, "kivoterm: %s%s\n", gfx_cpu_drawn(app) ? "" : "--",
                             answer.c_str());
                app.wins.shot.done = true;
            }
        }
    }
    if (app.wins.shot.in_flight || app.wins.shot.writing) shot_poll(app);
}

} // namespace app
