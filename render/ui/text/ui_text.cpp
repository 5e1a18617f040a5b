// Interface text: plain strings go glyph by glyph through the face's fallback chain, snapped to
// whole pixels at small sizes; strings that need a layout are laid out once and kept in a
// process-wide cache (one arena, emptied whole at its limits).
// Covered by render/ui/text/test/ui_text_test.cpp.
#include "render/ui/text/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <unordered_map>

#include "base/arena.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"
#include "render/glyph/glyph_cache.h"
#include "render/ui/text/emoji_atlas.h"
#include "render/ui/text/ui_cluster.h"
#include "shape/bidi.h"
#include "shape/chars.h"
#include "shape/script.h"
#include "shape/shape.h"

namespace render {

namespace {

// Glyphs placed at whole-pixel advances up to this size; larger text keeps its fractions.
constexpr float snap_size_max = 26;
// The cache is emptied whole when it reaches either limit.
constexpr int64_t layouts_max = 8192;
constexpr int64_t layout_bytes_max = 0x800000;

struct Face_Glyph {
    Face face;
    uint32_t gid = 0;
    double advance = 0; // em
};

// The first face of the chain that has the character; the first face's answers when none has.
Face_Glyph glyph_of(Face f, uint32_t cp) {
    if (f.tag == Face_Tag::Font && f.font) {
        pdf::Font_Advance a = pdf::font_chain_advance(f.font, cp);
        return {Face::of(a.owner ? a.owner : f.font), a.gid, a.advance};
    }
    if (f.tag == Face_Tag::Glyph_Face && f.glyph_face) {
        for (Glyph_Face* g = f.glyph_face; g; g = g->next) {
            uint32_t id = g->glyph ? g->glyph(g->user, cp) : 0;
            if (id) return {Face::of(g), id, g->advance ? g->advance(g->user, id) : 0};
        }
        Glyph_Face* g = f.glyph_face;
        return {f, 0, g->advance ? g->advance(g->user, 0) : 0};
    }
    return {};
}

// Whether this face itself (not its fallbacks) has the character.
bool face_has(Face f, uint32_t cp) {
    if (f.tag == Face_Tag::Font && f.font) return pdf::tt_glyph_index(f.font->tt, cp) != 0;
    if (f.tag == Face_Tag::Glyph_Face && f.glyph_face && f.glyph_face->glyph)
        return f.glyph_face->glyph(f.glyph_face->user, cp) != 0;
    return false;
}

bool same_face(Face a, Face b) {
    if (a.tag != b.tag) return false;
    if (a.tag == Face_Tag::Font) return a.font == b.font;
    if (a.tag == Face_Tag::Glyph_Face) return a.glyph_face == b.glyph_face;
    return true;
}

uint32_t face_id(Face f) {
    if (f.tag == Face_Tag::Font && f.font) return f.font->id;
    if (f.tag == Face_Tag::Glyph_Face && f.glyph_face) return uint32_t(f.glyph_face->id);
    return 0;
}

bool in(uint32_t cp, uint32_t lo, uint32_t hi) { return cp >= lo && cp <= hi; }

// Combining marks of the blocks made of them.
bool is_mark(uint32_t cp) {
    return in(cp, 0x0300, 0x036F) || in(cp, 0x0483, 0x0489) || in(cp, 0x1AB0, 0x1AFF) ||
           in(cp, 0x1DC0, 0x1DFF) || in(cp, 0x20D0, 0x20FF) || in(cp, 0xFE20, 0xFE2F) ||
           in(cp, 0x3099, 0x309A);
}

// A combining mark by its general category (Mn, Mc, Me): the vowel signs and points of every
// script, not only the blocks made of marks.
bool combining_mark(uint32_t cp) { return cp >= 0x300 && shape::mark_category(cp) != 0; }

// Scripts whose letters change shape or order with their neighbours: those with a shaper.
bool needs_shaper(uint32_t cp) {
    return shape::script_shaper(shape::script_of(cp)) != shape::Shaper::None;
}

// A character no font has, told to the batch's owner: true when its script's fonts were asked
// for now (the text is drawn again once they have been looked at).
bool font_ask(UI_Batch& b, uint32_t cp) {
    if (!b.font_ask || cp < 0x80 || is_default_ignorable(cp)) return false;
    if (!b.font_ask(b.font_ask_user, cp)) return false;
    b.fonts_pending = true;
    return true;
}

// An ASCII character that is not the start of a keycap sequence ("#", "*" or a digit followed by
// a character past ASCII): drawn from the face's chain without the cluster scanner.
bool plain_ascii(std::string_view text, size_t i) {
    auto c = uint8_t(text[i]);
    if (c >= 0x80) return false;
    bool keycap_base = c == '#' || c == '*' || (c >= '0' && c <= '9');
    return !keycap_base || i + 1 >= text.size() || uint8_t(text[i + 1]) < 0x80;
}

// The label a directional control shows as, for texts that are not prose.
const char* control_label(uint32_t cp) {
    switch (cp) {
    case 0x202A: return "LRE";
    case 0x202B: return "RLE";
    case 0x202C: return "PDF";
    case 0x202D: return "LRO";
    case 0x202E: return "RLO";
    case 0x2066: return "LRI";
    case 0x2067: return "RLI";
    case 0x2068: return "FSI";
    case 0x2069: return "PDI";
    default: return nullptr;
    }
}

// Chip proportions of the text size s.
constexpr float chip_inset = 0.08f, chip_top = 0.74f, chip_bottom = 0.2f, chip_radius = 0.18f,
                chip_label_x = 0.25f, chip_label_y = 0.03f, chip_label_size = 0.72f;

void chip_draw(UI_Batch& b, Glyph_Cache* cache, Face face, std::string_view label, float pen,
               float y, float width_em, float s, UI_Color c) {
    UI_Color bg = c;
    bg.a *= 0.14f;
    ui_round_rect(b, pen + chip_inset * s, y - chip_top * s, pen + width_em * s - chip_inset * s,
                  y + chip_bottom * s, chip_radius * s, bg);
    UI_Color ink = c;
    ink.a *= 0.8f;
    ui_text(b, cache, face, label, pen + chip_label_x * s, y - chip_label_y * s,
            chip_label_size * s, ink, {}, false, false);
}

// The shaping face of one font (its layout tables, glyphs and advances), made on first use and
// kept while the program runs; a face implemented by code brings its own.
shape::Face* shaping_face(Face f) {
    if (f.tag == Face_Tag::Glyph_Face && f.glyph_face)
        return f.glyph_face->shaper ? f.glyph_face->shaper(f.glyph_face->user) : nullptr;
    if (f.tag != Face_Tag::Font || !f.font || !f.font->tt) return nullptr;
    const pdf::TT_Font* tt = f.font->tt;
    static std::mutex lock;
    // Never destroyed: the faces live as long as the program.
    static auto& faces = *new std::map<std::tuple<const void*, const void*, size_t>, shape::Face*>;
    const auto key = std::make_tuple(static_cast<const void*>(tt),
                                     static_cast<const void*>(tt->data.data()), tt->data.size());
    std::lock_guard<std::mutex> hold(lock);
    auto it = faces.find(key);
    if (it != faces.end()) return it->second;
    auto glyph = [](void* user, uint32_t cp, void*) {
        return uint16_t(pdf::tt_glyph_index(static_cast<const pdf::TT_Font*>(user), cp));
    };
    auto advance = [](void* user, uint16_t g, void*) {
        return int32_t(pdf::tt_advance(static_cast<const pdf::TT_Font*>(user), g));
    };
    shape::Face* face = shape::face_make(const_cast<pdf::TT_Font*>(tt), glyph, advance, tt->data,
                                         tt->base, tt->units_per_em);
    faces.emplace(key, face);
    return face;
}

// A stretch of the text shaped as a whole: glyph pieces [first, last] of one face and one
// level, holding a letter of a script with a shaper or a combining mark.
struct Shaped_Run {
    size_t first = 0, last = 0;
    Face face;
    std::vector<uint32_t> cps;
    std::vector<shape::Shaped_Glyph> glyphs;
};

// ---- the layout cache ----

struct Piece {
    int32_t start = 0;
    uint32_t cp = 0;
    Face face;
    uint32_t gid = 0;
    UI_Text_Kind kind = UI_Text_Kind::Glyph;
    float advance = 0;
    std::string_view label; // a chip's label, or an emoji's text
    float scale = 0, y_shift = 0;
};

struct Layout_Cache {
    bool ready = false;
    base::Arena arena;
    std::unordered_map<uint64_t, UI_Layout*> map;
    int64_t entries = 0, bytes = 0;
    // Build scratch, kept between builds.
    std::vector<Piece> pieces;
    std::vector<UI_Text_Item> items;
    std::vector<UI_Cluster> clusters;
    std::deque<std::string> labels; // chip labels of the build (a deque keeps them in place)
    bool pending = false;           // a font is still loading: the layout is not kept
};

Layout_Cache& cache() {
    static Layout_Cache c;
    return c;
}

void reset(Layout_Cache& c) {
    c.map.clear();
    base::arena_release(c.arena);
    c.entries = c.bytes = 0;
}

uint64_t layout_key(Face face, std::string_view text, Text_Direction dir, Text_Role role) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char ch : text) h = (h ^ ch) * 0x100000001B3ull;
    if (face.tag != Face_Tag::None) h ^= uint64_t(face_id(face)) * 0x9E3779B97F4A7C15ull;
    return h ^ uint64_t(dir) << 60 ^ uint64_t(role) << 56;
}

