// Expressions: precedence levels, prefix operators, the postfix chain, short-circuit operators,
// the pipe, the conditional, constant folding and immediates; and literals: numbers, durations,
// texts with escapes and {...} values. Covered by tools/zerk/core/test/compile_test.cpp.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/compiler.h"
#include "tools/zerk/core/heap.h"

namespace zerk_core {

namespace {

const char* const k_brace_hint =
    "a { in a text starts a value to put in it, as in \"hello {name}\"; for a brace itself "
    "write \\{ and \\}";

int level_of(Tok t) {
    switch (t) {
    case Tok::PipeGt: return 1;
    case Tok::OrOr:
    case Tok::QQ: return 2;
    case Tok::AndAnd: return 3;
    case Tok::Eq:
    case Tok::Ne: return 4;
    case Tok::Lt:
    case Tok::Le:
    case Tok::Gt:
    case Tok::Ge: return 5;
    case Tok::Pipe: return 6;
    case Tok::Caret: return 7;
    case Tok::Amp: return 8;
    case Tok::Shl:
    case Tok::Shr: return 9;
    case Tok::Plus:
    case Tok::Minus: return 10;
    case Tok::Star:
    case Tok::Slash:
    case Tok::SlashSlash:
    case Tok::Percent: return 11;
    case Tok::StarStar: return 13;
    default: return 0;
    }
}

bool fits16(int64_t v) { return v >= -32768 && v <= 32767; }
bool is_imm(const Operand& o) { return o.kind == Opk::Int && fits16(o.ival); }
bool in_reg(const Operand& o) { return o.kind == Opk::Local || o.kind == Opk::Temp; }

// A compare operand computed into a fresh register; any other operand as it is.
Operand settle_compare(Compiler& c, const Operand& o) {
    if (o.kind != Opk::Compare) return o;
    int r = reserve(c);
    compare_to_reg(c, o, r);
    return Operand::temp(r);
}

Operand empty_operand() { return Operand::local(0); }

// Whether a `{` after this token opens a map (a value is expected there), not a block.
bool value_expected_after(Tok t) {
    return level_of(t) > 0 || t == Tok::LParen || t == Tok::LBrack || t == Tok::Comma ||
           t == Tok::Colon || t == Tok::Question;
}

// The top-level copy rule: the right side of an operator on a top-level variable holds a call
// or a command, which may change the variable before the operator reads it. A map written on
// the right side is looked into like a bracket (its values may call); a `{` that opens a block
// (`if total < limit {`) ends the right side.
bool right_side_calls(Compiler& c) {
    int depth = 0;
    for (size_t k = c.pos; k < c.toks.size(); ++k) {
        const Token& t = c.toks[k];
        if (t.kind == Tok::Eof) return false;
        if (k > c.pos && t.line_start && depth == 0) return false;
        if (depth == 0 && t.kind == Tok::LBrace &&
            (k == c.pos || value_expected_after(c.toks[k - 1].kind))) {
            ++depth;
            continue;
        }
        if (depth == 0 && (t.kind == Tok::LBrace || t.kind == Tok::Semi)) return false;
        if (t.kind == Tok::Cmd) return true;
        if (t.kind == Tok::LParen) {
            Tok prev = c.toks[k - 1].kind;
            if (prev == Tok::Ident || prev == Tok::RParen || prev == Tok::RBrack) return true;
            ++depth;
        } else if (t.kind == Tok::LBrack) {
            ++depth;
        } else if (t.kind == Tok::RParen || t.kind == Tok::RBrack || t.kind == Tok::RBrace) {
            if (depth == 0) return false;
            --depth;
        }
    }
    return false;
}

// The object of a field or element read, in a register: a temp is reused for the result.
int object_reg(Compiler& c, Operand& obj) {
    obj = settle_compare(c, obj);
    if (in_reg(obj)) return obj.reg;
    int r = reserve(c);
    to_reg(c, obj, r);
    obj = Operand::temp(r);
    return r;
}

Operand index_result(Compiler& c, const Operand& obj, int obj_reg, int key_reg, bool key_temp) {
    int d;
    if (obj.kind == Opk::Temp) d = obj_reg;
    else if (key_temp) d = key_reg;
    else d = reserve(c);
    emit(c, Op::INDEX, d, obj_reg, key_reg);
    c.fs->next_reg = d + 1;
    raise_high(c, d + 1);
    return Operand::temp(d);
}

Operand call_value_chain(Compiler& c, Operand left) {
    ++c.bracket_depth;
    advance(c); // (
    left = settle_compare(c, left);
    int low = left.kind == Opk::Temp ? left.reg : -1;
    int f = reserve(c);
    to_reg(c, left, f);
    int argc = 0;
    while (!c.failed && !at(c, Tok::RParen)) {
        int r = c.fs->next_reg;
        Operand a = expression(c, 1);
        c.fs->next_reg = r;
        r = reserve(c);
        to_reg(c, a, r);
        c.fs->next_reg = r + 1;
        ++argc;
        if (at(c, Tok::Comma)) advance(c);
        else break;
    }
    expect(c, Tok::RParen, "')'");
    raise_high(c, f + 2);
    emit(c, Op::CALLV, f, 0, argc);
    emit(c, Op::MOVE, f, f + 1, 0);
    c.fs->next_reg = f + 1;
    --c.bracket_depth;
    if (low >= 0 && low < f) {
        emit(c, Op::MOVE, low, f, 0);
        c.fs->next_reg = low + 1;
        return Operand::temp(low);
    }
    return Operand::temp(f);
}

Operand postfix_chain(Compiler& c, Operand left) {
    while (!c.failed) {
        const Token& t = cur(c);
        if (t.line_start && t.kind != Tok::Dot) break;
        if (t.kind == Tok::Dot) {
            advance(c);
            const Token& n = cur(c);
            bool ok = n.kind == Tok::Ident || (is_keyword(n.kind) && n.kind != Tok::KTrue &&
                                               n.kind != Tok::KFalse && n.kind != Tok::KNil);
            if (!ok) {
                fail(c, "a name is expected after '.'");
                return empty_operand();
            }
            size_t name_index = c.pos;
            advance(c);
            if (at(c, Tok::LParen) && !cur(c).line_start) {
                advance(c);
                left = call(c, name_index, &left);
                continue;
            }
            int obj = object_reg(c, left);
            int key = reserve(c);
            load_constant(c, key, string_operand(c, c.toks[name_index].text).k);
            left = index_result(c, left, obj, key, true);
        } else if (t.kind == Tok::LBrack) {
            advance(c);
            ++c.bracket_depth;
            int obj = object_reg(c, left);
            Operand k = settle_compare(c, expression(c, 1));
            bool key_temp = k.kind != Opk::Local;
            int key = any_reg(c, k);
            --c.bracket_depth;
            if (!expect(c, Tok::RBrack, "']'")) return empty_operand();
            left = index_result(c, left, obj, key, key_temp);
        } else if (t.kind == Tok::LParen) {
            left = call_value_chain(c, left);
        } else {
            break;
        }
    }
    return left;
}

Operand pipe(Compiler& c, Operand x) {
    if (!at(c, Tok::Ident)) {
        fail(c, "a function is expected after |>");
        return empty_operand();
    }
    size_t name_index = c.pos;
    std::string_view name = cur(c).text;
    advance(c);
    if (at(c, Tok::LParen)) {
        advance(c);
        return call(c, name_index, &x);
    }
    int low = x.kind == Opk::Temp ? x.reg : -1;
    x = settle_compare(c, x);
    int a = reserve(c);
    to_reg(c, x, a);
    Operand fnval;
    if (read_name(c, name, fnval)) {
        int t = scratch_above(c, a + 1);
        int b = a + 1;
        c.fs->next_reg = b;
        reserve(c);
        to_reg(c, fnval, b);
        emit(c, Op::MOVE, t, a, 0);
        emit(c, Op::MOVE, a, b, 0);
        emit(c, Op::MOVE, b, t, 0);
        emit(c, Op::CALLV, a, 0, 1);
        emit(c, Op::MOVE, a, a + 1, 0);
        c.fs->next_reg = a + 1;
    } else if (int fi = find_function(c, name); fi >= 0) {
        emit(c, Op::CALLF, a, fi, 1);
        c.fs->next_reg = a + 1;
    } else if (int row = find_builtin(name); row >= 0) {
        emit(c, Op::CALLB, a, row, 1);
        c.fs->next_reg = a + 1;
    } else {
        unknown_name(c, name, "there is no function called %q", {name});
        return empty_operand();
    }
    if (low >= 0 && low < a) {
        emit(c, Op::MOVE, low, a, 0);
        c.fs->next_reg = low + 1;
        return Operand::temp(low);
    }
    return Operand::temp(a);
}

Operand short_circuit(Compiler& c, Tok op, Operand left, int level) {
    int d;
    if (left.kind == Opk::Compare) {
        d = reserve(c);
        compare_to_reg(c, left, d);
    } else if (left.kind == Opk::Temp && left.reg < c.fs->next_reg) {
        d = left.reg;
    } else {
        d = reserve(c);
        to_reg(c, left, d);
    }
    Op jop = op == Tok::AndAnd ? Op::JF : (op == Tok::OrOr ? Op::JT : Op::JNN);
    int j = emit_sbx(c, jop, d, 0);
    c.fs->next_reg = d + 1;
    Operand right = expression(c, level + 1);
    to_reg(c, right, d);
    c.fs->next_reg = d + 1;
    patch_here(c, j);
    return Operand::temp(d);
}

Operand conditional(Compiler& c, Operand cond) {
    advance(c); // ?
    int j = jump_if_false(c, cond);
    int d = cond.kind == Opk::Temp ? cond.reg : reserve(c);
    c.fs->next_reg = d;
    reserve(c);
    Operand a = expression(c, 1);
    to_reg(c, a, d);
    c.fs->next_reg = d + 1;
    int jend = emit_sbx(c, Op::JMP, 0, 0);
    patch_here(c, j);
    if (!expect(c, Tok::Colon, "':' (cond ? a : b)")) return empty_operand();
    Operand b = expression(c, 1);
    to_reg(c, b, d);
    c.fs->next_reg = d + 1;
    patch_here(c, jend);
    return Operand::temp(d);
}

} // namespace

Operand binary_operator(Compiler& c, Tok op, Operand left, Operand right) {
    if (left.kind == Opk::Int && right.kind == Opk::Int) {
        int64_t r;
        if (op == Tok::Plus && !__builtin_add_overflow(left.ival, right.ival, &r))
            return Operand::integer(r);
        if (op == Tok::Minus && !__builtin_sub_overflow(left.ival, right.ival, &r))
            return Operand::integer(r);
        if (op == Tok::Star && fits16(left.ival) && fits16(right.ival))
            return Operand::integer(left.ival * right.ival);
    }
    Fn_State* fs = c.fs;
    int f = fs->next_reg;
    if (left.kind == Opk::Temp && left.reg < f) f = left.reg;
    if (right.kind == Opk::Temp && right.reg < f) f = right.reg;

    bool is_cmp = op == Tok::Eq || op == Tok::Ne || op == Tok::Lt || op == Tok::Le ||
                  op == Tok::Gt || op == Tok::Ge;
    if (is_cmp) {
        Op j;
        switch (op) {
        case Tok::Eq: j = Op::JEQ; break;
        case Tok::Ne: j = Op::JNE; break;
        case Tok::Lt: j = Op::JLT; break;
        case Tok::Le: j = Op::JLE; break;
        case Tok::Gt: j = Op::JGT; break;
        default: j = Op::JGE; break;
        }
        if (is_imm(left) && right.kind != Opk::Int) {
            std::swap(left, right);
            if (j == Op::JLT) j = Op::JGT;
            else if (j == Op::JGT) j = Op::JLT;
            else if (j == Op::JLE) j = Op::JGE;
            else if (j == Op::JGE) j = Op::JLE;
        }
        Operand o;
        o.kind = Opk::Compare;
        o.jop = j;
        o.reg = any_reg(c, left);
        if (is_imm(right)) {
            o.is_imm = true;
            o.right = static_cast<int>(right.ival);
        } else {
            o.right = any_reg(c, right);
        }
        fs->next_reg = f;
        return o;
    }

    if ((op == Tok::Plus || op == Tok::Star) && is_imm(left) && right.kind != Opk::Int)
        std::swap(left, right);
    if (is_imm(right) && (op == Tok::Plus || op == Tok::Minus || op == Tok::Star ||
                          (op == Tok::Percent && right.ival != 0))) {
        Op iop = op == Tok::Plus    ? Op::ADDI
                 : op == Tok::Minus ? Op::SUBI
                 : op == Tok::Star  ? Op::MULI
                                    : Op::MODI;
        int l = any_reg(c, left);
        fs->next_reg = f;
        int d = reserve(c);
        emit(c, iop, d, l, static_cast<int>(right.ival) & 0xffff);
        return Operand::temp(d);
    }
    int l = any_reg(c, left);
    int r = any_reg(c, right);
    fs->next_reg = f;
    int d = reserve(c);
    Op bop;
    switch (op) {
    case Tok::Plus: bop = Op::ADD; break;
    case Tok::Minus: bop = Op::SUB; break;
    case Tok::Star: bop = Op::MUL; break;
    case Tok::Slash: bop = Op::DIV; break;
    case Tok::SlashSlash: bop = Op::IDIV; break;
    case Tok::Percent: bop = Op::MOD; break;
    case Tok::StarStar: bop = Op::POW; break;
    case Tok::Amp: bop = Op::BAND; break;
    case Tok::Pipe: bop = Op::BOR; break;
    case Tok::Caret: bop = Op::BXOR; break;
    case Tok::Shl: bop = Op::SHL; break;
    default: bop = Op::SHR; break;
    }
    emit(c, bop, d, l, r);
    return Operand::temp(d);
}

Operand expression(Compiler& c, int min_level) {
    Nesting_Guard guard(c);
    if (c.failed) return empty_operand();
    Operand left;
    Tok t = cur(c).kind;
    if (t == Tok::Minus || t == Tok::Bang || t == Tok::Tilde) {
        advance(c);
        Operand v = expression(c, 12);
        if (c.failed) return empty_operand();
        if (t == Tok::Minus && v.kind == Opk::Int && v.ival != INT64_MIN) {
            left = Operand::integer(-v.ival);
        } else if (t == Tok::Minus && v.kind == Opk::Constant && (v.k >> 48) <= 0xfff8) {
            left = Operand::constant(v.k ^ 0x8000000000000000ull);
        } else {
            int mark = c.fs->next_reg;
            int src;
            if (v.kind == Opk::Temp) {
                src = v.reg;
                mark = v.reg;
            } else if (v.kind == Opk::Local) {
                src = v.reg;
            } else {
                src = reserve(c);
                to_reg(c, v, src);
            }
            c.fs->next_reg = mark;
            int d = reserve(c);
            emit(c, t == Tok::Minus ? Op::NEG : (t == Tok::Bang ? Op::NOT : Op::BNOT), d, src, 0);
            left = Operand::temp(d);
        }
    } else {
        left = primary(c);
        left = postfix_chain(c, left);
    }
    while (!c.failed) {
        const Token& optok = cur(c);
        int level = level_of(optok.kind);
        if (level == 0) break;
        if (optok.line_start && c.bracket_depth == 0 && optok.kind != Tok::PipeGt) break;
        if (level < min_level) return left;
        Tok op = optok.kind;
        advance(c);
        if (op == Tok::AndAnd || op == Tok::OrOr || op == Tok::QQ) {
            left = short_circuit(c, op, left, level);
            continue;
        }
        if (op == Tok::PipeGt) {
            left = pipe(c, left);
            continue;
        }
        left = settle_compare(c, left);
        if (left.kind == Opk::Local && c.fs->is_top && left.reg < top_count(c) &&
            right_side_calls(c)) {
            int r = reserve(c);
            emit(c, Op::MOVE, r, left.reg, 0);
            left = Operand::temp(r);
        }
        Operand right = expression(c, op == Tok::StarStar ? level : level + 1);
        if (c.failed) return empty_operand();
        right = settle_compare(c, right);
        left = binary_operator(c, op, left, right);
    }
    if (min_level <= 1 && !c.failed && at(c, Tok::Question)) return conditional(c, left);
    return left;
}

// --- literals ---

namespace {

bool digit_value(char ch, int& v) {
    if (ch >= '0' && ch <= '9') v = ch - '0';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'Z') v = ch - 'A' + 10;
    else return false;
    return true;
}

Operand int_literal(Compiler& c) {
    const Token& t = cur(c);
    std::string_view s = t.text;
    int base = 10;
    size_t i = 0;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'o' || s[1] == 'x')) {
        base = s[1] == 'b' ? 2 : (s[1] == 'o' ? 8 : 16);
        i = 2;
    }
    bool ok = false; // a digit has been seen
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '_') continue;
        int d;
        if (!digit_value(s[i], d) || d >= base ||
            __builtin_mul_overflow(v, static_cast<uint64_t>(base), &v) ||
            __builtin_add_overflow(v, static_cast<uint64_t>(d), &v) || v > 9223372036854775807ull) {
            ok = false;
            break;
        }
        ok = true;
    }
    if (!ok) {
        fail(c, "%q is not a number that fits in 64 bits", {t.text});
        return Operand::integer(0);
    }
    advance(c);
    return Operand::integer(static_cast<int64_t>(v));
}

