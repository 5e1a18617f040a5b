// The Preferences panel window "KivoTerm Preferences": its process-wide record, opening and
// closing, its events, its drawing in the frame's pass, the scripted "--prefs" and
// "--prefs-walk" steps, and the consent card of terminal windows. Entry points: prefs_open_page,
// prefs_close, prefs_owns, prefs_on_*, prefs_window_kind, prefs_frame, prefs_dirty, prefs_draw,
// consent_card_draw, consent_card_button, ctl_panel. Covered by
// src/app/program/test/kivoterm_window_settings_test.cpp and
// src/app/program/test/ctl_window_test.py.
#pragma once

#include <cstdint>
#include <string_view>

#include "ctl/answer.h"
#include "src/app/prefs/prefs.h"

namespace app {

struct Layer;
struct App;
struct Window;
struct Window_Kind;

// Opens Preferences (at a page when one is given; else at the page it shows).
void prefs_open_page(App& app, const Pref_Page* page);
// Opens Preferences with a search typed.
void prefs_open_search(App& app, std::string_view text);
void prefs_close(App& app);
// The panel's state, and its window record while it has a window.
Prefs_State& prefs_state(App& app);
Window* prefs_window(App& app);
// The panel's window record whether shown or not (null before it was first opened).
Window* prefs_window_record(App& app);
// At the end: the panel's window record goes with the dying windows, which free its target.
void prefs_window_release(App& app);
// Whether a window-system window is the panel's.
bool prefs_owns(App& app, void* handle);
// The window Preferences belonged to closed: it belongs to `to` (null: to none).
void prefs_owner_gone(App& app, const Window& gone, Window* to);

void prefs_on_key(App& app, int key, int action, int mods);
void prefs_on_char(App& app, uint32_t cp);
void prefs_on_cursor(App& app, float x, float y);
void prefs_on_button(App& app, int button, int action, int mods);
void prefs_on_scroll(App& app, float dy);
void prefs_on_redraw(App& app);
void prefs_on_focus(App& app, bool focused);
void prefs_on_content_scale(App& app, float x);
// The window-system events of the panel's window, as the callbacks find them.
extern const Window_Kind prefs_window_kind;

// Per frame: the window made, shown or hidden, edits stored, the scripted steps.
void prefs_frame(App& app);
bool prefs_dirty(App& app);
// In the frame's draw pass: the panel drawn and handed to the renderer.
void prefs_draw(App& app);

// `panel list|open|close|move|click|shot|focus|rows|pages|dropdown|type ...`: scripts and tests
// open, inspect and drive the panel windows (Preferences is the one this build has).
ctl::Answer ctl_panel(App& app, const ctl::Words& words);
// Preferences' line of `panel list`.
std::string prefs_panel_line(App& app);

// The consent card over a terminal window, and its clicks there.
void consent_card_draw(App& app, Window& w, float width, float height);
bool consent_card_button(App& app, Window& w, int button, int action);

// The consent card: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer consent_card_layer;

} // namespace app
