// The glyph buffer and the lookup engine: applying a stage of GSUB lookups, or the GPOS lookups,
// to a buffer of glyph records, with the lookup digests cached in the face, the operation budget
// and the nesting limit. Entry points: make_glyph, apply_stage.
// Covered by shape/test/face_test.cpp and shape/test/lookup_test.cpp.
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
    uint8_t indic_cat = 0, indic_pos = 0; // Indic category and position
    uint16_t syllable = 0;                // Indic syllable, from 1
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

// A record for a code point: its glyph and advance from the face, its GDEF classes (without
// them: mark for Mn and Me, base otherwise).
Buf_Glyph make_glyph(const Face& face, uint32_t cp, int32_t cluster, uint32_t mask);

// Applies the lookups of one GSUB stage, or the GPOS lookups, in order, to the whole buffer;
// `ops` counts the attempts and stops the work past the budget. rtl: the run is right to left
// (cursive attachment reads it). Gives the count.
int64_t apply_stage(Face& face, std::vector<Buf_Glyph>& glyphs,
                    std::span<const Stage_Lookup> lookups, bool is_gpos, bool rtl, int64_t& ops);

} // namespace shape