bool read_float(std::string_view text, double& out) {
    std::string s;
    for (char ch : text)
        if (ch != '_') s += ch;
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size();
}

Operand float_literal(Compiler& c) {
    const Token& t = cur(c);
    double d;
    if (!read_float(t.text, d)) {
        fail(c, "%q is not a number", {t.text});
        return Operand::integer(0);
    }
    advance(c);
    return Operand::constant(make_float(d));
}

Operand duration_literal(Compiler& c) {
    const Token& t = cur(c);
    size_t u = t.text.size();
    while (u > 0 && t.text[u - 1] >= 'a' && t.text[u - 1] <= 'z') --u;
    std::string_view unit = t.text.substr(u);
    double d;
    if (!read_float(t.text.substr(0, u), d)) {
        fail(c, "%q is not a duration", {t.text});
        return Operand::integer(0);
    }
    if (unit == "m") d *= 60;
    else if (unit == "h") d *= 3600;
    else if (unit == "d") d *= 86400;
    else if (unit == "ms") d /= 1000;
    advance(c);
    return Operand::constant(make_float(d));
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

Operand single_quoted(Compiler& c) {
    std::string_view text = cur(c).text;
    if (text.find('\\') == std::string_view::npos) {
        advance(c);
        return string_operand(c, text);
    }
    std::string buf;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            if (!escape(c, text, i, buf)) return empty_operand();
        } else {
            buf += text[i++];
        }
    }
    advance(c);
    return string_operand(c, buf);
}

