// Integer arithmetic of `$(( ))`, `(( ))`, `let`, subscripts and integer variables: the shared
// grammar (arith_grammar.h) with the bash and POSIX rules, 64-bit wrapping values and the first
// error reported once. Entry points: arith_eval, arith_parse_based.
// Covered by tools/sh/test/arith_test.cpp.
#include <cstring>
#include <string>

#include "tools/sh/arith_grammar.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// Nesting of variable texts evaluated as expressions (bash): a variable whose value names
// itself would otherwise recurse without end.
constexpr int kMax_Var_Depth = 33;

// Marks an error whose message the variable layer has already written.
constexpr const char* kReported = "\x01";
// Marks set -u's error for an unset name, already written: it ends a script.
constexpr const char* kUnbound = "\x02";

// A newline counts as a blank, so an expression may run over several lines.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
// The ranges are spelled out so that the locale has no say in what a name is. The underscore
// counts as a letter, which number() has to allow for, since it scans with is_alnum.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// One reference as written in the text. The views point into that text and copy nothing, so it
// must outlive them. The subscript is kept unevaluated and without its brackets; `start` is where
// the name begins, used to place errors found in the variable's value.
struct Var_Ref {
    std::string_view name;
    std::string_view subscript;
    bool has_subscript = false;
    size_t start = 0;
};

// What the shared grammar works on: arith::assign moves `pos` through `text` and relies on the
// members here for values and rules. One state serves one text; a variable whose value is itself
// an expression gets a state of its own in value_of_text.
struct Arith_State {
    using Value = int64_t;
    using Ref = Var_Ref;

    Shell* shell = nullptr;
    std::string_view text;
    size_t pos = 0;
    // Empty means no error, so a message must never be empty. It may also hold kReported or
    // kUnbound, which report() recognises and does not print.
    std::string err_msg;
    // Above zero while a branch that is not taken is being parsed: get() gives 0, put() stores
    // nothing and a zero divisor raises no error, while the syntax is still checked.
    int no_eval = 0;
    // The first variable value that is no integer under the POSIX rules. get() carries on with 0
    // in its place, and arith_eval turns the result into a failure at the end.
    std::string bad_number;
    bool bash = false;
    // An offset into `text`. A start value of -1 stands for no place noted, and report() then
    // takes `pos`.
    int64_t err_pos = 0;
    int depth = 0;   // variable texts
    int nesting = 0; // recursion of the grammar

    bool failed() const { return !err_msg.empty(); }
    // The first error stays: callers hand back 0 while they unwind, and an error raised on the way
    // out must not hide the cause.
    void set_err(const char* msg, size_t at) {
        if (!err_msg.empty()) return;
        err_msg = msg;
        err_pos = int64_t(at);
    }
    void error(arith::Err e) {
        switch (e) {
        case arith::Err::Nesting: set_err("expression nested too deeply", pos); break;
        // (A `++` without a variable is two signs in these rules, never this error.)
        case arith::Err::Needs_Variable:
        case arith::Err::Operand_Expected:
            set_err(bash ? "arithmetic syntax error: operand expected" : "expecting primary", pos);
            break;
        case arith::Err::Colon_Expected: set_err("expecting ':'", pos); break;
        case arith::Err::Paren_Expected: set_err("expecting ')'", pos); break;
        }
    }
    static bool blank(char c) { return is_blank(c); }
    // bash has `**` and the increments; POSIX rules neither.
    bool pow_op() const { return bash; }
    arith::Incdec incdec() const { return bash ? arith::Incdec::Token : arith::Incdec::None; }
    static bool logic_assign_blocks() { return false; }
    static bool pow_assign() { return false; }
    static bool comma_in_parens() { return false; }

    static int64_t zero() { return 0; }
    static bool truth(int64_t v) { return v != 0; }
    static int64_t from_bool(bool b) { return b; }
    // Done on unsigned values, as negating the smallest int64_t would overflow, which is
    // undefined; here it gives itself again.
    static int64_t negate(int64_t v) { return int64_t(0 - uint64_t(v)); }
    static int64_t bit_not(int64_t v) { return ~v; }
    // Adding uint64_t(-1), which is all ones, wraps round to one less: 0 steps down to -1, and the
    // largest value steps up to the smallest.
    static int64_t step(int64_t v, bool inc) {
        return int64_t(uint64_t(v) + (inc ? 1 : uint64_t(-1)));
    }
    // `after_op` is the offset just past the operator and `compound` tells an assignment such as
    // `/=` from a plain `/`. Both matter only for placing the error of a zero divisor.
    int64_t apply(arith::Op op, int64_t a, int64_t b, size_t after_op, bool compound);
    int64_t power(int64_t base, int64_t exp, size_t after);
    bool ref(Var_Ref* r);
    int64_t get(const Var_Ref& r);
    void put(const Var_Ref& r, int64_t value);
    int64_t operand();
    int64_t number();
};

