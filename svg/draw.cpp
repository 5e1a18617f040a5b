// Drawing the element tree: each element's style, transform and layer, shapes filled and
// stroked (with dashes and markers), group opacity and blend modes through off-screen layers,
// use references and nested viewports. Entry points draw_content, draw_children, add_path,
// view_box_matrix. Covered by svg/test/svg_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "svg/internal.h"

namespace svg {

// Decides which tags draw renders when it meets them in the tree, and which children a switch may
// pick. Symbol is left out on purpose: draw lets it through only when a use reference passes it a
// size.
bool drawable(Tag t) {
    switch (t) {
    case Tag::A:
    case Tag::Circle:
    case Tag::Ellipse:
    case Tag::G:
    case Tag::Image:
    case Tag::Line:
    case Tag::Path:
    case Tag::Polygon:
    case Tag::Polyline:
    case Tag::Rect:
    case Tag::Svg:
    case Tag::Switch:
    case Tag::Text:
    case Tag::Use: return true;
    default: return false;
    }
}

// The tags that draw_content turns into a Path through shape_path and hands to paint_path. The
// group opacity shortcut there also relies on this test, since a shape like these may amount to a
// single paint operation.
bool basic_shape(Tag t) {
    return t == Tag::Circle || t == Tag::Ellipse || t == Tag::Line || t == Tag::Path ||
           t == Tag::Polygon || t == Tag::Polyline || t == Tag::Rect;
}

namespace {

// Nesting limits: drawing depth, use references, markers.
constexpr int64_t k_max_depth = 160;
// Caps the length of doc.use_stack, so a long chain of use elements, one pointing at the next,
// stops here even when it holds no cycle.
constexpr size_t k_max_use = 64;
// A dash list with more entries than this makes dash_values return an empty list, not a shortened
// one.
constexpr int k_max_dashes = 256;

// add_path clamps transformed coordinates to plus or minus this value, so extreme transforms
// cannot hand the rasterizer boundless numbers.
constexpr double k_coord_limit = 10000000;

void draw(Document& doc, int32_t el, const Style& parent, double use_w, double use_h);

// ---- painting a shape ----

std::vector<double> dash_values(const Document& doc, const Style& st) {
    // Reads the dash lengths in st.dash_array. One entry that is negative or does not parse
    // discards the whole list, and a list that sums to zero is dropped too, so the stroke gets
    // either a usable pattern or none.
    std::vector<double> out;
    std::string_view t = st.dash_array;
    size_t p = 0;
    double sum = 0;
    // Commas and whitespace count alike and runs of them collapse, so "5,,3" gives two values, 5
    // and 3.
    auto sep = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ','; };
    while (p < t.size()) {
        while (p < t.size() && sep(t[p])) ++p;
        size_t s = p;
        while (p < t.size() && !sep(t[p])) ++p;
        if (p == s) break;
        double v;
        if (!parse_length(doc, t.substr(s, p - s), &v, diagonal(doc), st.font_size) || v < 0 ||
            int(out.size()) == k_max_dashes)
            return {};
        out.push_back(v);
        sum += v;
    }
    // The test is written as !(sum > 0) so that a NaN sum is rejected along with zero.
    if (out.empty() || !(sum > 0)) return {};
    if (out.size() % 2) out.insert(out.end(), out.begin(), out.end());
    return out;
}

Fill_Target target_of(Document& doc) {
    Fill_Target t;
    t.pixels = doc.target;
    t.stride = doc.width;
    t.dirty = doc.target_box;
    t.mask = doc.clip_mask;
    t.work = &doc.work;
    return t;
}

void draw_markers(Document& doc, Tag tag, const Style& st, const Path& path);

} // namespace

