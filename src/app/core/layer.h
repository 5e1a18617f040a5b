// A window's layer as the feature that owns it describes it: what it draws, the events it
// takes and where it lies, with the few pieces the features' rows share (boxes, the whole
// window, the splits' rectangle, a hover that draws again, the keys that answer a question
// card). The order of the layers and the walks over them are src/app/input/layers.h's, which
// also keeps the focused split's own takers (key mode, the find bar, the key bindings ...) as a
// second table of this record.
// Covered by src/app/input/test/layers_test.cpp.
#pragma once

#include <cstdint>

namespace uikit {
struct Box;
}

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
    // Whether the layer, up, holds the keyboard over the window without being modal (the wide
    // notepad with the keyboard): the tab strip steps back under it as under a modal card.
    bool (*holds_keyboard)(App&, Window&);
};

// The boxes the features keep, as layer rectangles.
Layer_Box layer_box(const uikit::Box& b);
Layer_Box layer_box(const float b[4]);
// The smallest rectangle holding both; an empty one adds nothing.
Layer_Box layer_box_unite(const Layer_Box& a, const Layer_Box& b);
// The whole window: the cards that shade everything under them.
Layer_Box window_box(App& app, Window& w);
// The splits of the window's current tab.
Layer_Box splits_box(App& app, Window& w);
// Motion over a card: what it shows under the pointer follows it.
bool hover_redraw(App& app, Window& w, float x, float y);
bool is_left_press(int button, int action);

// The answers of the setting-consent card: Escape, Enter on the focused button, Tab and the
// arrows to move between its buttons; what was typed as text goes on as typed.
enum class Answer_Key : uint8_t { None, Refuse, Answer, Move };
Answer_Key answer_key(int key, int mods);

} // namespace app
