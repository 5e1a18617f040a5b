// The layers of a window, bottom to top: the one place that says what lies above what. The
// frame draws them in this order over the splits; a key, a typed character and every pointer
// event (a press or release of a button, motion, the wheel) go top down to the first open layer
// that takes them, then to the split's own takers (key mode, a film, the find bar, the scroll
// bar, the status line), the key bindings and the split.
// Covered by src/app/input/test/layers_test.cpp.
#pragma once

#include <cstdint>
#include <span>

namespace app {

struct App;
struct Window;
struct Theme;

// What a layer did with a key: passed it on; took it (the character it makes goes nowhere);
// took it and wants the character it makes as well.
enum class Take : uint8_t { Pass, Taken, Typed };

// A rectangle of the window in framebuffer pixels, right and bottom edges outside it.
struct Layer_Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool holds(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// A layer. Each function but `covers` may be null (the layer draws nothing, or takes no such
// event). The pointer's rules:
// - A modal layer (while `modal` says so: it is up and a press outside it is its own, which
//   closes it or is refused) takes every pointer event, wherever it falls.
// - Else a press, a release or a wheel event is offered only inside the layer's rectangle; a
//   press outside it, on its way down, is shown to `pressed_elsewhere` (the layer lets go of
//   the keyboard). Motion is offered to every open layer on the way down, so that its hover
//   follows the pointer away, but is taken only inside the rectangle.
// - The layer that took a press takes the motion while that button is held and its release,
//   wherever they fall.
struct Layer {
    const char* name;
    // Whether the layer is up in the window; null when its own functions know (they take
    // nothing while it is closed).
    bool (*open)(App&, Window&);
    // Called every frame, open or not: a closed layer draws nothing.
    void (*draw)(App&, Window&, const Theme&, float width, float height);
    Take (*key)(App&, Window&, int key, int mods);
    bool (*character)(App&, Window&, uint32_t code_point);
    // A press or release (action) of a button at (x, y); true when taken.
    bool (*pointer)(App&, Window&, int button, int action, int mods, float x, float y);
    // The pointer moved to (x, y); true when taken.
    bool (*motion)(App&, Window&, float x, float y);
    // The wheel at (x, y): notches (up positive) and the lines they make; true when taken.
    bool (*wheel)(App&, Window&, float x, float y, double notches, double lines);
    // Where the frame draws the layer now; empty while it draws nothing.
    Layer_Box (*covers)(App&, Window&);
    bool (*modal)(App&, Window&);
    void (*pressed_elsewhere)(App&, Window&, int button);
};

// The window's layers, bottom first.
std::span<const Layer> window_layers();

// The walks over a table of layers (the window's, unless a test's), bottom to top for the
// drawing and top down for the rest.
void layers_draw(App& app, Window& w, const Theme& t, float width, float height);
// A key press or repeat; Pass when no open layer took it.
Take layers_key(App& app, Window& w, int key, int mods,
                std::span<const Layer> table = window_layers());
// A typed character; true when a layer took it.
bool layers_char(App& app, Window& w, uint32_t code_point,
                 std::span<const Layer> table = window_layers());
// The pointer's events: each walk answers the layer that took the event, null when none did.
// A button's press or release at the pointer.
const Layer* layers_pointer(App& app, Window& w, int button, int action, int mods,
                            std::span<const Layer> table = window_layers());
// The pointer moved to (x, y) (the window's pointer already there).
const Layer* layers_motion(App& app, Window& w, float x, float y,
                           std::span<const Layer> table = window_layers());
// The wheel at the pointer.
const Layer* layers_wheel(App& app, Window& w, double notches, double lines,
                          std::span<const Layer> table = window_layers());

// The width of the window's outline in pixels.
float outline_width(const App& app, const Window& w);

} // namespace app
