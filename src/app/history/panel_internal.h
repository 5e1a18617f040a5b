// What the history panel's key, pointer and frame code (panel_view.cpp) shares with its drawing
// (panel_draw.cpp): the view record the App holds, and the drawing's entry.
// Covered by src/app/history/test/panel_view_test.cpp.
#pragma once

#include <cstdint>

#include "render/ui/ui_draw.h"
#include "src/app/history/panel_text.h"
#include "src/histpanel/layout.h"
#include "src/histpanel/state.h"
#include "src/histpanel/tip.h"
#include "touchscroll/touchscroll.h"

namespace app {

struct App;
struct Window;
struct Pane;
struct Theme;

// The history panel's view, held by the App: its model, layout, presses and tooltips.
struct History_View {
    histpanel::Panel_State st;
    histpanel::Panel_Layout layout;
    bool have_layout = false;
    int64_t chip_press = -1, tab_press = -1;
    int64_t last_clicked = -1, last_click_ns = 0;
    histpanel::Scroll_Grip grip;
    // Tooltips: where the pointer is, whether the left button is held and when a key was
    // last pressed.
    histpanel::Tip_State tip;
    bool pointer_in = false, button_held = false;
    float pointer_x = 0, pointer_y = 0;
    double last_key = -1e9;
    // The glide of the scroll offset toward the chosen row, and the scroll bar's activity.
    touchscroll::Scroller glide;
    bool gliding = false;
    float bar_offset = 0;
    double bar_changed_ms = -1e9;
    bool bar_idle = true;
    // The texts drawn in the last frame (the tooltip keeps clear of them).
    Note_Recorder notes;
};

History_View& history_view(App& app);
// Seconds of the window system's clock.
double panel_clock_s(App& app);
// Draws the open panel over its split `p` in window `w`.
void panel_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, Pane& p);

} // namespace app
