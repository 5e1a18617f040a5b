// One grapheme cluster through the emoji face: code points to glyphs (variation selectors
// through the cmap format 14 subtable, invisible format characters the font lacks dropped,
// then the font's "ccmp" substitutions), the test of whether a cluster is shown as a colour
// emoji, and the drawing of a cluster's glyphs into one RGBA8 picture.
// Entry points: cluster_glyphs, cluster_is_emoji, cluster_render.
// Covered by kivopdf/emoji/test/cluster_test.cpp.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/unicode.h"
#include "base/utf8.h"
#include "kivopdf/emoji/emoji.h"

namespace emoji {

namespace {

// Text after this many code points is ignored. A code point adds at most one glyph, so the string
// handed to the substitutions starts at 64 glyphs or fewer, which is also gsub_max_glyphs.
constexpr size_t max_cluster_code_points = 64;
// The canvas never grows past this on its larger side; larger requests are drawn smaller.
constexpr float max_canvas_side = 638;

// The two Unicode blocks of variation selectors: VS1 to VS16, then VS17 to VS256.
bool is_selector(uint32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}
// Asked only after the cmap has returned glyph 0. A zero width joiner (U+200D) or tag character
// that the font does map therefore stays in the string, where ligatures can match it.
bool dropped_when_missing(uint32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x206F) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE0FFF) ||
           (c >= 0x180B && c <= 0x180F);
}

std::vector<uint32_t> decode(std::string_view text) {
    std::vector<uint32_t> cps;
    for (size_t at = 0; at < text.size() && cps.size() < max_cluster_code_points;) {
        base::Utf8_Decoded d = base::utf8_decode(text, at);
        cps.push_back(d.cp);
        // A decoded length of 0 still moves on one byte, otherwise the loop would push the same
        // code point until the limit.
        at += d.len ? d.len : 1;
    }
    return cps;
}

