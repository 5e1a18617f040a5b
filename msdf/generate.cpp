// MTSDF pixels from a coloured shape: per pixel the nearest edge of each channel (edges visited
// in order of a cheap box bound, so most are never measured), then a scanline pass that fixes
// signs by the non-zero winding rule, then a pass that flattens channel clashes.
// Covered by msdf/test/msdf_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "msdf/msdf.h"

namespace msdf {

// Turns a coloured outline into a distance field of four bytes per pixel. generate boxes the edges
// and runs three passes over one buffer in a fixed order: pixel_pass writes distances,
// correct_sign flips those on the wrong side, and correct_errors compares neighbours, which makes
// sense only once the signs are settled. Within the first pass, visit finds the winning edges
// through edge_signed_distance, and perpendicular_distance then adjusts the winners. Distances are
// in shape units, positive inside the filled area. Scratch memory comes from the shape's own
// allocator and is given back before generate returns.
static Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
static Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
static Vec2 operator*(Vec2 a, double t) { return {a.x * t, a.y * t}; }
static double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
static double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
static double length(Vec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// A sign that is never zero: it multiplies lengths below, and a 0 for a point in line with the
// edge would wipe out a real distance.
static double nzs(double v) { return v > 0 ? 1 : -1; }

// Two edges that meet at a corner are equally far from a point whose nearest spot is that corner.
// The tie goes to the smaller dot, the edge that lies more squarely across the direction to the
// point.
static bool closer(const Signed_Distance& a, const Signed_Distance& b) {
    double fa = std::fabs(a.distance), fb = std::fabs(b.distance);
    return fa < fb || (fa == fb && a.dot < b.dot);
}

// ---- roots --------------------------------------------------------------------------------------

static int solve_quadratic(double r[2], double a, double b, double c) {
    // With a leading term that is zero or negligible beside b, the equation is solved as b·x + c =
    // 0, which avoids dividing by a tiny a. If b is zero too, no root is reported, whatever c is.
    if (a == 0 || std::fabs(b) > 1e12 * std::fabs(a)) {
        if (b == 0) return 0;
        r[0] = -c / b;
        return 1;
    }
    double d = b * b - 4 * a * c;
    if (d > 0) {
        d = std::sqrt(d);
        r[0] = (-b + d) / (2 * a);
        r[1] = (-b - d) / (2 * a);
        return 2;
    }
    // The two roots coincide and are returned once.
    if (d == 0) {
        r[0] = -b / (2 * a);
        return 1;
    }
    return 0;
}

static int solve_cubic(double r[3], double a, double b, double c, double d) {
    // The same idea one degree up: when the cubic term hardly matters, normalising by a would blow
    // up the other coefficients, so the rest is solved as a quadratic.
    if (a == 0 || std::fabs(b / a) >= 1e6) return solve_quadratic(r, b, c, d);
    double A = b / a, B = c / a, C = d / a;
    double q = (A * A - 3 * B) / 9;
    double rr = (A * (2 * A * A - 9 * B) + 27 * C) / 54;
    double q3 = q * q * q;
    A /= 3;
    // Three distinct real roots, found by the trigonometric form. The condition implies q > 0, so
    // both square roots are real; the clamp keeps rounding from pushing the argument of acos past
    // 1, which would give NaN.
    if (rr * rr < q3) {
        double u = std::acos(std::clamp(rr / std::sqrt(q3), -1.0, 1.0));
        double m = -2 * std::sqrt(q);
        r[0] = m * std::cos(u / 3) - A;
        r[1] = m * std::cos((u + 2 * M_PI) / 3) - A;
        r[2] = m * std::cos((u - 2 * M_PI) / 3) - A;
        return 3;
    }
    // U takes the sign opposite to rr, and its two terms are added as magnitudes so they cannot
    // cancel. For x³ - 1, q is 0 and rr is -0.5, so U = 1, V = 0 and the root is 1.
    double U = -(rr >= 0 ? 1.0 : -1.0) * std::cbrt(std::fabs(rr) + std::sqrt(rr * rr - q3));
    // U is zero only when q and rr are both zero, a triple root, and q / U would then be 0 / 0.
    double V = U == 0 ? 0 : q / U;
    r[0] = U + V - A;
    // Equal U and V mean that the other two roots have merged into one real root. The tolerance
    // accepts pairs that rounding has pulled slightly apart.
    if (U == V || std::fabs(U - V) < 1e-12 * std::fabs(U + V)) {
        r[1] = -(U + V) / 2 - A;
        return 2;
    }
    return 1;
}

// ---- distance to one edge -----------------------------------------------------------------------

static Signed_Distance curve_result(double d, double t, Vec2 dir0, Vec2 qa, Vec2 dir1, Vec2 end,
                                    Vec2 p) {
    // A nearest point within the curve gets dot 0 and so wins ties. Beyond an end, dot is the
    // cosine between the tangent there and the direction to the point, the value closer compares.
    if (t >= 0 && t <= 1) return {d, 0};
    if (t < 0.5) return {d, std::fabs(dot(normalize(dir0), normalize(qa)))};
    return {d, std::fabs(dot(normalize(dir1), normalize(end - p)))};
}

Signed_Distance edge_signed_distance(const Edge& e, Vec2 p, double* param) {
    const Vec2* q = e.p;
    switch (e.kind) {
    case Edge_Kind::Linear: {
        Vec2 aq = p - q[0], ab = q[1] - q[0];
        // Position of the foot of the perpendicular along the line, left unclamped: values below 0
        // or above 1 tell perpendicular_distance which end was passed.
        double t = dot(aq, ab) / dot(ab, ab);
        *param = t;
        Vec2 eq = (t > 0.5 ? q[1] : q[0]) - p;
        double ed = length(eq);
        if (t > 0 && t < 1) {
            double len = length(ab);
            // Sign example: for the edge (0,0) to (10,0) and the point (3,2), the normal is (0,-1)
            // and the result is -2. Points to the right of the direction of travel are positive,
            // and the end case below gives the same sign.
            double o = dot(Vec2{ab.y / len, -ab.x / len}, aq);
            if (std::fabs(o) < ed) return {o, 0};
        }
        return {nzs(cross(aq, ab)) * ed, std::fabs(dot(normalize(ab), normalize(eq)))};
    }
    case Edge_Kind::Quadratic: {
        // Written from these vectors, the curve relative to p is qa + 2s·ab + s²·br, the form used
        // for the roots and for qe.
        Vec2 qa = q[0] - p, ab = q[1] - q[0], br = q[2] - q[1] - ab;
        Vec2 dir0 = edge_direction(e, 0), dir1 = edge_direction(e, 1);
        // Start with the nearer of the two ends as the answer, then let interior points beat it.
        // The unclamped t is negative when p lies behind the start.
        double d = nzs(cross(dir0, qa)) * length(qa);
        double t = -dot(qa, dir0) / dot(dir0, dir0);
        Vec2 ep = q[2] - p;
        if (length(ep) < std::fabs(d)) {
            d = nzs(cross(dir1, ep)) * length(ep);
            t = dot(p - q[1], dir1) / dot(dir1, dir1);
        }
        double roots[3];
        // At a nearest interior point the direction to p is at right angles to the tangent.
        // Multiplying (qa + 2s·ab + s²·br) by (ab + s·br) gives these four coefficients.
        int n = solve_cubic(roots, dot(br, br), 3 * dot(ab, br), 2 * dot(ab, ab) + dot(qa, br),
                            dot(qa, ab));
        for (int i = 0; i < n; ++i) {
            double s = roots[i];
            // The ends were handled above, so only interior roots count. Written as a negation,
            // the test also drops a NaN root.
            if (!(s > 0 && s < 1)) continue;
            Vec2 qe = qa + ab * (2 * s) + br * (s * s);
            double l = length(qe);
            if (l <= std::fabs(d)) {
                d = nzs(cross(ab + br * s, qe)) * l;
                t = s;
            }
        }
        *param = t;
        return curve_result(d, t, dir0, qa, dir1, q[2], p);
    }
    case Edge_Kind::Cubic: {
        Vec2 qa = q[0] - p, ab = q[1] - q[0], br = q[2] - q[1] - ab;
        Vec2 as = (q[3] - q[2]) - (q[2] - q[1]) - br;
        Vec2 dir0 = edge_direction(e, 0), dir1 = edge_direction(e, 1);
        double d = nzs(cross(dir0, qa)) * length(qa);
        double t = -dot(qa, dir0) / dot(dir0, dir0);
        Vec2 ep = q[3] - p;
        if (length(ep) < std::fabs(d)) {
            d = nzs(cross(dir1, ep)) * length(ep);
            t = dot(dir1 - ep, dir1) / dot(dir1, dir1);
        }
        // For a cubic the same condition is of fifth degree and has no closed formula, so it is
        // searched by Newton steps from five evenly spaced starts. Several starts are needed
        // because the distance can have more than one local minimum.
        for (int start = 0; start <= 4; ++start) {
            double s = start * 0.25;
            Vec2 qe = qa + ab * (3 * s) + br * (3 * s * s) + as * (s * s * s);
            for (int step = 0; step < 4; ++step) {
                Vec2 d1 = ab * 3 + br * (6 * s) + as * (3 * s * s);
                Vec2 d2 = br * 6 + as * (6 * s);
                // Derivative of dot(qe, d1), the function whose zero is sought; a zero here would
                // make the next step divide by zero.
                double den = dot(d1, d1) + dot(qe, d2);
                if (den == 0) break;
                s -= dot(qe, d1) / den;
                // A step that leaves the curve ends this start, since both ends have already been
                // measured.
                if (s <= 0 || s >= 1) break;
                qe = qa + ab * (3 * s) + br * (3 * s * s) + as * (s * s * s);
                double l = length(qe);
                if (l < std::fabs(d)) {
                    d = nzs(cross(d1, qe)) * l;
                    t = s;
                }
            }
        }
        *param = t;
        return curve_result(d, t, dir0, qa, dir1, q[3], p);
    }
    }
    *param = 0;
    return {};
}

// Extends the edge in a straight line past the end that p has passed, and uses the distance to
// that line when it is no larger. For the edge (0,0) to (10,0) and p = (-3,4), t is -0.3 and the
// distance -5 becomes -4. Without this the channels would round off around corners instead of
// meeting in a sharp one.
Signed_Distance perpendicular_distance(const Edge& e, Signed_Distance d, Vec2 p, double t) {
    if (t < 0) {
        Vec2 dir = normalize(edge_direction(e, 0));
        Vec2 aq = p - edge_point(e, 0);
        double ts = cross(aq, dir);
        if (dot(aq, dir) < 0 && std::fabs(ts) <= std::fabs(d.distance)) d.distance = ts;
    } else if (t > 1) {
        Vec2 dir = normalize(edge_direction(e, 1));
        Vec2 bq = p - edge_point(e, 1);
        double ts = cross(bq, dir);
        if (dot(bq, dir) > 0 && std::fabs(ts) <= std::fabs(d.distance)) d.distance = ts;
    }
    return d;
}

// ---- the pixel pass -----------------------------------------------------------------------------

struct Edge_Box {
    // Points into the shape's contours, so no edge may be added or moved while the boxes are in
    // use.
    const Edge* edge;
    double minx, miny, maxx, maxy;
};

struct Bound {
    // Squared distance from the pixel to the edge's box. The edge cannot be nearer than that, and
    // leaving it squared saves a root per edge and pixel.
    double bound;
    int64_t index;
};

// Widens a box the caller has already seeded. A Bézier curve stays within the hull of its control
// points, so the box holds the whole edge without solving for its extremes.
static void control_box(const Edge& e, double* minx, double* miny, double* maxx, double* maxy) {
    int n = e.kind == Edge_Kind::Cubic ? 4 : e.kind == Edge_Kind::Quadratic ? 3 : 2;
    for (int i = 0; i < n; ++i) {
        *minx = std::min(*minx, e.p[i].x);
        *maxx = std::max(*maxx, e.p[i].x);
        *miny = std::min(*miny, e.p[i].y);
        *maxy = std::max(*maxy, e.p[i].y);
    }
}

// Sorting strategy by count: few pairs by insertion, more by a general (stable) sort, very many
// through a heap whose pops stop as soon as no edge can win.
static constexpr int64_t insertion_limit = 32;
// correct_sign uses the same number to choose how it sorts its crossings.
static constexpr int64_t heap_threshold = 512;

// Moves entry i down until neither child is smaller, keeping the least bound at index 0. It
// expects both subtrees to be in order already, which is why the heap is built from the middle
// backwards.
static void sift_down(Bound* h, int64_t n, int64_t i) {
    for (;;) {
        int64_t l = 2 * i + 1, r = l + 1, c = l;
        if (l >= n) return;
        if (r < n && h[r].bound < h[l].bound) c = r;
        if (!(h[c].bound < h[i].bound)) return;
        std::swap(h[c], h[i]);
        i = c;
    }
}

// Distance 0 gives 128, half of range_units gives 255 and minus half gives 0; anything farther is
// clamped. The full range therefore spans both sides of the outline.
static uint8_t distance_byte(double d, double range_units) {
    double v = (d / range_units + 0.5) * 255 + 0.5;
    return uint8_t(std::trunc(std::clamp(v, 0.0, 255.0)));
}

// The four minima of one pixel and the channels' winning edges.
struct Pixel_Minima {
    // Each channel keeps the nearest edge that carries its colour; truth keeps the nearest of
    // those measured, whatever the colour.
    Signed_Distance ch[3], truth;
    // Stays null for a channel that no visited edge carries, which the pixel pass tests before
    // using it.
    const Edge* win[3] = {nullptr, nullptr, nullptr};
    double param[3] = {0, 0, 0};
};

// Visits `count` (bound, edge) pairs in order of increasing bound, each edge only while it can
// still improve one of its channels.
static Pixel_Minima visit(const Edge_Box* boxes, Bound* pairs, int64_t count, Vec2 p) {
    bool heap = count > heap_threshold;
    if (count <= insertion_limit) {
        for (int64_t i = 1; i < count; ++i) {
            Bound v = pairs[i];
            int64_t j = i;
            while (j > 0 && v.bound < pairs[j - 1].bound) pairs[j] = pairs[j - 1], --j;
            pairs[j] = v;
        }
    } else if (!heap) {
        // Stable: edges at equal bounds keep their outline order, however many were kept.
        std::stable_sort(pairs, pairs + count,
                         [](const Bound& a, const Bound& b) { return a.bound < b.bound; });
    } else {
        for (int64_t i = count / 2; i-- > 0;) sift_down(pairs, count, i);
    }
    Pixel_Minima m;
    int64_t left = count;
    for (int64_t k = 0; k < count; ++k) {
        Bound cur;
        if (heap) {
            // Takes the smallest bound, moves the last entry to the top and repairs the heap, so
            // only as many entries are put in order as are really visited.
            cur = pairs[0];
            pairs[0] = pairs[--left];
            sift_down(pairs, left, 0);
            double worst = std::max({std::fabs(m.ch[0].distance), std::fabs(m.ch[1].distance),
                                     std::fabs(m.ch[2].distance)});
            // Bounds come out in rising order, so once one exceeds the worst channel minimum no
            // later edge can win. The minima are squared to match the bounds.
            if (cur.bound > worst * worst) break;
        } else {
            cur = pairs[k];
        }
        const Edge& e = *boxes[cur.index].edge;
        // The loosest minimum among the channels this edge carries. An edge beyond it is skipped
        // and does not end the loop, because a later one may carry a channel that is still far
        // off. Nor can truth be missed by a coloured edge here, as it is never farther than a
        // channel's minimum.
        double limit = 0;
        for (int c = 0; c < 3; ++c)
            if (e.color & (1 << c)) limit = std::max(limit, std::fabs(m.ch[c].distance));
        if (cur.bound > limit * limit) continue;
        double t;
        Signed_Distance s = edge_signed_distance(e, p, &t);
        if (closer(s, m.truth)) m.truth = s;
        for (int c = 0; c < 3; ++c) {
            if ((e.color & (1 << c)) && closer(s, m.ch[c])) {
                m.ch[c] = s;
                m.win[c] = &e;
                m.param[c] = t;
            }
        }
    }
    return m;
}

// Each pixel's minima come from the edges whose box lies within a distance `reach` of it. The
// distances to a glyph's outline change by at most the step between neighbouring pixels, so
// the previous pixel's largest minimum plus a step bounds them: the edges farther away (most of
// a glyph of many strokes) are neither sorted nor visited. When the minima found are not all
// within the reach, the pixel is done again over every edge, so the result is the same as
// visiting all of them.
static void pixel_pass(const Edge_Box* boxes, int64_t nbox, Bound* pairs, uint8_t* pixels,
                       int64_t width, int64_t height, double scale, double tx, double ty,
                       double range_units) {
    // The distance between pixel centres in shape units, made slightly larger so that rounding
    // does not cut off an edge lying right at the limit.
    const double step = 1.0001 / scale, inf = std::numeric_limits<double>::infinity();
    auto bounds = [&](Vec2 p, double reach) {
        double r2 = reach * reach;
        int64_t kept = 0;
        for (int64_t i = 0; i < nbox; ++i) {
            const Edge_Box& b = boxes[i];
            // Zero when p lies between the two sides of the box, so a point inside it has bound 0.
            double dx = std::max({b.minx - p.x, 0.0, p.x - b.maxx});
            double dy = std::max({b.miny - p.y, 0.0, p.y - b.maxy});
            double d2 = dx * dx + dy * dy;
            if (d2 <= r2) pairs[kept++] = {d2, i};
        }
        return kept;
    };
    for (int64_t y = 0; y < height; ++y) {
        // Each row starts without a limit, since the last pixel of the previous row is a whole
        // width away.
        double reach = inf;
        for (int64_t x = 0; x < width; ++x) {
            // Centre of the pixel in shape units. With generate_glyph passing -left as tx, the
            // first centre lies half a pixel to the right of the bitmap's left side.
            Vec2 p{(x + 0.5) / scale - tx, (y + 0.5) / scale - ty};
            Pixel_Minima m = visit(boxes, pairs, bounds(p, reach), p);
            double worst = std::fabs(m.truth.distance);
            // One channel without an edge makes worst infinite, and it stays so through the other
            // channels. The next pixel then considers every edge.
            for (int c = 0; c < 3; ++c)
                worst = m.win[c] ? std::max(worst, std::fabs(m.ch[c].distance)) : inf;
            // Example: with a reach of 4, a minimum found at 4.5 may hide an edge at 4.2 that was
            // left out, so the pixel is redone. A minimum of 3.8 is final, as everything left out
            // is farther than 4.
            if (reach < inf && !(worst <= reach)) {
                m = visit(boxes, pairs, bounds(p, inf), p);
                worst = std::fabs(m.truth.distance);
                for (int c = 0; c < 3; ++c)
                    worst = m.win[c] ? std::max(worst, std::fabs(m.ch[c].distance)) : inf;
            }
            reach = worst + step;
            uint8_t* px = pixels + (y * width + x) * 4;
            for (int c = 0; c < 3; ++c) {
                // A channel without an edge is set well outside and becomes byte 0. The adjusted
                // distance goes to the three colours only; the fourth byte keeps the plain one.
                double d = m.win[c]
                               ? perpendicular_distance(*m.win[c], m.ch[c], p, m.param[c]).distance
                               : -range_units;
                px[c] = distance_byte(d, range_units);
            }
            px[3] = distance_byte(m.truth.distance, range_units);
        }
    }
}

// ---- sign correction ----------------------------------------------------------------------------

struct Segment {
    Vec2 a, b;
};

struct Crossing {
    double x;
    int dir;
};

static bool crossing_less(const Crossing& a, const Crossing& b) { return a.x < b.x; }

// Segments per curve when the outline is flattened for the winding test.
static constexpr int curve_steps = 12;

static uint8_t median3(uint8_t a, uint8_t b, uint8_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Decides inside or outside independently of the distances, by counting outline crossings along
// each pixel row. This settles overlapping contours, where the nearest edge may lie within the
// filled area and give the wrong sign.
static void correct_sign(const Shape& s, uint8_t* pixels, int64_t width, int64_t height,
                         double scale, double tx, double ty, const base::Allocator& a) {
    base::Array<Segment> segs;
    segs.alloc = a;
    for (const Contour& c : s.contours) {
        for (const Edge& e : c.edges) {
            int steps = e.kind == Edge_Kind::Linear ? 1 : curve_steps;
            Vec2 prev = edge_point(e, 0);
            for (int i = 1; i <= steps; ++i) {
                Vec2 next = edge_point(e, double(i) / steps);
                // When memory runs out the pixels stay as the distance pass left them, and the
                // segments gathered so far are freed at the label.
                if (!base::array_push(segs, Segment{prev, next})) goto out_of_memory;
                prev = next;
            }
        }
    }
    {
        // Declared in a block of its own because C++ does not allow the goto above to jump past
        // its initialisation into its scope.
        base::Array<Crossing> xs;
        xs.alloc = a;
        // A segment crosses a row at most once, so room for one crossing per segment lets the loop
        // below write without checking.
        if (!base::array_reserve(xs, segs.len)) goto out_of_memory;
        for (int64_t row = 0; row < height; ++row) {
            double y = (row + 0.5) / scale - ty;
            xs.len = 0;
            for (const Segment& g : segs) {
                // An end exactly on the row counts as below it, so a shared corner is counted
                // once: at y = 5 the segment from 0 to 5 gives no crossing and the one from 5 to 9
                // gives one. Horizontal segments never pass, so the division cannot be by zero.
                if ((g.a.y <= y) != (g.b.y <= y)) {
                    double x = g.a.x + (g.b.x - g.a.x) * (y - g.a.y) / (g.b.y - g.a.y);
                    xs.data[xs.len++] = Crossing{x, g.a.y < g.b.y ? 1 : -1};
                }
            }
            if (segs.len > heap_threshold) {
                std::sort(xs.begin(), xs.end(), crossing_less);
            } else {
                for (int64_t i = 1; i < xs.len; ++i) {
                    Crossing v = xs[i];
                    int64_t j = i;
                    while (j > 0 && v.x < xs[j - 1].x) xs[j] = xs[j - 1], --j;
                    xs[j] = v;
                }
            }
            int winding = 0;
            int64_t taken = 0;
            for (int64_t col = 0; col < width; ++col) {
                // Columns and crossings both run left to right, so each crossing is taken once and
                // the winding number carries over from pixel to pixel.
                double x = (col + 0.5) / scale - tx;
                while (taken < xs.len && xs[taken].x <= x) winding += xs[taken++].dir;
                bool inside = winding != 0;
                uint8_t* px = pixels + (row * width + col) * 4;
                // The median of the three channels is what a reader of the texture takes as the
                // distance, so it decides. All three are mirrored together, 200 becoming 55, which
                // keeps the distance from the outline and changes the side.
                if (inside != (median3(px[0], px[1], px[2]) >= 128)) {
                    px[0] = uint8_t(255 - px[0]);
                    px[1] = uint8_t(255 - px[1]);
                    px[2] = uint8_t(255 - px[2]);
                }
                // The fourth byte holds a distance of its own and can be wrong when the colours
                // are right, so it is tested separately.
                if (inside != (px[3] >= 128)) px[3] = uint8_t(255 - px[3]);
            }
        }
        base::array_free(xs);
    }
// Reached by the normal path as well as by the failures above.
out_of_memory:
    base::array_free(segs);
}

// ---- clash removal ------------------------------------------------------------------------------

static bool clashes(const uint8_t* pa, const uint8_t* pb, float threshold) {
    float a[3], b[3];
    for (int i = 0; i < 3; ++i) a[i] = pa[i] / 255.0f, b[i] = pb[i] / 255.0f;
    auto swap_if = [&](int i, int j) {
        if (std::fabs(b[i] - a[i]) < std::fabs(b[j] - a[j])) {
            std::swap(a[i], a[j]);
            std::swap(b[i], b[j]);
        }
    };
    // Three compare-and-swaps order the channels by how much they differ, largest first. Index 1
    // then holds the middle difference, so the test below requires at least two channels to jump.
    swap_if(0, 1);
    swap_if(1, 2);
    swap_if(0, 1);
    // A neighbour whose channels are all equal has no clash to cause. The last condition marks the
    // pixel of the pair whose least-changed channel lies farther from 0.5, or both when they are
    // level.
    return std::fabs(b[1] - a[1]) >= threshold && !(b[0] == b[1] && b[1] == b[2]) &&
           std::fabs(a[2] - 0.5f) >= std::fabs(b[2] - 0.5f);
}

static void correct_errors(uint8_t* pixels, int64_t width, int64_t height, double range_units,
                           double scale, const base::Allocator& a) {
    // range_units times scale is the range in pixels. With 4 pixels a true distance changes by at
    // most a quarter of the range from one pixel to the next, so a jump of about 0.25 or more is
    // suspect.
    float threshold = float(1.001 / (range_units * scale));
    uint8_t* flags = static_cast<uint8_t*>(base::mem_alloc(a, size_t(width * height), 1));
    // Without memory the pass is skipped and the pixels stay as they are.
    if (!flags) return;
    std::memset(flags, 0, size_t(width * height));
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* p = pixels + (y * width + x) * 4;
            bool hit = (x > 0 && clashes(p, p - 4, threshold)) ||
                       (x < width - 1 && clashes(p, p + 4, threshold)) ||
                       (y > 0 && clashes(p, p - width * 4, threshold)) ||
                       (y < height - 1 && clashes(p, p + width * 4, threshold));
            // Only noted here and applied in a second loop: flattening at once would change the
            // values that the following pixels are compared with.
            flags[y * width + x] = hit;
        }
    }
    for (int64_t i = 0; i < width * height; ++i) {
        if (!flags[i]) continue;
        uint8_t* p = pixels + i * 4;
        // The median stays the same, so the pixel keeps its distance and side and loses only the
        // difference between channels.
        p[0] = p[1] = p[2] = median3(p[0], p[1], p[2]);
    }
    base::mem_free(a, flags, size_t(width * height));
}

// The edges must be coloured beforehand, and pixels must have room for width × height × 4 bytes.
// scale is pixels per shape unit; tx and ty are in shape units.
void generate(Shape* s, uint8_t* pixels, int64_t width, int64_t height, double scale, double tx,
              double ty, double range_units) {
    const base::Allocator& a = s->contours.alloc;
    int64_t n = 0;
    for (const Contour& c : s->contours) n += c.edges.len;
    // At least one element is requested even for a shape without edges, so a null result means
    // failure and not an empty request. The frees below must pass the same count.
    Edge_Box* boxes = base::mem_alloc_array<Edge_Box>(a, size_t(n ? n : 1));
    Bound* pairs = base::mem_alloc_array<Bound>(a, size_t(n ? n : 1));
    if (boxes && pairs) {
        int64_t k = 0;
        for (const Contour& c : s->contours) {
            for (const Edge& e : c.edges) {
                // The box starts at the edge's first point, because control_box only widens what
                // it is given.
                Edge_Box b{&e, e.p[0].x, e.p[0].y, e.p[0].x, e.p[0].y};
                control_box(e, &b.minx, &b.miny, &b.maxx, &b.maxy);
                boxes[k++] = b;
            }
        }
        pixel_pass(boxes, n, pairs, pixels, width, height, scale, tx, ty, range_units);
        correct_sign(*s, pixels, width, height, scale, tx, ty, a);
        correct_errors(pixels, width, height, range_units, scale, a);
    } else {
        std::memset(pixels, 0, size_t(width * height * 4)); // no memory: a blank glyph
    }
    base::mem_free_array(a, boxes, size_t(n ? n : 1));
    base::mem_free_array(a, pairs, size_t(n ? n : 1));
}

} // namespace msdf
