// Font records over parsed font files: outline cache under the owner's recursive lock,
// advances along the fallback chain, and cell metrics.
#include "kivopdf/pdf/font.h"

#include <cmath>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace pdf {

static std::atomic<uint32_t> font_counter{0};

static int64_t thread_id() {
    static thread_local int64_t id = (int64_t)syscall(SYS_gettid);
    return id;
}

Font* font_from_tt(const TT_Font* tt) {
    auto* doc = new (std::nothrow) Document;
    if (!doc) return nullptr;
    // The first block is taken once and handed back: a reset keeps a block of this size.
    doc->arena.keep = font_arena_block;
    if (!base::arena_try_alloc(doc->arena, font_arena_block - 64)) {
        delete doc;
        return nullptr;
    }
    base::arena_reset(doc->arena);
    doc->allocator = base::arena_allocator(doc->arena);
    auto* font = new (std::nothrow) Font;
    if (!font) {
        delete doc;
        return nullptr;
    }
    font->doc = doc;
    font->glyphs.slots.alloc = doc->allocator;
    font->id = font_counter.fetch_add(1) + 1;
    font->kind = Font_Kind::CID;
    font->program = Font_Program::TrueType;
    font->tt = tt;
    double u = tt ? tt->units_per_em : 1000;
    font->glyph_matrix = Matrix{1 / u, 0, 0, 1 / u, 0, 0};
    font->ascent = tt && tt->ascent != 0 ? (float)(tt->ascent / u) : 0.9f;
    font->descent = tt && tt->descent != 0 ? (float)(tt->descent / u) : -0.2f;
    return font;
}

void font_free(Font* font) {
    if (!font) return;
    // Glyph records, their paths and the map all live in the arena the owner frees.
    delete font->doc;
    delete font;
}

namespace {

// Holds the owner's lock the way the records expect: owner id and depth kept beside it.
struct Doc_Lock {
    Document& d;
    explicit Doc_Lock(Document& doc) : d(doc) {
        d.lock.lock();
        if (d.lock_depth == 0) d.lock_owner.exchange(thread_id());
        ++d.lock_depth;
    }
    ~Doc_Lock() {
        if (--d.lock_depth == 0) d.lock_owner.exchange(0);
        d.lock.unlock();
    }
};

// Outlines are decoded into this per-thread path (whose storage is reused) and then copied
// at their exact size into the font's arena.
thread_local Path t_build;
thread_local bool t_build_busy = false;

uint32_t slot_hash(uint32_t gid) { return gid * 0x9E3779B1u; } // Fibonacci hashing

Glyph* map_find(const Glyph_Map& m, uint32_t gid) {
    if (m.slots.len == 0) return nullptr;
    uint32_t mask = (uint32_t)m.slots.len - 1;
    for (uint32_t i = slot_hash(gid) & mask;; i = (i + 1) & mask) {
        const Glyph_Slot& s = m.slots[i];
        if (!s.glyph) return nullptr;
        if (s.gid == gid) return s.glyph;
    }
}

void map_put(Glyph_Slot* slots, uint32_t mask, uint32_t gid, Glyph* g) {
    uint32_t i = slot_hash(gid) & mask;
    while (slots[i].glyph) i = (i + 1) & mask;
    slots[i] = Glyph_Slot{gid, g};
}

// Inserts a glyph that is not in the map; false when the table cannot grow. The table is kept
// at most half full; a grown table is a new one in the arena (the old one stays there unused,
// so the map costs at most twice its final size).
bool map_insert(Glyph_Map& m, uint32_t gid, Glyph* g) {
    if ((m.count + 1) * 2 > m.slots.len) {
        int64_t n = m.slots.len ? m.slots.len * 2 : 64;
        base::Array<Glyph_Slot> grown;
        grown.alloc = m.slots.alloc;
        if (!base::array_resize(grown, n)) return false;
        for (const Glyph_Slot& s : m.slots)
            if (s.glyph) map_put(grown.data, (uint32_t)n - 1, s.gid, s.glyph);
        m.slots = grown;
    }
    map_put(m.slots.data, (uint32_t)m.slots.len - 1, gid, g);
    ++m.count;
    return true;
}

// The record of every glyph that gets no outline of its own (budget spent, memory out).
Glyph* empty_glyph() {
    static Glyph g{Path(), true};
    return &g;
}

// A copy of the built path at its exact size in the owner's arena; false when it cannot be had
// (the copy is then left empty).
bool copy_path(const Path& from, Path& to) {
    return base::array_append(to.verbs, from.verbs.data, from.verbs.len) &&
           base::array_append(to.points, from.points.data, from.points.len);
}

} // namespace

