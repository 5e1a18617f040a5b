// The painter helpers every floating thing over the splits is drawn with (panels, cards, menus,
// push buttons, lists that scroll), so they all look alike and follow the theme: soft shadows,
// the panel backdrop, the raised card shadow, push buttons, the fades at the edges of a scrolled
// area, and the placement of a small label box beside what it labels. Everything draws into the
// frame's UI_Batch and keeps no state; lengths are logical pixels times the window's UI scale.
// Entry points: Painter (paint_shadow, paint_rect, paint_text_at, paint_measure, paint_button),
// panel_shadow, card_shadow_draw, scroll_fades, label_box_place, role_colour_fixed.
// Covered by uikit/test/paint_test.cpp.
//
// A caller fills a Painter once per frame:
//     uikit::Painter p{&batch, colours, scale, pointer, my_text, my_measure, my_data};
//     uikit::panel_shadow(batch, colours, scale, x0, y0, x1, y1);   // the panel's backdrop
//     uikit::paint_button(p, "Open", true, {x0, y0}, {x1, y1});     // a primary push button
// The text procedures draw and measure in the interface face; the window supplies them, since
// this library knows no fonts.
#pragma once

#include <span>
#include <string_view>

#include "render/ui/ui_draw.h"

namespace uikit {

using render::UI_Color;
using render::Vec2;

// The interface colours the helpers use (the theme's, or the focused split's own set).
struct Ui_Colours {
    bool dark = true;
    UI_Color background{0, 0, 0, 1}, foreground{1, 1, 1, 1}, accent{1, 1, 1, 1}, border{0, 0, 0, 1};
};

// a + (b − a) × t per channel, alpha included.
UI_Color mix(UI_Color a, UI_Color b, float t);
// A logical length scaled and rounded to whole pixels, halves away from zero.
float scaled(float px, float scale);

struct Painter {
    render::UI_Batch* batch = nullptr;
    Ui_Colours colours;
    float scale = 1;
    Vec2 pointer{-1e9f, -1e9f}; // for hover; far away when the pointer is elsewhere
    // Draws text in the interface face with its baseline at y; the advance.
    float (*text)(void* user, render::UI_Batch& b, std::string_view text, float x, float y,
                  float size, UI_Color colour) = nullptr;
    // The width text would advance by at that size.
    float (*measure)(void* user, std::string_view text, float size) = nullptr;
    void* user = nullptr;
};

// Four soft layers under a rounded rectangle, mostly below it (alpha 0.14 over the layer's
// number, spreads 2, 5, 8 and 11 scaled and rounded).
void paint_shadow(Painter& p, Vec2 min, Vec2 max, float radius);
void paint_rect(Painter& p, Vec2 min, Vec2 max, float radius, UI_Color colour);
// Text at the point rounded to whole pixels; the advance (0 without a text procedure).
float paint_text_at(Painter& p, std::string_view text, float x, float y, float size,
                    UI_Color colour);
float paint_measure(Painter& p, std::string_view text, float size);
// A push button: the accent fill when primary, else a fill near the background that darkens
// under the pointer; the label centred in a colour made readable on the fill.
void paint_button(Painter& p, std::string_view text, bool primary, Vec2 min, Vec2 max);

// The backdrop of a floating panel: its shadow, an outline in the border colour and a face a
// little toward the foreground.
void panel_shadow(render::UI_Batch& b, const Ui_Colours& c, float scale, float x0, float y0,
                  float x1, float y1);
// The shadow of a raised card (spreads not rounded, stronger on a dark theme).
void card_shadow_draw(render::UI_Batch& b, const Ui_Colours& c, float scale, Vec2 min, Vec2 max,
                      float radius);
// Bands at the top and bottom edges of a viewport showing content_h of content scrolled by
// `scroll`, in the caller's surface colour, where more content lies beyond that edge.
void scroll_fades(render::UI_Batch& b, float scale, Vec2 min, Vec2 max, float content_h,
                  float scroll, UI_Color colour);

struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

enum class Placed_By : uint8_t { Side = 0, Grid = 1, Fallback = 2 };
struct Placed {
    Box box;
    Placed_By by = Placed_By::Fallback;
};

// A box of `size` beside `target`, clear of `avoid` and the obstacles, inside `bounds`, at most
// max(3 gap, 2 × the target's height) from the target: a side of `avoid` first (the roomiest
// side first), then the free grid position nearest the target's centre, else a fallback below.
Placed label_box_place(std::span<const Box> obstacles, Vec2 size, const Box& target,
                       const Box& avoid, const Box& bounds, float gap);

// The fixed palette of colour roles 0 to 10 used where no theme is at hand.
UI_Color role_colour_fixed(int role);

} // namespace uikit