bool failed(const Arith_State& st) { return st.failed(); }

void set_err(Arith_State& st, const char* msg, size_t pos) { st.set_err(msg, pos); }

void skip_blanks(Arith_State& st) { arith::skip_blanks(st); }

// Gives the offset just past the name at `i`, or `i` itself when none starts there: from 0, "a1+2"
// gives 2 and "1a" gives 0. Callers compare the result with where they started.
size_t scan_name(std::string_view t, size_t i) {
    if (i >= t.size() || !is_alpha(t[i])) return i;
    while (i < t.size() && is_alnum(t[i])) ++i;
    return i;
}

// A variable reference at the current position (after blanks): a name, and in bash rules an
// optional subscript. False when there is none (position unchanged).
bool Arith_State::ref(Var_Ref* r) {
    size_t start = pos;
    size_t e = scan_name(text, start);
    if (e == start) return false;
    r->start = start;
    r->name = text.substr(start, e - start);
    r->has_subscript = false;
    pos = e;
    if (bash && e < text.size() && text[e] == '[') {
        // Brackets are counted so that an inner subscript stays whole: in `a[b[1]]+2` the
        // subscript is `b[1]`, not `b[1`.
        int depth = 0;
        size_t i = e;
        for (; i < text.size(); ++i) {
            if (text[i] == '[') ++depth;
            else if (text[i] == ']' && --depth == 0) break;
        }
        // True is still returned, because a name was there. The caller has to look at failed()
        // before it uses the reference, as operand() does.
        if (i >= text.size()) {
            set_err("bad array subscript", e);
            return true;
        }
        // `a[]` gives an empty view here, which is why has_subscript is kept as a flag of its own.
        r->subscript = text.substr(e + 1, i - e - 1);
        r->has_subscript = true;
        pos = i + 1;
    }
    return true;
}

// Declared ahead because get() and value_of_text call each other, once for every variable whose
// value names another.
int64_t value_of_text(Arith_State& st, std::string_view text, size_t ref_pos);

int64_t Arith_State::get(const Var_Ref& r) {
    // A branch not taken reads nothing: its variables' values are not evaluated (nor dynamic
    // ones stepped).
    if (no_eval > 0) return 0;
    Shell& sh = *shell;
    if (bash) {
        std::string v;
        bool have = false;
        // A plain name is tried as a dynamic variable first, and stored variables are asked only
        // when that finds nothing.
        if (!r.has_subscript) have = dynamic_var(sh, r.name, &v);
        if (!have) {
            if (r.has_subscript) {
                if (!elem_get(sh, r.name, r.subscript, &v)) v.clear();
            } else if (!var_lookup(sh, r.name, &v)) {
                if (sh.opt.nounset) {
                    shell_error(sh, "%.*s: unbound variable", int(r.name.size()), r.name.data());
                    // The message is already out, so the marker stops report() from writing a
                    // second one while still making failed() true.
                    set_err(kUnbound, pos);
                    return 0;
                }
                v.clear();
            }
        }
        return value_of_text(*this, v, r.start);
    }
    // The POSIX rules do not evaluate a value as an expression: blanks around it are dropped, an
    // empty one is 0, and the rest has to be an integer.
    std::string v;
    if (!var_lookup(sh, r.name, &v)) v.clear();
    size_t b = 0, e = v.size();
    while (b < e && is_blank(v[b])) ++b;
    while (e > b && is_blank(v[e - 1])) --e;
    std::string_view t(v.data() + b, e - b);
    if (t.empty()) return 0;
    int64_t n = 0;
    if (arith_parse_int(t, &n)) return n;
    // Parsing goes on after this. report() prints the illegal number even when a syntax error
    // follows it, so the value is kept apart from err_msg.
    if (err_msg.empty() && bad_number.empty()) bad_number.assign(t);
    return 0;
}

void Arith_State::put(const Var_Ref& r, int64_t value) {
    if (no_eval > 0) return;
    Shell& sh = *shell;
    std::string t = int_text(value);
    bool ok = r.has_subscript ? elem_assign(sh, r.name, r.subscript, false, t)
                              : var_set(sh, r.name, t, false);
    // The variable layer has written why the assignment failed; the marker ends the evaluation
    // without a second message.
    if (!ok) set_err(kReported, pos);
}

