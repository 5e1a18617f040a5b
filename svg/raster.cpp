// The coverage rasteriser: directed edges in device pixels accumulate the signed area they
// cover in each cell; a fill turns each row's running sum into 8-bit coverage (non-zero or
// even-odd) and paints it, solid or shaded, into pixels or an alpha buffer. Rows where edges
// that are not neighbours share a pixel (edges that cross, or pass close) are filled exactly
// instead: cut where edges cross or end, each band's filled stretches between edges become
// edges that never overlap. Entry points raster_make, raster_line, raster_fill. Covered by
// svg/test/svg_test.cpp and svg/test/geometry_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "svg/internal.h"

namespace svg {

uint32_t scale_pixel(uint32_t c, uint32_t k) {
    uint32_t rb = (c & 0x00ff00ff) * k + 0x00800080;
    rb = ((rb + ((rb >> 8) & 0x00ff00ff)) >> 8) & 0x00ff00ff;
    uint32_t ga = ((c >> 8) & 0x00ff00ff) * k + 0x00800080;
    ga = (ga + ((ga >> 8) & 0x00ff00ff)) & 0xff00ff00;
    return rb | ga;
}

uint32_t over(uint32_t s, uint32_t d) {
    uint32_t as = s >> 24;
    if (as == 255) return s;
    return s + scale_pixel(d, 255 - as);
}

uint32_t pack_colour(const float c[4], float opacity) {
    auto cl = [](float v) { return std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f); };
    float a = cl(c[3] * opacity);
    uint32_t r = uint32_t(cl(c[0]) * a * 255 + 0.5f), g = uint32_t(cl(c[1]) * a * 255 + 0.5f),
             b = uint32_t(cl(c[2]) * a * 255 + 0.5f), al = uint32_t(a * 255 + 0.5f);
    return r | g << 8 | b << 16 | al << 24;
}

void raster_make(Raster& r, int32_t width, int32_t height) {
    r.width = width;
    r.height = height;
    r.stride = width + 2;
    // Every cell of a raster is 0 between fills, so cells kept from an earlier render need no
    // clearing; only new ones are zeroed.
    r.cells.resize(size_t(r.stride) * size_t(height), 0.f);
    r.row_min.assign(size_t(height), width + 2);
    r.row_max.assign(size_t(height), 0);
    r.mask.assign(size_t(width) + 8, 0);
    r.colours.assign(size_t(width) + 8, 0);
    // Owners left from an earlier render are older than this fill's first edge, so they count
    // as none and need no clearing either.
    r.owner.resize(size_t(r.stride) * size_t(height), -1);
    r.row_exact.assign(size_t(height), 0);
    r.edges.clear();
    r.first_edge = r.next_edge;
    r.chain_first = -1;
    r.end_x = r.end_y = r.chain_x = r.chain_y = NAN;
    raster_set_clip(r, 0, 0, width, height);
    r.dirty_y0 = height;
    r.dirty_y1 = 0;
}

void raster_clear(Raster& r) {
    for (int32_t y = r.dirty_y0; y < r.dirty_y1; ++y) {
        r.row_exact[size_t(y)] = 0;
        std::fill_n(r.cells.begin() + std::ptrdiff_t(size_t(y) * size_t(r.stride)), r.stride, 0.f);
        r.row_min[size_t(y)] = r.width + 2;
        r.row_max[size_t(y)] = 0;
    }
    r.dirty_y0 = r.height;
    r.dirty_y1 = 0;
    r.edges.clear();
    r.first_edge = r.next_edge;
    r.chain_first = -1;
}

void raster_set_clip(Raster& r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    r.clip_x0 = x0, r.clip_y0 = y0, r.clip_x1 = x1, r.clip_y1 = y1;
    r.clip_xmin = x0, r.clip_ymin = y0, r.clip_xmax = x1, r.clip_ymax = y1;
}

