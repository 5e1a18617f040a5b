// Outline path operations: verbs and points appended in order, with a running f64 box.
#include "kivopdf/pdf/geom.h"

#include <cmath>

namespace pdf {

// fmin/fmax return the number when one side is NaN, so a NaN point never spoils the box
// and a NaN bound is replaced by the next real coordinate.
static inline void grow(Rect& r, double x, double y) {
    r.x0 = std::fmin(r.x0, x);
    r.y0 = std::fmin(r.y0, y);
    r.x1 = std::fmax(r.x1, x);
    r.y1 = std::fmax(r.y1, y);
}

void path_move(Path& p, double x, double y) {
    if (!p.verbs.empty() && p.verbs.back() == Path_Verb::Move) {
        p.points.back() = Point{(float)x, (float)y};
    } else {
        p.verbs.push_back(Path_Verb::Move);
        p.points.push_back(Point{(float)x, (float)y});
    }
    grow(p.bounds, x, y);
}

void path_line(Path& p, double x, double y) {
    if (p.verbs.empty()) path_move(p, x, y);
    p.verbs.push_back(Path_Verb::Line);
    p.points.push_back(Point{(float)x, (float)y});
    grow(p.bounds, x, y);
}

void path_cubic(Path& p, double x1, double y1, double x2, double y2, double x3, double y3) {
    if (p.verbs.empty()) path_move(p, x1, y1);
    p.verbs.push_back(Path_Verb::Cubic);
    p.points.push_back(Point{(float)x1, (float)y1});
    p.points.push_back(Point{(float)x2, (float)y2});
    p.points.push_back(Point{(float)x3, (float)y3});
    grow(p.bounds, x1, y1);
    grow(p.bounds, x2, y2);
    grow(p.bounds, x3, y3);
}

void path_close(Path& p) {
    if (p.verbs.empty()) return;
    Path_Verb last = p.verbs.back();
    if (last == Path_Verb::Move || last == Path_Verb::Close) return;
    p.verbs.push_back(Path_Verb::Close);
}

void path_clear(Path& p) {
    p.verbs.clear();
    p.points.clear();
    p.bounds = empty_rect;
}

Matrix matrix_mul(const Matrix& a, const Matrix& b) {
    return Matrix{
        a[0] * b[0] + a[1] * b[2],
        a[0] * b[1] + a[1] * b[3],
        a[2] * b[0] + a[3] * b[2],
        a[2] * b[1] + a[3] * b[3],
        a[4] * b[0] + a[5] * b[2] + b[4],
        a[4] * b[1] + a[5] * b[3] + b[5],
    };
}

} // namespace pdf
