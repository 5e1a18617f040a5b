// Stand-in distance-field atlas: outlines flattened into segments, inside/outside from the
// coverage accumulator, distances measured exactly to the segments.
#include "render/soft/glyph_atlas.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/utf8.h"
#include "kivopdf/pdf/font.h"
#include "render/soft/soft_acc.h"

namespace render {

namespace {

// Cubic segments become this many straight pieces.
constexpr int cubic_steps = 8;

// One straight edge in texel space, running from a to b. The same list feeds both the coverage
// accumulator and the distance search, so the sign and the distance describe one shape.
struct Seg {
    Vec2 a, b;
};

// The outline in texel space of the glyph's box (y down), flattened.
void flatten(const pdf::Path& p, float scale, float ox, float oy, std::vector<Seg>& out) {
    Vec2 cur{}, start{};
    int64_t k = 0;
    // Scales to texels and flips y: the outline has y up, the page has y down, so a larger q.y
    // lands nearer row 0.
    auto map = [&](pdf::Point q) { return Vec2{q.x * scale + ox, oy - q.y * scale}; };
    for (pdf::Path_Verb v : p.verbs) {
        switch (v) {
        case pdf::Path_Verb::Move: cur = start = map(p.points[k++]); break;
        case pdf::Path_Verb::Line: {
            Vec2 n = map(p.points[k++]);
            out.push_back({cur, n});
            cur = n;
            break;
        }
        case pdf::Path_Verb::Cubic: {
            Vec2 c1 = map(p.points[k]), c2 = map(p.points[k + 1]), e = map(p.points[k + 2]);
            k += 3;
            for (int i = 1; i <= cubic_steps; ++i) {
                float t = (float)i / cubic_steps, u = 1 - t;
                Vec2 q{u * u * u * cur.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x +
                           t * t * t * e.x,
                       u * u * u * cur.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y +
                           t * t * t * e.y};
                // cur must stay the curve's start point for the whole loop because the formula
                // reads it, so each later piece starts at the previous piece's end. At i = 8, t is
                // 1 and the piece ends at e.
                out.push_back({i == 1 ? cur : out.back().b, q});
            }
            cur = e;
            break;
        }
        case pdf::Path_Verb::Close:
            // The closing edge is skipped when the contour already returned to its start, which
            // avoids a zero-length segment.
            if (cur.x != start.x || cur.y != start.y) out.push_back({cur, start});
            cur = start;
            break;
        }
    }
    if (cur.x != start.x || cur.y != start.y) out.push_back({cur, start});
}

float seg_distance(const Seg& s, float px, float py) {
    float dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
    float len2 = dx * dx + dy * dy;
    // t is the projection of the point on the segment, 0 at a and 1 at b. A zero-length segment
    // would divide by zero, so it takes t = 0 and measures to a.
    float t = len2 > 0 ? ((px - s.a.x) * dx + (py - s.a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    float qx = s.a.x + t * dx - px, qy = s.a.y + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

} // namespace

Sdf_Atlas* sdf_atlas_new(Renderer& r, pdf::Font* font, int64_t size, float px_per_em, float range) {
    auto* a = new (std::nothrow) Sdf_Atlas;
    if (!a) return nullptr;
    a->renderer = &r;
    a->font = font;
    a->size = size;
    a->px_per_em = px_per_em;
    a->range = range;
    a->texture = texture_create(r, size, size, 1, format_r8g8b8a8_unorm);
    if (!a->texture) {
        delete a;
        return nullptr;
    }
    a->atlas = Glyph_Atlas{true, a->texture, 0, range};
    // The renderer's table refers to the atlas member inside this object, so the Sdf_Atlas must
    // stay at its address until sdf_atlas_free.
    if (!atlas_add(r, &a->atlas)) {
        texture_destroy(r, a->texture);
        delete a;
        return nullptr;
    }
    return a;
}

void sdf_atlas_free(Sdf_Atlas* a) {
    if (!a) return;
    Renderer& r = *a->renderer;
    {
        // The table entry is cleared under the lock before the texture goes. The slot is set to
        // null, not removed, so other pages keep their atlas_index.
        std::unique_lock hold(r.atlas_lock);
        for (Glyph_Atlas*& g : r.atlases)
            if (g == &a->atlas) g = nullptr;
    }
    texture_destroy(r, a->texture);
    delete a;
}

// Glyphs are packed left to right in rows as tall as their tallest member. The result points into
// the glyphs vector, so a later call with a higher gid can move it; use it before asking for
// another.
const Atlas_Glyph* sdf_atlas_glyph(Sdf_Atlas* a, uint32_t gid) {
    if (gid >= a->glyphs.size()) a->glyphs.resize(gid + 1);
    Atlas_Glyph& g = a->glyphs[gid];
    if (g.made) return &g;
    const pdf::Glyph* outline = pdf::font_glyph(a->font, gid, 0);
    // Set before the early returns, so a blank or oversized glyph is not tried again and keeps
    // empty = true.
    g.made = true;
    const pdf::Rect& b = outline->path.bounds;
    // Written as a negated comparison so that NaN bounds also count as empty.
    if (outline->empty || !(b.x1 >= b.x0)) return &g;
    float pad = a->range; // texels around the outline, so the field reaches its full range
    float scale = a->px_per_em;
    int64_t w = (int64_t)std::ceil((b.x1 - b.x0) * scale + 2 * pad);
    int64_t h = (int64_t)std::ceil((b.y1 - b.y0) * scale + 2 * pad);
    if (w > a->size || h > a->size) return &g;
    // With size 64 and boxes 28 wide, two fit at 0 and 28; the third would end at 84, so it starts
    // a new row.
    if (a->pen_x + w > a->size) {
        a->pen_x = 0;
        a->pen_y += a->row_height;
        a->row_height = 0;
    }
    if (a->pen_y + h > a->size) return nullptr;
    // Places the box's left and top edges pad texels in. With x0 = 0.25, scale 40 and pad 4, ox is
    // -6 and the left edge maps to 10 - 6 = 4.
    float ox = pad - (float)b.x0 * scale, oy = pad + (float)b.y1 * scale;
    std::vector<Seg> segs;
    flatten(outline->path, scale, ox, oy, segs);
    Acc acc;
    acc_begin(acc, Pixel_Rect{0, 0, w, h});
    for (const Seg& s : segs) acc_line(acc, s.a, s.b);
    std::vector<float> cov((size_t)w);
    std::vector<uint8_t> texels((size_t)(w * h * 4));
    for (int64_t y = 0; y < h; ++y) {
        acc_row(acc, y, cov.data(), false);
        for (int64_t x = 0; x < w; ++x) {
            float px = (float)x + 0.5f, py = (float)y + 0.5f, d = 1e30f;
            for (const Seg& s : segs) d = std::min(d, seg_distance(s, px, py));
            float signed_d = cov[(size_t)x] >= 0.5f ? d : -d;
            // The edge sits at 0.5 and the value saturates half a range away: with range 4, 1
            // texel inside gives 0.75 and 2 texels outside gives 0.
            float v = std::clamp(0.5f + signed_d / a->range, 0.0f, 1.0f);
            uint8_t q = (uint8_t)(v * 255.0f + 0.5f);
            uint8_t* t = &texels[(size_t)((y * w + x) * 4)];
            t[0] = t[1] = t[2] = t[3] = q;
        }
    }
    acc_free(acc);
    soft_texture_write_rows(a->texture->cpu, a->pen_x, a->pen_y, w, h, true, texels.data(),
                            (int64_t)texels.size());
    float inv = 1.0f / (float)a->size;
    g.empty = false;
    g.uv0 = {(float)a->pen_x * inv, (float)a->pen_y * inv};
    g.uv1 = {(float)(a->pen_x + w) * inv, (float)(a->pen_y + h) * inv};
    g.x0 = (float)b.x0 - pad / scale;
    // The far sides come from w and h, not the bounds, because those were rounded up to whole
    // texels; the quad then matches the uv box without stretching.
    g.x1 = g.x0 + (float)w / scale;
    g.y0 = -(float)b.y1 - pad / scale;
    g.y1 = g.y0 + (float)h / scale;
    a->pen_x += w;
    a->row_height = std::max(a->row_height, h);
    return &g;
}

float ui_text_sdf(UI_Batch& b, Sdf_Atlas* a, uint32_t atlas_index, float x, float y, float px,
                  const char* text, UI_Color colour) {
    float start = x;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t n = std::char_traits<char>::length(text);
    for (size_t i = 0; i < n;) {
        base::Utf8_Decoded d = base::utf8_decode(p + i, n - i);
        // Advances at least one byte, so a decode of length 0 cannot stall the loop.
        i += d.len ? d.len : 1;
        pdf::Font_Advance adv = pdf::font_advance(a->font, d.cp);
        const Atlas_Glyph* g = sdf_atlas_glyph(a, adv.gid);
        // A blank glyph or a full page draws no quad, but the pen still moves by the advance.
        if (g && !g->empty)
            ui_glyph_quad(b, atlas_index, x + g->x0 * px, y + g->y0 * px, x + g->x1 * px,
                          y + g->y1 * px, g->uv0, g->uv1, colour);
        x += (float)adv.advance * px;
    }
    return x - start;
}

} // namespace render
