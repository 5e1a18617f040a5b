// ksh arithmetic: values are 64-bit integers or doubles, with ksh number literals (BASE#DIGITS,
// hexadecimal, octal after a leading 0, decimals, fractions and exponents), inf and nan, and
// the math functions. The grammar is the one the integer evaluator uses (arith_grammar.h) with
// ksh's rules. Entry points: ksh_arith_eval, num_text. Covered by tools/sh/test/ksh_test.cpp and
// the ksh case table.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "base/text.h"
#include "tools/sh/arith_grammar.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// Nesting of variable texts evaluated as expressions; a variable naming itself would
// otherwise recurse without end.
constexpr int kMax_Text_Depth = 65;
// Arguments a math function takes at most.
constexpr int kMax_Args = 4;
// Marks set -u's error for an unset name, already written.
constexpr const char* kUnbound = "\x02";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

Ksh_Num num_int(int64_t i) { return Ksh_Num{i, 0, false}; }
Ksh_Num num_float(double f) { return Ksh_Num{0, f, true}; }
double as_double(const Ksh_Num& n) { return n.is_float ? n.fval : double(n.ival); }
// Converting a double outside the int64 range is undefined in C++, so the special cases come
// first: NaN and the infinities give 0, and larger magnitudes are clamped. The bound is 2^63,
// because INT64_MAX itself has no exact double. 1e19 gives INT64_MAX, and -2.7 is cut towards zero
// to -2.
int64_t as_int(const Ksh_Num& n) {
    if (!n.is_float) return n.ival;
    if (std::isnan(n.fval) || std::isinf(n.fval)) return 0;
    if (n.fval >= 9.2233720368547758e18) return INT64_MAX;
    if (n.fval <= -9.2233720368547758e18) return INT64_MIN;
    return int64_t(n.fval);
}
// NaN counts as true, since it compares unequal to 0.
bool truth(const Ksh_Num& n) { return n.is_float ? n.fval != 0 : n.ival != 0; }

// ---- the C math library ----

// The math library is opened the first time a fractional operation needs it: most scripts
// never compute with fractions, and loading it would cost every start of the shell.
enum Libm_Fn {
    // The order must match kLibm_Names, because the id is the index into the names.
    M_acos,
    M_acosh,
    M_asin,
    M_asinh,
    M_atan,
    M_atan2,
    M_atanh,
    M_ceil,
    M_cos,
    M_exp,
    M_exp2,
    M_floor,
    M_fmax,
    M_fmin,
    M_fmod,
    M_ldexp,
    M_log,
    M_log2,
    M_nearbyint,
    M_nextafter,
    M_nexttoward,
    M_pow,
    M_remainder,
    M_round,
    M_scalbn,
    M_sin,
    M_sqrt,
    M_tanh,
    M_trunc,
    M_Count
};
// Twelve bytes hold the longest name, "nexttoward", with its terminator. A longer name needs a
// wider row.
constexpr char kLibm_Names[M_Count][12] = {
    "acos",   "acosh", "asin",      "asinh",     "atan",       "atan2", "atanh",     "ceil",
    "cos",    "exp",   "exp2",      "floor",     "fmax",       "fmin",  "fmod",      "ldexp",
    "log",    "log2",  "nearbyint", "nextafter", "nexttoward", "pow",   "remainder", "round",
    "scalbn", "sin",   "sqrt",      "tanh",      "trunc",
};
#ifdef KIVOSH_STATIC_LIBC
// A program with the C library inside it cannot load the shared math library; it carries the
// static one's functions instead, in the order of the names above.
using F1 = double (*)(double);
using F2 = double (*)(double, double);
// The overload is picked by the pointer's type. The casts in libm_fn are needed because <cmath>
// also declares float and long double forms of these names, and the cast selects the double one.
void* fn_address(F1 f) { return reinterpret_cast<void*>(f); }
void* fn_address(F2 f) { return reinterpret_cast<void*>(f); }
void* fn_address(double (*f)(double, int)) { return reinterpret_cast<void*>(f); }
void* fn_address(double (*f)(double, long double)) { return reinterpret_cast<void*>(f); }
// Addresses made by the code, not read from a table the start would have to relocate.
void* libm_fn(Libm_Fn id) {
    using I = double (*)(double, int);
    switch (id) {
    case M_acos: return fn_address(F1(::acos));
    case M_acosh: return fn_address(F1(::acosh));
    case M_asin: return fn_address(F1(::asin));
    case M_asinh: return fn_address(F1(::asinh));
    case M_atan: return fn_address(F1(::atan));
    case M_atan2: return fn_address(F2(::atan2));
    case M_atanh: return fn_address(F1(::atanh));
    case M_ceil: return fn_address(F1(::ceil));
    case M_cos: return fn_address(F1(::cos));
    case M_exp: return fn_address(F1(::exp));
    case M_exp2: return fn_address(F1(::exp2));
    case M_floor: return fn_address(F1(::floor));
    case M_fmax: return fn_address(F2(::fmax));
    case M_fmin: return fn_address(F2(::fmin));
    case M_fmod: return fn_address(F2(::fmod));
    case M_ldexp: return fn_address(I(::ldexp));
    case M_log: return fn_address(F1(::log));
    case M_log2: return fn_address(F1(::log2));
    case M_nearbyint: return fn_address(F1(::nearbyint));
    case M_nextafter: return fn_address(F2(::nextafter));
    case M_nexttoward:
        return fn_address(static_cast<double (*)(double, long double)>(::nexttoward));
    case M_pow: return fn_address(F2(::pow));
    case M_remainder: return fn_address(F2(::remainder));
    case M_round: return fn_address(F1(::round));
    case M_scalbn: return fn_address(I(::scalbn));
    case M_sin: return fn_address(F1(::sin));
    case M_sqrt: return fn_address(F1(::sqrt));
    case M_tanh: return fn_address(F1(::tanh));
    case M_trunc: return fn_address(F1(::trunc));
    case M_Count: break;
    }
    return nullptr;
}

