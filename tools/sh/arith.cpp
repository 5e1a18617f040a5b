// Integer arithmetic of `$(( ))`, `(( ))`, `let`, subscripts and integer variables: a recursive
// descent over the text with the bash and POSIX grammars, 64-bit wrapping values and the first
// error reported once. Entry points: arith_eval, arith_parse_based.
// Covered by tools/sh/test/arith_test.cpp.
#include <cstring>
#include <string>

#include "tools/sh/expand.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// Nesting of variable texts evaluated as expressions (bash): a variable whose value names
// itself would otherwise recurse without end.
constexpr int kMax_Var_Depth = 33;
// Parenthesis and operator nesting of one expression; deeper text is refused instead of
// overflowing the stack on hostile input.
constexpr int kMax_Nesting_Depth = 1000;

// Marks an error whose message the variable layer has already written.
constexpr const char* kReported = "\x01";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

struct Var_Ref {
    std::string_view name;
    std::string_view subscript;
    bool has_subscript = false;
    size_t start = 0;
};

struct Arith_State {
    Shell* shell = nullptr;
    std::string_view text;
    size_t pos = 0;
    std::string err_msg;
    int no_eval = 0;
    std::string bad_number;
    bool bash = false;
    int64_t err_pos = 0;
    int depth = 0;   // variable texts
    int nesting = 0; // recursion of the grammar
};

int64_t assign_expr(Arith_State& st);

bool failed(const Arith_State& st) { return !st.err_msg.empty(); }

void set_err(Arith_State& st, const char* msg, size_t pos) {
    if (!st.err_msg.empty()) return;
    st.err_msg = msg;
    st.err_pos = int64_t(pos);
}

void skip_blanks(Arith_State& st) {
    while (st.pos < st.text.size() && is_blank(st.text[st.pos])) ++st.pos;
}

bool at(const Arith_State& st, std::string_view tok) {
    size_t p = st.pos;
    if (p >= st.text.size() || st.text[p] != tok[0]) return false;
    return tok.size() == 1 || st.text.substr(p, tok.size()) == tok;
}

// Skips blanks and consumes tok when the text continues with it.
bool token(Arith_State& st, std::string_view tok) {
    skip_blanks(st);
    if (!at(st, tok)) return false;
    st.pos += tok.size();
    return true;
}

struct Nest_Guard {
    Arith_State& st;
    bool ok;
    explicit Nest_Guard(Arith_State& s) : st(s) {
        ok = ++st.nesting <= kMax_Nesting_Depth;
        if (!ok) set_err(st, "expression nested too deeply", st.pos);
    }
    ~Nest_Guard() { --st.nesting; }
};

size_t scan_name(std::string_view t, size_t i) {
    if (i >= t.size() || !is_alpha(t[i])) return i;
    while (i < t.size() && is_alnum(t[i])) ++i;
    return i;
}

// A variable reference at the current position (after blanks): a name, and in bash rules an
// optional subscript. False when there is none (position unchanged).
bool var_ref(Arith_State& st, Var_Ref* ref) {
    size_t start = st.pos;
    size_t e = scan_name(st.text, start);
    if (e == start) return false;
    ref->start = start;
    ref->name = st.text.substr(start, e - start);
    ref->has_subscript = false;
    st.pos = e;
    if (st.bash && e < st.text.size() && st.text[e] == '[') {
        int depth = 0;
        size_t i = e;
        for (; i < st.text.size(); ++i) {
            if (st.text[i] == '[') ++depth;
            else if (st.text[i] == ']' && --depth == 0) break;
        }
        if (i >= st.text.size()) {
            set_err(st, "bad array subscript", e);
            return true;
        }
        ref->subscript = st.text.substr(e + 1, i - e - 1);
        ref->has_subscript = true;
        st.pos = i + 1;
    }
    return true;
}

int64_t value_of_text(Arith_State& st, std::string_view text, size_t ref_pos);

int64_t var_value(Arith_State& st, const Var_Ref& ref) {
    Shell& sh = *st.shell;
    if (st.bash) {
        std::string v;
        bool have = false;
        if (!ref.has_subscript) have = dynamic_var(sh, ref.name, &v);
        if (!have) {
            if (ref.has_subscript) {
                if (!elem_get(sh, ref.name, ref.subscript, &v)) v.clear();
            } else if (!var_lookup(sh, ref.name, &v)) {
                v.clear();
            }
        }
        return value_of_text(st, v, ref.start);
    }
    std::string v;
    if (!var_lookup(sh, ref.name, &v)) v.clear();
    size_t b = 0, e = v.size();
    while (b < e && is_blank(v[b])) ++b;
    while (e > b && is_blank(v[e - 1])) --e;
    std::string_view t(v.data() + b, e - b);
    if (t.empty()) return 0;
    int64_t n = 0;
    if (arith_parse_int(t, &n)) return n;
    if (st.err_msg.empty() && st.bad_number.empty()) st.bad_number.assign(t);
    return 0;
}