namespace {

// The area of one row's piece of an edge, from x xa at its top to xe at its bottom (both inside
// the clip's columns), d its height with the edge's sign, into the row's cells c.
void add_piece(Raster& r, int32_t y, float* c, double xa, double xe, float d) {
    double lo = std::min(xa, xe), hi = std::max(xa, xe);
    int32_t i0 = int32_t(lo), i1 = int32_t(std::ceil(hi));
    r.row_min[y] = std::min(r.row_min[y], i0);
    r.row_max[y] = std::max(r.row_max[y], std::max(i0 + 1, i1) + 1);
    if (i1 <= i0 + 1) {
        float m = float((xa + xe) / 2 - i0);
        c[i0] += d * (1 - m);
        c[i0 + 1] += d * m;
        return;
    }
    float s = float(1 / (hi - lo));
    float f0 = float(lo - i0);
    float a0 = s / 2 * (1 - f0) * (1 - f0);
    float f1 = float(hi - i1 + 1);
    float am = s / 2 * f1 * f1;
    c[i0] += d * a0;
    if (i1 == i0 + 2) {
        c[i0 + 1] += d * (1 - a0 - am);
    } else {
        float a1 = s * (1.5f - f0);
        c[i0 + 1] += d * (a1 - a0);
        for (int32_t i = i0 + 2; i <= i1 - 2; ++i) c[i] += d * s;
        float a2 = a1 + s * float(i1 - i0 - 3);
        c[i1 - 1] += d * (1 - a2 - am);
    }
    c[i1] += d * am;
}

// Edge numbers stay below this; past it the owners are forgotten and numbering starts again.
constexpr int32_t k_max_edge_number = 1 << 30;

} // namespace

void raster_line(Raster& r, double x0, double y0, double x1, double y1) {

    if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return;
    if (r.next_edge >= k_max_edge_number) {
        std::fill(r.owner.begin(), r.owner.end(), -1);
        r.next_edge = r.first_edge = 0;
        r.chain_first = -1;
    }
    // Neighbours on one outline share an end, and a pixel they both pass keeps its coverage
    // exact; so does the outline's last edge beside its first.
    int32_t id = r.next_edge++;
    bool joins = x0 == r.end_x && y0 == r.end_y;
    if (!joins) {
        r.chain_first = id;
        r.chain_x = x0, r.chain_y = y0;
    }
    bool closes = x1 == r.chain_x && y1 == r.chain_y;
    r.end_x = x1, r.end_y = y1;
    auto mark = [&](int32_t y, double xa, double xe) {
        // The pixels this edge passes in row y: one that another edge passed already, unless a
        // neighbour, makes the row exact.
        int32_t p0 = int32_t(std::min(xa, xe));
        int32_t p1 = std::max(p0 + 1, int32_t(std::ceil(std::max(xa, xe))));
        int32_t* own = r.owner.data() + size_t(y) * size_t(r.stride);
        for (int32_t p = p0; p < p1; ++p) {
            int32_t o = own[p];
            if (o >= r.first_edge && o != id && !(joins && o == id - 1) &&
                !(closes && o == r.chain_first))
                r.row_exact[size_t(y)] = 1;
            own[p] = id;
        }
    };
    if (y0 == y1) {
        // It adds no area, but the windings above and below it differ, and another edge in the
        // same pixel makes three of them.
        if (y0 > r.clip_ymin && y0 < r.clip_ymax && y0 != std::floor(y0))
            mark(int32_t(y0), std::clamp(x0, r.clip_xmin, r.clip_xmax),
                 std::clamp(x1, r.clip_xmin, r.clip_xmax));
        return;
    }
    float sign = 1;
    double xt = x0, yt = y0, xb = x1, yb = y1;
    if (y0 > y1) {
        sign = -1;
        xt = x1, yt = y1, xb = x0, yb = y0;
    }
    if (yb <= r.clip_ymin || yt >= r.clip_ymax) return;
    r.edges.push_back({xt, yt, xb, yb, sign});
    double dxdy = (xb - xt) / (yb - yt);
    double top = yt, x = xt;
    if (yt < r.clip_ymin) {
        top = r.clip_ymin;
        x += (top - yt) * dxdy;
    }
    double bottom = std::min(yb, r.clip_ymax);
    int32_t first = int32_t(top), end = int32_t(std::ceil(bottom));
    r.dirty_y0 = std::min(r.dirty_y0, first);
    r.dirty_y1 = std::max(r.dirty_y1, end);
    double y_prev = top;
    for (int32_t y = first; y < end; ++y) {
        double y_next = std::min(bottom, double(y) + 1);
        double dy = y_next - y_prev;
        double xa = std::clamp(x, r.clip_xmin, r.clip_xmax);
        double xn = x + dxdy * dy;
        double xe = std::clamp(xn, r.clip_xmin, r.clip_xmax);
        float* c = r.cells.data() + size_t(y) * size_t(r.stride);
        add_piece(r, y, c, xa, xe, sign * float(dy));
        mark(y, xa, xe);
        x = xn;
        y_prev = y_next;
    }
}