// Anything not null: the functions are always there.
void* libm_lib() { return reinterpret_cast<void*>(&libm_fn); }
#else
// Addresses found so far. Null means either not looked up yet or not found, so a missing function
// is looked up again on each use.
std::atomic<void*> g_libm[M_Count];

// The static local is set once, also when threads race to it. A failed dlopen leaves null for the
// rest of the process and is not retried.
void* libm_lib() {
    static void* lib = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    return lib;
}

// Two threads may both find the slot empty, but dlsym gives both the same address, so it does not
// matter whose store comes last.
void* libm_fn(Libm_Fn id) {
    void* p = g_libm[id].load(std::memory_order_acquire);
    if (!p) {
        void* lib = libm_lib();
        p = lib ? dlsym(lib, kLibm_Names[id]) : nullptr;
        g_libm[id].store(p, std::memory_order_release);
    }
    return p;
}
#endif

// A function the library lacks gives NaN; `call` has already refused to run without it.
double m1(Libm_Fn id, double x) {
    // The cast must match the C signature behind the id; nothing checks it. Pass m1 only ids of
    // functions taking one double, m2 those taking two, and m_int those taking a double and an
    // int.
    auto f = reinterpret_cast<double (*)(double)>(libm_fn(id));
    return f ? f(x) : NAN;
}
double m2(Libm_Fn id, double x, double y) {
    auto f = reinterpret_cast<double (*)(double, double)>(libm_fn(id));
    return f ? f(x, y) : NAN;
}
double m_int(Libm_Fn id, double x, int n) {
    auto f = reinterpret_cast<double (*)(double, int)>(libm_fn(id));
    return f ? f(x, n) : NAN;
}
double m_nexttoward(double x, long double y) {
    auto f = reinterpret_cast<double (*)(double, long double)>(libm_fn(M_nexttoward));
    return f ? f(x, y) : NAN;
}

// Both views point into the text being evaluated, so a Ref must not outlive it. The subscript is
// the raw text between the brackets, not yet evaluated; has_subscript tells `a[]` from plain `a`.
struct Ref {
    std::string_view name, subscript;
    bool has_subscript = false;
};

// The object handed to the grammar functions. It holds the reading position and the first error,
// and supplies ksh's choices and value operations. Each variable text evaluated as an expression
// gets a State of its own, so the outer position is left alone.
struct State {
    using Value = Ksh_Num;
    using Ref = kivosh::Ref;

    Shell* shell = nullptr;
    std::string_view text;
    size_t pos = 0;
    // Empty means no failure, so a message passed to fail must not be empty.
    std::string err;
    // Above 0 the text is still parsed, but without effects: ref_value reads no variable, store
    // writes none, and apply does not report an integer division by zero.
    int no_eval = 0;
    // How many variable texts deep this evaluation is; value_of_text stops it before
    // kMax_Text_Depth.
    int depth = 0;
    int nesting = 0;

    bool failed() const { return !err.empty(); }
    // The first message wins, so what fails later while the calls unwind cannot hide the cause.
    void fail(const char* msg) {
        if (err.empty()) err = msg;
    }
    void error(arith::Err e) {
        switch (e) {
        case arith::Err::Nesting: fail("expression nested too deeply"); break;
        case arith::Err::Operand_Expected: fail("more tokens expected"); break;
        case arith::Err::Colon_Expected: fail("':' expected"); break;
        case arith::Err::Paren_Expected: fail("')' expected"); break;
        case arith::Err::Needs_Variable: fail("assignment requires a variable"); break;
        }
    }
    static bool blank(char c) { return is_blank(c); }
    static bool pow_op() { return true; }
    // The postfix forms are read by operand() itself, right after the variable's name.
    static arith::Incdec incdec() { return arith::Incdec::Prefix; }
    static bool logic_assign_blocks() { return true; }
    static bool pow_assign() { return true; }
    static bool comma_in_parens() { return true; }