size_t matching_brace(std::string_view text, size_t open) {
    int depth = 0;
    for (size_t k = open; k < text.size(); ++k) {
        if (text[k] == '{') ++depth;
        else if (text[k] == '}' && --depth == 0) return k;
    }
    return std::string_view::npos;
}

Operand text_value_piece(Compiler& c, std::string_view inner, const Token& lit, bool& ok) {
    ok = false;
    Lex_Error le;
    std::vector<Token> inner_toks = lex(inner, lit.line, le);
    if (!le.message.empty()) {
        fail(c, "inside this text's %s: %s", {"{...}", le.message});
        c.pending.hint = k_brace_hint;
        return empty_operand();
    }
    size_t lit_index = c.pos;
    int r = reserve(c);
    std::vector<Token> outer = std::move(c.toks);
    size_t outer_pos = c.pos;
    long outer_override = c.pos_override;
    c.toks = std::move(inner_toks);
    c.pos = 0;
    c.pos_override = static_cast<long>(lit_index);
    Operand v = expression(c, 1);
    bool inner_failed = c.failed;
    bool leftover = !c.failed && !at(c, Tok::Eof);
    if (!c.failed) {
        to_reg(c, v, r);
        c.fs->next_reg = r + 1;
    }
    c.toks = std::move(outer);
    c.pos = outer_pos;
    c.pos_override = outer_override;
    if (inner_failed) {
        c.pos = last_index(c);
        if (c.pending.hint.empty()) c.pending.hint = k_brace_hint;
        return empty_operand();
    }
    if (leftover) {
        fail(c, "this text's {...} holds more than one expression");
        c.pending.hint = k_brace_hint;
        return empty_operand();
    }
    ok = true;
    return Operand::temp(r);
}

