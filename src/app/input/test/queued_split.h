// A window of one split whose session queues what its program would read (no program runs),
// and the events the input tests hand it: for the key road's tests and the layers' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "src/app/input/input.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/session/session.h"

namespace kivo_test {

// One event: a key press (key, mods) or, with key 0, a typed character.
struct Event {
    int key, mods;
    uint32_t ch = 0;
};

constexpr int ctrl = app::glfw_mod_control, shift = app::glfw_mod_shift, alt = app::glfw_mod_alt;

inline std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

// A window whose split's session queues the program's input instead of writing it.
struct Window_With_Split : One_Window {
    term::Session* s = nullptr;
    Window_With_Split(bool tmux, const std::string& settings_text) {
        app.wins.sys.key_name = [](int key, int) {
            return key >= 'A' && key <= 'Z' ? std::string(1, (char)(key - 'A' + 'a'))
                   : key < 128              ? std::string(1, (char)key)
                                            : std::string();
        };
        app.settings.vars.tmux_keys = tmux;
        app::keys_init(app, settings_text);
        term::Session_Config c;
        c.bare = true;
        s = term::session_start(c).session;
        EXPECT_NE(s, nullptr);
        s->config.bare = false; // queued, never written: there is no program
        w->focused->session.store(s);
    }
    ~Window_With_Split() {
        for (app::Pane* p : app.wins.panes)
            if (term::Session* own = p->session.exchange(nullptr)) {
                own->config.bare = true;
                term::session_close(own, true);
            }
    }
    std::string taken() {
        std::lock_guard hold(s->queue_lock);
        std::string out = s->queue;
        s->queue.clear();
        return out;
    }
    // The events handed to the window's key and character dispatch, in order.
    void hand(std::initializer_list<Event> events) {
        for (const Event& e : events) {
            if (e.key) app::key_dispatch(app, *w, e.key, 0, app::glfw_press, e.mods);
            else app::char_dispatch(app, *w, e.ch);
        }
    }
};

} // namespace kivo_test
