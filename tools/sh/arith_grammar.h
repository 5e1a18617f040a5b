// The grammar of both arithmetic evaluators: the integer one of `$(( ))`, `(( ))`, `let`,
// subscripts and integer variables (arith.cpp) and ksh's, whose values are integers or doubles
// (ksharith.cpp). One recursive descent over the text, instantiated per evaluator: comma lists,
// assignments, the conditional, binary operators by precedence climbing, `**` and the prefix
// operators. The evaluator's state supplies what differs: its values and their operations,
// variable references, the operands (numbers, names, function calls, postfix increments),
// blanks, which operators its rules know, and the wording of errors. The first error ends the
// evaluation: nothing after it is evaluated or assigned.
// Covered by tools/sh/test/arith_test.cpp and ksh_test.cpp.
//
// The state type St provides:
//   using Value; using Ref;
//   std::string_view text; size_t pos; int no_eval; int nesting;
//   bool failed() const;  void error(Err);  (at the current position)
//   static bool blank(char);
//   bool pow_op() const;            `**` is an operator (so two `*` are no product)
//   Incdec incdec() const;          what a leading `++` or `--` is
//   bool logic_assign_blocks() const;  `||=` and `&&=` are no operators at all
//   bool pow_assign() const;        `**=` assigns
//   bool comma_in_parens() const;   a parenthesis holds a comma list
//   Value zero(); bool truth(Value); Value from_bool(bool); Value negate(Value);
//   Value bit_not(Value); Value step(Value, bool inc);
//   Value apply(Op, Value, Value, size_t after_op, bool compound);
//   Value power(Value base, Value exp, size_t after_op);
//   bool ref(Ref*);  a variable reference at the position (blanks skipped); false when none
//   Value get(const Ref&);  void put(const Ref&, Value);
//   Value operand();  what follows the prefix operators: a number, a name and so on
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text_rows.h"
#include "tools/sh/stack.h"

