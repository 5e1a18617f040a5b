// Glyph masks: a glyph patch of a distance-field atlas page becomes a coverage byte per pixel at
// the glyph's eighth-of-a-pixel phase (the CPU twin of the GPU text shader), cached for every
// raster thread and composited into the target.
// Entry points: glyph_draw, glyph_mask, soft_glyphs_trim, glyph_cache_read_lock.
// Covered by render/soft/test/soft_glyph_test.cpp.
#pragma once

#include <cstdint>

#include "render/soft/soft.h"
#include "render/soft/soft_pixels.h"

namespace render {

struct Glyph_Draw {
    float px_range;    // distance range of the atlas in atlas pixels
    uint8_t page_text; // 1: document text (small sizes take four samples)
    float steps;       // placement steps per pixel; 0 or less means 8
    uint8_t text_mode; // 1: the edge ramp from the exact screen size of the field
    float weight;      // edge shift in screen pixels (positive: bolder)
    const Page_Theme* theme;
    uint8_t ink;
    uint8_t blend;
    uint8_t coverage = 0; // 1: the page holds coverage (every channel), sampled as it stands
};

// A clip mask: one float per pixel, null data for none.
struct Clip_Mask {
    const float* data;
    int64_t x, y, stride;
};

// corners p0, p1, p2, p3 (p2 opposite p0) in target pixels; uvs at p0, p1, p3; colour RGBA8
// with red in the low byte and straight alpha; the page's level 0 texels hold the true
// distance in the alpha byte and the channel distances in the others. `atlas` and `version`
// identify the page's contents: a rewritten page never reuses a mask of its old contents.
void glyph_draw(const Pixel_Target& target, Pixel_Rect clip, const Vec2 corners[4],
                const Vec2 uvs[3], uint32_t colour, const Soft_Level& texture,
                const Glyph_Draw& draw, Soft_Scratch& scratch, const Clip_Mask& clip_mask,
                int64_t atlas, int64_t version);

// A glyph's mask found once for a frame whose tiles draw it: the mask (null: it draws nothing)
// and its whole-pixel anchor. Valid while the shared cache keeps its generation. Plain text
// whose mask has weights for its colour's gamma also carries them, with their box on screen,
// the colour's lanes and its alpha out of 256: tiles composite it without reading the mask.
struct Glyph_Mask;
struct Glyph_Placed {
    Glyph_Mask* mask;
    const uint16_t* weights; // null: drawn through the mask
    int32_t x0, y0, width, height;
    uint32_t lanes[2];
    int32_t ax, ay;
    uint32_t colour; // RGBA8, straight alpha
    uint16_t a256;
    uint8_t ink;
    uint8_t done;    // set by the frame's placing: found, to be drawn from here
    int32_t clip[4]; // the item's rectangle on the frame (x0, y0, x1, y1), set by the placing
};
// Finds (or makes) the mask glyph_draw would draw in `colour` (RGBA8, straight alpha) and
// draw.ink; false when the cache cannot keep it, and glyph_draw draws that glyph instead.
// Called under the cache's shared lock.
bool glyph_place(const Vec2 corners[4], const Vec2 uvs[3], const Soft_Level& texture,
                 const Glyph_Draw& draw, uint32_t colour, Soft_Scratch& scratch, int64_t atlas,
                 int64_t version, Glyph_Placed& out);
// Draws a placed glyph in its colour and ink as glyph_draw draws it (no theme, blend or clip
// mask), in the generation it was placed. (The rectangles go by reference: copied by value
// through the stack, each glyph waited on stores that a wider load could not take over.)
void glyph_placed_draw(const Pixel_Target& target, const Pixel_Rect& clip,
                       const Glyph_Placed& placed, Soft_Scratch& scratch);

// Raster tasks that may draw glyphs hold the cache's shared lock while they run.
void glyph_cache_read_lock();
void glyph_cache_read_unlock();

// Bytes a cached mask is counted for beyond its pixels.
inline constexpr int64_t glyph_mask_overhead = 120;
// The trim empties the cache past this; no new mask is cached past twice as much.
inline constexpr int64_t glyph_cache_trim_bytes = 24 << 20;
inline constexpr int64_t glyph_cache_max_bytes = 48 << 20;
// Masks of more pixels than this stay empty.
inline constexpr int64_t glyph_mask_max_pixels = int64_t(1) << 26;

// For tests: the generation of the shared cache (glyph_cache_bytes, in soft.h, the bytes).
int64_t glyph_cache_generation();

} // namespace render
