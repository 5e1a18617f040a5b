// The compiler's core: the entry compile(), token access, emission and the line table,
// registers, jump patching, scopes and names, constants and operands, and compile errors with
// their placement and hints. Covered by tools/zerk/core/test/compile_test.cpp and
// compile_errors_test.cpp.
#include <algorithm>
#include <cstring>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/compiler.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/text.h"

namespace zerk_core {

namespace {

// Constants are compared with this many of the newest entries before a new one is appended.
constexpr size_t k_constant_window = 17;

const char* const k_keywords[] = {"var",   "let", "fn",     "if",    "else",     "while",
                                  "for",   "in",  "return", "break", "continue", "true",
                                  "false", "nil", "try",    "catch", "fail",     "defer"};

// Suggestions come from names of similar length: a candidate longer than this (one row of the
// distance table must fit on the stack) or differing in length by more than k_max_length_gap is
// not worth measuring, and gets k_far, a distance no bound accepts.
constexpr size_t k_max_candidate = 62;
constexpr long k_max_length_gap = 4;
constexpr int k_far = 99;

int name_distance(std::string_view a, std::string_view b) {
    if (b.size() > k_max_candidate) return k_far;
    long d = static_cast<long>(a.size()) - static_cast<long>(b.size());
    if (d > k_max_length_gap || d < -k_max_length_gap) return k_far;
    int row[k_max_candidate + 2];
    for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        int diag = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            int up = row[j];
            int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int best = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
            diag = up;
            row[j] = best;
        }
    }
    return row[b.size()];
}

} // namespace

Nesting_Guard::Nesting_Guard(Compiler& comp) : c(comp) {
    if (++c.nesting > k_max_nesting)
        fail(c, "this is nested too deeply: split it into functions or smaller parts");
}

// --- tokens ---

const Token& cur(Compiler& c) { return c.toks[c.pos]; }

const Token& peek(Compiler& c, size_t ahead) {
    size_t k = c.pos + ahead;
    return c.toks[k < c.toks.size() ? k : c.toks.size() - 1];
}

void advance(Compiler& c) {
    if (c.pos + 1 < c.toks.size()) ++c.pos;
}

bool at(Compiler& c, Tok t) { return cur(c).kind == t; }

bool is_word(Compiler& c, std::string_view w) {
    return cur(c).kind == Tok::Ident && cur(c).text == w;
}

size_t last_index(Compiler& c) { return c.toks.size() - 1; }

std::string_view found_text(const Token& t) {
    if (t.kind == Tok::Eof) return "end of file";
    if (t.kind == Tok::Cmd) return "$";
    return t.text;
}

bool expect(Compiler& c, Tok t, const char* what) {
    if (c.failed) return false;
    if (at(c, t)) {
        advance(c);
        return true;
    }
    fail(c, "expected %s here, found %q", {what, found_text(cur(c))});
    return false;
}

// --- emission and registers ---

int emit(Compiler& c, Op op, int a, int b, int cc) {
    Fn_State* fs = c.fs;
    int32_t line = c.pos == 0 ? c.toks[0].line : c.toks[c.pos - 1].line;
    fs->code.push_back(make_ins(op, static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                static_cast<uint32_t>(cc)));
    fs->lines.push_back(line);
    return static_cast<int>(fs->code.size()) - 1;
}

int emit_sbx(Compiler& c, Op op, int a, int32_t sbx) {
    uint32_t u = static_cast<uint32_t>(sbx);
    return emit(c, op, a, static_cast<int>(u & 0xffff), static_cast<int>(u >> 16));
}

void raise_high(Compiler& c, int count) {
    if (count > c.fs->high) c.fs->high = count;
}

// Only a function's first register failure is worth a message: every later statement of that
// function fails the same way, and a page of copies would hide the one that matters.
void out_of_registers(Compiler& c) {
    if (c.failed) return;
    if (c.fs->out_of_registers) {
        fail(c, "");
        return;
    }
    c.fs->out_of_registers = true;
    fail(c, "this function needs too many values at once");
}

