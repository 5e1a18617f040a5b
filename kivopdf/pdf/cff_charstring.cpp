// Type 2 charstring interpreter: runs one glyph's program (with its subroutines) and appends
// the outline to a path. Hints are counted only to skip hint masks; widths are dropped.
// Allocates nothing: the whole state lives in the caller's frame.
#include <cmath>
#include <cstring>

#include "kivopdf/pdf/bytes.h"
#include "kivopdf/pdf/cff.h"

namespace pdf {

namespace {

struct State {
    const CFF_Font* cff;
    Path* path;
    Matrix m;
    double stack[cff_max_stack];
    int count;
    double x, y;
    int64_t hints;
    bool width_done;
    bool open;
    CFF_Index local_subrs;
    int64_t local_bias, global_bias;
    double transient[32];
    bool stop;
    int64_t* steps; // tokens run so far, shared with the parts of an accented character
    bool seac;      // drawing a part of an accented character
};

int64_t subr_bias(int64_t count) {
    if (count < 1240) return 107;
    if (count < 33900) return 1131;
    return 32768;
}

// Truncation toward zero that stays defined for NaN and huge values.
int64_t trunc_index(double v) {
    if (!(v > -1e15 && v < 1e15)) return INT64_MIN / 2;
    return (int64_t)v;
}

inline void push(State& s, double v) {
    if (s.count < cff_max_stack) s.stack[s.count++] = v;
}
inline double pop(State& s) { return s.count > 0 ? s.stack[--s.count] : 0.0; }

void emit_move(State& s) {
    double x, y;
    matrix_apply(s.m, s.x, s.y, x, y);
    path_move(*s.path, x, y);
    s.open = true;
}

void cff_moveto(State& s, double dx, double dy) {
    if (s.open) path_close(*s.path);
    s.x += dx;
    s.y += dy;
    emit_move(s);
}

// A glyph that reaches the point budget ends there, like one that runs out of tokens.
inline bool over_budget(State& s) {
    if (s.path->points.len < glyph_max_points) return false;
    s.stop = true;
    return true;
}

void cff_lineto(State& s, double dx, double dy) {
    if (over_budget(s)) return;
    if (!s.open) emit_move(s);
    s.x += dx;
    s.y += dy;
    double x, y;
    matrix_apply(s.m, s.x, s.y, x, y);
    path_line(*s.path, x, y);
}

void cff_curveto(State& s, double dxa, double dya, double dxb, double dyb, double dxc, double dyc) {
    if (over_budget(s)) return;
    if (!s.open) emit_move(s);
    double ax = s.x + dxa, ay = s.y + dya;
    double bx = ax + dxb, by = ay + dyb;
    double cx = bx + dxc, cy = by + dyc;
    double p[6];
    matrix_apply(s.m, ax, ay, p[0], p[1]);
    matrix_apply(s.m, bx, by, p[2], p[3]);
    matrix_apply(s.m, cx, cy, p[4], p[5]);
    path_cubic(*s.path, p[0], p[1], p[2], p[3], p[4], p[5]);
    s.x = cx;
    s.y = cy;
}

// The first stack-clearing operator may carry the advance width as an extra bottom operand.
void take_width(State& s, bool extra) {
    if (s.width_done) return;
    s.width_done = true;
    if (extra && s.count > 0) {
        std::memmove(s.stack, s.stack + 1, sizeof(double) * (size_t)(s.count - 1));
        --s.count;
    }
}

void run(State& s, std::span<const uint8_t> code, int depth);
void draw_glyph(const CFF_Font* cff, uint32_t gid, Path& path, const Matrix& m, bool seac,
                int64_t& steps);

void endchar(State& s) {
    take_width(s, s.count == 1 || s.count == 5);
    if (s.count >= 4 && !s.seac) {
        // Accented character: base and accent drawn from the Standard encoding's names.
        double adx = s.stack[s.count - 4], ady = s.stack[s.count - 3];
        int64_t bchar = trunc_index(s.stack[s.count - 2]);
        int64_t achar = trunc_index(s.stack[s.count - 1]);
        if (s.open) {
            path_close(*s.path);
            s.open = false;
        }
        if (bchar >= 0 && bchar <= 255 && achar >= 0 && achar <= 255) {
            const CFF_Font& cff = *s.cff;
            uint32_t base =
                cff_glyph_by_name(cff, cff_standard_strings[cff_standard_encoding[bchar]]);
            uint32_t accent =
                cff_glyph_by_name(cff, cff_standard_strings[cff_standard_encoding[achar]]);
            draw_glyph(s.cff, base, *s.path, s.m, true, *s.steps);
            draw_glyph(s.cff, accent, *s.path, matrix_mul(Matrix{1, 0, 0, 1, adx, ady}, s.m), true,
                       *s.steps);
        }
    }
    s.stop = true;
}

// The two-byte operators (12 op): the arithmetic, logic and storage operators, which work on the
// stack and return leaving the rest of it, and the four flex operators, which draw their two
// curves (always as curves: the flex height only says when a renderer may flatten them) and
// clear the stack as every path operator does. Each case is written out because the operators
// are a numbered table with no shared shape; what they share is the hostile-input rule: a pop
// from an empty stack gives 0, a push past the stack's end is dropped, division by zero gives
// 0, a square root of a negative value leaves it, a transient-array index outside 0 to 31 reads
// 0 and writes nothing, index and roll clamp to the stack, and a flex with too few operands
// draws nothing. An operator this interpreter does not know clears the stack, as an unknown
// one-byte operator does.
void escape(State& s, uint8_t op) {
    double* st = s.stack;
    int n = s.count;
    switch (op) {
    case 3: {
        double b = pop(s), a = pop(s);
        push(s, a != 0 && b != 0 ? 1 : 0);
        return;
    }
    case 4: {
        double b = pop(s), a = pop(s);
        push(s, a != 0 || b != 0 ? 1 : 0);
        return;
    }
    case 5: {
        double a = pop(s);
        push(s, a == 0 ? 1 : 0);
        return;
    }
    case 9: {
        double a = pop(s);
        push(s, std::fabs(a));
        return;
    }
    case 10: {
        double b = pop(s), a = pop(s);
        push(s, a + b);
        return;
    }
    case 11: {
        double b = pop(s), a = pop(s);
        push(s, a - b);
        return;
    }
    case 12: {
        double b = pop(s), a = pop(s);
        push(s, b == 0 ? 0 : a / b);
        return;
    }
    case 14: {
        double a = pop(s);
        push(s, -a);
        return;
    }
    case 15: {
        double b = pop(s), a = pop(s);
        push(s, a == b ? 1 : 0);
        return;
    }
    case 18: pop(s); return;
    case 20: {
        int64_t i = trunc_index(pop(s));
        double v = pop(s);
        if (i >= 0 && i <= 31) s.transient[i] = v;
        return;
    }
    case 21: {
        int64_t i = trunc_index(pop(s));
        push(s, i >= 0 && i <= 31 ? s.transient[i] : 0);
        return;
    }
    case 22: {
        double v2 = pop(s), v1 = pop(s), s2 = pop(s), s1 = pop(s);
        push(s, v1 <= v2 ? s1 : s2);
        return;
    }
    case 23: push(s, 0.5); return;
    case 24: {
        double b = pop(s), a = pop(s);
        push(s, a * b);
        return;
    }
    case 26: {
        double a = pop(s);
        if (!(a > 0)) {
            push(s, a);
            return;
        }
        double x = a;
        for (int k = 0; k < 40; ++k) x = (a / x + x) / 2;
        push(s, x);
        return;
    }
    case 27: {
        double a = pop(s);
        push(s, a);
        push(s, a);
        return;
    }
    case 28: {
        double b = pop(s), a = pop(s);
        push(s, b);
        push(s, a);
        return;
    }
    case 29: {
        int64_t i = trunc_index(pop(s));
        if (i < 0) i = 0;
        push(s, i < s.count ? s.stack[s.count - 1 - i] : 0);
        return;
    }
    case 30: {
        int64_t j = trunc_index(pop(s));
        int64_t nn = trunc_index(pop(s));
        if (nn > 0 && nn <= s.count) {
            double tmp[cff_max_stack];
            double* top = s.stack + s.count - nn;
            j %= nn;
            if (j < 0) j += nn;
            for (int64_t k = 0; k < nn; ++k) tmp[(k + j) % nn] = top[k];
            std::memcpy(top, tmp, sizeof(double) * (size_t)nn);
        }
        return;
    }
    case 34: // hflex
        if (n > 6) {
            double y0 = s.y;
            cff_curveto(s, st[0], 0, st[1], st[2], st[3], 0);
            cff_curveto(s, st[4], 0, st[5], y0 - s.y, st[6], 0);
        }
        break;
    case 35: // flex
        if (n > 11) {
            cff_curveto(s, st[0], st[1], st[2], st[3], st[4], st[5]);
            cff_curveto(s, st[6], st[7], st[8], st[9], st[10], st[11]);
        }
        break;
    case 36: // hflex1
        if (n > 8) {
            double y0 = s.y;
            cff_curveto(s, st[0], st[1], st[2], st[3], st[4], 0);
            double dy6 = y0 - (s.y + st[7]);
            cff_curveto(s, st[5], 0, st[6], st[7], st[8], dy6);
        }
        break;
    case 37: // flex1
        if (n > 10) {
            double x0 = s.x, y0 = s.y;
            double dx = st[0] + st[2] + st[4] + st[6] + st[8];
            double dy = st[1] + st[3] + st[5] + st[7] + st[9];
            cff_curveto(s, st[0], st[1], st[2], st[3], st[4], st[5]);
            double ex, ey;
            if (std::fabs(dx) > std::fabs(dy)) {
                ex = st[10];
                ey = y0 - (s.y + st[7] + st[9]);
            } else {
                ex = x0 - (s.x + st[6] + st[8]);
                ey = st[10];
            }
            cff_curveto(s, st[6], st[7], st[8], st[9], ex, ey);
        }
        break;
    default: break;
    }
    s.count = 0;
}

void run(State& s, std::span<const uint8_t> code, int depth) {
    if (depth > cff_max_subr_depth || code.empty()) return;
    const size_t size = code.size();
    size_t i = 0;
    while (i < size && !s.stop) {
        if (++*s.steps > cff_max_tokens) {
            s.stop = true;
            return;
        }
        uint8_t b = code[i];
        if (b >= 32) {
            if (b <= 246) {
                push(s, b - 139);
                i += 1;
            } else if (b <= 250) {
                int next = i + 1 < size ? code[i + 1] : 0;
                push(s, (b - 247) * 256 + next + 108);
                i += 2;
            } else if (b <= 254) {
                int next = i + 1 < size ? code[i + 1] : 0;
                push(s, -(b - 251) * 256 - next - 108);
                i += 2;
            } else {
                double v = 0;
                if (i + 4 < size) v = (int32_t)rd32(code, (int64_t)i + 1) / 65536.0;
                push(s, v);
                i += 5;
            }
            continue;
        }
        if (b == 28) {
            push(s, i + 2 < size ? (double)rdi16(code, (int64_t)i + 1) : 0.0);
            i += 3;
            continue;
        }
        ++i;
        double* st = s.stack;
        int n = s.count;
        switch (b) {
        case 1:
        case 3:
        case 18:
        case 23: // stems
            take_width(s, n % 2 == 1);
            s.hints += s.count / 2;
            break;
        case 19:
        case 20: // hintmask, cntrmask
            take_width(s, n % 2 == 1);
            s.hints += s.count / 2;
            i += (size_t)((s.hints + 7) / 8);
            break;
        case 21:
            take_width(s, n >= 3);
            cff_moveto(s, st[0], st[1]);
            break;
        case 22:
            take_width(s, n >= 2);
            cff_moveto(s, st[0], 0);
            break;
        case 4:
            take_width(s, n >= 2);
            cff_moveto(s, 0, st[0]);
            break;
        case 5:
            for (int j = 0; j + 1 < n; j += 2) cff_lineto(s, st[j], st[j + 1]);
            break;
        case 6:
        case 7: {
            bool horizontal = b == 6;
            for (int j = 0; j < n; ++j, horizontal = !horizontal) {
                if (horizontal) cff_lineto(s, st[j], 0);
                else cff_lineto(s, 0, st[j]);
            }
            break;
        }
        case 8:
            for (int j = 0; j + 5 < n; j += 6)
                cff_curveto(s, st[j], st[j + 1], st[j + 2], st[j + 3], st[j + 4], st[j + 5]);
            break;
        case 24: // rcurveline
            if (n >= 8) {
                int j = 0;
                for (; n - (j + 6) >= 2; j += 6)
                    cff_curveto(s, st[j], st[j + 1], st[j + 2], st[j + 3], st[j + 4], st[j + 5]);
                cff_lineto(s, st[j], st[j + 1]);
            } else if (n >= 2) {
                cff_lineto(s, st[0], st[1]);
            }
            break;
        case 25: // rlinecurve
            if (n == 6 || n == 7) {
                cff_curveto(s, st[0], st[1], st[2], st[3], st[4], st[5]);
            } else if (n >= 8) {
                int j = 0;
                for (; j + 6 < n; j += 2) cff_lineto(s, st[j], st[j + 1]);
                if (j + 6 <= n)
                    cff_curveto(s, st[j], st[j + 1], st[j + 2], st[j + 3], st[j + 4], st[j + 5]);
            }
            break;
        case 26:
        case 27: { // vvcurveto, hhcurveto
            int j = 0;
            double d1 = 0;
            if (n % 2 == 1) d1 = st[j++];
            for (; j + 3 < n; j += 4, d1 = 0) {
                if (b == 26) cff_curveto(s, d1, st[j], st[j + 1], st[j + 2], 0, st[j + 3]);
                else cff_curveto(s, st[j], d1, st[j + 1], st[j + 2], st[j + 3], 0);
            }
            break;
        }
        case 30:
        case 31: { // vhcurveto, hvcurveto
            bool vertical = b == 30;
            for (int j = 0; n - j >= 4; j += 4, vertical = !vertical) {
                double e = n - j == 5 ? st[j + 4] : 0;
                if (vertical) cff_curveto(s, 0, st[j], st[j + 1], st[j + 2], st[j + 3], e);
                else cff_curveto(s, st[j], 0, st[j + 1], st[j + 2], e, st[j + 3]);
            }
            break;
        }
        case 14: endchar(s); break;
        case 10:
        case 29: {
            if (s.count == 0) return;
            int64_t index = trunc_index(pop(s));
            const CFF_Index& subrs = b == 10 ? s.local_subrs : s.cff->gsubrs;
            index += b == 10 ? s.local_bias : s.global_bias;
            auto subr = cff_index_get(s.cff->data, subrs, index);
            if (!subr.empty()) run(s, subr, depth + 1);
            continue; // the stack carries over
        }
        case 11: return;
        case 12:
            if (i >= size) break;
            escape(s, code[i++]);
            continue; // escape clears or keeps the stack itself
        default: break;
        }
        s.count = 0;
    }
}

void draw_glyph(const CFF_Font* cff, uint32_t gid, Path& path, const Matrix& m, bool seac,
                int64_t& steps) {
    if (!cff) return;
    auto code = cff_index_get(cff->data, cff->charstrings, gid);
    if (code.empty()) return;
    State s{};
    s.cff = cff;
    s.path = &path;
    s.m = m;
    s.steps = &steps;
    s.local_subrs = cff->private_dict.subrs;
    if (cff->is_cid) {
        int64_t fd = gid < cff->fd_select.len ? cff->fd_select[gid] : 0;
        if (fd < cff->fd_privates.len) s.local_subrs = cff->fd_privates[fd].subrs;
    }
    s.local_bias = subr_bias(s.local_subrs.count);
    s.global_bias = subr_bias(cff->gsubrs.count);
    // Parts of an accented character may not be accented characters themselves.
    s.seac = seac;
    run(s, code, 0);
    if (s.open) path_close(path);
}

} // namespace

int64_t cff_glyph(const CFF_Font* cff, uint32_t gid, Path& path, const Matrix& m, bool seac) {
    int64_t steps = 0;
    draw_glyph(cff, gid, path, m, seac, steps);
    return steps;
}

} // namespace pdf
