// Outline path operations and the matrix convention.
#include <cmath>
#include <gtest/gtest.h>

#include "kivopdf/pdf/geom.h"

using namespace pdf;

static std::string verbs(const Path& p) {
    std::string s;
    for (auto v : p.verbs) s += "MLCZ"[(int)v];
    return s;
}

TEST(Path, MovesLinesCubicsAndCloses) {
    Path p;
    path_move(p, 1, 2);
    path_move(p, 5, 6); // replaces the first move; the box still holds it
    EXPECT_EQ(verbs(p), "M");
    EXPECT_EQ(p.points[0].x, 5);
    EXPECT_EQ(p.bounds.x0, 1);
    EXPECT_EQ(p.bounds.y1, 6);

    Path q;
    path_line(q, 3, 4); // line on an empty path starts at its own point
    EXPECT_EQ(verbs(q), "ML");
    EXPECT_EQ(q.bounds.x0, 3);
    EXPECT_EQ(q.bounds.x1, 3);

    Path c;
    path_cubic(c, 1, 1, 2, 2, 3, 0); // starts at its first control point
    EXPECT_EQ(verbs(c), "MC");
    EXPECT_EQ(c.points[0].x, 1);
    EXPECT_EQ(c.points.len, 4);
    EXPECT_EQ(c.bounds.y1, 2); // control points count for the box
}

TEST(Path, CloseOnlyAfterASegment) {
    Path p;
    path_close(p);
    EXPECT_TRUE(p.verbs.empty());
    path_move(p, 0, 0);
    path_close(p);
    EXPECT_EQ(verbs(p), "M");
    path_line(p, 1, 0);
    path_close(p);
    path_close(p);
    EXPECT_EQ(verbs(p), "MLZ");
    path_cubic(p, 1, 1, 2, 2, 3, 3);
    path_close(p);
    EXPECT_EQ(verbs(p), "MLZCZ");
}

TEST(Path, BoxKeepsDoublesAndIgnoresNaN) {
    Path p;
    EXPECT_GT(p.bounds.x0, p.bounds.x1); // empty
    path_move(p, 0.1, NAN);
    EXPECT_EQ(p.bounds.x0, 0.1); // exact, not the f32 point
    EXPECT_NE((double)p.points[0].x, 0.1);
    EXPECT_TRUE(std::isinf(p.bounds.y0)); // NaN never enters the box
    path_line(p, NAN, 2);
    EXPECT_EQ(p.bounds.x1, 0.1);
    EXPECT_EQ(p.bounds.y0, 2);
}

TEST(Matrix, MultiplyAppliesFirstThenSecond) {
    Matrix scale = {2, 0, 0, 3, 0, 0}, move = {1, 0, 0, 1, 10, 20};
    Matrix m = matrix_mul(scale, move);
    double x, y;
    matrix_apply(m, 1, 1, x, y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 23);
    m = matrix_mul(move, scale);
    matrix_apply(m, 1, 1, x, y);
    EXPECT_EQ(x, 22);
    EXPECT_EQ(y, 63);
    EXPECT_EQ(matrix_mul(identity_matrix, move), move);
}
