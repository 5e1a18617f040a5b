// Outline paths and the affine matrix every outline builder places points with.
// Entry points: path_move, path_line, path_cubic, path_close, matrix_mul.
// Covered by kivopdf/pdf/test/geom_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/mem.h"

namespace pdf {

enum class Path_Verb : uint8_t {
    Move = 0,  // 1 point: start of a subpath
    Line = 1,  // 1 point: end of a straight segment
    Cubic = 2, // 3 points: two controls and the end
    Close = 3, // 0 points
};

// Minimum and maximum corners; x1 < x0 marks an empty box.
struct Rect {
    double x0, y0, x1, y1;
};

inline constexpr double path_inf = __builtin_huge_val();
inline constexpr Rect empty_rect = {path_inf, path_inf, -path_inf, -path_inf};

struct Point {
    float x, y;
};

// [a, b, c, d, e, f]: (x, y) -> (a·x + c·y + e, b·x + d·y + f).
using Matrix = std::array<double, 6>;
inline constexpr Matrix identity_matrix = {1, 0, 0, 1, 0, 0};

struct Path;
// Gives the arrays back to their allocator and empties the path.
void path_free(Path& p);

// A drawing as verbs with their points, y up. The arrays grow through the allocator they
// were given (a glyph's path lives in its font's arena); the heap when none was. A verb is
// added only together with its points: when memory runs out the path just stops growing.
struct Path {
    base::Array<Path_Verb> verbs;
    base::Array<Point> points;
    Rect bounds = empty_rect; // of every point given, kept in f64 before narrowing

    Path() = default;
    explicit Path(const base::Allocator& a) {
        verbs.alloc = a;
        points.alloc = a;
    }
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    ~Path() { path_free(*this); }
};

// Outline path points one glyph may hold (quadratics drawn as cubics). The largest real glyph
// measured has 5,796 (the largest of the 609,255 glyphs of the fonts on our build machine has
// 2,351); a hostile font must not make each of its glyphs a large path in the outline cache.
inline constexpr int64_t glyph_max_points = 1 << 13;

// Room for `verbs` more verbs and `points` more points; false when memory runs out.
bool path_grow(Path& p, int64_t verbs, int64_t points);
inline bool path_room(Path& p, int64_t verbs, int64_t points) {
    if (p.verbs.len + verbs <= p.verbs.cap && p.points.len + points <= p.points.cap) return true;
    return path_grow(p, verbs, points);
}

// Inline: outline builders call these once per point.
inline void path_grow_box(Rect& r, double x, double y) {
    // A NaN coordinate never replaces a number in the box; a NaN bound is replaced.
    if (x < r.x0 || r.x0 != r.x0) r.x0 = x;
    if (y < r.y0 || r.y0 != r.y0) r.y0 = y;
    if (x > r.x1 || r.x1 != r.x1) r.x1 = x;
    if (y > r.y1 || r.y1 != r.y1) r.y1 = y;
}

inline void path_move(Path& p, double x, double y) {
    if (p.verbs.len > 0 && p.verbs.back() == Path_Verb::Move) {
        p.points.back() = Point{(float)x, (float)y};
    } else {
        if (!path_room(p, 1, 1)) return;
        p.verbs.data[p.verbs.len++] = Path_Verb::Move;
        p.points.data[p.points.len++] = Point{(float)x, (float)y};
    }
    path_grow_box(p.bounds, x, y);
}

inline void path_line(Path& p, double x, double y) {
    if (p.verbs.len == 0) path_move(p, x, y);
    if (!path_room(p, 1, 1)) return;
    p.verbs.data[p.verbs.len++] = Path_Verb::Line;
    p.points.data[p.points.len++] = Point{(float)x, (float)y};
    path_grow_box(p.bounds, x, y);
}

inline void path_cubic(Path& p, double x1, double y1, double x2, double y2, double x3, double y3) {
    if (p.verbs.len == 0) path_move(p, x1, y1);
    if (!path_room(p, 1, 3)) return;
    p.verbs.data[p.verbs.len++] = Path_Verb::Cubic;
    Point* q = p.points.data + p.points.len;
    q[0] = Point{(float)x1, (float)y1};
    q[1] = Point{(float)x2, (float)y2};
    q[2] = Point{(float)x3, (float)y3};
    p.points.len += 3;
    path_grow_box(p.bounds, x1, y1);
    path_grow_box(p.bounds, x2, y2);
    path_grow_box(p.bounds, x3, y3);
}

void path_close(Path& p);
// Empties the path and resets its box, keeping the storage.
void path_clear(Path& p);
// "M x y L x y C x y x y x y Z", numbers as %g: for tests and debugging.
std::string path_dump(const Path& p);

// A applied first, then B.
Matrix matrix_mul(const Matrix& a, const Matrix& b);

inline void matrix_apply(const Matrix& m, double x, double y, double& ox, double& oy) {
    ox = m[0] * x + m[2] * y + m[4];
    oy = m[1] * x + m[3] * y + m[5];
}

} // namespace pdf