    static Ksh_Num zero() { return num_int(0); }
    static bool truth(const Ksh_Num& n) { return kivosh::truth(n); }
    static Ksh_Num from_bool(bool b) { return num_int(b); }
    // The integer is negated as unsigned, because negating INT64_MIN as signed would overflow;
    // here it wraps to itself.
    static Ksh_Num negate(const Ksh_Num& v) {
        return v.is_float ? num_float(-v.fval) : num_int(int64_t(0 - uint64_t(v.ival)));
    }
    static Ksh_Num bit_not(const Ksh_Num& v) { return num_int(~as_int(v)); }
    // Adding uint64_t(-1) subtracts 1 modulo 2^64. Both directions wrap instead of overflowing:
    // INT64_MAX stepped up becomes INT64_MIN.
    static Ksh_Num step(const Ksh_Num& v, bool inc) {
        return v.is_float ? num_float(v.fval + (inc ? 1 : -1))
                          : num_int(int64_t(uint64_t(v.ival) + (inc ? 1 : uint64_t(-1))));
    }
    Ksh_Num apply(arith::Op op, const Ksh_Num& a, const Ksh_Num& b, size_t, bool);
    Ksh_Num power(const Ksh_Num& base, const Ksh_Num& exp, size_t) {
        return apply(arith::Op::Pow, base, exp, 0, false);
    }
    bool ref(Ref* r);
    Ksh_Num get(const Ref& r);
    void put(const Ref& r, const Ksh_Num& n);
    Ksh_Num operand();
};

bool failed(const State& st) { return st.failed(); }
void fail(State& st, const char* msg) { st.fail(msg); }
void blanks(State& st) { arith::skip_blanks(st); }
bool at(const State& st, std::string_view tok) { return arith::at(st, tok); }
bool take(State& st, std::string_view tok) { return arith::token(st, tok); }

// A number literal at text[pos]; false when there is none. `*len` gets its length.
bool ksh_number(std::string_view t, size_t pos, Ksh_Num* out, size_t* len) {
    // A sign is not part of the literal, and what follows it is not checked: `12abc` gives 12 with
    // a length of 2. The caller must look at the rest.
    size_t i = pos, n = t.size();
    if (i >= n || !(is_digit(t[i]) || t[i] == '.')) return false;
    // BASE#DIGITS
    size_t d = i;
    while (d < n && is_digit(t[d])) ++d;
    if (d > i && d < n && t[d] == '#') {
        int64_t base = 0;
        // The cap at 100 keeps a long run of digits from overflowing, and 100 is still outside the
        // range tested next.
        for (size_t k = i; k < d; ++k) base = std::min<int64_t>(base * 10 + (t[k] - '0'), 100);
        if (base < 2 || base > 64) return false;
        uint64_t v = 0;
        size_t k = d + 1;
        for (; k < n; ++k) {
            char c = t[k];
            int64_t dv;
            // Up to base 36 both letter cases mean the same digit: 16#fF is 15 * 16 + 15 = 255.
            // Above 36 the capitals follow the small letters as 36 to 61, so 64#A is 36 while 64#a
            // is 10.
            if (is_digit(c)) dv = c - '0';
            else if (c >= 'a' && c <= 'z') dv = c - 'a' + 10;
            else if (c >= 'A' && c <= 'Z') dv = base > 36 ? c - 'A' + 36 : c - 'A' + 10;
            else if (c == '@') dv = 62;
            else if (c == '_') dv = 63;
            else break;
            // A digit the base does not have ends the literal without an error here: 2#102 reads
            // `2#10` as 2 and leaves the last `2` to the caller.
            if (dv >= base) break;
            // Unsigned arithmetic wraps at 64 bits, so 16#ffffffffffffffff comes out as -1.
            v = v * uint64_t(base) + uint64_t(dv);
        }
        if (k == d + 1) return false;
        *out = num_int(int64_t(v));
        *len = k - pos;
        return true;
    }
    if (t[i] == '0' && i + 1 < n && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        size_t k = i + 2;
        uint64_t v = 0;
        while (k < n && std::isxdigit((unsigned char)t[k])) {
            char c = t[k++];
            // `c | 32` turns a capital letter into its small one, so `F` and `f` both give 15.
            v = v * 16 + uint64_t(is_digit(c) ? c - '0' : (c | 32) - 'a' + 10);
        }
        if (k == i + 2) return false;
        *out = num_int(int64_t(v));
        *len = k - pos;
        return true;
    }
    size_t k = d;
    bool is_float = false;
    if (k < n && t[k] == '.') {
        // Digits may be missing on one side of the point: `5.` and `.5` are both fractions.
        size_t f = k + 1;
        while (f < n && is_digit(t[f])) ++f;
        if (f == k + 1 && k == i) return false; // a lone `.`
        k = f;
        is_float = true;
    }
    // The exponent is taken only when a digit follows it, after an optional sign. In `2e` the
    // literal is just `2`, and the `e` stays unread.
    if (k > i && k < n && (t[k] == 'e' || t[k] == 'E')) {
        size_t e = k + 1;
        if (e < n && (t[e] == '+' || t[e] == '-')) ++e;
        if (e < n && is_digit(t[e])) {
            while (e < n && is_digit(t[e])) ++e;
            k = e;
            is_float = true;
        }
    }
    if (k == i) return false;
    // strtod needs a terminated string, which a view into the text does not give.
    std::string lit(t.substr(i, k - i));
    // A whole number of two or more digits that starts with 0 is octal (an 8 or 9 in it makes
    // no number; it wraps at 64 bits); a decimal past the 64-bit range is a fraction's value.
    bool octal = !is_float && lit.size() >= 2 && lit[0] == '0';
    // Examples: `017` is 1 * 8 + 7 = 15, `08` is no number, and a single `0` is plain decimal.
    // 9223372036854775808 is one past INT64_MAX and becomes a double.
    uint64_t v = 0;
    bool big = false;
    for (size_t c = 0; c < lit.size() && !is_float; ++c) {
        if (octal) {
            if (lit[c] > '7') return false;
            v = v * 8 + uint64_t(lit[c] - '0');
            continue;
        }
        // After an overflow v is meaningless, but `big` stays set and the value is then taken from
        // the text by strtod.
        big |= __builtin_mul_overflow(v, uint64_t(10), &v);
        big |= __builtin_add_overflow(v, uint64_t(lit[c] - '0'), &v);
    }
    if (!octal && (is_float || big || v > uint64_t(INT64_MAX)))
        *out = num_float(std::strtod(lit.c_str(), nullptr));
    else *out = num_int(int64_t(v));
    *len = k - pos;
    return true;
}

