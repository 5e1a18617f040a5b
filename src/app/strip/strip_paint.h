// What the tab strip, the tab list and the title editor draw with: the tabs' items, interface
// text that ends in a soft fade where it does not fit, the strip's small icons (close cross,
// pin, chevrons, plus, bell, spinner, dot, magnifier), the ink of a control in each state, and
// the title editor, in its tab or floating at the window's top left while the strip is less
// than half shown. Entry points: strip_items, Strip_Paint, strip_text, strip_icon, state_ink,
// rename_floats, rename_in_tab_draw, rename_floating_draw.
// Covered by src/app/strip/test/strip_window_test.py.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "render/ui/ui_draw.h"
#include "src/app/settings/themes.h"
#include "uikit/tabs.h"

namespace app {

struct App;
struct Window;

// The window's tabs as the strip shows them, their tips in the items; *animating is set when a
// mark moves.
std::vector<uikit::Tab_Item> strip_items(App& app, const Window& w, bool* animating = nullptr);

inline render::UI_Color ui_of(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

struct Strip_Paint {
    App& app;
    render::UI_Batch& b;
    float k = 1; // the window's interface scale
};

// Width of interface text, in the bold cut when asked.
float strip_measure(App& app, std::string_view text, float size, bool bold);

struct Strip_Text {
    bool cut = false;
    float width = 0;
};
// One line of text at whole pixels; wider than max_width it is clipped there and fades out over
// its last min(max_width, 24s) (cut, width max_width). Nothing when max_width <= 1.
Strip_Text strip_text(Strip_Paint& p, std::string_view text, bool bold, float x, float baseline,
                      float max_width, float size, Colour colour);

enum class Strip_Icon : int {
    Close = 0,
    Pin = 1,
    Left = 2,
    Right = 3,
    Down = 4,
    Plus = 5,
    Bell = 6,
    Spinner = 7,
    Dot = 8,
    Magnifier = 9,
};
// An icon centred at c; `phase` turns the spinner (0 to 1).
void strip_icon(Strip_Paint& p, Strip_Icon kind, render::Vec2 c, render::UI_Color colour,
                float phase = 0);

// The batch's clip narrowed to a box while this lives, put back after.
struct Clip_Within {
    render::UI_Batch& b;
    float saved[4];
    Clip_Within(render::UI_Batch& b, float x0, float y0, float x1, float y1);
    ~Clip_Within();
    Clip_Within(const Clip_Within&) = delete;
    Clip_Within& operator=(const Clip_Within&) = delete;
};

// The current tab's place in the window's tabs, -1 when none.
int64_t current_tab_index(const Window& w);

// A small control's state.
enum class Widget_State : uint8_t {
    Normal = 0,
    Hover = 1,
    Pressed = 2,
    Selected = 3,
    Selected_Hover = 4,
    Disabled = 5,
};
// The ink of an icon or text in a state: `text` for the strip's softer text colour, else its
// foreground. Over the state's fill it keeps 5:1 (text; the accent at 4.5:1 when selected) or
// 8:1 (foreground); a disabled one is at 35 % alpha.
Colour state_ink(const Tab_Style& style, Widget_State state, bool text);

// Whether the title editor floats (the strip is less than half shown).
bool rename_floats(App& app, const Window& w);
// The editor over the tab r (whose fill is `fill`): the accent box, the field, the text with
// its selection or caret; it writes where it stands into the window.
void rename_in_tab_draw(Strip_Paint& p, Window& w, const uikit::Box& r, Colour fill,
                        const Tab_Style& style);
// The floating editor at the window's top left (insets a at the sides, t at the top).
void rename_floating_draw(Strip_Paint& p, Window& w, const Tab_Style& style, const Theme& theme,
                          float width, float a, float t);

} // namespace app
