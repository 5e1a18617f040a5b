// Stroker: one quad per segment, joins filling the outer wedge at each bend, caps at open ends.
#include "render/stroke.h"

#include <cmath>

namespace render {

namespace {

struct Seg {
    double ax, ay, bx, by; // end points
    double dx, dy;         // unit direction
};

// Round parts are cut into steps whose chord stays within the tolerance.
int arc_steps(double radius, double angle, double tolerance) {
    double step = radius > tolerance ? 2 * std::acos(1 - tolerance / radius) : 3.14159265358979;
    if (!(step > 0)) step = 0.1;
    int n = (int)std::ceil(std::fabs(angle) / step);
    return n < 1 ? 1 : n > 128 ? 128 : n;
}

void emit(std::vector<Vec2>& out, double ax, double ay, double bx, double by, double cx,
          double cy) {
    out.push_back({(float)ax, (float)ay});
    out.push_back({(float)bx, (float)by});
    out.push_back({(float)cx, (float)cy});
}

// A fan around (cx, cy) from angle a0 over `sweep` radians.
void fan(std::vector<Vec2>& out, double cx, double cy, double r, double a0, double sweep,
         double tol) {
    int n = arc_steps(r, sweep, tol);
    double px = cx + r * std::cos(a0), py = cy + r * std::sin(a0);
    for (int i = 1; i <= n; ++i) {
        double a = a0 + sweep * i / n;
        double qx = cx + r * std::cos(a), qy = cy + r * std::sin(a);
        emit(out, cx, cy, px, py, qx, qy);
        px = qx, py = qy;
    }
}

void join(std::vector<Vec2>& out, const Seg& s0, const Seg& s1, double hw, const Stroke_Style& st) {
    double cross = s0.dx * s1.dy - s0.dy * s1.dx;
    double dot = s0.dx * s1.dx + s0.dy * s1.dy;
    if (std::fabs(cross) < 1e-9 && dot > 0) return; // straight on
    // The offset side that opens up at the bend.
    double side = cross > 0 ? -1 : 1;
    double px = s1.ax, py = s1.ay;
    double n0x = -s0.dy * hw * side, n0y = s0.dx * hw * side;
    double n1x = -s1.dy * hw * side, n1y = s1.dx * hw * side;
    if (st.join == 1) {
        double a0 = std::atan2(n0y, n0x), a1 = std::atan2(n1y, n1x);
        double sweep = a1 - a0;
        while (sweep > M_PI) sweep -= 2 * M_PI;
        while (sweep < -M_PI) sweep += 2 * M_PI;
        fan(out, px, py, hw, a0, sweep, st.tolerance);
        return;
    }
    if (st.join == 0) {
        double cos_half = std::sqrt((1 + dot) / 2);
        if (cos_half > 1e-9 && 1 / cos_half <= st.miter_limit) {
            double mx = n0x + n1x, my = n0y + n1y;
            double len = std::hypot(mx, my);
            if (len > 1e-12) {
                double scale = hw / cos_half / len;
                double tx = px + mx * scale, ty = py + my * scale;
                emit(out, px, py, px + n0x, py + n0y, tx, ty);
                emit(out, px, py, tx, ty, px + n1x, py + n1y);
                return;
            }
        }
    }
    emit(out, px, py, px + n0x, py + n0y, px + n1x, py + n1y); // bevel
}

} // namespace

void tri(std::span<const Vec2> points, bool closed, const Stroke_Style& st,
         std::vector<Vec2>& out) {
    double hw = st.width / 2.0;
    if (!(hw > 0) || points.size() < 2) return;
    // Reused from call to call, so steady drawing does not allocate.
    thread_local std::vector<Seg> segs;
    segs.clear();
    size_t n = points.size();
    size_t count = closed ? n : n - 1;
    for (size_t i = 0; i < count; ++i) {
        Vec2 a = points[i], b = points[(i + 1) % n];
        double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
        double len = std::hypot(dx, dy);
        if (!(len >= 1e-12)) continue;
        segs.push_back({a.x, a.y, b.x, b.y, dx / len, dy / len});
    }
    if (segs.empty()) return;
    if (!closed && st.cap == 2) {
        segs.front().ax -= segs.front().dx * hw, segs.front().ay -= segs.front().dy * hw;
        segs.back().bx += segs.back().dx * hw, segs.back().by += segs.back().dy * hw;
    }
    for (const Seg& s : segs) {
        double nx = -s.dy * hw, ny = s.dx * hw;
        emit(out, s.ax + nx, s.ay + ny, s.bx + nx, s.by + ny, s.bx - nx, s.by - ny);
        emit(out, s.ax + nx, s.ay + ny, s.bx - nx, s.by - ny, s.ax - nx, s.ay - ny);
    }
    for (size_t i = 1; i < segs.size(); ++i) join(out, segs[i - 1], segs[i], hw, st);
    if (closed && segs.size() > 1) join(out, segs.back(), segs.front(), hw, st);
    if (!closed && st.cap == 1) {
        const Seg& f = segs.front();
        const Seg& l = segs.back();
        double a = std::atan2(f.dx, -f.dy); // the start's left normal, sweeping backwards
        fan(out, f.ax, f.ay, hw, a, M_PI, st.tolerance);
        double b = std::atan2(-l.dx, l.dy);
        fan(out, l.bx, l.by, hw, b, M_PI, st.tolerance);
    }
}

} // namespace render