int64_t Arith_State::apply(arith::Op op, int64_t a, int64_t b, size_t after_op, bool compound) {
    using arith::Op;
    // Adding, subtracting, multiplying and shifting left use these copies, since unsigned values
    // wrap where signed overflow would be undefined.
    uint64_t ua = uint64_t(a), ub = uint64_t(b);
    switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
    case Op::Bit_Or: return a | b;
    case Op::Bit_Xor: return a ^ b;
    case Op::Bit_And: return a & b;
    // Shifting by 64 or more, or by a negative count, is undefined in C++. The mask keeps the low
    // six bits: `1 << 64` is 1, and a count of -1 shifts by 63.
    case Op::Shl: return int64_t(ua << (ub & 63));
    // This one works on the signed value, so the sign is carried along: `-8 >> 1` is -4.
    case Op::Shr: return a >> (ub & 63);
    case Op::Add: return int64_t(ua + ub);
    case Op::Sub: return int64_t(ua - ub);
    case Op::Mul: return int64_t(ua * ub);
    case Op::Div:
    case Op::Mod:
        if (b == 0) {
            // In `0 && 1/0` the division is parsed but not taken, so it gives 0 without an error.
            if (no_eval == 0) {
                if (!bash) {
                    set_err("division by zero", pos);
                } else {
                    // bash points at the divisor: after the operator of a binary expression,
                    // past its spaces.
                    size_t p = after_op;
                    // In `1 / 0` after_op is 3 and the loop moves on to 4, so the error token
                    // shown is "0". After a compound operator the place stays where the operator
                    // ends.
                    if (!compound)
                        while (p < text.size() && text[p] == ' ') ++p;
                    set_err("division by 0", p);
                }
            }
            return 0;
        }
        // The smallest value divided by -1 does not fit in 64 bits, and the plain division would
        // be undefined. Negating with wrap gives the smallest value back; a remainder by -1 is 0.
        if (b == -1) return op == Op::Div ? int64_t(0 - ua) : 0;
        return op == Op::Div ? a / b : a % b;
    default: return 0;
    }
}

int64_t Arith_State::power(int64_t base, int64_t exp, size_t after) {
    if (exp < 0) {
        set_err("exponent less than 0", after);
        return 0;
    }
    // Multiplies by repeated squaring, so a huge exponent takes at most 63 rounds. For 3**5 the
    // bits are 101: result becomes 3, b goes to 9 and 81, and the last bit makes 3 * 81 = 243.
    // Overflow wraps.
    uint64_t result = 1, b = uint64_t(base);
    for (uint64_t e = uint64_t(exp); e; e >>= 1) {
        if (e & 1) result *= b;
        b *= b;
    }
    return int64_t(result);
}

int64_t Arith_State::number() {
    // The whole run of letters and digits is taken before it is judged, so `12abc` is one bad
    // number and not 12 followed by a name. Under the bash rules `#`, `@` and `_` belong to it
    // too, for forms such as `64#_`.
    size_t start = pos;
    size_t i = start;
    while (i < text.size()) {
        char c = text[i];
        if (is_alnum(c) && (c != '_' || bash)) ++i;
        else if (bash && (c == '#' || c == '@')) ++i;
        else break;
    }
    std::string_view tok = text.substr(start, i - start);
    pos = i;
    int64_t v = 0;
    if (bash) {
        if (arith_parse_based(tok, &v)) return v;
    } else {
        if (arith_parse_int(tok, &v)) return v; // wraps past the range, as values do
    }
    // `pos` already stands past the number, so the error is placed at its first character.
    set_err(bash ? "value too great for base" : "expecting EOF", start);
    return 0;
}

// A number, or a variable with (in bash rules) its postfix increment.
int64_t Arith_State::operand() {
    if (is_digit(text[pos])) return number();
    Var_Ref r;
    if (!bash) {
        // No subscript is read here: in `a[1]` the name ends at the bracket, which is left in the
        // text.
        size_t e = scan_name(text, pos);
        if (e == pos) {
            set_err("expecting primary", pos);
            return 0;
        }
        r.name = text.substr(pos, e - pos);
        r.start = pos;
        pos = e;
        return get(r);
    }
    if (!ref(&r)) {
        set_err("arithmetic syntax error: operand expected", pos);
        return 0;
    }
    // A reference with an unclosed subscript comes back as found but with the error set; it must
    // not be looked up.
    if (failed()) return 0;
    int64_t v = get(r);
    if (failed()) return 0;
    // Kept so that the blanks skipped in search of `++` or `--` are given back when neither
    // follows.
    size_t after = pos;
    arith::skip_blanks(*this);
    if (arith::at(*this, "++") || arith::at(*this, "--")) {
        bool inc = text[pos] == '+';
        pos += 2;
        // The stepped value is stored and the old one returned: with x at 5, `x++` stores 6 and
        // yields 5. A failed read has returned above, so nothing is stored over a value that could
        // not be evaluated.
        put(r, step(v, inc));
        return failed() ? 0 : v;
    }
    pos = after;
    return v;
}

