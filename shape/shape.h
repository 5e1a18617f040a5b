// The shaping driver: one run of code points that share a face, a script and a direction
// becomes positioned glyphs in visual order. Long runs are cut into chunks; each chunk gets its
// plan, a glyph buffer with combining marks reordered, the script's preparation, the GSUB
// stages and the GPOS lookups, then advances, clusters and attachments are settled.
// Entry points: shape, shape_piece, run_pieces, text_is_complex, and the preparations
// arabic_forms, arabic_prepare, hebrew_prepare, thai_prepare, indic_prepare.
// Covered by shape/test/shape_test.cpp and the shapedump program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "shape/chars.h"
#include "shape/face.h"
#include "shape/gsub.h"
#include "shape/script.h"

namespace shape {

// One output glyph; advance and offsets in em (y up); cluster counts code points from the
// start of the text given to shape().
struct Shaped_Glyph {
    uint16_t glyph = 0;
    int32_t cluster = 0;
    float advance = 0, x_offset = 0, y_offset = 0;
    uint8_t ignorable = 0;
};

// The most code points one piece shapes; longer runs are cut, preferably after a space.
inline constexpr int64_t piece_max = 2048;
// How far back a cut looks for a space, and how far it moves to keep a base with its marks.
inline constexpr int64_t piece_look_back = 512;
// Attachment chains deeper than this stop resolving.
inline constexpr int attach_depth_max = 64;

// Whether UTF-8 text needs the bidi and shaping path: a right-to-left letter, an Arabic digit
// or a directional control, a combining mark, or a script with a preparation of its own.
bool text_is_complex(std::string_view text);

// Appends the run's glyphs (code points in logical order) to `out` in visual order.
void shape(Face& face, std::span<const uint32_t> cps, Script script, bool rtl,
           std::vector<Shaped_Glyph>& out);
// Chunk bounds for a run of more than piece_max code points.
std::vector<std::pair<int64_t, int64_t>> run_pieces(std::span<const uint32_t> cps);
// shape() for at most piece_max code points (the rest is not shaped).
void shape_piece(Face& face, std::span<const uint32_t> cps, Script script, bool rtl,
                 std::vector<Shaped_Glyph>& out);

// The shaped buffer before output, for the dump and the tests: the piece's glyph records
// after GSUB, GPOS, advance, cluster and attachment fixing (in logical order).
std::vector<Buf_Glyph> shape_buffer(Face& face, std::span<const uint32_t> cps, Script script,
                                    bool rtl);

// --- Preparations (each appends the piece's glyphs to the buffer) ---

enum class Arabic_Form : uint8_t { None = 0, Isol = 1, Fina = 2, Medi = 3, Init = 4 };
// The joining form of each code point from the joining types of the piece.
std::vector<Arabic_Form> arabic_forms(std::span<const Joining> types);
void arabic_prepare(const Face& face, const Plan& plan, std::span<const uint32_t> cps,
                    std::span<const int32_t> clusters, std::vector<Buf_Glyph>& buf);
void hebrew_prepare(Face& face, const Plan& plan, std::span<const uint32_t> cps,
                    std::span<const int32_t> clusters, std::vector<Buf_Glyph>& buf);
void thai_prepare(const Face& face, std::span<const uint32_t> cps,
                  std::span<const int32_t> clusters, std::vector<Buf_Glyph>& buf);

enum class Indic_Cat : uint8_t {
    Other = 0,
    Consonant = 1,
    Ra = 2,
    Vowel = 3,
    Nukta = 4,
    Halant = 5,
    Matra = 6,
    Modifier = 7,
    ZWJ = 8,
    ZWNJ = 9,
    Placeholder = 10
};
// Reorder positions inside a syllable.
enum class Indic_Pos : uint8_t {
    Reph = 1,
    Pre_Matra = 2,
    Pre_Base = 3,
    Base = 4,
    Post_Base = 8,
    Post_Matra = 9,
    End = 13
};
Indic_Cat indic_category(uint32_t cp, Script script);
// Appends the decomposition of a two-part vowel sign, or cp itself.
void indic_split(uint32_t cp, std::vector<uint32_t>& out);
void indic_prepare(Face& face, const Plan& plan, Script script, std::span<const uint32_t> cps,
                   std::span<const int32_t> clusters, std::vector<Buf_Glyph>& buf, int64_t& ops);
// Whether the feature's lookups of that GSUB stage change the glyph sequence.
bool would_apply(Face& face, const Plan& plan, int stage, uint32_t feature,
                 std::span<const uint16_t> glyphs, int64_t& ops);
// Moves pre-base matras and the reph to their final places; one cluster per syllable.
void indic_final_reorder(Script script, std::vector<Buf_Glyph>& buf);

} // namespace shape
