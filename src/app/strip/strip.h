// The tab strip of a window: drawn under the window outline's top line as the splits' layout
// expects, a press or release on it (true when it was the strip's) and the pointer moving (true
// while a press on the strip holds the pointer); and the tab list while it is open, over
// everything but cards (drawn in tab_list_view.cpp). Entry points: tab_strip_draw,
// strip_button, strip_covers_box, strip_motion, tab_list_draw, tab_list_toggle. Covered by
// uikit/test/tabs_test.cpp, src/app/strip/test/strip_window_test.py and
// src/app/program/test/kivoterm_window_input_test.cpp.
#pragma once

#include "uikit/paint.h"

namespace app {

struct App;
struct Window;
struct Theme;

// `outline`: the width of the window's outline, which the strip stands inside. `covered`: a
// card or panel that holds the keyboard stands over the window, and the strip
// steps back (dimmed, no hover, press or tips).
void tab_strip_draw(App& app, Window& w, const Theme& theme, float width, float outline,
                    bool covered = false);
bool strip_button(App& app, Window& w, int button, bool press);
// Where presses are the strip's: the strip, or the floating title editor while it shows.
uikit::Box strip_covers_box(App& app, const Window& w);
bool strip_motion(App& app, Window& w, float x, float y);
// The pointer left the window: nothing of the strip is hovered, and no tip stays.
void strip_pointer_left(Window& w);
void tab_list_draw(App& app, Window& w, const Theme& theme, float width, float height);
// Opens the window's tab list (a title being edited is kept first), or closes it.
void tab_list_toggle(App& app, Window& w);

} // namespace app
