// The coverage accumulator: closed polygons become rows of pixel coverage with smooth edges,
// point-sampled on 4 sub-scanlines of 16 sample columns per pixel, under the non-zero or the
// even-odd rule. Entry points: acc_begin, acc_line, acc_poly, acc_rows, acc_row, acc_free.
// Covered by render/soft/test/soft_pixels_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "render/ui/ui_draw.h"

namespace render {

// A half-open integer rectangle [x0, x1) x [y0, y1) in device pixels.
struct Pixel_Rect {
    int64_t x0, y0, x1, y1;
};
inline bool rect_empty(const Pixel_Rect& r) { return r.x0 >= r.x1 || r.y0 >= r.y1; }

struct Acc_Edge {
    float x;  // at the edge's top, relative to origin_x
    float y0; // top, relative to origin_y, never below 0
    float y1; // bottom, never below the rectangle's height
    float dxdy;
    int32_t dir; // +1 downwards, -1 upwards
    bool left;   // wholly left of the rectangle: only its winding counts, not where it crosses
};
struct Acc_Crossing {
    float x;
    int32_t dir;
};

struct Acc {
    base::Array<Acc_Edge> edges;
    base::Array<int32_t> active;
    base::Array<Acc_Crossing> crossings;
    base::Array<int32_t> order;      // edge indices by start row
    base::Array<int32_t> row_starts; // height + 2 counters
    base::Array<int32_t> cursors;    // the sort's running positions
    base::Array<int32_t> cells;      // width + 2 sample counts of partly covered pixels
    base::Array<int32_t> runs;       // width + 2 differences of fully covered runs
    int64_t origin_x = 0, origin_y = 0;
    int64_t width = 0, height = 0;
    int64_t cursor = 0;
    int64_t touched_lo = 0, touched_hi = -1; // the cells the row being made has added to
    // Set after acc_begin by a caller whose edges are closed outlines (every horizontal line
    // crosses them as often upwards as downwards): edges wholly right of the rectangle are
    // dropped then, and a span still open after the last crossing runs to the right side.
    bool closed = false;
    bool sorted = false;
    // An edge found no room since acc_begin: the shape is dropped whole (its rows come out
    // empty), as one missing an edge would pair its crossings wrongly.
    bool lost = false;
    float ymin = 0, ymax = 0;
};

// Sub-scanlines per pixel row and sample columns per pixel.
inline constexpr int acc_rows_per_pixel = 4;
inline constexpr int acc_columns_per_pixel = 16;
// Edges with a coordinate this far from the origin (or NaN) are dropped.
inline constexpr float acc_max_coordinate = 1e7f;

void acc_begin(Acc& a, Pixel_Rect rect);
void acc_line(Acc& a, Vec2 p0, Vec2 p1);
// The closed polygon through the points, each mapped by m = {a, b, c, d, e, f}:
// (x, y) -> (a x + c y + e, b x + d y + f).
void acc_poly(Acc& a, const double m[6], const Vec2* points, int64_t count);
struct Row_Range {
    int64_t first, end;
};
// The absolute pixel rows the edges touch; (0, 0) when none.
Row_Range acc_rows(const Acc& a);
void sort_edges(Acc& a);
// Coverage of row y (absolute; rows asked in increasing order) into out[0 .. width - 1]. The
// answer is the columns [first, end) outside which it is 0 (empty when the row has none): a
// thin shape's row is put only there.
Row_Range acc_row(Acc& a, int64_t y, float* out, bool even_odd);
void acc_free(Acc& a);

} // namespace render
