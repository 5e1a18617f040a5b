// The shaping driver: cutting runs into pieces, the glyph buffer of a piece with combining
// marks reordered, the preparation per shaper, the GSUB stages and GPOS lookups, then mark
// advances, ignorables, clusters and attachments, and the glyphs in visual order.
// Covered by shape/test/shape_test.cpp.
#include "shape/shape.h"

#include "base/utf8.h"
#include "shape/bidi.h"
#include "shape/read.h"

namespace shape {

namespace {

bool is_mark(uint32_t cp) { return mark_category(cp) != 0; }

bool has_gdef_classes(const Face& face) {
    return face.gdef.len >= 12 && u16_at(face.data, face.gdef.off + 4) != 0;
}

// The order marks are sorted by: the canonical combining class, except that dagesh, the shin
// and sin dots and rafe come before the other Hebrew points, and shadda before the harakat.
uint8_t order_class(uint32_t cp) {
    switch (cp) {
    case 0x05BC: return 6;
    case 0x05C1:
    case 0x05C2: return 7;
    case 0x05BF: return 8;
    case 0x0651: return 26;
    default: return combining_class(cp);
    }
}

void reorder_marks(std::span<uint32_t> cps, std::span<int32_t> clusters) {
    const size_t n = cps.size();
    for (size_t i = 0; i < n;) {
        if (!order_class(cps[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && order_class(cps[end])) ++end;
        for (size_t k = i + 1; k < end; ++k) {
            const uint32_t cp = cps[k];
            const int32_t cl = clusters[k];
            const uint8_t oc = order_class(cp);
            size_t j = k;
            for (; j > i && order_class(cps[j - 1]) > oc; --j)
                cps[j] = cps[j - 1], clusters[j] = clusters[j - 1];
            cps[j] = cp, clusters[j] = cl;
        }
        i = end;
    }
}

int64_t visual(int64_t i, int64_t len, bool rtl) { return rtl ? len - 1 - i : i; }

void resolve_attach(std::vector<Buf_Glyph>& buf, std::span<const int64_t> pen, int64_t i,
                    std::vector<uint8_t>& visited, bool rtl, int depth) {
    const int64_t len = (int64_t)buf.size();
    if (visited[(size_t)i] || depth > attach_depth_max) return;
    visited[(size_t)i] = 1;
    const int64_t p = buf[(size_t)i].attach_to;
    if (p == i || p < 0 || p >= len) return;
    resolve_attach(buf, pen, p, visited, rtl, depth + 1);
    Buf_Glyph& g = buf[(size_t)i];
    const Buf_Glyph& parent = buf[(size_t)p];
    if (g.attach_kind == 1) {
        g.x_offset = int32_t(parent.x_offset + pen[(size_t)visual(p, len, rtl)] + g.attach_dx -
                             pen[(size_t)visual(i, len, rtl)]);
        g.y_offset = g.attach_dy + parent.y_offset;
    } else {
        g.y_offset += g.attach_dy + parent.y_offset;
    }
}

// Steps 1 to 12 of a piece into `buf`: the buffer after shaping, in logical order. The work
// arrays are the calling thread's, kept between calls.
void shape_glyphs(Face& face, std::span<const uint32_t> in, Script script, bool rtl,
                  std::vector<Buf_Glyph>& buf) {
    buf.clear();
    const int64_t n = std::min<int64_t>((int64_t)in.size(), piece_max);
    if (n <= 0) return;
    const Shaper shaper = script_shaper(script);
    uint32_t tags[2];
    const int tag_count = script_tags(script, tags);
    const Plan& plan = *plan_get(face, shaper, {tags, size_t(tag_count)});
    const bool gdef_classes = has_gdef_classes(face);
    buf.reserve(size_t(n + 8));
    thread_local std::vector<uint32_t> cps;
    thread_local std::vector<int32_t> clusters;
    cps.assign(in.begin(), in.begin() + n);
    clusters.resize((size_t)n);
    for (int64_t i = 0; i < n; ++i) clusters[(size_t)i] = int32_t(i);
    int64_t ops = 0;
    reorder_marks(cps, clusters);
    switch (shaper) {
    case Shaper::None:
        for (int64_t i = 0; i < n; ++i)
            buf.push_back(make_glyph(face, cps[(size_t)i], clusters[(size_t)i], 1));
        break;
    case Shaper::Arabic: arabic_prepare(face, plan, cps, clusters, buf); break;
    case Shaper::Hebrew: hebrew_prepare(face, plan, cps, clusters, buf); break;
    case Shaper::Thai: thai_prepare(face, cps, clusters, buf); break;
    case Shaper::Indic: indic_prepare(face, plan, script, cps, clusters, buf, ops); break;
    }
    // The Indic final reordering runs between stages 11 and 12.
    constexpr size_t final_reorder_stage = 12;
    bool reordered = false;
    for (size_t s = 0; s < plan.gsub.size(); ++s) {
        if (shaper == Shaper::Indic && s == final_reorder_stage) {
            indic_final_reorder(script, buf);
            reordered = true;
        }
        apply_stage(face, buf, plan.gsub[s], false, rtl, ops);
    }
    if (shaper == Shaper::Indic && !reordered) indic_final_reorder(script, buf);
    // Marks take no room. An Indic spacing vowel sign keeps its advance even where the font's
    // GDEF calls its glyph a mark (Tamil and Telugu fonts do): with none it would be drawn over
    // the letter after it, and Tamil KO DU would read as KE DU.
    auto zero_marks = [&] {
        for (Buf_Glyph& g : buf) {
            const bool spacing = shaper == Shaper::Indic && mark_category(g.codepoint) == 2;
            const bool zero = gdef_classes
                                  ? g.glyph_class == 3 && !spacing
                                  : g.codepoint >= 0x300 && mark_category(g.codepoint) == 1 &&
                                        !(g.flags & glyph_substituted);
            if (zero) g.x_advance = g.y_advance = 0;
        }
    };
    zero_marks();
    if (!plan.gpos.empty()) apply_stage(face, buf, plan.gpos, true, rtl, ops);
    // Outside the Indic scripts a mark stays without room after positioning too: monospaced
    // fonts give their marks a cell's advance and take it back with a negative adjustment,
    // which would otherwise pull the text after the mark back over its base.
    if (shaper != Shaper::Indic) zero_marks();
    for (Buf_Glyph& g : buf)
        if (g.flags & glyph_ignorable) g.x_advance = g.y_advance = 0;
    const int64_t len = (int64_t)buf.size();
    for (int64_t i = 1; i < len; ++i) {
        Buf_Glyph& g = buf[(size_t)i];
        if (g.glyph_class == 3 || ((g.flags & glyph_ignorable) && g.codepoint == 0x200D))
            g.cluster = std::min(g.cluster, buf[(size_t)i - 1].cluster);
    }
    for (int64_t j = len - 2; j >= 0; --j)
        buf[(size_t)j].cluster = std::min(buf[(size_t)j].cluster, buf[(size_t)j + 1].cluster);
    bool attached = false;
    for (const Buf_Glyph& g : buf) attached = attached || g.attach_to >= 0;
    if (!attached) return;
    thread_local std::vector<int64_t> pen;
    thread_local std::vector<uint8_t> visited;
    pen.assign((size_t)len + 1, 0);
    for (int64_t k = 0; k < len; ++k)
        pen[(size_t)k + 1] = pen[(size_t)k] + buf[(size_t)visual(k, len, rtl)].x_advance;
    visited.assign((size_t)len, 0);
    for (int64_t i = 0; i < len; ++i) resolve_attach(buf, pen, i, visited, rtl, 0);
}

} // namespace

bool text_is_complex(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        if (uint8_t(text[at]) < 0xCC) {
            ++at;
            continue;
        }
        const base::Utf8_Decoded d = base::utf8_decode(text, at);
        at += std::max<size_t>(d.len, 1);
        const uint32_t cp = d.cp;
        if (cp < 0x300 || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
            cp == 0x20E3 || (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x200D)
            continue;
        if (cp >= 0x590) {
            switch (bidi::class_of(cp)) {
            case bidi::Class::R:
            case bidi::Class::AL:
            case bidi::Class::AN:
            case bidi::Class::LRE:
            case bidi::Class::LRO:
            case bidi::Class::RLE:
            case bidi::Class::RLO:
            case bidi::Class::PDF:
            case bidi::Class::LRI:
            case bidi::Class::RLI:
            case bidi::Class::FSI:
            case bidi::Class::PDI: return true;
            default: break;
            }
        }
        if (is_mark(cp) || script_shaper(script_of(cp)) != Shaper::None) return true;
    }
    return false;
}

std::vector<std::pair<int64_t, int64_t>> run_pieces(std::span<const uint32_t> cps) {
    std::vector<std::pair<int64_t, int64_t>> out;
    const int64_t n = (int64_t)cps.size();
    for (int64_t start = 0; start < n;) {
        int64_t end = start + piece_max < n ? start + piece_max : n;
        if (end < n) {
            for (int64_t k = end - 1; k >= end - piece_look_back && k > start; --k) {
                if (cps[(size_t)k] == 0x20 || cps[(size_t)k] == 0x3000) {
                    end = k + 1;
                    break;
                }
            }
            const int64_t low = std::max(end - piece_look_back, start + 1);
            if (low < end && is_mark(cps[(size_t)end])) {
                for (int64_t j = end; j >= low; --j) {
                    if (!is_mark(cps[(size_t)j])) {
                        end = j;
                        break;
                    }
                }
            }
        }
        out.emplace_back(start, end);
        start = end;
    }
    return out;
}

std::vector<Buf_Glyph> shape_buffer(Face& face, std::span<const uint32_t> cps, Script script,
                                    bool rtl) {
    std::vector<Buf_Glyph> buf;
    shape_glyphs(face, cps, script, rtl, buf);
    return buf;
}

void shape_piece(Face& face, std::span<const uint32_t> cps, Script script, bool rtl,
                 std::vector<Shaped_Glyph>& out) {
    thread_local std::vector<Buf_Glyph> buf;
    shape_glyphs(face, cps, script, rtl, buf);
    const float scale = float(1.0 / face.upem);
    const int64_t len = (int64_t)buf.size();
    for (int64_t k = 0; k < len; ++k) {
        const Buf_Glyph& g = buf[(size_t)visual(k, len, rtl)];
        out.push_back({g.glyph, g.cluster, float(g.x_advance) * scale, float(g.x_offset) * scale,
                       float(g.y_offset) * scale, uint8_t(g.flags & glyph_ignorable)});
    }
}

void shape(Face& face, std::span<const uint32_t> cps, Script script, bool rtl,
           std::vector<Shaped_Glyph>& out) {
    if ((int64_t)cps.size() <= piece_max) {
        shape_piece(face, cps, script, rtl, out);
        return;
    }
    const auto pieces = run_pieces(cps);
    std::vector<Shaped_Glyph> scratch;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const auto [start, end] = pieces[rtl ? pieces.size() - 1 - k : k];
        scratch.clear();
        shape_piece(face, cps.subspan((size_t)start, size_t(end - start)), script, rtl, scratch);
        for (Shaped_Glyph g : scratch) {
            g.cluster += int32_t(start);
            out.push_back(g);
        }
    }
}

} // namespace shape