// Paints one shape in the order given by paint_order, where 0 is fill, 1 is stroke and 2 is
// markers. A hidden shape skips its own fill and stroke but still reaches draw_markers. The path
// is in user space, and doc.ctm takes it to the target.
void paint_path(Document& doc, Tag tag, const Style& st, const Path& path) {
    if (path.empty()) return;
    for (uint8_t step : st.paint_order) {
        if (step == 0) {
            if (st.hidden || st.fill.kind == Paint_None) continue;
            Fill_Target t = target_of(doc);
            Shader sh;
            // paint_setup can refuse, so it runs before edges go into doc.raster. That raster is
            // shared by the shapes, and edges added for a paint that is then skipped would be left
            // in it. Opacity folded in by draw_content arrives here through doc.opacity_factor.
            if (!paint_setup(doc, st.fill, st, path, t, st.fill_opacity * doc.opacity_factor, sh))
                continue;
            add_path(doc.raster, path.data(), path.size(), doc.ctm);
            raster_fill(doc.raster, t, st.fill_rule == 1);
        } else if (step == 1) {
            if (st.hidden || st.stroke.kind == Paint_None || !(st.stroke_width > 0)) continue;
            Fill_Target t = target_of(doc);
            Shader sh;
            if (!paint_setup(doc, st.stroke, st, path, t, st.stroke_opacity * doc.opacity_factor,
                             sh))
                continue;
            Stroke_Params sp;
            sp.width = st.stroke_width;
            sp.cap = st.line_cap;
            sp.join = st.line_join;
            sp.miter_limit = st.miter_limit;
            sp.dashes = dash_values(doc, st);
            sp.dash_offset = st.dash_offset;
            // For a non-scaling stroke the points are moved to device space first and stroked with
            // the identity matrix, so the width and dashes are measured in device units. A width
            // of 2 stays 2 under a scale of 10, where the other branch gives 20.
            if (st.non_scaling_stroke) {
                Path dev = path;
                for (Segment& g : dev) {
                    apply(doc.ctm, g.p0[0], g.p0[1], &g.p0[0], &g.p0[1]);
                    apply(doc.ctm, g.p1[0], g.p1[1], &g.p1[0], &g.p1[1]);
                    apply(doc.ctm, g.p2[0], g.p2[1], &g.p2[0], &g.p2[1]);
                }
                stroke_path(doc.raster, dev.data(), dev.size(), Matrix{}, sp);
            } else {
                stroke_path(doc.raster, path.data(), path.size(), doc.ctm, sp);
            }
            // The flag that the fill derives from fill_rule is fixed to false here, so the shape's
            // fill rule does not affect how overlapping parts of its stroke are filled.
            raster_fill(doc.raster, t, false);
        } else if (step == 2) {
            draw_markers(doc, tag, st, path);
        }
    }
}

namespace {

// Places a marker at the vertices of the path. Each one sets up its own transform, viewport, clip
// and context paints in doc, draws the marker's children, then puts that state back, so the next
// vertex starts from the shape's own state.
void draw_markers(Document& doc, Tag tag, const Style& st, const Path& path) {
    if (tag != Tag::Line && tag != Tag::Path && tag != Tag::Polygon && tag != Tag::Polyline) return;
    if (st.marker_start.empty() && st.marker_mid.empty() && st.marker_end.empty()) return;
    // Shapes inside a marker may carry markers themselves, but only one level further. At depth 2
    // this returns, which also ends a marker whose content refers back to itself.
    if (doc.marker_depth > 1) return;
    std::vector<Marker_Vertex> vs = vertices(path.data(), path.size());
    for (size_t i = 0; i < vs.size(); ++i) {
        if (i > 0 && doc.aborted) break;
        std::string_view ref = i == 0               ? st.marker_start
                               : i + 1 == vs.size() ? st.marker_end
                                                    : st.marker_mid;
        if (ref.empty()) continue;
        int32_t m;
        if (!url_target(doc, ref, &m) || doc.xml.elements[m].tag != Tag::Marker) continue;
        const Style* ms = style_for(doc, m);
        const Xml& x = doc.xml;
        // A missing size defaults to 3. A size that is present but does not parse becomes 0, which
        // the check below turns into no marker at all.
        double mw = 3, mh = 3;
        if (!attr(x, m, prop::marker_width).empty() &&
            !parse_length(doc, attr(x, m, prop::marker_width), &mw, doc.vw, ms->font_size))
            mw = 0;
        if (!attr(x, m, prop::marker_height).empty() &&
            !parse_length(doc, attr(x, m, prop::marker_height), &mh, doc.vh, ms->font_size))
            mh = 0;
        if (!(mw > 0) || !(mh > 0)) continue;
        double s = 1;
        // Unless the units are userSpaceOnUse, the marker grows with the stroke: with a stroke
        // width of 4, a marker 3 wide covers 12 user units. A zero stroke width then leaves
        // nothing to draw.
        if (!iequals(attr(x, m, prop::marker_units), "userspaceonuse")) {
            s = st.stroke_width;
            if (!(s > 0)) continue;
        }
        double vb[4];
        bool has_vb = parse_numbers(attr(x, m, prop::view_box), vb);
        Matrix VB = has_vb
                        ? view_box_matrix(vb, attr(x, m, prop::preserve_aspect_ratio), 0, 0, mw, mh)
                        : Matrix{};
        double rx = 0, ry = 0;
        parse_length(doc, attr(x, m, prop::ref_x), &rx, doc.vw, ms->font_size);
        parse_length(doc, attr(x, m, prop::ref_y), &ry, doc.vh, ms->font_size);
        double Rx, Ry;
        // The reference point is given in view box units, so it goes through VB to reach the
        // marker's own units, in which mt is built.
        apply(VB, rx, ry, &Rx, &Ry);
        std::string_view orient = trim(attr(x, m, prop::orient));
        double theta = 0;
        if (iequals(orient, "auto")) {
            theta = vs[i].angle;
        } else if (iequals(orient, "auto-start-reverse")) {
            // Only the first vertex is turned by 180 degrees, so one arrowhead can serve both ends
            // and point outwards at the start.
            theta = vs[i].angle + (i == 0 ? 180 : 0);
        } else if (!orient.empty()) {
            size_t p = 0;
            if (!parse_number(orient, &p, &theta)) theta = 0;
        }
        Matrix saved_ctm = doc.ctm;
        double saved_vw = doc.vw, saved_vh = doc.vh;
        Clip_State clip = clip_save(doc);
        bool saved_present = doc.context_present;
        Paint saved_fill = doc.context_fill, saved_stroke = doc.context_stroke;
        double th = theta * M_PI / 180;
        Matrix mt{s * std::cos(th), s * std::sin(th), -s * std::sin(th), s * std::cos(th), 0, 0};
        // Chooses the translation so that the reference point lands exactly on the vertex after
        // scaling and rotating. With s = 2, no rotation, Rx = 3 and vertex x = 10, e is 10 - 6 =
        // 4, and 2 * 3 + 4 gives 10 again.
        mt.e = vs[i].x - (mt.a * Rx + mt.c * Ry);
        mt.f = vs[i].y - (mt.b * Rx + mt.d * Ry);
        doc.ctm = mul(doc.ctm, mt);
        if (!ms->overflow_visible) {
            if (!has_vb) {
                clip_rect(doc, 0, 0, mw, mh);
            } else if (Matrix inv; matrix_invert(VB, &inv)) {
                double x0, y0, x1, y1;
                // The clip is set in view box space, so the corners of the marker's tile are taken
                // back through VB. The min and fabs below keep the rectangle well formed if the
                // mapping swaps the corners.
                apply(inv, 0, 0, &x0, &y0);
                apply(inv, mw, mh, &x1, &y1);
                Matrix saved = doc.ctm;
                doc.ctm = mul(doc.ctm, VB);
                clip_rect(doc, std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0),
                          std::fabs(y1 - y0));
                doc.ctm = saved;
            }
        }
        if (has_vb) {
            doc.ctm = mul(doc.ctm, VB);
            doc.vw = vb[2], doc.vh = vb[3];
        } else {
            doc.vw = mw, doc.vh = mh;
        }
        doc.context_present = true;
        // Fixes a currentColor paint to the shape's colour now. The marker's content has a colour
        // of its own, and resolving the paint later against that would give context-fill and
        // context-stroke the wrong colour.
        auto plain = [&](Paint p) {
            if (p.kind == Paint_Color && p.current_color) {
                p = Paint{};
                p.kind = Paint_Color;
                std::memcpy(p.color, st.color, sizeof p.color);
            }
            return p;
        };
        doc.context_fill = plain(st.fill);
        doc.context_stroke = plain(st.stroke);
        if (!clip_empty(doc)) {
            ++doc.marker_depth;
            draw_children(doc, m, *ms);
            --doc.marker_depth;
        }
        doc.ctm = saved_ctm;
        doc.vw = saved_vw, doc.vh = saved_vh;
        clip_restore(doc, clip);
        doc.context_present = saved_present;
        doc.context_fill = saved_fill;
        doc.context_stroke = saved_stroke;
    }
}

