// The jump list: while `j` or `jc` and words are typed at a prompt of the focused split, a card
// under the typed line shows the folders the jump worker ranks for them, with the words marked;
// it follows every change of the line, fades in and out and hides by itself after a while;
// Up, Down and Tab choose a folder, Enter types the jump to it and runs it, Escape closes it.
// Entry points: jump_list_tick, jump_list_key, jump_list_draw, jump_card_place, jump_card_paint,
// jump_line_parse, path_tail.
// Covered by src/app/history/test/panel_view_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "render/ui/ui_draw.h"

namespace term {
struct Snapshot;
}

namespace app {

struct Layer;
struct App;
struct Pane;
struct Window;
struct Theme;

// Once a frame, for the focused window: follows its focused split's typed line, asks the worker
// when the line changed, takes its answers, opens and hides the card.
void jump_list_tick(App& app);
// A key press; true when the list took it (keys it leaves reach the split).
bool jump_list_key(App& app, Window& w, int key, int mods);
void jump_list_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
// The card as it is painted: its rectangle, the interface scale, how far it has faded in (0 to
// 1), the chosen row (-1 for none), the rows' shown texts and the words marked in them.
struct Jump_Card {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, scale = 1, alpha = 1;
    int64_t selection = -1;
    std::vector<std::string> rows, words;
};
// The card for the split's typed line: the folders' shown texts and where it stands, under the
// typed line in the split's text area (above it when it would not fit below).
Jump_Card jump_card_place(App& app, Window& w, const Pane& p, const term::Snapshot& snap,
                          const std::vector<std::string>& folders);
// Paints the card: the panel's backdrop, the chosen row raised, each row's folders and last
// name with the words marked; below full strength every colour it added is scaled down.
void jump_card_paint(App& app, render::UI_Batch& b, const Theme& t, const Jump_Card& c);
// Where the card was last drawn in the window: left, top, right, bottom; all zero when it is
// not shown there.
void jump_list_rect(App& app, const Window& w, float out[4]);

// A typed line as a folder-jump command: "j words" or "jc words" (child) after leading blanks;
// not one when the rest begins with "-" or the command is not followed by a blank.
struct Jump_Line {
    bool is_jump = false, child = false;
    std::vector<std::string> words;
};
Jump_Line jump_line_parse(std::string_view typed);
// A folder as the list shows it: the home folder as "~", then leading folder names dropped
// while `too_wide` says the text does not fit.
std::string path_tail(std::string_view path, std::string_view home,
                      const std::function<bool(std::string_view)>& too_wide);

// The jump list: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer jump_list_layer;

} // namespace app
