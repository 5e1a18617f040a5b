// The Activity card over a window: its layout (every rectangle from the window size, shared by
// the drawing, the presses and `activity geometry`), its drawing, and its keys, typing and
// presses. Files: activity_card.cpp. Covered by src/app/cards/test/activity_card_test.cpp and
// src/app/program/test/activity_ctl_test.py (the card under Xvfb).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "render/ui/ui_draw.h"
#include "touchscroll/touchscroll.h"

namespace app {

struct Layer;
struct App;
struct Window;
struct Theme;
struct Activity_State;

struct Act_Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool holds(float x, float y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
};

struct Act_Column {
    std::string_view title;
    int key = 0; // the sort column's index
    float x = 0; // left edge of Name, right edge of the others
};

struct Act_Layout {
    Act_Box card, graphs, filter, group, header, body, footer, end_button, force_button;
    Act_Box prio_buttons[5];
    float row_h = 0;
    int64_t page_rows = 1;
    Act_Column columns[7];
    int64_t column_count = 0;
};

// Text widths at a size, as the window's interface face measures them.
using Measure = std::function<float(float px, std::string_view text)>;
Act_Layout act_layout(const float meters_rect[4], float width, float height, float scale,
                      const Measure& measure);
// The layout for the window's framebuffer now.
Act_Layout act_layout_now(App& app, Window& w);

// "up %d d %d h", "up %d h %d min" or "up %d min".
std::string uptime_words(uint64_t seconds);
// The text itself when it fits; else "…" and the longest tail that fits with it.
std::string fit_tail(std::string_view text, float px, float max_w, const Measure& measure);

// A scroll event with the pointer over the open card: over the table it moves through the
// scroll physics, three rows a wheel notch; true when the card took it.
bool activity_wheel(App& app, Window& w, const touchscroll::Scroll_Event& e);
void activity_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float width,
                   float height);
bool activity_key(App& app, Window& w, int key, int mods);
bool activity_char(App& app, Window& w, uint32_t cp);
bool activity_click(App& app, Window& w, float x, float y);
// `activity geometry`: the centres of the card's controls, one "name x y" a line.
std::string activity_geometry(App& app, Window& w);

// The Activity card: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer activity_layer;

} // namespace app
