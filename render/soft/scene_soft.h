// Scene programs on the CPU renderer: one scene item drawn through its program's CPU twin, with
// a private copy of the draw's block and the renderer's 16 scene images, at every pixel or, for
// a large region, on a grid of samples mixed bilinearly (render/ui/scene_fx.h: scene_spacing).
// Entry point: scene_soft_draw. Covered by render/soft/test/soft_ui_test.cpp.
#pragma once

#include "render/soft/soft_ui.h"

namespace render {

// Draws the item's part inside `rect` (already cut to the tile and the clip). The grid is laid
// from the region's top left, so tiles and neighbouring items meet without seams.
void scene_soft_draw(Renderer& r, const Soft_UI& ui, const UI_Cmd& cmd, const Pixel_Block& block,
                     const Program_Slot& program, const UI_Item& it, const Pixel_Target& target,
                     const Pixel_Rect& rect);

} // namespace render