// Registers are handed out as a stack, and that is the whole allocator. A one-pass compiler
// never sees what comes after the token it stands on, so it cannot build lifetimes and colour
// them; what it does know is that an expression's temporaries are dead once the expression is
// compiled, and a block's locals once its closing brace is. So next_reg is the top of the
// stack and reserve() pushes one register; each Local keeps in `floor` one above the highest
// register of itself and every older local; release_temps() after a statement and end_scope()
// after a block drop next_reg back to that floor. The same discipline makes calls free of
// copies: a call puts the function's slot and then each argument at the top of the stack, and
// the callee's frame begins at that slot, so the arguments already are its parameters (CALLF
// sets the callee's base to R + A). A function's frame size is `high`, the most next_reg ever
// reached, which is what the interpreter clears and bounds-checks per call.
// Two refinements save the MOVEs a strict stack would emit: to_reg renames the target of the
// instruction that has just made a temporary instead of copying it (not when a jump lands after
// that instruction, since the other path reaches the register unchanged), and scratch_above
// takes a register above the ones named without moving next_reg, for an operand that must not
// shift an argument run (the immediate of a compare made into a value).
// The cost is that a temporary lives until its statement ends even when it dies earlier, so a
// long expression takes more registers than colouring would; a register is 8 bytes of a region
// reserved once per machine, and 60000 per function is far above what statements reach.
int reserve(Compiler& c) {
    int r = c.fs->next_reg++;
    if (r >= k_max_fn_registers) {
        out_of_registers(c);
        c.fs->next_reg = k_max_fn_registers;
        r = k_max_fn_registers - 1;
    }
    raise_high(c, c.fs->next_reg);
    return r;
}

int scratch_above(Compiler& c, int above) {
    int r = std::max(above + 1, c.fs->next_reg);
    if (r >= k_max_fn_registers) {
        out_of_registers(c);
        r = k_max_fn_registers - 1;
    }
    raise_high(c, r + 1);
    return r;
}

void mark_target(Compiler& c) { c.fs->last_target = static_cast<int>(c.fs->code.size()); }

bool is_fused_jump(Op op) { return op >= Op::JLT && op <= Op::FORI; }

void patch_to(Compiler& c, int j, int target) {
    uint64_t& ins = c.fs->code[static_cast<size_t>(j)];
    int32_t off = target - j - 1;
    Op op = static_cast<Op>(ins_op(ins));
    if (is_fused_jump(op)) {
        if (off > k_max_fused_jump || off < -k_max_fused_jump) {
            fail(c, "this loop or branch is too long to jump over: split it into functions");
            return;
        }
        ins = (ins & 0x0000ffffffffffffull) |
              (static_cast<uint64_t>(static_cast<uint16_t>(off)) << 48);
    } else {
        ins = (ins & 0x00000000ffffffffull) |
              (static_cast<uint64_t>(static_cast<uint32_t>(off)) << 32);
    }
}

void patch_here(Compiler& c, int j) {
    mark_target(c);
    patch_to(c, j, static_cast<int>(c.fs->code.size()));
}

// --- scopes ---

int top_count(Compiler& c) { return static_cast<int>(c.top->proto->top_count); }

void push_local(Fn_State* fs, Local l) {
    int index = static_cast<int>(fs->locals.size());
    l.shadowed = -1;
    if (!l.name.empty()) {
        auto [slot, fresh] = fs->newest.try_emplace(l.name, index);
        if (!fresh) {
            l.shadowed = *slot;
            *slot = index;
        }
    }
    l.floor = std::max(fs->locals.empty() ? 0 : fs->locals.back().floor, l.reg + 1);
    fs->locals.push_back(l);
}

void pop_local(Fn_State* fs) {
    const Local& l = fs->locals.back();
    if (!l.name.empty()) {
        if (l.shadowed >= 0) *fs->newest.find(l.name) = l.shadowed;
        else fs->newest.erase(l.name);
    }
    fs->locals.pop_back();
}

void truncate_locals(Fn_State* fs, size_t n) {
    if (n == 0) {
        fs->newest.clear();
        fs->locals.clear();
        return;
    }
    while (fs->locals.size() > n) pop_local(fs);
}

int find_local(const Fn_State* fs, std::string_view name) {
    const int* i = fs->newest.find(name);
    return i ? *i : -1;
}

int declare(Compiler& c, std::string_view name, bool is_let, long at_tok, int top_reg) {
    Fn_State* fs = c.fs;
    // Locals of deeper blocks are gone by now, so the newest of the name is the only one that
    // can stand in this block.
    if (int i = find_local(fs, name);
        i >= 0 && fs->locals[static_cast<size_t>(i)].depth == fs->block_depth) {
        if (at_tok >= 0)
            fail_at_token(c, static_cast<size_t>(at_tok), "%q is already declared in this block",
                          {name});
        else fail(c, "%q is already declared in this block", {name});
        return fs->locals[static_cast<size_t>(i)].reg;
    }
    if (fs->is_top && fs->block_depth == 0) {
        if (const int* r = top_reg >= 0 ? &top_reg : c.top_names.find(name)) {
            int reg = *r;
            push_local(fs, {name, reg, 0, is_let});
            return reg;
        }
    }
    int r = reserve(c);
    push_local(fs, {name, r, fs->block_depth, is_let});
    return r;
}