// Lays the text out into the cache's scratch lists, in the stages of a paragraph's layout, each
// reading what the one before left for the whole text. Pieces: one a character in logical order
// (a control as a labelled chip outside prose, an emoji or a cluster as one piece through
// emoji_info, a mark or invisible character kept in its base's face). Levels: the bidi algorithm
// over the whole text as one paragraph, or for a path each stretch between separators on its
// own with the separators at the base level, so a path of Hebrew folders still reads left to
// right from folder to folder. Scripts, with the neutral characters taking the script before
// them, and runs of glyph pieces of one face, level and script, each shaped as a whole (glyph
// by glyph when the face has no shaper). Then the visual order places the runs' glyphs and the
// other pieces left to right, mirrors at right-to-left levels, and the clusters that map x back
// to the text, each ending where the next one in the text starts. pending says a fallback face
// was still loading, so the caller lays the text out again later.
void build(Layout_Cache& c, Face face, std::string_view text, Text_Direction dir, Text_Role role,
           UI_Layout& out) {
    const Text_Direction effective =
        dir == Text_Direction::Auto && role != Text_Role::Prose ? Text_Direction::LTR : dir;
    c.pieces.clear();
    c.items.clear();
    c.clusters.clear();
    c.labels.clear();
    c.pending = false;
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        Piece p;
        p.start = int32_t(i);
        p.cp = d.cp;
        const char* label = role != Text_Role::Prose ? control_label(d.cp) : nullptr;
        if (label) {
            i += d.len ? d.len : 1;
            p.kind = UI_Text_Kind::Chip;
            p.face = face;
            p.label = label;
            p.advance = float(plain_text_advance(face, label) * chip_label_size + 0.5);
            c.pieces.push_back(p);
            continue;
        }
        if (!plain_ascii(text, i)) {
            Cluster_Info ci;
            emoji_info(&ci, face, text, i);
            i += size_t(std::max<int64_t>(ci.length, 1));
            p.face = ci.face, p.gid = ci.glyph, p.advance = float(ci.advance);
            if (!ci.emoji.empty()) {
                p.kind = UI_Text_Kind::Emoji;
                p.label = ci.emoji;
                c.pieces.push_back(p);
                continue;
            }
            if (!ci.label.empty()) {
                p.kind = UI_Text_Kind::Chip;
                p.label = c.labels.emplace_back(std::move(ci.label));
                c.pieces.push_back(p);
                continue;
            }
            if (ci.pending) {
                c.pending = true;
                p.kind = UI_Text_Kind::None;
                c.pieces.push_back(p);
                continue;
            }
            p.scale = ci.scale, p.y_shift = ci.y_shift;
        } else {
            i += d.len ? d.len : 1;
            Face_Glyph g = glyph_of(face, d.cp);
            p.face = g.face, p.gid = g.gid, p.advance = float(g.advance);
        }
        const bool ignorable = is_default_ignorable(d.cp);
        if (ignorable) p.advance = 0; // takes no room
        // Marks and invisible characters stay in their base's face when it has them.
        if (!c.pieces.empty()) {
            const Piece& prev = c.pieces.back();
            if (prev.kind == UI_Text_Kind::Glyph && !same_face(prev.face, p.face) &&
                (ignorable || combining_mark(d.cp)) && (ignorable || face_has(prev.face, d.cp))) {
                Face_Glyph in_base = glyph_of(prev.face, d.cp);
                p.face = prev.face, p.gid = in_base.gid;
                p.advance = ignorable ? 0 : float(in_base.advance);
            }
        }
        c.pieces.push_back(p);
    }
    // Levels: the text as one paragraph, or for a path each stretch between separators on its
    // own with the separators at the base level. A removed control takes the level before it.
    const size_t n = c.pieces.size();
    std::vector<bidi::Class> classes(n);
    std::vector<uint32_t> cps(n);
    for (size_t k = 0; k < n; ++k) {
        const Piece& p = c.pieces[k];
        cps[k] = p.cp;
        classes[k] = p.kind == UI_Text_Kind::Chip || p.kind == UI_Text_Kind::Emoji
                         ? bidi::Class::ON
                         : bidi::class_of(p.cp);
    }
    const bidi::Direction bd = effective == Text_Direction::RTL   ? bidi::Direction::RTL
                               : effective == Text_Direction::LTR ? bidi::Direction::LTR
                                                                  : bidi::Direction::Auto;
    std::vector<uint8_t> resolved(n), levels(n);
    uint8_t level = 0;
    if (role != Text_Role::Path) {
        level = bidi::resolve_paragraph(classes, cps, bd, 0, resolved);
        bidi::line_levels(classes, resolved, level, levels);
    } else {
        level = effective == Text_Direction::RTL ? 1 : 0;
        for (size_t k = 0; k < n;) {
            if (cps[k] == '/' || cps[k] == '\\') {
                levels[k++] = level;
                continue;
            }
            size_t end = k;
            while (end < n && cps[end] != '/' && cps[end] != '\\') ++end;
            std::span<const bidi::Class> part(classes.data() + k, end - k);
            bidi::resolve_paragraph(part, {cps.data() + k, end - k}, bd, level,
                                    {resolved.data() + k, end - k});
            bidi::line_levels(part, {resolved.data() + k, end - k}, level,
                              {levels.data() + k, end - k});
            k = end;
        }
    }
    for (size_t k = 0; k < n; ++k)
        if (levels[k] == bidi::removed_level) levels[k] = k ? levels[k - 1] : level;
    out.para_level = level;
    // Scripts: Common, Inherited and Unknown take the script before them (the leading ones the
    // first real one). Runs: glyph pieces of one face, one level and one script (or scripts
    // without a shaper), each shaped as a whole.
    std::vector<shape::Script> scripts(n, shape::Script::Common);
    for (size_t k = 0; k < n; ++k) {
        const shape::Script sc = shape::script_of(c.pieces[k].cp);
        const bool neutral = sc == shape::Script::Common || sc == shape::Script::Inherited ||
                             sc == shape::Script::Unknown;
        scripts[k] = neutral ? (k ? scripts[k - 1] : shape::Script::Common) : sc;
    }
    size_t lead = 0;
    while (lead < n && scripts[lead] == shape::Script::Common) ++lead;
    for (size_t k = 0; k < lead && lead < n; ++k) scripts[k] = scripts[lead];
    auto has_shaper = [](shape::Script sc) {
        return shape::script_shaper(sc) != shape::Shaper::None;
    };
    std::vector<Shaped_Run> runs;
    std::vector<int32_t> run_of(n, -1);
    for (size_t k = 0; k < n;) {
        const Piece& p = c.pieces[k];
        if (p.kind != UI_Text_Kind::Glyph) {
            ++k;
            continue;
        }
        size_t end = k + 1;
        while (end < n && c.pieces[end].kind == UI_Text_Kind::Glyph && levels[end] == levels[k] &&
               same_face(c.pieces[end].face, p.face) &&
               (scripts[end] == scripts[end - 1] ||
                (!has_shaper(scripts[end]) && !has_shaper(scripts[end - 1]))))
            ++end;
        Shaped_Run& r = runs.emplace_back();
        r.first = k, r.last = end - 1, r.face = p.face;
        const bool rtl = levels[k] & 1;
        for (size_t q = k; q < end; ++q) {
            uint32_t cp = c.pieces[q].cp;
            if (rtl && bidi::mirror_of(cp) != cp && face_has(p.face, bidi::mirror_of(cp)))
                cp = bidi::mirror_of(cp);
            r.cps.push_back(cp);
            run_of[q] = int32_t(runs.size() - 1);
        }
        if (shape::Face* sf = shaping_face(p.face)) {
            shape::shape(*sf, r.cps, scripts[k], rtl, r.glyphs);
        } else {
            // Glyph by glyph, right to left at an odd level.
            for (size_t q = 0; q < r.cps.size(); ++q) {
                const size_t at = rtl ? r.cps.size() - 1 - q : q;
                const Face_Glyph g = glyph_of(p.face, r.cps[at]);
                r.glyphs.push_back({uint16_t(g.gid), int32_t(at), float(g.advance), 0, 0, 0});
            }
        }
        k = end;
    }
    std::vector<int32_t> order(n);
    if (!bidi::visual_order(levels, order))
        for (size_t k = 0; k < n; ++k) order[k] = int32_t(k);
    float x = 0;
    for (int32_t k : order) {
        if (const int32_t ri = run_of[size_t(k)]; ri >= 0) {
            Shaped_Run& r = runs[size_t(ri)];
            const bool rtl = levels[size_t(k)] & 1;
            const Piece& first = c.pieces[r.first];
            const float scale = first.scale > 0 ? first.scale : 1;
            for (const shape::Shaped_Glyph& g : r.glyphs) {
                const size_t at =
                    r.first + size_t(std::clamp<int32_t>(g.cluster, 0, int32_t(r.cps.size() - 1)));
                const uint32_t cp = c.pieces[at].cp;
                UI_Text_Item it;
                it.face = r.face;
                it.codepoint = int32_t(cp);
                const float advance = scale * g.advance;
                it.x = x;
                it.x_offset = scale * g.x_offset;
                it.y_offset = c.pieces[at].y_shift + scale * g.y_offset;
                it.advance = advance;
                it.glyph = int32_t(g.glyph);
                it.scale = first.scale;
                it.kind = cp == ' ' || g.ignorable || (g.glyph == 0 && is_default_ignorable(cp))
                              ? UI_Text_Kind::None
                              : UI_Text_Kind::Glyph;
                c.items.push_back(it);
                add_cluster(c.clusters, c.pieces[at].start, rtl, x, x + advance);
                x += advance;
            }
            r.glyphs.clear(); // the run's other pieces add nothing
            continue;
        }
        Piece p = c.pieces[size_t(k)];
        const bool rtl = levels[size_t(k)] & 1;
        // A mirrored character at a right-to-left level shows its mirror, when the face has it.
        if (rtl && p.kind == UI_Text_Kind::Glyph) {
            const uint32_t m = bidi::mirror_of(p.cp);
            if (m != p.cp && face_has(p.face, m)) {
                Face_Glyph g = glyph_of(p.face, m);
                p.gid = g.gid, p.advance = float(g.advance);
            }
        }
        UI_Text_Item it;
        it.face = p.face;
        it.codepoint = int32_t(p.cp);
        it.x = x;
        it.advance = p.advance;
        if (p.kind == UI_Text_Kind::Chip || p.kind == UI_Text_Kind::Emoji ||
            p.kind == UI_Text_Kind::None) {
            it.kind = p.kind;
            it.text = p.label;
        } else {
            it.glyph = int32_t(p.gid);
            it.scale = p.scale;
            it.y_offset = p.y_shift;
            bool blank = p.cp == ' ' || (p.gid == 0 && is_default_ignorable(p.cp));
            it.kind = blank ? UI_Text_Kind::None : UI_Text_Kind::Glyph;
        }
        c.items.push_back(it);
        add_cluster(c.clusters, p.start, rtl, x, x + p.advance);
        x += p.advance;
    }
    // Each cluster ends where the next one in the text starts.
    std::vector<int32_t> starts;
    starts.reserve(c.clusters.size());
    for (const UI_Cluster& cl : c.clusters) starts.push_back(cl.start);
    std::sort(starts.begin(), starts.end());
    for (UI_Cluster& cl : c.clusters) {
        auto next = std::upper_bound(starts.begin(), starts.end(), cl.start);
        cl.end = next == starts.end() ? int32_t(text.size()) : *next;
    }
    out.text = text;
    out.face = face;
    out.direction = dir;
    out.role = role;
    out.width = x;
    out.pending = c.pending;
}