// ---- layers ----

float blend_channel(int mode, float b, float s);

} // namespace

// Hands out a full-size, fully transparent pixel buffer, reusing a returned one where possible. A
// new one costs 4 bytes per pixel of doc.byte_budget, so 1000 by 500 takes 2,000,000. Returns null
// when the budget cannot cover it, and callers must handle that. doc.layers owns the memory.
uint32_t* layer_take(Document& doc) {
    if (!doc.free_layers.empty()) {
        uint32_t* p = doc.free_layers.back();
        doc.free_layers.pop_back();
        return p;
    }
    int64_t n = int64_t(doc.width) * doc.height;
    if (doc.byte_budget < 4 * n) return nullptr;
    doc.byte_budget -= 4 * n;
    doc.layers.emplace_back(size_t(n), 0u);
    return doc.layers.back().data();
}

// Returns a buffer to the pool. Only the pixels inside b are cleared, which saves wiping the whole
// canvas, so b must cover everything written to the layer. A pixel outside it would show up in the
// next element that takes this buffer.
void layer_give(Document& doc, uint32_t* layer, const Box& b) {
    for (int32_t y = b.y0; y < b.y1; ++y)
        std::fill(layer + size_t(y) * doc.width + b.x0, layer + size_t(y) * doc.width + b.x1, 0u);
    doc.free_layers.push_back(layer);
}