void add_hidden(Compiler& c, int reg) {
    push_local(c.fs, {std::string_view{}, reg, c.fs->block_depth, true});
}

static int locals_floor(Compiler& c) {
    int hi = c.fs->locals.empty() ? 0 : c.fs->locals.back().floor;
    if (c.fs->is_top) hi = std::max(hi, top_count(c));
    return hi;
}

void end_scope(Compiler& c) {
    Fn_State* fs = c.fs;
    --fs->block_depth;
    while (!fs->locals.empty() && fs->locals.back().depth > fs->block_depth) pop_local(fs);
    std::erase_if(c.local_fns,
                  [&](const Local_Fn& f) { return f.owner == fs && f.depth > fs->block_depth; });
    int floor = locals_floor(c);
    if (floor < fs->next_reg) fs->next_reg = floor;
}

void release_temps(Compiler& c) {
    int floor = locals_floor(c);
    if (floor < c.fs->next_reg) c.fs->next_reg = floor;
}

// --- names ---

const Local* find_top_name(Compiler& c, std::string_view name) {
    const auto& ls = c.top->locals;
    for (int i = find_local(c.top, name); i >= 0; i = ls[static_cast<size_t>(i)].shadowed)
        if (ls[static_cast<size_t>(i)].depth == 0) return &ls[static_cast<size_t>(i)];
    return nullptr;
}

bool read_name(Compiler& c, std::string_view name, Operand& out) {
    Fn_State* fs = c.fs;
    if (int i = find_local(fs, name); i >= 0) {
        out = Operand::local(fs->locals[static_cast<size_t>(i)].reg);
        return true;
    }
    int slot = capture_index(c, fs, name);
    if (slot >= 0) {
        int t = reserve(c);
        emit(c, Op::GETC, t, slot, 0);
        out = Operand::temp(t);
        return true;
    }
    if (fs->is_top) return false;
    if (const Local* l = find_top_name(c, name)) {
        int t = reserve(c);
        emit_sbx(c, Op::GETM, t, l->reg);
        out = Operand::temp(t);
        return true;
    }
    return false;
}

int find_function(Compiler& c, std::string_view name) {
    for (size_t i = c.local_fns.size(); i-- > 0;)
        if (c.local_fns[i].name == name) {
            ++c.local_fns[i].uses;
            return c.local_fns[i].index;
        }
    const int* i = c.fn_map.find(name);
    return i ? *i : -1;
}

// --- operands and constants ---

void load_constant(Compiler& c, int r, Value v) {
    auto& k = c.vm->constants;
    size_t stop = k.size() > k_constant_window ? k.size() - k_constant_window : 0;
    size_t index = k.size();
    for (size_t i = k.size(); i-- > stop;)
        if (k[i] == v) {
            index = i;
            break;
        }
    if (index == k.size()) k.push_back(v);
    emit_sbx(c, Op::LOADK, r, static_cast<int32_t>(index));
}

void to_reg(Compiler& c, const Operand& o, int r) {
    Fn_State* fs = c.fs;
    switch (o.kind) {
    case Opk::Local:
        if (o.reg != r) emit(c, Op::MOVE, r, o.reg, 0);
        return;
    case Opk::Temp: {
        if (o.reg == r) return;
        if (!fs->code.empty() && static_cast<int>(fs->code.size()) != fs->last_target) {
            uint64_t& last = fs->code.back();
            if (op_writes_a(static_cast<Op>(ins_op(last))) &&
                static_cast<int>(ins_a(last)) == o.reg) {
                last = (last & ~(0xffffull << 16)) | (static_cast<uint64_t>(r & 0xffff) << 16);
                return;
            }
        }
        emit(c, Op::MOVE, r, o.reg, 0);
        return;
    }
    case Opk::Int:
        if (o.ival >= INT32_MIN && o.ival <= INT32_MAX) {
            emit_sbx(c, Op::LOADI, r, static_cast<int32_t>(o.ival));
        } else {
            load_constant(c, r, make_int(c.vm, o.ival));
        }
        return;
    case Opk::Constant: load_constant(c, r, o.k); return;
    case Opk::Nil: emit(c, Op::LOADNIL, r, 0, 0); return;
    case Opk::True: emit(c, Op::LOADTRUE, r, 0, 0); return;
    case Opk::False: emit(c, Op::LOADFALSE, r, 0, 0); return;
    case Opk::Compare: compare_to_reg(c, o, r); return;
    }
}