Operand string_literal(Compiler& c) {
    const Token lit = cur(c);
    std::string_view text = lit.text;
    if (text.find('{') == std::string_view::npos && text.find('\\') == std::string_view::npos) {
        advance(c);
        return string_operand(c, text);
    }
    int b = c.fs->next_reg;
    int pieces = 0;
    std::string buf;
    for (size_t i = 0; i < text.size();) {
        char ch = text[i];
        if (ch == '\\' && i + 1 < text.size()) {
            ++i;
            if (!escape(c, text, i, buf)) return empty_operand();
            continue;
        }
        if (ch == '{') {
            size_t close = matching_brace(text, i);
            if (close == std::string_view::npos) {
                fail(c, "this text has a '{' with no '}'");
                c.pending.hint = k_brace_hint;
                return empty_operand();
            }
            flush_text_piece(c, buf, pieces);
            bool ok;
            text_value_piece(c, text.substr(i + 1, close - i - 1), lit, ok);
            if (!ok) return empty_operand();
            ++pieces;
            i = close + 1;
            continue;
        }
        buf += ch;
        ++i;
    }
    if (pieces == 0) {
        advance(c);
        return string_operand(c, buf);
    }
    flush_text_piece(c, buf, pieces);
    c.fs->next_reg = b;
    int d = reserve(c);
    emit(c, Op::CONCAT, d, b, pieces);
    raise_high(c, b + pieces);
    advance(c);
    return Operand::temp(d);
}

