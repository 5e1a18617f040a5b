// Shaping faces and plans: a font as the shaper sees it (code point to glyph and glyph to
// advance procedures, its bytes and where its GSUB, GPOS and GDEF tables lie), the static
// feature lists of the shaper classes, and per shaper and script the plan of which lookups run
// in which stage under which feature masks, cached in the face.
// Entry points: face_make, face_free, features_for, plan_get, pick_script, script_langsys,
// tag_of. Covered by shape/test/face_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shape {

// A byte range of one sfnt table inside the face's data; len 0: absent.
struct Table {
    int64_t off = 0;
    int64_t len = 0;
};

// Code point to glyph (0: none) and glyph to advance in font units.
using Glyph_Proc = uint16_t (*)(void* user, uint32_t cp, void* context);
using Advance_Proc = int32_t (*)(void* user, uint16_t glyph, void* context);

// The preparation a script needs.
enum class Shaper : uint8_t { None = 0, Arabic = 1, Hebrew = 2, Thai = 3, Indic = 4 };

// One entry of a shaper's feature list: the GSUB stage it runs in (unused for positioning),
// whether it applies to every glyph (mask 1) and whether it is a positioning feature.
struct Feature {
    uint32_t tag;
    int stage;
    bool is_global;
    bool is_gpos;
};

// A lookup of a plan and the OR of the masks of the plan's features that hold it.
struct Stage_Lookup {
    int16_t index;
    int32_t mask;
};

struct Plan {
    uint32_t script_tag[2] = {0, 0}; // the tag used for GSUB and for GPOS; 0: a fallback or none
    std::vector<std::vector<Stage_Lookup>> gsub; // per stage, sorted by lookup index
    std::vector<Stage_Lookup> gpos;              // sorted by lookup index
    std::unordered_map<uint32_t, int32_t> masks; // every feature of the list: its mask
    std::unordered_map<uint32_t, bool> has;      // the features the font offers
};

// Bit (g & 63) of m[0], ((g >> 4) & 63) of m[1] and ((g >> 9) & 63) of m[2] for every glyph g a
// lookup can start on.
struct Digest {
    uint64_t m[3] = {0, 0, 0};
    bool may_match(uint16_t g) const {
        return (m[0] >> (g & 63) & 1) && (m[1] >> ((g >> 4) & 63) & 1) &&
               (m[2] >> ((g >> 9) & 63) & 1);
    }
};

struct Resolved_Lookup;

struct Face {
    void* user = nullptr;
    Glyph_Proc glyph = nullptr;
    Advance_Proc advance = nullptr;
    std::span<const uint8_t> data; // the whole font file; not owned
    double upem = 1000;
    Table gsub, gpos, gdef;
    std::mutex lock; // guards plans and lookups
    std::unordered_map<int64_t, Plan*> plans;
    // The lookups resolved so far, keyed (1 << 31 for GPOS) | index; an entry never changes
    // once made, and lives as long as the face.
    std::unordered_map<uint32_t, std::unique_ptr<const Resolved_Lookup>> lookups;
    int64_t filter_bytes = 0; // of the lookups' glyph filters, which stop at filter_bytes_max
    static constexpr int64_t filter_bytes_max = int64_t(4) << 20;
    uint64_t serial = 0; // unique to this face while the process runs; keys per-thread caches
};

// Four ASCII characters packed big-endian ("latn" is 0x6C61746E).
constexpr uint32_t tag_of(std::string_view s) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// A new face with its layout tables found through the table directory at dir_offset (non-zero
// for a font of a collection). Never fails: a font without them has absent tables. upem not
// above 0 reads as 1000.
Face* face_make(void* user, Glyph_Proc glyph, Advance_Proc advance, std::span<const uint8_t> data,
                int64_t dir_offset, double upem);
// Frees the face and its plans (not the data).
void face_free(Face* face);

// The feature list of a shaper class, built once per process.
std::span<const Feature> features_for(Shaper shaper);

// The face's plan for the shaper and the script's tags (one or two, tried in order), built on
// first use and owned by the face.
const Plan* plan_get(Face& face, Shaper shaper, std::span<const uint32_t> script_tags);

// The language system of a GSUB or GPOS table for the first of the tags the table has a script
// for, else for "DFLT", "dflt" or "latn" (then the tag given back is 0). lang_sys is the
// absolute offset of the chosen language system table, 0 when none.
struct Script_Choice {
    uint32_t tag = 0;
    int64_t lang_sys = 0;
};
Script_Choice pick_script(std::span<const uint8_t> data, Table table,
                          std::span<const uint32_t> tags);
// The language system of the first script record with the tag: its default one, else its first;
// 0 when neither.
int64_t script_langsys(std::span<const uint8_t> data, Table table, int64_t script_list,
                       int64_t count, uint32_t tag);

} // namespace shape