// Reads a name and an optional subscript. True does not mean success: an unclosed bracket also
// returns true, with the error set, so callers must check failed(). On false only blanks have been
// passed.
bool read_ref(State& st, Ref* r) {
    blanks(st);
    size_t s = st.pos;
    // A point followed by a digit starts a fraction such as `.5`, not a name, although names may
    // begin with a point.
    if (s >= st.text.size() || !is_name_start(st.text[s]) ||
        (st.text[s] == '.' && s + 1 < st.text.size() && is_digit(st.text[s + 1])))
        return false;
    size_t e = s;
    while (e < st.text.size() && is_name_char(st.text[e])) ++e;
    r->name = st.text.substr(s, e - s);
    r->has_subscript = false;
    st.pos = e;
    if (e < st.text.size() && st.text[e] == '[') {
        // Brackets are counted so that a subscript may hold another one: for `a[b[1]]` the
        // subscript is `b[1]`.
        int depth = 0;
        size_t i = e;
        for (; i < st.text.size(); ++i) {
            if (st.text[i] == '[') ++depth;
            else if (st.text[i] == ']' && --depth == 0) break;
        }
        if (i >= st.text.size()) {
            fail(st, "bad array subscript");
            return true;
        }
        r->subscript = st.text.substr(e + 1, i - e - 1);
        r->has_subscript = true;
        st.pos = i + 1;
    }
    return true;
}

// Declared ahead because ref_value and value_of_text call each other: a variable's text may name
// further variables.
Ksh_Num value_of_text(State& st, std::string_view text);

Ksh_Num ref_value(State& st, const Ref& r) {
    if (st.no_eval > 0) return Ksh_Num{}; // a branch not taken reads nothing
    Shell& sh = *st.shell;
    std::string v;
    if (r.has_subscript) {
        // A missing element counts as empty text, which value_of_text turns into 0. The nounset
        // option is tested only for names without a subscript.
        if (!elem_get(sh, r.name, r.subscript, &v)) v.clear();
    } else if (!dynamic_var(sh, r.name, &v) && !var_lookup(sh, r.name, &v)) {
        if (sh.opt.nounset) {
            shell_error(sh, "%.*s: parameter not set", int(r.name.size()), r.name.data());
            // The message has just been written, so the marker takes its place in err. It passes
            // up through value_of_text to ksh_arith_eval, which then prints nothing more.
            fail(st, kUnbound);
            return Ksh_Num{};
        }
        v.clear();
    }
    // The text may be a whole expression: with x='1+2', reading x gives 3.
    Ksh_Num n = value_of_text(st, v);
    // A float variable holds a float, also when its text reads as a whole number ("7"): its
    // arithmetic is done in doubles (float y=7; (( y /= 2 )) gives 3.5).
    const Var* var = var_find(sh, r.name);
    if (!n.is_float && var && var->float_kind != Float_Kind::None) n = num_float(double(n.ival));
    return n;
}

