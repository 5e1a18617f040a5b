// Applying a stage of GSUB lookups to a buffer of glyph records: which glyphs a lookup passes
// over (the default-ignorables and what its flags ignore), the lookup digests cached in the face,
// the operation budget, and the single, multiple, alternate, ligature and reverse chaining
// substitutions (extensions unwrapped). Entry points: make_glyph, apply_stage.
// Covered by shape/test/face_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shape/face.h"

namespace shape {

// One glyph of the buffer being shaped.
struct Buf_Glyph {
    uint16_t glyph = 0;
    int32_t codepoint = 0;
    int32_t cluster = 0;
    uint32_t mask = 0;
    uint8_t glyph_class = 0; // GDEF: 1 base, 2 ligature, 3 mark, 4 component
    uint8_t mark_class = 0;
    uint8_t lig_id = 0;
    uint8_t lig_comp = 0;
    uint8_t flags = 0; // 1 default-ignorable, 2 substituted, 4 ligature, 8 from a multiple
    int32_t x_advance = 0, y_advance = 0, x_offset = 0, y_offset = 0;
    int32_t attach_to = -1;
    uint8_t attach_kind = 0;
    int32_t attach_dx = 0, attach_dy = 0;
};
inline constexpr uint8_t glyph_ignorable = 1, glyph_substituted = 2, glyph_ligature = 4,
                         glyph_multiplied = 8;
// The most attempts of subtables and rules in one shaping call, and the longest buffer a
// multiple substitution may make.
inline constexpr int64_t shaping_budget = 200'000;
inline constexpr int64_t buffer_max = 4096;

// A record for a code point: its glyph and advance from the face, its GDEF classes.
Buf_Glyph make_glyph(const Face& face, uint32_t cp, int32_t cluster, uint32_t mask);

// Applies the lookups of one GSUB stage, in order, to the whole buffer; `ops` counts the
// attempts and stops the work past the budget. Gives the count.
int64_t apply_stage(Face& face, std::vector<Buf_Glyph>& glyphs,
                    std::span<const Stage_Lookup> lookups, bool rtl, int64_t& ops);

} // namespace shape
