// The "Share this split" sheet: with whom (the friends offered) and how (hide secrets, pause at
// password prompts, earlier output, stop after), its keys, presses and drawing; Share starts
// the share. One sheet at a time, in the window it was opened in. Entry points: ask_open,
// ask_key, ask_choices, ask_list_below, watch_ask_open, watch_ask_key, watch_ask_press,
// watch_ask_wheel, watch_ask_draw. Covered by src/app/watch/test/ask_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uikit/paint.h"

namespace app {

struct Layer;
struct App;
struct Window;

// The places of the sheet, in focus order.
enum Ask_Place : int {
    With = 0,
    Hide = 1,
    Pause = 2,
    Earlier = 3,
    Stop_After = 4,
    Share = 5,
    Cancel = 6
};
inline constexpr int ask_places = 7;
inline constexpr int stop_minutes[] = {0, 15, 60, 240, 480};

struct Watch_Ask {
    bool open = false;
    Window* window = nullptr;
    int64_t pane = 0;
    std::vector<std::string> friends;
    int selected = 0;
    bool hide = true, pause = true, earlier = false;
    int stop_after = 2; // into stop_minutes
    int focus = Cancel;
    int open_list = -1; // the place whose choices are shown, -1 none
    int highlight = 0, scroll = 0;
    // Set by the drawing, used by keys and presses.
    uikit::Box list_box;
    float item_h = 0;
    int visible = 1;
    uikit::Box places[ask_places];
    uikit::Box card; // the whole sheet, as last drawn
    std::string error;
    std::string remembered; // the friend of the last share started here; kept across sheets
};

// What a key asks of the sheet's owner.
enum class Ask_Do { None, Share, Close };

// Opens the sheet's state with the friends offered and the settings' choices.
void ask_open(Watch_Ask& a, std::vector<std::string> friends, bool hide, bool pause, bool earlier,
              int64_t minutes);
int ask_choices(const Watch_Ask& a, int place);
// Whether an open choice list of this many rows goes under its box (else over it): when all
// its rows fit below, or there is more room below than above.
bool ask_list_below(int rows, float row_h, float below, float above);
Ask_Do ask_key(Watch_Ask& a, int key, int mods);

// The program's side: opening over the window for its focused split, keys (true when taken),
// a left press, and the drawing.
void watch_ask_open(App& app, Window& w);
bool watch_ask_key(App& app, Window& w, int key, int mods);
bool watch_ask_press(App& app, Window& w, float x, float y);
// Wheel notches (up positive) over the sheet: its open list's first shown row moves a row.
bool watch_ask_wheel(App& app, Window& w, double notches);
void watch_ask_draw(App& app, Window& w, float width, float height);

// The share sheet: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer share_sheet_layer;

} // namespace app
