// A window without a title bar (window_frame "none") moved and sized by the pointer: the
// middle button, or the left or right one with Alt, drags it (the right one sizes it), and a
// left press on the empty tab strip moves it; and the pointer's shape. Entry points in manage.h:
// window_drag_button, window_drag_strip, window_drag_motion, cursor_shape_set. Covered by
// src/app/windows/test/windows_test.cpp and src/app/program/test/windows_window_test.py.
#include <algorithm>
#include <cmath>

#include "src/app/core/app.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

// The smallest a window is sized to by a drag.
constexpr int drag_min_w = 200, drag_min_h = 120;

bool frameless(const App& app) { return app.settings.vars.window_frame == Window_Frame::None; }

// The pointer on the screen: asked of the window system, else the window's place plus the
// pointer in the window (its framebuffer pixels taken as the window's).
void pointer_on_screen(App& app, const Window& w, int* x, int* y) {
    Win_Sys& sys = app.wins.sys;
    if (sys.pointer_screen && sys.pointer_screen(x, y)) return;
    int wx = 0, wy = 0;
    if (w.handle && sys.pos) sys.pos(w.handle, &wx, &wy);
    *x = wx + (int)w.pointer_x, *y = wy + (int)w.pointer_y;
}

// Where the press was, on the screen: the window's place plus the press in the window. The
// window has not moved since; the pointer may have (asked now, the window system tells where it
// went after the press, and the drag would leave out the motion up to here).
void press_on_screen(App& app, const Window& w, int* x, int* y) {
    Win_Sys& sys = app.wins.sys;
    int wx = 0, wy = 0;
    if (w.handle && sys.pos) sys.pos(w.handle, &wx, &wy);
    const double ratio = window_pixel_ratio(app, w);
    *x = wx + (int)std::lround(w.pointer_x / ratio);
    *y = wy + (int)std::lround(w.pointer_y / ratio);
}

void begin(App& app, Window& w, int button, bool resize) {
    Mouse_State::Window_Drag& d = w.mouse.window_drag;
    Win_Sys& sys = app.wins.sys;
    d = {};
    d.on = true;
    d.button = button;
    d.resize = resize;
    press_on_screen(app, w, &d.pointer_x, &d.pointer_y);
    if (w.handle && sys.pos) sys.pos(w.handle, &d.x, &d.y);
    if (w.handle && sys.size) sys.size(w.handle, &d.w, &d.h);
}

} // namespace

Drag_Took window_drag_button(App& app, Window& w, int button, bool press, int mods) {
    Mouse_State::Window_Drag& d = w.mouse.window_drag;
    if (!press) {
        if (!d.on || button != d.button) return Drag_Took::No;
        const bool paste = button == button_middle && !d.moved;
        d = {};
        return paste ? Drag_Took::Paste : Drag_Took::Yes;
    }
    if (!frameless(app) || w.panel != Panel_Kind::None) return Drag_Took::No;
    const bool alt = (mods & glfw_mod_alt) != 0;
    if (button != button_middle && !(alt && (button == button_left || button == button_right)))
        return Drag_Took::No;
    begin(app, w, button, button == button_right);
    return Drag_Took::Yes;
}

void cursor_shape_set(App& app, Window& w, int shape) {
    if (w.cursor_shape == shape || !w.handle || !app.wins.sys.cursor) return;
    w.cursor_shape = shape;
    app.wins.sys.cursor(w.handle, shape);
}

void window_drag_strip(App& app, Window& w) {
    if (frameless(app) && w.panel == Panel_Kind::None) begin(app, w, button_left, false);
}

bool window_drag_motion(App& app, Window& w) {
    Mouse_State::Window_Drag& d = w.mouse.window_drag;
    if (!d.on) return false;
    Win_Sys& sys = app.wins.sys;
    int x = 0, y = 0;
    pointer_on_screen(app, w, &x, &y);
    const int dx = x - d.pointer_x, dy = y - d.pointer_y;
    if (dx == 0 && dy == 0 && !d.moved) return true;
    d.moved = true;
    if (!w.handle) return true;
    if (d.resize) {
        if (sys.set_size)
            sys.set_size(w.handle, std::max(drag_min_w, d.w + dx), std::max(drag_min_h, d.h + dy));
    } else if (sys.set_pos) {
        sys.set_pos(w.handle, d.x + dx, d.y + dy);
    }
    return true;
}

} // namespace app
