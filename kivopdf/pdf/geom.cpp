// Outline path operations: verbs and points appended in order, with a running f64 box.
#include "kivopdf/pdf/geom.h"

namespace pdf {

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