template <typename T>
T* arena_copy(base::Arena& a, const T* src, size_t n) {
    if (n == 0) return nullptr;
    auto* p = static_cast<T*>(base::arena_try_alloc(a, n * sizeof(T), alignof(T)));
    if (p) std::memcpy(static_cast<void*>(p), src, n * sizeof(T));
    return p;
}

std::string_view arena_text(base::Arena& a, std::string_view s, bool* ok) {
    if (s.empty()) return {};
    char* p = arena_copy(a, s.data(), s.size());
    if (!p) *ok = false;
    return p ? std::string_view(p, s.size()) : std::string_view();
}

// The built layout copied into the arena; null when memory runs out.
UI_Layout* store(Layout_Cache& c, const UI_Layout& built) {
    base::Arena& a = c.arena;
    bool ok = true;
    auto* l = static_cast<UI_Layout*>(base::arena_try_alloc(a, sizeof(UI_Layout)));
    if (!l) return nullptr;
    new (l) UI_Layout(built);
    l->text = arena_text(a, built.text, &ok);
    UI_Text_Item* items = arena_copy(a, c.items.data(), c.items.size());
    UI_Cluster* clusters = arena_copy(a, c.clusters.data(), c.clusters.size());
    if ((!items && !c.items.empty()) || (!clusters && !c.clusters.empty()) || !ok) return nullptr;
    for (size_t i = 0; i < c.items.size(); ++i) items[i].text = arena_text(a, items[i].text, &ok);
    if (!ok) return nullptr;
    l->items = {items, c.items.size()};
    l->clusters = {clusters, c.clusters.size()};
    return l;
}

