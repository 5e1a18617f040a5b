// msdfdump FONT TEXT [--tier N]: the MTSDF bitmap of each character's glyph, for checking the
// generator against other renderers. Per glyph one header line
//   U+XXXX gid G width W height H left L bottom B scale S range R
// then H rows, bottom row first, of W pixels as 8 hex digits (red, green, blue, true distance).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/arena.h"
#include "base/utf8.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/pdf/truetype.h"
#include "msdf/msdf.h"

static int usage() {
    std::fprintf(stderr, "usage: msdfdump FONT TEXT [--tier N]\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    int tier = 0;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tier") == 0 && i + 1 < argc) tier = std::atoi(argv[++i]);
        else return usage();
    }
    auto bytes = pdf::font_file_read(argv[1]);
    if (!bytes) {
        std::fprintf(stderr, "msdfdump: %s: %s\n", argv[1],
                     pdf::font_file_error_text(bytes.error()));
        return 1;
    }
    pdf::Font_Result tt = pdf::tt_parse(*bytes);
    if (!tt) {
        std::fprintf(stderr, "msdfdump: %s: not a font this program reads: %s\n", argv[1],
                     base::decode_error_text(tt.error()));
        return 1;
    }
    pdf::Font* font = pdf::font_from_tt(*tt);
    if (!font) {
        std::fprintf(stderr, "msdfdump: %s: %s\n", argv[1],
                     base::decode_error_text(base::Decode_Error::No_Memory));
        return 1;
    }
    msdf::Tier_Params tp = msdf::tier_params(tier);
    std::string text = argv[2];
    for (size_t at = 0; at < text.size();) {
        base::Utf8_Decoded c = base::utf8_decode(text, at);
        at += c.len;
        pdf::Font_Advance fa = pdf::font_advance(font, c.cp);
        const pdf::Glyph* g = pdf::font_glyph(font, fa.gid, 0);
        base::Arena arena;
        msdf::Shape s = msdf::shape_init(base::arena_allocator(arena));
        if (!g->empty)
            msdf::shape_from_path(
                &s, reinterpret_cast<const uint8_t*>(g->path.verbs.data), g->path.verbs.len,
                reinterpret_cast<const float*>(g->path.points.data), g->path.points.len);
        msdf::Glyph_Bitmap b =
            msdf::generate_glyph(&s, base::arena_allocator(arena), tp.ppem, tp.range, tp.max_size);
        double scale = b.empty ? 0 : double(b.width) / (b.right - b.left);
        std::printf("U+%04X gid %u width %lld height %lld left %.17g bottom %.17g scale %.17g "
                    "range %g\n",
                    c.cp, fa.gid, (long long)b.width, (long long)b.height, b.left, b.bottom, scale,
                    b.range);
        for (int64_t y = 0; y < (b.empty ? 0 : b.height); ++y) {
            for (int64_t x = 0; x < b.width; ++x) {
                const uint8_t* p = b.pixels + (y * b.width + x) * 4;
                std::printf("%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
            }
            std::printf("\n");
        }
    }
    pdf::font_free(font);
    pdf::tt_free(*tt);
    return 0;
}
