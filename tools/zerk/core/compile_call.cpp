// Calls by name, method and pipe forms, assignment statements, try? values, and function
// values: lambdas, one-parameter handlers and the captures they take.
// Covered by tools/zerk/core/test/compile_test.cpp and compile_errors_test.cpp.
#include <algorithm>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/compiler.h"

namespace zerk_core {

Fn_State* new_fn_state(Compiler& c, Proto* proto, int index, Fn_State* enclosing) {
    c.all_fns.push_back(std::make_unique<Fn_State>());
    Fn_State* fs = c.all_fns.back().get();
    fs->proto = proto;
    fs->fn_index = index;
    fs->enclosing = enclosing;
    return fs;
}

void finish_fn(Fn_State* fs) {
    fs->proto->code = std::move(fs->code);
    fs->proto->lines = std::move(fs->lines);
    fs->proto->reg_count = fs->high;
    fs->proto->piece_loops = std::move(fs->piece_loops);
    prepare_code(fs->proto);
    truncate_locals(fs, 0);
    fs->loops.clear();
    fs->defers.clear();
}

int capture_index(Compiler& c, Fn_State* fs, std::string_view name) {
    Fn_State* outer = fs->enclosing;
    if (!outer) return -1;
    for (size_t i = 0; i < fs->captures.size(); ++i)
        if (fs->captures[i].name == name) return static_cast<int>(i);
    if (int i = find_local(outer, name); i >= 0) {
        const Local& l = outer->locals[static_cast<size_t>(i)];
        if (outer->is_top && l.depth == 0) return -1;
        if (l.is_let) {
            fs->captures.push_back({name, true, l.reg});
            return static_cast<int>(fs->captures.size()) - 1;
        }
        if (!c.failed) {
            size_t k = c.pos + 1;
            while (k-- > 0)
                if (c.toks[k].kind == Tok::Ident && c.toks[k].text == name) break;
            if (k < c.toks.size()) c.pos = k;
            fail(c, "%s can change, so a function can't capture it: copy it first with let",
                 {name});
        }
        return -1;
    }
    int h = capture_index(c, outer, name);
    if (h < 0) return -1;
    fs->captures.push_back({name, false, h});
    return static_cast<int>(fs->captures.size()) - 1;
}

Operand call(Compiler& c, size_t name_index, const Operand* receiver) {
    ++c.bracket_depth;
    std::string_view name = c.toks[name_index].text;
    Fn_State* fs = c.fs;
    int low = (receiver && receiver->kind == Opk::Temp && receiver->reg < fs->next_reg)
                  ? receiver->reg
                  : fs->next_reg;
    int f = reserve(c);
    enum { Value_Call, By_Name, Builtin_Call } kind = By_Name;
    int row = -1;
    Operand fnval;
    if (receiver) {
        row = find_builtin(name);
        if (row >= 0) kind = Builtin_Call;
        else if (read_name(c, name, fnval)) kind = Value_Call;
    } else if (read_name(c, name, fnval)) {
        kind = Value_Call;
    }
    int n = 0;
    if (kind == Value_Call) {
        to_reg(c, fnval, f);
        fs->next_reg = f + 1;
        if (receiver) {
            int r = reserve(c);
            to_reg(c, *receiver, r);
            fs->next_reg = r + 1;
            ++n;
        }
    } else if (receiver) {
        to_reg(c, *receiver, f);
        fs->next_reg = f + 1;
        ++n;
    } else {
        fs->next_reg = f;
    }
    while (!c.failed && !at(c, Tok::RParen)) {
        int r = fs->next_reg;
        Operand a = expression(c, 1);
        fs->next_reg = r;
        reserve(c);
        to_reg(c, a, r);
        fs->next_reg = r + 1;
        ++n;
        if (at(c, Tok::Comma)) advance(c);
        else break;
    }
    expect(c, Tok::RParen, "')'");
    if (kind == Value_Call) {
        raise_high(c, f + 2);
        emit(c, Op::CALLV, f, 0, n);
        emit(c, Op::MOVE, f, f + 1, 0);
    } else {
        int fi = find_function(c, name);
        if (fi < 0 && !receiver) {
            row = find_builtin(name);
            if (row >= 0) kind = Builtin_Call;
        }
        if (kind == Builtin_Call) {
            check_builtin_arity(c, name, row, n, name_index);
            raise_high(c, f + 1);
            emit(c, Op::CALLB, f, row, n);
        } else if (fi >= 0) {
            Proto* p = c.vm->functions[static_cast<size_t>(fi)];
            if (n > p->most_args || n < p->fewest_args) {
                if (p->most_args == p->fewest_args)
                    fail_at_token(c, name_index, "%s takes %d values, %d given",
                                  {name, p->most_args, n});
                else
                    fail_at_token(c, name_index, "%s takes %d to %d values, %d given",
                                  {name, p->fewest_args, p->most_args, n});
            }
            int laid = n;
            while (laid < p->most_args) {
                int r = reserve(c);
                emit(c, Op::LOADNIL, r, 0, 0);
                ++laid;
            }
            raise_high(c, f + 1);
            emit(c, Op::CALLF, f, fi, laid);
        } else {
            if (!c.failed) {
                // The error is placed on this call's own name, never on a later token that
                // happens to spell the same name.
                c.pos = name_index;
                unknown_name(c, name, "there is no function called %q", {name});
                if (receiver && c.pending.hint.empty())
                    c.pending.hint = format_message(
                        "x.%s(...) calls a function %s; to call one kept in a map, write x[\"%s\"](...)",
                        {name, name, name});
            }
            --c.bracket_depth;
            return Operand::local(0);
        }
    }
    --c.bracket_depth;
    if (low < f) {
        fs->next_reg = low;
        int r = reserve(c);
        emit(c, Op::MOVE, r, f, 0);
        return Operand::temp(r);
    }
    fs->next_reg = f + 1;
    return Operand::temp(f);
}

Operand try_value(Compiler& c) {
    advance(c); // try
    advance(c); // ?
    Fn_State* fs = c.fs;
    int e = reserve(c);
    int v = reserve(c);
    int t = emit_sbx(c, Op::TRY, e, 0);
    ++fs->try_depth;
    Operand x = expression(c, 3);
    to_reg(c, x, v);
    --fs->try_depth;
    emit(c, Op::ENDTRY, 0, 0, 0);
    int j = emit_sbx(c, Op::JMP, 0, 0);
    patch_here(c, t);
    emit(c, Op::LOADNIL, v, 0, 0);
    patch_here(c, j);
    fs->next_reg = v + 1;
    return Operand::temp(v);
}

namespace {

Tok compound_op(Tok t) {
    switch (t) {
    case Tok::PlusEq: return Tok::Plus;
    case Tok::MinusEq: return Tok::Minus;
    case Tok::StarEq: return Tok::Star;
    case Tok::SlashEq: return Tok::Slash;
    case Tok::PercentEq: return Tok::Percent;
    default: return Tok::Eof;
    }
}

bool is_assign_tok(Tok t) { return t >= Tok::Assign && t <= Tok::PercentEq; }

Operand settle(Compiler& c, const Operand& o) {
    if (o.kind != Opk::Compare) return o;
    int r = reserve(c);
    compare_to_reg(c, o, r);
    return Operand::temp(r);
}

void assign_name(Compiler& c) {
    size_t name_index = c.pos;
    std::string_view name = cur(c).text;
    advance(c);
    Tok op = compound_op(cur(c).kind);
    advance(c);
    Fn_State* fs = c.fs;
    if (int i = find_local(fs, name); i >= 0) {
        const Local l = fs->locals[static_cast<size_t>(i)];
        if (l.is_let) {
            fail_at_token(c, name_index, "%s was declared with let: use var to change it", {name});
            return;
        }
        Operand v = expression(c, 1);
        if (c.failed) return;
        if (op != Tok::Eof) {
            v = settle(c, v);
            v = binary_operator(c, op, Operand::local(l.reg), v);
        }
        to_reg(c, v, l.reg);
        return;
    }
    if (!fs->is_top) {
        if (const Local* tl = find_top_name(c, name)) {
            if (tl->is_let) {
                fail_at_token(c, name_index, "%s was declared with let: use var to change it",
                              {name});
                return;
            }
            int index = tl->reg;
            Operand v = expression(c, 1);
            if (c.failed) return;
            if (op != Tok::Eof) {
                int h = reserve(c);
                emit_sbx(c, Op::GETM, h, index);
                v = settle(c, v);
                v = binary_operator(c, op, Operand::temp(h), v);
            }
            int r = any_reg(c, v);
            emit_sbx(c, Op::SETM, r, index);
            return;
        }
    }
    size_t saved = c.pos;
    c.pos = name_index;
    int slot = capture_index(c, fs, name);
    if (c.failed) return;
    if (slot >= 0) {
        fail_at_token(c, name_index,
                      "%s was captured when this function was made and can't be changed here",
                      {name});
        return;
    }
    c.pos = saved;
    std::string close = closest_name(c, name);
    fail_at_token(c, name_index, "%q is not declared: use var %s = ...", {name, name});
    if (!close.empty()) {
        c.pending.hint = format_message("did you mean %s?", {close});
        c.pending.replacement = close;
    }
}

} // namespace

void assign_or_expr(Compiler& c) {
    if (at(c, Tok::Ident) && is_assign_tok(peek(c, 1).kind) && !peek(c, 1).line_start) {
        assign_name(c);
        return;
    }
    size_t start = c.pos;
    Operand v = expression(c, 1);
    if (c.failed) return;
    if (v.kind == Opk::Compare && !at(c, Tok::Assign)) {
        fail_at_token(c, start,
                      "this comparison's answer isn't used: = gives a name a value, and if ... { } "
                      "acts on a comparison");
        return;
    }
    if (!is_assign_tok(cur(c).kind) || cur(c).line_start) return;
    Fn_State* fs = c.fs;
    bool is_index = v.kind == Opk::Temp && !fs->code.empty() &&
                    static_cast<Op>(ins_op(fs->code.back())) == Op::INDEX &&
                    static_cast<int>(ins_a(fs->code.back())) == v.reg;
    if (!is_index) {
        fail(c, "this can't be assigned to");
        return;
    }
    uint64_t ins = fs->code.back();
    int obj = static_cast<int>(ins_b(ins));
    int key = static_cast<int>(ins_c(ins));
    Tok op = compound_op(cur(c).kind);
    advance(c);
    if (op == Tok::Eof) {
        fs->code.pop_back();
        fs->lines.pop_back();
        int above = std::max(obj, key) + 1;
        if (fs->next_reg < above) fs->next_reg = above;
        raise_high(c, fs->next_reg);
        Operand val = expression(c, 1);
        int r = any_reg(c, val);
        emit(c, Op::SETINDEX, obj, key, r);
        return;
    }
    int result = v.reg;
    int above = std::max({result, obj, key}) + 1;
    if (fs->next_reg < above) fs->next_reg = above;
    raise_high(c, fs->next_reg);
    if (result == obj || result == key) {
        result = reserve(c);
        fs->code.back() = make_ins(Op::INDEX, static_cast<uint32_t>(result),
                                   static_cast<uint32_t>(obj), static_cast<uint32_t>(key));
    }
    Operand val = settle(c, expression(c, 1));
    Operand res = binary_operator(c, op, Operand::temp(result), val);
    int r = any_reg(c, res);
    emit(c, Op::SETINDEX, obj, key, r);
}

namespace {

// Starts a function value's record and state; the caller compiles its parameters and body.
Fn_State* begin_function_value(Compiler& c) {
    Proto* p = new Proto;
    p->name = "function";
    int index = static_cast<int>(c.vm->functions.size());
    p->index = static_cast<int64_t>(c.vm->functions.size());
    c.vm->functions.push_back(p);
    Fn_State* fs = new_fn_state(c, p, index, c.fs);
    c.fs = fs;
    return fs;
}

// Finishes the function value and emits CLOSURE with its captures in the enclosing function.
Operand end_function_value(Compiler& c, Fn_State* fs) {
    Fn_State* outer = fs->enclosing;
    finish_fn(fs);
    c.fs = outer;
    std::erase_if(c.local_fns, [&](const Local_Fn& f) { return f.owner == fs; });
    int base = outer->next_reg;
    int n = static_cast<int>(fs->captures.size());
    for (int i = 0; i < n; ++i) {
        int r = reserve(c);
        const Capture& cap = fs->captures[static_cast<size_t>(i)];
        if (cap.from_local) emit(c, Op::MOVE, r, cap.index, 0);
        else emit(c, Op::GETC, r, cap.index, 0);
    }
    outer->next_reg = base;
    int d = reserve(c);
    raise_high(c, base + n);
    emit(c, Op::CLOSURE, d, fs->fn_index, n);
    return Operand::temp(d);
}

void compile_body_expr(Compiler& c) {
    Operand v = expression(c, 1);
    int r;
    if (v.kind == Opk::Local || v.kind == Opk::Temp) {
        r = v.reg;
    } else {
        r = reserve(c);
        to_reg(c, v, r);
    }
    emit(c, Op::RET, r, 0, 0);
}

void compile_body_block(Compiler& c) {
    if (!expect(c, Tok::LBrace, "'{'")) return;
    statements(c, false);
    expect(c, Tok::RBrace, "'}'");
    emit(c, Op::RET0, 0, 0, 0);
}

} // namespace

Operand lambda(Compiler& c) {
    Fn_State* fs = begin_function_value(c);
    int params = 0;
    if (at(c, Tok::LParen)) {
        advance(c);
        while (!c.failed && !at(c, Tok::RParen)) {
            if (!at(c, Tok::Ident)) {
                fail(c, "a parameter name is expected here");
                break;
            }
            declare(c, cur(c).text, true);
            ++params;
            advance(c);
            if (at(c, Tok::Comma)) advance(c);
            else break;
        }
        expect(c, Tok::RParen, "')'");
    } else {
        declare(c, cur(c).text, true);
        ++params;
        advance(c);
    }
    fs->proto->most_args = fs->proto->fewest_args = params;
    if (expect(c, Tok::Arrow, "'=>'")) {
        bool is_block = false;
        if (at(c, Tok::LBrace)) {
            const Token& a = peek(c, 1);
            const Token& b = peek(c, 2);
            bool map_like = a.kind == Tok::RBrace ||
                            ((a.kind == Tok::Ident || a.kind == Tok::Str || a.kind == Tok::SqStr) &&
                             b.kind == Tok::Colon);
            is_block = !map_like;
        }
        if (is_block) compile_body_block(c);
        else compile_body_expr(c);
    }
    return end_function_value(c, fs);
}

Operand closure_one(Compiler& c, std::string_view param, bool block_body) {
    Fn_State* fs = begin_function_value(c);
    declare(c, param, true);
    fs->proto->most_args = fs->proto->fewest_args = 1;
    if (block_body) compile_body_block(c);
    else compile_body_expr(c);
    return end_function_value(c, fs);
}

} // namespace zerk_core