// A line end just before this token cut an expression short.
bool cut_by_line_end(Compiler& c) {
    if (!cur(c).line_start || c.pos == 0) return false;
    Tok p = c.toks[c.pos - 1].kind;
    return p == Tok::LParen || p == Tok::LBrack || p == Tok::Comma || p == Tok::Colon ||
           p == Tok::Dot || p == Tok::DotDot || p == Tok::QQ || p == Tok::Arrow ||
           level_of(p) > 0 || p == Tok::Bang || p == Tok::Tilde || p == Tok::Question ||
           (p >= Tok::Assign && p <= Tok::PercentEq);
}

Operand bracket_or_lambda(Compiler& c) {
    int depth = 0;
    size_t k = c.pos;
    for (; k < c.toks.size(); ++k) {
        Tok t = c.toks[k].kind;
        if (t == Tok::Eof) break;
        if (t == Tok::LParen) ++depth;
        else if (t == Tok::RParen && --depth == 0) break;
    }
    if (k + 1 < c.toks.size() && c.toks[k].kind == Tok::RParen && c.toks[k + 1].kind == Tok::Arrow)
        return lambda(c);
    advance(c);
    ++c.bracket_depth;
    Operand v = expression(c, 1);
    --c.bracket_depth;
    if (!expect(c, Tok::RParen, "')'")) return empty_operand();
    return v;
}

