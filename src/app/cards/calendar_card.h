// The calendar card over a window: what is coming up in the next week, an event added in
// words, the keys. Its rows, selection, field and messages are the calendar's
// (src/app/calendar), built on the calendar thread; this file lays the card out, draws it and
// turns keys, typing and presses into calendar jobs. Entry points: calendar_card_rect,
// calendar_draw, calendar_tick, calendar_alarms_fire, calendar_toggle, calendar_key, calendar_char,
// calendar_click. Covered by src/app/cards/test/calendar_card_test.cpp.
#pragma once

#include <cstdint>

#include "render/ui/ui_draw.h"
#include "src/app/cards/activity_card.h"
#include "touchscroll/touchscroll.h"

namespace app {

struct Layer;
struct App;
struct Window;
struct Theme;
struct Calendar_State;

struct Cal_Card_Layout {
    Act_Box card, list, field;
    float head_h = 0, row_h = 0;
};

// The card's boxes for a framebuffer; the field's box is where the field shows when open.
Cal_Card_Layout calendar_card_rect(float width, float height, float scale, bool field_open);
Calendar_State& calendar_state(App& app);
// Starts the calendar thread once; redraws when it has news and while the card is open.
void calendar_tick(App& app);
// The calendar's alarms whose moment has come by now_utc go off: a notice each and a toast in
// the window that has the keyboard. calendar_tick calls it with the clock.
void calendar_alarms_fire(App& app, int64_t now_utc);
void calendar_toggle(App& app);
void calendar_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float width,
                   float height);
bool calendar_key(App& app, Window& w, int key, int mods);
bool calendar_char(App& app, Window& w, uint32_t cp);
bool calendar_click(App& app, Window& w, float x, float y);
// A scroll event with the pointer on the open card: its list scrolls three ordinary rows a
// notch. False when the card is closed or the pointer is elsewhere.
bool calendar_wheel(App& app, Window& w, const touchscroll::Scroll_Event& e);

// The calendar card: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer calendar_layer;

} // namespace app