// The value goes to the variable as text, so a double keeps 15 significant digits: 1.0/3 is stored
// as 0.333333333333333.
void store(State& st, const Ref& r, const Ksh_Num& n) {
    if (st.no_eval > 0) return;
    Shell& sh = *st.shell;
    std::string text = num_text(n);
    // The variable layer says why it refused (a read-only name, a bad subscript); the
    // expression then fails with its own words.
    bool ok = r.has_subscript ? elem_assign(sh, r.name, r.subscript, false, text)
                              : var_set(sh, r.name, text, false);
    if (!ok) fail(st, "cannot assign");
}
bool State::ref(Ref* r) { return read_ref(*this, r); }
Ksh_Num State::get(const Ref& r) { return ref_value(*this, r); }
void State::put(const Ref& r, const Ksh_Num& n) { store(*this, r, n); }

// Bit operations always work on integers, cutting a float operand. For the rest, one float operand
// is enough to make the operation a float one; comparisons still return an integer 0 or 1.
Ksh_Num State::apply(arith::Op op, const Ksh_Num& a, const Ksh_Num& b, size_t, bool) {
    using arith::Op;
    bool fl = a.is_float || b.is_float;
    switch (op) {
    case Op::Bit_And:
    case Op::Bit_Or:
    case Op::Bit_Xor:
    case Op::Shl:
    case Op::Shr: {
        int64_t x = as_int(a), y = as_int(b);
        if (op == Op::Bit_And) return num_int(x & y);
        if (op == Op::Bit_Or) return num_int(x | y);
        if (op == Op::Bit_Xor) return num_int(x ^ y);
        // Shifting by 64 or more, or by a negative count, is undefined in C++, so only the low six
        // bits of the count are used: 1 << 64 shifts by 0 and gives 1.
        if (op == Op::Shl) return num_int(int64_t(uint64_t(x) << (uint64_t(y) & 63)));
        return num_int(x >> (uint64_t(y) & 63));
    }
    case Op::Lt:
    case Op::Gt:
    case Op::Le:
    case Op::Ge:
    case Op::Eq:
    case Op::Ne: {
        // Generic, so that two integers are compared as integers. Above 2^53 neighbouring integers
        // can become the same double and would wrongly compare equal.
        auto compare = [op](auto x, auto y) {
            return op == Op::Lt   ? x < y
                   : op == Op::Gt ? x > y
                   : op == Op::Le ? x <= y
                   : op == Op::Ge ? x >= y
                   : op == Op::Eq ? x == y
                                  : x != y;
        };
        return num_int(fl ? compare(as_double(a), as_double(b)) : compare(a.ival, b.ival));
    }
    default: break;
    }
    if (fl) {
        double x = as_double(a), y = as_double(b);
        if (op == Op::Add) return num_float(x + y);
        if (op == Op::Sub) return num_float(x - y);
        if (op == Op::Mul) return num_float(x * y);
        // A float division by zero is no error; it gives an infinity or NaN, unlike the integer
        // division below.
        if (op == Op::Div) return num_float(x / y);
        // Only `%` and `**` get this far, so the four basic operations on doubles never load the
        // library.
        if (!libm_lib()) {
            fail("the math library cannot be loaded");
            return num_int(0);
        }
        if (op == Op::Mod) return num_float(m2(M_fmod, x, y));
        return num_float(m2(M_pow, x, y));
    }
    // Unsigned arithmetic makes overflow wrap instead of being undefined.
    uint64_t x = uint64_t(a.ival), y = uint64_t(b.ival);
    if (op == Op::Add) return num_int(int64_t(x + y));
    if (op == Op::Sub) return num_int(int64_t(x - y));
    if (op == Op::Mul) return num_int(int64_t(x * y));
    if (op == Op::Div || op == Op::Mod) {
        if (b.ival == 0) {
            if (no_eval == 0) fail("divide by zero");
            return num_int(0);
        }
        // INT64_MIN / -1 does not fit in 64 bits and can trap on the processor. Negating as
        // unsigned wraps instead, and the remainder by -1 is 0 for any value.
        if (b.ival == -1) return num_int(op == Op::Div ? int64_t(0 - x) : 0);
        return num_int(op == Op::Div ? a.ival / b.ival : a.ival % b.ival);
    }
    // `**`
    if (b.ival < 0) return num_float(m2(M_pow, double(a.ival), double(b.ival)));
    // Power by repeated squaring, one step for each bit of the exponent. For 3 ** 5 the exponent
    // is 101 in binary: r becomes 3, base goes to 9 and then 81, and r ends as 3 * 81 = 243. An
    // exponent of 0 gives 1.
    uint64_t r = 1, base = x;
    for (uint64_t e = y; e; e >>= 1) {
        if (e & 1) r *= base;
        base *= base;
    }
    return num_int(int64_t(r));
}

