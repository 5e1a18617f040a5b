// Test support: a font read from a file (see font_file.h).
#include "render/glyph/test/font_file.h"

#include "kivopdf/pdf/sysfont.h"

namespace render_test {

Font_File::Font_File(const char* path, uint32_t id) {
    auto b = pdf::font_file_read(path);
    if (!b) return;
    bytes = std::move(*b);
    tt = pdf::tt_parse(bytes).value_or(nullptr);
    font = tt ? pdf::font_from_tt(tt) : nullptr;
    if (font && id) font->id = id;
}

Font_File::~Font_File() {
    pdf::font_free(font);
    pdf::tt_free(tt);
}

} // namespace render_test