namespace {

// Row y refilled from the edges that cross it: the row is cut into bands at every height where
// an edge ends, crosses another or crosses the clip's side; within a band the edges keep their
// order, so the winding between each two is known, and only the edges where the fill rule turns
// on or off are added, as the borders of stretches that never overlap. Their areas then add up
// to each pixel's coverage exactly, whatever the edges did inside the pixel.
void fill_row_exactly(Raster& r, int32_t y, const std::vector<const Raster_Edge*>& active,
                      bool even_odd) {
    float* c = r.cells.data() + size_t(y) * size_t(r.stride);
    for (int32_t x = r.row_min[y]; x < std::min(r.row_max[y], r.width + 2); ++x) c[x] = 0;
    double band0 = std::max(double(y), r.clip_ymin), band1 = std::min(double(y) + 1, r.clip_ymax);
    struct Piece {
        const Raster_Edge* e;
        double top, bottom, dxdy, x_lo, x_hi, key;
        double x_at(double yy) const { return e->xt + (yy - e->yt) * dxdy; }
    };
    // Kept from row to row (a render runs on one thread): no allocation after the first rows.
    thread_local std::vector<Piece> pieces;
    thread_local std::vector<double> cuts;
    thread_local std::vector<Piece*> across;
    pieces.clear();
    cuts.assign({band0, band1});
    for (const Raster_Edge* e : active) {
        double top = std::max(e->yt, band0), bottom = std::min(e->yb, band1);
        if (bottom <= top) continue;
        Piece p{e, top, bottom, (e->xb - e->xt) / (e->yb - e->yt), 0, 0, 0};
        double xa = p.x_at(top), xb = p.x_at(bottom);
        p.x_lo = std::min(xa, xb), p.x_hi = std::max(xa, xb);
        cuts.push_back(top);
        cuts.push_back(bottom);
        for (double side : {r.clip_xmin, r.clip_xmax})
            if (p.x_lo < side && side < p.x_hi)
                cuts.push_back(top + (side - xa) / (xb - xa) * (bottom - top));
        pieces.push_back(p);
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.x_lo < b.x_lo; });
    for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t j = i + 1; j < pieces.size() && pieces[j].x_lo <= pieces[i].x_hi; ++j) {
            const Piece &a = pieces[i], &b = pieces[j];
            double lo = std::max(a.top, b.top), hi = std::min(a.bottom, b.bottom);
            if (hi <= lo) continue;
            // x_a(t) - x_b(t) changes sign between lo and hi where they cross.
            double d0 = a.x_at(lo) - b.x_at(lo), d1 = a.x_at(hi) - b.x_at(hi);
            if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0))
                cuts.push_back(lo + d0 / (d0 - d1) * (hi - lo));
        }
    std::sort(cuts.begin(), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        double s0 = cuts[k], s1 = cuts[k + 1];
        if (s1 - s0 < 1e-9 || s0 < band0 || s1 > band1) continue;
        double mid = (s0 + s1) / 2;
        across.clear();
        for (Piece& p : pieces)
            if (p.top <= mid && mid < p.bottom) {
                p.key = p.x_at(mid);
                across.push_back(&p);
            }
        std::sort(across.begin(), across.end(),
                  [](const Piece* a, const Piece* b) { return a->key < b->key; });
        int winding = 0;
        for (Piece* p : across) {
            bool was_in = even_odd ? (winding & 1) != 0 : winding != 0;
            winding += int(p->e->sign);
            bool is_in = even_odd ? (winding & 1) != 0 : winding != 0;
            if (was_in == is_in) continue;
            double xa = std::clamp(p->x_at(s0), r.clip_xmin, r.clip_xmax);
            double xe = std::clamp(p->x_at(s1), r.clip_xmin, r.clip_xmax);
            add_piece(r, y, c, xa, xe, float(is_in ? s1 - s0 : s0 - s1));
        }
    }
}

// Every row marked exact, refilled; the edges are met in order of their tops.
void fill_exact_rows(Raster& r, bool even_odd) {
    thread_local std::vector<const Raster_Edge*> order, active;
    order.clear();
    active.clear();
    size_t next = 0;
    for (int32_t y = r.dirty_y0; y < r.dirty_y1; ++y) {
        if (!r.row_exact[size_t(y)]) continue;
        r.row_exact[size_t(y)] = 0;
        if (order.empty()) {
            for (const Raster_Edge& e : r.edges) order.push_back(&e);
            std::sort(order.begin(), order.end(),
                      [](const Raster_Edge* a, const Raster_Edge* b) { return a->yt < b->yt; });
        }
        while (next < order.size() && order[next]->yt < double(y) + 1)
            active.push_back(order[next++]);
        std::erase_if(active, [&](const Raster_Edge* e) { return e->yb <= double(y); });
        fill_row_exactly(r, y, active, even_odd);
    }
}

} // namespace