Operand list_literal(Compiler& c) {
    advance(c);
    ++c.bracket_depth;
    int b = c.fs->next_reg;
    int count = 0;
    while (!c.failed && !at(c, Tok::RBrack)) {
        int r = b + count;
        c.fs->next_reg = r;
        Operand v = expression(c, 1);
        c.fs->next_reg = r;
        reserve(c);
        to_reg(c, v, r);
        c.fs->next_reg = r + 1;
        ++count;
        if (at(c, Tok::Comma)) advance(c);
        else break;
    }
    --c.bracket_depth;
    if (!expect(c, Tok::RBrack, "']'")) return empty_operand();
    c.fs->next_reg = b;
    int d = reserve(c);
    emit(c, Op::NEWLIST, d, b, count);
    return Operand::temp(d);
}

Operand map_literal(Compiler& c) {
    advance(c);
    ++c.bracket_depth;
    int b = c.fs->next_reg;
    int pairs = 0;
    while (!c.failed && !at(c, Tok::RBrace)) {
        int r = b + 2 * pairs;
        c.fs->next_reg = r;
        const Token& kt = cur(c);
        bool name_key =
            (kt.kind == Tok::Ident || (is_keyword(kt.kind) && kt.kind != Tok::KTrue &&
                                       kt.kind != Tok::KFalse && kt.kind != Tok::KNil)) &&
            peek(c, 1).kind == Tok::Colon;
        Operand key;
        if (name_key) {
            key = string_operand(c, kt.text);
            advance(c);
        } else {
            key = expression(c, 1);
        }
        c.fs->next_reg = r;
        reserve(c);
        to_reg(c, key, r);
        c.fs->next_reg = r + 1;
        if (!expect(c, Tok::Colon, "':'")) break;
        Operand v = expression(c, 1);
        c.fs->next_reg = r + 1;
        reserve(c);
        to_reg(c, v, r + 1);
        c.fs->next_reg = r + 2;
        ++pairs;
        if (at(c, Tok::Comma)) advance(c);
        else break;
    }
    --c.bracket_depth;
    if (!expect(c, Tok::RBrace, "'}'")) return empty_operand();
    c.fs->next_reg = b;
    int d = reserve(c);
    emit(c, Op::NEWMAP, d, b, pairs);
    return Operand::temp(d);
}

