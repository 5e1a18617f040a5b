// Drawing a UI batch into memory for the renderer's tests: straight through the item
// rasterisers, or through the whole frame path (drawing thread, tiles); golden PNG files; and a
// font read from a file (render/glyph/test/font_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/glyph/test/font_file.h"
#include "render/soft/renderer.h"
#include "render/soft/soft_ui.h"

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
int golden_difference(const std::string& name, const std::vector<uint32_t>& pixels, int64_t w,
                      int64_t h, std::string& why);

} // namespace render_test