int any_reg(Compiler& c, const Operand& o) {
    if (o.kind == Opk::Local || o.kind == Opk::Temp) return o.reg;
    int r = reserve(c);
    to_reg(c, o, r);
    return r;
}

void compare_to_reg(Compiler& c, const Operand& o, int r) {
    Op plain;
    switch (o.jop) {
    case Op::JLT: plain = Op::LT; break;
    case Op::JLE: plain = Op::LE; break;
    case Op::JGT: plain = Op::GT; break;
    case Op::JGE: plain = Op::GE; break;
    case Op::JEQ: plain = Op::EQ; break;
    default: plain = Op::NE; break;
    }
    if (!o.is_imm) {
        emit(c, plain, r, o.reg, o.right);
        return;
    }
    int s = scratch_above(c, std::max(r, o.reg));
    emit(c, Op::LOADI, s, o.right & 0xffff, o.right < 0 ? 0xffff : 0);
    emit(c, plain, r, o.reg, s);
}

int jump_if_false(Compiler& c, const Operand& o) {
    if (o.kind == Opk::Compare) {
        Op neg;
        switch (o.jop) {
        case Op::JLT: neg = o.is_imm ? Op::JNLTI : Op::JNLT; break;
        case Op::JLE: neg = o.is_imm ? Op::JNLEI : Op::JNLE; break;
        case Op::JGT: neg = o.is_imm ? Op::JNGTI : Op::JNGT; break;
        case Op::JGE: neg = o.is_imm ? Op::JNGEI : Op::JNGE; break;
        case Op::JEQ: neg = o.is_imm ? Op::JNEI : Op::JNE; break;
        default: neg = o.is_imm ? Op::JEQI : Op::JEQ; break;
        }
        return emit(c, neg, o.reg, o.right & 0xffff, 0);
    }
    int r = any_reg(c, o);
    return emit_sbx(c, Op::JF, r, 0);
}

Operand string_operand(Compiler& c, std::string_view bytes) {
    std::string key(bytes);
    auto it = c.interned.find(key);
    if (it != c.interned.end())
        return Operand::constant(c.vm->constants[static_cast<size_t>(it->second)]);
    Value t = text_new(c.vm, bytes);
    text_count(as_text(t));
    int index = static_cast<int>(c.vm->constants.size());
    c.vm->constants.push_back(t);
    c.interned.emplace(std::move(key), index);
    return Operand::constant(t);
}

Value function_constant(Compiler& c, Proto* proto, int row) {
    Fn_Obj* f = fn_new(c.vm, proto, proto ? -1 : row, 0);
    Value v = obj_value(f);
    c.vm->constants.push_back(v);
    return v;
}

void flush_text_piece(Compiler& c, std::string& buf, int& pieces) {
    if (buf.empty()) return;
    int r = reserve(c);
    load_constant(c, r, string_operand(c, buf).k);
    buf.clear();
    ++pieces;
}

size_t skip_blanks(std::string_view t, size_t i) {
    while (i < t.size()) {
        char ch = t[i];
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            ++i;
        } else if (ch == '\\' && i + 1 < t.size() && (t[i + 1] == '\r' || t[i + 1] == '\n')) {
            i += 2;
        } else {
            break;
        }
    }
    return i;
}

// --- errors ---

void locate(Compiler& c, const Token& t, Compile_Error& e) {
    const char* p = t.text.data();
    const char* s = c.source.data();
    if (t.kind == Tok::Eof || !p || p < s || p > s + c.source.size()) {
        e.column = -1;
        e.length = 0;
        return;
    }
    size_t off = static_cast<size_t>(p - s);
    int32_t line = 1;
    size_t line_begin = 0;
    for (size_t i = 0; i < off; ++i)
        if (s[i] == '\n') {
            ++line;
            line_begin = i + 1;
        }
    e.line = line;
    e.column = static_cast<int64_t>(off - line_begin);
    e.length = static_cast<int64_t>(t.text.size());
}