namespace {

// Blends one channel for the modes that treat channels separately. b is the backdrop and s the
// source, both with alpha divided out and in 0 to 1. Modes 12 and up need the three channels
// together and are handled in blend_pixel.
float blend_channel(int mode, float b, float s) {
    switch (mode) {
    case 1: return b * s;
    case 2: return b + s - b * s;
    case 3: return blend_channel(8, s, b); // overlay is hard-light with the layers swapped
    case 4: return std::min(b, s);
    case 5: return std::max(b, s);
    case 6:
        // The backdrop is tested first, so black stays black even under a white source, and the
        // next test keeps 1 - s from being zero. For example b = 0.25 and s = 0.5 give 0.5.
        if (b == 0) return 0;
        if (s >= 1) return 1;
        return std::min(1.f, b / (1 - s));
    case 7:
        // The mirror case: a white backdrop stays white even under black, and the s test prevents
        // a division by zero. For example b = 0.75 and s = 0.5 give 1 - 0.5 = 0.5.
        if (b >= 1) return 1;
        if (s <= 0) return 0;
        return 1 - std::min(1.f, (1 - b) / s);
    // The dark half of s multiplies by 2s and the light half screens with 2s - 1. At s = 0.5 both
    // leave b unchanged, so the two halves meet without a step.
    case 8: return s <= 0.5f ? b * 2 * s : blend_channel(2, b, 2 * s - 1);
    case 9: {
        if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
        float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
        return b + (2 * s - 1) * (d - b);
    }
    case 10: return std::fabs(b - s);
    case 11: return b + s - 2 * b * s;
    default: return s;
    }
}

// The weights add up to 1, and set_lum depends on it: adding d to the three channels raises the
// luminosity by exactly d.
float lum(const float c[3]) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

// Brings a colour back into 0 to 1 by shrinking its distance from its own luminosity, which keeps
// that luminosity. For (1.2, 0.6, 0.6) l is 0.78, the distances shrink by 0.22 / 0.42, and the
// result is about (1, 0.686, 0.686), again 0.78.
void clip_color(float c[3]) {
    float l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) {
        if (n < 0) c[i] = l + (c[i] - l) * l / (l - n);
        if (x > 1) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
    }
}

void set_lum(float c[3], float l) {
    float d = l - lum(c);
    for (int i = 0; i < 3; ++i) c[i] += d;
    clip_color(c);
}

float sat(const float c[3]) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Stretches the channels so the smallest becomes 0 and the largest s, with the middle one in
// proportion. With s = 0.3, (0.2, 0.8, 0.5) becomes (0, 0.3, 0.15).
void set_sat(float c[3], float s) {
    int mx = 0, mn = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[mx]) mx = i;
        if (c[i] < c[mn]) mn = i;
    }
    // mx equals mn only for a grey, which has no saturation to scale and would divide by zero
    // below.
    if (mx == mn) {
        c[0] = c[1] = c[2] = 0;
        return;
    }
    // The indices 0, 1 and 2 add up to 3, so subtracting the two known ones leaves the middle
    // channel.
    int md = 3 - mx - mn;
    c[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
    c[mx] = s;
    c[mn] = 0;
}

// Blends source s over backdrop d, both premultiplied with alpha in the top byte, and returns the
// same format. A fully transparent source returns d untouched, so masked-out pixels leave the
// backdrop as it was.
uint32_t blend_pixel(int mode, uint32_t s, uint32_t d) {
    uint32_t as8 = s >> 24;
    if (!as8) return d;
    float as = as8 / 255.f, ab = (d >> 24) / 255.f;
    float cs[3], cb[3], B[3];
    for (int i = 0; i < 3; ++i) {
        // Blend formulas need straight colour, so the premultiplied alpha is divided out. A
        // transparent backdrop has no colour to recover and counts as 0.
        cs[i] = as > 0 ? ((s >> (8 * i)) & 255) / (as * 255) : 0;
        cb[i] = ab > 0 ? ((d >> (8 * i)) & 255) / (ab * 255) : 0;
    }
    if (mode <= 11) {
        for (int i = 0; i < 3; ++i) B[i] = blend_channel(mode, cb[i], cs[i]);
    } else {
        // Hue and color start from the source colour, saturation and luminosity from the backdrop.
        // The steps below then replace the saturation or luminosity with the other side's.
        std::memcpy(B, mode == 12 || mode == 14 ? cs : cb, sizeof B);
        if (mode == 12) { // hue
            set_sat(B, sat(cb));
            set_lum(B, lum(cb));
        } else if (mode == 13) { // saturation
            set_sat(B, sat(cs));
            set_lum(B, lum(cb));
        } else if (mode == 14) { // color
            set_lum(B, lum(cb));
        } else { // luminosity
            set_lum(B, lum(cs));
        }
    }
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        // Three areas add up: source alone, backdrop alone, and the overlap, where the blended
        // colour applies. With an empty backdrop only as * cs is left, the plain source; with both
        // opaque only B is left. The sum is already premultiplied.
        float v = (1 - ab) * as * cs[i] + (1 - as) * ab * cb[i] + as * ab * B[i];
        v = std::isnan(v) ? 0 : std::clamp(v, 0.f, 1.f);
        out |= uint32_t(v * 255 + 0.5f) << (8 * i);
    }
    float a = std::clamp(as + ab - as * ab, 0.f, 1.f);
    return out | uint32_t(a * 255 + 0.5f) << 24;
}

