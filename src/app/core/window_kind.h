// The kinds of the program's windows on the window system: terminal windows, Preferences, the
// people and chat panels, the question panel. Each kind's owner fills one record of what its
// windows do with each window-system event; the callbacks (src/app/frame/callbacks.cpp) find
// the record and the window of an event's handle once and call it. Covered by
// src/app/program/test/kivoterm_window_input_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct App;
struct Window;

// A kind's answers to the window-system events; each but `of` may be null, and the kind's
// windows then drop that event.
struct Window_Kind {
    const char* name;
    // The kind's window of a window-system handle; null when the handle is not one of its.
    Window* (*of)(App&, void* handle);
    void (*key)(App&, Window&, int key, int scancode, int action, int mods);
    void (*character)(App&, Window&, uint32_t code_point);
    // The framebuffer took a new size, or the window system asks for the window's picture
    // again; the callbacks run a frame afterwards.
    void (*resized)(App&, Window&);
    void (*refresh)(App&, Window&);
    // Whether those redraws also tell the hang watch the main thread is alive.
    bool redraw_beats;
    void (*focus)(App&, Window&, bool focused);
    void (*content_scale)(App&, Window&, float x_scale);
    // The window was moved, or sized (its framebuffer aside).
    void (*moved)(App&, Window&);
    void (*sized)(App&, Window&);
    void (*cursor)(App&, Window&, float x, float y);
    // The pointer left the window.
    void (*cursor_left)(App&, Window&);
    void (*button)(App&, Window&, int button, int action, int mods);
    // Notches of the wheel (or a touchpad's fractions), up positive.
    void (*scroll)(App&, Window&, float dy);
    void (*drop)(App&, Window&, const std::vector<std::string>& paths);
};

// The kind and the window of a handle; both null for a handle no kind knows.
struct Window_Kind_Found {
    const Window_Kind* kind = nullptr;
    Window* w = nullptr;
};

} // namespace app