int64_t assign_expr(Arith_State& st) { return arith::assign(st); }

// bash: a variable's text is a number, or an expression evaluated in its turn.
int64_t value_of_text(Arith_State& st, std::string_view text, size_t ref_pos) {
    // The value is worked out on its own and not pasted into the outer text: with x='y+1' and y=4,
    // `x*2` is 5 * 2 = 10.
    size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    if (t.empty()) return 0;
    int64_t v = 0;
    if (arith_parse_based(t, &v)) return v;
    // The expression itself has depth 0, so 32 nested texts are allowed; x='x' ends here instead
    // of using up the stack.
    if (st.depth + 1 >= kMax_Var_Depth) {
        set_err(st, "expression recursion level exceeded", ref_pos);
        return 0;
    }
    Arith_State inner;
    inner.shell = st.shell;
    inner.text = t;
    inner.no_eval = st.no_eval;
    inner.bash = true;
    inner.err_pos = -1;
    inner.depth = st.depth + 1;
    // Carried over so that the grammar's limit on nesting covers the chain of variables as a whole
    // and does not start afresh in each value.
    inner.nesting = st.nesting;
    v = assign_expr(inner);
    // Takes the comma-separated parts in turn, the last one giving the value: "1,2" is 2. Text
    // left over that is no comma sets an error, which the next round's first test turns into the
    // end of the loop.
    for (;;) {
        if (failed(inner)) break;
        skip_blanks(inner);
        if (inner.pos >= inner.text.size()) break;
        if (inner.text[inner.pos] == ',') {
            ++inner.pos;
            v = assign_expr(inner);
            continue;
        }
        set_err(inner, "arithmetic syntax error in expression", inner.pos);
    }
    if (failed(inner)) {
        if (st.err_msg.empty()) {
            st.err_msg = inner.err_msg;
            // Offsets in the inner text mean nothing in the outer one, so the error is placed at
            // the variable's name. The message moves out unchanged, so kReported and kUnbound
            // reach report() from any depth.
            st.err_pos = int64_t(ref_pos);
        }
        return 0;
    }
    return v;
}

// Writes the message, unless a marker says that is done, and sets what the shell does next. A
// prefix that is not empty means a command is evaluating, not an expansion.
void report(Arith_State& st, std::string_view prefix) {
    Shell& sh = *st.shell;
    if (st.err_msg == kUnbound) {
        // As for `$name`: the script ends, whoever evaluated.
        sh.flow.expand_error = true;
        sh.status = 1;
        if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
        return;
    }
    if (st.err_msg != kReported) {
        if (st.bash) {
            // Leading blanks are dropped from the shown expression alone. The token is still cut
            // from st.text, where err_pos counts from.
            std::string_view expr = st.text;
            if (!prefix.empty())
                while (!expr.empty() && is_blank(expr.front())) expr.remove_prefix(1);
            // For `1 / 0` with the error placed at 4, the message reads: 1 / 0: division by 0
            // (error token is "0"). An error at the end of the text shows an empty token.
            size_t from = st.err_pos < 0 ? st.pos : size_t(st.err_pos);
            std::string_view tok = from < st.text.size() ? st.text.substr(from) : "";
            shell_error(sh, "%.*s%.*s: %s (error token is \"%.*s\")", int(prefix.size()),
                        prefix.data(), int(expr.size()), expr.data(), st.err_msg.c_str(),
                        int(tok.size()), tok.data());
        } else if (!st.bad_number.empty()) {
            shell_error(sh, "Illegal number: %s", st.bad_number.c_str());
        } else {
            shell_error(sh, "arithmetic expression: %s: \"%.*s\"", st.err_msg.c_str(),
                        int(st.text.size()), st.text.data());
        }
    }
    if (st.bash) {
        // With a prefix the shell's state is left alone and the caller learns of the failure from
        // arith_eval's false. Without one, the command being expanded is abandoned.
        if (prefix.empty()) {
            sh.flow.expand_error = true;
            sh.status = 1;
            sh.flow.ctl = Ctl_Abandon;
        }
    } else {
        // Under the POSIX rules the prefix makes no difference: the status is 2, and a shell that
        // is not interactive exits.
        sh.flow.expand_error = true;
        sh.status = 2;
        if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
    }
}

} // namespace

