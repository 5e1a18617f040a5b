// Fuzz target: a whole font file through the table reader, the character map, advances,
// cell metrics and the outlines of its glyphs (TrueType and CFF).
#include <cstddef>
#include <cstdint>

#include "kivopdf/pdf/cff.h"
#include "kivopdf/pdf/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pdf::Font_Result parsed = pdf::tt_parse(std::span<const uint8_t>(data, size));
    if (!parsed) return 0;
    pdf::TT_Font* tt = *parsed;
    pdf::Font* font = pdf::font_from_tt(tt);
    if (font) {
        for (uint32_t cp : {0x20u, 0x41u, 0x4Du, 0xE9u, 0x4E00u, 0x1F600u, 0xF041u})
            (void)pdf::font_chain_advance(font, cp);
        (void)pdf::font_metrics(font, 14, 1.2f);
        // Outlines of the first glyphs and a spread over the rest, each built once.
        int64_t n = tt->num_glyphs;
        if (tt->cff && tt->cff->num_glyphs > n) n = tt->cff->num_glyphs;
        if (n > 65536) n = 65536;
        int64_t step = n > 64 ? n / 64 : 1;
        for (int64_t g = 0; g < n + 2; g += (g < 16 ? 1 : step))
            pdf::font_glyph(font, (uint32_t)g, 0);
        pdf::font_free(font);
    }
    pdf::tt_free(tt);
    return 0;
}
