// Paints: a fill or stroke paint resolved into one premultiplied colour or a shader (linear or
// radial gradient through a 1,024-entry colour table), and the shading of a run of pixels.
// Entry points paint_setup, shade_span. Covered by svg/test/svg_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "svg/internal.h"

namespace svg {
namespace {

// Gradients inherit through href chains of at most this many elements.
constexpr int k_max_chain = 16;
// Further stops under the same element are ignored, so the last one kept supplies the end colour.
constexpr int k_max_stops = 2048;
// shade_span indexes with a literal 1023, so a change of size here has to be made there as well.
constexpr int k_table = 1024;

// el[0] is the paint server itself and the rest are its href targets, nearest first.
struct Chain {
    int32_t el[k_max_chain];
    int n = 0;
};

bool is_server(Tag t) {
    return t == Tag::Linear_Gradient || t == Tag::Radial_Gradient || t == Tag::Pattern;
}

// Follows links until one has no target, leads to something other than a paint server, fills the
// chain or returns to an element already listed. With a linking to b and b back to a, the result
// is a, b.
Chain href_chain(const Document& doc, int32_t start) {
    Chain c;
    c.el[c.n++] = start;
    for (;;) {
        int32_t t;
        if (!href_target(doc, c.el[c.n - 1], &t)) break;
        if (!is_server(doc.xml.elements[t].tag) || c.n >= k_max_chain) break;
        if (std::find(c.el, c.el + c.n, t) != c.el + c.n) break;
        c.el[c.n++] = t;
    }
    return c;
}

// The element nearest the start of the chain wins. Tag::Other as filter accepts each element,
// while another tag skips those of a different kind. On a miss the output is emptied, which lets
// callers ignore the result and parse an empty value as the default.
bool chain_attr(const Document& doc, const Chain& c, uint8_t id, Tag filter,
                std::string_view* out) {
    for (int i = 0; i < c.n; ++i) {
        if (filter != Tag::Other && doc.xml.elements[c.el[i]].tag != filter) continue;
        if (has_attr(doc.xml, c.el[i], id)) {
            *out = attr(doc.xml, c.el[i], id);
            return true;
        }
    }
    *out = {};
    return false;
}

// Builds the colour table on first use and caches it by element index. The chain follows from g
// alone, so g is enough as a key. Shaders keep a pointer into the entry's table, so the entry has
// to outlive them.
const Gradient_Entry& gradient_lut(Document& doc, int32_t g, const Chain& chain) {
    auto it = doc.gradients.find(g);
    if (it != doc.gradients.end()) return it->second;
    struct Stop {
        float off, c[4];
    };
    std::vector<Stop> stops;
    // Stops are not merged along the chain: the first element that has any supplies them all.
    for (int i = 0; i < chain.n && stops.empty(); ++i) {
        for (int32_t ch = doc.xml.elements[chain.el[i]].first_child; ch >= 0;
             ch = doc.xml.elements[ch].next_sibling) {
            if (doc.xml.elements[ch].tag != Tag::Stop) continue;
            if (int(stops.size()) >= k_max_stops) break;
            const Style* st = style_for(doc, ch);
            Stop s;
            // The current colour brings its own alpha, which multiplies the stop's: 0.5 and 0.5
            // give 0.25.
            if (st->stop_current_color) {
                std::memcpy(s.c, st->color, 3 * sizeof(float));
                s.c[3] = st->stop_color[3] * st->color[3];
            } else {
                std::memcpy(s.c, st->stop_color, sizeof s.c);
            }
            std::string_view o = trim(attr(doc.xml, ch, prop::offset));
            double v = 0;
            size_t p = 0;
            // "50%" and "0.5" both give 0.5; an offset that does not parse counts as 0.
            if (parse_number(o, &p, &v)) {
                if (p < o.size() && o[p] == '%') v /= 100;
            } else {
                v = 0;
            }
            float fo = std::clamp(float(v), 0.f, 1.f);
            // std::clamp hands NaN through, so it needs this separate test.
            if (std::isnan(fo)) fo = 0;
            // Offsets may not run backwards: 0.6 followed by 0.3 becomes 0.6 and 0.6, a hard edge.
            // The table search below relies on this order.
            if (!stops.empty()) fo = std::max(fo, stops.back().off);
            s.off = fo;
            stops.push_back(s);
        }
    }
    Gradient_Entry e;
    // The count steers gradient_setup: 0 paints nothing, 1 paints a flat colour, and only 2 or
    // more have a table.
    e.stops = int(stops.size());
    if (!stops.empty()) std::memcpy(e.last, stops.back().c, sizeof e.last);
    if (stops.size() >= 2) {
        e.table.resize(k_table);
        for (int i = 0; i < k_table; ++i) {
            float t = float(i) / float(k_table - 1);
            // Finds the first stop strictly beyond t, starting at 1 so that j - 1 is valid. Where
            // several stops share an offset, entries past it blend from the last of them.
            size_t j = 1;
            while (j < stops.size() && !(stops[j].off > t)) ++j;
            float c[4];
            if (j == stops.size()) {
                std::memcpy(c, stops.back().c, sizeof c);
            } else {
                const Stop& a = stops[j - 1];
                const Stop& b = stops[j];
                // True only at or before the first stop, whose colour is extended back to 0.
                // Otherwise a.off < t < b.off, so the division below cannot be by zero. Stops at
                // 0.2 and 0.8 with t = 0.5 give f = 0.5.
                if (a.off >= t) {
                    std::memcpy(c, a.c, sizeof c);
                } else {
                    float f = (t - a.off) / (b.off - a.off);
                    for (int k = 0; k < 4; ++k) c[k] = a.c[k] + (b.c[k] - a.c[k]) * f;
                }
            }
            e.table[i] = pack_colour(c, 1);
        }
    }
    return doc.gradients.emplace(g, std::move(e)).first->second;
}

// Returns false when there is nothing visible to paint. The negated comparison also turns away a
// NaN alpha. The shader is not touched here, as paint_setup has already cleared it.
bool solid(Fill_Target& t, const float c[4], float opacity) {
    if (!(c[3] * opacity > 0)) return false;
    t.colour = pack_colour(c, opacity);
    return true;
}

// Ends in one of three ways: false for nothing to paint, a flat last-stop colour for degenerate
// geometry, or a filled shader. The shader lives in the caller's sh, which must last as long as t
// is used.
bool gradient_setup(Document& doc, int32_t g, const Style& style, const Path& path, Fill_Target& t,
                    float opacity, Shader& sh) {
    Chain chain = href_chain(doc, g);
    double mn[2], mx[2];
    // The identity matrix keeps the box in user space; doc.ctm is applied later, in G.
    path_bbox(path.data(), path.size(), Matrix{}, mn, mx);
    double size[2] = {mx[0] - mn[0], mx[1] - mn[1]};
    std::string_view v;
    chain_attr(doc, chain, prop::gradient_units, Tag::Other, &v);
    bool bbox = !iequals(trim(v), "userspaceonuse");
    // A box without width or height, such as that of a horizontal line, cannot carry box-relative
    // units, so nothing is painted.
    if (bbox && (!(size[0] > 0) || !(size[1] > 0))) return false;
    Matrix gt;
    if (chain_attr(doc, chain, prop::gradient_transform, Tag::Other, &v)) parse_transform(v, &gt);
    chain_attr(doc, chain, prop::spread_method, Tag::Other, &v);
    v = trim(v);
    uint8_t spread = iequals(v, "reflect") ? 1 : iequals(v, "repeat") ? 2 : 0;
    const Gradient_Entry& e = gradient_lut(doc, g, chain);
    if (e.stops == 0) return false;
    // D is the reference length for radii. A 300 by 400 viewport gives about 353.6, and box units
    // give 1.
    double W = bbox ? 1 : doc.vw, H = bbox ? 1 : doc.vh, D = std::sqrt((W * W + H * H) / 2);
    double fs = style.font_size;
    Tag own = doc.xml.elements[g].tag;
    // Geometry is taken only from chain elements of the gradient's own kind, whereas units,
    // transform, spread and stops may come from either kind.
    auto get = [&](uint8_t id, double def, double base) {
        std::string_view s;
        chain_attr(doc, chain, id, own, &s);
        return paint_length(doc, s, bbox, def, base, fs);
    };
    bool linear = own == Tag::Linear_Gradient;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, cx = 0, cy = 0, r = 0, fx = 0, fy = 0, fr = 0;
    bool degenerate = e.stops == 1;
    if (linear) {
        x1 = get(prop::x1, 0, W);
        y1 = get(prop::y1, 0, H);
        x2 = get(prop::x2, W, W);
        y2 = get(prop::y2, 0, H);
        if (x1 == x2 && y1 == y2) degenerate = true;
    } else {
        cx = get(prop::cx, 0.5 * W, W);
        cy = get(prop::cy, 0.5 * H, H);
        r = get(prop::r, 0.5 * D, D);
        // The focal point defaults to the resolved centre, so cx and cy must be read first.
        fx = get(prop::fx, cx, W);
        fy = get(prop::fy, cy, H);
        fr = std::max(get(prop::fr, 0, D), 0.0);
        if (r < 0) return false;
        double vx = fx - cx, vy = fy - cy, vl = std::hypot(vx, vy);
        // Pulls a focal point on or outside the circle to just inside it. With centre 0, r = 10
        // and fx = 20, fx becomes 9.99.
        if (vl > 0 && vl >= r) {
            fx = cx + vx * (0.999 * r / vl);
            fy = cy + vy * (0.999 * r / vl);
        }
        if (r == 0) degenerate = true;
    }
    if (degenerate) return solid(t, e.last, opacity);
    if (!(opacity > 0)) return false;
    Matrix B = bbox ? Matrix{size[0], 0, 0, size[1], mn[0], mn[1]} : Matrix{};
    // Maps gradient space to device space: gradient transform first, then the box, then the canvas
    // matrix. The shader needs the inverse, to go from pixels back to the gradient.
    Matrix G = mul(mul(doc.ctm, B), gt);
    Matrix I;
    if (!matrix_invert(G, &I) || !matrix_finite(I)) return solid(t, e.last, opacity);
    sh = Shader{};
    sh.kind = linear ? 0 : 1;
    sh.spread = spread;
    sh.alpha = int32_t(std::clamp(opacity, 0.f, 1.f) * 255 + 0.5f);
    sh.table = e.table.data();
    sh.matrix = I;
    if (linear) {
        double dx = x2 - x1, dy = y2 - y1, L = dx * dx + dy * dy;
        // Folds the inverse matrix and the projection onto the gradient vector into one affine
        // function of the device position. With an identity matrix and a vector from (10,0) to
        // (110,0), linear_cx is 0.01 and linear_c0 is -0.1, so X = 60 gives t = 0.5.
        sh.linear_cx = (I.a * dx + I.b * dy) / L;
        sh.linear_cy = (I.c * dx + I.d * dy) / L;
        sh.linear_c0 = ((I.e - x1) * dx + (I.f - y1) * dy) / L;
        // A tiny vector can make L underflow and these values infinite or NaN; the negated tests
        // catch both.
        if (!(std::fabs(sh.linear_cx) < 1e12) || !(std::fabs(sh.linear_c0) < 1e12) ||
            !(std::fabs(sh.linear_cy) < 1e12))
            return solid(t, e.last, opacity);
    } else {
        // Describes a family of circles running from the focal circle at t = 0 to the outer one at
        // t = 1. radial_a is the quadratic's leading coefficient, the same for each pixel.
        sh.focal[0] = fx, sh.focal[1] = fy;
        sh.centre_offset[0] = cx - fx, sh.centre_offset[1] = cy - fy;
        sh.focal_radius = fr;
        sh.radius_delta = r - fr;
        sh.radial_a = (cx - fx) * (cx - fx) + (cy - fy) * (cy - fy) - (r - fr) * (r - fr);
    }
    t.shader = &sh;
    return true;
}

// Renders a pattern's content once per tile size into a tile of device resolution and paints
// with it through a wrapping image shader.
bool pattern_setup(Document& doc, int32_t pat, const Style& style, const Path& path, Fill_Target& t,
                   float opacity, Shader& sh) {
    // Tile content can itself use patterns, even this one, so drawing recurses. Depths 0 to 2 are
    // accepted and a fourth nested level paints nothing.
    if (doc.pattern_depth > 2) return false;
    Chain chain = href_chain(doc, pat);
    double mn[2], mx[2];
    path_bbox(path.data(), path.size(), Matrix{}, mn, mx);
    double size[2] = {mx[0] - mn[0], mx[1] - mn[1]};
    std::string_view v;
    chain_attr(doc, chain, prop::pattern_units, Tag::Other, &v);
    bool bbox_units = !iequals(trim(v), "userspaceonuse");
    chain_attr(doc, chain, prop::pattern_content_units, Tag::Other, &v);
    // The defaults differ: without attributes the tile rectangle is relative to the box, but its
    // content is in user space.
    bool bbox_content = iequals(trim(v), "objectboundingbox");
    if (bbox_units && (!(size[0] > 0) || !(size[1] > 0))) return false;
    double W = bbox_units ? 1 : doc.vw, H = bbox_units ? 1 : doc.vh;
    auto get = [&](uint8_t id, double base) {
        std::string_view s2;
        chain_attr(doc, chain, id, Tag::Other, &s2);
        return paint_length(doc, s2, bbox_units, 0, base, style.font_size);
    };
    double x = get(prop::x, W), y = get(prop::y, H), w = get(prop::width, W),
           h = get(prop::height, H);
    // Turns box fractions into user units: a width of 0.25 on a box 200 wide becomes 50.
    if (bbox_units) {
        x = x * size[0] + mn[0];
        y = y * size[1] + mn[1];
        w *= size[0];
        h *= size[1];
    }
    if (!(w > 0) || !(h > 0)) return false;
    Matrix pt;
    if (chain_attr(doc, chain, prop::pattern_transform, Tag::Other, &v)) parse_transform(v, &pt);
    int32_t content = -1;
    // Content comes whole from the nearest chain element with a child other than a text run.
    for (int i = 0; i < chain.n && content < 0; ++i)
        for (int32_t c = doc.xml.elements[chain.el[i]].first_child; c >= 0;
             c = doc.xml.elements[c].next_sibling)
            if (doc.xml.elements[c].tag != Tag::Text_Run) {
                content = chain.el[i];
                break;
            }
    if (content < 0) return false;
    Matrix P = mul(mul(doc.ctm, pt), translate(x, y));
    auto side = [](double v2) { return int32_t(std::clamp(std::ceil(v2), 1.0, 4096.0)); };
    // The column lengths of P are its scale along each axis, so the tile gets about one texel per
    // device pixel: w = 10 at scale 2.5 gives 25.
    int32_t tw = side(std::hypot(P.a, P.b) * w), th = side(std::hypot(P.c, P.d) * h);
    // The box size takes part only when the content scales with it. The tile's position is left
    // out, since the shader matrix accounts for it.
    auto key = std::make_tuple(pat, tw, th, bbox_content ? float(size[0]) : 0.f,
                               bbox_content ? float(size[1]) : 0.f);
    auto it = doc.tiles.find(key);
    if (it == doc.tiles.end()) {
        // Charged before allocating, and only on a cache miss. The largest tile, 4096 by 4096,
        // costs 67,108,864 bytes.
        int64_t bytes = 4 * int64_t(tw) * th;
        if (doc.byte_budget < bytes) return false;
        doc.byte_budget -= bytes;
        std::vector<uint32_t> tile(size_t(tw) * size_t(th), 0);
        double vb[4];
        Matrix C;
        double vw2 = w, vh2 = h;
        // A usable view box overrides box-relative content units, and its size becomes the
        // viewport for lengths inside the tile.
        if (chain_attr(doc, chain, prop::view_box, Tag::Other, &v) && parse_numbers(v, vb)) {
            std::string_view par;
            chain_attr(doc, chain, prop::preserve_aspect_ratio, Tag::Other, &par);
            C = view_box_matrix(vb, par, 0, 0, w, h);
            vw2 = vb[2], vh2 = vb[3];
        } else if (bbox_content) {
            C = scale(size[0], size[1]);
            vw2 = vh2 = 1;
        }
        // Draw the content as its own small canvas, with the canvas state put aside.
        Raster saved_raster = std::move(doc.raster);
        // Each field put aside here must be restored after draw_children; a return in between
        // would leave the document drawing into the tile.
        int32_t saved_w = doc.width, saved_h = doc.height;
        uint32_t* saved_target = doc.target;
        Box* saved_box = doc.target_box;
        Matrix saved_ctm = doc.ctm;
        double saved_vw = doc.vw, saved_vh = doc.vh;
        const uint8_t* saved_mask = doc.clip_mask;
        int saved_in_use = doc.masks_in_use;
        float saved_factor = doc.opacity_factor;
        std::vector<uint32_t*> saved_free = std::move(doc.free_layers);
        std::deque<std::vector<uint8_t>> saved_pool = std::move(doc.mask_pool);
        // Clearing ensures an empty start, whatever the moves left behind.
        doc.free_layers.clear();
        doc.mask_pool.clear();
        raster_make(doc.raster, tw, th);
        doc.width = tw;
        doc.height = th;
        doc.target = tile.data();
        doc.target_box = nullptr;
        // Uses the rounded tile size, so the cell fills its pixels exactly: w = 10 at scale 1.25
        // gives 13 pixels and a factor of 1.3.
        doc.ctm = mul(scale(tw / w, th / h), C);
        doc.vw = vw2;
        doc.vh = vh2;
        doc.clip_mask = nullptr;
        doc.masks_in_use = 0;
        doc.opacity_factor = 1;
        ++doc.pattern_depth;
        // Passes the style of the element that owns the content, not that of the shape being
        // painted.
        draw_children(doc, content, *style_for(doc, content));
        --doc.pattern_depth;
        doc.raster = std::move(saved_raster);
        doc.width = saved_w;
        doc.height = saved_h;
        doc.target = saved_target;
        doc.target_box = saved_box;
        doc.ctm = saved_ctm;
        doc.vw = saved_vw;
        doc.vh = saved_vh;
        doc.clip_mask = saved_mask;
        doc.masks_in_use = saved_in_use;
        doc.opacity_factor = saved_factor;
        doc.free_layers = std::move(saved_free);
        doc.mask_pool = std::move(saved_pool);
        // The iterator is set only after drawing, because nested patterns may have added tiles of
        // their own.
        it = doc.tiles.emplace(key, std::move(tile)).first;
    }
    Matrix inv;
    if (!matrix_invert(P, &inv) || !matrix_finite(inv)) return false;
    sh = Shader{};
    sh.kind = 2;
    sh.tile = 1;
    sh.alpha = int32_t(std::clamp(opacity, 0.f, 1.f) * 255 + 0.5f);
    // Takes a device position back into the pattern cell, then to tile pixels.
    sh.matrix = mul(scale(tw / w, th / h), inv);
    sh.pixels = it->second.data();
    sh.width = tw;
    sh.height = th;
    t.shader = &sh;
    return true;
}

} // namespace

// A false result means draw nothing. On true, a null t.shader means the flat t.colour applies.
// Clearing the shader first keeps one from an earlier paint from being taken for the result.
bool paint_setup(Document& doc, const Paint& paint_in, const Style& style, const Path& path,
                 Fill_Target& t, float opacity, Shader& sh) {
    t.shader = nullptr;
    const Paint* paint = &paint_in;
    if (paint->kind == Context_Fill || paint->kind == Context_Stroke) {
        if (!doc.context_present) return false;
        paint = paint->kind == Context_Fill ? &doc.context_fill : &doc.context_stroke;
        // Context paints are resolved by one step only, so they cannot refer to each other in a
        // loop.
        if (paint->kind == Context_Fill || paint->kind == Context_Stroke) return false;
    }
    if (paint->kind == Paint_Color)
        return solid(t, paint->current_color ? style.color : paint->color, opacity);
    if (paint->kind != Paint_Url) return false;
    // The fallback serves only a reference that leads to no gradient or pattern. Once one is
    // found, its result stands, even when it is false.
    if (paint->url.size() >= 2 && paint->url[0] == '#') {
        auto it = doc.ids.find(paint->url.substr(1));
        if (it != doc.ids.end()) {
            Tag tag = doc.xml.elements[it->second].tag;
            if (tag == Tag::Linear_Gradient || tag == Tag::Radial_Gradient)
                return gradient_setup(doc, it->second, style, path, t, opacity, sh);
            if (tag == Tag::Pattern)
                return pattern_setup(doc, it->second, style, path, t, opacity, sh);
        }
    }
    if (paint->fallback_kind == 2) return solid(t, style.color, opacity);
    if (paint->fallback_kind == 1) return solid(t, paint->fallback, opacity);
    return false;
}

namespace {

// The remainder takes the sign of v, hence the correction: -1 with size 8 gives 7 when tiled, and
// 0 when clamped.
int32_t wrap_or_clamp(int64_t v, int32_t size, bool tile) {
    if (tile) {
        int64_t m = v % size;
        return int32_t(m < 0 ? m + size : m);
    }
    return int32_t(std::clamp<int64_t>(v, 0, size - 1));
}

uint32_t image_pixel(const Shader& s, double X, double Y) {
    double px, py;
    apply(s.matrix, X, Y, &px, &py);
    bool tile = s.tile != 0;
    // The clamp keeps huge coordinates within the range of int64_t.
    auto floor64 = [](double v) { return int64_t(std::floor(std::clamp(v, -1e15, 1e15))); };
    if (s.nearest)
        return s.pixels[size_t(wrap_or_clamp(floor64(py), s.height, tile)) * size_t(s.width) +
                        size_t(wrap_or_clamp(floor64(px), s.width, tile))];
    if (tile) {
        // Reduces the position to a single tile before the fraction is taken, which keeps
        // precision far from the origin.
        px -= std::floor(px / s.width) * s.width;
        py -= std::floor(py / s.height) * s.height;
    }
    // Texel centres lie at half units, so px = 3.5 reads texel 3 alone, with a weight of 0 for its
    // neighbour.
    double fx = px - 0.5, fy = py - 0.5;
    int64_t x0 = floor64(fx), y0 = floor64(fy);
    uint32_t wx = uint32_t((fx - double(x0)) * 255), wy = uint32_t((fy - double(y0)) * 255);
    int32_t c0 = wrap_or_clamp(x0, s.width, tile), c1 = wrap_or_clamp(x0 + 1, s.width, tile);
    int32_t r0 = wrap_or_clamp(y0, s.height, tile), r1 = wrap_or_clamp(y0 + 1, s.height, tile);
    auto at = [&](int32_t c, int32_t r) {
        return s.pixels[size_t(r) * size_t(s.width) + size_t(c)];
    };
    uint32_t p00 = at(c0, r0), p10 = at(c1, r0), p01 = at(c0, r1), p11 = at(c1, r1), out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        uint32_t h0 = div255(((p00 >> sh) & 255) * (255 - wx)) + div255(((p10 >> sh) & 255) * wx);
        uint32_t h1 = div255(((p01 >> sh) & 255) * (255 - wx)) + div255(((p11 >> sh) & 255) * wx);
        // The two parts are rounded separately; the cap stops a sum above 255 from carrying into
        // the next channel.
        out |= std::min(255u, div255(h0 * (255 - wy)) + div255(h1 * wy)) << sh;
    }
    return out;
}

} // namespace

