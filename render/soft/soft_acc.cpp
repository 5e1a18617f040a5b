// Coverage accumulator: edges bucketed by start row once per shape, an active list compacted
// in place, crossings per sub-scanline insertion-sorted, and covered spans summed as integer
// sample counts (partial pixels) plus a difference array (whole pixels), so a long span costs
// the same as a short one; a row sums only the columns it touched, edges left of the rectangle
// count only for the winding, and rows whose edges all stand upright through them are made
// from one sub-scanline.
#include <algorithm>
#include <cmath>

#include "render/soft/soft_acc.h"

namespace render {

void acc_begin(Acc& a, Pixel_Rect r) {
    a.origin_x = r.x0;
    a.origin_y = r.y0;
    a.width = std::max<int64_t>(r.x1 - r.x0, 0);
    a.height = std::max<int64_t>(r.y1 - r.y0, 0);
    a.edges.len = 0;
    a.active.len = 0;
    a.cursor = 0;
    a.closed = false;
    a.sorted = false;
    a.lost = false;
    a.ymin = (float)a.height;
    a.ymax = 0;
    if (a.cells.len < a.width + 2) {
        // New entries are zero; an array that cannot grow leaves the shape undrawn (width 0).
        if (!base::array_resize(a.cells, a.width + 2) || !base::array_resize(a.runs, a.width + 2)) {
            a.width = 0;
            a.lost = true;
        }
    }
}

void acc_line(Acc& a, Vec2 p0, Vec2 p1) {
    float ox = (float)a.origin_x, oy = (float)a.origin_y;
    float x0 = p0.x - ox, y0 = p0.y - oy, x1 = p1.x - ox, y1 = p1.y - oy;
    if (y0 == y1 || a.lost) return;
    // Also false for NaN.
    if (!(std::fabs(x0) < acc_max_coordinate && std::fabs(y0) < acc_max_coordinate &&
          std::fabs(x1) < acc_max_coordinate && std::fabs(y1) < acc_max_coordinate))
        return;
    // An edge wholly left of the rectangle only turns the winding of what lies right of it,
    // and one wholly right of a closed outline only ends spans beyond the rectangle: a ring's
    // or a frame's far side is not crossed and sorted on every sub-scanline of a tile.
    const bool left = x0 < 0 && x1 < 0;
    if (a.closed && x0 >= (float)a.width && x1 >= (float)a.width) return;
    int32_t dir = 1;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = -1;
    }
    float h = (float)a.height;
    if (y1 <= 0 || y0 >= h) return;
    float ys = std::max(y0, 0.0f), ye = std::min(y1, h);
    if (ys >= ye) return;
    float dxdy = (x1 - x0) / (y1 - y0);
    float x = y0 < 0 ? x0 - y0 * dxdy : x0;
    if (!base::array_push(a.edges, Acc_Edge{x, ys, ye, dxdy, dir, left})) {
        // A shape missing an edge would fill wrongly: it is not drawn at all, and the edges
        // after this one are not taken either.
        a.edges.len = 0;
        a.lost = true;
        return;
    }
    a.ymin = std::min(a.ymin, ys);
    a.ymax = std::max(a.ymax, ye);
}

void acc_poly(Acc& a, const double m[6], const Vec2* points, int64_t count) {
    if (count < 2) return;
    auto map = [&](Vec2 p) {
        return Vec2{(float)(m[0] * p.x + m[2] * p.y + m[4]),
                    (float)(m[1] * p.x + m[3] * p.y + m[5])};
    };
    Vec2 prev = map(points[count - 1]);
    for (int64_t i = 0; i < count; ++i) {
        Vec2 cur = map(points[i]);
        acc_line(a, prev, cur);
        prev = cur;
    }
}

Row_Range acc_rows(const Acc& a) {
    if (a.edges.len == 0 || a.ymin >= a.ymax) return {0, 0};
    return {a.origin_y + (int64_t)std::floor(a.ymin), a.origin_y + (int64_t)std::ceil(a.ymax)};
}

