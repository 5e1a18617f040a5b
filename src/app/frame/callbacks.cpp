// The window-system callbacks: each finds the kind and the program's window of the event's
// handle once (core/window_kind.h: terminal windows here, Preferences, the people and chat
// panels, the question panel by their owners) and hands the event to the kind's procedure; the
// framebuffer-size and refresh callbacks also run a whole frame (guarded against re-entry) so
// a window keeps drawing while it is resized. Covered by src/app/windows/test/windows_test.cpp
// and src/app/program/test/kivoterm_window_input_test.cpp.
#include <algorithm>
#include <cmath>

#include "src/app/core/app.h"
#include "src/app/core/window_kind.h"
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

void heartbeat(App& app) {
    if (app.sub.crash.hang_alive) app.sub.crash.hang_alive(app);
}

void guarded_frame(App& app) {
    Wins& ws = app.wins;
    if (ws.callback_frame) return;
    ws.callback_frame = true;
    frame(app);
    ws.callback_frame = false;
}

// ---- The terminal windows ----

void terminal_key(App& app, Window& w, int key, int scancode, int action, int mods) {
    key_dispatch(app, w, key, scancode, action, mods);
}

void terminal_char(App& app, Window& w, uint32_t cp) { char_dispatch(app, w, cp); }

void terminal_resized(App& app, Window& w) {
    layout_refresh(app, w);
    w.dirty = true;
}

void terminal_refresh(App& app, Window& w) {
    if (app.wins.gfx.lost) app.wins.gfx.lost(app, w);
    w.dirty = true;
}

void terminal_focus(App& app, Window& w, bool focused) {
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
}

void terminal_content_scale(App& app, Window& w, float x) {
    w.content_scale = std::isnan(x) || x < 1.0f ? 1.0f : x;
    w.ui_scale = ui_scale_for(app, w.content_scale);
    // The views take the new cell size: the splits are laid out and resized again.
    layout_refresh(app, w);
}

void terminal_moved(App& app, Window& w) {
    win_geometry_note(app, w);
    w.state_dirty = true;
    if (&w == app.wins.focused) app.wins.monitor_check_done = false;
}

void terminal_sized(App& app, Window& w) { win_geometry_note(app, w); }

void terminal_cursor(App& app, Window& w, float x, float y) { mouse_motion(app, w, x, y); }

void terminal_cursor_left(App&, Window& w) { strip_pointer_left(w); }

void terminal_button(App& app, Window& w, int button, int action, int mods) {
    // While a question waits in the panel, its window's presses wait for the answer.
    if (question_panel_holds(app, w.handle, action == 1)) return;
    w.pointer_mods = (uint8_t)mods;
    mouse_button(app, w, button, action, mods);
}

void terminal_scroll(App& app, Window& w, float dy) { wheel_input(app, w, dy); }

// The paths dropped go to the split under the pointer (else the focused one) as typed text,
// or are copied over an ssh split's connection.
void terminal_drop(App& app, Window& w, const std::vector<std::string>& paths) {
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
}

constexpr Window_Kind terminal_window_kind = {
    .name = "terminal",
    .of = window_for_handle,
    .key = terminal_key,
    .character = terminal_char,
    .resized = terminal_resized,
    .refresh = terminal_refresh,
    .redraw_beats = true,
    .focus = terminal_focus,
    .content_scale = terminal_content_scale,
    .moved = terminal_moved,
    .sized = terminal_sized,
    .cursor = terminal_cursor,
    .cursor_left = terminal_cursor_left,
    .button = terminal_button,
    .scroll = terminal_scroll,
    .drop = terminal_drop,
};

// Every kind; a handle is one window's, so at most one kind knows it.
constexpr const Window_Kind* window_kinds[] = {&prefs_window_kind, &people_window_kind,
                                               &question_panel_kind, &terminal_window_kind};

Window_Kind_Found kind_of(App& app, void* handle) {
    for (const Window_Kind* k : window_kinds)
        if (Window* w = k->of(app, handle)) return {k, w};
    return {};
}

// After a redraw the window system asked for and the kind made: a frame.
void redrawn(App& app, const Window_Kind& kind) {
    if (kind.redraw_beats) heartbeat(app);
    guarded_frame(app);
}

Window* panel_window(App& app, Panel_Kind kind) {
    switch (kind) {
    case Panel_Kind::Prefs: return prefs_window(app);
    case Panel_Kind::Question: return question_panel_open(app);
    case Panel_Kind::Chat: return people_window(app, true);
    case Panel_Kind::People: return people_window(app, false);
    case Panel_Kind::None: break;
    }
    return nullptr;
}

} // namespace

void frame_hooks_fill(Hooks& h) {
    h.panel_window = panel_window;
    h.window_key = [](App& app, Window& w, int key, int action, int mods) {
        on_key(app, w.handle, key, 0, action, mods);
    };
    h.window_char = [](App& app, Window& w, uint32_t cp) { on_char(app, w.handle, cp); };
}

Window* window_for_handle(App& app, void* handle) {
    if (!handle) return nullptr;
    for (Window* w : app.wins.windows)
        if (w->handle == handle) return w;
    return nullptr;
}

void on_key(App& app, void* handle, int key, int scancode, int action, int mods) {
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->key) f.kind->key(app, *f.w, key, scancode, action, mods);
}

void on_char(App& app, void* handle, uint32_t cp) {
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->character) f.kind->character(app, *f.w, cp);
}

void on_framebuffer_size(App& app, void* handle) {
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (!f.kind || !f.kind->resized) return;
    f.kind->resized(app, *f.w);
    redrawn(app, *f.kind);
}

void on_refresh(App& app, void* handle) {
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (!f.kind || !f.kind->refresh) return;
    f.kind->refresh(app, *f.w);
    redrawn(app, *f.kind);
}

void on_focus(App& app, void* handle, bool focused) {
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->focus) f.kind->focus(app, *f.w, focused);
}

void on_content_scale(App& app, void* handle, float x) {
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->content_scale) f.kind->content_scale(app, *f.w, x);
}

void on_pos(App& app, void* handle) {
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->moved) f.kind->moved(app, *f.w);
}

void on_size(App& app, void* handle) {
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->sized) f.kind->sized(app, *f.w);
}

void on_cursor(App& app, void* handle, float x, float y) {
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->cursor) f.kind->cursor(app, *f.w, x, y);
}

void on_cursor_enter(App& app, void* handle, bool entered) {
    if (entered) return;
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->cursor_left) f.kind->cursor_left(app, *f.w);
}

void on_mouse_button(App& app, void* handle, int button, int action, int mods) {
    const Window_Kind_Found f = kind_of(app, handle);
    // A terminal window's press may hold back the motion reports sent before its release.
    reports_send_before_button(app, f.kind == &terminal_window_kind ? f.w : nullptr, button,
                               action);
    if (f.kind && f.kind->button) f.kind->button(app, *f.w, button, action, mods);
}

void on_scroll(App& app, void* handle, float dy) {
    if (scroll_selftest_take(app, dy)) return;
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->scroll) f.kind->scroll(app, *f.w, dy);
}

void on_drop(App& app, void* handle, const std::vector<std::string>& paths) {
    motion_reports_send(app);
    const Window_Kind_Found f = kind_of(app, handle);
    if (f.kind && f.kind->drop) f.kind->drop(app, *f.w, paths);
}

} // namespace app
