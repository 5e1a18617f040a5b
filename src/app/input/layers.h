// The layers of a window, bottom to top: the one place that says what lies above what. The
// frame draws them in this order over the splits; a key, a typed character and a press or
// release of a button go top down to the first open layer that takes them, then to the split's
// own takers (key mode, a film, the find bar), the key bindings and the split.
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

struct Layer_Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A layer: each function may be null (the layer draws nothing, or takes no such event).
struct Layer {
    const char* name;
    // Whether the layer is up in the window; null when its own functions know (they take
    // nothing while it is closed, and some open it: a click on the status line's meters opens
    // the Activity card).
    bool (*open)(App&, Window&);
    // Called every frame, open or not: a closed layer draws nothing.
    void (*draw)(App&, Window&, const Theme&, float width, float height);
    Take (*key)(App&, Window&, int key, int mods);
    bool (*character)(App&, Window&, uint32_t code_point);
    // A press or release (action) of a button at (x, y); true when taken.
    bool (*pointer)(App&, Window&, int button, int action, int mods, float x, float y);
    // The part of the window the layer's pointer events come from; null: all of it.
    Layer_Box (*covers)(App&, Window&);
};

// The window's layers, bottom first.
std::span<const Layer> window_layers();

// The frame's drawing of the layers, bottom to top.
void layers_draw(App& app, Window& w, const Theme& t, float width, float height);
// A key press or repeat, top down; Pass when no open layer took it.
Take layers_key(App& app, Window& w, int key, int mods);
// A typed character, top down; true when a layer took it.
bool layers_char(App& app, Window& w, uint32_t code_point);
// A button's press or release at the pointer, top down; true when a layer took it.
bool layers_pointer(App& app, Window& w, int button, int action, int mods);

// The width of the window's outline in pixels.
float outline_width(const App& app, const Window& w);

} // namespace app