// Merges the box b of a finished layer into doc.target, applying group opacity, then the mask,
// then the blend. doc.target must already point at the backdrop again, not at the layer.
void composite(Document& doc, const uint32_t* layer, const Box& b, float opacity, int blend,
               const uint8_t* mask) {
    uint32_t alpha = uint32_t(std::clamp(opacity, 0.f, 1.f) * 255 + 0.5f);
    if (alpha == 0 || b.x0 >= b.x1 || b.y0 >= b.y1) return;
    // When the backdrop is itself a layer, its dirty box has to grow by b. Otherwise the outer
    // composite would leave these pixels out and layer_give would not clear them.
    if (doc.target_box) {
        Box& t = *doc.target_box;
        if (t.x0 < t.x1 && t.y0 < t.y1)
            t = {std::min(t.x0, b.x0), std::min(t.y0, b.y0), std::max(t.x1, b.x1),
                 std::max(t.y1, b.y1)};
        else t = b;
    }
    for (int32_t y = b.y0; y < b.y1; ++y) {
        // Layer merging counts towards the same work total that draw checks, so deeply stacked
        // groups with large boxes use up the limit as well.
        doc.work += b.x1 - b.x0;
        const uint32_t* s = layer + size_t(y) * doc.width;
        uint32_t* d = doc.target + size_t(y) * doc.width;
        for (int32_t x = b.x0; x < b.x1; ++x) {
            uint32_t p = s[x];
            if (alpha != 255) p = scale_pixel(p, alpha);
            if (mask) p = scale_pixel(p, mask[size_t(y) * doc.width + x]);
            d[x] = blend ? blend_pixel(blend, p, d[x]) : over(p, d[x]);
        }
    }
}

// ---- the tree ----

} // namespace

// Builds the element's own transform, moved so that it acts around transform-origin. A transform
// that is empty or does not parse gives the identity. The origin is measured against the current
// viewport, or against the element's bounding box when transform-box asks for it and a box exists.
Matrix local_matrix(Document& doc, int32_t el, const Style& st) {
    Matrix m;
    if (st.transform.empty() || !parse_transform(st.transform, &m)) return Matrix{};
    if (st.transform_origin.empty()) return m;
    double bx = 0, by = 0, bw = doc.vw, bh = doc.vh;
    double mn[2], mx[2];
    if ((iequals(trim(st.transform_box), "fill-box") ||
         iequals(trim(st.transform_box), "stroke-box")) &&
        bbox_of(doc, el, Matrix{}, 0, mn, mx)) {
        bx = mn[0], by = mn[1], bw = mx[0] - mn[0], bh = mx[1] - mn[1];
    }
    auto coord = [&](std::string_view t, double start, double size) {
        if (iequals(t, "left") || iequals(t, "top")) return start;
        if (iequals(t, "right") || iequals(t, "bottom")) return start + size;
        if (iequals(t, "center")) return start + size / 2;
        double v;
        return parse_length(doc, t, &v, size, st.font_size) ? start + v : start;
    };
    std::vector<std::string_view> tok;
    std::string_view t = st.transform_origin;
    for (size_t p = 0; p < t.size();) {
        while (p < t.size() && is_ws(t[p])) ++p;
        size_t s = p;
        while (p < t.size() && !is_ws(t[p])) ++p;
        if (p > s) tok.push_back(t.substr(s, p - s));
    }
    double ox = 0, oy = 0;
    // A single value sets one axis and centres the other. "top" or "bottom" names the vertical
    // one; other single values go to the horizontal one.
    if (tok.size() == 1) {
        if (iequals(tok[0], "top") || iequals(tok[0], "bottom")) {
            ox = bx + bw / 2;
            oy = coord(tok[0], by, bh);
        } else {
            ox = coord(tok[0], bx, bw);
            oy = by + bh / 2;
        }
    } else if (tok.size() >= 2) {
        ox = coord(tok[0], bx, bw);
        oy = coord(tok[1], by, bh);
    }
    if (ox == 0 && oy == 0) return m;
    // Equals moving the origin to zero, applying m, and moving back, so the origin stays fixed.
    // For a scale of 2 around x = 10, e becomes 10 - 20 = -10, and x = 10 maps to 20 - 10 = 10.
    m.e += ox - m.a * ox - m.c * oy;
    m.f += oy - m.b * ox - m.d * oy;
    return m;
}

