// The state of one application of lookups to a glyph buffer, shared by the substitution,
// contextual and positioning subtables: the skip rule, the glyph replacement step and the
// dispatch of one lookup at one position. Internal to shape/; gsub.cpp defines the engine,
// context.cpp the contextual lookups, gpos.cpp the positioning subtables.
#pragma once

#include <cstdint>
#include <vector>

#include "shape/gsub.h"
#include "shape/otl.h"

namespace shape {

struct Apply_Ctx {
    Face& face;
    std::span<const uint8_t> data;
    Table t; // the GSUB or GPOS table
    bool is_gpos;
    std::vector<Buf_Glyph>& glyphs;
    int64_t lookup_list; // absolute
    int64_t& ops;
    uint8_t next_lig_id = 0;
    bool rtl = false;
};

// Nested lookups at this depth or deeper do nothing.
inline constexpr int64_t nesting_max = 9;

void set_glyph(Apply_Ctx& c, Buf_Glyph& g, uint16_t glyph);
// coverage_index and glyph_class_of over the context's table, the answers kept per thread.
int32_t coverage_of(const Apply_Ctx& c, int64_t at, uint16_t glyph);
uint16_t class_of(const Apply_Ctx& c, int64_t at, uint16_t glyph);
// Whether the lookup's flags pass over the glyph (by class, mark filtering set or attachment
// type), and whether the skip rule does (that, or a default-ignorable other than U+200C).
bool flags_ignore(const Apply_Ctx& c, const Lookup& l, const Buf_Glyph& g);
bool skipped(const Apply_Ctx& c, const Lookup& l, const Buf_Glyph& g);
// The first index >= from not skipped (the buffer length when none); the last <= from (or -1).
int64_t skip_forward(const Apply_Ctx& c, const Lookup& l, int64_t from);
int64_t skip_backward(const Apply_Ctx& c, const Lookup& l, int64_t from);
// The glyph after (dir 1) or before `from` that the next entry of a sequence (a ligature
// component, a context glyph) is compared with, when it matches; -1 when it does not. Glyphs the
// flags ignore are passed over; a default-ignorable is passed over only when it does not match
// itself, so a ZWJ can be part of a ligature (eyelash forms, emoji sequences).
template <class Matches>
int64_t next_entry(const Apply_Ctx& c, const Lookup& l, int64_t from, int dir, Matches&& matches) {
    const int64_t n = (int64_t)c.glyphs.size(), step = dir >= 1 ? 1 : -1;
    for (int64_t i = from + step; i >= 0 && i < n; i += step) {
        const Buf_Glyph& g = c.glyphs[(size_t)i];
        if (flags_ignore(c, l, g)) continue;
        if (matches(g)) return i;
        if ((g.flags & glyph_ignorable) && g.codepoint != 0x200C) continue;
        return -1;
    }
    return -1;
}

// Lookup `index` of the context's table, resolved on first use and kept in the face; one with
// offset 0 when there is no such lookup.
const Resolved_Lookup& lookup_of(Apply_Ctx& c, int64_t index);
// The lookup's subtables tried at `pos`: 0 nothing applied, n > 0 the positions the forward
// pass advances by, -1 the glyph at pos was deleted.
int64_t apply_sub(Apply_Ctx& c, const Resolved_Lookup& l, int64_t pos, int64_t depth);
// A contextual (GSUB 5, GPOS 7) or chained contextual (GSUB 6, GPOS 8) subtable at `sub`.
int64_t apply_context(Apply_Ctx& c, const Lookup& l, uint16_t type, int64_t sub, int64_t pos,
                      int64_t depth);
// A GPOS subtable of type 1 to 6 at `sub`.
int64_t apply_position(Apply_Ctx& c, const Lookup& l, uint16_t type, int64_t sub, int64_t pos);

} // namespace shape
