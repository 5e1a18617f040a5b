// Keyboard hints: the web addresses, paths, hashes, IP addresses and numbers on a split's
// screen, each labelled with one or two letters; typing a label copies the item, with Shift
// pastes it into the split and with Alt opens it. The `hints` and `hint` control commands do
// the same without the overlay. Entry points: hints_find, hints_open, hints_letter,
// hints_key, hints_clear, hints_draw, split_message, ctl_hints, ctl_hint. Covered by
// src/app/prompt/test/prompt_test.cpp and src/app/program/test/ctl_window_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "src/app/links/links.h"

namespace app {

struct Layer;
struct App;
struct Pane;
struct Window;

enum class Hint_Do : uint8_t { Copy = 0, Paste = 1, Open = 2 };
enum class Hint_Kind : uint8_t { Address = 0, Path = 1, Hash = 2, Ip = 3, Number = 4 };

struct Hint {
    std::string label;
    int64_t row = 0, col = 0, col_end = 0; // screen cells, col_end exclusive
    Hint_Kind kind = Hint_Kind::Address;
    Link link; // the item; for hashes, addresses and numbers only its text and bytes
};

// Two letters make 24 x 24 labels.
inline constexpr size_t hints_max = 576;
inline constexpr std::string_view hint_alphabet = "asdfghjklqweruiopzxcvbnm";

// The hints of the screen's rows, labelled, in reading order.
std::vector<Hint> hints_find(const std::vector<Row_Text>& rows);
const char* hint_kind_name(Hint_Kind k);

// The hints shown over a split: which split, the hints and the letters typed so far.
struct Hints_Open {
    bool open = false;
    int64_t split = 0;
    std::vector<Hint> hints;
    std::string typed;
};
const Hints_Open& hints_state(App& app);

// Opens the hints of the split (closing any open ones); a screen with nothing to label gets
// the passing message instead.
void hints_open(App& app, Pane* p);
void hints_clear(App& app);
// A typed letter while hints are open (false when they are closed): `shifted` pastes, `open`
// (Alt) opens the chosen item.
bool hints_letter(App& app, uint32_t ch, bool shifted, bool open);
// A key while hints are open: Escape closes them, Backspace takes a letter back, Alt with a
// letter chooses and opens; letters and modifiers wait for their character; any other key
// closes them and goes on as usual.
enum class Hints_Key : uint8_t { Not_Taken, Taken, Char_Follows };
Hints_Key hints_key(App& app, int key, int mods);
// Where a hint is drawn over a split whose text starts at (ox, oy) with cells of cw x ch at
// scale s: the line under its cells and, for a hint whose label matches what was typed, the
// chip with the label (its width measured at text size px) at the line's left end.
struct Hint_Place {
    float px = 0; // label size
    float line_x0 = 0, line_x1 = 0, line_y0 = 0, line_y1 = 0;
    float chip_x1 = 0, chip_y0 = 0, chip_y1 = 0, radius = 0;
    float text_x = 0, baseline = 0;
};
float hint_text_px(float ch);
Hint_Place hint_place(const Hint& h, float ox, float oy, float cw, float ch, float s,
                      float label_width);
// The hint labels over the split of the window's current tab that shows them: drawn with the
// split's own text, under its status line, find bar and outline (the hints layer draws only a
// split's passing message).
void hints_draw(App& app, Window& w);
// A message shown over the split for a few seconds.
void split_message(App& app, Pane& p, std::string_view text);
inline constexpr int64_t split_message_ns = 3'000'000'000;

// `hints SPLIT` and `hint SPLIT LABEL [--paste | --open]`.
ctl::Answer ctl_hints(App& app, Pane* p);
ctl::Answer ctl_hint(App& app, Pane* p, const ctl::Words& words);

// The keyboard hints: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer hints_layer;

} // namespace app