Label_Host& label_host() {
    static Label_Host h;
    return h;
}

} // namespace

// One set for the shaper and the interface text: the Unicode Default_Ignorable_Code_Point
// property.
bool is_default_ignorable(uint32_t cp) { return shape::is_default_ignorable(cp); }

double plain_text_advance(Face face, std::string_view text) {
    if (face.tag == Face_Tag::None) return 0;
    double sum = 0;
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        i += d.len ? d.len : 1;
        sum += glyph_of(face, d.cp).advance;
    }
    return sum;
}

bool text_needs_layout(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // Everything below U+0300 is passed over without decoding.
        if (p[i] < 0xCC) {
            ++i;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(p + i, n - i);
        i += d.len ? d.len : 1;
        const uint32_t cp = d.cp;
        if (cp < 0x300 || in(cp, 0xFE00, 0xFE0F) || in(cp, 0x1F3FB, 0x1F3FF) || cp == 0x20E3 ||
            in(cp, 0xE0020, 0xE007F) || cp == 0x200D)
            continue;
        if (bidi::reorders(cp) || is_mark(cp) || needs_shaper(cp)) return true;
    }
    return false;
}

std::mutex& ui_layout_lock() {
    static std::mutex m;
    return m;
}

void add_cluster(std::vector<UI_Cluster>& clusters, int32_t start, bool rtl, float x0, float x1) {
    if (!clusters.empty() && clusters.back().start == start) {
        UI_Cluster& c = clusters.back();
        c.x0 = std::isnan(c.x0) ? x0 : std::min(c.x0, x0);
        c.x1 = std::isnan(c.x1) ? x1 : std::max(c.x1, x1);
        return;
    }
    clusters.push_back(UI_Cluster{start, 0, x0, x1, rtl});
}

