// The history panel's tooltips: which element under the pointer has one (chips, mode tabs and
// the row parts), when it shows (a rest of 0.6 s, none while typing, dragging or pressing) and
// where (beside its element, over nothing else of the panel).
// Entry points: tip_pick, tip_step, tip_place. Covered by src/histpanel/test/histpanel_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/histpanel/layout.h"

namespace histpanel {

// The element under a point that has a tooltip; id 0 when there is none.
struct Tip_Pick {
    uint64_t id = 0; // FNV-1a of the anchor's four coordinates
    Rect anchor;
    std::string text;
    bool active = false; // an active filter or mode chip: no tooltip for it
};

// `key` fills "{key}" of the output tab's text.
Tip_Pick tip_pick(const Panel_State& st, const Panel_Layout& l, float x, float y,
                  std::string_view key);

// What lives as long as the program: the hovered anchor, when the hover began, the anchor
// whose tooltip a press dismissed, and when a redraw is due for a tooltip still waiting.
struct Tip_State {
    uint64_t hovered = 0, dismissed = 0;
    double since = 0, redraw_at = 0;
};

struct Tip_Inputs {
    double now = 0, last_key = -1e9; // seconds of the window system's clock
    bool button_held = false, menu_open = false, scroll_drag = false;
    bool placed_free = true; // the placement found a place over nothing else
};

inline constexpr double tip_rest_s = 0.6;      // the pointer rests this long before a tip
inline constexpr double tip_crowded_s = 1.5;   // when no free place was found
inline constexpr double tip_after_key_s = 0.6; // typing keeps tips away this long

// One frame: updates the state for the element picked; true when its tooltip shows now.
bool tip_step(Tip_State& s, const Tip_Pick& pick, const Tip_Inputs& in);

// Where a tooltip box of w by h goes: below, above, right of or left of the anchor, the first
// that lies inside `bounds` and covers none of the obstacles; else clamped below it, `*free`
// false.
Rect tip_place(const Rect& anchor, float w, float h, const Rect& bounds,
               const std::vector<Rect>& obstacles, float gap, bool* free);

// The rectangles a tooltip should not cover: chips, tabs, the menu button, title, query, menu,
// foot and the visible row parts.
std::vector<Rect> tip_obstacles(const Panel_State& st, const Panel_Layout& l);

} // namespace histpanel