Operand identifier(Compiler& c) {
    const Token& t = cur(c);
    std::string_view name = t.text;
    const Token& next = peek(c, 1);
    if (name == "wait" && next.kind == Tok::KFor && !next.line_start) return wait_expression(c);
    if (next.kind == Tok::Arrow && !next.line_start) return lambda(c);
    size_t name_index = c.pos;
    advance(c);
    if (name == "spawn" && at(c, Tok::Cmd) && !cur(c).line_start) return command(c, 4);
    if (at(c, Tok::LParen) && !cur(c).line_start) {
        advance(c);
        return call(c, name_index, nullptr);
    }
    Operand v;
    if (read_name(c, name, v)) return v;
    if (c.failed) return empty_operand();
    int fi = find_function(c, name);
    if (fi >= 0)
        return Operand::constant(
            function_constant(c, c.vm->functions[static_cast<size_t>(fi)], -1));
    int row = find_builtin(name);
    if (row >= 0) return Operand::constant(function_constant(c, nullptr, row));
    c.pos = name_index;
    unknown_name(c, name, "%q is not defined here", {name});
    return empty_operand();
}

} // namespace

bool escape(Compiler& c, std::string_view text, size_t& i, std::string& buf) {
    static const char* const u_msg = "\\u needs a character's number in hex: \\u00f6 or \\u{1F642}";
    char ch = text[i++];
    switch (ch) {
    case 'n': buf += '\n'; return true;
    case 't': buf += '\t'; return true;
    case 'r': buf += '\r'; return true;
    case '0': buf += '\0'; return true;
    case 'e': buf += '\x1b'; return true;
    case 'x': {
        int hi = i < text.size() ? hex_value(text[i]) : -1;
        int lo = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            fail(c, "\\x needs two hex digits, as in \\x1b");
            return false;
        }
        buf += static_cast<char>(hi * 16 + lo);
        i += 2;
        return true;
    }
    case 'u': {
        uint32_t cp = 0;
        if (i < text.size() && text[i] == '{') {
            size_t close = text.find('}', i);
            if (close == std::string_view::npos) {
                fail(c, "\\u{ needs its closing }, as in \\u{1F642}");
                return false;
            }
            size_t n = close - i - 1;
            if (n == 0 || n > 6) {
                fail(c, u_msg);
                return false;
            }
            for (size_t k = i + 1; k < close; ++k) {
                int h = hex_value(text[k]);
                if (h < 0) {
                    fail(c, u_msg);
                    return false;
                }
                cp = cp * 16 + static_cast<uint32_t>(h);
            }
            i = close + 1;
        } else {
            if (i + 4 > text.size()) {
                fail(c, u_msg);
                return false;
            }
            for (size_t k = i; k < i + 4; ++k) {
                int h = hex_value(text[k]);
                if (h < 0) {
                    fail(c, u_msg);
                    return false;
                }
                cp = cp * 16 + static_cast<uint32_t>(h);
            }
            i += 4;
        }
        if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            fail(c, u_msg);
            return false;
        }
        char out[4];
        buf.append(out, base::utf8_encode(cp, out));
        return true;
    }
    default: buf += ch; return true;
    }
}