const UI_Layout* layout_locked(Face face, std::string_view text, Text_Direction direction,
                               Text_Role role) {
    Layout_Cache& c = cache();
    c.ready = true;
    const uint64_t key = layout_key(face, text, direction, role);
    auto it = c.map.find(key);
    if (it != c.map.end()) {
        const UI_Layout* l = it->second;
        if (l->text == text && same_face(l->face, face) && l->direction == direction &&
            l->role == role)
            return l;
    }
    UI_Layout built;
    build(c, face, text, direction, role, built);
    if (c.entries >= layouts_max || c.bytes >= layout_bytes_max) reset(c);
    UI_Layout* l = store(c, built);
    if (!l) return nullptr;
    c.bytes += int64_t(text.size()) + 72 * int64_t(l->items.size()) +
               20 * int64_t(l->clusters.size()) + 80;
    // A layout made while a font loads is drawn once and made again next time.
    if (l->pending) return l;
    auto [slot, fresh] = c.map.insert_or_assign(key, l);
    if (fresh) ++c.entries;
    return l;
}

void cache_reset_locked() {
    std::lock_guard<std::mutex> hold(ui_layout_lock());
    reset(cache());
}

void ui_layout_free() {
    Layout_Cache& c = cache();
    if (!c.ready) return;
    reset(c);
    c.map = {};
    c.pieces = {};
    c.items = {};
    c.clusters = {};
    c.ready = false;
}