void fail(Compiler& c, std::string_view fmt, std::initializer_list<Fmt_Arg> args) {
    if (c.failed) return;
    c.failed = true;
    c.error_pos = c.pos_override >= 0 ? static_cast<size_t>(c.pos_override) : c.pos;
    Compile_Error e;
    e.message = format_message(fmt, args);
    const Token* chosen = &cur(c);
    e.line = chosen->line;
    if (c.cmd_tok) {
        e.line = c.cmd_line;
        const char* p = chosen->text.data();
        const char* cs = c.cmd_tok->text.data();
        bool inside = p && chosen->kind != Tok::Eof && p >= cs && p <= cs + c.cmd_tok->text.size();
        if (!inside) chosen = c.cmd_tok;
    }
    locate(c, *chosen, e);
    c.pending = std::move(e);
    c.pos = last_index(c);
}

void fail_at_token(Compiler& c, size_t index, std::string_view fmt,
                   std::initializer_list<Fmt_Arg> args) {
    if (c.failed) return;
    c.pos = index;
    fail(c, fmt, args);
}

std::string closest_name(Compiler& c, std::string_view name) {
    int bound = std::max<int>(2, static_cast<int>(name.size() / 3) + 1);
    std::string_view best;
    auto consider = [&](std::string_view cand) {
        if (cand.empty() || cand[0] == '$' || cand == name) return;
        int d = name_distance(name, cand);
        if (d < bound) {
            bound = d;
            best = cand;
        }
    };
    for (const Local& l : c.fs->locals) consider(l.name);
    if (!c.fs->is_top)
        for (const Local& l : c.top->locals)
            if (l.depth == 0) consider(l.name);
    c.fn_map.for_each([&](std::string_view fname, int) { consider(fname); });
    for (int i = 0; i < k_builtin_count; ++i) consider(builtin_table[i].name);
    for (const char* k : k_keywords) consider(k);
    return std::string(best);
}

void unknown_name(Compiler& c, std::string_view name, std::string_view fmt,
                  std::initializer_list<Fmt_Arg> args) {
    if (c.failed) return;
    std::string close = closest_name(c, name);
    for (size_t k = c.pos + 1; k-- > 0;)
        if (c.toks[k].text.data() == name.data() && c.toks[k].kind == Tok::Ident) {
            c.pos = k;
            break;
        }
    fail(c, fmt, args);
    for (const Alias& a : alias_table) {
        if (name == a.other) {
            c.pending.hint = format_message("Zerk calls it %s", {a.here});
            c.pending.replacement = std::strchr(a.here, ' ') ? "" : a.here;
            return;
        }
    }
    if (!close.empty()) {
        c.pending.hint = format_message("did you mean %s?", {close});
        c.pending.replacement = close;
    }
}

void add_error(Compiler& c, const Compile_Error& e) {
    if (e.message.empty()) return; // a failure that only unwinds its statement
    if (c.errors.size() >= k_max_compile_errors) return;
    for (const Compile_Error& x : c.errors)
        if (x.line == e.line && x.column == e.column && x.message == e.message) return;
    c.errors.push_back(e);
}

void check_builtin_arity(Compiler& c, std::string_view name, int row, int given, size_t at_tok) {
    if (!c.options.arity_check || c.failed) return;
    Arity a = builtin_arity(row);
    if (given >= a.least && (a.most == -1 || given <= a.most)) return;
    const char* sig = builtin_table[row].signature;
    c.pos = at_tok;
    if (a.most == -1) fail(c, "%s takes %d or more values, %d given", {name, a.least, given});
    else if (a.least == a.most)
        fail(c, "%s takes %d values, %d given (%s)", {name, a.least, given, sig});
    else fail(c, "%s takes %d to %d values, %d given (%s)", {name, a.least, a.most, given, sig});
}

void count_params(Compiler& c, size_t open, int& most, int& fewest) {
    most = fewest = 0;
    bool defaults = false;
    int depth = 0;
    Tok prev = Tok::LParen;
    for (size_t k = open + 1; k < c.toks.size(); ++k) {
        Tok t = c.toks[k].kind;
        if (t == Tok::Eof) break;
        if (depth == 0 && t == Tok::RParen) break;
        if (t == Tok::LParen || t == Tok::LBrack || t == Tok::LBrace) ++depth;
        else if ((t == Tok::RParen || t == Tok::RBrack || t == Tok::RBrace) && depth > 0) --depth;
        else if (depth == 0 && t == Tok::Ident && (prev == Tok::LParen || prev == Tok::Comma)) {
            ++most;
            if (k + 1 < c.toks.size() && c.toks[k + 1].kind == Tok::Assign) defaults = true;
            if (!defaults) ++fewest;
        }
        prev = t;
    }
}