static int64_t start_row(const Acc_Edge& e, int64_t height) {
    int64_t r = (int64_t)e.y0;
    return r < 0 ? 0 : r > height - 1 ? height - 1 : r;
}

void sort_edges(Acc& a) {
    int64_t h = a.height;
    if (!base::array_resize(a.row_starts, h + 2) || !base::array_resize(a.order, a.edges.len) ||
        !base::array_resize(a.cursors, h + 2)) {
        a.edges.len = 0; // nothing can be drawn without the buckets
        a.sorted = true;
        return;
    }
    int32_t* starts = a.row_starts.data;
    std::fill(starts, starts + h + 2, 0);
    for (const Acc_Edge& e : a.edges) starts[start_row(e, h) + 1] += 1;
    for (int64_t r = 1; r <= h; ++r) starts[r] += starts[r - 1];
    int32_t* cur = a.cursors.data;
    std::copy(starts, starts + h, cur);
    for (int64_t i = 0; i < a.edges.len; ++i) a.order[cur[start_row(a.edges[i], h)]++] = (int32_t)i;
    a.sorted = true;
}

// Adds the covered samples of [x0, x1) on `weight` sub-scanlines alike.
static inline void add_span(Acc& a, float x0, float x1, int32_t weight) {
    int64_t limit = acc_columns_per_pixel * a.width;
    auto column = [&](float x) {
        float c = std::ceil(acc_columns_per_pixel * x - 0.5f);
        if (!(c > 0)) return (int64_t)0;
        return c >= (float)limit ? limit : (int64_t)c;
    };
    int64_t sx = column(x0), ex = column(x1);
    if (ex <= sx) return;
    int64_t c0 = sx / acc_columns_per_pixel, c1 = ex / acc_columns_per_pixel;
    int32_t* cells = a.cells.data;
    a.touched_lo = std::min(a.touched_lo, c0), a.touched_hi = std::max(a.touched_hi, c1);
    if (c0 == c1) {
        cells[c0] += weight * (int32_t)(ex - sx);
    } else {
        cells[c0] += weight * (int32_t)(acc_columns_per_pixel * (c0 + 1) - sx);
        cells[c1] += weight * (int32_t)(ex - acc_columns_per_pixel * c1);
        a.runs[c0 + 1] += weight;
        a.runs[c1] -= weight;
    }
}

// Crossings are few per sub-scanline: insertion sort up to this many.
static constexpr int64_t insertion_sort_max = 24;

