// The quick terminal: a window dropped down from the top of the screen by a global key (the
// quick_key setting, grabbed on X11 by a thread of its own: quick_x11.cpp) or by
// `ctl quick toggle`, and hidden again the same way. Entry points: quick_tick, quick_toggle,
// quick_text, quick_end, hot_key_symbol. Covered by src/app/windows/test/quick_test.cpp and
// src/app/program/test/windows_window_test.py.
#include "src/app/windows/quick.h"
#include "src/app/windows/session_file.h"

#include <algorithm>

#include "base/text.h"
#include "keymap/keymap.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

// The share of the screen's height the quick terminal takes.
constexpr double quick_height_share = 0.45;
// The window system's grave accent key (its X11 symbol has the same number).
constexpr int32_t key_grave = 96;

bool open_window(App& app, const Window* w) {
    return w &&
           std::find(app.wins.windows.begin(), app.wins.windows.end(), w) !=
               app.wins.windows.end() &&
           !w->close_now;
}

void key_stop(Quick_State& q) {
    if (q.key) q.key->stop.store(1);
    if (q.thread.joinable()) q.thread.join();
    q.key.reset();
}

} // namespace

bool hot_key_symbol(const keymap::Chord& c, uint64_t* keysym, uint32_t* mask) {
    const int32_t k = c.key;
    if (k >= 'A' && k <= 'Z') *keysym = (uint64_t)(k - 'A' + 'a');
    else if (k >= '0' && k <= '9') *keysym = (uint64_t)k;
    else if (k >= keymap::key_f1 && k < keymap::key_f1 + 24)
        *keysym = 0xFFBE + (uint64_t)(k - keymap::key_f1);
    else if (k == keymap::key_space || k == key_grave) *keysym = (uint64_t)k;
    else if (k == keymap::key_enter) *keysym = 0xFF0D;
    else if (k == keymap::key_tab) *keysym = 0xFF09;
    else return false;
    *mask = (c.shift ? 1u : 0u) | (c.ctrl ? 4u : 0u) | (c.alt ? 8u : 0u);
    return true;
}

void quick_tick(App& app) {
    Quick_State& q = app.wins.quick;
    // A press of the global key: shown or hidden.
    if (q.key && q.key->pressed.exchange(0)) quick_toggle(app);
    const std::string& text = app.settings.vars.quick_key;
    if (text == q.applied) return;
    q.applied = text;
    q.why.clear();
    key_stop(q);
    if (text.empty()) return;
    keymap::Parsed chord = keymap::parse(text);
    if (!chord.ok) {
        q.why = "That is not a key KivoTerm knows";
        return;
    }
    if (env_text("XDG_SESSION_TYPE") == "wayland" || !env_set("DISPLAY")) {
        q.why = "A global key needs an X11 session; set one in your desktop's own keyboard "
                "settings to run: kivoterm ctl quick toggle";
        return;
    }
    auto key = std::make_unique<Hot_Key>();
    if (!hot_key_symbol(chord.chord, &key->keysym, &key->mask)) {
        q.why = "This key can't be used as a global key";
        return;
    }
    Hot_Key* record = key.get();
    try {
        q.thread = std::thread([record] { hot_key_thread(*record); });
    } catch (...) {
        q.why = "The display could not be reached";
        return;
    }
    q.key = std::move(key);
    // Its first answer: the grab in place, or the display out of reach.
    record->ready.wait(0);
    if (!record->grabbed.load()) {
        q.why = "The display could not be reached";
        key_stop(q);
    }
}

void quick_toggle(App& app) {
    Quick_State& q = app.wins.quick;
    Win_Sys& sys = app.wins.sys;
    if (!open_window(app, q.window)) {
        q.window = nullptr;
        Monitor m;
        Window* from = app.wins.focused;
        bool known = from && from->handle && sys.monitor_of && sys.monitor_of(from->handle, &m);
        if (!known && sys.monitors) {
            std::vector<Monitor> all = sys.monitors();
            if (!all.empty()) m = all[0], known = true;
        }
        Win_New a;
        a.title = "Quick terminal";
        if (known && m.w > 0 && m.h > 0) {
            a.position_given = true;
            a.x = m.x, a.y = m.y;
            a.w = m.w, a.h = std::max(120, (int)(m.h * quick_height_share));
        }
        Window* made = nullptr;
        std::string why = win_new(app, a, &made);
        if (!made) {
            if (!why.empty()) std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
            return;
        }
        q.window = made;
        q.hidden = false;
        win_focus(app, made);
        return;
    }
    Window& w = *q.window;
    if (q.hidden) {
        if (w.handle && sys.show) sys.show(w.handle);
        win_focus(app, &w);
    } else if (w.handle && sys.hide) {
        sys.hide(w.handle);
    }
    q.hidden = !q.hidden;
    w.shown = !q.hidden;
    w.dirty = true;
}

void quick_alone_tick(App& app) {
    Quick_State& q = app.wins.quick;
    Wins& ws = app.wins;
    // Hidden, the last window, and no global key to show it again: nothing can reach it, so the
    // program ends as its last window closes.
    if (q.window && q.hidden && ws.windows.size() == 1 && ws.windows[0] == q.window &&
        app.settings.vars.quick_key.empty())
        session_hold(app, *q.window, true);
}

std::string quick_text(App& app) {
    const Quick_State& q = app.wins.quick;
    const bool open = open_window(app, q.window);
    return base::str_printf("key %s\nregistered %s\nwhy %s\nshown %s\nwindow %s\n",
                            q.applied.c_str(),
                            !q.applied.empty() && q.why.empty() ? "true" : "false", q.why.c_str(),
                            open && !q.hidden ? "true" : "false",
                            open ? base::str_printf("w%lld", (long long)q.window->id).c_str() : "");
}

void quick_end(App& app) { key_stop(app.wins.quick); }

} // namespace app
