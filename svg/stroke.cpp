// The stroker: a path's stroke as overlapping convex pieces (a quad per segment, a polygon per
// join and cap) of one winding, added to the raster for a non-zero fill; dashes cut each
// sub-path into open pieces first. Entry point stroke_path. Covered by
// svg/test/geometry_test.cpp.
#include <algorithm>
#include <cmath>

#include "svg/internal.h"

namespace svg {
namespace {

struct Pt {
    double x, y;
};

// Dash toggles one sub-path may take; the rest of it is dropped.
constexpr int k_max_toggles = 200000;

struct Writer {
    Raster& r;
    Matrix m;
    void edge(Pt a, Pt b) const {
        double ax, ay, bx, by;
        apply(m, a.x, a.y, &ax, &ay);
        apply(m, b.x, b.y, &bx, &by);
        raster_line(r, ax, ay, bx, by);
    }
};

void emit_polygon(const Writer& w, const Pt* p, int k) {
    if (k <= 0) return;
    double area = 0;
    for (int j = 0; j < k; ++j) {
        const Pt& a = p[j];
        const Pt& b = p[(j + 1) % k];
        area += a.x * b.y - b.x * a.y;
    }
    if (area == 0 || std::isnan(area)) return;
    for (int j = 0; j < k; ++j) {
        if (area > 0) w.edge(p[j], p[(j + 1) % k]);
        else w.edge(p[k - 1 - j], p[(2 * k - 2 - j) % k]);
    }
}

void round_piece(const Writer& w, Pt c, double radius, double s) {
    int n = std::clamp(int(4 * std::sqrt(radius * s)) + 8, 12, 64);
    Pt p[64];
    double step = 2 * M_PI / n;
    for (int k = 0; k < n; ++k)
        p[k] = {c.x + radius * std::cos(k * step), c.y + radius * std::sin(k * step)};
    emit_polygon(w, p, n);
}

Pt normal(Pt u) { return {-u.y, u.x}; }

void join_piece(const Writer& w, const Stroke_Params& sp, uint8_t join, Pt v, Pt u, Pt wd, double h,
                double s) {
    double cross = u.x * wd.y - u.y * wd.x, dot = u.x * wd.x + u.y * wd.y;
    if (std::fabs(cross) < 1e-9 && dot > 0) return;
    if (join == 1 && dot <= 0.985) {
        round_piece(w, v, h, s);
        return;
    }
    double sigma = cross > 0 ? -h : h;
    Pt nu = normal(u), nw = normal(wd);
    Pt a{sigma * nu.x, sigma * nu.y}, b{sigma * nw.x, sigma * nw.y};
    if (join == 0) {
        double c = std::sqrt(std::max((dot + 1) / 2, 0.0));
        double q = (a.x + b.x) * (a.x + b.x) + (a.y + b.y) * (a.y + b.y);
        if (c > 1e-9 && sp.miter_limit >= 1 / c && q > 1e-12) {
            double f = 2 * h * h / q;
            Pt poly[4] = {v,
                          {v.x + a.x, v.y + a.y},
                          {v.x + (a.x + b.x) * f, v.y + (a.y + b.y) * f},
                          {v.x + b.x, v.y + b.y}};
            emit_polygon(w, poly, 4);
            return;
        }
    }
    Pt tri[3] = {v, {v.x + a.x, v.y + a.y}, {v.x + b.x, v.y + b.y}};
    emit_polygon(w, tri, 3);
}

void one_line(const Writer& w, const Pt* pts, const uint8_t* flags, size_t count, bool closed,
              double h, double s, const Stroke_Params& sp, std::vector<Pt>& p,
              std::vector<uint8_t>& f, std::vector<Pt>& u, std::vector<double>& len) {
    p.clear();
    f.clear();
    for (size_t i = 0; i < count; ++i) {
        if (!p.empty() && p.back().x == pts[i].x && p.back().y == pts[i].y) continue;
        p.push_back(pts[i]);
        f.push_back(flags[i]);
    }
    size_t m = p.size();
    if (closed && m >= 2 && p[m - 1].x == p[0].x && p[m - 1].y == p[0].y) {
        p.pop_back();
        f.pop_back();
        --m;
    }
    closed = closed && m >= 3;
    if (m == 0) return;
    if (m == 1) {
        Pt c = p[0];
        if (sp.cap == 2) {
            Pt sq[4] = {
                {c.x - h, c.y - h}, {c.x + h, c.y - h}, {c.x + h, c.y + h}, {c.x - h, c.y + h}};
            emit_polygon(w, sq, 4);
        } else if (sp.cap == 1) {
            round_piece(w, c, h, s);
        }
        return;
    }
    size_t segs = closed ? m : m - 1;
    u.resize(segs);
    len.resize(segs);
    for (size_t i = 0; i < segs; ++i) {
        Pt a = p[i], b = p[(i + 1) % m];
        double dx = b.x - a.x, dy = b.y - a.y, l = std::sqrt(dx * dx + dy * dy);
        len[i] = l;
        u[i] = {dx / l, dy / l};
    }
    bool square = !closed && sp.cap == 2;
    Pt s0 = p[0];
    if (square) s0 = {s0.x - h * u[0].x, s0.y - h * u[0].y};
    Pt n0 = normal(u[0]);
    Pt L{s0.x + h * n0.x, s0.y + h * n0.y}, R{s0.x - h * n0.x, s0.y - h * n0.y};
    w.edge(L, R);
    for (size_t i = 0; i < segs; ++i) {
        bool last = i + 1 == segs;
        Pt e = p[(i + 1) % m];
        if (last && square) e = {e.x + h * u[i].x, e.y + h * u[i].y};
        Pt ni = normal(u[i]);
        if (!last) {
            Pt v = p[i + 1], a = u[i], b = u[i + 1];
            double dot = a.x * b.x + a.y * b.y, cross = a.x * b.y - a.y * b.x;
            double tt = 2 * h * std::fabs(cross) / (1 + dot);
            bool smooth =
                (dot > 0.985 || (dot > -0.9 && f[i + 1] == 1)) && len[i] >= tt && len[i + 1] >= tt;
            if (smooth) {
                Pt na = normal(a), nb = normal(b);
                Pt o{h * (na.x + nb.x) / (1 + dot), h * (na.y + nb.y) / (1 + dot)};
                w.edge(R, {v.x - o.x, v.y - o.y});
                w.edge({v.x + o.x, v.y + o.y}, L);
                L = {v.x + o.x, v.y + o.y};
                R = {v.x - o.x, v.y - o.y};
                continue;
            }
        }
        Pt er{e.x - h * ni.x, e.y - h * ni.y}, el{e.x + h * ni.x, e.y + h * ni.y};
        w.edge(R, er);
        w.edge(er, el);
        w.edge(el, L);
        if (!last) {
            Pt v = p[i + 1];
            Pt nn = normal(u[i + 1]);
            L = {v.x + h * nn.x, v.y + h * nn.y};
            R = {v.x - h * nn.x, v.y - h * nn.y};
            w.edge(L, R);
            join_piece(w, sp, f[i + 1] == 1 ? 2 : sp.join, v, u[i], u[i + 1], h, s);
        }
    }
    if (closed) {
        join_piece(w, sp, sp.join, p[0], u[segs - 1], u[0], h, s);
    } else if (sp.cap == 1) {
        round_piece(w, p[0], h, s);
        round_piece(w, p[m - 1], h, s);
    }
}

} // namespace

// A path's stroke into the raster in two stages. First the path is flattened into sub-paths of
// points in user space: curves become chords, as many as the transformed curve's bend needs
// (k_flatten, capped at 256), each interior point flagged 1 so the joins between chords are
// bevelled (chords meet at slight angles, where the path's own mitre would only add work); a Z
// closes the sub-path and starts the next at its first point. Flattening before the transform
// keeps the stroke's width in user units, while the chord count takes the scale s from the
// matrix, so a zoomed stroke stays smooth. Then each
// sub-path is stroked whole (one_line), or, with dashes, walked along its length with the
// pattern's phase carried from segment to segment, each dash stroked as an open piece with
// its own caps; past k_max_toggles dash edges the rest of the sub-path is dropped, so a hostile
// pattern of tiny dashes cannot take unbounded time. A singular matrix or a width not above
// zero draws nothing.
void stroke_path(Raster& r, const Segment* segs, size_t n, const Matrix& m,
                 const Stroke_Params& sp) {
    double det = m.a * m.d - m.b * m.c;
    if (det == 0 || std::isnan(det) || !(sp.width > 0)) return;
    double s = std::sqrt(std::fabs(det));
    struct Sub {
        size_t start, count;
        bool closed;
    };
    std::vector<Pt> pts;
    std::vector<uint8_t> flags;
    std::vector<Sub> subs;
    pts.reserve(3 * n + 8);
    bool open = false;
    Pt cur{0, 0};
    auto begin = [&](Pt p) {
        subs.push_back({pts.size(), 0, false});
        pts.push_back(p);
        flags.push_back(0);
    };
    for (size_t i = 0; i < n; ++i) {
        const Segment& g = segs[i];
        if (g.kind != 'M' && !open) continue;
        switch (g.kind) {
        case 'M':
            cur = {g.p0[0], g.p0[1]};
            begin(cur);
            open = true;
            break;
        case 'L':
            cur = {g.p0[0], g.p0[1]};
            pts.push_back(cur);
            flags.push_back(0);
            break;
        case 'C': {
            Pt p0 = cur, p1{g.p0[0], g.p0[1]}, p2{g.p1[0], g.p1[1]}, p3{g.p2[0], g.p2[1]};
            double d1 = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
            double d2 = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
            double mm = s * (std::isnan(d1) ? d2 : std::max(d1, d2));
            double kf = std::floor(std::sqrt(k_flatten * mm)) + 1;
            if (kf >= 2) {
                int k = int(std::min(kf, 256.0));
                Pt k3{3 * (p1.x - p2.x) + (p3.x - p0.x), 3 * (p1.y - p2.y) + (p3.y - p0.y)};
                Pt k2{3 * (p0.x - 2 * p1.x + p2.x), 3 * (p0.y - 2 * p1.y + p2.y)};
                Pt k1{3 * (p1.x - p0.x), 3 * (p1.y - p0.y)};
                for (int j = 1; j < k; ++j) {
                    double t = double(j) / k;
                    pts.push_back({((k3.x * t + k2.x) * t + k1.x) * t + p0.x,
                                   ((k3.y * t + k2.y) * t + k1.y) * t + p0.y});
                    flags.push_back(1);
                }
            }
            pts.push_back(p3);
            flags.push_back(0);
            cur = p3;
            break;
        }
        case 'Z': {
            Sub& last = subs.back();
            last.closed = true;
            last.count = pts.size() - last.start;
            cur = pts[last.start];
            begin(cur);
            continue;
        }
        default: continue;
        }
        subs.back().count = pts.size() - subs.back().start;
    }
    double h = sp.width * 0.5;
    Writer w{r, m};
    std::vector<Pt> sp_pts, sp_dirs, piece;
    std::vector<uint8_t> sp_flags, piece_flags;
    std::vector<double> lens;
    double sum = 0;
    for (double d : sp.dashes) sum += d;
    for (const Sub& sub : subs) {
        if (sub.count == 0) continue;
        const Pt* p = pts.data() + sub.start;
        const uint8_t* f = flags.data() + sub.start;
        if (sp.dashes.empty() || !(sum > 0)) {
            one_line(w, p, f, sub.count, sub.closed, h, s, sp, sp_pts, sp_flags, sp_dirs, lens);
            continue;
        }
        // Dashing.
        size_t nd = sp.dashes.size();
        double phase = std::fmod(sp.dash_offset, sum);
        if (phase < 0) phase += sum;
        if (std::isnan(phase)) phase = 0;
        size_t i = 0;
        int k = 0;
        while (phase >= sp.dashes[i] && k < int(2 * nd + 2)) {
            phase -= sp.dashes[i];
            i = (i + 1) % nd;
            ++k;
        }
        double rem = sp.dashes[i] - phase;
        bool dash = i % 2 == 0;
        piece.clear();
        piece_flags.clear();
        if (dash) {
            piece.push_back(p[0]);
            piece_flags.push_back(0);
        }
        int toggles = 0;
        bool dropped = false;
        size_t segs_n = sub.closed ? sub.count : sub.count - 1;
        for (size_t l = 1; l <= segs_n && !dropped; ++l) {
            Pt a = p[l - 1], b = p[l % sub.count];
            uint8_t bf = f[l % sub.count];
            double L = std::hypot(b.x - a.x, b.y - a.y);
            if (L == 0) continue;
            double q = 0;
            for (;;) {
                if (L - q <= rem) {
                    rem -= L - q;
                    if (dash) {
                        piece.push_back(b);
                        piece_flags.push_back(bf);
                    }
                    break;
                }
                q += rem;
                Pt Q{a.x + (b.x - a.x) * q / L, a.y + (b.y - a.y) * q / L};
                if (dash) {
                    piece.push_back(Q);
                    piece_flags.push_back(0);
                    one_line(w, piece.data(), piece_flags.data(), piece.size(), false, h, s, sp,
                             sp_pts, sp_flags, sp_dirs, lens);
                    piece.clear();
                    piece_flags.clear();
                }
                i = (i + 1) % nd;
                rem = sp.dashes[i];
                if (!dash) {
                    piece.push_back(Q);
                    piece_flags.push_back(0);
                }
                dash = !dash;
                if (++toggles > k_max_toggles) {
                    dropped = true;
                    break;
                }
            }
        }
        if (!dropped && dash && !piece.empty())
            one_line(w, piece.data(), piece_flags.data(), piece.size(), false, h, s, sp, sp_pts,
                     sp_flags, sp_dirs, lens);
    }
}

} // namespace svg