// ---- math functions ----

// Names held in the rows, not pointed to: the table needs no relocation at start.
struct Math_Fn {
    char name[12];
    int args;
};
// Gives the accepted names and their exact argument counts. A new row also needs its own branch in
// call, or the name ends in "unknown function".
constexpr Math_Fn kFunctions[] = {
    {"abs", 1},       {"fabs", 1},  {"int", 1},       {"trunc", 1},      {"ceil", 1},
    {"floor", 1},     {"round", 1}, {"rint", 1},      {"nearbyint", 1},  {"sqrt", 1},
    {"exp", 1},       {"exp2", 1},  {"log", 1},       {"sin", 1},        {"cos", 1},
    {"tan", 1},       {"asin", 1},  {"acos", 1},      {"atan", 1},       {"tanh", 1},
    {"asinh", 1},     {"acosh", 1}, {"atanh", 1},     {"sinh", 1},       {"cosh", 1},
    {"exp10", 1},     {"expm1", 1}, {"log10", 1},     {"log2", 1},       {"log1p", 1},
    {"logb", 1},      {"ilogb", 1}, {"cbrt", 1},      {"finite", 1},     {"isinf", 1},
    {"isnan", 1},     {"pow", 2},   {"atan2", 2},     {"hypot", 2},      {"fmod", 2},
    {"remainder", 2}, {"fdim", 2},  {"fmax", 2},      {"fmin", 2},       {"copysign", 2},
    {"ldexp", 2},     {"scanb", 2}, {"nextafter", 2}, {"nexttoward", 2}, {"fma", 3},
};

