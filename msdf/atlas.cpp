// Fitting a glyph into a bitmap of bounded size (generate_glyph) and shelf packing of texture
// pages. Covered by msdf/test/msdf_test.cpp and msdf/test/atlas_test.cpp.
#include <algorithm>
#include <cmath>

#include "msdf/msdf.h"

namespace msdf {

// Chooses the size and scale of one glyph's bitmap and hands out rectangles on a texture page.
// generate_glyph measures the outline, fits it to max_size, colours the edges and only then
// generates pixels, because the generator picks edges by colour. On the page, atlas_alloc fills
// shelves from left to right and opens a new one above the last when none suits. The shelves'
// allocator, set in atlas_init, also frees the page's pixels in atlas_destroy.
Tier_Params tier_params(int tier) {
    if (tier <= 0) return {48, 4, 160};
    if (tier == 1) return {96, 8, 320};
    return {192, 16, 400};
}

// Returns the blank result for an outline that is empty, too large, not finite or failed, and when
// memory runs out. Otherwise the pixels come from pixels_alloc and belong to the caller.
Glyph_Bitmap generate_glyph(Shape* s, const base::Allocator& pixels_alloc, double ppem,
                            double range, double max_size) {
    shape_close(s);
    double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    int64_t edges = 0;
    bool finite = true;
    for (const Contour& c : s->contours) {
        for (const Edge& e : c.edges) {
            ++edges;
            int n = e.kind == Edge_Kind::Cubic ? 4 : e.kind == Edge_Kind::Quadratic ? 3 : 2;
            for (int i = 0; i < 4; ++i) {
                // All four points must be finite, even those this kind of edge does not use; only
                // the first n widen the box.
                if (!std::isfinite(e.p[i].x) || !std::isfinite(e.p[i].y)) finite = false;
                if (i >= n) continue;
                minx = std::fmin(minx, e.p[i].x);
                maxx = std::fmax(maxx, e.p[i].x);
                miny = std::fmin(miny, e.p[i].y);
                maxy = std::fmax(maxy, e.p[i].y);
            }
        }
    }
    Glyph_Bitmap none{};
    if (edges == 0 || (maxx - minx <= 0 && maxy - miny <= 0)) return none;
    if (!finite || edges > max_edges || s->failed) return none;
    double extent = std::fmax(maxx - minx, maxy - miny);
    if (extent > max_extent_em) return none;
    double scale = ppem;
    // The margin takes range on each side. With ppem 48, range 4 and max_size 160, an extent of 4
    // would need 192 pixels where 152 are free, so the scale drops to 38.
    if (max_size - 2 * range < extent * ppem) scale = (max_size - 2 * range) / extent;
    int64_t cap = int64_t(std::trunc(max_size)) + 8;
    int64_t width = int64_t(std::ceil((maxx - minx) * scale + 2 * range));
    int64_t height = int64_t(std::ceil((maxy - miny) * scale + 2 * range));
    width = std::clamp<int64_t>(width, 1, cap);
    height = std::clamp<int64_t>(height, 1, cap);
    color_edges(s);
    auto* pixels = static_cast<uint8_t*>(base::mem_alloc(pixels_alloc, size_t(width * height * 4)));
    if (!pixels) return none;
    double range_units = range / scale;
    Glyph_Bitmap g;
    g.width = width;
    g.height = height;
    g.pixels = pixels;
    g.left = minx - range_units;
    g.bottom = miny - range_units;
    generate(s, pixels, width, height, scale, -g.left, -g.bottom, range_units);
    // Taken from the rounded-up pixel size, not from maxx, so the rectangle covers exactly the
    // bitmap.
    g.right = g.left + double(width) / scale;
    g.top = g.bottom + double(height) / scale;
    g.range = range;
    g.empty = false;
    return g;
}

Atlas atlas_init(int64_t width, int64_t height, const base::Allocator& a) {
    Atlas at;
    at.width = width;
    at.height = height;
    at.shelves.alloc = a;
    return at;
}

Atlas_Place atlas_alloc(Atlas* a, int64_t w, int64_t h) {
    // One spare pixel to the right and above keeps neighbouring glyphs apart.
    int64_t W = w + 1, H = h + 1;
    Shelf* best = nullptr;
    for (Shelf& s : a->shelves) {
        // For h = 19, H is 20 and shelves 20 to 34 high are accepted, so a low glyph does not
        // waste a tall shelf. The lowest that fits wins.
        if (s.height < H || s.height > H * 3 / 2 + 4 || s.x + W > a->width) continue;
        if (!best || s.height < best->height) best = &s;
    }
    if (best) {
        Atlas_Place p{best->x, best->y, true};
        best->x += W;
        return p;
    }
    if (a->next_y + H > a->height || W > a->width) return {};
    // next_y moves only after the push succeeds, so a failed call leaves the page unchanged.
    if (!base::array_push(a->shelves, Shelf{a->next_y, H, W})) return {};
    Atlas_Place p{0, a->next_y, true};
    a->next_y += H;
    return p;
}

void atlas_destroy(Atlas* a) {
    base::mem_free(a->shelves.alloc, a->pixels, size_t(a->pixels_size));
    a->pixels = nullptr;
    a->pixels_size = 0;
    base::array_free(a->shelves);
}

} // namespace msdf