void store(Arith_State& st, const Var_Ref& ref, int64_t value) {
    if (st.no_eval > 0) return;
    Shell& sh = *st.shell;
    std::string text = int_text(value);
    bool ok = ref.has_subscript ? elem_assign(sh, ref.name, ref.subscript, false, text)
                                : var_set(sh, ref.name, text, false);
    if (!ok) set_err(st, kReported, st.pos);
}

int64_t apply_op(Arith_State& st, std::string_view op, int64_t a, int64_t b) {
    uint64_t ua = uint64_t(a), ub = uint64_t(b);
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    if (op == ">=") return a >= b;
    if (op == "|") return a | b;
    if (op == "^") return a ^ b;
    if (op == "&") return a & b;
    if (op == "<<") return int64_t(ua << (ub & 63));
    if (op == ">>") return a >> (ub & 63);
    if (op == "+") return int64_t(ua + ub);
    if (op == "-") return int64_t(ua - ub);
    if (op == "*") return int64_t(ua * ub);
    if (op == "/" || op == "%") {
        if (b == 0) {
            if (st.no_eval == 0) set_err(st, "division by zero", st.pos);
            return 0;
        }
        if (b == -1) return op == "/" ? int64_t(0 - ua) : 0;
        return op == "/" ? a / b : a % b;
    }
    return 0;
}

int64_t unary(Arith_State& st);

int64_t power(Arith_State& st) {
    Nest_Guard g(st);
    if (!g.ok) return 0;
    int64_t base = unary(st);
    if (failed(st)) return 0;
    if (!token(st, "**")) return base;
    size_t after = st.pos;
    int64_t exp = power(st);
    if (failed(st)) return 0;
    if (exp < 0) {
        set_err(st, "exponent less than 0", after);
        return 0;
    }
    uint64_t result = 1, b = uint64_t(base);
    for (uint64_t e = uint64_t(exp); e; e >>= 1) {
        if (e & 1) result *= b;
        b *= b;
    }
    return int64_t(result);
}

// The binary operator at the position and its level (0 loosest: || && | ^ & ==/!= </<=/>/>=
// <</>> +/- */%//), or the empty text. An operator followed by "=" is an assignment and no binary
// operator; in bash rules ++, -- and ** are not either.
std::string_view binary_op(const Arith_State& st, int* level) {
    size_t p = st.pos, n = st.text.size();
    if (p >= n) return {};
    char c = st.text[p];
    char next = p + 1 < n ? st.text[p + 1] : 0;
    char third = p + 2 < n ? st.text[p + 2] : 0;
    auto op = [&](std::string_view text, int l) {
        *level = l;
        return text;
    };
    switch (c) {
    case '|': return next == '|' ? op("||", 0) : next == '=' ? "" : op("|", 2);
    case '&': return next == '&' ? op("&&", 1) : next == '=' ? "" : op("&", 4);
    case '^': return next == '=' ? "" : op("^", 3);
    case '=': return next == '=' ? op("==", 5) : "";
    case '!': return next == '=' ? op("!=", 5) : "";
    case '<':
        if (next == '<') return third == '=' ? "" : op("<<", 7);
        return next == '=' ? op("<=", 6) : op("<", 6);
    case '>':
        if (next == '>') return third == '=' ? "" : op(">>", 7);
        return next == '=' ? op(">=", 6) : op(">", 6);
    case '+':
    case '-':
    case '*':
        if (next == '=' || (st.bash && next == c)) return {};
        return op(st.text.substr(p, 1), c == '*' ? 9 : 8);
    case '/':
    case '%': return next == '=' ? "" : op(st.text.substr(p, 1), 9);
    default: return {};
    }
}

