// The panels' scrolling through the one scroll physics: a scroll event moves a panel's offset
// through its scroller in the shared set (touchscroll/slots.h), a wheel notch by the panel's own
// line whatever `wheel_lines` says, and the frame ticks the set. Entry points: panel_scroll,
// panel_scroll_by, panel_scrollers_tick, panel_band. Covered by src/app/input/test/layers_test.cpp,
// src/app/cards/test/crash_card_test.cpp and src/app/program/test/view_window_test.py.
#pragma once

#include "touchscroll/touchscroll.h"

namespace app {

struct App;
struct Window;

// One event for the panel whose offset is *key: `line` pixels a wheel notch, offsets from 0 to
// `extent`, the rubber band bounded by `band_limit` (its visible height). The window redraws.
void panel_scroll(App& app, Window& w, float* key, const touchscroll::Scroll_Event& e, float line,
                  float extent, float band_limit);
// A key's move of the panel whose offset is *key by `by` pixels (down positive), from where a
// glide under way is heading: a glide of `ms` milliseconds to the new offset, clamped to 0 ..
// `extent`, or a jump with smooth scrolling off or less motion asked for. The window redraws.
void panel_scroll_by(App& app, Window& w, float* key, double by, float extent, double ms);
// The frame's step of every moving panel; the windows are drawn again while one moves.
void panel_scrollers_tick(App& app);
// How far the panel's drawing is shifted by its rubber band (0 at rest).
float panel_band(App& app, const float* key);

} // namespace app