UI_Layout_Stats layout_stats_locked() { return {cache().entries, cache().bytes}; }

float ui_layout_draw(UI_Batch& b, Glyph_Cache* gc, Face face, std::string_view text, float x,
                     float y, float size, UI_Color colour, const Text_Fades& fades,
                     bool measure_only, Text_Direction direction, Text_Role role) {
    std::lock_guard<std::mutex> hold(ui_layout_lock());
    const UI_Layout* l = layout_locked(face, text, direction, role);
    if (!l) return 0;
    if (measure_only || !gc) return l->width * size;
    const UI_Rgba8 rgba = ui_pack_color(colour);
    for (const UI_Text_Item& it : l->items) {
        const float pen = x + it.x * size;
        switch (it.kind) {
        case UI_Text_Kind::Glyph: {
            if (it.glyph == 0) font_ask(b, uint32_t(it.codepoint));
            const float s = size * (it.scale > 0 ? it.scale : 1);
            ui_put_glyph(b, gc, it.face, uint32_t(it.glyph), uint32_t(it.codepoint),
                         pen + it.x_offset * size, y - it.y_offset * size, s, fades.out, fades.in,
                         rgba);
            break;
        }
        case UI_Text_Kind::Chip:
            chip_draw(b, gc, face, it.text, pen, y, it.advance, size, colour);
            break;
        case UI_Text_Kind::Emoji:
            if (Emoji_Atlas* a = ui_hooks().emoji;
                a && !ui_emoji(b, *a, it.text, pen, y, size, colour))
                b.fonts_pending = true;
            break;
        default: break; // None draws nothing
        }
    }
    if (l->pending) b.fonts_pending = true;
    return l->width * size;
}

