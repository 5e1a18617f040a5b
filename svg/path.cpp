// Numbers, transform lists and path data: the one number reader, the separator rule, view
// boxes, transforms, the seven shapes as move/line/cubic/close outlines, exact path bounds and
// marker vertices. Entry points parse_number, parse_transform, shape_path, parse_path,
// path_bbox, vertices. Covered by svg/test/geometry_test.cpp.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "svg/internal.h"

namespace svg {

// Turns SVG text and shape attributes into matrices and flat segment lists, and measures those
// lists. The text readers share a cursor passed by pointer: parse_number moves it past what it
// accepted, and skip_separator runs between values. Shapes and path data are appended to the
// caller's path in absolute coordinates as moves, lines, cubics and closes. Quadratics and arcs
// are rewritten as cubics on the way in, so path_bbox and vertices need to handle those four kinds
// alone. A path builder that returns false can leave segments behind, so the result must be
// checked before the path is used.
bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
}

// Folds only ASCII A to Z, so the outcome does not depend on the locale and bytes outside that
// range must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The product applies t to a point first and m second. With m a translation by 10 and t a scale by
// 2, x = 3 becomes 16, not 26.
Matrix mul(const Matrix& m, const Matrix& t) {
    return {m.a * t.a + m.c * t.b, m.b * t.a + m.d * t.b,       m.a * t.c + m.c * t.d,
            m.b * t.c + m.d * t.d, m.a * t.e + m.c * t.f + m.e, m.b * t.e + m.d * t.f + m.f};
}

// Divides the adjugate by the determinant. On failure the output still gets a default Matrix, so
// it holds defined values either way.
bool matrix_invert(const Matrix& m, Matrix* out) {
    double det = m.a * m.d - m.b * m.c;
    // NaN fails each ordinary comparison, hence its own test. The size limit also refuses matrices
    // that are nearly flat, whose inverse would be enormous.
    if (det == 0 || std::isnan(det) || std::fabs(det) < 1e-30) {
        *out = Matrix{};
        return false;
    }
    *out = {m.d / det,
            -m.b / det,
            -m.c / det,
            m.a / det,
            (m.c * m.f - m.d * m.e) / det,
            (m.b * m.e - m.a * m.f) / det};
    return true;
}

bool matrix_finite(const Matrix& m) {
    // Written as a negated less-than so that NaN is refused along with infinities and entries of
    // 1e12 or more.
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!(std::fabs(v) < 1e12)) return false;
    return true;
}

// Scans the number's extent by hand and converts just that slice. Leading whitespace is not
// skipped. On failure the value is 0 and the position stays put, so a caller can stop or try
// another reading. Numbers may touch: "1.5.5" gives 1.5 and leaves ".5", and "10-5" gives 10 and
// leaves "-5".
bool parse_number(std::string_view t, size_t* pos, double* value) {
    size_t i = *pos, n = t.size();
    *value = 0;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "." and
    // "+" fail.
    if (digits == 0) return false;
    // The exponent is consumed only when a digit follows it. "1e3" is read whole, but "2em" yields
    // 2 and leaves "em" for a unit reader.
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
        size_t k = j;
        while (k < n && t[k] >= '0' && t[k] <= '9') ++k;
        if (k > j) i = k;
    }
    // strtod gives the correctly rounded double; it needs a terminated copy.
    char small[64];
    std::string big;
    const char* s;
    size_t len = i - *pos;
    // Up to 63 characters plus the terminator fit on the stack; longer numbers go through the
    // string so that no digit is cut off.
    if (len < sizeof small) {
        std::memcpy(small, t.data() + *pos, len);
        small[len] = 0;
        s = small;
    } else {
        big.assign(t.substr(*pos, len));
        s = big.c_str();
    }
    double v = std::strtod(s, nullptr);
    // A number too large for a double, such as "1e999", comes back from strtod as infinity and is
    // refused before the position moves.
    if (std::isnan(v) || std::isinf(v)) return false;
    *value = v;
    *pos = i;
    return true;
}

// Accepts optional whitespace with at most one comma in it. In "1,,2" the second comma is left in
// place, and the next parse_number fails on it.
void skip_separator(std::string_view t, size_t* pos) {
    size_t i = *pos;
    while (i < t.size() && is_ws(t[i])) ++i;
    if (i < t.size() && t[i] == ',') ++i;
    while (i < t.size() && is_ws(t[i])) ++i;
    *pos = i;
}

