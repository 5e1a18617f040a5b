// Glyph outlines per second over whole fonts: our reader (tt_glyph into a reused path, em
// units) beside FreeType loading the same glyphs unhinted, unscaled and at 64 pixels, in the
// same run, as ratios (above 1: we are faster).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "kivopdf/pdf/cff.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/pdf/truetype.h"

using Clock = std::chrono::steady_clock;

static const char* const fonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-regular.otf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

// Best of several passes over every glyph, in seconds per pass.
template <class F>
static double best_pass(F&& pass) {
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        auto t0 = Clock::now();
        pass();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

int main() {
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) {
        std::fprintf(stderr, "font_bench: FreeType did not start\n");
        return 1;
    }
    std::printf("%-28s %7s %13s %13s %6s %13s %6s\n", "font", "glyphs", "ours glyph/s",
                "FT unscaled", "ratio", "FT 64 px", "ratio");
    for (const char* path : fonts) {
        auto bytes = pdf::font_file_read(path);
        if (!bytes) continue;
        pdf::TT_Font* tt = pdf::tt_parse(*bytes).value_or(nullptr);
        FT_Face face;
        if (!tt || FT_New_Memory_Face(lib, bytes->data(), (FT_Long)bytes->size(), 0, &face))
            continue;
        int64_t n = face->num_glyphs;
        pdf::Matrix m = {1 / tt->units_per_em, 0, 0, 1 / tt->units_per_em, 0, 0};
        pdf::Path out;
        size_t points = 0;
        double ours = best_pass([&] {
            for (int64_t g = 0; g < n; ++g) {
                pdf::path_clear(out);
                pdf::tt_glyph(tt, (uint32_t)g, out, m, 0);
                points += (size_t)out.points.len;
            }
        });
        long ft_points = 0;
        double theirs = best_pass([&] {
            for (int64_t g = 0; g < n; ++g) {
                FT_Load_Glyph(face, (FT_UInt)g,
                              FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
                ft_points += face->glyph->outline.n_points;
            }
        });
        // Scaled loading maps every point as our em-unit outlines do.
        FT_Set_Pixel_Sizes(face, 0, 64);
        double scaled = best_pass([&] {
            for (int64_t g = 0; g < n; ++g) {
                FT_Load_Glyph(face, (FT_UInt)g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
                ft_points += face->glyph->outline.n_points;
            }
        });
        const char* name = std::max(std::strrchr(path, '/'), path) + 1;
        std::printf("%-28s %7lld %13.0f %13.0f %5.2fx %13.0f %5.2fx\n", name, (long long)n,
                    n / ours, n / theirs, theirs / ours, n / scaled, scaled / ours);
        if (points == 0 || ft_points == 0) std::printf("  (no outlines read)\n");
        FT_Done_Face(face);
        pdf::tt_free(tt);
    }
    FT_Done_FreeType(lib);
    return 0;
}