// --- entry ---

namespace {

void hoist_functions(Compiler& c) {
    int depth = 0;
    for (size_t k = 0; k + 1 < c.toks.size(); ++k) {
        Tok t = c.toks[k].kind;
        if (t == Tok::LBrace) ++depth;
        else if (t == Tok::RBrace) --depth;
        else if (t == Tok::KFn && depth == 0 && c.toks[k + 1].kind == Tok::Ident) {
            std::string_view name = c.toks[k + 1].text;
            if (c.fn_map.contains(name)) {
                Compile_Error e;
                e.line = c.toks[k + 1].line;
                e.message = format_message("%s is declared twice: rename one of them", {name});
                locate(c, c.toks[k + 1], e);
                add_error(c, e);
                continue;
            }
            int most = 0, fewest = 0;
            if (c.toks[k + 2].kind == Tok::LParen) count_params(c, k + 2, most, fewest);
            Proto* p = new Proto;
            p->name = std::string(name);
            p->most_args = most;
            p->fewest_args = fewest;
            c.fn_map.try_emplace(name, static_cast<int>(c.vm->functions.size()));
            p->index = static_cast<int64_t>(c.vm->functions.size());
            c.vm->functions.push_back(p);
        }
    }
}

void hoist_names(Compiler& c) {
    // One pass gathers the names; room for one in four tokens spares the copies of a growing
    // list (a page never reached is never touched).
    c.hoisted.reserve(c.toks.size() / 4 + 16);
    int depth = 0;
    for (size_t k = 0; k + 1 < c.toks.size(); ++k) {
        Tok t = c.toks[k].kind;
        if (t == Tok::LBrace) ++depth;
        else if (t == Tok::RBrace) --depth;
        else if ((t == Tok::KVar || t == Tok::KLet) && depth == 0 &&
                 c.toks[k + 1].kind == Tok::Ident)
            c.hoisted.push_back({k + 1, 0});
    }
    size_t count = c.hoisted.size();
    c.top_names.reserve(count);
    c.top->newest.reserve(count);
    c.top->locals.reserve(count);
    c.vm->global_names.reserve(c.vm->global_names.size() + count);
    for (size_t i = 0; i < c.hoisted.size(); ++i) {
        if (i + Compiler::k_prefetch_ahead < c.hoisted.size())
            c.top_names.prefetch(c.toks[c.hoisted[i + Compiler::k_prefetch_ahead].tok].text);
        std::string_view name = c.toks[c.hoisted[i].tok].text;
        auto [slot, fresh] = c.top_names.try_emplace(name, 0);
        if (fresh) {
            *slot = reserve(c);
            c.vm->global_names.emplace_back(name);
        }
        c.hoisted[i].reg = *slot;
    }
    c.top->proto->top_count = static_cast<int64_t>(c.top_names.size());
}

} // namespace

std::vector<Compile_Error> compile(Vm* vm, std::string_view source, std::string_view path,
                                   Proto** top, const Compile_Options& options) {
    *top = nullptr;
    Lex_Error le;
    std::vector<Token> toks = lex(source, 1, le);
    if (!le.message.empty()) return {Compile_Error{le.line, -1, 0, le.message, "", ""}};
    Use_Error ue;
    if (!expand_uses(vm, toks, path, ue))
        return {Compile_Error{ue.line, -1, 0, ue.message, "", ""}};

    Compiler c;
    c.vm = vm;
    c.options = options;
    c.toks = std::move(toks);
    c.source = source;
    c.path = std::string(path);
    hoist_functions(c);

    Proto* main = new Proto;
    main->name = std::string(path);
    int index = static_cast<int>(vm->functions.size());
    main->index = static_cast<int64_t>(vm->functions.size());
    vm->functions.push_back(main);
    Fn_State* fs = new_fn_state(c, main, index, nullptr);
    fs->is_top = true;
    c.fs = c.top = fs;
    hoist_names(c);
    fs->next_reg = top_count(c);

    statements(c, true);
    emit(c, Op::RET0, 0, 0, 0);
    if (c.failed) add_error(c, c.pending);
    if (c.errors.empty()) {
        finish_fn(fs);
        *top = main;
        return {};
    }
    std::stable_sort(
        c.errors.begin(), c.errors.end(),
        [](const Compile_Error& a, const Compile_Error& b) { return a.line < b.line; });
    return std::move(c.errors);
}

} // namespace zerk_core
