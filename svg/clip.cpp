// Clips and masks: the clip as the raster's pixel rectangle plus an optional coverage buffer,
// narrowed by rectangles and clipPath shapes; a mask's content drawn into a layer and turned
// into coverage by luminance or alpha; and element bounding boxes for objectBoundingBox units.
// Entry points clip_rect, apply_clip, build_mask, bbox_of. Covered by svg/test/svg_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "svg/internal.h"

namespace svg {
namespace {

// Limits: coverage buffers in use, clip-path references within one another, shapes of one
// clipPath, masks within masks, bounding-box recursion.
constexpr int k_max_masks = 32;
// Nesting levels 0 to 8 are followed. A clipPath reached at level 9 is ignored, so it leaves the
// clip as it stands instead of emptying it.
constexpr int k_max_clip_nesting = 9;
constexpr size_t k_max_clip_shapes = 256;
// Compared with > against the current depth, so masks build at depths 0, 1 and 2, which makes
// three levels in all.
constexpr int64_t k_max_mask_depth = 2;
constexpr int k_max_bbox_nesting = 48;

// Hands out full-drawing coverage buffers like a stack: masks_in_use is both the count taken and
// the index of the next one. A reused buffer still holds its old coverage, so the caller must
// overwrite whatever it will read. Returns null when the limit or the byte budget is reached.
uint8_t* mask_take(Document& doc) {
    if (doc.masks_in_use < int(doc.mask_pool.size()))
        return doc.mask_pool[size_t(doc.masks_in_use++)].data();
    if (doc.masks_in_use >= k_max_masks) return nullptr;
    int64_t n = int64_t(doc.width) * doc.height;
    if (doc.byte_budget < n) return nullptr;
    // The budget pays once per buffer, when the pool grows. Taking the same buffer again after
    // clip_restore costs nothing.
    doc.byte_budget -= n;
    doc.mask_pool.emplace_back(size_t(n), uint8_t(0));
    ++doc.masks_in_use;
    return doc.mask_pool.back().data();
}

// Folds an empty or inverted rectangle into 0,0,0,0, so that loops over the clip run zero times
// and no negative width reaches the raster.
void set_clip(Document& doc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (x0 >= x1 || y0 >= y1) x0 = y0 = x1 = y1 = 0;
    raster_set_clip(doc.raster, x0, y0, x1, y1);
}

// Keeps the larger of the low edges and the smaller of the high ones, so the clip can shrink but
// not grow. With a clip of 0 to 100, a rectangle from 120 to 150 gives 120 to 100, which set_clip
// turns into the empty clip.
void intersect(Document& doc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const Raster& r = doc.raster;
    set_clip(doc, std::max(x0, r.clip_x0), std::max(y0, r.clip_y0), std::min(x1, r.clip_x1),
             std::min(y1, r.clip_y1));
}

struct Clip_Shape {
    Path path;
    Matrix m;
};

// Narrows the current clip by the shapes. A single pixel-aligned rectangle changes just the clip
// rectangle; other input also gets a coverage buffer, which becomes doc.clip_mask. Nothing is
// undone here, so callers bracket it with clip_save and clip_restore.
void clip_paths(Document& doc, const std::vector<Clip_Shape>& shapes, bool even_odd) {
    if (shapes.size() == 1) {
        const Path& p = shapes[0].path;
        const Matrix& m = shapes[0].m;
        bool lines = (p.size() == 4 || (p.size() == 5 && p[4].kind == 'Z')) && p[0].kind == 'M' &&
                     p[1].kind == 'L' && p[2].kind == 'L' && p[3].kind == 'L';
        // Without rotation or skew, equal input coordinates map to equal outputs, which is why the
        // corner tests below can compare doubles exactly.
        if (lines && m.b == 0 && m.c == 0) {
            double x[4], y[4];
            for (int i = 0; i < 4; ++i) apply(m, p[i].p0[0], p[i].p0[1], &x[i], &y[i]);
            // An edge within 1/64 of a pixel counts as aligned: 10.01 is taken as 10, while 10.25
            // goes on to the coverage path to keep its soft edge.
            auto near = [](double v) { return std::fabs(v - std::floor(v + 0.5)) <= 1.0 / 64; };
            if (x[1] == x[2] && y[1] == y[0] && x[3] == x[0] && y[3] == y[2] && near(x[0]) &&
                near(y[0]) && near(x[2]) && near(y[2])) {
                // Clamping comes before the conversion because a double outside the range of
                // int32_t has no defined conversion.
                auto px = [](double v) {
                    return int32_t(std::floor(std::clamp(v, -1e6, 1e6) + 0.5));
                };
                intersect(doc, px(std::min(x[0], x[2])), px(std::min(y[0], y[2])),
                          px(std::max(x[0], x[2])), px(std::max(y[0], y[2])));
                return;
            }
        }
    }
    // The box has meaning only once set is true, so the test for no geometry must come before any
    // use of it.
    double box[4];
    bool set = false;
    for (const Clip_Shape& s : shapes)
        add_path(doc.raster, s.path.data(), s.path.size(), s.m, box, &set);
    if (!set) {
        set_clip(doc, 0, 0, 0, 0);
        return;
    }
    auto fl = [](double v) { return int32_t(std::clamp(v, -1e6, 1e6)); };
    // Rounds outward so that partly covered pixels stay inside: a shape from 2.3 to 7.6 keeps
    // pixels 2 to 7, as a half-open range of 2 to 8.
    intersect(doc, fl(std::floor(box[0])), fl(std::floor(box[1])), fl(std::ceil(box[2])),
              fl(std::ceil(box[3])));
    uint8_t* buf = mask_take(doc);
    if (!buf) {
        doc.fresh_masks.emplace_back(size_t(doc.width) * size_t(doc.height), uint8_t(0));
        buf = doc.fresh_masks.back().data();
    }
    const Raster& r = doc.raster;
    // Clears just the part inside the clip rectangle, since a pooled buffer may hold earlier
    // coverage. Bytes outside it remain stale, so coverage may be read only within the rectangle.
    for (int32_t y = r.clip_y0; y < r.clip_y1; ++y)
        std::memset(buf + size_t(y) * size_t(doc.width) + size_t(r.clip_x0), 0,
                    size_t(r.clip_x1 - r.clip_x0));
    Fill_Target t;
    t.alpha = buf;
    t.stride = doc.width;
    // The coverage in force so far goes in as the fill's mask, and clip_mask moves to the new
    // buffer only after the fill. Switching earlier would hand the fill its own output as its
    // mask.
    t.mask = doc.clip_mask;
    t.work = &doc.work;
    raster_fill(doc.raster, t, even_odd);
    doc.clip_mask = buf;
}

} // namespace

// Records the rectangle, the mask pointer and two buffer counts, not the coverage itself. That is
// enough because later clips take buffers above these counts and leave the saved one untouched.
Clip_State clip_save(const Document& doc) {
    const Raster& r = doc.raster;
    return {r.clip_x0,
            r.clip_y0,
            r.clip_x1,
            r.clip_y1,
            doc.clip_mask,
            doc.masks_in_use,
            doc.fresh_masks.size()};
}

// Saves and restores must nest, last saved first. Buffers taken since the save become free for
// reuse and the extra fresh ones are destroyed, so pointers to them must not be kept past this
// call.
void clip_restore(Document& doc, const Clip_State& c) {
    raster_set_clip(doc.raster, c.x0, c.y0, c.x1, c.y1);
    doc.clip_mask = c.mask;
    doc.masks_in_use = c.masks_in_use;
    while (doc.fresh_masks.size() > c.fresh_masks) doc.fresh_masks.pop_back();
}

bool clip_empty(const Document& doc) {
    return doc.raster.clip_x0 >= doc.raster.clip_x1 || doc.raster.clip_y0 >= doc.raster.clip_y1;
}

// The rectangle is in user units and goes through doc.ctm. If it lands on pixel edges only the
// clip rectangle changes; a rotated one gets coverage from clip_paths.
void clip_rect(Document& doc, double x, double y, double w, double h) {
    std::vector<Clip_Shape> one(1);
    Path& p = one[0].path;
    rect_path(p, x, y, w, h, 0, 0);
    one[0].m = doc.ctm;
    clip_paths(doc, one, false);
}

// An unusable reference leaves the clip alone, whereas a valid clipPath without usable shapes
// clips everything away. The element el is the one being clipped and stays the same through nested
// references, because bounding-box units refer to it.
void apply_clip(Document& doc, std::string_view text, int32_t el, int nesting) {
    int32_t cp;
    if (nesting >= k_max_clip_nesting || !url_target(doc, text, &cp) ||
        doc.xml.elements[cp].tag != Tag::Clip_Path)
        return;
    const Style* cs = style_for(doc, cp);
    // The clipPath's own clip-path narrows first. Each step intersects with the current clip, so
    // the result is what lies inside both.
    if (!cs->clip_path.empty()) apply_clip(doc, cs->clip_path, el, nesting + 1);
    Matrix m = doc.ctm;
    if (Matrix t; !cs->transform.empty() && parse_transform(cs->transform, &t)) m = mul(m, t);
    if (iequals(trim(attr(doc.xml, cp, prop::clip_path_units)), "objectboundingbox")) {
        double mn[2], mx[2];
        if (!bbox_of(doc, el, Matrix{}, 0, mn, mx) || !(mx[0] > mn[0]) || !(mx[1] > mn[1])) {
            set_clip(doc, 0, 0, 0, 0);
            return;
        }
        // Maps the unit square onto the element's box. For a box from 10,20 to 110,70 the matrix
        // is 100,0,0,50,10,20, so the point 0.5,0.5 lands on 60,45. The box was measured under the
        // identity matrix because m already carries doc.ctm.
        m = mul(m, Matrix{mx[0] - mn[0], 0, 0, mx[1] - mn[1], mn[0], mn[1]});
    }
    std::vector<Clip_Shape> shapes;
    bool even_odd = false;
    for (int32_t c = doc.xml.elements[cp].first_child; c >= 0 && shapes.size() < k_max_clip_shapes;
         c = doc.xml.elements[c].next_sibling) {
        Tag tag = doc.xml.elements[c].tag;
        if (tag == Tag::Text_Run) continue;
        const Style* st = style_for(doc, c);
        if (st->display_none || st->hidden) continue;
        Matrix cm = local_matrix(doc, c, *st);
        int32_t shape = c;
        const Style* shape_style = st;
        if (tag == Tag::Use) {
            int32_t target;
            // The target of a use must itself be a basic shape; a use of a group or of another use
            // adds nothing to the clip.
            if (!href_target(doc, c, &target) || !basic_shape(doc.xml.elements[target].tag))
                continue;
            double x = 0, y = 0;
            parse_length(doc, attr(doc.xml, c, prop::x), &x, doc.vw, st->font_size);
            parse_length(doc, attr(doc.xml, c, prop::y), &y, doc.vh, st->font_size);
            shape = target;
            shape_style = style_for(doc, target);
            // Reading outward from the shape: the target's own transform, then the x and y offset,
            // then the transform of the use.
            cm = mul(mul(cm, translate(x, y)), local_matrix(doc, target, *shape_style));
        } else if (!basic_shape(tag)) {
            continue;
        }
        Clip_Shape s;
        if (!shape_path(doc, shape, doc.xml.elements[shape].tag, *shape_style, s.path)) continue;
        // All shapes go through one fill with one rule, so the first accepted shape decides it.
        // Skipped children have no say.
        if (shapes.empty()) even_odd = shape_style->clip_rule == 1;
        s.m = mul(m, cm);
        shapes.push_back(std::move(s));
    }
    if (shapes.empty()) {
        set_clip(doc, 0, 0, 0, 0);
        return;
    }
    clip_paths(doc, shapes, even_odd);
}

// Returns a drawing-sized coverage buffer, or null when there is no mask to apply. The buffer
// stays counted in masks_in_use after the return, so it lives until a clip_restore to a state
// saved before the call.
const uint8_t* build_mask(Document& doc, int32_t el, const Style& st) {
    int32_t mk;
    if (st.mask.empty() || doc.mask_depth > k_max_mask_depth || !url_target(doc, st.mask, &mk) ||
        doc.xml.elements[mk].tag != Tag::Mask)
        return nullptr;
    const Style* ms = style_for(doc, mk);
    const Xml& x = doc.xml;
    // The two units have opposite defaults: the region is relative to the box unless
    // userSpaceOnUse is given, while the content is in user space unless objectBoundingBox is
    // given. Hence one test is negated and the other is not.
    bool bbox_region = !iequals(trim(attr(x, mk, prop::mask_units)), "userspaceonuse");
    bool bbox_content = iequals(trim(attr(x, mk, prop::mask_content_units)), "objectboundingbox");
    double mn[2] = {0, 0}, mx[2] = {0, 0};
    bool have_box = bbox_of(doc, el, Matrix{}, 0, mn, mx) && mx[0] > mn[0] && mx[1] > mn[1];
    if ((bbox_region || bbox_content) && !have_box) return nullptr;
    double bw = mx[0] - mn[0], bh = mx[1] - mn[1], rx, ry, rw, rh;
    double fs = ms->font_size;
    if (bbox_region) {
        // With a box from 10 to 110 and no attributes, x is 10 - 0.1 * 100 = 0 and the width is
        // 1.2 * 100 = 120, so the region reaches a tenth of the box beyond either side.
        rx = mn[0] + paint_length(doc, attr(x, mk, prop::x), true, -0.1, 1, fs) * bw;
        ry = mn[1] + paint_length(doc, attr(x, mk, prop::y), true, -0.1, 1, fs) * bh;
        rw = paint_length(doc, attr(x, mk, prop::width), true, 1.2, 1, fs) * bw;
        rh = paint_length(doc, attr(x, mk, prop::height), true, 1.2, 1, fs) * bh;
    } else {
        rx = paint_length(doc, attr(x, mk, prop::x), false, -0.1 * doc.vw, doc.vw, fs);
        ry = paint_length(doc, attr(x, mk, prop::y), false, -0.1 * doc.vh, doc.vh, fs);
        rw = paint_length(doc, attr(x, mk, prop::width), false, 1.2 * doc.vw, doc.vw, fs);
        rh = paint_length(doc, attr(x, mk, prop::height), false, 1.2 * doc.vh, doc.vh, fs);
    }
    // Written as a negated comparison so that a NaN size is rejected along with zero and negative
    // ones.
    if (!(rw > 0) || !(rh > 0)) return nullptr;
    uint8_t* buf = mask_take(doc);
    if (!buf) return nullptr;
    uint32_t* layer = layer_take(doc);
    if (!layer) return nullptr;
    uint32_t* saved_target = doc.target;
    Box* saved_box = doc.target_box;
    Matrix saved_ctm = doc.ctm;
    Clip_State saved_clip = clip_save(doc);
    float saved_factor = doc.opacity_factor;
    Box box;
    // The content is drawn through the same document state as everything else, so target, clip and
    // opacity are replaced for the time being. The masked element's own clip and opacity must not
    // leak into its mask.
    doc.target = layer;
    doc.target_box = &box;
    doc.opacity_factor = 1;
    doc.clip_mask = nullptr;
    raster_set_clip(doc.raster, 0, 0, doc.width, doc.height);
    ++doc.mask_depth;
    // The region must be clipped before the content units change doc.ctm, since rx to rh are
    // already in the element's user space.
    clip_rect(doc, rx, ry, rw, rh);
    if (bbox_content) doc.ctm = mul(doc.ctm, Matrix{bw, 0, 0, bh, mn[0], mn[1]});
    if (!clip_empty(doc)) draw_children(doc, mk, *ms);
    --doc.mask_depth;
    doc.target = saved_target;
    doc.target_box = saved_box;
    doc.ctm = saved_ctm;
    int in_use = doc.masks_in_use; // the buffer taken above stays taken
    clip_restore(doc, saved_clip);
    doc.masks_in_use = in_use;
    doc.opacity_factor = saved_factor;
    for (int32_t y = 0; y < doc.height; ++y) {
        uint8_t* row = buf + size_t(y) * size_t(doc.width);
        const uint32_t* src = layer + size_t(y) * size_t(doc.width);
        for (int32_t xx = 0; xx < doc.width; ++xx) {
            uint32_t p = src[xx];
            bool inside = xx >= box.x0 && xx < box.x1 && y >= box.y0 && y < box.y1;
            // Only pixels within the box recorded during drawing count; the rest of the layer is
            // not read as content and gives zero coverage.
            if (!inside) {
                row[xx] = 0;
            } else if (ms->mask_alpha) {
                row[xx] = uint8_t(p >> 24);
            } else {
                // The weights add up to 256 and 128 rounds, so white gives (255 * 256 + 128) >> 8
                // = 255 and pure red gives 54. The result fits a byte without clamping.
                row[xx] = uint8_t(
                    (54 * (p & 255) + 183 * ((p >> 8) & 255) + 19 * ((p >> 16) & 255) + 128) >> 8);
            }
        }
    }
    layer_give(doc, layer, box);
    return buf;
}

// The box of an element's geometry under m (fills only: no stroke, marker, clip or filter).
// Each measurement spends one operation of the drawing's budget, so hostile trees of use
// references stay bounded; an element not displayed, or of a kind without geometry, has none.
bool bbox_of(Document& doc, int32_t el, const Matrix& m, int nesting, double mn[2], double mx[2]) {
    // The outputs are zeroed first, so a call that fails before measuring anything leaves an empty
    // box at the origin.
    mn[0] = mn[1] = mx[0] = mx[1] = 0;
    if (nesting > k_max_bbox_nesting || --doc.op_budget < 0) return false;
    const Xml& xml = doc.xml;
    Tag tag = xml.elements[el].tag;
    const Style* st = style_for(doc, el);
    // Only display is tested here, so an element that is merely hidden still counts toward the
    // box.
    if (st->display_none) return false;
    double fs = st->font_size;
    auto length = [&](uint8_t id, double base, double* v) {
        return parse_length(doc, attr(xml, el, id), v, base, fs);
    };
    if (basic_shape(tag)) {
        Path p;
        p.reserve(16);
        if (!shape_path(doc, el, tag, *st, p)) return false;
        return path_bbox(p.data(), p.size(), m, mn, mx);
    }
    if (tag == Tag::Image) {
        double x, y, w, h;
        length(prop::x, doc.vw, &x);
        length(prop::y, doc.vh, &y);
        length(prop::width, doc.vw, &w);
        length(prop::height, doc.vh, &h);
        if (!(w > 0) || !(h > 0)) return false;
        Path p;
        rect_path(p, x, y, w, h, 0, 0);
        return path_bbox(p.data(), p.size(), m, mn, mx);
    }
    if (tag == Tag::Text) {
        Path p;
        p.reserve(64);
        text_paths(doc, el, *st, p);
        return path_bbox(p.data(), p.size(), m, mn, mx);
    }
    bool found = false;
    // Merges one child's box into the result. The first box found replaces the zeros instead of
    // joining them; otherwise children at 10 to 20 and 40 to 50 would give 0 to 50 and not 10 to
    // 50.
    auto add = [&](int32_t child, const Matrix& cm) {
        double a[2], b[2];
        if (!bbox_of(doc, child, cm, nesting + 1, a, b)) return;
        if (!found) {
            mn[0] = a[0], mn[1] = a[1], mx[0] = b[0], mx[1] = b[1];
            found = true;
            return;
        }
        mn[0] = std::min(mn[0], a[0]), mn[1] = std::min(mn[1], a[1]);
        mx[0] = std::max(mx[0], b[0]), mx[1] = std::max(mx[1], b[1]);
    };
    if (tag == Tag::Use) {
        int32_t target;
        if (!href_target(doc, el, &target)) return false;
        for (int32_t p = el; p > 0; p = xml.elements[p].parent)
            if (p == target) return false;
        double x, y;
        length(prop::x, doc.vw, &x);
        length(prop::y, doc.vh, &y);
        const Style* ts = style_for(doc, target);
        add(target, mul(mul(m, translate(x, y)), local_matrix(doc, target, *ts)));
        return found;
    }
    // Of the remaining kinds only these containers pass their children's geometry on; anything
    // else has no box.
    if (tag != Tag::A && tag != Tag::G && tag != Tag::Switch && tag != Tag::Svg &&
        tag != Tag::Symbol)
        return false;
    Matrix inner = m;
    if (tag == Tag::Svg || tag == Tag::Symbol) {
        // The viewport's own rectangle adds nothing; only its coordinate system counts.
        double x = 0, y = 0, w = doc.vw, h = doc.vh, v;
        if (tag == Tag::Svg) {
            length(prop::x, doc.vw, &x);
            length(prop::y, doc.vh, &y);
        }
        // A width or height that does not parse leaves the drawing's viewport size in place as the
        // fallback.
        if (length(prop::width, doc.vw, &v)) w = v;
        if (length(prop::height, doc.vh, &v)) h = v;
        double vb[4];
        // The viewBox matrix takes x and y as well, so the plain translation is needed only when
        // there is no usable viewBox.
        inner = parse_numbers(attr(xml, el, prop::view_box), vb)
                    ? mul(m, view_box_matrix(vb, attr(xml, el, prop::preserve_aspect_ratio), x, y,
                                             w, h))
                    : mul(m, translate(x, y));
    }
    for (int32_t c = xml.elements[el].first_child; c >= 0; c = xml.elements[c].next_sibling) {
        if (!drawable(xml.elements[c].tag)) continue;
        add(c, mul(inner, local_matrix(doc, c, *style_for(doc, c))));
        // A switch measures its first child with geometry, whatever the child's conditions.
        if (tag == Tag::Switch && found) break;
    }
    return found;
}

} // namespace svg
