// The arrange note: a short message at the bottom of the window after its tabs were arranged,
// with an optional button (the undo), shown 10 s with a button and 5 s without (the record and
// its showing are the windows': Wins::note, arrange_note_show). Entry points: card_painter,
// arrange_note_lines, arrange_note_draw, arrange_note_press. Covered by
// src/app/windows/test/windows_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/paint.h"

namespace app {

struct Layer;
struct App;
struct Window;

// A painter over the window's batch in the theme's colours, drawing text through the view.
uikit::Painter card_painter(App& app, Window& w);
// The same painter writing in the interface face's bold cut (the regular one without it).
uikit::Painter card_painter_bold(App& app, Window& w);

// The words of `text` (split at spaces) in lines no wider than `room` at `size`; a word wider
// than the room stands alone, and a line feed ends a line (an empty one included).
std::vector<std::string> card_word_lines(uikit::Painter& p, std::string_view text, float size,
                                         float room);
// The text in lines that fit the room at size 14, by words.
std::vector<std::string> arrange_note_lines(uikit::Painter& p, std::string_view text, float room);
// Hides the note past its lifetime, else draws it over the window.
void arrange_note_draw(App& app, Window& w, float width, float height);
// When the shown note goes (0: none is shown), and the windows drawn again once it has: the
// note is drawn only when it comes and goes, not every frame of its life.
int64_t arrange_note_end_ns(const App& app);
void arrange_note_tick(App& app, int64_t now);
// A left press on the note: on its button the undo; true when the press was on the note.
bool arrange_note_press(App& app, Window& w, float x, float y);

// The arrange note: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer arrange_note_layer;

} // namespace app
