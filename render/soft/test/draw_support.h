// Drawing a UI batch into memory for the renderer's tests: straight through the item
// rasterisers, or through the whole frame path (drawing thread, tiles); golden PNG files; a font
// read from a file (render/glyph/test/font_file.h); and what the back ends' tests of Pixel and
// scene programs share: a Pixel command put into a list as ui_pixel never would, and the CPU
// twin of the scene program in render/soft/test/bands_fx.glsl.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/glyph/test/font_file.h"
#include "render/soft/renderer.h"
#include "render/soft/soft_ui.h"
#include "render/ui/pixel_fx.h"

namespace render_test {

// The batch's items drawn in order into a w x h picture cleared to `clear` (premultiplied
// 0xAARRGGBB), without tiles or threads.
std::vector<uint32_t> draw_items(render::Renderer& r, const render::UI_Batch& b, int64_t w,
                                 int64_t h, uint32_t clear);
// The same through a started renderer's drawing thread and tiles.
std::vector<uint32_t> draw_frame(render::Renderer& r, const render::UI_Batch& b, int64_t w,
                                 int64_t h, uint32_t clear);

// Compares opaque pixels with the golden PNG test/golden/<name>.png (checked by pngcheck);
// KIVO_WRITE_GOLDEN=1 writes it first. Returns the largest channel difference, -1 when the
// file is missing or unreadable.
// A Pixel command over one rectangle put straight into the list, whatever its slot (ui_pixel
// queues nothing for a slot that is not usable), to see a renderer leave it out.
void pixel_cmd_raw(render::UI_Batch& b, const render::Pixel_Block& e, float x0, float y0, float x1,
                   float y1);

// Four bands across the region in the colours of the block's first four values, times the red
// of scene image 5 (an empty slot reads as opaque white).
void bands_scene_soft(const render::Scene_In& in, const render::Scene_Env& env, float out[4]);

int golden_difference(const std::string& name, const std::vector<uint32_t>& pixels, int64_t w,
                      int64_t h, std::string& why);

} // namespace render_test
