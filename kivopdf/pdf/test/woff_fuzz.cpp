// Fuzz target: web-font containers. The first byte picks the converter (WOFF 1.0 alone, or the
// WOFF 2.0 entry that takes either); a converted image is then read as a font.
#include <cstddef>
#include <cstdint>

#include "kivopdf/pdf/truetype.h"
#include "kivopdf/pdf/woff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::span<const uint8_t> in(data + 1, size - 1);
    pdf::Sfnt_Result r = (data[0] & 1) ? pdf::woff_to_sfnt(in, {}) : pdf::woff2_to_sfnt(in, {});
    if (!r) return 0;
    if (pdf::TT_Font* tt =
            pdf::tt_parse(std::span<const uint8_t>(r->data, size_t(r->len))).value_or(nullptr)) {
        for (int64_t g = 0; g < tt->num_glyphs && g < 32; ++g) {
            pdf::Path p;
            pdf::tt_glyph(tt, uint32_t(g), p, pdf::Matrix{1, 0, 0, 1, 0, 0}, 0);
            pdf::path_free(p);
        }
        pdf::tt_free(tt);
    }
    base::array_free(*r);
    return 0;
}
