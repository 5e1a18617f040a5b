// Arranging the program's windows in a grid, screen by screen, on an X11 desktop: the options,
// the plan (a grid per screen, or a cascade when a screen is too small), the note and JSON
// answers, and, through the window manager's standard properties, finding the windows of every
// running instance, moving them and putting them back within 10 s (arrange_x11.cpp).
// Entry points: arrange_args_parse, arrange_plan, arrange_note_text, arrange_answer,
// arrange_find, arrange_moves, arrange_app, arrange_windows_undo.
// Covered by src/app/windows/test/arrange_test.cpp and
// src/app/program/test/windows_window_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/app/core/app.h"

namespace app {

struct Arrange_Options {
    int screen = 0;  // 0 each screen its own windows, 1 "current", 2 "all"
    int64_t gap = 8; // pixels between windows at 100 %
    bool json = false, undo = false;
};

struct Arrange_Rect {
    int64_t x = 0, y = 0, w = 0, h = 0;
};

struct Found_Window {
    unsigned long xid = 0;
    int64_t pid = 0;
    bool own = false;                                 // of this process
    Arrange_Rect outer, plan;                         // as found (frame included), and as planned
    int64_t left = 0, top = 0, right = 0, bottom = 0; // frame extents
    bool maximized = false;
    int64_t screen = 0; // as found; in a plan, the screen it was placed on
};

struct Arrange_Screen {
    Arrange_Rect area; // the work area
    double scale = 1;
};

struct Found_Set {
    std::vector<Found_Window> windows; // front to back
    std::vector<Arrange_Screen> screens;
    bool wayland = false;
};

struct Plan_Screen {
    int64_t screen = 0;
    Arrange_Rect area;
    int64_t gap = 0, cols = 0, rows = 0, windows = 0;
    bool cascade = false;
};

struct Arrange_Plan {
    std::vector<Found_Window> windows; // each with its new rectangle and screen
    std::vector<Plan_Screen> screens;
    int64_t arranged = 0;
    bool wayland = false, cascade = false, nothing = false;
};

// What arranging windows keeps between requests: the display connection of the last search
// and what an undo puts back.
struct Arrange_State {
    void* display = nullptr; // the X11 connection, kept for the moves
    std::vector<Found_Window> undo;
    int64_t undo_at_ns = 0;
    bool undo_held = false;
    ~Arrange_State();
};

// An undo of arranged windows is taken this long after the arranging, no later.
inline constexpr int64_t arrange_windows_undo_ns = 10'000'000'000;
inline constexpr int64_t arrange_gap_max = 200;

// The words of the sub-command or the request; the message is empty when they read.
std::string arrange_args_parse(const std::vector<std::string>& words, Arrange_Options* out);
// The grid of each screen for the windows found (nothing moves here).
Arrange_Plan arrange_plan(const Arrange_Options& o, const Found_Set& found);
std::string arrange_note_text(const Arrange_Plan& plan);
std::string arrange_answer(bool json, const Arrange_Plan& plan);
extern const char* const arrange_help_lines[];

// ---- on the X11 desktop (arrange_x11.cpp) ----

// The program's windows (and, when `others`, those of other instances outside test runs) from
// the window manager's stacking list; the screens from the monitors given, else the display's
// work area. Keeps the connection in the state.
Found_Set arrange_find(Arrange_State& st, bool others, const std::vector<Monitor>& monitors);
// Moves every planned window (un-maximizing it first).
void arrange_moves(Arrange_State& st, const Arrange_Plan& plan);
// Puts the windows of the undo record back (maximizing those that were); false when there is
// none or it is older than 10 s.
bool arrange_windows_undo(Arrange_State& st);

// ---- in the program ----

// The arranging the menu, the command and the control port ask for; the answer text.
std::string arrange_app(App& app, const Arrange_Options& o);

} // namespace app
