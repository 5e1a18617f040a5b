// Page drawing on a raster thread: the paper, then every command of the display list in order,
// each cut to its pixel rectangle (its page box mapped, the tile's clip, its clip chain's
// rectangle) before any of its geometry is touched. Clip paths become one mask per chain,
// built once for the consecutive commands that share it; groups are drawn into a layer of
// their own rectangle and composited back (integer "over" for the common case).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "render/glyph/glyph_cache.h"
#include "render/soft/page.h"
#include "render/soft/renderer.h"
#include "render/soft/soft_glyph.h"
#include "render/soft/soft_image.h"
#include "render/soft/soft_ui.h"

namespace render {

namespace {

// A rectangle side of a command without a clip: far outside any target.
constexpr double no_clip = 1e30;

inline Vec2 map_point(const double m[6], Vec2 p) {
    return {(float)(m[0] * p.x + m[2] * p.y + m[4]), (float)(m[1] * p.x + m[3] * p.y + m[5])};
}

inline Color4 colour_of(const float c[4]) { return {c[0], c[1], c[2], c[3]}; }

// A theme colour channel in 8-bit steps, as the pixels can hold it.
float step8(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 1;
    return (float)(uint32_t)(v * 255.0f + 0.5f) / 255.0f;
}

// A paint's pixel onto the target by the blend rule with weight k: Normal, nearly every page's
// paint, in the destination's bytes without the round trip through floats.
[[gnu::always_inline]] inline uint32_t paint_pixel(uint8_t blend, Color4 s, uint32_t d, float k) {
    if (blend != (uint8_t)Blend::Normal) return blend_pixel(blend, s, d, k);
    if (k >= 1 && s.a >= 1) return pack_pixel(s);
    return over_partial(s, d, k < 1 ? k : 1);
}

inline Color4 themed(const Page_Theme& t, Color4 c) {
    return t.mode == Theme_Mode::None ? c : theme_apply(&t, c);
}

Clip_Mask mask_of(const Page_Draw& ctx, int32_t leaf) {
    if (leaf < 0) return {};
    return {ctx.scratch->clip_mask.data, ctx.target.x, ctx.target.y, ctx.target.w};
}

// Stroke triangles into the accumulator, all wound one way so that the non-zero rule gives
// their union.
void add_triangles(Page_Draw& ctx, uint32_t first, uint32_t count) {
    Acc& acc = ctx.scratch->acc;
    const Vec2* p = ctx.page->geometry.points.data + first;
    for (uint32_t i = 0; i + 3 <= count; i += 3) {
        const Vec2 a = map_point(ctx.transform, p[i]), b = map_point(ctx.transform, p[i + 1]),
                   c = map_point(ctx.transform, p[i + 2]);
        const double cross =
            ((double)b.x - a.x) * ((double)c.y - a.y) - ((double)b.y - a.y) * ((double)c.x - a.x);
        if (cross > 0) {
            acc_line(acc, a, b), acc_line(acc, b, c), acc_line(acc, c, a);
        } else if (cross < 0) {
            acc_line(acc, a, c), acc_line(acc, c, b), acc_line(acc, b, a);
        }
    }
}

// The accumulator's coverage of rect as w x h floats in the scratch's cover buffer; null when
// the buffer cannot be had.
const float* cover_of(Page_Draw& ctx, Pixel_Rect r, bool even_odd) {
    Soft_Scratch& s = *ctx.scratch;
    const int64_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (!base::array_resize(s.cover_buffer, w * h)) return nullptr;
    if (s.acc.width != w) {
        // An accumulator that could not take the rectangle covers nothing.
        std::fill(s.cover_buffer.data, s.cover_buffer.data + w * h, 0.0f);
        return s.cover_buffer.data;
    }
    for (int64_t y = r.y0; y < r.y1; ++y)
        acc_row(s.acc, y, s.cover_buffer.data + (y - r.y0) * w, even_odd);
    return s.cover_buffer.data;
}

const char* blend_name(uint8_t b) {
    static const char* const names[] = {"Normal",  "Multiply", "Screen", "Darken",
                                        "Lighten", "Replace",  "Mask"};
    return b < 7 ? names[b] : "Blend(?)";
}

// The command's lines on standard error when its rectangle holds the trace pixel (-1, -1):
// no target of the renderer starts there, so they appear only for a target made to ask.
void trace_lines(const Page_Draw& ctx, int64_t i, const Cmd& cmd, int32_t leaf, uint32_t before) {
    const uint32_t after = *target_at(ctx.target, -1, -1);
    std::fprintf(stderr,
                 "cmd %lld %s blend %s color [%g %g %g %g] clip %d leaf %d eo %s: %08x -> %08x\n",
                 (long long)i, cmd_kind_name(cmd.kind), blend_name(cmd.blend), cmd.colour[0],
                 cmd.colour[1], cmd.colour[2], cmd.colour[3], cmd.clip, leaf,
                 cmd.even_odd ? "true" : "false", before, after);
    if (cmd.kind == Cmd_Kind::Fill || cmd.kind == Cmd_Kind::Stroke) {
        const double* b = ctx.page->soft->boxes.data + 4 * i;
        std::fprintf(stderr, "   first %u count %u bbox [%g %g %g %g]\n", cmd.first, cmd.count,
                     b[0], b[1], b[2], b[3]);
    }
}

void glyph_run(Page_Draw& ctx, const Cmd& cmd, Pixel_Rect r, uint8_t blend, int32_t leaf) {
    const int32_t a = cmd.index;
    if (a < 0 || a >= ctx.atlas_count || !ctx.atlases[a].texture) return;
    const Atlas_Entry& atlas = ctx.atlases[a];
    const Soft_Texture& tex = *atlas.texture;
    if (tex.levels.empty()) return;
    const Glyph_Draw draw{atlas.distance_range > 0 ? atlas.distance_range : 4.0f,
                          1,
                          ctx.view.coarse ? 2.0f : 8.0f,
                          uint8_t(ctx.view.text_estimate ? 0 : 1),
                          ctx.theme.weight,
                          &ctx.theme,
                          0,
                          blend,
                          uint8_t(atlas.kind == glyph_page_coverage)};
    if (cmd.count < 6) return;
    const Geometry& g = ctx.page->geometry;
    const float* boxes = ctx.page->soft->glyph_boxes.data;
    // The tile grown by a pixel, in page units: glyphs outside it are passed over unmapped.
    float cull[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    const Vec2 grown[4] = {{(float)(r.x0 - 1), (float)(r.y0 - 1)},
                           {(float)(r.x1 + 1), (float)(r.y0 - 1)},
                           {(float)(r.x1 + 1), (float)(r.y1 + 1)},
                           {(float)(r.x0 - 1), (float)(r.y1 + 1)}};
    for (const Vec2& c : grown) {
        const Vec2 p = map_point(ctx.inverse, c);
        cull[0] = std::min(cull[0], p.x), cull[1] = std::min(cull[1], p.y);
        cull[2] = std::max(cull[2], p.x), cull[3] = std::max(cull[3], p.y);
    }
    const Clip_Mask mask = mask_of(ctx, leaf);
    const int64_t version = tex.version.load(std::memory_order_relaxed);
    for (uint32_t k = 0; k < cmd.count / 6; ++k) {
        const float* box = boxes + 4 * (cmd.first / 6 + k);
        if (box[0] > cull[2] || box[1] > cull[3] || box[2] < cull[0] || box[3] < cull[1]) continue;
        const UI_Glyph_Vertex* v = g.glyph_vertices.data + cmd.first + 6 * k;
        const Vec2 corners[4] = {
            map_point(ctx.transform, v[0].pos), map_point(ctx.transform, v[1].pos),
            map_point(ctx.transform, v[2].pos), map_point(ctx.transform, v[5].pos)};
        float lo[2] = {corners[0].x, corners[0].y}, hi[2] = {corners[0].x, corners[0].y};
        for (const Vec2& c : corners) {
            lo[0] = std::min(lo[0], c.x), lo[1] = std::min(lo[1], c.y);
            hi[0] = std::max(hi[0], c.x), hi[1] = std::max(hi[1], c.y);
        }
        const Pixel_Rect gr = rect_intersect(pixel_bounds(lo[0], lo[1], hi[0], hi[1]), r);
        if (rect_empty(gr)) continue;
        const Vec2 uvs[3] = {v[0].uv, v[1].uv, v[5].uv};
        const UI_Rgba8 c = v[0].color;
        const uint32_t colour =
            (uint32_t)c.r | (uint32_t)c.g << 8 | (uint32_t)c.b << 16 | (uint32_t)c.a << 24;
        glyph_draw(ctx.target, gr, corners, uvs, colour, tex.levels[0], draw, *ctx.scratch, mask,
                   tex.id, version);
    }
}

void image_rect(Page_Draw& ctx, const Cmd& cmd, Pixel_Rect r, uint8_t blend, int32_t leaf) {
    const Page_GPU& page = *ctx.page;
    const int32_t m = cmd.index;
    if (m < 0 || m >= page.images.len || !page.images[m] || !page.images[m]->cpu) return;
    const Geometry& g = page.geometry;
    if ((int64_t)cmd.first + 6 > g.image_vertices.len) return;
    const bool themed = m < page.image_theme.len && page.image_theme[m];
    const bool smooth = m < page.image_smooth.len && page.image_smooth[m];
    const Image_Options o{cmd.tinted, themed, ctx.view.photo,        ctx.view.crisp && !smooth,
                          true,       false,  colour_of(cmd.colour), &ctx.theme,
                          0,          blend};
    const UI_Image_Vertex* v = g.image_vertices.data + cmd.first;
    const Vec2 corners[4] = {map_point(ctx.transform, v[0].pos), map_point(ctx.transform, v[1].pos),
                             map_point(ctx.transform, v[2].pos),
                             map_point(ctx.transform, v[5].pos)};
    const Vec2 coords[3] = {v[0].uv, v[1].uv, v[5].uv};
    image_draw(ctx.target, r, corners, coords, *page.images[m]->cpu, o, *ctx.scratch,
               mask_of(ctx, leaf));
}

// Normal blending of a layer's row at an opacity in (0, 1), no mask: the bytes over_partial
// gives for each layer pixel times the opacity, with the products of the opacity looked up
// once per byte value instead of made per pixel.
struct Faded_Over {
    float source[256]; // byte b: b / 255 x opacity x 255
    float keep[256];   // alpha byte a: 1 - a / 255 x opacity
    explicit Faded_Over(float opacity) {
        constexpr float k = 1.0f / 255.0f;
        for (int b = 0; b < 256; ++b) {
            const float s = (float)b * k * opacity;
            source[b] = s * 255.0f;
            keep[b] = 1 - s;
        }
    }
    void row(uint32_t* dst, const uint32_t* src, int64_t n) const {
        for (int64_t x = 0; x < n; ++x) {
            const uint32_t p = src[x];
            if (!p) continue;
            const uint32_t d = dst[x];
            const float kp = keep[p >> 24];
            auto ch = [&](uint32_t S, uint32_t D) {
                const float v = source[S] + kp * (float)D + 0.5f;
                if (!(v > 0)) return 0u;
                return v >= 255.5f ? 255u : (uint32_t)v;
            };
            dst[x] = ch(p >> 24, d >> 24) << 24 | ch(p >> 16 & 255, d >> 16 & 255) << 16 |
                     ch(p >> 8 & 255, d >> 8 & 255) << 8 | ch(p & 255, d & 255);
        }
    }
};

// The group's commands into a layer of its rectangle, composited back onto ctx's target.
void group_layer(Page_Draw& ctx, int64_t i, int64_t end, const Cmd& cmd, Pixel_Rect r,
                 uint8_t blend, int32_t leaf) {
    const int64_t w = r.x1 - r.x0, h = r.y1 - r.y0;
    auto* layer = static_cast<uint32_t*>(std::calloc((size_t)(w * h), 4));
    if (!layer) return; // the group is left out, the rest of the page drawn
    Page_Draw nested = ctx;
    nested.target = Pixel_Target{layer, w, r.x0, r.y0, w, h};
    nested.clip = r;
    nested.knockout = cmd.knockout;
    Soft_Scratch& s = *ctx.scratch;
    // A mask is made in the frame of the target it serves.
    s.mask_clip = -1;
    soft_group(nested, i + 1, end);
    s.mask_clip = -1;
    const float* mask = nullptr;
    if (leaf >= 0) {
        if (!group_clip_mask(ctx, leaf)) {
            std::free(layer);
            return;
        }
        mask = s.clip_mask.data;
    }
    const float opacity = cmd.opacity;
    if ((Blend)blend == Blend::Normal && opacity >= 1 && !mask) {
        for (int64_t y = 0; y < h; ++y)
            row_over(target_at(ctx.target, r.x0, r.y0 + y), layer + y * w, w);
    } else if ((Blend)blend == Blend::Normal && opacity > 0 && opacity < 1 && !mask) {
        const Faded_Over faded(opacity);
        for (int64_t y = 0; y < h; ++y)
            faded.row(target_at(ctx.target, r.x0, r.y0 + y), layer + y * w, w);
    } else {
        for (int64_t y = 0; y < h; ++y) {
            uint32_t* dst = target_at(ctx.target, r.x0, r.y0 + y);
            const uint32_t* src = layer + y * w;
            const float* mrow =
                mask ? mask + (r.y0 + y - ctx.target.y) * ctx.target.w + (r.x0 - ctx.target.x)
                     : nullptr;
            for (int64_t x = 0; x < w; ++x) {
                if (!src[x]) continue;
                const float k = mrow ? mrow[x] : 1.0f;
                if (!(k > 0)) continue;
                const Color4 c = unpack_pixel(src[x]);
                dst[x] = paint_pixel(
                    blend, Color4{c.r * opacity, c.g * opacity, c.b * opacity, c.a * opacity},
                    dst[x], k);
            }
        }
    }
    std::free(layer);
}

// The per-pixel step of a mesh triangle.
struct Mesh_Shade {
    const Page_Draw* ctx;
    const float* cover;
    int64_t cover_stride;
    Pixel_Rect rect;
    float opacity;
    uint8_t blend;
    Clip_Mask mask;
};

[[gnu::always_inline]] inline void mesh_pixel(const Mesh_Shade& m, int64_t x, int64_t y,
                                              Color4 colour) {
    float c = m.cover ? m.cover[(y - m.rect.y0) * m.cover_stride + (x - m.rect.x0)] : 1.0f;
    if (m.mask.data) c *= m.mask.data[(y - m.mask.y) * m.mask.stride + (x - m.mask.x)];
    if (!(c > 0)) return;
    const float a = colour.a * m.opacity;
    const Color4 s = themed(m.ctx->theme, Color4{colour.r * a, colour.g * a, colour.b * a, a});
    uint32_t* d = target_at(m.ctx->target, x, y);
    *d = paint_pixel(m.blend, s, *d, c);
}

inline Color4 rgba8_colour(UI_Rgba8 c) {
    constexpr float k = 1.0f / 255.0f;
    return {(float)c.r * k, (float)c.g * k, (float)c.b * k, (float)c.a * k};
}

// A gradient's parameter at the point g of gradient space, with what every pixel shares worked
// out once. false where the gradient leaves the pixel alone.
struct Gradient_Solver {
    const Soft_Gradient& sg;
    float p0x, p0y, dx, dy, inv_len; // axial; inv_len 0: the two points coincide
    float ex, ey, r0, dr, a, inv_a;  // radial
    explicit Gradient_Solver(const Soft_Gradient& g) : sg(g) {
        const float* q = g.geometry;
        p0x = q[0], p0y = q[1], dx = q[2] - q[0], dy = q[3] - q[1];
        const float len = dx * dx + dy * dy;
        inv_len = len > 0 ? 1 / len : 0;
        ex = q[3] - q[0], ey = q[4] - q[1], r0 = q[2], dr = q[5] - q[2];
        a = ex * ex + ey * ey - dr * dr;
        inv_a = std::fabs(a) < 1e-6f ? 0 : 1 / a;
    }
    // The end of both: a parameter that is not a number, or outside an end not extended,
    // leaves the pixel; an extended end holds its colour.
    bool ends(float& s) const {
        if (!(s == s)) return false; // the ramp is never indexed with what is not a number
        if (s < 0) {
            if (!sg.extend_start) return false;
            s = 0;
        } else if (s > 1) {
            if (!sg.extend_end) return false;
            s = 1;
        }
        return true;
    }
    bool axial(float gx, float gy, float& s) const {
        if (inv_len > 0) {
            s = ((gx - p0x) * dx + (gy - p0y) * dy) * inv_len;
            return ends(s);
        }
        s = 0; // the two points coincide: the first colour everywhere
        return true;
    }
    // q: the point of gradient space less the first circle's centre.
    bool radial(float qx, float qy, float& s) const {
        const float b = qx * ex + qy * ey + r0 * dr;
        const float c = qx * qx + qy * qy - r0 * r0;
        if (inv_a == 0) { // the equation in s is linear
            if (std::fabs(b) < 1e-9f) return false;
            s = c / (2 * b);
            if (r0 + s * dr < 0) return false;
        } else {
            const float disc = b * b - a * c;
            if (disc < 0) return false;
            const float root = std::sqrt(disc);
            auto usable = [&](float t) {
                return r0 + t * dr >= 0 && ((t >= 0 && t <= 1) || (t < 0 && sg.extend_start) ||
                                            (t > 1 && sg.extend_end));
            };
            // The larger root first: (b + root) / a when a > 0, (b - root) / a when a < 0.
            const float hi = (b + (a > 0 ? root : -root)) * inv_a;
            if (usable(hi)) {
                s = hi;
            } else {
                const float lo = (b - (a > 0 ? root : -root)) * inv_a;
                if (!usable(lo)) return false;
                s = lo;
            }
        }
        return ends(s);
    }
};

} // namespace

int64_t trunc_pixels(double v) {
    if (!(v == v)) return 0;
    return (int64_t)std::clamp(v, -(double)pixel_limit, (double)pixel_limit);
}

void view_visible(float vmin, float vmax, float size, int64_t& lo, int64_t& hi) {
    const float start = vmin > 0 ? vmin : 0; // NaN gives 0
    const float top = vmax == vmax ? std::min(size, vmax) : size;
    float extent = top - start;
    if (!(extent > 0)) extent = 0;
    lo = trunc_pixels(start);
    hi = lo + trunc_pixels(extent);
}

const char* cmd_kind_name(Cmd_Kind k) {
    static const char* const names[] = {
        "Fill",        "Rect_Fill", "Stroke", "Gradient_Fill", "Mesh_Fill", "Gradient_Stroke",
        "Mesh_Stroke", "Gradient",  "Mesh",   "Glyphs",        "Image",     "Group_Begin",
        "Group_End"};
    return (uint8_t)k < 13 ? names[(uint8_t)k] : "Cmd_Kind(?)";
}

uint8_t page_blend(const Page_GPU& page, const Cmd& cmd, Theme_Mode mode, bool knockout) {
    if (knockout) return (uint8_t)Blend::Replace;
    const uint8_t b = cmd.blend;
    if (mode != Theme_Mode::Invert) return b;
    // Under the inverted theme light and dark trade places, and with them the modes that pick
    // one; an image that keeps its own colours keeps its mode where that would flip them.
    const bool follows =
        cmd.kind != Cmd_Kind::Image || cmd.tinted ||
        (cmd.index >= 0 && cmd.index < page.image_theme.len && page.image_theme[cmd.index]);
    switch ((Blend)b) {
    case Blend::Multiply: return (uint8_t)Blend::Screen;
    case Blend::Screen: return (uint8_t)(follows ? Blend::Multiply : Blend::Screen);
    case Blend::Darken: return (uint8_t)Blend::Lighten;
    case Blend::Lighten: return (uint8_t)(follows ? Blend::Darken : Blend::Lighten);
    default: return b;
    }
}

Pixel_Rect page_cmd_rect(const Page_GPU& page, const double m[6], Pixel_Rect clip, int64_t i,
                         int32_t* leaf_out) {
    const Geometry& g = page.geometry;
    const Cmd& cmd = g.cmds[i];
    *leaf_out = -1;
    const Pixel_Rect none{0, 0, 0, 0};
    // The box, mapped and cut by the clip.
    const double* b = page.soft->boxes.data + 4 * i;
    if (!(b[0] <= b[2]) || !(b[1] <= b[3])) return none; // also boxes that are not numbers
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    const double xs[2] = {b[0], b[2]}, ys[2] = {b[1], b[3]};
    for (double x : xs)
        for (double y : ys) {
            const float px = (float)(m[0] * x + m[2] * y + m[4]);
            const float py = (float)(m[1] * x + m[3] * y + m[5]);
            lo[0] = std::fmin(lo[0], px), lo[1] = std::fmin(lo[1], py);
            hi[0] = std::fmax(hi[0], px), hi[1] = std::fmax(hi[1], py);
        }
    Pixel_Rect r = rect_intersect(pixel_bounds(lo[0], lo[1], hi[0], hi[1]), clip);
    if (rect_empty(r)) return none;
    // The clip chain's rectangle and the command's own.
    double c[4] = {-no_clip, -no_clip, no_clip, no_clip};
    int32_t leaf = -1;
    if (cmd.clip >= 0 && cmd.clip < g.clips.len) {
        const Clip& k = g.clips[cmd.clip];
        std::copy(k.rect, k.rect + 4, c);
        leaf = k.leaf;
    }
    if (cmd.has_rect)
        for (int e = 0; e < 4; ++e) {
            if (!(c[e] == c[e])) c[e] = cmd.rect[e];
            else c[e] = e < 2 ? std::max(c[e], cmd.rect[e]) : std::min(c[e], cmd.rect[e]);
        }
    // Rectangles that do not meet leave nothing: not the gap between them either, which
    // their corners alone would span.
    if (c[0] > c[2] || c[1] > c[3]) return none;
    if (c[0] > -no_clip / 10) {
        double cl[2] = {INFINITY, INFINITY}, ch[2] = {-INFINITY, -INFINITY};
        const double cx[2] = {c[0], c[2]}, cy[2] = {c[1], c[3]};
        for (double x : cx)
            for (double y : cy) {
                const double px = m[0] * x + m[2] * y + m[4], py = m[1] * x + m[3] * y + m[5];
                cl[0] = std::fmin(cl[0], px), cl[1] = std::fmin(cl[1], py);
                ch[0] = std::fmax(ch[0], px), ch[1] = std::fmax(ch[1], py);
            }
        r = rect_intersect(r, Pixel_Rect{trunc_pixels(cl[0] + 0.5), trunc_pixels(cl[1] + 0.5),
                                         trunc_pixels(ch[0] + 0.5), trunc_pixels(ch[1] + 0.5)});
        if (rect_empty(r)) return none;
    }
    *leaf_out = leaf;
    return r;
}

void soft_page_draw(Renderer& r, const Page_GPU* page, const Page_View& view,
                    const Pixel_Target& target, const Atlas_Entry* atlases, int64_t atlas_count) {
    if (!page || !page->soft || page->soft_off) return;
    // The glyph masks a tile uses stay valid while it draws.
    glyph_cache_read_lock();
    Soft_Scratch* s = soft_scratch();
    if (!s) {
        glyph_cache_read_unlock();
        return;
    }
    Page_Draw ctx{};
    ctx.renderer = &r;
    ctx.page = page;
    const double* m = view.transform;
    std::copy(m, m + 6, ctx.transform);
    const double det = m[0] * m[3] - m[1] * m[2];
    if (std::fabs(det) < 1e-12 || !(det == det)) {
        const double id[6] = {1, 0, 0, 1, 0, 0};
        std::copy(id, id + 6, ctx.inverse);
    } else {
        const double inv[6] = {m[3] / det,
                               -m[1] / det,
                               -m[2] / det,
                               m[0] / det,
                               (m[2] * m[5] - m[3] * m[4]) / det,
                               (m[1] * m[4] - m[0] * m[5]) / det};
        std::copy(inv, inv + 6, ctx.inverse);
    }
    ctx.theme = view.theme;
    for (int i = 0; i < 3; ++i) {
        ctx.theme.paper[i] = step8(view.theme.paper[i]);
        ctx.theme.ink[i] = step8(view.theme.ink[i]);
    }
    ctx.view = view;
    ctx.target = target;
    ctx.scratch = s;
    ctx.knockout = false;
    ctx.atlases = atlases;
    ctx.atlas_count = atlases ? atlas_count : 0;
    int64_t vx0, vx1, vy0, vy1;
    view_visible(view.visible_min[0], view.visible_max[0], view.size[0], vx0, vx1);
    view_visible(view.visible_min[1], view.visible_max[1], view.size[1], vy0, vy1);
    ctx.clip = Pixel_Rect{std::max(vx0, target.x), std::max(vy0, target.y),
                          std::min(vx1, target.x + target.w), std::min(vy1, target.y + target.h)};
    if (rect_empty(ctx.clip)) {
        glyph_cache_read_unlock();
        return;
    }
    s->mask_clip = -1; // a mask of another page or tile is never reused
    if (!view.no_paper) {
        const Geometry& g = page->geometry;
        const Vec2* p = g.points.data + g.paper;
        const Vec2 corners[4] = {p[0], p[1], p[2], p[5]};
        const Color4 paper =
            ctx.theme.mode == Theme_Mode::None
                ? Color4{1, 1, 1, 1}
                : Color4{ctx.theme.paper[0], ctx.theme.paper[1], ctx.theme.paper[2], 1};
        rect_fill(ctx, corners, ctx.clip, (uint8_t)Blend::Normal, -1, false, paper);
    }
    soft_group(ctx, 0, page->geometry.cmds.len);
    glyph_cache_read_unlock();
}

void soft_group(Page_Draw& ctx, int64_t from, int64_t to) {
    const Page_GPU& page = *ctx.page;
    const Geometry& g = page.geometry;
    Soft_Scratch& s = *ctx.scratch;
    const double* m = ctx.transform;
    int64_t next = from;
    for (int64_t i = from; i < to; ++i) {
        if (i < next) continue;
        const Cmd& cmd = g.cmds[i];
        // A group's members and its end are the group's: drawn into its layer, or passed over
        // with it when it draws nothing here (its box, clip or rectangle holding no pixel).
        const int64_t group_end =
            cmd.kind == Cmd_Kind::Group_Begin ? std::clamp<int64_t>(cmd.first, i + 1, to) : i;
        next = group_end + 1;
        const Theme_Mode mode = ctx.theme.mode;
        if (cmd.no_theme) ctx.theme.mode = Theme_Mode::None;
        struct Restore {
            Page_Draw& ctx;
            Theme_Mode mode;
            ~Restore() { ctx.theme.mode = mode; }
        } restore{ctx, mode};
        int32_t leaf = -1;
        const Pixel_Rect r = page_cmd_rect(page, m, ctx.clip, i, &leaf);
        if (rect_empty(r)) continue;
        if (leaf >= 0 && !group_clip_mask(ctx, leaf)) continue;
        const uint8_t blend = page_blend(page, cmd, ctx.theme.mode, ctx.knockout);
        const bool traced = r.x0 < 0 && r.y0 < 0 && r.x1 >= 0 && r.y1 >= 0;
        const uint32_t before = traced ? *target_at(ctx.target, -1, -1) : 0;
        const Color4 colour = colour_of(cmd.colour);
        const float alpha = cmd.colour[3];
        switch (cmd.kind) {
        case Cmd_Kind::Fill:
            fill_begin(ctx, cmd.first, cmd.count, r);
            acc_fill(ctx, r, cmd.even_odd, blend, leaf, theme_apply(&ctx.theme, colour));
            break;
        case Cmd_Kind::Rect_Fill: {
            const Vec2* p = g.points.data + cmd.corners;
            const Vec2 corners[4] = {p[0], p[1], p[2], p[5]};
            rect_fill(ctx, corners, r, blend, leaf, alpha >= 1, theme_apply(&ctx.theme, colour));
            break;
        }
        case Cmd_Kind::Stroke:
            acc_begin(s.acc, r);
            add_triangles(ctx, cmd.first, cmd.count);
            acc_fill(ctx, r, false, blend, leaf, theme_apply(&ctx.theme, colour));
            break;
        case Cmd_Kind::Gradient_Fill:
            fill_begin(ctx, cmd.first, cmd.count, r);
            gradient_paint(ctx, r, cmd.gradient, cmd.even_odd, blend, leaf, alpha);
            break;
        case Cmd_Kind::Gradient_Stroke:
            acc_begin(s.acc, r);
            add_triangles(ctx, cmd.first, cmd.count);
            gradient_paint(ctx, r, cmd.gradient, false, blend, leaf, alpha);
            break;
        case Cmd_Kind::Gradient: {
            acc_begin(s.acc, r);
            const Vec2* p = g.points.data + cmd.corners;
            const Vec2 q[5] = {map_point(m, p[5]), map_point(m, p[0]), map_point(m, p[1]),
                               map_point(m, p[2]), map_point(m, p[5])};
            for (int e = 0; e < 4; ++e) acc_line(s.acc, q[e], q[e + 1]);
            gradient_paint(ctx, r, cmd.gradient, false, blend, leaf, alpha);
            break;
        }
        case Cmd_Kind::Mesh_Fill:
        case Cmd_Kind::Mesh_Stroke: {
            if (cmd.kind == Cmd_Kind::Mesh_Fill) {
                fill_begin(ctx, cmd.first, cmd.count, r);
            } else {
                acc_begin(s.acc, r);
                add_triangles(ctx, cmd.first, cmd.count);
            }
            if (const float* cover = cover_of(ctx, r, cmd.even_odd))
                soft_mesh(ctx, g.mesh_vertices.data + cmd.mesh_first, cmd.mesh_count, r, cover,
                          alpha, blend, leaf);
            break;
        }
        case Cmd_Kind::Mesh:
            soft_mesh(ctx, g.mesh_vertices.data + cmd.first, cmd.count, r, nullptr, alpha, blend,
                      leaf);
            break;
        case Cmd_Kind::Glyphs: glyph_run(ctx, cmd, r, blend, leaf); break;
        case Cmd_Kind::Image: image_rect(ctx, cmd, r, blend, leaf); break;
        case Cmd_Kind::Group_Begin: group_layer(ctx, i, group_end, cmd, r, blend, leaf); break;
        case Cmd_Kind::Group_End: break;
        }
        if (traced) trace_lines(ctx, i, cmd, leaf, before);
    }
}

void acc_fill(Page_Draw& ctx, Pixel_Rect rect, bool even_odd, uint8_t blend, int32_t clip_leaf,
              Color4 colour) {
    Soft_Scratch& s = *ctx.scratch;
    const int64_t w = rect.x1 - rect.x0;
    if (w <= 0 || s.acc.width != w ||
        !base::array_resize(s.cover_row, std::max(s.cover_row.len, w)))
        return;
    const Row_Range rows = acc_rows(s.acc);
    const float* mask = clip_leaf >= 0 ? s.clip_mask.data : nullptr;
    const Pixel_Target& t = ctx.target;
    for (int64_t y = std::max(rect.y0, rows.first), end = std::min(rect.y1, rows.end); y < end;
         ++y) {
        acc_row(s.acc, y, s.cover_row.data, even_odd);
        span_composite(target_at(t, rect.x0, y), w, s.cover_row.data,
                       mask ? mask + (y - t.y) * t.w + (rect.x0 - t.x) : nullptr, blend, colour);
    }
}

bool group_clip_mask(Page_Draw& ctx, int32_t clip) {
    Soft_Scratch& s = *ctx.scratch;
    if (s.mask_clip == clip) return true;
    const Pixel_Target& t = ctx.target;
    const Geometry& g = ctx.page->geometry;
    s.mask_clip = -1;
    if (!base::array_resize(s.clip_mask, t.w * t.h) ||
        !base::array_resize(s.cover_row, std::max(s.cover_row.len, t.w)))
        return false;
    float* mask = s.clip_mask.data;
    std::fill(mask, mask + t.w * t.h, 1.0f);
    float* cover = s.cover_row.data;
    // At most one visit a node: a chain is a path to the root.
    for (int64_t n = clip, steps = 0; n >= 0 && n < g.clips.len && steps < g.clips.len;
         n = g.clips[n].parent, ++steps) {
        const Clip& node = g.clips[n];
        if (node.rect_only) continue;
        acc_begin(s.acc, target_rect(t));
        if (s.acc.width != t.w) return false;
        for (uint32_t k = 0; k < node.count; ++k) {
            const Path& p = g.paths[node.first + k];
            acc_poly(s.acc, ctx.transform, g.points.data + p.first, p.count);
        }
        const Row_Range rows = acc_rows(s.acc);
        for (int64_t y = t.y; y < t.y + t.h; ++y) {
            float* row = mask + (y - t.y) * t.w;
            if (y < rows.first || y >= rows.end) {
                std::fill(row, row + t.w, 0.0f);
                continue;
            }
            acc_row(s.acc, y, cover, node.even_odd);
            for (int64_t x = 0; x < t.w; ++x) row[x] *= cover[x];
        }
    }
    s.mask_clip = clip;
    return true;
}

void fill_begin(Page_Draw& ctx, uint32_t first, uint32_t count, Pixel_Rect rect) {
    Acc& acc = ctx.scratch->acc;
    acc_begin(acc, rect);
    const Geometry& g = ctx.page->geometry;
    for (uint32_t k = 0; k < count; ++k) {
        const Path& p = g.paths[first + k];
        acc_poly(acc, ctx.transform, g.points.data + p.first, p.count);
    }
}

void rect_fill(Page_Draw& ctx, const Vec2 corners[4], Pixel_Rect rect, uint8_t blend, int32_t clip,
               bool snap, Color4 colour) {
    Vec2 p[4];
    for (int i = 0; i < 4; ++i) p[i] = map_point(ctx.transform, corners[i]);
    const bool aligned =
        (p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x) ||
        (p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y);
    if (aligned) {
        Vec2 lo{std::fmin(p[0].x, p[2].x), std::fmin(p[0].y, p[2].y)};
        Vec2 hi{std::fmax(p[0].x, p[2].x), std::fmax(p[0].y, p[2].y)};
        if (snap && hi.x - lo.x >= 3 && hi.y - lo.y >= 3) {
            lo = Vec2{std::round(lo.x), std::round(lo.y)};
            hi = Vec2{std::round(hi.x), std::round(hi.y)};
        }
        rect_composite(ctx.target, rect, blend, mask_of(ctx, clip), lo, hi, colour);
        return;
    }
    Acc& acc = ctx.scratch->acc;
    acc_begin(acc, rect);
    for (int i = 0; i < 4; ++i) acc_line(acc, p[i], p[(i + 1) % 4]);
    acc_fill(ctx, rect, false, blend, clip, colour);
}

void gradient_paint(Page_Draw& ctx, Pixel_Rect rect, int32_t gradient, bool even_odd, uint8_t blend,
                    int32_t clip_leaf, float opacity) {
    Soft_Scratch& s = *ctx.scratch;
    const Soft_Page& sp = *ctx.page->soft;
    if (gradient < 0 || gradient >= sp.gradients.len || !sp.gradients[gradient].ready) {
        s.acc.edges.len = 0; // the next command starts afresh
        return;
    }
    const Soft_Gradient& sg = sp.gradients[gradient];
    const int64_t w = rect.x1 - rect.x0;
    if (w <= 0 || s.acc.width != w ||
        !base::array_resize(s.cover_row, std::max(s.cover_row.len, w)))
        return;
    const Row_Range rows = acc_rows(s.acc);
    const Pixel_Target& t = ctx.target;
    const float* mask = clip_leaf >= 0 ? s.clip_mask.data : nullptr;
    const Gradient_Solver solve(sg);
    // A pixel centre's point of gradient space is affine in the pixel: device to page through
    // the inverse, page to gradient space through the gradient's map.
    const double* inv = ctx.inverse;
    const double mxx = sg.mx.x, mxy = sg.mx.y, myx = sg.my.x, myy = sg.my.y;
    const double gx_x = inv[0] * mxx + inv[1] * myx, gx_y = inv[2] * mxx + inv[3] * myx;
    const double gy_x = inv[0] * mxy + inv[1] * myy, gy_y = inv[2] * mxy + inv[3] * myy;
    const double gx_0 = inv[4] * mxx + inv[5] * myx + sg.mt.x;
    const double gy_0 = inv[4] * mxy + inv[5] * myy + sg.mt.y;
    // How a pixel's colour is made and laid down: through the theme and the blend rule; plain
    // Normal paint straight into the destination's bytes; and for an opaque ramp at full opacity
    // (most gradients) the two entries interpolated as packed words, two channels a lane, into a
    // row of colours first, which rows of the same colours (an axial gradient across them) share.
    enum Mode { General, Plain, Packed };
    const bool plain = ctx.theme.mode == Theme_Mode::None && blend == (uint8_t)Blend::Normal;
    bool opaque_ramp = opacity >= 1;
    for (int k = 0; k < 256 && opaque_ramp; ++k) opaque_ramp = sg.ramp[k][3] == 255;
    const Mode mode = !plain ? General : opaque_ramp ? Packed : Plain;
    uint32_t packed[256];
    float ramp[256][4];
    uint32_t* colours = nullptr;
    if (mode == Packed) {
        for (int k = 0; k < 256; ++k)
            packed[k] = 0xFF000000u | (uint32_t)sg.ramp[k][0] << 16 | (uint32_t)sg.ramp[k][1] << 8 |
                        sg.ramp[k][2];
        if (!base::array_resize(s.paint_row, std::max(s.paint_row.len, w))) return;
        colours = s.paint_row.data;
    } else {
        for (int k = 0; k < 256; ++k)
            for (int e = 0; e < 4; ++e) ramp[k][e] = (float)sg.ramp[k][e] * (1.0f / 255.0f);
    }
    // The axial parameter is affine in the pixel; the radial one is solved per pixel.
    const bool axial = !sg.radial;
    const double p0x = solve.p0x, p0y = solve.p0y, dx = solve.dx, dy = solve.dy;
    const double inv_len = solve.inv_len;
    const double ds_x = (gx_x * dx + gy_x * dy) * inv_len, ds_y = (gx_y * dx + gy_y * dy) * inv_len;
    // What a row's pixels start from: the axial parameter, or the radial q (the point less the
    // first centre), at its first pixel; along the row both step evenly.
    struct Row_Start {
        double s;
        float qx, qy;
    };
    const float dqx = (float)gx_x, dqy = (float)gy_x;
    auto parameter = [&](const Row_Start& row, int64_t i, float& param) {
        if (axial) {
            if (inv_len == 0) {
                param = 0; // the two points coincide: the first colour everywhere
                return true;
            }
            param = (float)(row.s + ds_x * (double)i);
            return solve.ends(param);
        }
        return solve.radial(row.qx + dqx * (float)i, row.qy + dqy * (float)i, param);
    };
    int64_t colours_of = INT64_MIN; // the row the colours were made for
    for (int64_t y = std::max(rect.y0, rows.first), end = std::min(rect.y1, rows.end); y < end;
         ++y) {
        float* cover = s.cover_row.data;
        acc_row(s.acc, y, cover, even_odd);
        const float* mrow = mask ? mask + (y - t.y) * t.w + (rect.x0 - t.x) : nullptr;
        uint32_t* dst = target_at(t, rect.x0, y);
        const double cy = (double)y + 0.5, cx0 = (double)rect.x0 + 0.5;
        const double row_x = gx_0 + gx_y * cy + gx_x * cx0, row_y = gy_0 + gy_y * cy + gy_x * cx0;
        const Row_Start start{((row_x - p0x) * dx + (row_y - p0y) * dy) * inv_len,
                              (float)(row_x - sg.geometry[0]), (float)(row_y - sg.geometry[1])};
        if (mode == Packed) {
            // An axial row's colours are made once (and kept for the rows that share them); a
            // radial gradient's only where the shape covers the pixel.
            auto colour_at = [&](int64_t i) -> uint32_t {
                float param;
                if (!parameter(start, i, param)) return 0; // left as it is
                const float u = param * 255.0f;
                const int k = std::min((int)u, 254);
                const uint32_t w1 = (uint32_t)((u - (float)k) * 256.0f + 0.5f), w0 = 256 - w1;
                const uint32_t a = packed[k], b = packed[k + 1];
                const uint32_t rb =
                    ((a & 0xFF00FF) * w0 + (b & 0xFF00FF) * w1 + 0x800080) >> 8 & 0xFF00FF;
                const uint32_t g = ((a & 0xFF00) * w0 + (b & 0xFF00) * w1 + 0x8000) >> 8 & 0xFF00;
                return 0xFF000000u | rb | g;
            };
            if (axial && (colours_of == INT64_MIN || !(ds_y == 0 || inv_len == 0))) {
                for (int64_t i = 0; i < w; ++i) colours[i] = colour_at(i);
                colours_of = y;
            }
            for (int64_t i = 0; i < w; ++i) {
                float c = cover[i];
                if (mrow) c *= mrow[i];
                if (!(c > 0)) continue;
                const uint32_t col = axial ? colours[i] : colour_at(i);
                if (!col) continue;
                dst[i] = c >= 1 ? col : over_partial(unpack_pixel(col), dst[i], c);
            }
            continue;
        }
        for (int64_t i = 0; i < w; ++i) {
            float c = cover[i];
            if (mrow) c *= mrow[i];
            if (!(c > 0)) continue;
            float param;
            if (!parameter(start, i, param)) continue;
            const float u = param * 255.0f;
            const int k = std::min((int)u, 254);
            const float f = u - (float)k, g0 = 1 - f;
            const float* e0 = ramp[k];
            const float* e1 = ramp[k + 1];
            const float a = (e0[3] * g0 + e1[3] * f) * opacity;
            Color4 col{(e0[0] * g0 + e1[0] * f) * a, (e0[1] * g0 + e1[1] * f) * a,
                       (e0[2] * g0 + e1[2] * f) * a, a};
            if (mode == Plain) {
                dst[i] =
                    c >= 1 && a >= 1 ? pack_pixel(col) : over_partial(col, dst[i], c < 1 ? c : 1);
            } else {
                if (ctx.theme.mode != Theme_Mode::None) col = theme_apply(&ctx.theme, col);
                dst[i] = paint_pixel(blend, col, dst[i], c);
            }
        }
    }
}

void soft_mesh(Page_Draw& ctx, const UI_Vertex* vertices, int64_t count, Pixel_Rect rect,
               const float* cover, float opacity, uint8_t blend, int32_t clip_leaf) {
    const Mesh_Shade shade{&ctx,    cover, rect.x1 - rect.x0,      rect,
                           opacity, blend, mask_of(ctx, clip_leaf)};
    for (int64_t k = 0; k + 3 <= count; k += 3) {
        const Vec2 pts[3] = {map_point(ctx.transform, vertices[k].pos),
                             map_point(ctx.transform, vertices[k + 1].pos),
                             map_point(ctx.transform, vertices[k + 2].pos)};
        const Color4 colours[3] = {rgba8_colour(vertices[k].color),
                                   rgba8_colour(vertices[k + 1].color),
                                   rgba8_colour(vertices[k + 2].color)};
        walk_triangle(pts, colours, rect,
                      [&](int64_t x, int64_t y, Color4 c) { mesh_pixel(shade, x, y, c); });
    }
}

} // namespace render
