// Drawing a UI batch into memory for the renderer's tests: straight through the item
// rasterisers, or through the whole frame path (drawing thread, tiles); golden PNG files; a
// font read from a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"
#include "render/renderer.h"
#include "render/soft_ui.h"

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

// A TrueType font read from a file, given the id when it is not 0; font is nullptr when the
// file is missing or unreadable.
struct Font_File {
    std::vector<uint8_t> bytes;
    pdf::TT_Font* tt = nullptr;
    pdf::Font* font = nullptr;
    explicit Font_File(const char* path, uint32_t id = 0);
    ~Font_File();
    Font_File(const Font_File&) = delete;
    Font_File& operator=(const Font_File&) = delete;
};

} // namespace render_test