const Glyph* font_glyph(Font* font, uint32_t gid, uint8_t code) {
    (void)code;
    Document& d = *font->doc;
    Doc_Lock hold(d);
    if (Glyph* g = map_find(font->glyphs, gid)) return g;

    Glyph* g = empty_glyph();
    if (d.outline_bytes < d.outline_budget) {
        Path local;
        Path& build = t_build_busy ? local : t_build;
        bool mine = !t_build_busy;
        t_build_busy = true;
        path_clear(build);
        tt_glyph(font->tt, gid, build, font->glyph_matrix, 0);

        int64_t bytes = (int64_t)sizeof(Glyph) + build.verbs.len * (int64_t)sizeof(Path_Verb) +
                        build.points.len * (int64_t)sizeof(Point);
        void* mem = base::arena_try_alloc(d.arena, sizeof(Glyph), alignof(Glyph));
        if (mem) {
            g = new (mem) Glyph{Path(d.allocator), true};
            if (!copy_path(build, g->path)) path_clear(g->path);
            else g->path.bounds = build.bounds;
            for (Path_Verb v : g->path.verbs)
                if (v == Path_Verb::Line || v == Path_Verb::Cubic) {
                    g->empty = false;
                    break;
                }
            d.outline_bytes += bytes;
        }
        if (mine) {
            t_build_busy = false;
            // A huge glyph should not pin its size in every thread that once drew it.
            if (build.points.cap > 65536) path_free(build);
        }
    }
    // Not cached when the table cannot grow: the next request builds it again.
    map_insert(font->glyphs, gid, g);
    return g;
}

Font_Advance font_advance(Font* font, uint32_t cp) {
    uint32_t gid = tt_glyph_index(font->tt, cp);
    double u = font->tt ? font->tt->units_per_em : 1000;
    return Font_Advance{gid, tt_advance(font->tt, gid) / u, font};
}

Font_Advance font_chain_advance(Font* font, uint32_t cp) {
    for (Font* f = font; f; f = f->next) {
        uint32_t gid = tt_glyph_index(f->tt, cp);
        if (gid != 0) return Font_Advance{gid, tt_advance(f->tt, gid) / f->tt->units_per_em, f};
    }
    return font_advance(font, cp);
}

uint16_t tt_advance_units(const Font* font, uint32_t gid) { return tt_advance(font->tt, gid); }

Font_Metrics font_metrics(const Font* chain, float px, float factor) {
    float ascent_em = 0.8f, descent_em = 0.2f, width_em = 0.6f;
    if (chain && chain->tt && chain->tt->units_per_em > 0) {
        float u = (float)chain->tt->units_per_em;
        ascent_em = (float)chain->tt->ascent / u;
        descent_em = -(float)chain->tt->descent / u;
        float w = (float)font_chain_advance(const_cast<Font*>(chain), 'M').advance;
        width_em = w > 0 ? w : 0.6f;
    }
    Font_Metrics m;
    m.px = std::fmax(px, 4.0f);
    m.cell_w = std::fmax(std::round(width_em * m.px), 1.0f);
    float natural = (ascent_em + descent_em) * m.px;
    m.cell_h = std::fmax(std::round(factor * natural), 1.0f);
    m.baseline = std::round(m.px * ascent_em + (m.cell_h - natural) * 0.5f);
    m.thickness = std::fmax(std::round(m.px / 15), 1.0f);
    float sum = m.baseline + std::round(std::fmax(0.08f * m.px, 1.0f));
    float limit = m.cell_h - m.thickness;
    m.underline = std::isnan(sum) ? limit : std::fmin(sum, limit);
    return m;
}

} // namespace pdf