// Fills out with n pixels of row y starting at x, sampling at pixel centres. The caller provides
// room for n values.
void shade_span(const Shader& s, int32_t x, int32_t y, int32_t n, uint32_t* out) {
    double Y = y + 0.5;
    if (s.kind == 2) {
        for (int32_t i = 0; i < n; ++i) out[i] = image_pixel(s, x + i + 0.5, Y);
        if (s.alpha < 255)
            for (int32_t i = 0; i < n; ++i) out[i] = scale_pixel(out[i], uint32_t(s.alpha));
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        double X = x + i + 0.5;
        double t;
        if (s.kind == 0) {
            t = s.linear_cx * X + s.linear_cy * Y + s.linear_c0;
        } else {
            double px, py;
            apply(s.matrix, X, Y, &px, &py);
            double dx = px - s.focal[0], dy = py - s.focal[1];
            // A, B and C belong to A*t*t - 2*B*t + C = 0, which holds for the circles passing
            // through this pixel.
            double B =
                dx * s.centre_offset[0] + dy * s.centre_offset[1] + s.focal_radius * s.radius_delta;
            double C = dx * dx + dy * dy - s.focal_radius * s.focal_radius;
            double A = s.radial_a;
            // With A near 0 the equation is linear, and dividing by A would blow up.
            if (std::fabs(A) < 1e-12) {
                t = B == 0 ? 0 : C / (2 * B);
            } else {
                double disc = B * B - A * C;
                // No circle of the family reaches this pixel, so it stays transparent.
                if (disc < 0) {
                    out[i] = 0;
                    continue;
                }
                // Both forms pick the larger root. For concentric circles with r = 10 and a focal
                // radius of 0, a pixel 5 from the centre has A = -100, B = 0, C = 25, so t = 0.5.
                t = A > 0 ? (B + std::sqrt(disc)) / A : (B - std::sqrt(disc)) / A;
            }
        }
        double u;
        if (s.spread == 0) {
            u = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
        } else if (!(std::fabs(t) < 1e15)) {
            // NaN and values too large to hold a useful fraction take the first table entry.
            u = 0;
        } else {
            double w = std::floor(t);
            u = t - w;
            // Odd periods run backwards when reflecting: t = 1.25 gives 0.75 and t = -0.25 gives
            // 0.25. Repeating would give 0.25 and 0.75.
            if (s.spread == 1 && std::fmod(w, 2) != 0) u = 1 - u;
        }
        // u lies within 0 to 1 here, so the rounded index stays within 0 to 1023.
        out[i] = s.table[int(u * 1023 + 0.5)];
    }
    if (s.alpha < 255)
        for (int32_t i = 0; i < n; ++i) out[i] = scale_pixel(out[i], uint32_t(s.alpha));
}

} // namespace svg
