// Fuzz target: a colour-emoji font file through opening, clusters to glyphs and drawing at a
// small size. Seeds in kivopdf/emoji/test/fuzz/emoji_fuzz/.
#include <cstddef>
#include <cstdint>

#include "base/arena.h"
#include "kivopdf/emoji/emoji.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = emoji::face_open(data, int64_t(size));
    if (!r) return 0;
    emoji::Emoji_Face* f = *r;
    static const char* const clusters[] = {"\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
                                           "#\xEF\xB8\x8F\xE2\x83\xA3"};
    emoji::Emoji_Scratch s;
    std::vector<uint16_t> glyphs;
    for (const char* c : clusters) {
        emoji::cluster_glyphs(*f, c, glyphs);
        if (!glyphs.empty()) emoji::cluster_render(*f, s, glyphs, 24, 200, 100, 50);
        base::arena_reset(base::scratch());
    }
    // the first glyphs by id too, whatever the character map says
    for (uint16_t g = 1; g < 4 && g < f->glyph_count; ++g)
        emoji::cluster_render(*f, s, {g}, 16, 0, 0, 0);
    emoji::face_close(f);
    return 0;
}