// The glyph of (cp, selector) through the variation subtable, none when the subtable does not
// list the pair. A pair in a default range takes the ordinary glyph, 0 included: the selector
// is consumed all the same.
std::optional<uint16_t> variation_glyph(const Emoji_Face& f, uint32_t cp, uint32_t sel) {
    const Table& v = f.var_sub;
    // Selector records are 11 bytes each, sorted by selector, after a 10-byte header whose last
    // four bytes are the count. The search relies on that order.
    int64_t lo = 0, hi = rd32(f, v.off + 6);
    while (lo < hi) {
        int64_t mid = (lo + hi) / 2, rec = v.off + 10 + 11 * mid;
        // The count comes from the font, so each probe is checked. A count larger than the
        // subtable ends as "not listed".
        if (!inside(v, rec, 11)) return std::nullopt;
        uint32_t s = rd24(f, rec);
        if (sel < s) hi = mid;
        else if (sel > s) lo = mid + 1;
        else {
            uint32_t def = rd32(f, rec + 3), nondef = rd32(f, rec + 7);
            // Default ranges are four bytes: a 24-bit start and the number of further code points.
            // Start 0x2648 with 11 more covers 0x2648 to 0x2653. The ranges are sorted, so the
            // scan stops at the first start beyond cp.
            if (def) {
                int64_t d = v.off + def;
                int64_t n = std::min<int64_t>(rd32(f, d), 65536);
                for (int64_t i = 0; i < n; ++i) {
                    int64_t r = d + 4 + 4 * i;
                    if (!inside(v, r, 4)) break;
                    uint32_t start = rd24(f, r), more = rd8(f, r + 3);
                    if (start > cp) break;
                    if (cp <= start + more) return cmap_lookup(f, cp);
                }
            }
            // Non-default mappings are five bytes, a 24-bit code point and its glyph, and are
            // searched only when no default range held cp.
            if (nondef) {
                int64_t d = v.off + nondef;
                int64_t l2 = 0, h2 = rd32(f, d);
                while (l2 < h2) {
                    int64_t m2 = (l2 + h2) / 2, r = d + 4 + 5 * m2;
                    if (!inside(v, r, 5)) return std::nullopt;
                    uint32_t c = rd24(f, r);
                    if (cp < c) h2 = m2;
                    else if (cp > c) l2 = m2 + 1;
                    else {
                        uint16_t g = rd16(f, r + 3);
                        // A glyph number outside the face counts as an unlisted pair, so the
                        // caller goes back to the ordinary glyph of the code point.
                        if (g < f.glyph_count) return g;
                        return std::nullopt;
                    }
                }
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

bool cluster_glyphs(const Emoji_Face& f, std::string_view text, std::vector<uint16_t>& glyphs) {
    glyphs.clear();
    std::vector<uint32_t> cps = decode(text);
    for (size_t i = 0; i < cps.size(); ++i) {
        uint32_t c = cps[i];
        // The pair is tried as a unit first. When it is not listed, the base takes its ordinary
        // glyph and the selector gets its own turn in the next round, where it is dropped if the
        // font has no glyph for it.
        if (i + 1 < cps.size() && is_selector(cps[i + 1]) && f.var_sub.len > 0) {
            if (std::optional<uint16_t> g = variation_glyph(f, c, cps[i + 1])) {
                if (glyphs.size() < size_t(gsub_max_glyphs)) glyphs.push_back(*g);
                ++i;
                continue;
            }
        }
        uint16_t g = cmap_lookup(f, c);
        // Dropping comes before the failure test, so a leading invisible character without a glyph
        // is passed over instead of failing the cluster. A later visible character without a glyph
        // stays in the string as glyph 0.
        if (g == 0 && dropped_when_missing(c)) continue;
        if (g == 0 && i == 0) return false;
        if (glyphs.size() < size_t(gsub_max_glyphs)) glyphs.push_back(g);
    }
    if (!glyphs.empty() && !f.gsub_lookups.empty()) {
        // The operation count starts at 0, so each cluster has the whole gsub_max_ops budget to
        // itself.
        Emoji_Gsub g{&f, &glyphs, 0, f.lookup_list};
        gsub_apply(g);
    }
    // Tested after the substitutions because they can delete or replace glyphs. It also catches a
    // glyph 0 that came first because the characters before it were dropped.
    return !glyphs.empty() && glyphs[0] != 0;
}

bool is_emoji(uint32_t c) { return base::in_ranges(base::emoji_ranges, base::emoji_count, c); }
bool is_emoji_presentation(uint32_t c) {
    return base::in_ranges(base::emoji_presentation_ranges, base::emoji_presentation_count, c);
}
bool is_emoji_modifier_base(uint32_t c) {
    return base::in_ranges(base::emoji_modifier_base_ranges, base::emoji_modifier_base_count, c);
}

bool cluster_is_emoji(std::string_view text) {
    std::vector<uint32_t> cps = decode(text);
    if (cps.empty()) return false;
    uint32_t c = cps[0];
    // Digits, '#' and '*' have the Emoji property but are normally text. They are one byte long,
    // so text[1] is the byte after them: "12" is refused here, while "1" followed by U+FE0F and
    // U+20E3 goes on to the tests below.
    bool keycap_base = (c == '#' || c == '*' || (c >= '0' && c <= '9')) && text.size() > 1 &&
                       uint8_t(text[1]) >= 0x80;
    if (!keycap_base && !(c >= 0xA9 && is_emoji(c))) return false;
    if (c >= 0x1F1E6 && c <= 0x1F1FF) return true;
    if (cps.size() == 1) return is_emoji_presentation(c);
    // The text selector U+FE0E directly after the base wins over a default emoji presentation, so
    // this must come before the next test.
    if (cps[1] == 0xFE0E) return false;
    if (is_emoji_presentation(c)) return true;
    // The base is a text-style emoji here, so something later must ask for colour. U+2764 alone is
    // text by the single code point test above, but U+2764 U+FE0F returns true at the selector.
    for (size_t i = 1; i < cps.size(); ++i) {
        uint32_t k = cps[i];
        if (k == 0x20E3 || k == 0xFE0F || (k >= 0xE0020 && k <= 0xE007F)) return true;
        if (k >= 0x1F3FB && k <= 0x1F3FF && is_emoji_modifier_base(cps[i - 1])) return true;
        if (k != 0x200D && is_emoji_presentation(k)) return true;
    }
    return false;
}

Emoji_Picture cluster_render(const Emoji_Face& f, Emoji_Scratch& s,
                             const std::vector<uint16_t>& glyphs, int64_t px, uint8_t r, uint8_t g,
                             uint8_t b) {
    Emoji_Picture out;
    px = std::clamp<int64_t>(px, 1, 1024);
    float size = float(px);
    // What each glyph is drawn from, and its font-unit box.
    enum class Kind : uint8_t { None, V1, V0, Bitmap, Outline };
    struct Item {
        Kind kind = Kind::None;
        Font_Box box;
        float pen = 0; // font units
        Emoji_Bitmap_Glyph bmp;
    };
    // The first pass picks a source and a font-unit box for each glyph, and the union of the boxes
    // sizes the canvas. The second pass draws from the stored choices.
    std::vector<Item> items(glyphs.size());
    Font_Box all;
    float pen = 0;
    s.steps = 0;
    s.paint_stack.clear();
    for (size_t i = 0; i < glyphs.size(); ++i) {
        Item& it = items[i];
        uint16_t gl = glyphs[i];
        it.pen = pen;
        // Sources are tried in the order COLR version 1, version 0 layers, bitmap, plain outline.
        // A paint root wins even if the glyph also has version 0 layers.
        int64_t root = (f.formats & colr_v1) ? colr_base_paint(f, gl) : 0;
        Base_Glyph bg = (f.formats & colr_v0) ? colr_base_glyph(f, gl) : Base_Glyph{};
        if (root) {
            it.kind = Kind::V1;
            // A clip box from the font saves walking the paint graph. If neither gives bounds, the
            // glyph is not drawn but still advances the pen.
            if (!colr_clip_box(f, gl, it.box)) {
                s.steps = 0;
                if (!paint_bounds(f, s, root, Emoji_Affine{}, 0, it.box)) it.kind = Kind::None;
            }
        } else if (bg.count) {
            it.kind = Kind::V0;
            for (int64_t k = 0; k < bg.count; ++k) {
                s.outline.points.clear(), s.outline.on_curve.clear(), s.outline.ends.clear();
                simple_glyph(f, rd16(f, f.layer_off + 4 * (bg.first + k)), Emoji_Affine{},
                             s.outline, 0);
                // Off-curve control points count too. A quadratic curve stays within the hull of
                // its points, so the box may be larger than the shape but does not cut it.
                for (auto& p : s.outline.points) {
                    it.box.x0 = std::min(it.box.x0, p[0]), it.box.y0 = std::min(it.box.y0, p[1]);
                    it.box.x1 = std::max(it.box.x1, p[0]), it.box.y1 = std::max(it.box.y1, p[1]);
                }
            }
        } else if (cbdt_glyph(f, gl, it.bmp, px)) {
            it.kind = Kind::Bitmap;
            int64_t w, h;
            picture_size(it.bmp, w, h);
            // bearing_y is the picture's top edge, or its bottom edge when bottom_origin is set,
            // in which case the height is added.
            float top = it.bmp.bearing_y + (it.bmp.bottom_origin ? float(h) : 0);
            // Font units per picture pixel: 2048 units per em and a strike of 128 give 16, so a
            // picture 136 pixels wide spans 2176 units.
            float k = f.units_per_em / it.bmp.strike;
            it.box = {it.bmp.bearing_x * k, (top - float(h)) * k, (it.bmp.bearing_x + float(w)) * k,
                      top * k};
        } else {
            it.kind = Kind::Outline;
            s.outline.points.clear(), s.outline.on_curve.clear(), s.outline.ends.clear();
            simple_glyph(f, gl, Emoji_Affine{}, s.outline, 0);
            for (auto& p : s.outline.points) {
                it.box.x0 = std::min(it.box.x0, p[0]), it.box.y0 = std::min(it.box.y0, p[1]);
                it.box.x1 = std::max(it.box.x1, p[0]), it.box.y1 = std::max(it.box.y1, p[1]);
            }
        }
        // Font_Box starts inverted (x0 above x1), so a glyph without points fails this test and
        // leaves the union alone.
        if (it.kind != Kind::None && it.box.x0 < it.box.x1 && it.box.y0 < it.box.y1) {
            all.x0 = std::min(all.x0, it.box.x0 + pen), all.x1 = std::max(all.x1, it.box.x1 + pen);
            all.y0 = std::min(all.y0, it.box.y0), all.y1 = std::max(all.y1, it.box.y1);
        } else {
            it.kind = Kind::None;
        }
        pen += glyph_advance(f, gl);
    }
    if (!(all.x0 < all.x1 && all.y0 < all.y1)) return out;
    float scale = size / f.units_per_em;
    float larger = std::max(all.x1 - all.x0, all.y1 - all.y0) * scale;
    if (larger > max_canvas_side) {
        // At px 1024 with a larger side of 1276 pixels, size becomes 1024 * 638 / 1276 = 512. The
        // reduced size is what ppem reports.
        size = size * max_canvas_side / larger;
        scale = size / f.units_per_em;
    }
    // Edges are rounded outwards to whole pixels so partly covered ones fit: -3.2 to 60.1 becomes
    // -4 to 61, a width of 65.
    double left = std::floor(double(all.x0) * scale), right = std::ceil(double(all.x1) * scale);
    double bottom = std::floor(double(all.y0) * scale), top = std::ceil(double(all.y1) * scale);
    int64_t w = int64_t(right - left), h = int64_t(top - bottom);
    if (w < 1 || h < 1) return out;
    scratch_begin(s, w, h);
    Emoji_Layer* l0 = layer_push(s);
    if (!l0) return out;
    Emoji_Paint_Ctx ctx;
    ctx.face = &f;
    ctx.scratch = &s;
    ctx.foreground = {srgb_to_linear(r / 255.0f), srgb_to_linear(g / 255.0f),
                      srgb_to_linear(b / 255.0f), 1};
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const Item& it = items[i];
        if (it.kind == Kind::None) continue;
        // Font units to canvas pixels, with y turned downwards: at scale 0.05 and top 50, y = 1000
        // lands on row 0 and the baseline on row 50.
        Emoji_Affine t{scale, 0, 0, -scale, float(double(it.pen) * scale - left), float(top)};
        uint16_t gl = glyphs[i];
        if (it.kind == Kind::V1) {
            // An error recorded in the scratch skips the remaining paint graphs, while glyphs of
            // the other kinds are still drawn.
            if (s.error) continue;
            s.steps = 0;
            s.paint_stack.clear();
            draw_paint(ctx, colr_base_paint(f, gl), t, *l0);
        } else if (it.kind == Kind::V0) {
            Base_Glyph bg = colr_base_glyph(f, gl);
            for (int64_t k = 0; k < bg.count; ++k) {
                int64_t rec = f.layer_off + 4 * (bg.first + k);
                float* mask = mask_push(s);
                if (!mask) break;
                Box mb = glyph_mask(ctx, rd16(f, rec), t, mask);
                Colour col = palette_colour(ctx, rd16(f, rec + 2), 1);
                if (!box_empty(mb)) fill_solid(s, *l0, mask, mb, col);
                // Gives the mask slot back. There are only scratch_slots of them, so each
                // successful mask_push needs this.
                --s.mask_depth;
            }
        } else if (it.kind == Kind::Bitmap) {
            Emoji_Bitmap bm;
            // A picture that does not decode leaves its space blank and the other glyphs are still
            // drawn.
            if (picture_decode(it.bmp, bm) != 0) continue;
            // Canvas pixels per picture pixel this time, from the possibly reduced size: a strike
            // of 128 drawn at 64 gives 0.5.
            float k = size / it.bmp.strike;
            float tp = it.bmp.bearing_y + (it.bmp.bottom_origin ? float(bm.height) : 0);
            float lx = it.bmp.bearing_x * k + float(double(it.pen) * scale - left);
            float ty = float(top) - tp * k;
            bitmap_place(s, *l0, bm, lx, ty, k);
        } else {
            float* mask = mask_push(s);
            if (!mask) continue;
            Box mb = glyph_mask(ctx, gl, t, mask);
            if (!box_empty(mb)) fill_solid(s, *l0, mask, mb, ctx.foreground);
            --s.mask_depth;
        }
    }
    out.width = w, out.height = h;
    out.bearing_x = float(left);
    out.bearing_y = float(top);
    out.ppem = size;
    out.foreground_used = ctx.foreground_used;
    out.rgba.resize(size_t(w * h * 4));
    layer_to_rgba8(s, *l0, out.rgba.data());
    return out;
}

} // namespace emoji
