// Distance-field glyph atlas pages made from font outlines, standing in for the glyph cache
// until it lands: each glyph's outline is rasterised by the coverage accumulator (inside or
// outside at every texel centre) and measured against its flattened edges, and the signed
// distance goes into all four channels (so the median of the colour channels and the true
// distance agree). Text is laid out with the font's advances, one glyph quad per character.
// Entry points: sdf_atlas_new, sdf_atlas_free, sdf_atlas_glyph, ui_text_sdf.
// Covered by render/soft/test/soft_glyph_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "render/soft/renderer.h"

namespace pdf {
struct Font;
}

namespace render {

struct Atlas_Glyph {
    bool made = false;
    bool empty = true;
    Vec2 uv0{}, uv1{};                    // the glyph's box in the page
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the same box in em, y down, from the pen position
};

struct Sdf_Atlas {
    Renderer* renderer = nullptr;
    pdf::Font* font = nullptr;
    Texture* texture = nullptr;
    Glyph_Atlas atlas;
    int64_t size = 0;    // the page is size x size texels
    float px_per_em = 0; // texels per em of the outlines
    float range = 0;     // distance range in texels
    int64_t pen_x = 0, pen_y = 0, row_height = 0;
    std::vector<Atlas_Glyph> glyphs; // by glyph id
};

// A page of size x size texels for one font, added to the renderer's atlas table.
Sdf_Atlas* sdf_atlas_new(Renderer& r, pdf::Font* font, int64_t size, float px_per_em, float range);
void sdf_atlas_free(Sdf_Atlas* a);
// The glyph's place in the page, made on first use; null when the page is full.
const Atlas_Glyph* sdf_atlas_glyph(Sdf_Atlas* a, uint32_t gid);
// Draws UTF-8 text with its baseline at y, at px pixels per em; `atlas_index` is the page's
// place in the renderer's atlas table. Returns the advance in pixels.
float ui_text_sdf(UI_Batch& b, Sdf_Atlas* a, uint32_t atlas_index, float x, float y, float px,
                  const char* text, UI_Color colour);

} // namespace render
