// The window-system callbacks: each finds the program's window for the event and hands it to
// the handler; the framebuffer-size and refresh callbacks also run a whole frame (guarded
// against re-entry) so a window keeps drawing while it is resized. Covered by
// src/app/windows/test/windows_test.cpp and src/app/program/test/kivoterm_window_test.cpp.
#include <algorithm>
#include <cmath>

#include "src/app/core/app.h"
#include "src/app/frame/frame.h"
#include "src/app/frame/question_panel.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/jobs/ssh.h"
#include "src/app/people/people.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/strip/strip.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "term/session/session.h"

namespace app {

namespace {

// Runs the handler with the event's window; events of unknown windows are dropped.
template <class Handler>
void with_window(App& app, void* handle, Handler&& handler) {
    if (Window* w = window_for_handle(app, handle)) handler(*w);
}

void heartbeat(App& app) {
    if (app.sub.crash.hang_alive) app.sub.crash.hang_alive(app);
}

// Input is drawn for at once: the renderer does not pace the frames that answer it.
void input_seen(App& app) {
    if (app.wins.gfx.input) app.wins.gfx.input(app);
}

void guarded_frame(App& app) {
    Wins& ws = app.wins;
    if (ws.callback_frame) return;
    ws.callback_frame = true;
    frame(app);
    ws.callback_frame = false;
}

} // namespace

Window* window_for_handle(App& app, void* handle) {
    if (!handle) return nullptr;
    for (Window* w : app.wins.windows)
        if (w->handle == handle) return w;
    return nullptr;
}

void on_key(App& app, void* handle, int key, int scancode, int action, int mods) {
    motion_reports_send(app);
    input_seen(app);
    if (prefs_owns(app, handle)) return prefs_on_key(app, key, action, mods);
    if (people_owns(app, handle)) return people_on_key(app, handle, key, action, mods);
    if (Window* o = question_panel_owner(app, handle))
        return key_dispatch(app, *o, key, scancode, action, mods);
    with_window(app, handle, [&](Window& w) { key_dispatch(app, w, key, scancode, action, mods); });
}

void on_char(App& app, void* handle, uint32_t cp) {
    motion_reports_send(app);
    input_seen(app);
    if (prefs_owns(app, handle)) return prefs_on_char(app, cp);
    if (people_owns(app, handle)) return people_on_char(app, handle, cp);
    if (Window* o = question_panel_owner(app, handle)) return char_dispatch(app, *o, cp);
    with_window(app, handle, [&](Window& w) { char_dispatch(app, w, cp); });
}

void on_framebuffer_size(App& app, void* handle) {
    motion_reports_send(app);
    if (Window* q = question_panel_of(app, handle)) {
        if (app.wins.gfx.lost) app.wins.gfx.lost(app, *q);
        q->dirty = true;
        return guarded_frame(app);
    }
    if (people_owns(app, handle)) {
        people_on_redraw(app, handle);
        return guarded_frame(app);
    }
    if (prefs_owns(app, handle)) {
        prefs_on_redraw(app);
        heartbeat(app);
        return guarded_frame(app);
    }
    with_window(app, handle, [&](Window& w) {
        layout_refresh(app, w);
        w.dirty = true;
        heartbeat(app);
        guarded_frame(app);
    });
}

void on_refresh(App& app, void* handle) {
    motion_reports_send(app);
    if (Window* q = question_panel_of(app, handle)) {
        if (app.wins.gfx.lost) app.wins.gfx.lost(app, *q);
        q->dirty = true;
        return guarded_frame(app);
    }
    if (people_owns(app, handle)) {
        people_on_redraw(app, handle);
        return guarded_frame(app);
    }
    if (prefs_owns(app, handle)) {
        prefs_on_redraw(app);
        heartbeat(app);
        return guarded_frame(app);
    }
    with_window(app, handle, [&](Window& w) {
        if (app.wins.gfx.lost) app.wins.gfx.lost(app, w);
        w.dirty = true;
        heartbeat(app);
        guarded_frame(app);
    });
}

void on_focus(App& app, void* handle, bool focused) {
    motion_reports_send(app);
    if (prefs_owns(app, handle)) return prefs_on_focus(app, focused);
    if (people_owns(app, handle)) return people_on_focus(app, handle, focused);
    if (Window* q = question_panel_of(app, handle)) {
        q->has_focus = focused;
        q->dirty = true;
        return;
    }
    with_window(app, handle, [&](Window& w) {
        Wins& ws = app.wins;
        w.has_focus = focused;
        int64_t now = monotonic_ns();
        if (focused && !test_home_set() && w.panel == Panel_Kind::None) {
            ws.focused = &w;
            w.focused_at = now;
            ws.monitor_check_done = false;
            w.state_dirty = true;
        }
        w.last_activity = now;
        if (w.focused)
            if (term::Session* s = w.focused->session.load()) term::session_focus(*s, focused);
        if (!focused) w.ui.menu_open = false;
        w.dirty = true;
    });
}

void on_content_scale(App& app, void* handle, float x) {
    motion_reports_send(app);
    if (prefs_owns(app, handle)) return prefs_on_content_scale(app, x);
    if (Window* q = question_panel_of(app, handle)) {
        q->content_scale = std::isnan(x) || x < 1.0f ? 1.0f : x;
        q->ui_scale = ui_scale_for(app, q->content_scale);
        q->dirty = true;
        return;
    }
    with_window(app, handle, [&](Window& w) {
        w.content_scale = std::isnan(x) || x < 1.0f ? 1.0f : x;
        w.ui_scale = ui_scale_for(app, w.content_scale);
        // The views take the new cell size: the splits are laid out and resized again.
        layout_refresh(app, w);
    });
}

// A panel window moved or sized: its kind keeps the place for the saved session.
bool panel_moved(App& app, void* handle) {
    Window* panel = question_panel_of(app, handle);
    if (!panel && prefs_owns(app, handle)) panel = prefs_window_record(app);
    for (bool chat : {false, true})
        if (Window* w = people_window(app, chat); !panel && w && w->handle == handle) panel = w;
    if (!panel) return false;
    win_attrs_sync(app, *panel);
    return true;
}

void on_pos(App& app, void* handle) {
    motion_reports_send(app);
    if (panel_moved(app, handle)) return;
    with_window(app, handle, [&](Window& w) {
        win_geometry_note(app, w);
        w.state_dirty = true;
        if (&w == app.wins.focused) app.wins.monitor_check_done = false;
    });
}

void on_size(App& app, void* handle) {
    motion_reports_send(app);
    if (panel_moved(app, handle)) return;
    with_window(app, handle, [&](Window& w) { win_geometry_note(app, w); });
}

void on_cursor(App& app, void* handle, float x, float y) {
    if (prefs_owns(app, handle)) return prefs_on_cursor(app, x, y);
    if (people_owns(app, handle)) return people_on_cursor(app, handle, x, y);
    if (Window* q = question_panel_of(app, handle)) {
        if (std::isfinite(x) && std::isfinite(y)) q->pointer_x = x, q->pointer_y = y;
        q->dirty = true;
        return;
    }
    with_window(app, handle, [&](Window& w) { mouse_motion(app, w, x, y); });
}

void on_cursor_enter(App& app, void* handle, bool entered) {
    if (entered || prefs_owns(app, handle) || people_owns(app, handle) ||
        question_panel_of(app, handle))
        return;
    with_window(app, handle, [&](Window& w) { strip_pointer_left(w); });
}

void on_mouse_button(App& app, void* handle, int button, int action, int mods) {
    const bool prefs = prefs_owns(app, handle);
    Window* w = prefs ? nullptr : window_for_handle(app, handle);
    reports_send_before_button(app, w, button, action);
    input_seen(app);
    if (prefs) return prefs_on_button(app, button, action, mods);
    if (people_owns(app, handle)) return people_on_button(app, handle, button, action, mods);
    if (question_panel_of(app, handle)) return question_panel_button(app, button, action, mods);
    // While a question waits in the panel, its window's presses wait for the answer.
    if (question_panel_holds(app, handle, action == 1)) return;
    if (!w) return;
    w->pointer_mods = (uint8_t)mods;
    mouse_button(app, *w, button, action, mods);
}

void on_scroll(App& app, void* handle, float dy) {
    if (scroll_selftest_take(app, dy)) return;
    motion_reports_send(app);
    input_seen(app);
    if (prefs_owns(app, handle)) return prefs_on_scroll(app, dy);
    if (people_owns(app, handle)) return people_on_scroll(app, handle, dy);
    if (question_panel_of(app, handle)) return question_panel_wheel(app, dy);
    with_window(app, handle, [&](Window& w) { wheel_input(app, w, dy); });
}

void on_drop(App& app, void* handle, const std::vector<std::string>& paths) {
    motion_reports_send(app);
    with_window(app, handle, [&](Window& w) {
        if (w.panel != Panel_Kind::None) return;
        Pane* target = nullptr;
        for (Pane* p : app.wins.panes) {
            if (p->tab != w.current_tab) continue;
            const arrange::Rect& r = p->rect;
            if (w.pointer_x >= r.x0 && w.pointer_x < r.x1 && w.pointer_y >= r.y0 &&
                w.pointer_y < r.y1) {
                target = p;
                break;
            }
        }
        if (!target) target = w.focused;
        if (!target || !target->session.load()) return;
        if (target != w.focused) split_focus(app, target);
        if (!ssh_drop(app, *target, paths))
            term::session_paste(*target->session.load(), drop_text(paths));
        w.dirty = true;
    });
}

} // namespace app