float ui_text(UI_Batch& b, Glyph_Cache* gc, Face face, std::string_view text, float x, float y,
              float size, UI_Color colour, const Text_Fades& fades, bool snap, bool rich,
              Text_Role role) {
    if (snap) {
        x = std::round(x);
        const float f = b.y_origin;
        y = f != 0 ? f + std::ceil(y - f - 0.5f) : std::round(y);
    }
    if (rich && text_needs_layout(text))
        return ui_layout_draw(b, gc, face, text, x, y, size, colour, fades, false,
                              Text_Direction::Auto, role);
    const bool whole = snap && size < snap_size_max && ui_text_simple(text);
    const UI_Rgba8 rgba = ui_pack_color(colour);
    float pen = x;
    for (size_t i = 0; i < text.size();) {
        float step;
        if (rich && !plain_ascii(text, i)) {
            Cluster_Info ci;
            emoji_info(&ci, face, text, i);
            i += size_t(std::max<int64_t>(ci.length, 1));
            step = float(ci.advance) * size;
            if (!ci.emoji.empty()) {
                if (Emoji_Atlas* a = ui_hooks().emoji;
                    a && gc && !ui_emoji(b, *a, ci.emoji, pen, y, size, colour))
                    b.fonts_pending = true;
            } else if (ci.pending) {
                b.fonts_pending = true;
            } else if (ci.glyph == 0 && font_ask(b, uint32_t(ci.codepoint))) {
                // drawn once the script's fonts have been looked at
            } else if (!ci.label.empty()) {
                chip_draw(b, gc, face, ci.label, pen, y, float(ci.advance), size, colour);
            } else if (ci.glyph != 0 && gc) {
                ui_put_glyph(b, gc, ci.face, ci.glyph, uint32_t(ci.codepoint), pen,
                             y - ci.y_shift * size, size * (ci.scale > 0 ? ci.scale : 1), fades.out,
                             fades.in, rgba);
            }
        } else {
            base::Utf8_Decoded d = base::utf8_decode(text, i);
            i += d.len ? d.len : 1;
            if (rich && is_default_ignorable(d.cp)) continue; // takes no room
            Face_Glyph g = glyph_of(face, d.cp);
            if (g.gid != 0 && d.cp != ' ' && gc)
                ui_put_glyph(b, gc, g.face, g.gid, d.cp, pen, y, size, fades.out, fades.in, rgba);
            step = float(g.advance) * size;
        }
        pen += whole ? std::round(step) : step;
    }
    return pen - x;
}

