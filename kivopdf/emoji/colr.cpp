// COLR/CPAL colour glyphs: the header and palette read when the face opens, the version 0
// layer records and the version 1 paint graph (bounds and drawing, with cycle, depth and step
// limits), and the pixel side: solid and gradient fills through a mask, layer blending and the
// composite modes.
// Entry points: cpal_open, colr_base_glyph, colr_base_paint, paint_bounds, draw_paint,
// fill_paint, fill_solid, layer_blend, composite. Covered by kivopdf/emoji/test/colr_test.cpp.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kivopdf/emoji/emoji.h"

namespace emoji {

namespace {

// Runaway paint graphs stop here (per glyph), as do nested paints.
constexpr int64_t max_paint_steps = 20000;
// Bounds how deep the recursion may go: paint_bounds compares its depth argument with it,
// draw_paint the size of its paint stack.
constexpr size_t max_paint_nesting = 64;
// paint_transform refuses a matrix unless each of its six entries stays below this in magnitude.
constexpr float absurd_transform = 10000000;

// Signed 16-bit value with 14 fraction bits, so 8192 reads as 0.5 and the range is -2 up to just
// under 2.
float f2dot14(const Emoji_Face& f, int64_t at) { return float(rds16(f, at)) / 16384.0f; }
// Signed 16.16 value: the cast to int32_t before the division keeps negatives, and 0x00018000
// reads as 1.5.
float fixed(const Emoji_Face& f, int64_t at) { return float(int32_t(rd32(f, at))) / 65536.0f; }

// Record sizes of the paint formats (index = format), 0 for unknown formats.
constexpr int64_t paint_size[33] = {0,  6,  5,  5, 16, 20, 16, 20, 12, 16, 6,  3, 7,  7,  8,  12, 8,
                                    12, 12, 16, 6, 10, 10, 14, 6,  10, 10, 14, 8, 12, 12, 16, 8};

// True when the format at p is 1 to 32 and its whole record lies in the COLR table, so callers can
// then read the record's fields without further checks. Offsets stored in those fields still need
// their own check.
bool paint_inside(const Emoji_Face& f, int64_t p, uint8_t& format) {
    if (!inside(f.colr, p, 1)) return false;
    format = rd8(f, p);
    if (format < 1 || format > 32) return false;
    return inside(f.colr, p, paint_size[format]);
}

// The 24-bit child offset counts from the start of the paint itself. A zero offset or a target
// outside the table gives 0, which paint_bounds and draw_paint take as no paint.
int64_t child_of(const Emoji_Face& f, int64_t p) {
    uint32_t o = rd24(f, p + 1);
    if (o == 0) return 0;
    int64_t c = p + o;
    return inside(f.colr, c, 1) ? c : 0;
}

void box_add(Font_Box& b, float x, float y) {
    b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
    b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
}
// A box with x0 beyond x1 is the empty one and must not be added, or its placeholder corners would
// widen the result.
void box_union(Font_Box& a, const Font_Box& b) {
    if (b.x0 > b.x1) return;
    box_add(a, b.x0, b.y0);
    box_add(a, b.x1, b.y1);
}
Font_Box box_meet(const Font_Box& a, const Font_Box& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
// Column-vector convention: x' = xx*x + xy*y + dx. The initialisers in this code list the entries
// as xx, yx, xy, yy, dx, dy, so the middle two are easy to swap by mistake.
std::array<float, 2> apply(const Emoji_Affine& m, float x, float y) {
    return {m.xx * x + m.xy * y + m.dx, m.yx * x + m.yy * y + m.dy};
}

// Boxes are half-open. One that lies wholly outside comes back with its start past its end, for
// example 12..20 on a width of 10 becomes 12..10, and loops over it run zero times.
Box box_clip(Box b, int64_t w, int64_t h) {
    b.x0 = std::max<int64_t>(b.x0, 0), b.y0 = std::max<int64_t>(b.y0, 0);
    b.x1 = std::min(b.x1, w), b.y1 = std::min(b.y1, h);
    return b;
}
void dirty_grow(Emoji_Layer& l, const Box& b) {
    if (box_empty(b)) return;
    // An empty dirty box is replaced instead of merged, so that its own coordinates do not pull
    // the area towards them.
    if (box_empty(l.dirty)) {
        l.dirty = b;
        return;
    }
    l.dirty.x0 = std::min(l.dirty.x0, b.x0), l.dirty.y0 = std::min(l.dirty.y0, b.y0);
    l.dirty.x1 = std::max(l.dirty.x1, b.x1), l.dirty.y1 = std::max(l.dirty.y1, b.y1);
}

} // namespace

// The product applies b first and then a. Walking down the paint graph therefore multiplies each
// new matrix on the right of the one gathered so far.
Emoji_Affine affine_mul(const Emoji_Affine& a, const Emoji_Affine& b) {
    Emoji_Affine r;
    r.xx = a.xx * b.xx + a.xy * b.yx;
    r.yx = a.yx * b.xx + a.yy * b.yx;
    r.xy = a.xx * b.xy + a.xy * b.yy;
    r.yy = a.yx * b.xy + a.yy * b.yy;
    r.dx = a.xx * b.dx + a.xy * b.dy + a.dx;
    r.dy = a.yx * b.dx + a.yy * b.dy + a.dy;
    return r;
}

// Moves the centre to the origin, applies m and moves back, so the centre stays put: scaling by 2
// around x = 100 gives x' = 2x - 100, which maps 100 to 100.
Emoji_Affine affine_around(const Emoji_Affine& m, float cx, float cy) {
    Emoji_Affine to{1, 0, 0, 1, cx, cy}, back{1, 0, 0, 1, -cx, -cy};
    return affine_mul(to, affine_mul(m, back));
}

// Fills the face from both tables and returns false when either header or the first palette is
// unusable. The offsets it stores are absolute positions in the font data, not relative to the
// table.
bool cpal_open(Emoji_Face& f) {
    const Table& c = f.colr;
    if (c.len < 14) return false;
    int16_t version = rds16(f, c.off);
    if (version != 0 && version != 1) return false;
    f.colr_version = version;
    f.base_count = rd16(f, c.off + 2);
    f.layer_count = rd16(f, c.off + 12);
    uint32_t bo = rd32(f, c.off + 4), lo = rd32(f, c.off + 8);
    f.base_off = c.off + bo;
    f.layer_off = c.off + lo;
    // A version 0 array that does not fit in the table is treated as having no records, so the
    // face still opens and version 1 data can still be used.
    if (bo == 0 || !inside(c, f.base_off, 6 * f.base_count)) f.base_count = 0;
    if (lo == 0 || !inside(c, f.layer_off, 4 * f.layer_count)) f.layer_count = 0;
    if (version == 1) {
        if (c.len < 34) return false;
        uint32_t bl = rd32(f, c.off + 14), ll = rd32(f, c.off + 18), cl = rd32(f, c.off + 22);
        // Just the count is checked here (format byte and count for the clip list); the lookups
        // check each record they touch. A list that fails the check is not stored, and the lookups
        // read 0 as absent.
        if (bl && inside(c, c.off + bl, 4)) f.base_list = c.off + bl;
        if (ll && inside(c, c.off + ll, 4)) f.layer_list = c.off + ll;
        if (cl && inside(c, c.off + cl, 5)) f.clip_list = c.off + cl;
    }
    const Table& p = f.cpal;
    if (p.len < 12) return false;
    int64_t entries = rd16(f, p.off + 2), palettes = rd16(f, p.off + 4),
            records = rd16(f, p.off + 6);
    int64_t rec_off = p.off + rd32(f, p.off + 8);
    if (palettes == 0 || entries == 0 || !inside(p, p.off + 12, 2 * palettes)) return false;
    // Palette 0 is the one used: this is the index of its first colour record. With 10 entries and
    // a first index of 20, at least 30 records must exist.
    int64_t first = rd16(f, p.off + 12);
    if (records < entries + first || !inside(p, rec_off, 4 * records)) return false;
    f.palette.resize(size_t(entries));
    f.palette8.resize(size_t(entries));
    for (int64_t i = 0; i < entries; ++i) {
        int64_t at = rec_off + 4 * (first + i);
        // Colour records are stored blue, green, red, alpha. palette8 keeps the bytes reordered to
        // RGBA, while palette holds linear-light colour; alpha is scaled but not converted.
        // Neither is premultiplied.
        uint8_t b = rd8(f, at), g = rd8(f, at + 1), r = rd8(f, at + 2), a = rd8(f, at + 3);
        f.palette8[size_t(i)] = {r, g, b, a};
        f.palette[size_t(i)] = {srgb_to_linear(r / 255.0f), srgb_to_linear(g / 255.0f),
                                srgb_to_linear(b / 255.0f), a / 255.0f};
    }
    return true;
}

// Binary search over 6-byte records (glyph, first layer, layer count), which relies on the font
// sorting them by glyph. A record with no layers, or with layers past the end of the layer array,
// counts as not found.
Base_Glyph colr_base_glyph(const Emoji_Face& f, uint32_t glyph) {
    int64_t lo = 0, hi = f.base_count;
    while (lo < hi) {
        int64_t mid = (lo + hi) / 2, at = f.base_off + 6 * mid;
        uint16_t g = rd16(f, at);
        if (glyph < g) hi = mid;
        else if (glyph > g) lo = mid + 1;
        else {
            int64_t first = rd16(f, at + 2), count = rd16(f, at + 4);
            if (count == 0 || first + count > f.layer_count) return {};
            return {count, first};
        }
    }
    return {};
}

// Binary search of the version 1 base list, giving the absolute position of the glyph's root paint
// or 0. The count is not trusted to match the table size, so each probed record is checked before
// it is read.
int64_t colr_base_paint(const Emoji_Face& f, uint32_t glyph) {
    if (f.base_list == 0) return 0;
    int64_t lo = 0, hi = rd32(f, f.base_list);
    while (lo < hi) {
        int64_t mid = (lo + hi) / 2, at = f.base_list + 4 + 6 * mid;
        if (!inside(f.colr, at, 6)) return 0;
        uint16_t g = rd16(f, at);
        if (glyph < g) hi = mid;
        else if (glyph > g) lo = mid + 1;
        else {
            int64_t p = f.base_list + rd32(f, at + 2);
            return inside(f.colr, p, 1) ? p : 0;
        }
    }
    return 0;
}

// Finds the glyph's clip box in font units. It returns false when there is none or when the box
// has no area, and callers then go on without a clip.
bool colr_clip_box(const Emoji_Face& f, uint32_t glyph, Font_Box& out) {
    int64_t cl = f.clip_list;
    if (cl == 0 || rd8(f, cl) != 1) return false;
    int64_t lo = 0, hi = rd32(f, cl + 1);
    while (lo < hi) {
        // A 7-byte record holds the first and last glyph of a range, both inclusive, then a 24-bit
        // offset to the box counted from the clip list. One box can so serve a run of glyphs.
        int64_t mid = (lo + hi) / 2, at = cl + 5 + 7 * mid;
        if (!inside(f.colr, at, 7)) return false;
        uint16_t a = rd16(f, at), b = rd16(f, at + 2);
        if (glyph < a) hi = mid;
        else if (glyph > b) lo = mid + 1;
        else {
            int64_t box = cl + rd24(f, at + 4);
            uint8_t fmt = rd8(f, box);
            // Format 2 adds variation data after the same four coordinates; that data is not used,
            // so both formats are read as 9 bytes.
            if ((fmt != 1 && fmt != 2) || !inside(f.colr, box, 9)) return false;
            float x0 = rds16(f, box + 1), y0 = rds16(f, box + 3), x1 = rds16(f, box + 5),
                  y1 = rds16(f, box + 7);
            if (!(x0 < x1 && y0 < y1)) return false;
            out = {x0, y0, x1, y1};
            return true;
        }
    }
    return false;
}

// The index is 64 bits wide because callers add a layer number to a 32-bit first index, and the
// sum must not wrap round to a valid low index.
int64_t colr_layer_paint(const Emoji_Face& f, int64_t index) {
    if (f.layer_list == 0 || index < 0 || index >= int64_t(rd32(f, f.layer_list))) return 0;
    int64_t at = f.layer_list + 4 + 4 * index;
    if (!inside(f.colr, at, 4)) return 0;
    int64_t p = f.layer_list + rd32(f, at);
    return inside(f.colr, p, 1) ? p : 0;
}

// Turns a transform paint (formats 12 to 31) into a matrix and its child's position. Each odd
// format is read like the even one before it, so variation data has no effect. On false the caller
// skips the whole subtree.
bool paint_transform(const Emoji_Face& f, int64_t p, int64_t& child, Emoji_Affine& m) {
    uint8_t fmt;
    if (!paint_inside(f, p, fmt) || fmt < 12 || fmt > 31) return false;
    child = child_of(f, p);
    if (child == 0) return false;
    float pi = std::numbers::pi_v<float>;
    switch (fmt) {
    case 12:
    case 13: {
        int64_t a = p + rd24(f, p + 4);
        if (!inside(f.colr, a, 24)) return false;
        // The six values are stored column by column, which is the order of the struct's
        // initialiser.
        m = {fixed(f, a),      fixed(f, a + 4),  fixed(f, a + 8),
             fixed(f, a + 12), fixed(f, a + 16), fixed(f, a + 20)};
        break;
    }
    case 14:
    case 15: m = {1, 0, 0, 1, float(rds16(f, p + 4)), float(rds16(f, p + 6))}; break;
    case 16:
    case 17: m = {f2dot14(f, p + 4), 0, 0, f2dot14(f, p + 6), 0, 0}; break;
    case 18:
    case 19:
        m = affine_around({f2dot14(f, p + 4), 0, 0, f2dot14(f, p + 6), 0, 0},
                          float(rds16(f, p + 8)), float(rds16(f, p + 10)));
        break;
    case 20:
    case 21: {
        float s = f2dot14(f, p + 4);
        m = {s, 0, 0, s, 0, 0};
        break;
    }
    case 22:
    case 23: {
        float s = f2dot14(f, p + 4);
        m = affine_around({s, 0, 0, s, 0, 0}, float(rds16(f, p + 6)), float(rds16(f, p + 8)));
        break;
    }
    case 24:
    case 25:
    case 26:
    case 27: {
        // Angles are stored in half turns: 0.5 becomes pi/2, and the matrix then takes (1, 0) to
        // (0, 1), a counter-clockwise turn with y pointing up.
        float a = f2dot14(f, p + 4) * pi, c = std::cos(a), s = std::sin(a);
        m = {c, s, -s, c, 0, 0};
        if (fmt >= 26) m = affine_around(m, float(rds16(f, p + 6)), float(rds16(f, p + 8)));
        break;
    }
    default: { // 28..31 skew
        float a = f2dot14(f, p + 4) * pi, b = f2dot14(f, p + 6) * pi;
        // The x skew enters negated, x' = x - tan(a)*y, so that a positive angle leans the glyph
        // counter-clockwise like the rotation above.
        m = {1, std::tan(b), -std::tan(a), 1, 0, 0};
        if (fmt >= 30) m = affine_around(m, float(rds16(f, p + 8)), float(rds16(f, p + 10)));
        break;
    }
    }
    // Written as a negated less-than so that NaN is refused too. A skew near 90 degrees ends here,
    // since its tangent grows past the limit.
    for (float v : {m.xx, m.yx, m.xy, m.yy, m.dx, m.dy})
        if (!(std::fabs(v) < absurd_transform)) return false;
    return true;
}

// Computes the area a paint can touch, in the space t maps to. True means out is the bound,
// possibly empty; false means the paint has no bound of its own. It shares s.steps with
// draw_paint, and neither of them resets that counter.
bool paint_bounds(const Emoji_Face& f, Emoji_Scratch& s, int64_t p, const Emoji_Affine& t,
                  int depth, Font_Box& out) {
    out = Font_Box{};
    if (++s.steps > max_paint_steps || depth > int(max_paint_nesting) || p == 0 ||
        !inside(f.colr, p, 1))
        return true;
    uint8_t fmt = rd8(f, p);
    // A bare fill covers the plane. It gains a bound from an enclosing glyph paint, which is why
    // format 10 below never looks at its child.
    if (fmt >= 2 && fmt <= 9) return false;
    uint8_t sized;
    switch (fmt) {
    case 1: {
        if (!paint_inside(f, p, sized)) return true;
        int64_t n = rd8(f, p + 1), first = rd32(f, p + 2);
        // One unbounded layer makes the whole stack unbounded, so the loop stops there.
        for (int64_t i = 0; i < n; ++i) {
            Font_Box b;
            if (!paint_bounds(f, s, colr_layer_paint(f, first + i), t, depth + 1, b)) return false;
            box_union(out, b);
        }
        return true;
    }
    case 10: {
        if (!paint_inside(f, p, sized)) return true;
        s.outline.points.clear(), s.outline.on_curve.clear(), s.outline.ends.clear();
        simple_glyph(f, rd16(f, p + 4), t, s.outline, 0);
        // Off-curve control points are included. A curve stays within the hull of its control
        // points, so the box may be loose but does not cut the outline.
        for (auto& pt : s.outline.points) box_add(out, pt[0], pt[1]);
        return true;
    }
    case 11: {
        if (!paint_inside(f, p, sized)) return true;
        uint16_t g = rd16(f, p + 1);
        Font_Box cb;
        if (colr_clip_box(f, g, cb)) {
            // All four corners are needed once t rotates: at 45 degrees the corners (0,0) and
            // (1,1) of a unit square land on (0,0) and (0,1.41), a box without width.
            for (auto c : {apply(t, cb.x0, cb.y0), apply(t, cb.x1, cb.y0), apply(t, cb.x0, cb.y1),
                           apply(t, cb.x1, cb.y1)})
                box_add(out, c[0], c[1]);
            return true;
        }
        return paint_bounds(f, s, colr_base_paint(f, g), t, depth + 1, out);
    }
    case 32: {
        if (!paint_inside(f, p, sized)) return true;
        Font_Box src, dst;
        bool sok = paint_bounds(f, s, child_of(f, p), t, depth + 1, src);
        // A zero offset has to stay 0; adding p to it would name this composite paint itself as
        // its own backdrop.
        int64_t bd = rd24(f, p + 5) ? p + rd24(f, p + 5) : 0;
        bool dok = paint_bounds(f, s, bd, t, depth + 1, dst);
        uint8_t mode = rd8(f, p + 4);
        // composite clears the backdrop for these modes, so the empty box is the right bound.
        if (mode == 0 || mode > 27) return true;
        if (mode == 1 || mode == 9) {
            out = src;
            return sok;
        }
        if (mode == 2 || mode == 10) {
            out = dst;
            return dok;
        }
        // These modes leave colour just where both inputs have coverage, so the boxes intersect
        // and an unbounded side imposes no limit. The result is unbounded only when both are.
        if (mode == 5 || mode == 6) {
            if (sok && dok) out = box_meet(src, dst);
            else if (sok) out = src;
            else if (dok) out = dst;
            else return false;
            return true;
        }
        if (!sok || !dok) return false;
        out = src;
        box_union(out, dst);
        return true;
    }
    default:
        if (fmt >= 12 && fmt <= 31) {
            int64_t child;
            Emoji_Affine m;
            // draw_paint also skips a paint whose transform is refused, so it contributes an empty
            // box.
            if (!paint_transform(f, p, child, m)) return true;
            return paint_bounds(f, s, child, affine_mul(t, m), depth + 1, out);
        }
        return true;
    }
}

// Rasterises one glyph outline into mask and returns the pixel box to use with it, empty if the
// outline cannot be loaded. The scratch outline is shared with paint_bounds, so it is cleared
// first and its contents do not outlive the next use.
Box glyph_mask(Emoji_Paint_Ctx& c, uint32_t glyph, const Emoji_Affine& t, float* mask) {
    Emoji_Scratch& s = *c.scratch;
    s.outline.points.clear(), s.outline.on_curve.clear(), s.outline.ends.clear();
    if (!simple_glyph(*c.face, glyph, t, s.outline, 0)) return {};
    flatten_contour(s, s.outline);
    return raster_fill(s, mask);
}

// Resolves a palette index to a premultiplied colour, as the fill and blend code expects. Palette
// alpha 0.5 with paint alpha 0.5 gives 0.25, and a red of 1 is then stored as 0.25.
Colour palette_colour(Emoji_Paint_Ctx& c, uint16_t index, float alpha) {
    Colour col;
    // This index means the text colour. The flag tells the caller that the result depends on that
    // colour.
    if (index == 0xFFFF) {
        col = c.foreground;
        c.foreground_used = true;
    } else if (index < c.face->palette.size()) {
        col = c.face->palette[index];
    } else {
        return {0, 0, 0, 0};
    }
    // The paint alpha can lie anywhere from -2 to 2, hence the clamp before it scales the colour.
    float a = std::clamp(col[3] * alpha, 0.0f, 1.0f);
    return {col[0] * a, col[1] * a, col[2] * a, a};
}

// Source-over of one premultiplied colour, scaled by the mask; a null mask means full coverage.
// Half coverage of (0.5, 0, 0, 0.5) over opaque blue gives k = 0.75 and the result (0.25, 0, 0.75,
// 1).
void fill_solid(Emoji_Scratch& s, Emoji_Layer& l, const float* mask, Box box, Colour c) {
    if (!(c[3] > 0)) return;
    // Clipping must come before the loops, because the pixel index is computed without further
    // checks.
    box = box_clip(box, s.w, s.h);
    for (int64_t y = box.y0; y < box.y1; ++y)
        for (int64_t x = box.x0; x < box.x1; ++x) {
            int64_t i = y * s.w + x;
            float cov = mask ? mask[i] : 1;
            if (!(cov > 0)) continue;
            Colour& d = l.px[size_t(i)];
            float k = 1 - cov * c[3];
            for (int ch = 0; ch < 4; ++ch) d[size_t(ch)] = c[size_t(ch)] * cov + d[size_t(ch)] * k;
        }
    dirty_grow(l, box);
}

// Looks up the premultiplied colour at t. The stops must be sorted by offset, and unless
// degenerate is set the first and last offsets must differ, since the span between them is a
// divisor.
Colour colour_at(const std::vector<Emoji_Stop>& st, uint8_t extend, bool degenerate, float t) {
    if (st.empty()) return {0, 0, 0, 0};
    if (st.size() == 1) return st[0].colour;
    float first = st.front().offset, last = st.back().offset;
    // With no span to interpolate over, the gradient is a hard step at the shared offset.
    if (degenerate) return t < first ? st.front().colour : st.back().colour;
    if (std::isnan(t)) return {0, 0, 0, 0};
    float span = last - first;
    float fr = (t - first) / span;
    if (extend == 1) {
        // Repeat keeps the fractional part of the position. With stops from 0.2 to 0.8 and t =
        // 1.0, fr is 1.33, so t becomes 0.2 + 0.6 * 0.33 = 0.4.
        t = first + span * (fr - std::floor(fr));
    } else if (extend == 2) {
        float fl = std::floor(fr), part = fr - fl;
        // Odd periods run backwards: fr = 1.25 gives 0.75. Floor makes this hold below zero as
        // well, where fr = -0.25 lies in period -1 with part 0.75 and mirrors to 0.25.
        if (int64_t(fl) % 2 != 0) part = 1 - part;
        t = first + span * part;
    } else {
        t = std::clamp(t, first, last);
    }
    // Checked again because repeating an infinite t subtracts infinity from infinity.
    if (std::isnan(t)) return {0, 0, 0, 0};
    if (t < first) return st.front().colour;
    if (t >= last) return st.back().colour;
    // the last stop whose offset is <= t, so later stops govern a shared offset
    size_t i = 0;
    while (i + 1 < st.size() && st[i + 1].offset <= t) ++i;
    if (i + 1 >= st.size()) return st.back().colour;
    const Emoji_Stop &a = st[i], &b = st[i + 1];
    float u = b.offset > a.offset ? (t - a.offset) / (b.offset - a.offset) : 0;
    Colour r;
    // Interpolating premultiplied values means a fade to full transparency does not bring in the
    // hidden colour of the transparent stop.
    for (size_t k = 0; k < 4; ++k) r[k] = a.colour[k] + (b.colour[k] - a.colour[k]) * u;
    return r;
}

// Draws a solid or gradient paint. For gradients each pixel centre is taken back to font space
// through the inverse of t, turned into a gradient parameter and coloured by colour_at. Other
// formats and unusable geometry leave the layer as it was.
void fill_paint(Emoji_Paint_Ctx& c, int64_t p, const Emoji_Affine& t, Emoji_Layer& l,
                const float* mask, Box box) {
    const Emoji_Face& f = *c.face;
    Emoji_Scratch& s = *c.scratch;
    uint8_t fmt;
    if (!paint_inside(f, p, fmt) || fmt < 2 || fmt > 9) return;
    if (fmt <= 3) {
        fill_solid(s, l, mask, box, palette_colour(c, rd16(f, p + 1), f2dot14(f, p + 3)));
        return;
    }
    // The odd formats are the variable ones: their stops are 10 bytes instead of 6, and the last
    // four bytes of each are skipped.
    bool var = fmt % 2 == 1;
    int64_t line = p + rd24(f, p + 1);
    if (!inside(f.colr, line, 3)) return;
    uint8_t extend = rd8(f, line);
    // An unknown extend mode falls back to 0, which clamps to the end colours.
    if (extend > 2) extend = 0;
    int64_t n = rd16(f, line + 1), size = var ? 10 : 6;
    if (n == 0 || !inside(f.colr, line + 3, n * size)) return;
    s.stops.clear();
    for (int64_t i = 0; i < n; ++i) {
        int64_t at = line + 3 + size * i;
        Emoji_Stop st{f2dot14(f, at), palette_colour(c, rd16(f, at + 2), f2dot14(f, at + 4))};
        // Inserting after equal offsets keeps the font's order among them. colour_at depends on
        // that, as the later of two stops at one offset must govern from there on.
        auto pos = std::upper_bound(s.stops.begin(), s.stops.end(), st.offset,
                                    [](float o, const Emoji_Stop& e) { return o < e.offset; });
        s.stops.insert(pos, st);
    }
    bool degenerate = false;
    if (s.stops.back().offset - s.stops.front().offset < 0.000001f) {
        // Repeat and reflect have no period when the stops coincide, so nothing is drawn; clamping
        // still makes sense as a hard step.
        if (extend != 0) return;
        degenerate = true;
    }
    float det = t.xx * t.yy - t.yx * t.xy;
    // A matrix that flattens the plane cannot be inverted. The negated test also refuses a NaN
    // determinant.
    if (!(std::fabs(det) >= 1e-12f && std::fabs(det) < 1e30f)) return;
    Emoji_Affine inv{t.yy / det, -t.yx / det, -t.xy / det, t.xx / det, 0, 0};
    // The inverse's translation is the old one sent through the inverted linear part. For a scale
    // of 2 with dx = 10 this gives 0.5 and -5, so pixel 30 maps back to 10.
    inv.dx = -(inv.xx * t.dx + inv.xy * t.dy);
    inv.dy = -(inv.yx * t.dx + inv.yy * t.dy);
    // The gradient parameter of a point in font space; false leaves the pixel untouched.
    double x0 = rds16(f, p + 4), y0 = rds16(f, p + 6);
    double lx = 0, ly = 0, len2 = 0;                 // linear
    double dcx = 0, dcy = 0, r0 = 0, dr = 0, qa = 0; // radial
    double start = 0, end = 0;                       // sweep
    if (fmt <= 5) {
        double x1 = rds16(f, p + 8), y1 = rds16(f, p + 10), x2 = rds16(f, p + 12),
               y2 = rds16(f, p + 14);
        if ((x1 == x0 && y1 == y0) || (x2 == x0 && y2 == y0)) return;
        // Colour is constant along lines parallel to p0-p2, so p1 is projected onto the normal of
        // that line. With p0 (0,0), p1 (100,0) and p2 (100,100) the axis becomes (50,-50) and len2
        // is 5000, giving 1 at p1 and 0 at p2.
        double nx = y2 - y0, ny = -(x2 - x0);
        double k = ((x1 - x0) * nx + (y1 - y0) * ny) / (nx * nx + ny * ny);
        lx = k * nx, ly = k * ny;
        len2 = lx * lx + ly * ly;
        double d2 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
        // If p1 lies almost on the line p0-p2 the projected axis nearly vanishes, and dividing by
        // its squared length would be meaningless.
        if (len2 < 0.000001 * d2) return;
    } else if (fmt <= 7) {
        r0 = rd16(f, p + 8);
        double x1 = rds16(f, p + 10), y1 = rds16(f, p + 12), r1 = rd16(f, p + 14);
        dcx = x1 - x0, dcy = y1 - y0, dr = r1 - r0;
        // Quadratic coefficient of the circle equation solved per pixel. It is near zero when the
        // distance between the centres equals the difference of the radii, and the equation then
        // becomes linear.
        qa = dcx * dcx + dcy * dcy - dr * dr;
    } else {
        // Angles are stored in half turns with a bias of one: -1 is 0 degrees, 0 is 180 and 0.5 is
        // 270.
        auto angle = [&](int64_t at) {
            return at + 2 <= f.len ? (f2dot14(f, at) + 1.0) * 180.0 : 180.0;
        };
        start = angle(p + 8), end = angle(p + 10);
        if (start == end) {
            if (extend != 0) return;
            degenerate = true;
        }
    }
    box = box_clip(box, s.w, s.h);
    for (int64_t y = box.y0; y < box.y1; ++y)
        for (int64_t x = box.x0; x < box.x1; ++x) {
            int64_t i = y * s.w + x;
            float cov = mask ? mask[i] : 1;
            if (!(cov > 0)) continue;
            // Adding 0.5 samples at the pixel's centre.
            double px = inv.xx * (x + 0.5) + inv.xy * (y + 0.5) + inv.dx;
            double py = inv.yx * (x + 0.5) + inv.yy * (y + 0.5) + inv.dy;
            double tt;
            if (fmt <= 5) {
                tt = ((px - x0) * lx + (py - y0) * ly) / len2;
            } else if (fmt <= 7) {
                double qx = px - x0, qy = py - y0;
                // The wanted t is one where the circle with centre p0 + t*d and radius r0 + t*dr
                // passes through the pixel, that is qa*t*t - 2*b*t + cc = 0.
                double b = qx * dcx + qy * dcy + r0 * dr, cc = qx * qx + qy * qy - r0 * r0;
                if (std::fabs(qa) < 0.000001) {
                    if (std::fabs(b) < 1e-9) continue;
                    tt = cc / (2 * b);
                    // A circle of negative radius does not exist, so the pixel is left untouched.
                    if (r0 + tt * dr < 0) continue;
                } else {
                    double disc = b * b - qa * cc;
                    if (disc < 0) continue;
                    double sq = std::sqrt(disc);
                    double t1 = (b + sq) / qa, t2 = (b - sq) / qa;
                    // A negative qa swaps which root is larger, hence the max and min. The larger
                    // t with a non-negative radius wins. For concentric circles of radius 0 and 10
                    // and a pixel 5 away, qa is -100, the roots are 0.5 and -0.5, and 0.5 is
                    // taken.
                    double hi = std::max(t1, t2), lo = std::min(t1, t2);
                    if (r0 + hi * dr >= 0) tt = hi;
                    else if (r0 + lo * dr >= 0) tt = lo;
                    else continue;
                }
            } else {
                double a = std::atan2(py - y0, px - x0) * 180.0 / std::numbers::pi;
                // atan2 gives -180 to 180, while start and end are measured from 0 to 360 and
                // beyond.
                if (a < 0) a += 360;
                if (a >= 360) a -= 360;
                // Equal start and end angles would divide by zero below, so the pixel's angle is
                // compared with start directly and colour_at is bypassed.
                if (degenerate) {
                    Colour col = a < start ? s.stops.front().colour : s.stops.back().colour;
                    Colour& d = l.px[size_t(i)];
                    float k = 1 - cov * col[3];
                    for (size_t ch = 0; ch < 4; ++ch) d[ch] = col[ch] * cov + d[ch] * k;
                    continue;
                }
                // From 90 to 270 degrees, an angle of 180 gives 0.5. Angles outside the sweep fall
                // outside 0..1 and are left to the extend mode.
                tt = (a - start) / (end - start);
            }
            Colour col = colour_at(s.stops, extend, degenerate, float(tt));
            Colour& d = l.px[size_t(i)];
            float k = 1 - cov * col[3];
            for (size_t ch = 0; ch < 4; ++ch) d[ch] = col[ch] * cov + d[ch] * k;
        }
    dirty_grow(l, box);
}

// Source-over of one premultiplied layer onto another. It does not clip, so the caller must pass a
// box that lies inside both layers, whose rows are w pixels long.
void layer_blend(Emoji_Layer& dst, const Emoji_Layer& src, const float* mask, Box box, int64_t w) {
    for (int64_t y = box.y0; y < box.y1; ++y)
        for (int64_t x = box.x0; x < box.x1; ++x) {
            int64_t i = y * w + x;
            Colour sc = src.px[size_t(i)];
            if (mask)
                for (float& v : sc) v *= mask[i];
            // The test covers the colour channels as well as alpha, so a pixel with colour but
            // zero alpha is still added.
            if (!(sc[0] > 0 || sc[1] > 0 || sc[2] > 0 || sc[3] > 0)) continue;
            Colour& d = dst.px[size_t(i)];
            for (size_t ch = 0; ch < 4; ++ch) d[ch] = sc[ch] + d[ch] * (1 - sc[3]);
        }
    dirty_grow(dst, box);
}

namespace {

float lum(const float c[3]) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

// Brings channels back into 0..1 by scaling them towards the luminosity, which keeps it unchanged:
// (1.2, 0.5, 0.5) has luminosity 0.71 and becomes about (1, 0.586, 0.586). The small thresholds
// guard the divisions.
void clip_colour(float c[3]) {
    float l = lum(c);
    float n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    if (n < 0 && std::fabs(l - n) > 1e-9f)
        for (int k = 0; k < 3; ++k) c[k] = l + (c[k] - l) * l / (l - n);
    if (x > 1 && std::fabs(x - l) > 1e-9f)
        for (int k = 0; k < 3; ++k) c[k] = l + (c[k] - l) * (1 - l) / (x - l);
}

// Rescales the channels so that the smallest is 0 and the largest is s, keeping the middle one in
// proportion: (0.2, 0.5, 0.8) with s = 0.3 becomes (0, 0.15, 0.3). Grey has no hue to keep and
// turns black.
void set_sat(float c[3], float s) {
    int mx = 0, mn = 0;
    for (int k = 1; k < 3; ++k) {
        if (c[k] > c[mx]) mx = k;
        if (c[k] < c[mn]) mn = k;
    }
    if (mx == mn) {
        c[0] = c[1] = c[2] = 0;
        return;
    }
    // The three indices add up to 3, so this is the remaining one. Its value must be computed
    // before the minimum is overwritten.
    int md = 3 - mx - mn;
    float range = c[mx] - c[mn];
    c[md] = (c[md] - c[mn]) * s / range;
    c[mx] = s;
    c[mn] = 0;
}

float sat(const float c[3]) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Blends one channel of backdrop cb and source cs, both without premultiplied alpha. composite
// calls it for modes 13 to 23; other values return the source.
float blend_channel(uint8_t mode, float cb, float cs) {
    switch (mode) {
    case 13: return cb + cs - cb * cs;
    case 14: // overlay = hard light with the layers swapped
        return cb <= 0.5f ? cs * 2 * cb : 1 - (1 - cs) * (1 - (2 * cb - 1));
    case 15: return std::min(cb, cs);
    case 16: return std::max(cb, cs);
    case 17:
        // The order of the guards decides the corner case: a black backdrop stays black even under
        // a full source. The second guard keeps 1 - cs from being zero.
        if (cb <= 0) return 0;
        if (cs >= 1) return 1;
        return std::min(1.0f, cb / (1 - cs));
    case 18:
        // Here a full backdrop wins over a zero source, and the second guard avoids dividing by
        // zero.
        if (cb >= 1) return 1;
        if (cs <= 0) return 0;
        return 1 - std::min(1.0f, (1 - cb) / cs);
    case 19: return cs <= 0.5f ? cb * 2 * cs : 1 - (1 - cb) * (1 - (2 * cs - 1));
    case 20: {
        if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
        float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
        return cb + (2 * cs - 1) * (d - cb);
    }
    case 21: return std::fabs(cb - cs);
    case 22: return cb + cs - 2 * cb * cs;
    case 23: return cb * cs;
    }
    return cs;
}

} // namespace

// The luminosity weights add up to 1, so adding d to each channel moves the luminosity by exactly
// d. The shift may leave 0..1, which clip_colour then repairs.
void set_lum(float c[3], float l) {
    float d = l - lum(c);
    for (int k = 0; k < 3; ++k) c[k] += d;
    clip_colour(c);
}

// Combines src with the backdrop in dst and leaves the result in dst; src is not changed. Both
// hold premultiplied colour, and pixels outside their dirty boxes are taken to be transparent, so
// visiting the union of the boxes is enough.
void composite(Emoji_Layer& src, Emoji_Layer& dst, uint8_t mode, int64_t w) {
    Box b = dst.dirty;
    if (box_empty(b)) b = src.dirty;
    else if (!box_empty(src.dirty)) {
        b.x0 = std::min(b.x0, src.dirty.x0), b.y0 = std::min(b.y0, src.dirty.y0);
        b.x1 = std::max(b.x1, src.dirty.x1), b.y1 = std::max(b.y1, src.dirty.y1);
    }
    if (mode == 0 || mode > 27) {
        for (int64_t y = dst.dirty.y0; y < dst.dirty.y1; ++y)
            for (int64_t x = dst.dirty.x0; x < dst.dirty.x1; ++x)
                dst.px[size_t(y * w + x)] = {0, 0, 0, 0};
        dst.dirty = {};
        return;
    }
    for (int64_t y = b.y0; y < b.y1; ++y)
        for (int64_t x = b.x0; x < b.x1; ++x) {
            size_t i = size_t(y * w + x);
            Colour S = src.px[i], D = dst.px[i], R;
            float sa = S[3], da = D[3];
            // These modes work directly on premultiplied values, so alpha goes through the same
            // formula as colour. In mode 9, for instance, alpha becomes sa*da + da*(1 - sa), which
            // is da.
            if (mode <= 12) {
                for (size_t k = 0; k < 4; ++k) {
                    float s = S[k], d = D[k];
                    float r = 0;
                    switch (mode) {
                    case 1: r = s; break;
                    case 2: r = d; break;
                    case 3: r = s + d * (1 - sa); break;
                    case 4: r = d + s * (1 - da); break;
                    case 5: r = s * da; break;
                    case 6: r = d * sa; break;
                    case 7: r = s * (1 - da); break;
                    case 8: r = d * (1 - sa); break;
                    case 9: r = s * da + d * (1 - sa); break;
                    case 10: r = d * sa + s * (1 - da); break;
                    case 11: r = s * (1 - da) + d * (1 - sa); break;
                    case 12: r = std::min(1.0f, s + d); break;
                    }
                    R[k] = r;
                }
                dst.px[i] = R;
                continue;
            }
            // A transparent source leaves the backdrop alone and a transparent backdrop takes the
            // source as it is. Both exits also keep the divisions below away from zero.
            if (!(sa > 0)) continue;
            if (!(da > 0)) {
                dst.px[i] = S;
                continue;
            }
            // The blend formulas need plain colour, so alpha is divided out here and returns
            // through the weights in the final sum.
            float cs[3] = {S[0] / sa, S[1] / sa, S[2] / sa},
                  cb[3] = {D[0] / da, D[1] / da, D[2] / da};
            float B[3];
            if (mode <= 23) {
                for (int k = 0; k < 3; ++k) B[k] = blend_channel(mode, cb[k], cs[k]);
            } else {
                float t[3];
                switch (mode) {
                case 24: // hue
                    std::copy(cs, cs + 3, t);
                    // Saturation has to be set before luminosity, because set_sat changes the
                    // luminosity while set_lum fixes the final value.
                    set_sat(t, sat(cb));
                    set_lum(t, lum(cb));
                    break;
                case 25: // saturation
                    std::copy(cb, cb + 3, t);
                    set_sat(t, sat(cs));
                    set_lum(t, lum(cb));
                    break;
                case 26: // colour
                    std::copy(cs, cs + 3, t);
                    set_lum(t, lum(cb));
                    break;
                default: // luminosity
                    std::copy(cb, cb + 3, t);
                    set_lum(t, lum(cs));
                    break;
                }
                std::copy(t, t + 3, B);
            }
            for (int k = 0; k < 3; ++k) {
                float v = std::isnan(B[k]) ? 0 : std::clamp(B[k], 0.0f, 1.0f);
                // The parts where one layer stands alone keep its colour, and the overlap gets the
                // blended one. With both alphas at 0.5 this is 0.5*D + 0.5*S + 0.25*v, and the
                // resulting alpha is 0.75.
                R[size_t(k)] = (1 - sa) * D[size_t(k)] + (1 - da) * S[size_t(k)] + sa * da * v;
            }
            R[3] = sa + da - sa * da;
            dst.px[i] = R;
        }
    dst.dirty = b;
}

// Recursively draws the paint at p into target. Masks and layers come from depth-counted stacks in
// the scratch, so each successful push must be undone in reverse order. Once s.error is set,
// further calls return at once.
void draw_paint(Emoji_Paint_Ctx& c, int64_t p, const Emoji_Affine& t, Emoji_Layer& target) {
    Emoji_Scratch& s = *c.scratch;
    const Emoji_Face& f = *c.face;
    if (p == 0 || s.error) return;
    // Reaching a limit is an error here, whereas paint_bounds just stops and reports what it has.
    if (++s.steps > max_paint_steps || s.paint_stack.size() >= max_paint_nesting) {
        s.error = scratch_err_overflow;
        return;
    }
    // A paint already on the current path would recurse into itself, so it is skipped. Sharing a
    // paint between separate branches is fine, since it leaves the stack when its branch is done.
    if (std::find(s.paint_stack.begin(), s.paint_stack.end(), p) != s.paint_stack.end()) return;
    uint8_t fmt;
    if (!paint_inside(f, p, fmt)) return;
    // Each case must leave the switch by break: returning from inside it would skip the pop at the
    // end and make later uses of p look like a cycle.
    s.paint_stack.push_back(p);
    Box full{0, 0, s.w, s.h};
    // Draws `child` into the target through a mask over mask_box.
    auto through_mask = [&](int64_t child, float* mask, Box mask_box) {
        uint8_t cf = 0;
        // A plain fill can go straight into the target through the mask, which saves a layer.
        // Anything else may overlap itself, so it is drawn apart first and masked once as a whole.
        if (paint_inside(f, child, cf) && cf >= 2 && cf <= 9) {
            fill_paint(c, child, t, target, mask, mask_box);
            return;
        }
        Emoji_Layer* l = layer_push(s);
        if (!l) return;
        draw_paint(c, child, t, *l);
        Box b{std::max(mask_box.x0, l->dirty.x0), std::max(mask_box.y0, l->dirty.y0),
              std::min(mask_box.x1, l->dirty.x1), std::min(mask_box.y1, l->dirty.y1)};
        if (!box_empty(b)) layer_blend(target, *l, mask, b, s.w);
        --s.layer_depth;
    };
    switch (fmt) {
    case 1: {
        int64_t n = rd8(f, p + 1), first = rd32(f, p + 2);
        // Layers are painted in list order into the same target, so later ones lie on top.
        for (int64_t i = 0; i < n && !s.error; ++i)
            draw_paint(c, colr_layer_paint(f, first + i), t, target);
        break;
    }
    case 10: {
        float* mask = mask_push(s);
        if (!mask) break;
        Box mb = glyph_mask(c, rd16(f, p + 4), t, mask);
        if (!box_empty(mb)) through_mask(child_of(f, p), mask, mb);
        --s.mask_depth;
        break;
    }
    case 11: {
        uint16_t g = rd16(f, p + 1);
        int64_t root = colr_base_paint(f, g);
        if (root == 0) break;
        Font_Box cb;
        if (colr_clip_box(f, g, cb)) {
            float* mask = mask_push(s);
            if (!mask) break;
            auto a = apply(t, cb.x0, cb.y0), b = apply(t, cb.x1, cb.y0), d = apply(t, cb.x1, cb.y1),
                 e = apply(t, cb.x0, cb.y1);
            // The transformed corners are joined in ring order into a closed quadrilateral, so a
            // rotated or skewed clip box is honoured exactly and not by its bounding box.
            s.edges.clear();
            s.edges.push_back({a[0], a[1], b[0], b[1]});
            s.edges.push_back({b[0], b[1], d[0], d[1]});
            s.edges.push_back({d[0], d[1], e[0], e[1]});
            s.edges.push_back({e[0], e[1], a[0], a[1]});
            Box mb = raster_fill(s, mask);
            if (!box_empty(mb)) {
                Emoji_Layer* l = layer_push(s);
                if (l) {
                    draw_paint(c, root, t, *l);
                    Box bb{std::max(mb.x0, l->dirty.x0), std::max(mb.y0, l->dirty.y0),
                           std::min(mb.x1, l->dirty.x1), std::min(mb.y1, l->dirty.y1)};
                    if (!box_empty(bb)) layer_blend(target, *l, mask, bb, s.w);
                    --s.layer_depth;
                }
            }
            --s.mask_depth;
        } else {
            draw_paint(c, root, t, target);
        }
        break;
    }
    case 32: {
        // Both inputs get layers of their own so that the mode sees just this paint's backdrop,
        // not what the target already holds. The combined result is then laid over the target
        // normally.
        Emoji_Layer* back = layer_push(s);
        if (!back) break;
        int64_t bd = rd24(f, p + 5) ? p + rd24(f, p + 5) : 0;
        if (bd && !inside(f.colr, bd, 1)) bd = 0;
        draw_paint(c, bd, t, *back);
        Emoji_Layer* src = layer_push(s);
        if (!src) {
            // Only the backdrop layer was pushed at this point, so one level is released, not two.
            --s.layer_depth;
            break;
        }
        draw_paint(c, child_of(f, p), t, *src);
        composite(*src, *back, rd8(f, p + 4), s.w);
        Box db = box_clip(back->dirty, s.w, s.h);
        if (!box_empty(db)) layer_blend(target, *back, nullptr, db, s.w);
        s.layer_depth -= 2;
        break;
    }
    default:
        if (fmt >= 2 && fmt <= 9) {
            // Without an enclosing glyph a fill covers the whole canvas.
            fill_paint(c, p, t, target, nullptr, full);
        } else if (fmt >= 12 && fmt <= 31) {
            int64_t child;
            Emoji_Affine m;
            // m goes on the right so that it acts on the child's coordinates before the transforms
            // gathered above it.
            if (paint_transform(f, p, child, m)) draw_paint(c, child, affine_mul(t, m), target);
        }
        break;
    }
    s.paint_stack.pop_back();
}

} // namespace emoji
