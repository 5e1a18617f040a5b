// Shapes built pen stroke by pen stroke, edge evaluation, and the deterministic edge colouring
// that keeps sharp corners sharp in the median of three channels.
// Covered by msdf/test/msdf_test.cpp.
#include "msdf/msdf.h"

#include <cmath>

namespace msdf {

static Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
static Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
static Vec2 operator*(Vec2 a, double t) { return {a.x * t, a.y * t}; }
static bool same(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; } // NaN differs from all
static Vec2 mix(Vec2 a, Vec2 b, double t) { return a + (b - a) * t; }
static double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
static double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

Shape shape_init(const base::Allocator& a) {
    Shape s;
    s.contours.alloc = a;
    return s;
}

// An allocation failure marks the shape failed: a contour missing an edge is open, and its
// distances would be wrong, so such a shape draws as a blank glyph instead.
static Contour* last_contour(Shape* s) {
    return s->contours.len ? &s->contours[s->contours.len - 1] : nullptr;
}

static void add_edge(Shape* s, const Edge& e) {
    Contour* c = last_contour(s);
    if (c && !base::array_push(c->edges, e)) s->failed = true;
}

// Ends the open contour with a closing line; only an explicit close drops a contour left
// without edges, so a move straight after a move keeps its empty contour (consumers skip it).
static void end_contour(Shape* s) {
    if (!s->open) return;
    if (!same(s->cur, s->start)) shape_line(s, s->start.x, s->start.y);
    s->open = false;
}

void shape_move(Shape* s, double x, double y) {
    end_contour(s);
    Contour c;
    c.edges.alloc = s->contours.alloc;
    if (!base::array_push(s->contours, c)) s->failed = true;
    s->cur = s->start = Vec2{x, y};
    s->open = true;
}

void shape_line(Shape* s, double x, double y) {
    if (!s->open) shape_move(s, s->cur.x, s->cur.y);
    Vec2 p{x, y};
    if (same(p, s->cur)) return;
    Edge e;
    e.kind = Edge_Kind::Linear;
    e.p[0] = s->cur;
    e.p[1] = p;
    add_edge(s, e);
    s->cur = p;
}

void shape_cubic(Shape* s, Vec2 c1, Vec2 c2, Vec2 p) {
    if (!s->open) shape_move(s, s->cur.x, s->cur.y);
    if (same(s->cur, c1) && same(c1, c2) && same(c2, p)) return;
    if (same(c1, s->cur) && same(c2, p)) {
        shape_line(s, p.x, p.y);
        return;
    }
    Edge e;
    e.kind = Edge_Kind::Cubic;
    e.p[0] = s->cur;
    e.p[1] = c1;
    e.p[2] = c2;
    e.p[3] = p;
    add_edge(s, e);
    s->cur = p;
}

void shape_close(Shape* s) {
    if (!s->open) return;
    end_contour(s);
    Contour* c = last_contour(s);
    if (c && c->edges.len == 0) {
        base::array_free(c->edges);
        s->contours.len--;
    }
}

void shape_from_path(Shape* s, const uint8_t* verbs, int64_t verb_count, const float* xy,
                     int64_t point_count) {
    static const int64_t takes[4] = {1, 1, 3, 0};
    int64_t at = 0;
    for (int64_t i = 0; i < verb_count; ++i) {
        uint8_t v = verbs[i];
        if (v > 3 || point_count - at < takes[v]) break;
        const float* q = xy + 2 * at;
        switch (Path_Op(v)) {
        case Path_Op::Move: shape_move(s, q[0], q[1]); break;
        case Path_Op::Line: shape_line(s, q[0], q[1]); break;
        case Path_Op::Cubic: shape_cubic(s, {q[0], q[1]}, {q[2], q[3]}, {q[4], q[5]}); break;
        case Path_Op::Close: shape_close(s); break;
        }
        at += takes[v];
    }
    shape_close(s);
}

Vec2 edge_point(const Edge& e, double t) {
    const Vec2* p = e.p;
    switch (e.kind) {
    case Edge_Kind::Linear: return mix(p[0], p[1], t);
    case Edge_Kind::Quadratic: return mix(mix(p[0], p[1], t), mix(p[1], p[2], t), t);
    case Edge_Kind::Cubic: {
        Vec2 p12 = mix(p[1], p[2], t);
        return mix(mix(mix(p[0], p[1], t), p12, t), mix(p12, mix(p[2], p[3], t), t), t);
    }
    }
    return {};
}

Vec2 edge_direction(const Edge& e, double t) {
    const Vec2* p = e.p;
    switch (e.kind) {
    case Edge_Kind::Linear: return p[1] - p[0];
    case Edge_Kind::Quadratic: {
        Vec2 d = mix(p[1] - p[0], p[2] - p[1], t);
        if (d.x == 0 && d.y == 0) return p[2] - p[0];
        return d;
    }
    case Edge_Kind::Cubic: {
        Vec2 d = mix(mix(p[1] - p[0], p[2] - p[1], t), mix(p[2] - p[1], p[3] - p[2], t), t);
        if (d.x == 0 && d.y == 0) return t == 0 ? p[2] - p[0] : p[3] - p[1];
        return d;
    }
    }
    return {};
}

Vec2 normalize(Vec2 v) {
    double len = std::sqrt(v.x * v.x + v.y * v.y);
    if (len == 0) return {0, 1};
    return {v.x / len, v.y / len};
}

// ---- colouring ----------------------------------------------------------------------------------

// sin(3 rad): a turn sharper than this between two edges is a corner.
static constexpr double corner_cross_threshold = 0.1411200080598672;

static constexpr double third = 0.3333333333333333;
static constexpr double two_thirds = 0.6666666666666666;

static bool is_corner(Vec2 a, Vec2 b) {
    return dot(a, b) <= 0 || std::fabs(cross(a, b)) > corner_cross_threshold;
}

static int8_t switch_color(int8_t c, int8_t banned) {
    int8_t combined = int8_t(c & banned);
    if (combined == Red || combined == Green || combined == Blue) return int8_t(combined ^ White);
    if (c == Black || c == White) return Cyan;
    return int8_t(((c << 1) | (c >> 2)) & White);
}

void edge_split_thirds(const Edge& e, Edge out[3]) {
    const Vec2* p = e.p;
    for (int i = 0; i < 3; ++i) {
        out[i] = Edge{};
        out[i].kind = e.kind;
        out[i].color = e.color;
    }
    switch (e.kind) {
    case Edge_Kind::Linear: {
        Vec2 a = edge_point(e, third), b = edge_point(e, two_thirds);
        out[0].p[0] = p[0], out[0].p[1] = a;
        out[1].p[0] = a, out[1].p[1] = b;
        out[2].p[0] = b, out[2].p[1] = p[1];
        return;
    }
    case Edge_Kind::Quadratic: {
        Vec2 a = edge_point(e, third), b = edge_point(e, two_thirds);
        out[0].p[0] = p[0], out[0].p[1] = mix(p[0], p[1], third), out[0].p[2] = a;
        out[1].p[0] = a;
        out[1].p[1] =
            mix(mix(p[0], p[1], 0.5555555555555556), mix(p[1], p[2], 0.4444444444444444), 0.5);
        out[1].p[2] = b;
        out[2].p[0] = b, out[2].p[1] = mix(p[1], p[2], two_thirds), out[2].p[2] = p[2];
        return;
    }
    case Edge_Kind::Cubic: {
        Vec2 a = edge_point(e, third), b = edge_point(e, two_thirds);
        Vec2 a1 = mix(mix(p[0], p[1], third), mix(p[1], p[2], third), third);
        Vec2 b1 = mix(mix(p[1], p[2], third), mix(p[2], p[3], third), third);
        Vec2 a2 = mix(mix(p[0], p[1], two_thirds), mix(p[1], p[2], two_thirds), two_thirds);
        Vec2 b2 = mix(mix(p[1], p[2], two_thirds), mix(p[2], p[3], two_thirds), two_thirds);
        out[0].p[0] = p[0];
        out[0].p[1] = same(p[0], p[1]) ? p[0] : mix(p[0], p[1], third);
        out[0].p[2] = a1;
        out[0].p[3] = a;
        out[1].p[0] = a, out[1].p[1] = mix(a1, b1, two_thirds), out[1].p[2] = mix(a2, b2, third);
        out[1].p[3] = b;
        out[2].p[0] = b;
        out[2].p[1] = b2;
        out[2].p[2] = same(p[2], p[3]) ? p[3] : mix(p[2], p[3], two_thirds);
        out[2].p[3] = p[3];
        return;
    }
    }
    for (int i = 0; i < 3; ++i) out[i] = Edge{}; // an unknown kind: blank lines
}

// One corner and one or two edges: each edge in thirds, so the three colours have room.
static void split_single_corner(Contour& c, int64_t corner) {
    Edge pieces[6];
    int64_t n = c.edges.len;
    if (n == 1) {
        edge_split_thirds(c.edges[0], pieces);
    } else {
        edge_split_thirds(c.edges[corner], pieces);
        edge_split_thirds(c.edges[1 - corner], pieces + 3);
    }
    int64_t count = 3 * n;
    static const int8_t one[3] = {Cyan, White, Magenta};
    static const int8_t two[6] = {Cyan, Cyan, White, White, Magenta, Magenta};
    for (int64_t i = 0; i < count; ++i) pieces[i].color = n == 1 ? one[i] : two[i];
    c.edges.len = 0;
    if (!base::array_append(c.edges, pieces, count)) {
        // No room for the pieces: keep the edges whole and white rather than lose them.
        c.edges.len = n;
        for (Edge& e : c.edges) e.color = White;
    }
}

// Why edges get colours. One distance per texel cannot keep a corner: sampling between texels
// blends the distances to the two edges that meet there, and the drawn outline rounds off. With
// three channels and the median taken when drawing, it can: the two edges at a corner get
// colours that share exactly one channel (cyan, magenta and yellow are two channels each), so
// each of the other two channels sees only one of the edges, and the median of the three
// follows the two edges' lines up to their sharp meeting point instead of the rounded blend.
// Hence the rules below. A contour without corners is smooth: white, all three channels, a
// plain distance field. Otherwise the edges from one corner to the next (a run) share one
// colour, and each corner moves to the next colour of the cycle cyan, magenta, yellow (any two
// of them share one channel); the last run must also differ from the first, which it meets at
// the first corner, hence the colour it is kept from ("banned") in switch_color. A contour of
// one corner (a teardrop) still needs three colours around it, or the corner's two sides would
// be one run of one colour: with three or more edges they are spread cyan, white, magenta by
// their place along the contour, and one or two edges are first cut in thirds to make room.
// The colours depend on nothing but the shape, so a glyph always gives the same field, which
// the glyph cache on disk relies on.
void color_edges(Shape* s) {
    base::Array<int64_t> corners;
    corners.alloc = s->contours.alloc;
    for (Contour& c : s->contours) {
        int64_t n = c.edges.len;
        if (n == 0) continue;
        corners.len = 0;
        Vec2 prev = normalize(edge_direction(c.edges[n - 1], 1));
        for (int64_t i = 0; i < n; ++i) {
            Vec2 next = normalize(edge_direction(c.edges[i], 0));
            if (is_corner(prev, next) && !base::array_push(corners, i)) s->failed = true;
            prev = normalize(edge_direction(c.edges[i], 1));
        }
        int64_t m = corners.len;
        if (m == 0) {
            for (Edge& e : c.edges) e.color = White;
        } else if (m == 1 && n >= 3) {
            static const int8_t colors[3] = {Cyan, White, Magenta};
            int64_t corner = corners[0];
            for (int64_t i = 0; i < n; ++i) {
                int k = int(std::trunc(2.875 * double(i) / double(n - 1) + 3 - 1.4375 + 0.5)) - 2;
                c.edges[(corner + i) % n].color = colors[k];
            }
        } else if (m == 1) {
            split_single_corner(c, corners[0]);
        } else {
            int64_t start = corners[0], spline = 0;
            int8_t color = Cyan;
            for (int64_t i = 0; i < n; ++i) {
                int64_t index = (start + i) % n;
                if (spline + 1 < m && corners[spline + 1] == index) {
                    ++spline;
                    color = switch_color(color, spline == m - 1 ? Cyan : Black);
                }
                c.edges[index].color = color;
            }
        }
    }
    base::array_free(corners);
}

} // namespace msdf
