// The question panel: a window of its own, titled "KivoTerm", that holds the question cards of
// a terminal window (the crash report's page and the consent card of the focused window, the
// close question, the alarm's text field, the share sheet) instead of that window. Once a pass the
// frame finds the window whose question it must hold, makes the panel's window, sizes it to the
// card and shows it after its first frame; an answered question lets the window go. What is typed
// or pressed in it goes to the owner window's handlers; the owner's own presses wait while it is
// shown. Entry points: question_panel_frame, question_panel_dirty, question_panel_draw,
// question_panel_kind, question_panel_holds, question_panel_release. Covered by
// src/app/program/test/windows_window_test.py.
#pragma once

#include "src/app/core/app.h"

namespace app {

struct Window_Kind;

// The upkeep of one pass: which window needs the panel, its window made, placed or let go.
void question_panel_frame(App& app);
bool question_panel_dirty(App& app);
// Draws the panel's window when it is marked; it is shown after its first frame.
void question_panel_draw(App& app);

// The panel's window record of this showing; none while it has no window.
Window* question_panel_record(App& app);
// The panel's window record while it shows a window's question; none otherwise.
Window* question_panel_open(App& app);
// The panel's own window record when `handle` is its window, else none.
Window* question_panel_of(App& app, void* handle);
// True when `handle` is the window whose question the panel shows: its pointer presses wait
// for the answer. With `press` the panel's window is raised and given the keyboard focus
// (never in test runs or while screenshots are taken).
bool question_panel_holds(App& app, void* handle, bool press);
// A press or release, or the wheel, at the panel's pointer, handled as the owner's.
void question_panel_button(App& app, int button, int action, int mods);
void question_panel_wheel(App& app, float dy);
// The window-system events of the panel's window, as the callbacks find them.
extern const Window_Kind question_panel_kind;

// At the end: the panel's window goes with the others.
void question_panel_release(App& app);

} // namespace app
