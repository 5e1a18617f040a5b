// The clusters of interface text: the scanner that says what the next cluster is, the key-symbol
// fit and the program's hooks. Covered by render/ui/text/test/ui_cluster_test.cpp.
#include "render/ui/text/ui_cluster.h"

#include <algorithm>

#include "base/utf8.h"
#include "kivopdf/emoji/emoji.h"
#include "kivopdf/pdf/font.h"
#include "render/ui/text/emoji_atlas.h"
#include "render/ui/text/ui_text.h"

namespace render {

namespace {

// Chips are the label at this share of the text size, with half an em of room around it.
constexpr double chip_label_share = 0.72, chip_room = 0.5;

// The one store behind ui_hooks_set and ui_hooks. Setting replaces the whole struct without a
// lock, and a reference already handed out then shows the new values.
UI_Hooks& hooks_slot() {
    static UI_Hooks h;
    return h;
}

bool in(uint32_t cp, uint32_t lo, uint32_t hi) { return cp >= lo && cp <= hi; }

// What stays with an emoji base: variation selectors, skin tones, tags, the keycap mark and
// combining marks.
bool emoji_extends(uint32_t cp) {
    // The joiner U+200D is not listed, because emoji_cluster_end must also look at what follows
    // it.
    return in(cp, 0xFE00, 0xFE0F) || in(cp, 0x1F3FB, 0x1F3FF) || in(cp, 0xE0020, 0xE007F) ||
           cp == 0x20E3 || in(cp, 0x0300, 0x036F) || in(cp, 0x20D0, 0x20FF);
}

bool regional(uint32_t cp) { return in(cp, 0x1F1E6, 0x1F1FF); }

base::Utf8_Decoded at(std::string_view text, size_t i) {
    base::Utf8_Decoded d = base::utf8_decode(text, i);
    // A decode that reports no length counts as one byte, so the loops that add len keep moving
    // and end.
    if (d.len == 0) d.len = 1;
    return d;
}

} // namespace

bool is_key_symbol(uint32_t cp) {
    for (char32_t k : ui_key_symbols)
        if (k && uint32_t(k) == cp) return true;
    return false;
}

void ui_hooks_set(const UI_Hooks& hooks) { hooks_slot() = hooks; }
const UI_Hooks& ui_hooks() { return hooks_slot(); }

size_t emoji_cluster_end(std::string_view text, size_t offset) {
    if (offset >= text.size()) return text.size();
    base::Utf8_Decoded first = at(text, offset);
    size_t i = offset + first.len;
    if (regional(first.cp)) {
        // At most two indicators are taken, 4 bytes each, so four in a row give two flags of 8
        // bytes rather than one cluster of 16.
        if (i < text.size() && regional(at(text, i).cp)) i += at(text, i).len;
        return i;
    }
    // A woman, a joiner and a laptop give 4 + 3 + 4 = 11 bytes. The loop goes on after a joined
    // pictograph, so its own skin tone or selector is taken too.
    while (i < text.size()) {
        base::Utf8_Decoded d = at(text, i);
        if (emoji_extends(d.cp)) {
            i += d.len;
            continue;
        }
        if (d.cp != 0x200D) break;
        i += d.len; // a joiner belongs to the cluster; a pictograph after it too
        if (i < text.size()) {
            base::Utf8_Decoded next = at(text, i);
            // The floor of 0xA9 keeps out ASCII digits, which have Unicode's Emoji property. When
            // no pictograph follows, the cluster still keeps its joiner.
            if (next.cp >= 0xA9 && emoji::is_emoji(next.cp)) i += next.len;
        }
    }
    return i;
}

Symbol_Fit symbol_glyph_fit(Face main, Face symbol_face, uint32_t glyph, uint32_t cp) {
    // A default Symbol_Fit has scale 0, which callers read as "draw unchanged"; the failures below
    // answer the same way.
    if (in(cp, 0x2190, 0x2199)) return {};
    if (main.tag != Face_Tag::Font || !main.font || symbol_face.tag != Face_Tag::Font ||
        !symbol_face.font)
        return {};
    pdf::Font_Advance h = pdf::font_chain_advance(main.font, 'H');
    if (!h.owner || h.gid == 0) return {};
    // The "H" may come from a fallback font, so it is measured in the font that owns it.
    const pdf::Glyph* hg = pdf::font_glyph(h.owner, h.gid, 'H');
    const pdf::Glyph* sg = pdf::font_glyph(symbol_face.font, glyph, 0);
    if (!hg || !sg || hg->empty || sg->empty) return {};
    double h0 = hg->path.bounds.y0, h1 = hg->path.bounds.y1;
    double s0 = sg->path.bounds.y0, s1 = sg->path.bounds.y1;
    // Written as negated comparisons so that NaN bounds are refused along with flat ones, before
    // the division.
    if (!(h1 - h0 > 0) || !(s1 - s0 > 0)) return {};
    // With an "H" from 0 to 0.72 and a symbol from -0.1 to 0.8, the scale is 0.72 / 0.9 = 0.8 and
    // the shift 0.36 - 0.8 * 0.35 = 0.08. At a clamped scale the heights differ but the centres
    // still meet.
    double scale = std::clamp((h1 - h0) / (s1 - s0), 0.7, 1.8);
    return {float(scale), float((h0 + h1) / 2 - scale * (s0 + s1) / 2)};
}

// Answers are tried in order: invisible character, emoji, the face's own chain, then the
// script-font hook. An offset past the end leaves length 0, so a caller that loops must advance by
// at least one byte itself.
void emoji_info(Cluster_Info* out, Face face, std::string_view text, size_t offset) {
    *out = Cluster_Info{};
    out->face = face;
    if (offset >= text.size()) return;
    const UI_Hooks& hooks = hooks_slot();
    base::Utf8_Decoded d = at(text, offset);
    const uint32_t cp = d.cp;
    out->codepoint = int32_t(cp);
    out->length = int64_t(d.len);
    // Comes before the emoji test, so a stray joiner or selector is one character with no glyph
    // and no advance.
    if (is_default_ignorable(cp)) return;
    // Only the next byte is tested here. The same condition is in plain_ascii of ui_text.cpp,
    // which decides whether this function is called, so the two must agree.
    bool keycap = (cp == '#' || cp == '*' || in(cp, '0', '9')) && offset + 1 < text.size() &&
                  uint8_t(text[offset + 1]) >= 0x80;
    if (hooks.emoji && (keycap || (cp >= 0xA9 && emoji::is_emoji(cp)))) {
        size_t end = emoji_cluster_end(text, offset);
        std::string_view cluster = text.substr(offset, end - offset);
        Emoji_Info e = emoji_cluster_info(*hooks.emoji, cluster);
        if (e.pending) { // the emoji font is being opened: drawn when it is
            out->pending = true;
            out->length = int64_t(cluster.size());
            return;
        }
        // When the atlas has no such emoji, length still covers only the first character, and the
        // rest of the sequence is scanned by later calls.
        if (e.found) {
            out->emoji = cluster;
            out->advance = e.advance;
            out->length = int64_t(cluster.size());
            return;
        }
    }
    if (face.tag == Face_Tag::Glyph_Face && face.glyph_face) {
        for (Glyph_Face* g = face.glyph_face; g; g = g->next) {
            uint32_t id = g->glyph ? g->glyph(g->user, cp) : 0;
            if (!id) continue;
            out->face = Face::of(g), out->glyph = id;
            out->advance = g->advance ? g->advance(g->user, id) : 0;
            return;
        }
        // A face implemented by code ends here with glyph 0 and no advance; the script-font hook
        // is not asked.
        return;
    }
    if (face.tag != Face_Tag::Font || !face.font) return;
    pdf::Font_Advance a = pdf::font_chain_advance(face.font, cp);
    const bool found = a.owner && a.gid != 0;
    out->face = Face::of(a.owner ? a.owner : face.font);
    // A missing character keeps the advance the chain reported, which stands if the hook is not
    // consulted below.
    out->glyph = found ? a.gid : 0;
    out->advance = a.advance;
    if (found && cp > 0x7F && hooks.symbol_fit) {
        Symbol_Fit fit = hooks.symbol_fit(face, out->face, a.gid, cp);
        if (fit.scale > 0) {
            // The advance is scaled with the glyph, so the pen moves by the drawn size.
            out->advance *= fit.scale;
            out->scale = fit.scale, out->y_shift = fit.y_shift;
        }
    }
    if (found || cp < 0x80 || !hooks.script_font) return;
    Font_Answer f = hooks.script_font(face, cp);
    switch (f.kind) {
    case 1:
        out->face = f.face, out->glyph = f.glyph, out->advance = f.advance;
        // A scale of 1 is left as 0, since both draw at the text size.
        if (f.scale > 0 && f.scale != 1) out->scale = f.scale;
        out->y_shift = f.y_shift;
        return;
    case 3: {
        // One chip for the run of characters that are shown by the same label.
        size_t end = offset + d.len;
        // Three 3-byte letters with the same label make one chip of length 9. ASCII, a space
        // included, ends the run, as does a character the chain has or one with another label.
        while (end < text.size()) {
            base::Utf8_Decoded n = at(text, end);
            if (n.cp <= 0x7F || pdf::font_chain_advance(face.font, n.cp).gid != 0) break;
            Font_Answer more = hooks.script_font(face, n.cp);
            if (more.kind != 3 || more.label != f.label) break;
            end += n.len;
        }
        out->face = face, out->glyph = 0;
        out->label = f.label;
        // A label 2 em wide gives 2 * 0.72 + 0.5 = 1.94 em.
        out->advance = plain_text_advance(face, f.label) * chip_label_share + chip_room;
        out->length = int64_t(end - offset);
        return;
    }
    case 2:
        // Takes no room while loading; pending tells the caller to ask again later.
        out->face = face, out->glyph = 0, out->advance = 0;
        out->pending = true;
        return;
    default: out->face = face, out->glyph = 0, out->advance = 0; return;
    }
}

float ui_hook_text_width(std::string_view text, bool use_weight, bool bold, float size) {
    const Label_Host& h = ui_label_host();
    Face face = h.face;
    if (use_weight && bold) {
        // The result of bold_load is not stored here, so it is called each time while bold is
        // unset. If it gives no face, the regular one is measured.
        Face heavy =
            h.bold.tag == Face_Tag::None && h.bold_load ? h.bold_load(h.bold_data) : h.bold;
        if (heavy.tag != Face_Tag::None) face = heavy;
    }
    return ui_text_width(face, text, Text_Role::Prose, size);
}

} // namespace render
