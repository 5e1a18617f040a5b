// Multi-channel signed distance fields for glyphs: the shape model built from outlines, edge
// colouring, MTSDF generation with sign and clash correction, and shelf packing of pages.
// Entry points: shape_*, color_edges, generate_glyph, generate, atlas_*.
// Covered by msdf/test/msdf_test.cpp and msdf/test/atlas_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"

namespace msdf {

struct Vec2 {
    double x = 0, y = 0;
};

enum class Edge_Kind : uint8_t { Linear = 0, Quadratic = 1, Cubic = 2 };

// Channel masks of an edge's colour.
enum Color : int8_t {
    Black = 0,
    Red = 1,
    Green = 2,
    Yellow = 3,
    Blue = 4,
    Magenta = 5,
    Cyan = 6,
    White = 7,
};

struct Edge {
    Edge_Kind kind = Edge_Kind::Linear;
    Vec2 p[4]; // points past the kind's count are zero
    int8_t color = 0;
};

struct Contour {
    base::Array<Edge> edges;
};

struct Shape {
    base::Array<Contour> contours; // its allocator serves every contour's edges too
    Vec2 cur;
    Vec2 start;
    bool open = false;
    bool failed = false; // memory ran out while building: a part is missing, draw nothing
};

// ---- building shapes --------------------------------------------------------------------------

Shape shape_init(const base::Allocator& a);
void shape_move(Shape* s, double x, double y);
void shape_line(Shape* s, double x, double y);
void shape_cubic(Shape* s, Vec2 c1, Vec2 c2, Vec2 p);
void shape_close(Shape* s);

// Outline verbs as font paths give them: Move (1 point), Line (1), Cubic (3), Close (0).
enum class Path_Op : uint8_t { Move = 0, Line = 1, Cubic = 2, Close = 3 };
// Walks verbs and float point pairs into the shape, stopping without error at the first verb
// that lacks its points; a contour left open is closed.
void shape_from_path(Shape* s, const uint8_t* verbs, int64_t verb_count, const float* xy,
                     int64_t point_count);

Vec2 edge_point(const Edge& e, double t);
Vec2 edge_direction(const Edge& e, double t); // at t = 0 or 1
Vec2 normalize(Vec2 v);                       // the zero vector gives (0, 1)

// ---- colouring ----------------------------------------------------------------------------------

// Deterministic: the same shape always gets the same colours.
void color_edges(Shape* s);
void edge_split_thirds(const Edge& e, Edge out[3]);

// ---- generation ---------------------------------------------------------------------------------

struct Signed_Distance {
    double distance = -1.7976931348623157e308;
    double dot = 0;
};

struct Glyph_Bitmap {
    int64_t width = 0, height = 0;
    uint8_t* pixels =
        nullptr; // width * height * 4: red, green, blue, true distance; bottom row first
    double left = 0, bottom = 0, right = 0, top = 0; // outline units of the bitmap's corners
    double range = 0;                                // pixels
    bool empty = true;
};

// Generation parameters of one size tier.
struct Tier_Params {
    double ppem, range, max_size;
};
Tier_Params tier_params(int tier); // 0: 48/4/160, 1: 96/8/320, 2 and above: 192/16/400

// Limits of what a glyph may be before it is refused as blank.
inline constexpr int64_t max_edges = 16384;  // real glyphs stay far below; bounds the work
inline constexpr double max_extent_em = 8.0; // larger is not a glyph anybody reads

// The pixels come from `pixels_alloc` (the caller frees them with width * height * 4 bytes);
// scratch memory from the shape's allocator. Unusable shapes give an empty bitmap.
Glyph_Bitmap generate_glyph(Shape* s, const base::Allocator& pixels_alloc, double ppem,
                            double range, double max_size);
// Fills width * height * 4 bytes; pixel (x, y) samples ((x + .5) / scale - tx, (y + .5) / scale -
// ty).
void generate(Shape* s, uint8_t* pixels, int64_t width, int64_t height, double scale, double tx,
              double ty, double range_units);

Signed_Distance edge_signed_distance(const Edge& e, Vec2 p, double* param);
Signed_Distance perpendicular_distance(const Edge& e, Signed_Distance d, Vec2 p, double param);

// ---- atlas packing ------------------------------------------------------------------------------

struct Shelf {
    int64_t y = 0, height = 0, x = 0;
};

struct Atlas {
    int64_t width = 0, height = 0;
    uint8_t* pixels = nullptr; // optional, owned
    int64_t pixels_size = 0;
    base::Array<Shelf> shelves;
    int64_t next_y = 0;
};

struct Atlas_Place {
    int64_t x = 0, y = 0;
    bool ok = false;
};

Atlas atlas_init(int64_t width, int64_t height, const base::Allocator& a);
// Reserves (w + 1) x (h + 1) texels so neighbours always keep a free gap.
Atlas_Place atlas_alloc(Atlas* a, int64_t w, int64_t h);
void atlas_destroy(Atlas* a);

} // namespace msdf
