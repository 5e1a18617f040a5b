// Stroker: two triangles per segment, a wedge (miter, bevel or round fan) on the outer side of
// every bend, fans for round caps and longer end segments for square ones.
#include "render/ui/stroke.h"

#include <cmath>

#include "base/fastmath.h"

namespace render {

namespace {

struct D2 {
    double x, y;
};

// Lengths under 1e-12, and NaN through the negated test, give the zero vector, which callers
// detect with zero() instead of dividing by almost nothing.
D2 normalise(D2 v) {
    double len = std::sqrt(v.x * v.x + v.y * v.y);
    if (!(len >= 1e-12)) return {0, 0};
    return {v.x / len, v.y / len};
}

bool zero(D2 v) { return v.x == 0 && v.y == 0; }

Vec2 f(D2 p) { return {(float)p.x, (float)p.y}; }
D2 d(Vec2 p) { return {p.x, p.y}; }

} // namespace

// When the array cannot grow, the whole triangle is dropped, so out keeps holding complete groups
// of three.
void tri(base::Array<Vec2>& out, Vec2 a, Vec2 b, Vec2 c) {
    Vec2* p = base::array_extend(out, 3);
    if (!p) return;
    p[0] = a;
    p[1] = b;
    p[2] = c;
}

void stroke_fan(base::Array<Vec2>& out, Vec2 centre, Vec2 from, Vec2 to, float radius,
                float tolerance, int direction) {
    const double pi = 3.14159265358979323846;
    double a0 = base::fastmath::atan2(from.y, from.x);
    double a1 = base::fastmath::atan2(to.y, to.x);
    double sweep = a1 - a0;
    while (sweep > pi) sweep -= 2 * pi;
    while (sweep < -pi) sweep += 2 * pi;
    // The loops above leave the shorter way round; a set direction then adds or removes a full
    // turn if that way runs against it.
    if (direction > 0 && sweep < 0) sweep += 2 * pi;
    if (direction < 0 && sweep > 0) sweep -= 2 * pi;
    // A chord spanning twice the angle h strays radius * (1 - cos h) from its arc, so h = acos(1 -
    // tolerance / radius). Radius 10 and tolerance 0.1 give h = 0.1415, and a half circle needs
    // 3.1416 / 0.283 = 11.1, so 12 steps.
    double ratio = 1 - (double)tolerance / std::fmax((double)radius, 1e-6);
    double half = base::fastmath::acos(ratio < -1 ? -1 : ratio > 1 ? 1 : ratio);
    double n = std::ceil(std::fabs(sweep) / (2 * half));
    // The negated test turns NaN and a zero sweep into one step, and the cap comes before the cast
    // because a zero tolerance makes n infinite.
    int steps = !(n >= 1) ? 1 : n > stroke_max_fan_steps ? stroke_max_fan_steps : (int)n;
    D2 c = d(centre);
    // The fan starts at the caller's own offset rather than a recomputed one, so it meets the edge
    // it joins.
    Vec2 prev = f({c.x + from.x, c.y + from.y});
    for (int i = 1; i <= steps; ++i) {
        double angle = a0 + i * sweep / steps;
        base::fastmath::Sin_Cos sc = base::fastmath::sincos(angle);
        Vec2 next = f({c.x + radius * sc.cos, c.y + radius * sc.sin});
        tri(out, centre, prev, next);
        prev = next;
    }
}

void stroke_polyline(const Vec2* points, int64_t count, bool closed, const Stroke_Style& st,
                     base::Array<Vec2>& out) {
    if (count < 1) return;
    double hw = st.width * 0.5;
    // The direction turned a quarter and scaled to half the width: (1, 0) with hw 2 gives (0, 2).
    auto normal = [&](D2 dir) { return D2{-dir.y * hw, dir.x * hw}; };
    auto cap = (Line_Cap)st.cap;
    if (count == 1 || (count == 2 && points[0].x == points[1].x && points[0].y == points[1].y)) {
        D2 p = d(points[0]);
        if (cap == Line_Cap::Square) {
            tri(out, f({p.x - hw, p.y - hw}), f({p.x + hw, p.y - hw}), f({p.x + hw, p.y + hw}));
            tri(out, f({p.x - hw, p.y - hw}), f({p.x + hw, p.y + hw}), f({p.x - hw, p.y + hw}));
        } else if (cap == Line_Cap::Round) {
            // Two half circles, because a single fan with equal ends would have a sweep of zero.
            stroke_fan(out, points[0], {(float)hw, 0}, {(float)-hw, 0}, (float)hw, st.tolerance, 1);
            stroke_fan(out, points[0], {(float)-hw, 0}, {(float)hw, 0}, (float)hw, st.tolerance, 1);
        }
        return;
    }
    int64_t segments = closed ? count : count - 1;
    for (int64_t i = 0; i < segments; ++i) {
        D2 a = d(points[i]), b = d(points[(i + 1) % count]);
        D2 dir = normalise({b.x - a.x, b.y - a.y});
        if (zero(dir)) continue;
        // Only the outermost segments grow, by half the width; a line of one segment grows at both
        // ends.
        if (!closed && cap == Line_Cap::Square) {
            if (i == 0) a = {a.x - hw * dir.x, a.y - hw * dir.y};
            if (i == segments - 1) b = {b.x + hw * dir.x, b.y + hw * dir.y};
        }
        D2 n = normal(dir);
        tri(out, f({a.x - n.x, a.y - n.y}), f({a.x + n.x, a.y + n.y}), f({b.x - n.x, b.y - n.y}));
        tri(out, f({a.x + n.x, a.y + n.y}), f({b.x - n.x, b.y - n.y}), f({b.x + n.x, b.y + n.y}));
    }
    // Joins look past repeated points to the nearest distinct neighbour on each side, so a
    // doubled corner point still gets its join.
    auto distinct = [&](int64_t i, int64_t step) -> int64_t {
        for (int64_t k = 1; k < count; ++k) {
            int64_t j = i + step * k;
            // The remainder of a negative number is negative in C++, hence the added count: -1 of
            // 4 becomes 3.
            if (closed) j = ((j % count) + count) % count;
            else if (j < 0 || j >= count) return -1;
            if (points[j].x != points[i].x || points[j].y != points[i].y) return j;
        }
        return -1;
    };
    int64_t first = closed ? 0 : 1, last = closed ? count - 1 : count - 2;
    for (int64_t i = first; i <= last; ++i) {
        // A repeated point is joined once, at its first copy.
        int64_t before = closed ? (i + count - 1) % count : i - 1;
        if (points[before].x == points[i].x && points[before].y == points[i].y) continue;
        int64_t ip = distinct(i, -1), in = distinct(i, 1);
        if (ip < 0 || in < 0) continue;
        D2 c = d(points[i]);
        D2 d1 = normalise({c.x - points[ip].x, c.y - points[ip].y});
        D2 d2 = normalise({points[in].x - c.x, points[in].y - c.y});
        if (zero(d1) || zero(d2)) continue;
        double cross = d1.x * d2.y - d2.x * d1.y, dot = d1.x * d2.x + d1.y * d2.y;
        // A nearly straight bend leaves no gap to fill. A reversal also has a cross near 0, but
        // its dot is negative, so it still gets a join.
        if (std::fabs(cross) < 1e-6 && dot > 0) continue;
        D2 k = normal(d1), m = normal(d2);
        // The gap opens on the side away from the turn. For (1, 0) then (0, 1) cross is 1 and the
        // offsets flip to (0, -hw) and (hw, 0), the outer corner.
        if (cross > 0) k = {-k.x, -k.y}, m = {-m.x, -m.y};
        Vec2 ck = f({c.x + k.x, c.y + k.y}), cm = f({c.x + m.x, c.y + m.y});
        switch ((Line_Join)st.join) {
        case Line_Join::Miter: {
            double dc = dot < -1 ? -1 : dot > 1 ? 1 : dot;
            double q = std::sqrt((1 - (-dc)) * 0.5); // cosine of half the turn
            // 1 / q is the tip distance over half the width. A right angle gives 1.414, so a limit
            // of 4 keeps the tip and a limit of 1 falls through to the bevel below.
            if (q > 1e-6 && st.miter_limit >= 1 / q) {
                double s =
                    std::fmax(std::sqrt(((k.x * m.x + k.y * m.y) / (hw * hw) + 1) * 0.5), 1e-6);
                D2 dir = normalise({k.x + m.x, k.y + m.y});
                Vec2 tip = f({c.x + dir.x * hw / s, c.y + dir.y * hw / s});
                tri(out, points[i], ck, tip);
                tri(out, points[i], tip, cm);
                break;
            }
            tri(out, points[i], ck, cm);
            break;
        }
        case Line_Join::Bevel: tri(out, points[i], ck, cm); break;
        case Line_Join::Round:
            stroke_fan(out, points[i], f(k), f(m), (float)hw, st.tolerance, 0);
            break;
        }
    }
    if (!closed && cap == Line_Cap::Round) {
        int64_t s1 = distinct(0, 1), e1 = distinct(count - 1, -1);
        if (s1 < 0 || e1 < 0) return;
        D2 ns = normal(normalise({points[s1].x - points[0].x, points[s1].y - points[0].y}));
        // Increasing angle from the normal to its opposite passes behind the start point; the end
        // cap swaps the two offsets so that its fan passes in front.
        stroke_fan(out, points[0], f(ns), f({-ns.x, -ns.y}), (float)hw, st.tolerance, 1);
        D2 ne = normal(
            normalise({points[count - 1].x - points[e1].x, points[count - 1].y - points[e1].y}));
        stroke_fan(out, points[count - 1], f({-ne.x, -ne.y}), f(ne), (float)hw, st.tolerance, 1);
    }
}

} // namespace render
