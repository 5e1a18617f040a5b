// Fuzz target: the lookup engine over a mutated layout table. The input is the table (seeds: the
// GSUB tables of real fonts); it is put into a font as both its GSUB and its GPOS, and every
// GSUB stage and the positioning lookups of the Arabic and Indic plans run over a buffer of
// glyphs 0 to 299 of every feature mask, then the whole driver shapes a line of each script.
// Reads must stay in the data, the buffer within its limit, and the work within the budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shape/face.h"
#include "shape/gsub.h"
#include "shape/shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A font of two tables sharing their bytes: the directory, then the table.
    std::vector<uint8_t> font(44);
    auto put32 = [&](size_t at, uint32_t v) {
        font[at] = uint8_t(v >> 24), font[at + 1] = uint8_t(v >> 16);
        font[at + 2] = uint8_t(v >> 8), font[at + 3] = uint8_t(v);
    };
    put32(0, 0x00010000);
    font[5] = 2; // two tables
    put32(12, shape::tag_of("GPOS"));
    put32(20, 44);
    put32(24, uint32_t(size));
    put32(28, shape::tag_of("GSUB"));
    put32(36, 44);
    put32(40, uint32_t(size));
    font.insert(font.end(), data, data + size);
    auto glyph = [](void*, uint32_t cp, void*) { return uint16_t(cp); };
    auto advance = [](void*, uint16_t g, void*) { return int32_t(g); };
    shape::Face* face = shape::face_make(nullptr, glyph, advance, font, 0, 1000);
    const uint32_t arab[] = {shape::tag_of("arab")},
                   deva[] = {shape::tag_of("dev2"), shape::tag_of("deva")};
    for (auto [shaper, tags] : {std::pair{shape::Shaper::Arabic, std::span<const uint32_t>(arab)},
                                std::pair{shape::Shaper::Indic, std::span<const uint32_t>(deva)}}) {
        const shape::Plan* plan = shape::plan_get(*face, shaper, tags);
        std::vector<shape::Buf_Glyph> buf;
        for (uint32_t g = 0; g < 300; ++g)
            buf.push_back(shape::make_glyph(*face, g, int32_t(g), 0xFFFFFFFF));
        int64_t ops = 0;
        for (const auto& stage : plan->gsub)
            shape::apply_stage(*face, buf, stage, false, false, ops);
        shape::apply_stage(*face, buf, plan->gpos, true, true, ops);
        if ((int64_t)buf.size() > shape::buffer_max || ops > shape::shaping_budget + 1) abort();
    }
    const std::u32string lines[] = {U"\u0644\u0627 \u0628\u0650\u0633\u0652\u0645",
                                    U"\u0930\u094D\u0915\u093F \u0915\u094D\u0937",
                                    U"\u05E9\u05C1\u05BC \u0E01\u0E33 office"};
    for (const std::u32string& line : lines) {
        std::vector<uint32_t> cps(line.begin(), line.end());
        std::vector<shape::Shaped_Glyph> out;
        shape::shape(*face, cps, shape::script_of(cps[0]), cps[0] >= 0x590 && cps[0] < 0x900, out);
    }
    shape::face_free(face);
    return 0;
}