// Stops at the first text that is not a number, at the end, or when the array is full. The return
// value is the only sign of where it stopped: "1 2 x" gives 2, and later entries are left
// unwritten.
int parse_number_list(std::string_view t, double* values, int capacity) {
    size_t p = 0;
    while (p < t.size() && is_ws(t[p])) ++p;
    int count = 0;
    while (count < capacity && p < t.size()) {
        double v;
        if (!parse_number(t, &p, &v)) break;
        values[count++] = v;
        skip_separator(t, &p);
    }
    return count;
}

// Reads four numbers and demands that the last two, the width and height of a view box, be
// positive. On failure all four are zeroed, so no half-read box reaches the caller.
bool parse_numbers(std::string_view t, double box[4]) {
    size_t p = 0;
    for (int i = 0; i < 4; ++i) {
        skip_separator(t, &p);
        if (!parse_number(t, &p, &box[i])) {
            box[0] = box[1] = box[2] = box[3] = 0;
            return false;
        }
    }
    if (!(box[2] > 0) || !(box[3] > 0)) {
        box[0] = box[1] = box[2] = box[3] = 0;
        return false;
    }
    return true;
}

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One table serves both angles, brought to degrees, and lengths, brought to pixels at 96 to the
// inch: 0.5turn is 180 and 3pt is 4. Names match in exact case, and an unknown unit makes the
// whole transform fail.
bool transform_unit(std::string_view u, double* f) {
    static const struct {
        const char* name;
        double factor;
    } units[] = {{"px", 1},       {"deg", 1}, {"rad", 180 / M_PI}, {"grad", 0.9},     {"turn", 360},
                 {"pt", 4.0 / 3}, {"pc", 16}, {"mm", 96 / 25.4},   {"cm", 96 / 2.54}, {"in", 96}};
    for (const auto& x : units)
        if (u == x.name) {
            *f = x.factor;
            return true;
        }
    return false;
}

// Limits of a transform list: more is refused as a whole.
constexpr int k_max_transforms = 256;

} // namespace

// Multiplies the functions together from left to right. The output is reset first and receives the
// product only once the entire text has parsed, so an error in the last function discards the
// earlier ones too. Empty text succeeds and leaves the default Matrix.
bool parse_transform(std::string_view t, Matrix* out) {
    Matrix m;
    *out = Matrix{};
    size_t p = 0;
    int count = 0;
    for (;;) {
        skip_separator(t, &p);
        if (p >= t.size()) break;
        // The test uses the count before it is raised, so 256 functions pass and a 257th refuses
        // the list.
        if (count++ >= k_max_transforms) return false;
        size_t s = p;
        while (p < t.size() && is_letter(t[p])) ++p;
        std::string_view name = t.substr(s, p - s);
        if (p >= t.size()) return false;
        while (p < t.size() && is_ws(t[p])) ++p;
        if (p >= t.size() || t[p] != '(') return false;
        ++p;
        double a[6];
        int n = 0;
        for (;;) {
            skip_separator(t, &p);
            if (p >= t.size()) return false;
            if (t[p] == ')') {
                ++p;
                break;
            }
            double v;
            if (!parse_number(t, &p, &v)) return false;
            // A unit must touch its number. In "45 deg" the space ends the argument, and the next
            // round fails when it tries to read "deg" as a number.
            if (p < t.size() && is_letter(t[p])) {
                size_t u = p;
                while (p < t.size() && is_letter(t[p])) ++p;
                double f;
                if (!transform_unit(t.substr(u, p - u), &f)) return false;
                v *= f;
            }
            // Tested before the store, because the array has room for six values and a seventh
            // would land outside it.
            if (n == 6) return false;
            a[n++] = v;
        }
        Matrix k;
        // Taken from the first argument whatever the function is, though only the rotate and skew
        // branches use it. With no arguments that slot is unset, hence the check on n.
        double rad = n > 0 ? a[0] * M_PI / 180 : 0;
        if (name == "matrix" && n == 6) {
            k = {a[0], a[1], a[2], a[3], a[4], a[5]};
        } else if (name == "translate" && (n == 1 || n == 2)) {
            k = translate(a[0], n == 2 ? a[1] : 0);
        } else if (name == "translateX" && n == 1) {
            k = translate(a[0], 0);
        } else if (name == "translateY" && n == 1) {
            k = translate(0, a[0]);
        } else if (name == "scale" && (n == 1 || n == 2)) {
            // A single factor scales both axes, whereas a single translate argument leaves y at 0.
            k = scale(a[0], n == 2 ? a[1] : a[0]);
        } else if (name == "scaleX" && n == 1) {
            k = scale(a[0], 1);
        } else if (name == "scaleY" && n == 1) {
            k = scale(1, a[0]);
        } else if (name == "rotate" && (n == 1 || n == 3)) {
            double c = std::cos(rad), s2 = std::sin(rad);
            k = {c, s2, -s2, c, 0, 0};
            // The offset is the pivot minus its rotated image, which keeps the pivot fixed. For
            // rotate(90 10 0) it is (10, -10), and the point (10, 0) maps to itself.
            if (n == 3) {
                k.e = a[1] - c * a[1] + s2 * a[2];
                k.f = a[2] - s2 * a[1] - c * a[2];
            }
        } else if (name == "skewX" && n == 1) {
            k = {1, 0, std::sin(rad) / std::cos(rad), 1, 0, 0};
        } else if (name == "skewY" && n == 1) {
            k = {1, std::sin(rad) / std::cos(rad), 0, 1, 0, 0};
        } else {
            return false;
        }
        // Multiplying on the right makes the last function listed the first one applied to a
        // point.
        m = mul(m, k);
    }
    *out = m;
    return true;
}