// Operators of `min_level` and tighter, by precedence climbing: one call per operand instead of
// one per level.
int64_t binary(Arith_State& st, int min_level) {
    Nest_Guard g(st);
    if (!g.ok) return 0;
    int64_t left = st.bash ? power(st) : unary(st);
    for (;;) {
        if (failed(st)) return 0;
        skip_blanks(st);
        int level = 0;
        std::string_view op = binary_op(st, &level);
        if (op.empty() || level < min_level) return left;
        st.pos += op.size();
        if (op == "&&" || op == "||") {
            bool decided = op == "&&" ? left == 0 : left != 0;
            if (decided) ++st.no_eval;
            int64_t right = binary(st, level + 1);
            if (decided) --st.no_eval;
            if (failed(st)) return 0;
            left = op == "&&" ? (left != 0 && right != 0) : (left != 0 || right != 0);
            continue;
        }
        size_t after_op = st.pos;
        int64_t right = binary(st, level + 1);
        if (failed(st)) return 0;
        if (st.bash && (op == "/" || op == "%") && right == 0 && st.no_eval == 0) {
            size_t p = after_op;
            while (p < st.text.size() && st.text[p] == ' ') ++p;
            set_err(st, "division by 0", p);
            return 0;
        }
        left = apply_op(st, op, left, right);
    }
}

int64_t ternary(Arith_State& st) {
    Nest_Guard g(st);
    if (!g.ok) return 0;
    int64_t cond = binary(st, 0);
    if (failed(st)) return 0;
    if (!token(st, "?")) return cond;
    if (cond != 0) {
        int64_t a = assign_expr(st);
        if (failed(st)) return 0;
        if (!token(st, ":")) {
            set_err(st, "expecting ':'", st.pos);
            return 0;
        }
        ++st.no_eval;
        ternary(st);
        --st.no_eval;
        return failed(st) ? 0 : a;
    }
    ++st.no_eval;
    assign_expr(st);
    --st.no_eval;
    if (failed(st)) return 0;
    if (!token(st, ":")) {
        set_err(st, "expecting ':'", st.pos);
        return 0;
    }
    return ternary(st);
}

int64_t assign_expr(Arith_State& st) {
    Nest_Guard g(st);
    if (!g.ok) return 0;
    size_t save = st.pos;
    skip_blanks(st);
    Var_Ref ref;
    if (!var_ref(st, &ref)) {
        st.pos = save;
        return ternary(st);
    }
    if (failed(st)) return 0;
    skip_blanks(st);
    static constexpr std::string_view ops[] = {
        "<<=", ">>=", "*=", "/=", "%=", "+=", "-=", "&=", "^=", "|=", "="};
    std::string_view op;
    for (std::string_view cand : ops) {
        if (!at(st, cand)) continue;
        if (cand == "=" && at(st, "==")) continue;
        op = cand;
        break;
    }
    if (op.empty()) {
        st.pos = save;
        return ternary(st);
    }
    st.pos += op.size();
    size_t after_op = st.pos;
    int64_t rhs = assign_expr(st);
    if (failed(st)) return 0;
    int64_t value = rhs;
    if (op != "=") {
        int64_t cur = var_value(st, ref);
        if (failed(st)) return 0;
        std::string_view bin = op.substr(0, op.size() - 1);
        if (st.bash && (bin == "/" || bin == "%") && rhs == 0 && st.no_eval == 0) {
            set_err(st, "division by 0", after_op);
            return 0;
        }
        value = apply_op(st, bin, cur, rhs);
        if (failed(st)) return 0;
    }
    store(st, ref, value);
    return failed(st) ? 0 : value;
}

int64_t number(Arith_State& st) {
    size_t start = st.pos;
    size_t i = start;
    while (i < st.text.size()) {
        char c = st.text[i];
        if (is_alnum(c) && (c != '_' || st.bash)) ++i;
        else if (st.bash && (c == '#' || c == '@')) ++i;
        else break;
    }
    std::string_view tok = st.text.substr(start, i - start);
    st.pos = i;
    int64_t v = 0;
    if (st.bash ? arith_parse_based(tok, &v) : arith_parse_int(tok, &v)) return v;
    set_err(st, st.bash ? "value too great for base" : "expecting EOF", start);
    return 0;
}

