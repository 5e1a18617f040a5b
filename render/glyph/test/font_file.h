// A font read from a file for the renderer's tests (glyphs, the glyph store, the CPU renderer's
// text and interface text). Used by render/glyph/test/glyph_store_test.cpp and, through
// render/soft/test/draw_support.h, by the tests above the glyph cache.
#pragma once

#include <cstdint>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"

namespace render_test {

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
