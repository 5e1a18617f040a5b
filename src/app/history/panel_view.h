// The history panel on screen: Ctrl+R at a shell prompt opens it over the split with what was
// typed before the cursor; while open it takes the window's keys, typed text and pointer
// presses, asks its search worker for rows, draws itself in the window's overlay pass, and
// types, runs or runs in its folder the chosen command in the split.
// Entry points: history_panel_key, history_panel_char, history_panel_click,
// history_panel_move, history_panel_wheel, history_panel_tick, history_panel_draw,
// history_panel_finish. Covered by src/app/history/test/panel_view_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "render/ui/ui_draw.h"
#include "src/histpanel/state.h"
#include "touchscroll/touchscroll.h"

namespace term {
struct Snapshot;
}

namespace app {

struct Layer;
struct App;
struct Window;
struct Theme;

// A key press or repeat; true when the panel took it (it opened, or it is open in this window).
bool history_panel_key(App& app, Window& w, int key, int mods);
// A typed character; true when it went into the panel's query.
bool history_panel_char(App& app, Window& w, uint32_t cp);
// A button press or release at (x, y); true when the panel took it.
bool history_panel_click(App& app, Window& w, int button, bool press, float x, float y);
void history_panel_move(App& app, Window& w, float x, float y);
// Wheel lines (positive: up); true when the panel took them.
bool history_panel_wheel(App& app, Window& w, float x, float y, const touchscroll::Scroll_Event& e);
// Where the open panel was last laid out in the window: left, top, right, bottom; all zero
// when it is not shown there.
void history_panel_rect(App& app, const Window& w, float out[4]);
// Once a frame: answers and fetched output taken, forgets handed on, the panel closed when its
// split lost the focus.
void history_panel_tick(App& app);
void history_panel_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
// Opens the panel on the window's focused split for a scripted run: "-" shows the
// demonstration (its rows for "gco mn" at its fixed clock), "output:" and a query in output
// search ("output:-": the demonstration's "undefined reference" rows), else the value as the
// query. False without a focused split or a value.
bool history_panel_open_with(App& app, Window& w, std::string_view value);
// The panel's model (one for the program).
histpanel::Panel_State& history_panel_state(App& app);
// At exit, before the search worker stops: a forget that could still be undone becomes final.
void history_panel_finish(App& app);

// What is typed after a split's prompt on the cursor's row, read from its view: the text, its
// characters (a wide one counts once) and how many columns lie between its start and the cursor.
// Not known without prompt marks, on the other screen or while the view is scrolled back.
struct Typed_Line {
    bool known = false;
    std::string text;
    int64_t count = 0;
    int64_t cursor_columns = 0;
};
Typed_Line typed_line(const term::Snapshot& snap);
// The characters of `text` that lie before the cursor `columns` columns in (wide ones count two).
std::string text_before_columns(std::string_view text, int64_t columns);
// A path quoted for the shell a split runs (by its program's name): cmd always in double
// quotes; others only when the path holds a character the shell reads, for PowerShell, fish
// or a POSIX shell. None for a path holding a control character: typed at a prompt, a line
// feed or a carriage return would end the line there and run the rest as a command of its
// own, and other control characters are the line editor's keys, whatever the quotes.
std::optional<std::string> shell_quote_for(std::string_view shell, std::string_view path);

// The history panel: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer history_panel_layer;

} // namespace app