bool sub_expr(Compiler& c, std::string_view text, int32_t line, bool wrap, Operand& out) {
    std::string wrapped;
    if (wrap) {
        wrapped.reserve(text.size() + 2);
        wrapped += '{';
        wrapped += text;
        wrapped += '}';
        text = wrapped;
    }
    Lex_Error le;
    std::vector<Token> inner = lex(text, line, le);
    if (!le.message.empty()) {
        fail(c, le.message);
        return false;
    }
    std::vector<Token> outer = std::move(c.toks);
    size_t outer_pos = c.pos;
    long outer_override = c.pos_override;
    c.toks = std::move(inner);
    c.pos = 0;
    c.pos_override = outer_pos > 0 ? static_cast<long>(outer_pos) - 1 : 0;
    Operand v = expression(c, 1);
    bool inner_failed = c.failed;
    bool leftover = !c.failed && !at(c, Tok::Eof);
    c.toks = std::move(outer);
    c.pos = outer_pos;
    c.pos_override = outer_override;
    if (inner_failed) {
        c.pos = last_index(c);
        return false;
    }
    if (leftover) {
        fail(c, "{...} holds more than one expression");
        return false;
    }
    out = v;
    return true;
}

Operand primary(Compiler& c) {
    const Token& t = cur(c);
    switch (t.kind) {
    case Tok::Eof: fail(c, "the file ends in the middle of an expression"); return empty_operand();
    case Tok::Int: return int_literal(c);
    case Tok::Float: return float_literal(c);
    case Tok::Duration: return duration_literal(c);
    case Tok::Str: return string_literal(c);
    case Tok::SqStr: return single_quoted(c);
    case Tok::RawStr: {
        std::string_view text = t.text;
        advance(c);
        return string_operand(c, text);
    }
    case Tok::KTrue: advance(c); return Operand::of(Opk::True);
    case Tok::KFalse: advance(c); return Operand::of(Opk::False);
    case Tok::KNil: advance(c); return Operand::of(Opk::Nil);
    case Tok::LParen: return bracket_or_lambda(c);
    case Tok::LBrack: return list_literal(c);
    case Tok::LBrace: return map_literal(c);
    case Tok::Ident: return identifier(c);
    case Tok::Cmd: return command(c, 1);
    case Tok::KTry:
        if (peek(c, 1).kind == Tok::Cmd) {
            advance(c);
            return command(c, 3);
        }
        if (peek(c, 1).kind == Tok::Question) return try_value(c);
        advance(c);
        fail(c, "try here is for a command (try $ ...), a value (try? expr) or a block "
                "(try { } catch e { })");
        return empty_operand();
    default:
        if (cut_by_line_end(c)) {
            --c.pos;
            fail(c, "this line ends before its expression does");
        } else {
            fail(c, "an expression was expected here, found %q", {found_text(t)});
        }
        return empty_operand();
    }
}

} // namespace zerk_core