namespace {

// Draws the referenced element as if it were a child of el: it inherits from st and is shifted by
// x and y. A target already being drawn through a use is skipped, which breaks reference cycles.
void draw_use(Document& doc, int32_t el, const Style& st) {
    int32_t target;
    if (!href_target(doc, el, &target)) return;
    if (std::find(doc.use_stack.begin(), doc.use_stack.end(), target) != doc.use_stack.end())
        return;
    if (doc.use_stack.size() >= k_max_use) return;
    // A target that is el itself or contains it would reach this same use again while being drawn.
    for (int32_t p = el; p > 0; p = doc.xml.elements[p].parent)
        if (p == target) return;
    double x = 0, y = 0;
    parse_length(doc, attr(doc.xml, el, prop::x), &x, doc.vw, st.font_size);
    parse_length(doc, attr(doc.xml, el, prop::y), &y, doc.vh, st.font_size);
    doc.use_stack.push_back(target);
    Matrix saved = doc.ctm;
    doc.ctm = mul(doc.ctm, translate(x, y));
    // -1 means that no size was given. Only svg and symbol targets take one; a symbol falls back
    // to the current viewport, which also gives draw the non-negative size it needs to accept a
    // symbol.
    double w = -1, h = -1;
    Tag tt = doc.xml.elements[target].tag;
    if (tt == Tag::Svg || tt == Tag::Symbol) {
        double v;
        if (parse_length(doc, attr(doc.xml, el, prop::width), &v, doc.vw, st.font_size))
            w = std::max(v, 0.0);
        if (parse_length(doc, attr(doc.xml, el, prop::height), &v, doc.vh, st.font_size))
            h = std::max(v, 0.0);
        if (tt == Tag::Symbol) {
            if (w < 0) w = doc.vw;
            if (h < 0) h = doc.vh;
        }
    }
    draw(doc, target, st, w, h);
    doc.ctm = saved;
    doc.use_stack.pop_back();
}

// Opens a nested viewport for an svg or symbol and draws its children in it. Size comes from the
// use reference first, then the element's attributes, then the enclosing viewport, and a size that
// is not positive draws nothing.
void draw_viewport(Document& doc, int32_t el, Tag tag, const Style& st, double use_w,
                   double use_h) {
    const Xml& xml = doc.xml;
    double x = 0, y = 0, w = doc.vw, h = doc.vh, v;
    if (tag == Tag::Svg) {
        parse_length(doc, attr(xml, el, prop::x), &x, doc.vw, st.font_size);
        parse_length(doc, attr(xml, el, prop::y), &y, doc.vh, st.font_size);
    }
    if (parse_length(doc, attr(xml, el, prop::width), &v, doc.vw, st.font_size)) w = v;
    if (parse_length(doc, attr(xml, el, prop::height), &v, doc.vh, st.font_size)) h = v;
    if (use_w >= 0) w = use_w;
    if (use_h >= 0) h = use_h;
    if (!(w > 0) || !(h > 0)) return;
    double vb[4];
    bool has_vb = parse_numbers(attr(xml, el, prop::view_box), vb);
    Matrix saved = doc.ctm;
    double svw = doc.vw, svh = doc.vh;
    Clip_State clip = clip_save(doc);
    bool inside = true; // an overflow that is not visible clips to the viewport
    if (!st.overflow_visible) {
        // The clip is set before doc.ctm changes, because x, y, w and h are in the parent's
        // coordinates.
        clip_rect(doc, x, y, w, h);
        inside = !clip_empty(doc);
    }
    if (inside) {
        if (has_vb) {
            doc.ctm = mul(doc.ctm, view_box_matrix(vb, attr(xml, el, prop::preserve_aspect_ratio),
                                                   x, y, w, h));
            // Percentages in the children resolve against doc.vw and doc.vh, so these switch to
            // view box units together with the matrix.
            doc.vw = vb[2], doc.vh = vb[3];
        } else {
            doc.ctm = mul(doc.ctm, translate(x, y));
            doc.vw = w, doc.vh = h;
        }
        draw_children(doc, el, st);
    }
    doc.ctm = saved;
    doc.vw = svw, doc.vh = svh;
    clip_restore(doc, clip);
}

// Checks limits and conditions for one element, computes its style from the parent's and passes it
// to draw_content. use_w and use_h are -1 unless the call comes from a use with a size.
void draw(Document& doc, int32_t el, const Style& parent, double use_w, double use_h) {
    // Running out of operations or work sets doc.aborted, which makes draw_children stop with its
    // remaining siblings, so the whole recursion unwinds. Excess depth, in contrast, only skips
    // this element.
    if (--doc.op_budget < 0 || doc.work > k_max_work) {
        doc.aborted = true;
        return;
    }
    if (doc.depth > k_max_depth) return;
    Tag tag = doc.xml.elements[el].tag;
    if (!drawable(tag) && !(tag == Tag::Symbol && use_w >= 0)) return;
    if (!conditions_pass(doc, el)) return;
    size_t vars = doc.vars.size(), strings = doc.strings.size();
    Style st;
    style_make(st, doc, el, parent);
    if (!st.display_none) {
        ++doc.depth;
        draw_content(doc, el, tag, st, false, use_w, use_h);
        --doc.depth;
    }
    // What styling this element made goes with it: nothing drawn later points into it.
    while (doc.vars.size() > vars) doc.vars.pop_back();
    while (doc.strings.size() > strings) doc.strings.pop_back();
}

} // namespace

