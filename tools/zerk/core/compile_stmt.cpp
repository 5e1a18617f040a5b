// Statements: the statement loop with its recovery after an error, blocks, let and var, fn
// with defaults, if, while, both for forms, break, continue, return, fail, try and catch,
// defer (compiled again at every exit of its block), on, and wait for.
// Covered by tools/zerk/core/test/compile_test.cpp and compile_errors_test.cpp.
#include <algorithm>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/compiler.h"

namespace zerk_core {

namespace {

bool is_name_keyword(Tok t) {
    return is_keyword(t) && t != Tok::KTrue && t != Tok::KFalse && t != Tok::KNil;
}

void open_loop(Compiler& c) {
    Fn_State* fs = c.fs;
    fs->loops.push_back({{}, {}, fs->try_depth, static_cast<int>(fs->defers.size())});
}

void close_loop(Compiler& c, int continue_target) {
    Fn_State* fs = c.fs;
    Loop l = std::move(fs->loops.back());
    fs->loops.pop_back();
    int end = static_cast<int>(fs->code.size());
    for (int j : l.continues) patch_to(c, j, continue_target >= 0 ? continue_target : end);
    for (int j : l.breaks) patch_to(c, j, end);
    mark_target(c);
}

void inline_defer(Compiler& c, const Defer& d) {
    Fn_State* fs = c.fs;
    std::vector<Local> aside(fs->locals.begin() + d.local_index + 1, fs->locals.end());
    truncate_locals(fs, static_cast<size_t>(d.local_index) + 1);
    int saved_next = fs->next_reg;
    std::vector<Loop> saved_loops = std::move(fs->loops);
    fs->loops.clear();
    ++fs->defer_depth;
    size_t saved_pos = c.pos;
    c.pos = d.pos;
    block(c);
    --fs->defer_depth;
    fs->loops = std::move(saved_loops);
    if (!c.failed) c.pos = saved_pos;
    fs->next_reg = saved_next;
    for (const Local& l : aside) push_local(fs, l);
}

int run_defers(Compiler& c, int from) {
    Fn_State* fs = c.fs;
    std::vector<Defer> copy = fs->defers;
    int saved_try = fs->try_depth;
    int td = fs->try_depth;
    for (int k = static_cast<int>(copy.size()) - 1; k >= from; --k) {
        fs->defers.resize(static_cast<size_t>(k));
        const Defer& d = copy[static_cast<size_t>(k)];
        for (int t = td; t > d.try_depth; --t) emit(c, Op::ENDTRY, 0, 0, 0);
        td = d.try_depth;
        fs->try_depth = td;
        inline_defer(c, d);
    }
    fs->defers = std::move(copy);
    fs->try_depth = saved_try;
    return td;
}

void let_statement(Compiler& c) {
    bool is_let = at(c, Tok::KLet);
    const char* word = is_let ? "let" : "var";
    advance(c);
    const Token& n = cur(c);
    if (is_name_keyword(n.kind)) {
        fail(c,
             "%s is one of Zerk's own words, so it can't be a name: call it something else "
             "(%s_count, my_%s)",
             {n.text, n.text, n.text});
        return;
    }
    if (n.kind != Tok::Ident) {
        fail(c, "a name is expected after %s", {word});
        return;
    }
    std::string_view name = n.text;
    long name_tok = static_cast<long>(c.pos);
    advance(c);
    if (!expect(c, Tok::Assign, "'='")) return;
    Fn_State* fs = c.fs;
    if (fs->is_top && fs->block_depth == 0) {
        auto& h = c.hoisted;
        while (c.hoisted_next < h.size() && h[c.hoisted_next].tok < static_cast<size_t>(name_tok))
            ++c.hoisted_next;
        int reg = -1;
        if (c.hoisted_next < h.size() && h[c.hoisted_next].tok == static_cast<size_t>(name_tok)) {
            reg = h[c.hoisted_next].reg;
            if (c.hoisted_next + Compiler::k_prefetch_ahead < h.size())
                fs->newest.prefetch(
                    c.toks[h[c.hoisted_next + Compiler::k_prefetch_ahead].tok].text);
        } else if (const int* r = c.top_names.find(name)) reg = *r;
        if (reg >= 0) {
            Operand v = expression(c, 1);
            if (c.failed) return;
            to_reg(c, v, reg);
            declare(c, name, is_let, name_tok, reg);
            return;
        }
    }
    int r = reserve(c);
    Operand v = expression(c, 1);
    if (c.failed) return;
    to_reg(c, v, r);
    fs->next_reg = r;
    declare(c, name, is_let, name_tok);
}

void function_statement(Compiler& c) {
    advance(c); // fn
    const Token& n = cur(c);
    if (is_name_keyword(n.kind)) {
        fail(c,
             "%s is one of Zerk's own words, so a function can't have it as its name: call it "
             "something else (%s_with, my_%s)",
             {n.text, n.text, n.text});
        return;
    }
    if (n.kind != Tok::Ident) {
        fail(c, "a name is expected after fn");
        return;
    }
    size_t name_index = c.pos;
    std::string_view name = n.text;
    advance(c);
    Fn_State* outer = c.fs;
    bool nested = !outer->is_top || outer->block_depth > 0;
    int index;
    Proto* proto;
    if (nested) {
        for (const Local_Fn& f : c.local_fns)
            if (f.name == name && f.owner == outer && f.depth == outer->block_depth) {
                fail_at_token(c, name_index, "%s is already declared in this block", {name});
                return;
            }
        proto = new Proto;
        proto->name = std::string(name);
        if (at(c, Tok::LParen)) {
            int most, fewest;
            count_params(c, c.pos, most, fewest);
            proto->most_args = most;
            proto->fewest_args = fewest;
        }
        index = static_cast<int>(c.vm->functions.size());
        proto->index = static_cast<int64_t>(c.vm->functions.size());
        c.vm->functions.push_back(proto);
        c.local_fns.push_back({name, index, outer, outer->block_depth, 0});
    } else {
        const int* known = c.fn_map.find(name);
        if (!known) {
            proto = new Proto;
            proto->name = std::string(name);
            index = static_cast<int>(c.vm->functions.size());
            proto->index = static_cast<int64_t>(c.vm->functions.size());
            c.vm->functions.push_back(proto);
            c.fn_map.try_emplace(name, index);
        } else {
            index = *known;
            proto = c.vm->functions[static_cast<size_t>(index)];
        }
    }
    Fn_State* fs = new_fn_state(c, proto, index, nested ? outer : nullptr);
    c.fs = fs;
    struct Default_Param {
        int reg;
        size_t pos;
    };
    std::vector<Default_Param> defaults;
    if (expect(c, Tok::LParen, "'('")) {
        while (!c.failed && !at(c, Tok::RParen)) {
            if (!at(c, Tok::Ident)) {
                fail(c, "a parameter name is expected here");
                break;
            }
            std::string_view pname = cur(c).text;
            int reg = declare(c, pname, true);
            advance(c);
            if (at(c, Tok::Assign)) {
                advance(c);
                defaults.push_back({reg, c.pos});
                int depth = 0;
                while (!at(c, Tok::Eof)) {
                    Tok t = cur(c).kind;
                    if (depth == 0 && (t == Tok::Comma || t == Tok::RParen)) break;
                    if (t == Tok::LParen || t == Tok::LBrack || t == Tok::LBrace) ++depth;
                    else if ((t == Tok::RParen || t == Tok::RBrack || t == Tok::RBrace) &&
                             depth > 0)
                        --depth;
                    advance(c);
                }
            } else if (!defaults.empty()) {
                fail(c,
                     "%s has no default but comes after one that has: put the parameters with "
                     "defaults last",
                     {pname});
                break;
            }
            if (at(c, Tok::Comma)) advance(c);
            else break;
        }
        expect(c, Tok::RParen, "')'");
    }
    if (!c.failed && !defaults.empty()) {
        size_t after = c.pos;
        for (const Default_Param& d : defaults) {
            int j = emit_sbx(c, Op::JNN, d.reg, 0);
            c.pos = d.pos;
            Operand v = expression(c, 1);
            if (c.failed) break;
            to_reg(c, v, d.reg);
            release_temps(c);
            if (!at(c, Tok::Comma) && !at(c, Tok::RParen)) {
                fail(c, "a parameter's default is one value: a ',' or ')' is expected after it");
                break;
            }
            patch_here(c, j);
        }
        if (!c.failed) c.pos = after;
    }
    if (expect(c, Tok::LBrace, "'{'")) {
        statements(c, false);
        expect(c, Tok::RBrace, "'}'");
    }
    emit(c, Op::RET0, 0, 0, 0);
    finish_fn(fs);
    c.fs = outer;
    std::erase_if(c.local_fns, [&](const Local_Fn& f) { return f.owner == fs; });
    if (!nested || fs->captures.empty() || c.failed) return;
    const Local_Fn* self = nullptr;
    for (const Local_Fn& f : c.local_fns)
        if (f.index == index) self = &f;
    if (self && self->uses > 0) {
        size_t at_tok = name_index;
        for (size_t k = name_index + 1; k + 1 < c.toks.size(); ++k)
            if (c.toks[k].kind == Tok::Ident && c.toks[k].text == name &&
                c.toks[k + 1].kind == Tok::LParen) {
                at_tok = k;
                break;
            }
        fail_at_token(c, at_tok,
                      "%s uses %s from around it, so it can't call itself: pass what it needs as "
                      "parameters",
                      {name, fs->captures[0].name});
        return;
    }
    int b = outer->next_reg;
    int ncap = static_cast<int>(fs->captures.size());
    for (int i = 0; i < ncap; ++i) {
        int r = reserve(c);
        const Capture& cap = fs->captures[static_cast<size_t>(i)];
        if (cap.from_local) emit(c, Op::MOVE, r, cap.index, 0);
        else emit(c, Op::GETC, r, cap.index, 0);
    }
    emit(c, Op::CLOSURE, b, index, ncap);
    outer->next_reg = b;
    declare(c, name, true);
}

void if_statement(Compiler& c) {
    advance(c); // if
    Operand cond = expression(c, 1);
    if (c.failed) return;
    int j = jump_if_false(c, cond);
    release_temps(c);
    block(c);
    if (at(c, Tok::KElse)) {
        int jend = emit_sbx(c, Op::JMP, 0, 0);
        patch_here(c, j);
        advance(c);
        if (at(c, Tok::KIf)) if_statement(c);
        else block(c);
        patch_here(c, jend);
    } else {
        patch_here(c, j);
    }
}

void while_statement(Compiler& c) {
    advance(c);
    mark_target(c);
    int start = static_cast<int>(c.fs->code.size());
    Operand cond = expression(c, 1);
    if (c.failed) return;
    int j = jump_if_false(c, cond);
    release_temps(c);
    open_loop(c);
    block(c);
    int l = emit_sbx(c, Op::LOOP, 0, 0);
    patch_to(c, l, start);
    patch_here(c, j);
    close_loop(c, start);
}

// `for x in split(t)`, `for x in lines(t)` and `for x in lines(read_file(path))` go through the
// pieces without making the list first, and through the file without reading it whole. The code
// stays the plain calls and FORLIST; the loop is noted (Proto::piece_loops) so that the running
// form passes the calls over, which leaves their first value (the text, or the path) in v's
// register, and steps with FORWORDS, FORLINES or FORFILE. Only calls of the built-ins themselves
// with one value qualify, and only when no jump lands after them. Gives the calls' places in
// `calls` and the running form's step, or Op::FORLIST's number for a loop over a list.
uint16_t loop_step_op(Compiler& c, const Operand& v, int32_t calls[2]) {
    Fn_State* fs = c.fs;
    static const int split_row = find_builtin("split"), lines_row = find_builtin("lines"),
                     read_row = find_builtin("read_file");
    calls[0] = calls[1] = -1;
    // The call of `row` just before `end` (the code's length once the calls after it are
    // counted out), with nothing jumping in after it.
    auto call_at = [&](int end, int row) {
        if (v.kind != Opk::Temp || end <= 0 || fs->last_target == end) return -1;
        uint64_t ins = fs->code[size_t(end - 1)];
        if (static_cast<Op>(ins_op(ins)) != Op::CALLB || ins_b(ins) != static_cast<uint32_t>(row) ||
            ins_a(ins) != static_cast<uint32_t>(v.reg) || ins_c(ins) != 1)
            return -1;
        return end - 1;
    };
    const int end = static_cast<int>(fs->code.size());
    if ((calls[0] = call_at(end, split_row)) >= 0) return static_cast<uint16_t>(Xop::FORWORDS);
    if ((calls[0] = call_at(end, lines_row)) < 0) return static_cast<uint16_t>(Op::FORLIST);
    calls[1] = call_at(end - 1, read_row);
    return static_cast<uint16_t>(calls[1] >= 0 ? Xop::FORFILE : Xop::FORLINES);
}

void for_statement(Compiler& c) {
    advance(c);
    if (!at(c, Tok::Ident)) {
        fail(c, "a name is expected after for");
        return;
    }
    std::string_view name = cur(c).text;
    advance(c);
    if (!expect(c, Tok::KIn, "in")) return;
    Fn_State* fs = c.fs;
    ++fs->block_depth;
    Operand v = expression(c, 1);
    if (c.failed) return;
    if (at(c, Tok::DotDot)) {
        int r;
        if (v.kind == Opk::Temp) {
            r = v.reg;
            fs->next_reg = r + 1;
        } else {
            r = reserve(c);
            to_reg(c, v, r);
        }
        advance(c);
        Operand b = expression(c, 1);
        if (c.failed) return;
        fs->next_reg = r + 1;
        reserve(c);
        to_reg(c, b, r + 1);
        fs->next_reg = r + 2;
        push_local(fs, {name, r, fs->block_depth, true});
        add_hidden(c, r + 1);
        int jn = emit(c, Op::JNLT, r, r + 1, 0);
        int body = static_cast<int>(fs->code.size());
        open_loop(c);
        block(c);
        mark_target(c);
        int k = static_cast<int>(fs->code.size());
        int fori = emit(c, Op::FORI, r, r + 1, 0);
        patch_to(c, fori, body);
        patch_here(c, jn);
        close_loop(c, k);
        end_scope(c);
        return;
    }
    int32_t calls[2];
    const uint16_t step = loop_step_op(c, v, calls);
    int vreg, src;
    if (v.kind == Opk::Temp) {
        vreg = src = v.reg;
        fs->next_reg = vreg + 1;
    } else if (v.kind == Opk::Local) {
        src = v.reg;
        vreg = reserve(c);
    } else {
        vreg = src = reserve(c);
        to_reg(c, v, vreg);
    }
    reserve(c);
    reserve(c);
    emit(c, Op::MOVE, vreg + 1, src, 0);
    emit_sbx(c, Op::LOADI, vreg + 2, 0);
    push_local(fs, {name, vreg, fs->block_depth, true});
    add_hidden(c, vreg + 1);
    add_hidden(c, vreg + 2);
    if (step == static_cast<uint16_t>(Xop::FORFILE)) { // the block read and the offset after it
        reserve(c);
        reserve(c);
        emit(c, Op::LOADNIL, vreg + 3, 0, 0);
        emit_sbx(c, Op::LOADI, vreg + 4, 0);
        add_hidden(c, vreg + 3);
        add_hidden(c, vreg + 4);
    }
    mark_target(c);
    int top = static_cast<int>(fs->code.size());
    int fl = emit_sbx(c, Op::FORLIST, vreg, 0);
    if (step != static_cast<uint16_t>(Op::FORLIST))
        fs->piece_loops.push_back({fl, {calls[0], calls[1]}, step});
    open_loop(c);
    block(c);
    int l = emit_sbx(c, Op::LOOP, 0, 0);
    patch_to(c, l, top);
    patch_here(c, fl);
    close_loop(c, top);
    end_scope(c);
}

void break_statement(Compiler& c) {
    std::string_view word = cur(c).text;
    bool is_break = cur(c).kind == Tok::KBreak;
    advance(c);
    Fn_State* fs = c.fs;
    if (fs->loops.empty()) {
        --c.pos;
        fail(c, "%s is only for inside a loop", {word});
        return;
    }
    int loop_try = fs->loops.back().try_depth;
    int loop_defers = fs->loops.back().defer_count;
    int td = run_defers(c, loop_defers);
    for (int t = td; t > loop_try; --t) emit(c, Op::ENDTRY, 0, 0, 0);
    int j = emit_sbx(c, Op::JMP, 0, 0);
    if (is_break) fs->loops.back().breaks.push_back(j);
    else fs->loops.back().continues.push_back(j);
}

void return_statement(Compiler& c) {
    Fn_State* fs = c.fs;
    if (fs->defer_depth > 0) {
        fail(c, "return can't be used inside a defer");
        return;
    }
    advance(c);
    if (at(c, Tok::RBrace) || at(c, Tok::Semi) || at(c, Tok::Eof) || cur(c).line_start) {
        run_defers(c, 0);
        emit(c, Op::RET0, 0, 0, 0);
        return;
    }
    Operand v = expression(c, 1);
    if (c.failed) return;
    if (fs->defers.empty()) {
        int r = any_reg(c, v);
        emit(c, Op::RET, r, 0, 0);
        return;
    }
    int keep = fs->defers[0].reg;
    to_reg(c, v, keep);
    run_defers(c, 0);
    emit(c, Op::RET, keep, 0, 0);
}

void fail_statement(Compiler& c) {
    advance(c);
    int r = reserve(c);
    Operand v = expression(c, 1);
    if (c.failed) return;
    to_reg(c, v, r);
    emit(c, Op::CALLB, r, k_row_fail, 1);
}

void try_statement(Compiler& c) {
    advance(c);
    Fn_State* fs = c.fs;
    ++fs->block_depth;
    int e = reserve(c);
    add_hidden(c, e);
    int t = emit_sbx(c, Op::TRY, e, 0);
    ++fs->try_depth;
    block(c);
    --fs->try_depth;
    emit(c, Op::ENDTRY, 0, 0, 0);
    int jend = emit_sbx(c, Op::JMP, 0, 0);
    patch_here(c, t);
    if (!expect(c, Tok::KCatch, "catch")) return;
    ++fs->block_depth;
    if (at(c, Tok::Ident)) {
        push_local(fs, {cur(c).text, e, fs->block_depth, true});
        advance(c);
    }
    block(c);
    end_scope(c);
    patch_here(c, jend);
    end_scope(c);
}

void defer_statement(Compiler& c) {
    advance(c);
    if (!at(c, Tok::LBrace)) {
        fail(c, "defer needs a block: defer { ... }");
        return;
    }
    size_t open = c.pos;
    int depth = 0;
    for (;;) {
        if (at(c, Tok::Eof)) {
            c.pos = open;
            fail(c, "this defer has no closing '}'");
            return;
        }
        if (at(c, Tok::LBrace)) ++depth;
        else if (at(c, Tok::RBrace) && --depth == 0) break;
        advance(c);
    }
    advance(c);
    Fn_State* fs = c.fs;
    int p = reserve(c);
    int local_index = static_cast<int>(fs->locals.size());
    add_hidden(c, p);
    fs->defers.push_back({open, local_index, p, fs->try_depth});
    int t = emit_sbx(c, Op::TRYD, p, 0);
    ++fs->try_depth;
    statements(c, c.stmt_top);
    --fs->try_depth;
    emit(c, Op::ENDTRY, 0, 0, 0);
    Defer d = fs->defers.back();
    fs->defers.pop_back();
    inline_defer(c, d);
    int j = emit_sbx(c, Op::JMP, 0, 0);
    patch_here(c, t);
    inline_defer(c, d);
    emit(c, Op::RERAISE, p, 0, 0);
    patch_here(c, j);
}

void on_statement(Compiler& c) {
    advance(c); // on
    int r = reserve(c);
    Operand pat = expression(c, 1);
    if (c.failed) return;
    to_reg(c, pat, r);
    c.fs->next_reg = r + 1;
    if (!is_word(c, "as")) {
        fail(c, "on needs a name for the event: on \"build.*\" as e {{ ... }}");
        return;
    }
    advance(c);
    if (!at(c, Tok::Ident)) {
        fail(c, "a name is expected after as");
        return;
    }
    std::string_view name = cur(c).text;
    advance(c);
    int h = reserve(c);
    Operand fn = closure_one(c, name, true);
    to_reg(c, fn, h);
    emit(c, Op::CALLB, r, k_row_on, 2);
}

void statement(Compiler& c) {
    const Token& t = cur(c);
    switch (t.kind) {
    case Tok::LBrace: block(c); return;
    case Tok::Semi: advance(c); return;
    case Tok::KLet:
    case Tok::KVar: let_statement(c); return;
    case Tok::KFn: function_statement(c); return;
    case Tok::KIf: if_statement(c); return;
    case Tok::KWhile: while_statement(c); return;
    case Tok::KFor: for_statement(c); return;
    case Tok::KReturn: return_statement(c); return;
    case Tok::KBreak:
    case Tok::KContinue: break_statement(c); return;
    case Tok::KTry:
        if (peek(c, 1).kind == Tok::Cmd) {
            advance(c);
            command(c, 2);
            return;
        }
        if (peek(c, 1).kind == Tok::Question) {
            assign_or_expr(c);
            return;
        }
        try_statement(c);
        return;
    case Tok::KFail: fail_statement(c); return;
    case Tok::KDefer: defer_statement(c); return;
    case Tok::Cmd: command(c, 0); return;
    default: break;
    }
    if (t.kind == Tok::Ident && t.text == "on") {
        const Token& n = peek(c, 1);
        if (!n.line_start && (n.kind == Tok::Ident || n.kind == Tok::Str || n.kind == Tok::SqStr) &&
            peek(c, 2).kind != Tok::Assign) {
            on_statement(c);
            return;
        }
    }
    assign_or_expr(c);
}

bool is_open(Tok t) { return t == Tok::LParen || t == Tok::LBrack || t == Tok::LBrace; }
bool is_close(Tok t) { return t == Tok::RParen || t == Tok::RBrack || t == Tok::RBrace; }

struct Stmt_Mark {
    size_t start;
    Fn_State* fs;
    int block_depth, try_depth, defer_depth;
    size_t loops, defers;
};

void recover(Compiler& c, const Stmt_Mark& m) {
    Fn_State* fs = m.fs;
    c.fs = fs;
    fs->block_depth = m.block_depth;
    fs->try_depth = m.try_depth;
    fs->defer_depth = m.defer_depth;
    while (!fs->locals.empty() && fs->locals.back().depth > m.block_depth) pop_local(fs);
    if (fs->loops.size() > m.loops) fs->loops.resize(m.loops);
    if (fs->defers.size() > m.defers) fs->defers.resize(m.defers);
    std::erase_if(c.local_fns, [&](const Local_Fn& f) {
        for (Fn_State* s = fs; s; s = s->enclosing)
            if (f.owner == s) return f.owner == fs && f.depth > m.block_depth;
        return true;
    });
    add_error(c, c.pending);
    if (c.errors.size() >= k_max_compile_errors) return;
    c.failed = false;
    c.pending = Compile_Error{};
    c.cmd_tok = nullptr;
    c.cmd_line = 0;
    c.pos_override = -1;
    c.bracket_depth = 0;

    size_t k = m.start;
    int depth = 0;
    size_t last = last_index(c);
    while (k < last) {
        Tok t = c.toks[k].kind;
        if (is_open(t)) ++depth;
        else if (is_close(t) && depth > 0) --depth;
        ++k;
        if (k >= last) break;
        if (k >= c.error_pos && depth == 0 &&
            (c.toks[k].line_start || c.toks[k - 1].kind == Tok::Semi ||
             c.toks[k].kind == Tok::RBrace))
            break;
    }
    c.pos = k;

    const Token& first = c.toks[m.start];
    if ((first.kind == Tok::KLet || first.kind == Tok::KVar) && m.start + 1 < c.toks.size() &&
        c.toks[m.start + 1].kind == Tok::Ident) {
        std::string_view name = c.toks[m.start + 1].text;
        int i = find_local(fs, name);
        bool declared = i >= 0 && fs->locals[static_cast<size_t>(i)].depth == fs->block_depth;
        if (!declared) {
            size_t resume = c.pos;
            declare(c, name, first.kind == Tok::KLet);
            if (c.failed) { // no room left for it: drop this error quietly, and go on from the
                            // next statement rather than from where the failure left the cursor
                c.failed = false;
                c.pending = Compile_Error{};
                c.pos = resume;
            }
        }
    }
    release_temps(c);
}

} // namespace

void block(Compiler& c) {
    if (!expect(c, Tok::LBrace, "'{'")) return;
    ++c.fs->block_depth;
    statements(c, false);
    expect(c, Tok::RBrace, "'}'");
    end_scope(c);
}

void statements(Compiler& c, bool top) {
    Nesting_Guard guard(c);
    int saved_brackets = c.bracket_depth;
    bool saved_top = c.stmt_top;
    c.bracket_depth = 0;
    c.stmt_top = top;
    for (;;) {
        if (c.errors.size() >= k_max_compile_errors) break;
        const Token& t = cur(c);
        if (t.kind == Tok::Eof) break;
        if (t.kind == Tok::RBrace && !top) break;
        Fn_State* fs = c.fs;
        Stmt_Mark m{c.pos,
                    fs,
                    fs->block_depth,
                    fs->try_depth,
                    fs->defer_depth,
                    fs->loops.size(),
                    fs->defers.size()};
        if (t.kind == Tok::RBrace)
            fail(c, "this '}' closes nothing: there is no '{' open before it");
        else statement(c);
        if (c.failed) {
            recover(c, m);
            if (c.errors.size() >= k_max_compile_errors) break;
        } else {
            release_temps(c);
        }
    }
    c.bracket_depth = saved_brackets;
    c.stmt_top = saved_top;
}

Operand wait_expression(Compiler& c) {
    advance(c); // wait
    advance(c); // for
    Fn_State* fs = c.fs;
    int r = reserve(c);
    reserve(c);
    reserve(c);
    Operand pat = expression(c, 1);
    if (c.failed) return Operand::local(0);
    to_reg(c, pat, r);
    std::string_view name = "e";
    if (is_word(c, "as")) {
        advance(c);
        if (!at(c, Tok::Ident)) {
            fail(c, "a name is expected after as");
            return Operand::temp(r);
        }
        name = cur(c).text;
        advance(c);
    }
    fs->next_reg = r + 3;
    if (is_word(c, "where")) {
        advance(c);
        Operand f = closure_one(c, name, false);
        to_reg(c, f, r + 1);
    } else {
        emit(c, Op::LOADNIL, r + 1, 0, 0);
    }
    fs->next_reg = r + 3;
    if (is_word(c, "within")) {
        advance(c);
        Operand s = expression(c, 1);
        to_reg(c, s, r + 2);
    } else {
        emit(c, Op::LOADNIL, r + 2, 0, 0);
    }
    emit(c, Op::CALLB, r, k_row_wait_for, 3);
    fs->next_reg = r + 1;
    return Operand::temp(r);
}

} // namespace zerk_core
