// The two small modal cards over a window: the close confirmation (a tab or a window whose
// splits still run programs) with "Close" and "Cancel", and the alarm prompt, a one-line field
// for the text a split's alarm waits for. Their layouts, drawing, keys and presses.
// Entry points: close_confirm_layout, close_confirm_draw, close_confirm_press, alarm_card_box,
// alarm_prompt_open, alarm_prompt_key, alarm_prompt_char, alarm_match_draw.
// Covered by src/app/cards/test/notifications_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "uikit/paint.h"

namespace app {

struct Layer;
struct App;
struct Window;

struct Confirm_Layout {
    uikit::Box card, buttons[2]; // "Close", "Cancel"
};
// The card for a message `message_w` pixels wide in a window of W x H: at least two buttons,
// their gap and the padding wide, centred, a third of the free height down.
Confirm_Layout close_confirm_layout(float message_w, float W, float H, float scale);
void close_confirm_draw(App& app, Window& w, float W, float H);
// A press while the card is up: on a button it closes or cancels; true always (the card is
// modal).
bool close_confirm_press(App& app, Window& w, float x, float y);

uikit::Box alarm_card_box(float W, float H, float scale);
// Opens the prompt for the window's focused split.
void alarm_prompt_open(App& app, Window& w);
// Keys while the prompt is open (all of them are its own); false when it is closed.
bool alarm_prompt_key(App& app, Window& w, int key, int mods);
bool alarm_prompt_char(Window& w, uint32_t cp);
void alarm_match_draw(App& app, Window& w, float W, float H);

// The alarm prompt and the close question: their rows among the window's layers
// (src/app/input/layers.cpp orders them).
extern const Layer alarm_prompt_layer;
extern const Layer close_question_layer;

} // namespace app