float ui_text_width(Face face, std::string_view text, Text_Role role, float size) {
    if (text_needs_layout(text)) {
        std::lock_guard<std::mutex> hold(ui_layout_lock());
        const UI_Layout* l = layout_locked(face, text, Text_Direction::Auto, role);
        return l ? l->width * size : 0;
    }
    const bool whole = size < snap_size_max && ui_text_simple(text);
    float sum = 0;
    for (size_t i = 0; i < text.size();) {
        float step;
        if (!plain_ascii(text, i)) {
            Cluster_Info ci;
            emoji_info(&ci, face, text, i);
            i += size_t(std::max<int64_t>(ci.length, 1));
            step = float(ci.advance) * size;
        } else {
            base::Utf8_Decoded d = base::utf8_decode(text, i);
            i += d.len ? d.len : 1;
            step = float(glyph_of(face, d.cp).advance) * size;
        }
        sum += whole ? std::round(step) : step;
    }
    return sum;
}

std::vector<std::string_view> wrap_lines(Face face, std::string_view text, float size,
                                         float width) {
    std::vector<std::string_view> lines;
    auto fits = [&](std::string_view s) {
        return ui_text_width(face, s, Text_Role::Prose, size) <= width;
    };
    auto next_char = [&](std::string_view s, size_t i) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        return i + (d.len ? d.len : 1);
    };
    for (size_t start = 0;;) {
        size_t nl = text.find('\n', start);
        std::string_view piece = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (piece.empty()) lines.push_back(piece);
        while (!piece.empty()) {
            if (fits(piece)) {
                lines.push_back(piece);
                break;
            }
            // The longest prefix that fits, and the last space met before it.
            size_t fit = 0, space = 0;
            for (size_t i = 0; i < piece.size();) {
                size_t end = next_char(piece, i);
                if (!fits(piece.substr(0, end))) break;
                if (piece[i] == ' ' && i > 0) space = i;
                fit = end;
                i = end;
            }
            if (fit < piece.size() && piece[fit] == ' ' && fit > 0) space = fit;
            size_t cut = space > 0 ? space : fit > 0 ? fit : next_char(piece, 0);
            lines.push_back(piece.substr(0, cut));
            piece.remove_prefix(cut);
            while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::vector<std::string> word_lines(Face face, std::string_view text, float size, float width,
                                    int max_lines) {
    std::vector<std::string> lines;
    auto fits = [&](std::string_view s) {
        return ui_text_width(face, s, Text_Role::Prose, size) <= width;
    };
    std::string line;
    auto last_line = [&] {
        // Cut back a whole character at a time until the line and "…" fit.
        size_t keep = line.size();
        while (keep > 0 && !fits(line.substr(0, keep) + "\u2026")) {
            --keep;
            while (keep > 0 && (uint8_t(line[keep]) & 0xC0) == 0x80) --keep;
        }
        line.resize(keep);
        while (!line.empty()) {
            size_t i = line.size() - 1;
            while (i > 0 && (uint8_t(line[i]) & 0xC0) == 0x80) --i;
            if (!base::is_white_space(base::utf8_decode(std::string_view(line), i).cp)) break;
            line.resize(i);
        }
        lines.push_back(line + "\u2026");
    };
    for (size_t i = 0; i < text.size();) {
        // The next word: a run of characters that are not white space.
        size_t start = i;
        while (start < text.size()) {
            base::Utf8_Decoded d = base::utf8_decode(text, start);
            if (!base::is_white_space(d.cp)) break;
            start += d.len ? d.len : 1;
        }
        size_t end = start;
        while (end < text.size()) {
            base::Utf8_Decoded d = base::utf8_decode(text, end);
            if (base::is_white_space(d.cp)) break;
            end += d.len ? d.len : 1;
        }
        i = end;
        if (end == start) break;
        std::string_view word = text.substr(start, end - start);
        std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (fits(candidate) || line.empty()) {
            line = std::move(candidate);
            continue;
        }
        if (int(lines.size()) + 1 < max_lines) {
            lines.push_back(std::move(line));
            line = std::string(word);
            continue;
        }
        last_line();
        return lines;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

void ui_label_host_set(const Label_Host& host) { label_host() = host; }
const Label_Host& ui_label_host() { return label_host(); }

float ui_label(UI_Batch& b, std::string_view text, float x, float y, float size, UI_Color colour) {
    const Label_Host& h = label_host();
    float advance = ui_text(b, h.cache, h.face, text, x, y, size, colour);
    if (h.hook) h.hook(h.user, b, text, std::round(x), std::round(y), size, advance, colour);
    return advance;
}

} // namespace render
