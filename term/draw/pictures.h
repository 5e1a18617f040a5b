// Pictures programs placed in a split (kitty graphics, sixel, iTerm2 inline files): their
// textures, kept process-wide per picture and renderer, and their rectangles in the split.
// Entry points: pictures_draw, pictures_age, pictures_textures_drop, picture_rect.
// Covered by term/draw/test/pictures_test.cpp and src/app/program/test/kivoterm_pictures_test.cpp.
#pragma once

#include <cstdint>

#include "render/ui/ui_draw.h"
#include "term/host/snapshot.h"

namespace render {
struct Renderer;
}

namespace termdraw {

// Textures made per split and pass: a screen full of new pictures fills in over a few frames
// instead of stalling one.
inline constexpr int picture_textures_per_pass = 2;
// Textures are retired after this many passes unused, or at once past this many in all.
inline constexpr int64_t picture_texture_passes = 240;
inline constexpr int64_t picture_textures_max = 129;
// Kitty's z order: below zero under the text, below this also under cell backgrounds.
inline constexpr int32_t picture_z_under_backgrounds = -1073741824;

enum class Picture_Layer : uint8_t { Under_Backgrounds, Under_Text, Over_Text };

// Where a placement goes, relative to the split's text origin, and which part of its picture.
struct Picture_Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};
Picture_Rect picture_rect(const term::Snapshot_Picture& p, float cell_w, float cell_h);

// Draws the snapshot's placements of one layer at the text origin (ox, oy); `made` counts the
// textures made in this split's pass. True when a placement waits for a later pass.
bool pictures_draw(render::Renderer* r, render::UI_Batch& out, const term::Snapshot& snap, float ox,
                   float oy, float cell_w, float cell_h, Picture_Layer layer, int* made);
// After each window's pass: one step of the counter; textures of r unused for
// picture_texture_passes steps, or past picture_textures_max, are retired.
void pictures_age(render::Renderer& r);
// Retires every texture of r (its graphics stop) and lets go of those pictures; the textures
// of other renderers stay, in their order. An emptied cache gives its storage back.
void pictures_textures_drop(render::Renderer& r);
// Textures held (tests).
int64_t picture_textures();

} // namespace termdraw
