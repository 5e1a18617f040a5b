// Outline path operations: verbs and points appended in order, with a running f64 box.
#include "kivopdf/pdf/geom.h"

#include <cstdio>

namespace pdf {

void path_free(Path& p) {
    base::array_free(p.verbs);
    base::array_free(p.points);
    p.bounds = empty_rect;
}

bool path_grow(Path& p, int64_t verbs, int64_t points) {
    return base::array_reserve(p.verbs, p.verbs.len + verbs) &&
           base::array_reserve(p.points, p.points.len + points);
}

void path_close(Path& p) {
    if (p.verbs.empty()) return;
    Path_Verb last = p.verbs.back();
    if (last == Path_Verb::Move || last == Path_Verb::Close) return;
    // Without memory the path stops growing here, as it does for every verb.
    (void)base::array_push(p.verbs, Path_Verb::Close);
}

void path_clear(Path& p) {
    p.verbs.len = 0;
    p.points.len = 0;
    p.bounds = empty_rect;
}

std::string path_dump(const Path& p) {
    std::string s;
    int64_t k = 0;
    char buf[64];
    for (Path_Verb v : p.verbs) {
        int n = v == Path_Verb::Cubic ? 3 : v == Path_Verb::Close ? 0 : 1;
        if (!s.empty()) s += ' ';
        s += "MLCZ"[(int)v];
        for (int i = 0; i < n && k < p.points.len; ++i, ++k) {
            std::snprintf(buf, sizeof buf, " %g %g", p.points[k].x, p.points[k].y);
            s += buf;
        }
    }
    return s;
}

Matrix matrix_mul(const Matrix& a, const Matrix& b) {
    return Matrix{
        a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
        a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
        a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5],
    };
}

} // namespace pdf