Ksh_Num call(State& st, std::string_view name, const Ksh_Num* a, int count) {
    const Math_Fn* fn = nullptr;
    for (const Math_Fn& f : kFunctions)
        if (std::string_view(f.name) == name) fn = &f;
    // An unknown name is held to one argument, so `foo(1, 2)` reports a wrong number of arguments
    // and only `foo(1)` reports an unknown function.
    if ((fn ? fn->args : 1) != count) {
        fail(st, "wrong number of arguments");
        return num_int(0);
    }
    if (!fn) {
        fail(st, "unknown function");
        return num_int(0);
    }
    // Tested once for every function, also those such as abs that do not use the library, so the
    // branches below need no test of their own.
    if (!libm_lib()) {
        fail(st, "the math library cannot be loaded");
        return num_int(0);
    }
    // Every row of the table takes at least one argument, so a[0] is set from here on.
    double x = count > 0 ? as_double(a[0]) : 0, y = count > 1 ? as_double(a[1]) : 0;
    auto is = [&](std::string_view n) { return name == n; };
    // An integer stays an integer, which keeps values above 2^53 exact.
    if (is("abs") || is("fabs"))
        return a[0].is_float
                   ? num_float(std::fabs(x))
                   : num_int(a[0].ival < 0 ? int64_t(0 - uint64_t(a[0].ival)) : a[0].ival);
    if (is("int") || is("trunc")) return a[0].is_float ? num_float(m1(M_trunc, x)) : a[0];
    // The rounding functions return a float even for a whole number: floor(7) / 2 is 3.5, while 7
    // / 2 is 3.
    if (is("ceil")) return num_float(m1(M_ceil, x));
    if (is("floor")) return num_float(m1(M_floor, x));
    if (is("round")) return num_float(m1(M_round, x));
    // nearbyint follows the current rounding mode, by default halves to even: rint(2.5) is 2 where
    // round(2.5) is 3.
    if (is("rint") || is("nearbyint")) return num_float(m1(M_nearbyint, x));
    if (is("sqrt")) return num_float(m1(M_sqrt, x));
    if (is("exp")) return num_float(m1(M_exp, x));
    if (is("exp2")) return num_float(m1(M_exp2, x));
    if (is("log")) return num_float(m1(M_log, x));
    if (is("sin")) return num_float(m1(M_sin, x));
    if (is("cos")) return num_float(m1(M_cos, x));
    // Functions without an id in Libm_Fn, like this one, are built from those that have one.
    if (is("tan")) return num_float(m1(M_sin, x) / m1(M_cos, x));
    if (is("asin")) return num_float(m1(M_asin, x));
    if (is("acos")) return num_float(m1(M_acos, x));
    if (is("atan")) return num_float(m1(M_atan, x));
    if (is("tanh")) return num_float(m1(M_tanh, x));
    if (is("asinh")) return num_float(m1(M_asinh, x));
    if (is("acosh")) return num_float(m1(M_acosh, x));
    if (is("atanh")) return num_float(m1(M_atanh, x));
    if (is("sinh")) return num_float((m1(M_exp, x) - m1(M_exp, -x)) / 2);
    if (is("cosh")) return num_float((m1(M_exp, x) + m1(M_exp, -x)) / 2);
    if (is("exp10")) return num_float(m2(M_pow, 10, x));
    if (is("expm1")) return num_float(m1(M_exp, x) - 1);
    if (is("log10")) return num_float(m1(M_log, x) / m1(M_log, 10.0));
    if (is("log2")) return num_float(m1(M_log, x) / m1(M_log, 2.0));
    if (is("log1p")) return num_float(m1(M_log, x + 1));
    // The exponent of the leading binary digit: for 10, log2 is about 3.32 and the result is 3.
    if (is("logb")) return num_float(m1(M_floor, m1(M_log2, std::fabs(x))));
    if (is("ilogb")) return num_int(int64_t(m1(M_floor, m1(M_log2, std::fabs(x)))));
    // pow gives NaN for a negative base with a fractional exponent, so the root is taken of the
    // magnitude and the sign put back: cbrt(-8) is about -2.
    if (is("cbrt")) return num_float(std::copysign(m2(M_pow, std::fabs(x), 1.0 / 3), x));
    if (is("finite")) return num_int(std::isfinite(x));
    if (is("isinf")) return num_int(std::isinf(x));
    if (is("isnan")) return num_int(std::isnan(x));
    if (is("pow")) return num_float(m2(M_pow, x, y));
    if (is("atan2")) return num_float(m2(M_atan2, x, y));
    if (is("hypot")) return num_float(m1(M_sqrt, x * x + y * y));
    if (is("fmod")) return num_float(m2(M_fmod, x, y));
    if (is("remainder")) return num_float(m2(M_remainder, x, y));
    if (is("fdim")) return num_float(x - y > 0 ? x - y : 0);
    if (is("fmax")) return num_float(std::isnan(x) ? y : m2(M_fmax, x, y));
    if (is("fmin")) return num_float(std::isnan(x) ? y : m2(M_fmin, x, y));
    if (is("copysign")) return num_float(std::copysign(x, y));
    if (is("ldexp")) return num_float(m_int(M_ldexp, x, int(as_int(a[1]))));
    if (is("scanb")) return num_float(m_int(M_scalbn, x, int(as_int(a[1]))));
    if (is("nextafter")) return num_float(m2(M_nextafter, x, y));
    if (is("nexttoward")) return num_float(m_nexttoward(x, (long double)y));
    if (is("fma")) return num_float(x * y + as_double(a[2]));
    fail(st, "unknown function");
    return num_int(0);
}

// A number, a function call, a variable with its postfix increment, or inf and nan.
Ksh_Num State::operand() {
    // Needs pos to be inside the text; the caller must have ruled out its end.
    char c = text[pos];
    Ksh_Num n;
    size_t len = 0;
    // The number is tried before the name, because a point can start either. A refused literal
    // such as `08` is no name either and ends in "syntax error".
    if ((is_digit(c) || c == '.') && ksh_number(text, pos, &n, &len)) {
        pos += len;
        return n;
    }
    Ref r;
    if (read_ref(*this, &r)) {
        if (failed()) return num_int(0);
        // Blanks are passed to look for `(`, `++` or `--`; when none follows, the position goes
        // back to the end of the name.
        size_t after = pos;
        blanks(*this);
        if (!r.has_subscript && at(*this, "(")) {
            ++pos;
            Ksh_Num args[kMax_Args + 1];
            int count = 0;
            if (!take(*this, ")")) {
                for (;;) {
                    // Tested before the argument is read, so a fifth one is refused and nothing is
                    // written past the array.
                    if (count == kMax_Args) {
                        fail("too many arguments");
                        return num_int(0);
                    }
                    // Reads at the level of an assignment, below the comma operator, because here
                    // a comma separates arguments.
                    args[count++] = arith::assign(*this);
                    if (failed()) return num_int(0);
                    if (take(*this, ",")) continue;
                    if (!take(*this, ")")) {
                        fail("')' expected");
                        return num_int(0);
                    }
                    break;
                }
            }
            return call(*this, r.name, args, count);
        }
        if (at(*this, "++") || at(*this, "--")) {
            bool inc = text[pos] == '+';
            pos += 2;
            // The old value is the result and the new one is stored: with x=5, `x++` gives 5 and
            // leaves 6. Where no_eval is set, both calls do nothing.
            Ksh_Num v = ref_value(*this, r);
            if (failed()) return num_int(0);
            store(*this, r, step(v, inc));
            return v;
        }
        pos = after;
        // These words give the constants even when a variable has the same name; with a subscript
        // they are ordinary array names.
        if (!r.has_subscript) {
            if (r.name == "inf" || r.name == "INF" || r.name == "Inf") return num_float(INFINITY);
            if (r.name == "nan" || r.name == "NAN" || r.name == "NaN") return num_float(NAN);
        }
        return ref_value(*this, r);
    }
    fail("syntax error");
    return num_int(0);
}

