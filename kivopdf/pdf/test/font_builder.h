// Small font files made in memory for tests: sfnt tables, glyf outlines and CFF tables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fontkit {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);
void append(Bytes& b, const Bytes& more);

// An sfnt file from (tag, table) pairs, tables in the given order.
Bytes sfnt(const std::vector<std::pair<std::string, Bytes>>& tables);
// A collection holding the given fonts (each a whole sfnt file).
Bytes collection(const std::vector<Bytes>& fonts);

Bytes head_table(uint16_t units_per_em, int16_t loca_format);
Bytes hhea_table(int16_t ascent, int16_t descent, uint16_t num_hmetrics);
Bytes maxp_table(uint16_t num_glyphs);
Bytes hmtx_table(const std::vector<uint16_t>& advances);

struct Cmap_Sub {
    uint16_t platform, encoding;
    Bytes subtable;
};
Bytes cmap_table(const std::vector<Cmap_Sub>& subs);
// Format 4 with one segment per (code, glyph) pair, by idDelta, plus the closing segment.
Bytes cmap_format4(const std::vector<std::pair<uint16_t, uint16_t>>& map);
// Format 4 mapping codes first..first+n-1 through the glyph id array (idRangeOffset).
Bytes cmap_format4_range(uint16_t first, const std::vector<uint16_t>& glyphs);
Bytes cmap_format0(const std::vector<std::pair<uint8_t, uint8_t>>& map);
Bytes cmap_format6(uint16_t first, const std::vector<uint16_t>& glyphs);
struct Group {
    uint32_t start, end, glyph;
};
Bytes cmap_format12(const std::vector<Group>& groups);

struct Pt {
    int16_t x, y;
    bool on;
};
using Contour = std::vector<Pt>;
Bytes simple_glyph(const std::vector<Contour>& contours);
struct Component {
    uint16_t flags; // low byte as written; 0x20 "more" is set by the builder
    uint16_t glyph;
    int16_t dx, dy;
    std::vector<int16_t> scale; // F2Dot14 values: 1, 2 or 4 of them
};
Bytes composite_glyph(const std::vector<Component>& parts);

// glyf and loca tables for the given glyph records (empty records allowed).
std::pair<Bytes, Bytes> glyf_loca(const std::vector<Bytes>& glyphs, bool long_loca);

// A TrueType font of the given glyphs with a format 4 map.
Bytes tt_font(const std::vector<Bytes>& glyphs,
              const std::vector<std::pair<uint16_t, uint16_t>>& map, uint16_t units_per_em = 1000);

// A name-keyed CFF table: charstrings, local and global subroutines, charset SIDs for glyphs
// 1.. and extra strings (SIDs from 391).
struct Cff_Input {
    std::vector<Bytes> charstrings;
    std::vector<Bytes> local_subrs;
    std::vector<Bytes> global_subrs;
    std::vector<uint16_t> charset; // SIDs of glyphs 1..; empty: the predefined charset
    std::vector<std::string> strings;
    Bytes top_extra; // more Top DICT bytes (e.g. a FontMatrix or ROS)
};
Bytes cff_table(const Cff_Input& input);
Bytes cff_index(const std::vector<Bytes>& items);
// Charstring number encoding.
void cs_num(Bytes& b, int v);
// A charstring from numbers and operators: op(code) and esc(code) mark operators.
constexpr int op(int code) { return 1000000 + code; }
constexpr int esc(int code) { return 2000000 + code; }
Bytes cs(std::initializer_list<int> tokens);

} // namespace fontkit