namespace {

void grow_box(Box* b, int32_t x0, int32_t y, int32_t x1) {
    if (!b) return;
    if (b->x0 >= b->x1 || b->y0 >= b->y1) {
        *b = {x0, y, x1, y + 1};
        return;
    }
    b->x0 = std::min(b->x0, x0);
    b->y0 = std::min(b->y0, y);
    b->x1 = std::max(b->x1, x1);
    b->y1 = std::max(b->y1, y + 1);
}

// Paints the coverage bytes cov[x0..x1) of row y (x0, x1 already inside the clip).
void paint_run(Raster& r, const Fill_Target& t, int32_t y, int32_t x0, int32_t x1, uint8_t* cov) {
    int32_t n = x1 - x0;
    if (n <= 0) return;
    if (t.mask) {
        const uint8_t* m = t.mask + size_t(y) * size_t(t.stride) + x0;
        for (int32_t i = 0; i < n; ++i) cov[i] = uint8_t(div255(uint32_t(cov[i]) * m[i]));
    }
    if (t.alpha) {
        std::memcpy(t.alpha + size_t(y) * size_t(t.stride) + x0, cov, size_t(n));
        return;
    }
    if (!t.shader && t.colour == 0) return;
    grow_box(t.dirty, x0, y, x1);
    uint32_t* px = t.pixels + size_t(y) * size_t(t.stride) + x0;
    if (t.shader) {
        uint32_t* col = r.colours.data();
        shade_span(*t.shader, x0, y, n, col);
        for (int32_t i = 0; i < n; ++i) {
            uint32_t k = cov[i];
            if (!k) continue;
            uint32_t s = k == 255 ? col[i] : scale_pixel(col[i], k);
            if (s) px[i] = over(s, px[i]);
        }
        return;
    }
    uint32_t c = t.colour;
    bool opaque = (c >> 24) == 255;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t k = cov[i];
        if (!k) continue;
        if (k == 255) {
            px[i] = opaque ? c : over(c, px[i]);
        } else {
            uint32_t s = scale_pixel(c, k);
            if (s) px[i] = over(s, px[i]);
        }
    }
}

} // namespace

void raster_fill(Raster& r, const Fill_Target& t, bool even_odd) {
    fill_exact_rows(r, even_odd);
    r.edges.clear();
    r.first_edge = r.next_edge;
    r.chain_first = -1;
    r.end_x = r.end_y = NAN;
    uint8_t* cov = r.mask.data();
    for (int32_t y = r.dirty_y0; y < r.dirty_y1; ++y) {
        int32_t first = r.row_min[y], last = std::min(r.row_max[y], r.width + 2);
        r.row_min[y] = r.width + 2;
        r.row_max[y] = 0;
        if (first >= last) continue;
        if (t.work) *t.work += last - first + 8;
        float* c = r.cells.data() + size_t(y) * size_t(r.stride);
        float a = 0;
        int32_t x0 = std::max(first, r.clip_x0), x1 = std::min(last, r.clip_x1);
        // Cells left of the clip still feed the running sum.
        for (int32_t x = first; x < std::min(x0, last); ++x) {
            a += c[x];
            c[x] = 0;
        }
        for (int32_t x = std::max(x0, first); x < x1; ++x) {
            a += c[x];
            c[x] = 0;
            float v = std::fabs(a);
            if (even_odd) {
                v = v - 2 * std::trunc(v / 2);
                if (v > 1) v = 2 - v;
            } else if (v > 1) {
                v = 1;
            }
            cov[x - x0] = uint8_t(v * 255 + 0.5f);
        }
        for (int32_t x = std::max(x1, first); x < last; ++x) c[x] = 0;
        // A row's coverage beyond its last touched cell is 0 for closed outlines; paint the
        // touched part.
        if (x1 > x0) paint_run(r, t, y, x0, x1, cov);
    }
    r.dirty_y0 = r.height;
    r.dirty_y1 = 0;
}

} // namespace svg
