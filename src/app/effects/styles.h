// The draw procedures of the split lights: the sweep round a working split's frame, the aurora
// in its top, the dimming of splits without the keyboard, the beacon light, and the ten drawn
// waiting styles (Lighthouse to Rainbow) with the soft round glow they share. The effect
// runner calls them; what a frame knows beyond the draw context (the settings, the theme, the
// split's screen) it reaches through the registry's frame record (Style_Frame).
// Entry points: beacon_draw, sweep_draw, sweep_rects, sweep_cost, split_dim_draw, aurora_draw,
// waiting_effect_draw, glow_draw, outline_path, style_hash. Covered by
// src/app/effects/test/effects_test.cpp.
#pragma once

#include <span>
#include <string_view>

#include "render/fx/run.h"
#include "render/ui/pixel_fx.h"
#include "src/app/settings/desc.h"
#include "src/app/settings/themes.h"
#include "term/host/snapshot.h"

namespace app {

// What the effect pass hands the draw procedures for one frame (and split).
struct Style_Frame {
    const Setting_Vars* vars = nullptr;
    const Theme* theme = nullptr;
    std::string_view theme_id;
    const term::Snapshot* snap = nullptr; // the split being drawn; null: no screen
    float cell_w = 0, cell_h = 0, text_x = 0, text_y = 0;
    // Colour emoji with the interface text, its baseline at y: the advance, or 0 when nothing
    // could be drawn yet (the emoji's picture is still being made). Null while the colour emoji
    // font is not ready.
    float (*emoji)(void* user, render::UI_Batch& b, std::string_view text, float x, float y,
                   float px, float alpha) = nullptr;
    void* emoji_user = nullptr;
};
// The frame record of the effect pass running now; null outside it.
const Style_Frame* style_frame();

void beacon_draw(const fx::Fx_Draw_Ctx& c);
void sweep_draw(const fx::Fx_Draw_Ctx& c);
// The rectangles the sweep's band program is queued over for a frame (x0, y0)-(x1, y1): those
// of the outline's pieces that the band and its tail light, or the whole outline's four when
// the tail covers nearly all of it or the frame is small. Their number.
constexpr int sweep_rects_max = 20;
int sweep_rects(float x0, float y0, float x1, float y1, float radius, float band, float glow,
                float head, float tail, render::Fx_Rect out[sweep_rects_max]);
int64_t sweep_cost(std::span<const float> values, const fx::Fx_Placement& at, void* user);
void split_dim_draw(const fx::Fx_Draw_Ctx& c);
void aurora_draw(const fx::Fx_Draw_Ctx& c);
void waiting_effect_draw(const fx::Fx_Draw_Ctx& c);

// The path of a stretch of a rectangle's outline, from position u0 back to position u1 (each from
// the middle of the top edge clockwise, 0 to 1; u1 behind u0, across the top middle when it is
// the larger): its end points and every corner between them, from u0's end. Their number.
constexpr int outline_path_max = 6;
int outline_path(float x0, float y0, float x1, float y1, float u0, float u1,
                 render::Vec2 out[outline_path_max]);

// A soft round glow: four octagon bands from the centre to the radius.
void glow_draw(render::UI_Batch& b, render::Vec2 centre, float radius, render::UI_Color colour,
               float alpha);
// The styles' pseudo-random value of n for a split's seed, 0 to 1.
float style_hash(float n, float seed);

} // namespace app