Ksh_Num value_of_text(State& st, std::string_view text) {
    // A text that is one literal with an optional sign is converted directly. Anything else is
    // evaluated as an expression, and empty or blank text is 0.
    size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    std::string_view t = text.substr(b, e - b);
    if (t.empty()) return num_int(0);
    size_t sign = t.size() > 1 && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    Ksh_Num n;
    size_t len = 0;
    // The literal must reach the end of the text. `12abc` fails this and goes to the grammar,
    // which reports the leftover.
    if (ksh_number(t, sign, &n, &len) && sign + len == t.size()) {
        if (t[0] == '-')
            n = n.is_float ? num_float(-n.fval) : num_int(int64_t(0 - uint64_t(n.ival)));
        return n;
    }
    if (st.depth + 1 >= kMax_Text_Depth) {
        fail(st, "recursion too deep");
        return num_int(0);
    }
    // A fresh State reads the variable's text from its start, but it shares the shell, so an
    // assignment inside that text takes effect. no_eval, depth and nesting are handed on so that
    // the limits cover the whole chain.
    State inner;
    inner.shell = st.shell;
    inner.text = t;
    inner.no_eval = st.no_eval;
    inner.depth = st.depth + 1;
    inner.nesting = st.nesting;
    Ksh_Num v = arith::comma(inner);
    blanks(inner);
    if (!failed(inner) && inner.pos < inner.text.size()) fail(inner, "arithmetic syntax error");
    if (failed(inner)) {
        // The message is copied into the outer State before the inner one goes away; the nounset
        // marker travels the same way.
        fail(st, inner.err.c_str());
        return num_int(0);
    }
    return v;
}

} // namespace

std::string num_text(const Ksh_Num& n) {
    if (!n.is_float) return int_text(n.ival);
    if (std::isnan(n.fval)) return "nan";
    if (std::isinf(n.fval)) return n.fval < 0 ? "-inf" : "inf";
    // Fifteen digits hide the usual rounding noise: 0.1 + 0.2 prints as 0.3. A whole value loses
    // its point, so 3.0 becomes "3" and reads back as an integer unless the variable is a float
    // one.
    return base::str_printf("%.15g", n.fval);
}

bool ksh_arith_eval(Shell& sh, std::string_view expr, std::string_view prefix, Ksh_Num* out) {
    // The result is written only on success; after a failure *out holds 0. An empty prefix means
    // an expansion; otherwise it names the command and opens the error message.
    State st;
    st.shell = &sh;
    st.text = expr;
    *out = num_int(0);
    Ksh_Num v = arith::comma(st);
    blanks(st);
    // The grammar stops where the expression ends, so text left over, as in `1 2`, is an error.
    if (!failed(st) && st.pos < st.text.size()) fail(st, "arithmetic syntax error");
    if (failed(st) && st.err == kUnbound) {
        // set -u's error ends a script, except in `let`, which only fails.
        sh.flow.expand_error = prefix.empty();
        sh.status = 1;
        if (prefix != kArith_Let && !sh.interactive) sh.flow.ctl = Ctl_Exit;
        return false;
    }
    if (failed(st)) {
        // Outer blanks are dropped only for the message, which quotes the expression.
        std::string_view e = expr;
        while (!e.empty() && is_blank(e.front())) e.remove_prefix(1);
        while (!e.empty() && is_blank(e.back())) e.remove_suffix(1);
        shell_error(sh, "%.*s%.*s: %s", int(prefix.size()), prefix.data(), int(e.size()), e.data(),
                    st.err.c_str());
        // An expansion's error abandons the command line (the next one still runs); the
        // commands that name themselves in the message only fail.
        if (prefix.empty()) {
            sh.flow.expand_error = true;
            sh.status = 1;
            sh.flow.ctl = Ctl_Abandon;
        }
        return false;
    }
    *out = v;
    return true;
}

} // namespace kivosh