int64_t unary(Arith_State& st) {
    Nest_Guard g(st);
    if (!g.ok) return 0;
    skip_blanks(st);
    if (st.pos >= st.text.size()) {
        set_err(st, st.bash ? "arithmetic syntax error: operand expected" : "expecting primary",
                st.pos);
        return 0;
    }
    if (st.bash && (at(st, "++") || at(st, "--"))) {
        size_t save = st.pos;
        bool inc = st.text[st.pos] == '+';
        st.pos += 2;
        skip_blanks(st);
        Var_Ref ref;
        if (var_ref(st, &ref)) {
            if (failed(st)) return 0;
            int64_t v = var_value(st, ref);
            if (failed(st)) return 0;
            v = int64_t(uint64_t(v) + (inc ? 1 : uint64_t(-1)));
            store(st, ref, v);
            return failed(st) ? 0 : v;
        }
        // No variable: two signs of their own.
        st.pos = save;
    }
    char c = st.text[st.pos];
    switch (c) {
    case '!': {
        ++st.pos;
        int64_t v = unary(st);
        return failed(st) ? 0 : v == 0;
    }
    case '-': {
        ++st.pos;
        int64_t v = unary(st);
        return failed(st) ? 0 : int64_t(0 - uint64_t(v));
    }
    case '+': ++st.pos; return unary(st);
    case '~': {
        ++st.pos;
        int64_t v = unary(st);
        return failed(st) ? 0 : ~v;
    }
    case '(': {
        ++st.pos;
        int64_t v = assign_expr(st);
        if (failed(st)) return 0;
        if (!token(st, ")")) {
            set_err(st, "expecting ')'", st.pos);
            return 0;
        }
        return v;
    }
    default: break;
    }
    if (is_digit(c)) return number(st);
    Var_Ref ref;
    if (!st.bash) {
        size_t e = scan_name(st.text, st.pos);
        if (e == st.pos) {
            set_err(st, "expecting primary", st.pos);
            return 0;
        }
        ref.name = st.text.substr(st.pos, e - st.pos);
        ref.start = st.pos;
        st.pos = e;
        return var_value(st, ref);
    }
    if (!var_ref(st, &ref)) {
        set_err(st, "arithmetic syntax error: operand expected", st.pos);
        return 0;
    }
    if (failed(st)) return 0;
    int64_t v = var_value(st, ref);
    if (failed(st)) return 0;
    size_t after = st.pos;
    skip_blanks(st);
    if (at(st, "++") || at(st, "--")) {
        bool inc = st.text[st.pos] == '+';
        st.pos += 2;
        store(st, ref, int64_t(uint64_t(v) + (inc ? 1 : uint64_t(-1))));
        return failed(st) ? 0 : v;
    }
    st.pos = after;
    return v;
}

// bash: a variable's text is a number, or an expression evaluated in its turn.
int64_t value_of_text(Arith_State& st, std::string_view text, size_t ref_pos) {
    size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    if (t.empty()) return 0;
    int64_t v = 0;
    if (arith_parse_based(t, &v)) return v;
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
    inner.nesting = st.nesting;
    v = assign_expr(inner);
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
            st.err_pos = int64_t(ref_pos);
        }
        return 0;
    }
    return v;
}

void report(Arith_State& st, std::string_view prefix) {
    Shell& sh = *st.shell;
    if (st.err_msg != kReported) {
        if (st.bash) {
            std::string_view expr = st.text;
            if (!prefix.empty())
                while (!expr.empty() && is_blank(expr.front())) expr.remove_prefix(1);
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
        if (prefix.empty()) {
            sh.expand_error = true;
            sh.status = 1;
            sh.ctl = Ctl_Abandon;
        }
    } else {
        sh.expand_error = true;
        sh.status = 2;
        if (!sh.interactive) sh.ctl = Ctl_Exit;
    }
}

} // namespace

bool arith_parse_based(std::string_view t, int64_t* out) {
    size_t hash = t.find('#', 1);
    if (t.empty() || hash == std::string_view::npos) return arith_parse_int(t, out);
    std::string_view base_text = t.substr(0, hash), digits = t.substr(hash + 1);
    int64_t base = 0;
    for (char c : base_text) {
        if (!is_digit(c)) return false;
        base = base * 10 + (c - '0');
        if (base > 64) return false;
    }
    if (base < 2 || digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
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

bool arith_eval(Shell& sh, std::string_view expr, std::string_view prefix, int64_t* out) {
    *out = 0;
    if (sh.ksh_mode) {
        Ksh_Num n;
        if (!ksh_arith_eval(sh, expr, prefix, &n)) return false;
        if (!n.is_float) {
            *out = n.ival;
            return true;
        }
        double f = n.fval;
        bool bad = f != f || f == 1.0 / 0.0 || f == -1.0 / 0.0;
        if (!prefix.empty() && (bad || (f != 0 && int64_t(f) == 0))) *out = 1;
        else if (bad) *out = 0;
        else if (f >= 9.2233720368547758e18) *out = INT64_MAX;
        else if (f <= -9.2233720368547758e18) *out = INT64_MIN;
        else *out = int64_t(f);
        return true;
    }
    Arith_State st;
    st.shell = &sh;
    st.text = expr;
    st.bash = sh.bash_mode;
    st.err_pos = st.bash ? -1 : 0;
    int64_t v = assign_expr(st);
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
