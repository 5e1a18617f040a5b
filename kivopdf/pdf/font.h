// The font record the text code draws with: a parsed font file, its glyph outline cache and
// the link to the next font of a fallback chain; plus terminal cell metrics.
// Entry points: font_from_tt, font_free, font_glyph, font_advance, font_chain_advance,
// tt_advance_units, font_metrics. Covered by kivopdf/pdf/test/font_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/arena.h"
#include "base/mem.h"
#include "kivopdf/pdf/geom.h"
#include "kivopdf/pdf/truetype.h"

namespace pdf {

enum class Font_Kind : uint8_t { Simple = 0, CID = 1, Type3 = 2 };
enum class Font_Program : uint8_t { None = 0, TrueType = 1, CFF = 2, Type1 = 3 };

struct Glyph {
    Path path;  // em units, y up
    bool empty; // no Line and no Cubic
};

// Bytes of outlines one font may cache. Every glyph of the largest font on our build machine
// (NotoSerifCJK, 65,535 glyphs) takes 94 MiB; past the budget a hostile font's glyphs come back
// empty instead of filling memory (one glyph can hold glyph_max_points points, about 75 KiB).
inline constexpr int64_t font_outline_budget = 128 << 20;

// The font's owner: the lock around outline building and the arena glyphs live in.
struct Document {
    std::recursive_mutex lock;
    std::atomic<int64_t> lock_owner{0}; // thread holding `lock`, 0 when free
    int64_t lock_depth = 0;             // how often that thread holds it
    base::Arena arena;                  // glyph records, their paths, the cache map
    base::Allocator allocator;          // over `arena`
    int64_t outline_bytes = 0;          // handed to cached outlines so far
    int64_t outline_budget = font_outline_budget;
};

// The outline cache: glyph id to record, open addressing with linear probing; a slot whose
// glyph is nil is free. Its table lives in the owner's arena.
struct Glyph_Slot {
    uint32_t gid;
    Glyph* glyph;
};
struct Glyph_Map {
    base::Array<Glyph_Slot> slots; // a power of two long, or empty
    int64_t count = 0;
};

struct Font {
    uint32_t id = 0;
    Font_Kind kind = Font_Kind::CID;
    Font_Program program = Font_Program::TrueType;
    const TT_Font* tt = nullptr; // referenced, not owned
    Font* next = nullptr;        // next font of the fallback chain
    uint64_t identity = 0;       // content hash, set once by the glyph disk cache
    bool identity_done = false;
    Matrix glyph_matrix{}; // font units to em units
    float ascent = 0;      // em; 0.9 when the font gives 0
    float descent = 0;     // em, negative below the baseline; -0.2 when 0
    Glyph_Map glyphs;      // outline cache, in doc's arena
    Document* doc = nullptr;
};

// Terminal cell metrics in pixels.
struct Font_Metrics {
    float px, cell_w, cell_h, baseline, thickness, underline;
};

// Size of the owner's first arena block (later blocks are larger).
inline constexpr size_t font_arena_block = 1 << 20;
// nil only when the arena's first block cannot be had. `tt` must outlive the font.
Font* font_from_tt(const TT_Font* tt);
// Frees the font, its owner and every glyph record; `tt` is left alone.
void font_free(Font* font);

// The outline of a glyph, built on first request and cached; never nil. `code` is the
// character the glyph stands for (0 when unknown); outlines are keyed by glyph id alone.
// Once the font's outline budget is spent (or memory runs out), new glyphs are empty.
const Glyph* font_glyph(Font* font, uint32_t gid, uint8_t code);

struct Font_Advance {
    uint32_t gid;
    double advance; // em units
    Font* owner;    // for chain look-ups: the font that maps the character
};
Font_Advance font_advance(Font* font, uint32_t cp);
Font_Advance font_chain_advance(Font* font, uint32_t cp);
uint16_t tt_advance_units(const Font* font, uint32_t gid);

Font_Metrics font_metrics(const Font* chain, float px, float factor);

} // namespace pdf
