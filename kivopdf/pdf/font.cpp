// Font records over parsed font files: outline cache under the owner's recursive lock,
// advances along the fallback chain, and cell metrics.
#include "kivopdf/pdf/font.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace pdf {

static std::atomic<uint32_t> font_counter{0};

static int64_t thread_id() {
    static thread_local int64_t id = (int64_t)syscall(SYS_gettid);
    return id;
}

// A font and what it owns; the font comes first so font_free can find the rest.
struct Font_Block {
    Font font;
    void* first_block;
    explicit Font_Block(Document* doc, void* block) : font(doc), first_block(block) {}
};

Font* font_from_tt(const TT_Font* tt) {
    void* block = std::malloc(font_arena_block);
    if (!block) return nullptr;
    auto* doc = new (std::nothrow) Document(block, font_arena_block);
    if (!doc) {
        std::free(block);
        return nullptr;
    }
    auto* f = new (std::nothrow) Font_Block(doc, block);
    if (!f) {
        delete doc;
        std::free(block);
        return nullptr;
    }
    Font& font = f->font;
    font.id = font_counter.fetch_add(1) + 1;
    font.kind = Font_Kind::CID;
    font.program = Font_Program::TrueType;
    font.tt = tt;
    double u = tt ? tt->units_per_em : 1000;
    font.glyph_matrix = Matrix{1 / u, 0, 0, 1 / u, 0, 0};
    font.ascent = tt && tt->ascent != 0 ? (float)(tt->ascent / u) : 0.9f;
    font.descent = tt && tt->descent != 0 ? (float)(tt->descent / u) : -0.2f;
    return &font;
}

void font_free(Font* font) {
    if (!font) return;
    // The record was made as the first member of a Font_Block.
    auto* f = reinterpret_cast<Font_Block*>(font);
    void* block = f->first_block;
    Document* doc = font->doc;
    delete f;   // the cache map first: it lives in the arena
    delete doc; // releases every arena block but the first, which is ours
    std::free(block);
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

} // namespace

const Glyph* font_glyph(Font* font, uint32_t gid, uint8_t code) {
    (void)code;
    Document& d = *font->doc;
    Doc_Lock hold(d);
    auto it = font->glyphs.find(gid);
    if (it != font->glyphs.end()) return it->second;

    Path local;
    Path& build = t_build_busy ? local : t_build;
    bool mine = !t_build_busy;
    t_build_busy = true;
    path_clear(build);
    tt_glyph(font->tt, gid, build, font->glyph_matrix, 0);

    void* mem = d.arena.allocate(sizeof(Glyph), alignof(Glyph));
    auto* g = new (mem) Glyph{Path(&d.arena), true};
    g->path.verbs.reserve(build.verbs.size());
    g->path.verbs.assign(build.verbs.begin(), build.verbs.end());
    g->path.points.reserve(build.points.size());
    g->path.points.assign(build.points.begin(), build.points.end());
    g->path.bounds = build.bounds;
    for (Path_Verb v : build.verbs)
        if (v == Path_Verb::Line || v == Path_Verb::Cubic) {
            g->empty = false;
            break;
        }
    if (mine) {
        t_build_busy = false;
        // A huge glyph should not pin its size in every thread that once drew it.
        if (build.points.capacity() > 65536) build = Path();
    }
    font->glyphs.emplace(gid, g);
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