// ---- path data ----

namespace {

Segment seg(char kind, double x, double y) {
    Segment s;
    s.kind = kind;
    s.p0[0] = x;
    s.p0[1] = y;
    return s;
}

Segment cubic(double x1, double y1, double x2, double y2, double x, double y) {
    Segment s;
    s.kind = 'C';
    s.p0[0] = x1, s.p0[1] = y1, s.p1[0] = x2, s.p1[1] = y2, s.p2[0] = x, s.p2[1] = y;
    return s;
}

// Raises the quadratic to a cubic that traces exactly the same curve: each control point lies two
// thirds of the way from its end to the quadratic's control. Ends (0,0) and (6,0) with control
// (3,3) give (2,2) and (4,2).
void quad(Path& path, double x0, double y0, double qx, double qy, double x, double y) {
    path.push_back(cubic(x0 + 2.0 / 3 * (qx - x0), y0 + 2.0 / 3 * (qy - y0), x + 2.0 / 3 * (qx - x),
                         y + 2.0 / 3 * (qy - y), x, y));
}

// Finds the ellipse's centre from the two end points, then the start angle and the signed sweep,
// and emits one cubic for each quarter turn or part of one. Coincident ends add nothing, and a
// zero radius gives a straight line.
void arc(Path& path, double x0, double y0, double rx, double ry, double phi, bool large, bool sweep,
         double x1, double y1) {
    if (x0 == x1 && y0 == y1) return;
    if (rx == 0 || ry == 0) {
        path.push_back(seg('L', x1, y1));
        return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    phi = std::fmod(phi, 360.0) * M_PI / 180;
    double cp = std::cos(phi), sp = std::sin(phi);
    double dx = (x0 - x1) / 2, dy = (y0 - y1) / 2;
    double xp = cp * dx + sp * dy, yp = -sp * dx + cp * dy;
    // Above 1, the ellipse is too small to reach both ends, so both radii grow by the square root.
    // For ends 10 apart and radii of 1, lambda is 25 and the radii become 5.
    double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
    if (lambda > 1) {
        double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    double den = rx * rx * yp * yp + ry * ry * xp * xp;
    double num = rx * rx * ry * ry - den;
    // After the radii have been enlarged, the numerator should be zero but can round to slightly
    // below it; the clamp keeps the square root from giving NaN.
    double k = den > 0 ? std::sqrt(std::max(num / den, 0.0)) : 0;
    // Two ellipses pass through both ends, with centres on opposite sides of the chord. The sign
    // picks the one that suits the two flags.
    if (large == sweep) k = -k;
    double cxp = k * rx * yp / ry, cyp = -k * ry * xp / rx;
    double cx = (x0 + x1) / 2 + cp * cxp - sp * cyp, cy = (y0 + y1) / 2 + sp * cxp + cp * cyp;
    double ux = (xp - cxp) / rx, uy = (yp - cyp) / ry;
    double vx = (-xp - cxp) / rx, vy = (-yp - cyp) / ry;
    double t1 = std::atan2(uy, ux);
    // This is the signed angle from the start radius to the end radius, at most half a turn either
    // way. The next two lines add or remove a full turn to match the sweep flag: -90 degrees with
    // sweep set becomes 270.
    double dt = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (!sweep && dt > 0) dt -= 2 * M_PI;
    if (sweep && dt < 0) dt += 2 * M_PI;
    if (std::isnan(dt)) {
        path.push_back(seg('L', x1, y1));
        return;
    }
    // The small allowance keeps a quarter turn that rounds a hair above 90 degrees in one piece. A
    // half turn takes two pieces.
    int n = std::max(1, int(std::ceil(std::fabs(dt) / (M_PI / 2) - 1e-9)));
    // The handle length relative to the derivative at each end. For a quarter turn it comes to
    // about 0.5523, the factor that the rounded corners and ellipses below use.
    double delta = dt / n, t = 4.0 / 3 * std::tan(delta / 4);
    // Gives the point at an angle on the rotated ellipse together with its derivative, from which
    // the handles are laid out.
    auto ex = [&](double th, double* px, double* py, double* dx2, double* dy2) {
        double c = std::cos(th), s = std::sin(th);
        *px = cx + rx * c * cp - ry * s * sp;
        *py = cy + rx * c * sp + ry * s * cp;
        *dx2 = -rx * s * cp - ry * c * sp;
        *dy2 = -rx * s * sp + ry * c * cp;
    };
    double th = t1;
    for (int i = 0; i < n; ++i) {
        double ax, ay, adx, ady, bx, by, bdx, bdy;
        ex(th, &ax, &ay, &adx, &ady);
        ex(th + delta, &bx, &by, &bdx, &bdy);
        Segment c = cubic(ax + t * adx, ay + t * ady, bx - t * bdx, by - t * bdy, bx, by);
        // The last piece ends on the exact end point given, so rounding in the trigonometry cannot
        // open a gap before the next segment.
        if (i == n - 1) c.p2[0] = x1, c.p2[1] = y1;
        path.push_back(c);
        th += delta;
    }
}

} // namespace

// Reads commands until the text ends or something fails to parse, and keeps what came before the
// error: "M0 0 L9 9 L x" still gives its first line. The result is true when the path holds at
// least two segments, so a lone move returns false with its segment left in the list.
bool parse_path(std::string_view t, Path& path) {
    // Bounds the list by the text length and by a fixed ceiling. It is checked between commands,
    // so the list can pass it by the segments of one command.
    size_t limit = std::min<size_t>(2 * t.size() + 16, 4000000);
    size_t p = 0;
    double cx = 0, cy = 0, sx = 0, sy = 0, lcx = 0, lcy = 0;
    char prev = 0, last_kind = 0;
    bool just_closed = false;
    for (;;) {
        while (p < t.size() && is_ws(t[p])) ++p;
        if (p >= t.size() || path.size() >= limit) break;
        char c = t[p];
        char cmd;
        if (is_letter(c)) {
            if (!std::strchr("MmLlHhVvCcSsQqTtAaZz", c)) break;
            if (!prev && c != 'M' && c != 'm') break;
            if (c == 'Z' || c == 'z') {
                // A close directly after another close adds no second segment, but the current
                // point is still set back to the subpath's start.
                if (!path.empty() && path.back().kind != 'Z') path.push_back(Segment{});
                cx = sx, cy = sy;
                last_kind = 'Z';
                prev = c;
                just_closed = true;
                ++p;
                continue;
            }
            ++p;
            cmd = c;
        } else {
            // Arguments without a letter repeat the previous command. A close takes no arguments,
            // so numbers straight after it end the parse.
            if (!prev || prev == 'Z' || prev == 'z') break;
            cmd = prev;
        }
        // Clearing this bit turns a lowercase ASCII letter into its capital; comparing the two
        // later tells relative commands from absolute ones.
        char up = char(cmd & ~0x20);
        int argc = up == 'A'                  ? 7
                   : up == 'C'                ? 6
                   : (up == 'Q' || up == 'S') ? 4
                   : (up == 'H' || up == 'V') ? 1
                                              : 2;
        double a[7];
        bool ok = true;
        for (int i = 0; i < argc && ok; ++i) {
            // Only whitespace may stand between a command letter and its first argument. For
            // repeated argument sets, the comma was already consumed after the previous set.
            if (i == 0)
                while (p < t.size() && is_ws(t[p])) ++p;
            else skip_separator(t, &p);
            // The two arc flags are single characters that may run into the next number: in "0110
            // 20" the flags are 0 and 1, and the end point is (10, 20).
            if (up == 'A' && (i == 3 || i == 4)) {
                if (p < t.size() && (t[p] == '0' || t[p] == '1')) {
                    a[i] = t[p] - '0';
                    ++p;
                } else {
                    ok = false;
                }
            } else {
                ok = parse_number(t, &p, &a[i]);
            }
        }
        if (!ok) break;
        skip_separator(t, &p);
        // A drawing command straight after a close starts a new subpath at the old start point.
        // The explicit move makes that start visible to code that walks the segments.
        if (just_closed && up != 'M') path.push_back(seg('M', cx, cy));
        bool rel = cmd != up;
        double bx = rel ? cx : 0, by = rel ? cy : 0;
        switch (up) {
        case 'M':
            cx = bx + a[0], cy = by + a[1];
            path.push_back(seg('M', cx, cy));
            sx = cx, sy = cy;
            last_kind = 'M';
            // Further pairs after a move are lines, so the command stored for repetition changes
            // while keeping its relative or absolute form.
            cmd = rel ? 'l' : 'L';
            break;
        case 'L':
            cx = bx + a[0], cy = by + a[1];
            path.push_back(seg('L', cx, cy));
            last_kind = 'L';
            break;
        case 'H':
            cx = bx + a[0];
            path.push_back(seg('L', cx, cy));
            last_kind = 'L';
            break;
        case 'V':
            cy = by + a[0];
            path.push_back(seg('L', cx, cy));
            last_kind = 'L';
            break;
        case 'C':
            path.push_back(cubic(bx + a[0], by + a[1], bx + a[2], by + a[3], bx + a[4], by + a[5]));
            lcx = bx + a[2], lcy = by + a[3];
            cx = bx + a[4], cy = by + a[5];
            last_kind = 'C';
            break;
        case 'S': {
            // Mirrors the previous cubic's second control through the current point: control (8,4)
            // and point (10,0) give (12,-4). After any other kind of command, the first control is
            // the current point itself.
            double x1 = last_kind == 'C' ? 2 * cx - lcx : cx,
                   y1 = last_kind == 'C' ? 2 * cy - lcy : cy;
            path.push_back(cubic(x1, y1, bx + a[0], by + a[1], bx + a[2], by + a[3]));
            lcx = bx + a[0], lcy = by + a[1];
            cx = bx + a[2], cy = by + a[3];
            last_kind = 'C';
            break;
        }
        case 'Q': {
            double qx = bx + a[0], qy = by + a[1], ex = bx + a[2], ey = by + a[3];
            quad(path, cx, cy, qx, qy, ex, ey);
            // Keeps the quadratic's own control rather than the derived cubic ones, since a
            // following T mirrors it. Cubics share these two variables, and last_kind tells which
            // sort they hold.
            lcx = qx, lcy = qy, cx = ex, cy = ey;
            last_kind = 'Q';
            break;
        }
        case 'T': {
            // In a run of T commands each control mirrors the one before it, which was itself
            // mirrored. Without a quadratic just before, the control falls on the current point
            // and the curve is straight.
            double qx = last_kind == 'Q' ? 2 * cx - lcx : cx,
                   qy = last_kind == 'Q' ? 2 * cy - lcy : cy;
            double ex = bx + a[0], ey = by + a[1];
            quad(path, cx, cy, qx, qy, ex, ey);
            lcx = qx, lcy = qy, cx = ex, cy = ey;
            last_kind = 'Q';
            break;
        }
        case 'A': {
            double ex = bx + a[5], ey = by + a[6];
            arc(path, cx, cy, a[0], a[1], a[2], a[3] != 0, a[4] != 0, ex, ey);
            cx = ex, cy = ey;
            last_kind = 'A';
            break;
        }
        }
        prev = cmd;
        just_closed = false;
    }
    return path.size() >= 2;
}

// Limits each radius to half its side, and a NaN radius stands for that half. If either radius is
// not positive the corners are square. For a width of 100, an rx of 80 becomes 50; the straight
// top and bottom edges then have zero length but are still emitted.
void rect_path(Path& path, double x, double y, double w, double h, double rx, double ry) {
    rx = std::isnan(rx) ? w / 2 : std::min(rx, w / 2);
    ry = std::isnan(ry) ? h / 2 : std::min(ry, h / 2);
    if (!(rx > 0 && ry > 0)) {
        path.push_back(seg('M', x, y));
        path.push_back(seg('L', x + w, y));
        path.push_back(seg('L', x + w, y + h));
        path.push_back(seg('L', x, y + h));
        path.push_back(Segment{});
        return;
    }
    const double k = 0.5522847498307936;
    double kx = rx * k, ky = ry * k;
    path.push_back(seg('M', x + rx, y));
    path.push_back(seg('L', x + w - rx, y));
    path.push_back(cubic(x + w - rx + kx, y, x + w, y + ry - ky, x + w, y + ry));
    path.push_back(seg('L', x + w, y + h - ry));
    path.push_back(cubic(x + w, y + h - ry + ky, x + w - rx + kx, y + h, x + w - rx, y + h));
    path.push_back(seg('L', x + rx, y + h));
    path.push_back(cubic(x + rx - kx, y + h, x, y + h - ry + ky, x, y + h - ry));
    path.push_back(seg('L', x, y + ry));
    path.push_back(cubic(x, y + ry - ky, x + rx - kx, y, x + rx, y));
    path.push_back(Segment{});
}

// Four quarter cubics starting at the rightmost point and heading towards larger y. The last one
// ends where the first began, so the close adds no visible line.
void ellipse_path(Path& path, double cx, double cy, double rx, double ry) {
    const double k = 0.5522847498307936;
    double kx = rx * k, ky = ry * k;
    path.push_back(seg('M', cx + rx, cy));
    path.push_back(cubic(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry));
    path.push_back(cubic(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy));
    path.push_back(cubic(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry));
    path.push_back(cubic(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy));
    path.push_back(Segment{});
}

namespace {

// Keeps the complete pairs before the first error; a leftover single coordinate is dropped, so
// "0,0 10,0 5" gives two points. One point is enough for a polygon, while a polyline needs two.
bool points_path(std::string_view t, bool polygon, Path& path) {
    size_t p = 0;
    while (p < t.size() && is_ws(t[p])) ++p;
    if (p >= t.size()) return false;
    size_t count = 0;
    while (p < t.size()) {
        double x, y;
        if (!parse_number(t, &p, &x)) break;
        skip_separator(t, &p);
        if (!parse_number(t, &p, &y)) break;
        skip_separator(t, &p);
        path.push_back(seg(count++ ? 'L' : 'M', x, y));
    }
    if (count == 0) return false;
    if (polygon) {
        path.push_back(Segment{});
        return true;
    }
    return count >= 2;
}

} // namespace

// Resolves each shape's attributes and appends its outline, returning false when there is nothing
// to draw. Horizontal lengths use the viewport width as their base, vertical ones its height, and
// a circle's radius the diagonal.
bool shape_path(Document& doc, int32_t el, Tag tag, const Style& style, Path& path) {
    const Xml& x = doc.xml;
    double fs = style.font_size;
    auto len = [&](uint8_t id, double base, double* v) {
        if (!has_attr(x, el, id)) {
            *v = 0;
            return false;
        }
        return parse_length(doc, attr(x, el, id), v, base, fs);
    };
    double w = doc.vw, h = doc.vh;
    double a, b, c, d;
    switch (tag) {
    case Tag::Circle: {
        double r;
        if (!len(prop::r, diagonal(doc), &r) || !(r > 0)) return false;
        // The result is ignored on purpose for positions: the helper stores 0 for an absent
        // attribute, which puts the centre at the origin.
        len(prop::cx, w, &a);
        len(prop::cy, h, &b);
        ellipse_path(path, a, b, r, r);
        return true;
    }
    case Tag::Ellipse: {
        double rx, ry;
        // A radius that is absent or negative takes the value of the other one, so rx="10" alone
        // gives a circle. An explicit 0 counts as given and leaves the ellipse without an outline.
        bool okx = len(prop::rx, w, &rx) && rx >= 0, oky = len(prop::ry, h, &ry) && ry >= 0;
        if (!okx && !oky) return false;
        if (!okx) rx = ry;
        if (!oky) ry = rx;
        if (!(rx > 0) || !(ry > 0)) return false;
        len(prop::cx, w, &a);
        len(prop::cy, h, &b);
        ellipse_path(path, a, b, rx, ry);
        return true;
    }
    case Tag::Line:
        len(prop::x1, w, &a);
        len(prop::y1, h, &b);
        len(prop::x2, w, &c);
        len(prop::y2, h, &d);
        path.push_back(seg('M', a, b));
        path.push_back(seg('L', c, d));
        return true;
    case Tag::Rect: {
        double rw, rh, rx, ry;
        if (!len(prop::width, w, &rw) || !len(prop::height, h, &rh) || !(rw > 0) || !(rh > 0))
            return false;
        len(prop::x, w, &a);
        len(prop::y, h, &b);
        // The borrowed radius is copied before any limit applies. For a 100 by 20 rectangle with
        // only rx = 30, ry starts at 30 and rect_path then cuts it to 10.
        bool okx = len(prop::rx, w, &rx) && rx >= 0, oky = len(prop::ry, h, &ry) && ry >= 0;
        if (!okx && !oky) rx = ry = 0;
        else if (!oky) ry = rx;
        else if (!okx) rx = ry;
        rect_path(path, a, b, rw, rh, rx, ry);
        return true;
    }
    case Tag::Path: {
        std::string_view dd = attr(x, el, prop::d);
        if (dd.empty()) return false;
        // Work is charged by text length before parsing, so path data that fails early costs the
        // same.
        doc.work += int64_t(dd.size());
        return parse_path(dd, path);
    }
    case Tag::Polygon:
    case Tag::Polyline: {
        std::string_view pts = attr(x, el, prop::points);
        doc.work += int64_t(pts.size());
        return points_path(pts, tag == Tag::Polygon, path);
    }
    default: return false;
    }
}

// Transforms the points first and measures afterwards, which keeps the box tight under rotation,
// where transforming a finished box would enlarge it. With no points it returns false and a zero
// box.
bool path_bbox(const Segment* s, size_t n, const Matrix& m, double mn[2], double mx[2]) {
    bool found = false;
    double cx = 0, cy = 0, sx = 0, sy = 0;
    auto addp = [&](double x, double y) {
        if (!found) {
            mn[0] = mx[0] = x, mn[1] = mx[1] = y;
            found = true;
            return;
        }
        mn[0] = std::min(mn[0], x), mx[0] = std::max(mx[0], x);
        mn[1] = std::min(mn[1], y), mx[1] = std::max(mx[1], y);
    };
    for (size_t i = 0; i < n; ++i) {
        const Segment& g = s[i];
        double x, y;
        if (g.kind == 'M' || g.kind == 'L') {
            apply(m, g.p0[0], g.p0[1], &x, &y);
            addp(x, y);
            cx = x, cy = y;
            if (g.kind == 'M') sx = x, sy = y;
        } else if (g.kind == 'C') {
            double q[4][2];
            q[0][0] = cx, q[0][1] = cy;
            apply(m, g.p0[0], g.p0[1], &q[1][0], &q[1][1]);
            apply(m, g.p1[0], g.p1[1], &q[2][0], &q[2][1]);
            apply(m, g.p2[0], g.p2[1], &q[3][0], &q[3][1]);
            addp(q[3][0], q[3][1]);
            for (int ax = 0; ax < 2; ++ax) {
                // These are the coefficients of the curve's derivative divided by 3, as a*t*t +
                // b*t + c; its roots are where the curve turns on this axis. Values 0, 10, 10, 0
                // give a = 0, b = -20, c = 10, so t = 0.5 and the extreme is 7.5.
                double a = -q[0][ax] + 3 * q[1][ax] - 3 * q[2][ax] + q[3][ax];
                double b = 2 * (q[0][ax] - 2 * q[1][ax] + q[2][ax]);
                double c = q[1][ax] - q[0][ax];
                double roots[2];
                int nr = 0;
                // With almost no square term, the quadratic formula would divide by nearly zero,
                // so the linear equation is solved instead.
                if (std::fabs(a) < 1e-12) {
                    if (std::fabs(b) > 1e-12) roots[nr++] = -c / b;
                } else {
                    double disc = b * b - 4 * a * c;
                    if (disc >= 0) {
                        roots[nr++] = (-b + std::sqrt(disc)) / (2 * a);
                        roots[nr++] = (-b - std::sqrt(disc)) / (2 * a);
                    }
                }
                for (int k = 0; k < nr; ++k) {
                    double t = roots[k];
                    // Roots outside the open interval lie off the drawn piece, and the end points
                    // are accounted for separately.
                    if (!(t > 0 && t < 1)) continue;
                    double u = 1 - t;
                    double px = u * u * u * q[0][0] + 3 * u * u * t * q[1][0] +
                                3 * u * t * t * q[2][0] + t * t * t * q[3][0];
                    double py = u * u * u * q[0][1] + 3 * u * u * t * q[1][1] +
                                3 * u * t * t * q[2][1] + t * t * t * q[3][1];
                    addp(px, py);
                }
            }
            cx = q[3][0], cy = q[3][1];
        } else if (g.kind == 'Z') {
            cx = sx, cy = sy;
        }
    }
    if (!found) mn[0] = mn[1] = mx[0] = mx[1] = 0;
    return found;
}

// ---- marker vertices ----

namespace {

// Checked before each segment; once reached, the remaining segments give no vertices.
constexpr size_t k_max_vertices = 4096;

// NaN means that the points coincide and there is no direction, which callers use to try another
// pair of points.
double dir(double x0, double y0, double x1, double y1) {
    if (x0 == x1 && y0 == y1) return NAN;
    return std::atan2(y1 - y0, x1 - x0);
}

// Averages directions as unit vectors, not as angles, so 170 and -170 degrees meet at 180 rather
// than 0. If one is missing the other is used, and exactly opposite directions, whose sum
// vanishes, fall back to the incoming one.
double bisect(double in, double out) {
    if (std::isnan(in)) return std::isnan(out) ? 0 : out;
    if (std::isnan(out)) return in;
    double sx = std::sin(in) + std::sin(out), cx = std::cos(in) + std::cos(out);
    if (std::fabs(cx) < 1e-12 && std::fabs(sx) < 1e-12) return in;
    return std::atan2(sx, cx);
}

} // namespace

// Adds a vertex at the end of each segment with its incoming direction; the outgoing one is filled
// in when the next segment is read. The arrays ins and outs must therefore stay in step with v.
// Angles, in degrees, are worked out at the end, when both directions are known.
std::vector<Marker_Vertex> vertices(const Segment* s, size_t n) {
    struct Run {
        size_t start, end;
        bool closed;
    };
    std::vector<Marker_Vertex> v;
    std::vector<double> ins, outs;
    std::vector<Run> runs;
    bool open = false;
    size_t run_start = 0;
    bool closed = false;
    double cx = 0, cy = 0, sx = 0, sy = 0;
    auto push = [&](double x, double y, double in) {
        v.push_back({x, y, 0});
        ins.push_back(in);
        outs.push_back(NAN);
    };
    for (size_t i = 0; i < n; ++i) {
        if (v.size() >= k_max_vertices) break;
        const Segment& g = s[i];
        if (g.kind == 'M') {
            if (open) runs.push_back({run_start, v.size() - 1, closed});
            push(g.p0[0], g.p0[1], NAN);
            run_start = v.size() - 1;
            open = true;
            closed = false;
            cx = sx = g.p0[0], cy = sy = g.p0[1];
        } else if (g.kind == 'L') {
            double d = dir(cx, cy, g.p0[0], g.p0[1]);
            if (!v.empty() && !std::isnan(d)) outs.back() = d;
            push(g.p0[0], g.p0[1], d);
            cx = g.p0[0], cy = g.p0[1];
        } else if (g.kind == 'C') {
            double a = dir(cx, cy, g.p0[0], g.p0[1]);
            // When a control point coincides with the end, the tangent comes from the next
            // distinct point along the curve; the same is done from the far end for the incoming
            // direction.
            if (std::isnan(a)) a = dir(cx, cy, g.p1[0], g.p1[1]);
            if (std::isnan(a)) a = dir(cx, cy, g.p2[0], g.p2[1]);
            double b = dir(g.p1[0], g.p1[1], g.p2[0], g.p2[1]);
            if (std::isnan(b)) b = dir(g.p0[0], g.p0[1], g.p2[0], g.p2[1]);
            if (std::isnan(b)) b = dir(cx, cy, g.p2[0], g.p2[1]);
            if (!v.empty() && !std::isnan(a)) outs.back() = a;
            push(g.p2[0], g.p2[1], b);
            cx = g.p2[0], cy = g.p2[1];
        } else if (g.kind == 'Z') {
            double d = dir(cx, cy, sx, sy);
            if (v.empty()) {
                closed = true;
                cx = sx, cy = sy;
                continue;
            }
            // A close adds a vertex at the subpath's start in either case. If the pen is already
            // there, no line is drawn and the new vertex inherits the last incoming direction.
            if (!std::isnan(d)) {
                outs.back() = d;
                push(sx, sy, d);
            } else {
                push(sx, sy, ins.back());
            }
            closed = true;
            cx = sx, cy = sy;
        }
    }
    if (open) runs.push_back({run_start, v.size() - 1, closed});
    for (size_t i = 0; i < v.size(); ++i) v[i].angle = bisect(ins[i], outs[i]) * 180 / M_PI;
    for (const Run& r : runs)
        if (r.closed && r.end > r.start) {
            // The first and last vertices of a closed subpath are the same corner, so both get the
            // angle between the closing direction and the first outgoing one. For a square drawn
            // (0,0), (10,0), (10,10), (0,10), those are -90 and 0, giving -45.
            double a = bisect(ins[r.end], outs[r.start]) * 180 / M_PI;
            v[r.start].angle = v[r.end].angle = a;
        }
    return v;
}

} // namespace svg