Row_Range acc_row(Acc& a, int64_t y, float* out, bool even_odd) {
    int64_t ly = y - a.origin_y;
    int64_t w = a.width;
    if (a.edges.len == 0 || a.ymin >= (float)(ly + 1) || (float)ly >= a.ymax) {
        std::fill(out, out + w, 0.0f);
        return {0, 0};
    }
    if (!a.sorted) sort_edges(a);
    int64_t limit = a.row_starts.len ? a.row_starts[std::min(ly + 1, a.height)] : 0;
    while (a.cursor < limit) {
        if (!base::array_push(a.active, a.order[a.cursor])) break;
        ++a.cursor;
    }
    // At most one crossing per active edge and sub-scanline.
    if (!base::array_reserve(a.crossings, a.active.len)) {
        std::fill(out, out + w, 0.0f);
        return {0, 0};
    }
    a.touched_lo = w + 2, a.touched_hi = -1;
    auto sub_y = [&](int s) { return (float)ly + ((float)s + 0.5f) * (1.0f / acc_rows_per_pixel); };
    // Where every edge the row meets is vertical and none starts or ends between its first and
    // last sub-scanline (a row inside a frame's or a panel's sides), the sub-scanlines cross
    // the same edges at the same places: the first is made and counted for all of them, the
    // same sums as four times over (a lit split's thin frames were mostly this work).
    const float first_y = sub_y(0), last_y = sub_y(acc_rows_per_pixel - 1);
    bool alike = true;
    for (int64_t i = 0; i < a.active.len && alike; ++i) {
        const Acc_Edge& e = a.edges[a.active[i]];
        const bool at_first = first_y >= e.y0 && first_y < e.y1;
        const bool at_last = last_y >= e.y0 && last_y < e.y1;
        alike = (e.dxdy == 0 || e.left) && at_first == at_last &&
                (at_first || e.y1 <= first_y || e.y0 > last_y);
    }
    const int passes = alike ? 1 : acc_rows_per_pixel;
    const int32_t weight = alike ? acc_rows_per_pixel : 1;
    for (int s = 0; s < passes; ++s) {
        float sy = sub_y(s);
        a.crossings.len = 0;
        int64_t kept = 0;
        int32_t winding = 0; // of the edges left of the rectangle
        for (int64_t i = 0; i < a.active.len; ++i) {
            int32_t k = a.active[i];
            const Acc_Edge& e = a.edges[k];
            if (sy >= e.y1) continue;
            a.active[kept++] = k;
            if (sy < e.y0) continue;
            if (e.left) winding += e.dir;
            else a.crossings.data[a.crossings.len++] = {e.x + (sy - e.y0) * e.dxdy, e.dir};
        }
        a.active.len = kept;
        int64_t n = a.crossings.len;
        // What the left edges leave open starts left of the rectangle (its first column).
        const bool open = even_odd ? (winding & 1) : winding != 0;
        if (n == 0 && !(open && a.closed)) continue;
        Acc_Crossing* c = a.crossings.data;
        if (n <= insertion_sort_max) {
            for (int64_t i = 1; i < n; ++i) {
                Acc_Crossing v = c[i];
                int64_t j = i;
                while (j > 0 && c[j - 1].x > v.x) {
                    c[j] = c[j - 1];
                    --j;
                }
                c[j] = v;
            }
        } else {
            std::stable_sort(
                c, c + n, [](const Acc_Crossing& p, const Acc_Crossing& q) { return p.x < q.x; });
        }
        float start = -1;
        bool inside = open;
        for (int64_t i = 0; i < n; ++i) {
            const bool before = inside;
            winding += c[i].dir;
            inside = even_odd ? (winding & 1) : winding != 0;
            if (before && !inside) add_span(a, start, c[i].x, weight);
            else if (!before && inside) start = c[i].x;
        }
        // A closed outline's span still open is ended beyond the right side, by an edge that
        // was dropped.
        if (inside && a.closed) add_span(a, start, (float)w + 1, weight);
    }
    // Cells and runs are added to between the lowest and the highest touched cell only (a run
    // ends at a touched cell), so every column outside them is 0: a thin shape across a tile
    // sums a few columns a row, not the tile's width.
    int32_t run = 0;
    int32_t* cells = a.cells.data;
    int32_t* runs = a.runs.data;
    constexpr float per_sample = 1.0f / (acc_rows_per_pixel * acc_columns_per_pixel);
    const int64_t first = std::min(a.touched_lo, w), end = std::min(a.touched_hi + 1, w);
    if (first >= end) {
        std::fill(out, out + w, 0.0f);
        cells[w] = cells[w + 1] = runs[w] = runs[w + 1] = 0;
        return {0, 0};
    }
    std::fill(out, out + first, 0.0f);
    for (int64_t j = first; j < end; ++j) {
        run += runs[j];
        out[j] = (float)(acc_columns_per_pixel * run + cells[j]) * per_sample;
        runs[j] = cells[j] = 0;
    }
    std::fill(out + end, out + w, 0.0f);
    cells[w] = cells[w + 1] = runs[w] = runs[w + 1] = 0;
    return {first, end};
}

void acc_free(Acc& a) {
    base::array_free(a.edges);
    base::array_free(a.active);
    base::array_free(a.crossings);
    base::array_free(a.order);
    base::array_free(a.row_starts);
    base::array_free(a.cursors);
    base::array_free(a.cells);
    base::array_free(a.runs);
}

} // namespace render