namespace kivosh::arith {

// Parenthesis and operator nesting of one expression (about four levels a parenthesis); deeper
// text is refused instead of overflowing the stack on hostile input. The stack check, every
// kStack_Check levels, usually ends it first: a parenthesis takes about 340 bytes of stack in
// a release build, so 8 MB hold some 21,000 (bash: 20,941).
constexpr int kMax_Nesting = 400000;
constexpr int kStack_Check = 16;

enum class Op : uint8_t {
    None,
    Or,
    And,
    Bit_Or,
    Bit_Xor,
    Bit_And,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Shl,
    Shr,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
};

// The errors the grammar itself finds; each evaluator words them its own way.
enum class Err : uint8_t {
    Nesting,
    Operand_Expected,
    Colon_Expected,
    Paren_Expected,
    Needs_Variable
};

// A leading `++` or `--`: two signs (None); an increment of the variable after it, else two
// signs, and never a binary operator (Token); or an increment that requires a variable (Prefix).
enum class Incdec : uint8_t { None, Token, Prefix };

template <class St>
typename St::Value assign(St& st);

template <class St>
void skip_blanks(St& st) {
    while (st.pos < st.text.size() && St::blank(st.text[st.pos])) ++st.pos;
}

template <class St>
bool at(const St& st, std::string_view tok) {
    size_t p = st.pos;
    if (p >= st.text.size() || st.text[p] != tok[0]) return false;
    return tok.size() == 1 || st.text.substr(p, tok.size()) == tok;
}

// Skips blanks and consumes tok when the text continues with it.
template <class St>
bool token(St& st, std::string_view tok) {
    skip_blanks(st);
    if (!at(st, tok)) return false;
    st.pos += tok.size();
    return true;
}

template <class St>
struct Nest {
    St& st;
    bool ok;
    explicit Nest(St& s) : st(s) {
        ok = ++st.nesting <= kMax_Nesting &&
             (st.nesting % kStack_Check != 0 || !stack_nearly_full());
        if (!ok) st.error(Err::Nesting);
    }
    ~Nest() { --st.nesting; }
};

struct Binary {
    Op op = Op::None;
    int level = 0; // 0 loosest: || && | ^ & ==/!= </<=/>/>= <</>> +/- */%
    size_t len = 0;
};

// The binary operator at the position, or none. An operator followed by "=" is an assignment
// and no binary operator.
template <class St>
Binary binary_op(const St& st) {
    size_t p = st.pos, n = st.text.size();
    if (p >= n) return {};
    char c = st.text[p];
    char next = p + 1 < n ? st.text[p + 1] : 0;
    char third = p + 2 < n ? st.text[p + 2] : 0;
    switch (c) {
    case '|':
        if (next == '|')
            return third == '=' && st.logic_assign_blocks() ? Binary{} : Binary{Op::Or, 0, 2};
        return next == '=' ? Binary{} : Binary{Op::Bit_Or, 2, 1};
    case '&':
        if (next == '&')
            return third == '=' && st.logic_assign_blocks() ? Binary{} : Binary{Op::And, 1, 2};
        return next == '=' ? Binary{} : Binary{Op::Bit_And, 4, 1};
    case '^': return next == '=' ? Binary{} : Binary{Op::Bit_Xor, 3, 1};
    case '=': return next == '=' ? Binary{Op::Eq, 5, 2} : Binary{};
    case '!': return next == '=' ? Binary{Op::Ne, 5, 2} : Binary{};
    case '<':
        if (next == '<') return third == '=' ? Binary{} : Binary{Op::Shl, 7, 2};
        return next == '=' ? Binary{Op::Le, 6, 2} : Binary{Op::Lt, 6, 1};
    case '>':
        if (next == '>') return third == '=' ? Binary{} : Binary{Op::Shr, 7, 2};
        return next == '=' ? Binary{Op::Ge, 6, 2} : Binary{Op::Gt, 6, 1};
    case '+':
    case '-':
        if (next == '=' || (next == c && st.incdec() == Incdec::Token)) return {};
        return Binary{c == '+' ? Op::Add : Op::Sub, 8, 1};
    case '*':
        if (next == '=' || (next == '*' && st.pow_op())) return {};
        return Binary{Op::Mul, 9, 1};
    case '/':
    case '%': return next == '=' ? Binary{} : Binary{c == '/' ? Op::Div : Op::Mod, 9, 1};
    default: return {};
    }
}

template <class St>
typename St::Value unary(St& st);

// base ** exponent, right to left.
template <class St>
typename St::Value power(St& st) {
    using Value = typename St::Value;
    Nest<St> g(st);
    if (!g.ok) return st.zero();
    Value base = unary(st);
    if (st.failed()) return st.zero();
    if (!token(st, "**")) return base;
    size_t after = st.pos;
    Value exp = power(st);
    if (st.failed()) return st.zero();
    return st.power(base, exp, after);
}

// Operators of `min_level` and tighter, by precedence climbing: one call per operand instead of
// one per level.
template <class St>
typename St::Value binary(St& st, int min_level) {
    using Value = typename St::Value;
    Nest<St> g(st);
    if (!g.ok) return st.zero();
    Value left = st.pow_op() ? power(st) : unary(st);
    for (;;) {
        if (st.failed()) return st.zero();
        skip_blanks(st);
        Binary b = binary_op(st);
        if (b.op == Op::None || b.level < min_level) return left;
        st.pos += b.len;
        if (b.op == Op::And || b.op == Op::Or) {
            bool decided = b.op == Op::And ? !st.truth(left) : st.truth(left);
            if (decided) ++st.no_eval;
            Value right = binary(st, b.level + 1);
            if (decided) --st.no_eval;
            if (st.failed()) return st.zero();
            left = st.from_bool(b.op == Op::And ? st.truth(left) && st.truth(right)
                                                : st.truth(left) || st.truth(right));
            continue;
        }
        size_t after_op = st.pos;
        Value right = binary(st, b.level + 1);
        if (st.failed()) return st.zero();
        left = st.apply(b.op, left, right, after_op, false);
    }
}

// cond ? a : b, the branch not taken parsed without effects.
template <class St>
typename St::Value ternary(St& st) {
    using Value = typename St::Value;
    Nest<St> g(st);
    if (!g.ok) return st.zero();
    Value cond = binary(st, 0);
    if (st.failed()) return st.zero();
    if (!token(st, "?")) return cond;
    if (st.truth(cond)) {
        Value a = assign(st);
        if (st.failed()) return st.zero();
        if (!token(st, ":")) {
            st.error(Err::Colon_Expected);
            return st.zero();
        }
        ++st.no_eval;
        ternary(st);
        --st.no_eval;
        return st.failed() ? st.zero() : a;
    }
    ++st.no_eval;
    assign(st);
    --st.no_eval;
    if (st.failed()) return st.zero();
    if (!token(st, ":")) {
        st.error(Err::Colon_Expected);
        return st.zero();
    }
    return ternary(st);
}

template <class St>
typename St::Value assign(St& st) {
    using Value = typename St::Value;
    Nest<St> g(st);
    if (!g.ok) return st.zero();
    size_t save = st.pos;
    skip_blanks(st);
    typename St::Ref ref;
    if (!st.ref(&ref)) {
        st.pos = save;
        return ternary(st);
    }
    if (st.failed()) return st.zero();
    skip_blanks(st);
    struct Assign_Op {
        std::string_view text;
        Op op;
    };
    static constexpr Assign_Op ops_source[] = {
        {"<<=", Op::Shl},    {">>=", Op::Shr},    {"**=", Op::Pow},   {"*=", Op::Mul},
        {"/=", Op::Div},     {"%=", Op::Mod},     {"+=", Op::Add},    {"-=", Op::Sub},
        {"&=", Op::Bit_And}, {"^=", Op::Bit_Xor}, {"|=", Op::Bit_Or}, {"=", Op::None},
    };
    static constexpr auto ops = base::text_rows<ops_source, &Assign_Op::text>();
    std::optional<Assign_Op> op;
    for (const Assign_Op& cand : ops) {
        if (!at(st, cand.text)) continue;
        if (cand.op == Op::Pow && !st.pow_assign()) continue;
        if (cand.op == Op::None && at(st, "==")) continue;
        op = cand;
        break;
    }
    if (!op) {
        st.pos = save;
        return ternary(st);
    }
    st.pos += op->text.size();
    size_t after_op = st.pos;
    Value rhs = assign(st);
    if (st.failed()) return st.zero();
    Value value = rhs;
    if (op->op != Op::None) {
        Value cur = st.get(ref);
        if (st.failed()) return st.zero();
        value = st.apply(op->op, cur, rhs, after_op, true);
        if (st.failed()) return st.zero();
    }
    st.put(ref, value);
    return st.failed() ? st.zero() : value;
}

// a, b, c: each evaluated, the last one's value.
template <class St>
typename St::Value comma(St& st) {
    typename St::Value v = assign(st);
    while (!st.failed() && token(st, ",")) v = assign(st);
    return v;
}

template <class St>
typename St::Value unary(St& st) {
    using Value = typename St::Value;
    Nest<St> g(st);
    if (!g.ok) return st.zero();
    skip_blanks(st);
    if (st.pos >= st.text.size()) {
        st.error(Err::Operand_Expected);
        return st.zero();
    }
    if (st.incdec() != Incdec::None && (at(st, "++") || at(st, "--"))) {
        size_t save = st.pos;
        bool inc = st.text[st.pos] == '+';
        st.pos += 2;
        skip_blanks(st);
        typename St::Ref ref;
        if (st.ref(&ref)) {
            if (st.failed()) return st.zero();
            Value v = st.get(ref);
            if (st.failed()) return st.zero();
            v = st.step(v, inc);
            st.put(ref, v);
            return st.failed() ? st.zero() : v;
        }
        if (st.incdec() == Incdec::Prefix) {
            st.error(Err::Needs_Variable);
            return st.zero();
        }
        // No variable: two signs of their own.
        st.pos = save;
    }
    switch (st.text[st.pos]) {
    case '!': {
        ++st.pos;
        Value v = unary(st);
        return st.failed() ? st.zero() : st.from_bool(!st.truth(v));
    }
    case '-': {
        ++st.pos;
        Value v = unary(st);
        return st.failed() ? st.zero() : st.negate(v);
    }
    case '+': ++st.pos; return unary(st);
    case '~': {
        ++st.pos;
        Value v = unary(st);
        return st.failed() ? st.zero() : st.bit_not(v);
    }
    case '(': {
        ++st.pos;
        Value v = st.comma_in_parens() ? comma(st) : assign(st);
        if (st.failed()) return st.zero();
        if (!token(st, ")")) {
            st.error(Err::Paren_Expected);
            return st.zero();
        }
        return v;
    }
    default: return st.operand();
    }
}

} // namespace kivosh::arith