// Transforms a path and feeds it to the rasterizer as straight lines. Subpaths are closed even
// without a Z, as filling needs closed outlines, and segments before the first M are ignored. If
// box is given it grows to hold the transformed points, control points included, so it can be
// larger than the curve.
void add_path(Raster& r, const Segment* segs, size_t n, const Matrix& m, double* box,
              bool* box_set) {
    bool open = false;
    double cx = 0, cy = 0, sx = 0, sy = 0;
    auto tr = [&](const double p[2], double* x, double* y) {
        apply(m, p[0], p[1], x, y);
        *x = std::clamp(*x, -k_coord_limit, k_coord_limit);
        *y = std::clamp(*y, -k_coord_limit, k_coord_limit);
        if (!box) return;
        if (!*box_set) {
            box[0] = box[2] = *x, box[1] = box[3] = *y;
            *box_set = true;
        } else {
            box[0] = std::min(box[0], *x), box[1] = std::min(box[1], *y);
            box[2] = std::max(box[2], *x), box[3] = std::max(box[3], *y);
        }
    };
    for (size_t i = 0; i < n; ++i) {
        const Segment& g = segs[i];
        if (g.kind == 'M') {
            if (open) raster_line(r, cx, cy, sx, sy);
            tr(g.p0, &cx, &cy);
            sx = cx, sy = cy;
            open = true;
        } else if (!open) {
            continue;
        } else if (g.kind == 'L') {
            double x, y;
            tr(g.p0, &x, &y);
            raster_line(r, cx, cy, x, y);
            cx = x, cy = y;
        } else if (g.kind == 'C') {
            double x1, y1, x2, y2, x3, y3;
            tr(g.p0, &x1, &y1);
            tr(g.p1, &x2, &y2);
            tr(g.p2, &x3, &y3);
            double maxy = std::max({cy, y1, y2, y3}), miny = std::min({cy, y1, y2, y3});
            double maxx = std::max({cx, x1, x2, x3}), minx = std::min({cx, x1, x2, x3});
            // A curve lies within the hull of its four points, so one wholly to one side of the
            // clip is not visible. A single line still replaces it: its start and end keep the
            // outline closed and the coverage beside it right.
            if (maxy <= r.clip_ymin || miny >= r.clip_ymax || maxx <= r.clip_xmin ||
                minx >= r.clip_xmax) {
                raster_line(r, cx, cy, x3, y3);
            } else {
                double ax = cx - 2 * x1 + x2, ay = cy - 2 * y1 + y2, bx = x1 - 2 * x2 + x3,
                       by = y1 - 2 * y2 + y3;
                // The larger second difference shows how far the curve strays from an evenly paced
                // line. The number of pieces grows with the square root of its length, from 1 for
                // a straight, even curve up to 512.
                double dd = std::max(ax * ax + ay * ay, bx * bx + by * by);
                int k = std::clamp(int(std::sqrt(k_flatten * std::sqrt(dd))) + 1, 1, 512);
                double px = cx, py = cy;
                for (int j = 1; j < k; ++j) {
                    double t = double(j) / k, u = 1 - t;
                    double qx =
                        u * u * u * cx + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
                    double qy =
                        u * u * u * cy + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
                    raster_line(r, px, py, qx, qy);
                    px = qx, py = qy;
                }
                // The last piece ends on the exact end point rather than a computed one, so
                // rounding leaves no gap before the next segment.
                raster_line(r, px, py, x3, y3);
            }
            cx = x3, cy = y3;
        } else if (g.kind == 'Z') {
            raster_line(r, cx, cy, sx, sy);
            cx = sx, cy = sy;
        }
    }
    if (open) raster_line(r, cx, cy, sx, sy);
}

// Maps view box vb onto the rectangle x, y, w, h following preserveAspectRatio, with xMidYMid meet
// as the default. For a box of 0 0 100 50 in 200 by 200 the scales are 2 and 4; meet takes 2, the
// content is 100 high, and the spare 100 is halved, moving it down by 50.
Matrix view_box_matrix(const double vb[4], std::string_view par, double x, double y, double w,
                       double h) {
    double sx = w / vb[2], sy = h / vb[3];
    std::string_view align = "xMidYMid";
    bool slice = false;
    for (size_t p = 0; p < par.size();) {
        while (p < par.size() && is_ws(par[p])) ++p;
        size_t s = p;
        while (p < par.size() && !is_ws(par[p])) ++p;
        std::string_view tok = par.substr(s, p - s);
        if (tok.empty() || tok == "defer") continue;
        if (tok == "meet") slice = false;
        else if (tok == "slice") slice = true;
        else align = tok;
    }
    if (align == "none") return {sx, 0, 0, sy, x - vb[0] * sx, y - vb[1] * sy};
    double s = slice ? std::max(sx, sy) : std::min(sx, sy);
    // 0 / 0 gives NaN. std::min and std::max return their first argument when a comparison with
    // NaN fails, so a NaN sy already yields sx, and only a NaN sx needs this line.
    if (std::isnan(sx)) s = sy;
    double dx = w - vb[2] * s, dy = h - vb[3] * s;
    auto has = [&](const char* k) { return align.find(k) != std::string_view::npos; };
    double tx = has("xMid") ? dx / 2 : has("xMax") ? dx : 0;
    double ty = has("YMid") ? dy / 2 : has("YMax") ? dy : 0;
    return {s, 0, 0, s, x + tx - s * vb[0], y + ty - s * vb[1]};
}

// Draws the child elements in document order, so later ones cover earlier ones. Text runs are
// passed over here.
void draw_children(Document& doc, int32_t el, const Style& st) {
    for (int32_t c = doc.xml.elements[el].first_child; c >= 0;
         c = doc.xml.elements[c].next_sibling) {
        if (doc.xml.elements[c].tag == Tag::Text_Run) continue;
        draw(doc, c, st, -1, -1);
        if (doc.aborted) return;
    }
}

