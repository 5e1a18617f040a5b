// TrueType glyph outlines from loca/glyf: simple glyphs become lines and cubics, composites
// draw their components with composed matrices; fonts with CFF outlines go to the charstring
// interpreter. Hinting instructions are skipped, never run.
#include <cstring>

#include "kivopdf/pdf/bytes.h"
#include "kivopdf/pdf/cff.h"
#include "kivopdf/pdf/truetype.h"

namespace pdf {

namespace {

// Per-thread decoding arrays, reused from glyph to glyph. A glyph that made them larger than
// this many points gives the memory back when it is done.
constexpr int64_t scratch_keep_points = 16384;

struct Pt {
    double x, y;
};

struct Scratch {
    base::Array<uint8_t> flags;
    base::Array<int32_t> xs, ys;
    base::Array<Pt> mapped;

    void release() {
        base::array_free(flags);
        base::array_free(xs);
        base::array_free(ys);
        base::array_free(mapped);
    }
    ~Scratch() { release(); }
};
thread_local Scratch t_scratch;
thread_local Outline_Work t_work;

struct Walk {
    const TT_Font* tt;
    Path& path;
    Scratch& s;
    int visits = 0;      // components drawn so far in this glyph
    int64_t decoded = 0; // points its simple glyphs decoded
    bool over = false;   // a simple glyph would have passed the decoding budget
};

// The quadratic (p0, q, p1) as a cubic. Points are mapped before they get here: the matrix is
// affine, so converting in mapped space gives the same curve with no per-point matrix work.
inline void quad_to(Path& path, Pt p0, Pt q, Pt p1) {
    constexpr double k = 2.0 / 3.0;
    path_cubic(path, p0.x + k * (q.x - p0.x), p0.y + k * (q.y - p0.y), p1.x + k * (q.x - p1.x),
               p1.y + k * (q.y - p1.y), p1.x, p1.y);
}

// One contour of mapped points: on-curve points become lines, off-curve points quadratic
// controls with implied midpoints between two of them.
__attribute__((flatten)) void contour(Path& path, const uint8_t* flags, const Pt* pts,
                                      int64_t first, int64_t last) {
    int64_t s = -1;
    for (int64_t i = first; i <= last; ++i) {
        if (flags[i] & 1) {
            s = i;
            break;
        }
    }
    Pt start;
    int64_t n = last - first + 1; // points to visit
    int64_t from;                 // first point visited
    if (s >= 0) {
        start = pts[s];
        from = s + 1;
    } else {
        // No on-curve point: start between the first and the last point.
        start = Pt{(pts[first].x + pts[last].x) * 0.5, (pts[first].y + pts[last].y) * 0.5};
        from = first;
    }
    path_move(path, start.x, start.y);
    Pt prev = start, ctrl{};
    bool pending = false;
    int64_t i = from;
    for (int64_t k = 0; k < n; ++k, ++i) {
        if (i > last) i = first;
        Pt p = pts[i];
        if (flags[i] & 1) {
            if (pending) quad_to(path, prev, ctrl, p);
            else path_line(path, p.x, p.y);
            prev = p;
            pending = false;
        } else if (!pending) {
            ctrl = p;
            pending = true;
        } else {
            Pt mid{(ctrl.x + p.x) * 0.5, (ctrl.y + p.y) * 0.5};
            quad_to(path, prev, ctrl, mid);
            prev = mid;
            ctrl = p;
        }
    }
    if (pending) quad_to(path, prev, ctrl, start);
    path_close(path);
}

void simple_glyph(Walk& w, int64_t g, int64_t e, int n, const Matrix& m) {
    Bytes d = w.tt->data;
    uint16_t last = rd16(d, g + 8 + 2 * (int64_t)n);
    if (last == 0xFFFF) return;
    int64_t count = (int64_t)last + 1;
    int64_t pos = g + 12 + 2 * (int64_t)n + rd16(d, g + 10 + 2 * (int64_t)n);
    if (pos > e) return;

    // Points are decoded before any is drawn, so decoding is what the budget must bound: a
    // glyph may claim 65,535 points that draw nothing, and a composite may visit it 1,024 times.
    if (count > tt_max_decoded_points - w.decoded) {
        w.over = true;
        return;
    }
    w.decoded += count;
    Scratch& s = w.s;
    if (!base::array_resize(s.flags, count) || !base::array_resize(s.xs, count) ||
        !base::array_resize(s.ys, count) || !base::array_resize(s.mapped, count))
        return;
    uint8_t* flags = s.flags.data;
    std::memset(flags, 0, (size_t)count);
    for (int64_t i = 0; i < count && pos < e; ++i) {
        uint8_t f = d[pos++];
        flags[i] = f;
        if ((f & 0x08) && pos < e) {
            int64_t r = d[pos++];
            if (i != last) {
                if (r > last - i) r = last - i;
                for (int64_t k = 0; k < r; ++k) flags[++i] = f;
            }
        }
    }
    for (int axis = 0; axis < 2; ++axis) {
        uint8_t short_bit = axis == 0 ? 0x02 : 0x04;
        uint8_t same_bit = axis == 0 ? 0x10 : 0x20;
        int32_t* out = axis == 0 ? s.xs.data : s.ys.data;
        int32_t v = 0;
        const uint8_t* bytes = d.data();
        // The glyph's bytes lie inside the data (e never passes its end), so reads before e
        // need no further check; a delta is read past e only while the data lasts.
        const int64_t size = (int64_t)d.size();
        for (int64_t i = 0; i < count; ++i) {
            uint8_t f = flags[i];
            if (f & short_bit) {
                int32_t b = pos < e ? bytes[pos] : 0;
                pos += 1;
                v += (f & same_bit) ? b : -b;
            } else if (!(f & same_bit)) {
                if (pos >= 0 && pos + 2 <= size) v += (int16_t)(bytes[pos] << 8 | bytes[pos + 1]);
                pos += 2;
            }
            out[i] = v;
        }
    }
    Pt* pts = s.mapped.data;
    for (int64_t i = 0; i < count; ++i) {
        double x = s.xs[i], y = s.ys[i];
        pts[i] = Pt{m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
    }
    Path& path = w.path;
    if (!path_room(path, count + 2 * (int64_t)n, 3 * count + n)) return;
    int64_t first = 0;
    for (int k = 0; k < n; ++k) {
        int64_t end = rd16(d, g + 10 + 2 * (int64_t)k);
        if (end > last || end < first) break;
        // A contour of p points draws at most 3p + 1 (every point a curve, and the move).
        if (path.points.len + 3 * (end - first + 1) + 1 > glyph_max_points) break;
        contour(path, flags, pts, first, end);
        first = end + 1;
    }
}

void glyph_at(Walk& w, uint32_t gid, const Matrix& m, int depth);

void composite_glyph(Walk& w, int64_t g, int64_t e, const Matrix& m, int depth) {
    Bytes d = w.tt->data;
    int64_t pos = g + 10;
    for (int c = 0; c < tt_max_components; ++c) {
        // Every level is bounded, but their product is not: the whole glyph gets a budget.
        if (w.visits >= tt_max_component_visits || w.over || w.path.points.len >= glyph_max_points)
            return;
        uint8_t flags = (uint8_t)rd16(d, pos);
        uint32_t index = rd16(d, pos + 2);
        double dx, dy;
        int64_t next;
        if (flags & 0x01) {
            dx = rdi16(d, pos + 4);
            dy = rdi16(d, pos + 6);
            next = pos + 8;
        } else {
            dx = (int8_t)rd8(d, pos + 4);
            dy = (int8_t)rd8(d, pos + 5);
            next = pos + 6;
        }
        auto f2dot14 = [&](int64_t at) { return rdi16(d, at) / 16384.0; };
        Matrix comp = {1, 0, 0, 1, dx, dy};
        if (flags & 0x08) {
            comp[0] = comp[3] = f2dot14(next);
            next += 2;
        } else if (flags & 0x40) {
            comp[0] = f2dot14(next);
            comp[3] = f2dot14(next + 2);
            next += 4;
        } else if (flags & 0x80) {
            comp[0] = f2dot14(next);
            comp[1] = f2dot14(next + 2);
            comp[2] = f2dot14(next + 4);
            comp[3] = f2dot14(next + 6);
            next += 8;
        }
        ++w.visits;
        glyph_at(w, index, matrix_mul(comp, m), depth + 1);
        if (!(flags & 0x20) || next >= e) return;
        pos = next;
    }
}

void glyph_at(Walk& w, uint32_t gid, const Matrix& m, int depth) {
    const TT_Font* tt = w.tt;
    if (depth > tt_max_depth) return;
    Bytes d = tt->data;
    int64_t start, next;
    if (tt->loca_long) {
        if ((int64_t)gid * 4 + 8 > tt->loca_len) return;
        start = rd32(d, tt->loca + 4 * (int64_t)gid);
        next = rd32(d, tt->loca + 4 * (int64_t)gid + 4);
    } else {
        if ((int64_t)gid * 2 + 4 > tt->loca_len) return;
        start = 2 * (int64_t)rd16(d, tt->loca + 2 * (int64_t)gid);
        next = 2 * (int64_t)rd16(d, tt->loca + 2 * (int64_t)gid + 2);
    }
    int64_t end = next < tt->glyf_len ? next : tt->glyf_len;
    if (end < start || end - start < 10) return;
    int64_t g = tt->glyf + start, e = tt->glyf + end;
    int16_t contours = rdi16(d, g);
    if (contours < 0) composite_glyph(w, g, e, m, depth);
    else if (contours > 0) simple_glyph(w, g, e, contours, m);
}

} // namespace

void tt_glyph(const TT_Font* tt, uint32_t gid, Path& path, const Matrix& m, int depth) {
    if (!tt) return;
    if (tt->cff && (tt->glyf_len <= 0 || tt->loca_len <= 0)) {
        t_work = Outline_Work{0, 0, cff_glyph(tt->cff, gid, path, m, false)};
        return;
    }
    Walk w{tt, path, t_scratch};
    glyph_at(w, gid, m, depth);
    t_work = Outline_Work{w.decoded, w.visits, 0};
    // Keep small decoding arrays for the next glyph; give large ones back.
    if (t_scratch.flags.cap > scratch_keep_points) t_scratch.release();
}

Outline_Work tt_last_work() { return t_work; }

} // namespace pdf