bool arith_parse_based(std::string_view t, int64_t* out) {
    // The search starts at the second character, so a leading `#` is not taken for a base mark.
    // Text without a mark goes to arith_parse_int; `16#ff` goes on below and gives 255.
    size_t hash = t.find('#', 1);
    if (t.empty() || hash == std::string_view::npos) return arith_parse_int(t, out);
    std::string_view base_text = t.substr(0, hash), digits = t.substr(hash + 1);
    int64_t base = 0;
    for (char c : base_text) {
        if (!is_digit(c)) return false;
        base = base * 10 + (c - '0');
        // Checked after each digit, so a long row of digits cannot overflow `base`.
        if (base > 64) return false;
    }
    if (base < 2 || digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
        // Up to base 36 both cases of a letter mean the same digit; above it capitals follow the
        // small letters. `16#A` is 10, while `64#A` is 36.
        int d;
        if (is_digit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = base <= 36 ? c - 'A' + 10 : c - 'A' + 36;
        else if (c == '@') d = 62;
        else if (c == '_') d = 63;
        else return false;
        if (d >= base) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    *out = int64_t(v);
    return true;
}

// Builds `current+(value)`. The brackets keep the value together: 3 with "1<<1" appended is
// 3+(1<<1) = 5, while 3+1<<1 would be 8.
bool arith_append(Shell& sh, std::string_view current, std::string_view value, int64_t* out) {
    std::string expr(current.empty() ? "0" : current);
    // A blank value adds 0, as a blank text is 0 (not "3+( )").
    if (value.find_first_not_of(" \t\n") != std::string_view::npos)
        expr += "+(" + std::string(value) + ")";
    return arith_eval(sh, expr, "", out);
}

bool arith_integer_text(Shell& sh, std::string_view text, int64_t* out) {
    *out = 0;
    // Blank text succeeds with the 0 already stored and is not evaluated.
    return text.find_first_not_of(" \t\n") == std::string_view::npos ||
           arith_eval(sh, text, "", out);
}

bool arith_eval(Shell& sh, std::string_view expr, std::string_view prefix, int64_t* out) {
    *out = 0;
    if (ksh_rules(sh)) {
        Ksh_Num n;
        if (!ksh_arith_eval(sh, expr, prefix, &n)) return false;
        if (!n.is_float) {
            *out = n.ival;
            return true;
        }
        // A caller wants a 64-bit integer, so a float result is cut towards zero, values beyond
        // the range are held at its ends, and NaN and the infinities, which have no integer value,
        // become 0 outside a truth test.
        double f = double(n.fval);
        bool bad = f != f || f == 1.0 / 0.0 || f == -1.0 / 0.0;
        // `(( ))` and `let` ask just whether the result is zero. 0.5 would be cut to 0 and read as
        // false, so a nonzero fraction, like NaN or an infinity, is stored as 1.
        bool truth = prefix == kArith_Cond || prefix == kArith_Let;
        if (truth && (bad || (f != 0 && int64_t(f) == 0))) *out = 1;
        else if (bad) *out = 0;
        else if (f >= 9.2233720368547758e18) *out = INT64_MAX;
        else if (f <= -9.2233720368547758e18) *out = INT64_MIN;
        else *out = int64_t(f);
        return true;
    }
    Arith_State st;
    st.shell = &sh;
    st.text = expr;
    st.bash = bash_rules(sh);
    st.err_pos = st.bash ? -1 : 0;
    int64_t v = assign_expr(st);
    // The comma joins expressions under the bash rules alone; under the POSIX rules it is left
    // over like any other text and gives "expecting EOF".
    if (st.bash) {
        for (;;) {
            if (failed(st)) break;
            skip_blanks(st);
            if (st.pos >= st.text.size()) break;
            if (st.text[st.pos] == ',') {
                ++st.pos;
                v = assign_expr(st);
                continue;
            }
            set_err(st, "arithmetic syntax error in expression", st.pos);
        }
    } else {
        skip_blanks(st);
        if (!failed(st) && st.pos < st.text.size()) set_err(st, "expecting EOF", st.pos);
        // This text serves to make failed() true; what is printed is built in report() from
        // bad_number.
        if (!st.bad_number.empty()) {
            // An illegal number turns any outcome into a failure.
            if (st.err_msg.empty()) st.err_msg = "Illegal number";
        }
    }
    if (failed(st)) {
        report(st, prefix);
        return false;
    }
    *out = v;
    return true;
}

} // namespace kivosh