// Draws one styled element: transform and clip first, then a layer if needed, then the content by
// tag, then the merge into the previous target. Changes to doc are undone before it returns, and
// an early return added between must do the same.
void draw_content(Document& doc, int32_t el, Tag tag, const Style& st, bool is_root, double use_w,
                  double use_h) {
    Matrix L = local_matrix(doc, el, st);
    // A transform that flattens the plane to a line or point leaves no area to paint. Nothing has
    // been saved yet, so a bare return is enough.
    if (std::fabs(L.a * L.d - L.b * L.c) < 1e-12) return;
    Matrix saved_ctm = doc.ctm;
    Clip_State clip = clip_save(doc);
    doc.ctm = mul(doc.ctm, L);
    if (!st.clip_path.empty()) {
        // Runs after the element's transform has joined doc.ctm, so the clip path is placed in the
        // element's own coordinates.
        apply_clip(doc, st.clip_path, el, 0);
        if (clip_empty(doc)) {
            doc.ctm = saved_ctm;
            clip_restore(doc, clip);
            return;
        }
    }
    // Stays -1 unless the reference leads to a filter element, and also once filters are nested
    // too deeply. Later tests read filter >= 0 as "has a filter".
    int32_t filter = -1;
    if (!st.filter.empty() && doc.filter_depth <= 3 &&
        !(url_target(doc, st.filter, &filter) && doc.xml.elements[filter].tag == Tag::Filter))
        filter = -1;
    bool fold = false, need_layer = filter >= 0;
    if (st.opacity < 1) {
        // Opacity can go straight into the paint only when the shape is painted once. With both
        // fill and stroke at 0.5, the fill would show through the inner half of the stroke, so
        // these, marked shapes and groups go through a layer.
        bool both =
            st.fill.kind != Paint_None && st.stroke.kind != Paint_None && st.stroke_width > 0;
        bool markers = !st.marker_start.empty() || !st.marker_mid.empty() || !st.marker_end.empty();
        if (!is_root && filter < 0 &&
            ((basic_shape(tag) && !markers && !both) || tag == Tag::Image))
            fold = true;
        else need_layer = true;
    }
    const uint8_t* mask = build_mask(doc, el, st);
    // A mask or blend mode overrides the shortcut. The layer branch below then sets the factor to
    // 1, so opacity is applied once, in composite.
    if (mask || st.blend_mode != 0) need_layer = true;
    uint32_t* layer = nullptr;
    uint32_t* saved_target = doc.target;
    Box* saved_box = doc.target_box;
    Box box;
    float saved_factor = doc.opacity_factor;
    if (need_layer) {
        layer = layer_take(doc);
        if (layer) {
            doc.target = layer;
            doc.target_box = &box;
            doc.opacity_factor = 1;
        } else {
            // Without a layer the element paints straight onto the current target. The mask,
            // filter and blend mode need the separate pixels, so they are not applied.
            doc.opacity_factor = st.opacity;
            mask = nullptr;
        }
    } else {
        doc.opacity_factor = fold ? st.opacity : 1;
    }
    if (is_root) {
        // The root goes directly to its children instead of through draw_viewport, which handles
        // nested svg elements.
        draw_children(doc, el, st);
    } else if (tag == Tag::A || tag == Tag::G) {
        draw_children(doc, el, st);
    } else if (basic_shape(tag)) {
        Path path;
        path.reserve(16);
        if (shape_path(doc, el, tag, st, path)) paint_path(doc, tag, st, path);
    } else if (tag == Tag::Image) {
        draw_image(doc, el, st);
    } else if (tag == Tag::Text) {
        draw_text(doc, el, st);
    } else if (tag == Tag::Use) {
        draw_use(doc, el, st);
    } else if (tag == Tag::Svg || tag == Tag::Symbol) {
        draw_viewport(doc, el, tag, st, use_w, use_h);
    } else if (tag == Tag::Switch) {
        // Only the first child that can be drawn and meets its conditions is shown, hence the
        // break.
        for (int32_t c = doc.xml.elements[el].first_child; c >= 0;
             c = doc.xml.elements[c].next_sibling) {
            Tag ct = doc.xml.elements[c].tag;
            if (drawable(ct) && conditions_pass(doc, c)) {
                draw(doc, c, st, -1, -1);
                break;
            }
        }
    }
    doc.opacity_factor = saved_factor;
    if (layer) {
        if (filter >= 0) {
            ++doc.filter_depth;
            // The filter runs on the finished layer before opacity, mask and blending, which
            // composite applies afterwards.
            apply_filter(doc, filter, el, st, layer, box);
            --doc.filter_depth;
        }
        // Has to come before composite, which writes to doc.target and widens doc.target_box. The
        // layer is given back last, because its pixels are read until then.
        doc.target = saved_target;
        doc.target_box = saved_box;
        composite(doc, layer, box, st.opacity, st.blend_mode, mask);
        layer_give(doc, layer, box);
    }
    doc.ctm = saved_ctm;
    clip_restore(doc, clip);
}

} // namespace svg
