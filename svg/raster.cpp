// The coverage rasteriser: directed edges in device pixels accumulate the signed area they
// cover in each cell; a fill turns each row's running sum into 8-bit coverage (non-zero or
// even-odd) and paints it, solid or shaded, into pixels or an alpha buffer. Entry points
// raster_make, raster_line, raster_fill. Covered by svg/test/svg_test.cpp.
#include <algorithm>
#include <cmath>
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
    raster_set_clip(r, 0, 0, width, height);
    r.dirty_y0 = height;
    r.dirty_y1 = 0;
}

void raster_clear(Raster& r) {
    for (int32_t y = r.dirty_y0; y < r.dirty_y1; ++y) {
        std::fill_n(r.cells.begin() + std::ptrdiff_t(size_t(y) * size_t(r.stride)), r.stride, 0.f);
        r.row_min[size_t(y)] = r.width + 2;
        r.row_max[size_t(y)] = 0;
    }
    r.dirty_y0 = r.height;
    r.dirty_y1 = 0;
}

void raster_set_clip(Raster& r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    r.clip_x0 = x0, r.clip_y0 = y0, r.clip_x1 = x1, r.clip_y1 = y1;
    r.clip_xmin = x0, r.clip_ymin = y0, r.clip_xmax = x1, r.clip_ymax = y1;
}

void raster_line(Raster& r, double x0, double y0, double x1, double y1) {
    if (y0 == y1) return;
    if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return;
    float sign = 1;
    double xt = x0, yt = y0, xb = x1, yb = y1;
    if (y0 > y1) {
        sign = -1;
        xt = x1, yt = y1, xb = x0, yb = y0;
    }
    if (yb <= r.clip_ymin || yt >= r.clip_ymax) return;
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
        double lo = std::min(xa, xe), hi = std::max(xa, xe);
        int32_t i0 = int32_t(lo), i1 = int32_t(std::ceil(hi));
        r.row_min[y] = std::min(r.row_min[y], i0);
        r.row_max[y] = std::max(r.row_max[y], std::max(i0 + 1, i1) + 1);
        float d = sign * float(dy);
        float* c = r.cells.data() + size_t(y) * size_t(r.stride);
        if (i1 <= i0 + 1) {
            float m = float((xa + xe) / 2 - i0);
            c[i0] += d * (1 - m);
            c[i0 + 1] += d * m;
        } else {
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
        x = xn;
        y_prev = y_next;
    }
}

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
