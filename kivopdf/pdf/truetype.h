// TrueType/OpenType table reader and glyph outlines. tt_parse keeps positions into the font
// data (no copies); character lookups, advances and outlines read it on demand.
// Entry points: tt_parse, tt_parse_at, tt_free, tt_glyph_index, tt_cmap_lookup, tt_advance,
// tt_glyph. Covered by kivopdf/pdf/test/truetype_test.cpp and font_diff_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/decode_error.h"
#include "base/mem.h"
#include "kivopdf/pdf/geom.h"

namespace pdf {

struct CFF_Font;

// One character-map subtable record.
struct TT_Cmap {
    uint16_t platform = 0;
    uint16_t encoding = 0;
    int64_t offset = 0; // absolute offset of the subtable in the font data
};

// Encoding records read from one cmap table; more are ignored.
inline constexpr int tt_max_cmaps = 64;

struct TT_Font {
    std::span<const uint8_t> data; // the whole file, or the converted sfnt image
    double units_per_em = 1000;    // head.unitsPerEm when 16..16384
    int64_t num_glyphs = 0;
    bool loca_long = false;
    int64_t loca = 0, loca_len = 0;
    int64_t glyf = 0, glyf_len = 0;
    int64_t hmtx = 0, hmtx_len = 0;
    int64_t num_hmetrics = 0;
    TT_Cmap cmaps[tt_max_cmaps]; // usable records, in table order
    int cmap_count = 0;
    int64_t post = 0, post_len = 0;
    CFF_Font* cff = nullptr; // parsed "CFF " table, owned
    double ascent = 0;       // hhea, font units
    double descent = 0;
    int64_t base = 0;       // offset of this font's table directory
    uint16_t fs_type = 0;   // OS/2 embedding permissions
    bool owns_data = false; // `data` is `owned` below

    base::Array<uint8_t> owned;
    // Index into `cmaps` of the first record of each preferred encoding pair, -1 when absent;
    // derived at parse time so a lookup does not walk the records.
    int preferred[6] = {-1, -1, -1, -1, -1, -1};
};

// A parsed font (freed with tt_free), or why the data is refused: Truncated when it ends
// before its table directory does, Bad_Data for a directory of no tables, Too_Large past
// tt_max_tables, No_Memory; a container's own reason.
using Font_Result = base::Result<TT_Font*, base::Decode_Error>;

// Whole file: an sfnt font or the first font of a collection. WOFF and WOFF2 files are
// converted first; the font then owns the converted image.
Font_Result tt_parse(std::span<const uint8_t> data);
// One font whose table directory starts at `at` (a collection entry); never owns the data.
Font_Result tt_parse_at(std::span<const uint8_t> data, int64_t at);
void tt_free(TT_Font* tt);

uint32_t tt_glyph_index(const TT_Font* tt, uint32_t cp);
uint32_t tt_cmap_lookup(const TT_Font* tt, const TT_Cmap& rec, uint32_t cp);
uint16_t tt_advance(const TT_Font* tt, uint32_t gid);

// Appends glyph `gid`'s outline to `path`, every point mapped by `m`. `depth` is 0 for the
// glyph asked for. Unreadable glyphs add nothing (or what was read before the fault).
void tt_glyph(const TT_Font* tt, uint32_t gid, Path& path, const Matrix& m, int depth);

// What the last tt_glyph call on this thread did: the bounded work of one glyph, which tests
// use to show that a hostile font is cut short.
struct Outline_Work {
    int64_t decoded_points = 0; // points decoded by simple glyphs
    int64_t components = 0;     // composite components visited
    int64_t tokens = 0;         // charstring tokens run (CFF outlines)
};
Outline_Work tt_last_work();

// Tables one font's directory may list; real fonts have under 40.
inline constexpr uint16_t tt_max_tables = 200;

// Limits on what one glyph may cost, whatever the font says.
inline constexpr int tt_max_depth = 8;               // nested composite levels
inline constexpr int tt_max_components = 64;         // components of one composite
inline constexpr int tt_max_component_visits = 1024; // components drawn per glyph in all
// Points the simple glyphs of one glyph may decode in all, components included: nearly three
// times the largest real glyph (5,796 points), while a glyph that claims 65,535 points is
// refused before any is read.
inline constexpr int64_t tt_max_decoded_points = 1 << 14;

} // namespace pdf
