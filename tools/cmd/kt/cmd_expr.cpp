// expr: an expression whose tokens are the separate arguments, its value printed; the status
// says whether the value is null. Integers of any size (64-bit arithmetic, and GMP past it),
// byte-string comparison, anchored basic regular expressions, and the string functions. Rows in
// tools/cmd/test/test_expr_test.cpp.
#include <gmp.h>
#include <string>

#include "base/utf8.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/rx/rx.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Evaluates an expression by recursive descent over the argument list, working on values that stay
// strings throughout and are treated as numbers when their text looks like an integer. Control
// runs from the loosest operator to the tightest, ex_or down through ex_and, ex_cmp, ex_add and
// ex_mul to ex_primary and ex_atom, and a parenthesis leads back to ex_or. All levels share one
// cursor and one sticky error flag, so after a call the value counts only if the flag is clear.
// The eval argument lets a branch be parsed, moving the cursor, without its operators being
// carried out.
constexpr char expr_help[] = "Usage: expr EXPRESSION\n"
                             "  or:  expr OPTION\n"
                             "\n"
                             "      --help        show this help and exit\n"
                             "      --version     show the version and exit\n"
                             "\n"
                             "Print the value of EXPRESSION to standard output.\n";

// Parser state shared by all levels: pos is the next unread argument and only moves forward. Once
// error is set it stays set, and the operator loops stop on it.
struct Expr {
    std::span<const std::string_view> args;
    size_t pos = 0;
    bool error = false;
    bool utf8 = false;

    bool more() const { return pos < args.size(); }
    bool accept(std::string_view w) {
        if (pos < args.size() && args[pos] == w) {
            pos++;
            return true;
        }
        return false;
    }
};

// Prints the first error only; later ones, met while the recursion unwinds, just keep the flag
// set.
void ex_fail(Tool_Ctx& cx, Expr& e, const char* fmt, std::string_view arg = {}) {
    if (!e.error) fail(cx, fmt, quote(arg).data());
    e.error = true;
}

// Accepts an optional minus and at least one digit, so "", "-" and "+5" are plain strings. The
// numeric helpers rely on this check having passed before they read v[0] or subtract '0'.
bool ex_is_int(std::string_view v) {
    size_t i = !v.empty() && v[0] == '-' ? 1 : 0;
    if (i >= v.size()) return false;
    for (; i < v.size(); i++)
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

// Null means empty or an integer equal to zero in any spelling, such as "0", "-0" or "000". It
// drives "&" and "|", the zero-divisor test and the exit status.
bool ex_null(std::string_view v) {
    if (v.empty()) return true;
    if (!ex_is_int(v)) return false;
    return v.find_first_not_of("0", v[0] == '-' ? 1 : 0) == std::string_view::npos;
}

// The value of an integer text when its magnitude fits in 63 bits.
bool ex_to_int(std::string_view v, int64_t* out) {
    // The caller must pass text that ex_is_int accepts. The limit is tested before multiplying, so
    // m never exceeds INT64_MAX; 9223372036854775808 is refused at its last digit, and so is the
    // same number with a minus.
    bool neg = v[0] == '-';
    uint64_t m = 0;
    for (size_t i = neg ? 1 : 0; i < v.size(); i++) {
        uint64_t d = uint64_t(v[i] - '0');
        if (m > (uint64_t(INT64_MAX) - d) / 10) return false;
        m = m * 10 + d;
    }
    *out = neg ? -int64_t(m) : int64_t(m);
    return true;
}

std::string ex_num(int64_t v) { return std::to_string(v); }

// Numeric order of two integer texts of any length.
int int_cmp(std::string_view a, std::string_view b) {
    // Separates the sign and strips leading zeros, keeping one digit, so that length reflects
    // magnitude. Clearing the sign of zero makes "-0" equal to "0".
    auto parts = [](std::string_view v, bool& neg) {
        neg = v[0] == '-';
        if (neg) v.remove_prefix(1);
        while (v.size() > 1 && v[0] == '0') v.remove_prefix(1);
        if (v == "0") neg = false;
        return v;
    };
    bool na, nb;
    std::string_view ma = parts(a, na), mb = parts(b, nb);
    if (na != nb) return na ? -1 : 1;
    // Without leading zeros the longer number is larger, and equal lengths compare digit by digit
    // as text.
    int c = ma.size() != mb.size() ? (ma.size() < mb.size() ? -1 : 1)
                                   : (ma < mb   ? -1
                                      : ma > mb ? 1
                                                : 0);
    // Larger magnitude means smaller value for negatives: for -12 and -9, c is 1 and the result is
    // -1.
    return na ? -c : c;
}

// Needs two integer texts and a non-zero divisor, both checked by ex_arith. The tdiv calls
// truncate toward zero as C++ division does, so -7 / 2 is -3 and -7 % 2 is -1 on either path.
std::string big_arith(std::string_view a, std::string_view b, char op) {
    mpz_t x, y, r;
    mpz_init_set_str(x, std::string(a).c_str(), 10);
    mpz_init_set_str(y, std::string(b).c_str(), 10);
    mpz_init(r);
    switch (op) {
    case '+': mpz_add(r, x, y); break;
    case '-': mpz_sub(r, x, y); break;
    case '*': mpz_mul(r, x, y); break;
    case '/': mpz_tdiv_q(r, x, y); break;
    default: mpz_tdiv_r(r, x, y); break;
    }
    // The two extra bytes hold a minus sign and the terminator. The size GMP reports can be one
    // digit too many, so the string is then cut at the terminator.
    std::string out(mpz_sizeinbase(r, 10) + 2, '\0');
    mpz_get_str(out.data(), 10, r);
    out.resize(std::char_traits<char>::length(out.c_str()));
    mpz_clears(x, y, r, nullptr);
    return out;
}

std::string ex_arith(Tool_Ctx& cx, Expr& e, std::string_view a, std::string_view b, char op) {
    if (!ex_is_int(a) || !ex_is_int(b)) {
        ex_fail(cx, e, "non-integer argument");
        return {};
    }
    // ex_null also catches "-0" and "000". This has to come before both paths, since neither of
    // them tests the divisor again.
    if ((op == '/' || op == '%') && ex_null(b)) {
        ex_fail(cx, e, "division by zero");
        return {};
    }
    int64_t x, y, r;
    // If either operand does not fit, or the 64-bit result overflows, control falls through to
    // big_arith with the original texts. So 9223372036854775807 + 1 gives 9223372036854775808.
    if (ex_to_int(a, &x) && ex_to_int(b, &y)) {
        switch (op) {
        case '+':
            if (!__builtin_add_overflow(x, y, &r)) return ex_num(r);
            break;
        case '-':
            if (!__builtin_sub_overflow(x, y, &r)) return ex_num(r);
            break;
        case '*':
            if (!__builtin_mul_overflow(x, y, &r)) return ex_num(r);
            break;
        case '/': return ex_num(y == -1 ? -x : x / y); // -x fits: x is never INT64_MIN here
        default: return ex_num(y == -1 ? 0 : x % y);
        }
    }
    return big_arith(a, b, op);
}

// Characters of a text: UTF-8 characters in a UTF-8 locale (a bad byte is one), else bytes.
size_t char_len(const Expr& e, std::string_view s) {
    if (!e.utf8) return s.size();
    size_t n = 0;
    for (size_t i = 0; i < s.size(); n++) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        i += d.valid ? d.len : 1;
    }
    return n;
}

// The byte offsets of a text's characters (and its end).
std::vector<size_t> char_starts(const Expr& e, std::string_view s) {
    std::vector<size_t> at;
    for (size_t i = 0; i < s.size();) {
        at.push_back(i);
        if (!e.utf8) {
            i++;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        i += d.valid ? d.len : 1;
    }
    // The closing entry lets a caller cut out any character k as the bytes from at[k] up to at[k +
    // 1], the last one included. In UTF-8, "a" and a two-byte letter give 0, 1, 3; an empty text
    // gives just 0. The character count is the size minus one.
    at.push_back(s.size());
    return at;
}

std::string ex_match(Tool_Ctx& cx, Expr& e, std::string_view s, std::string_view pattern) {
    rx::Compiled c =
        rx::compile(pattern, rx::Syntax::Basic, false, e.utf8, rx::Whole::Any, 0, cx.alloc);
    if (!c.rx) {
        std::string_view msg =
            c.error == 1 ? "Invalid regular expression" : rx::error_text(c.error);
        if (msg.empty()) msg = "Invalid regular expression";
        if (!e.error) fail(cx, "%s", std::string(msg).c_str());
        e.error = true;
        return {};
    }
    rx::Rx_Owner owner(c.rx);
    // Slots 0 and 1 bound the whole match, 2 and 3 the first group. A match starting later than
    // offset 0 counts as none, which is how the pattern is anchored.
    int64_t slots[4] = {-1, -1, -1, -1};
    bool found = rx::find_caps(*owner, s, 0, std::span(slots, 4)) && slots[0] == 0;
    // With a group in the pattern the result is its text, empty if nothing matched or the group
    // took no part. Otherwise it is the matched length in characters: "abc" against "ab" gives 2,
    // against "a\(.\)" it gives "b".
    if (owner->groups > 0) {
        if (!found || slots[2] < 0) return {};
        return std::string(s.substr(size_t(slots[2]), size_t(slots[3] - slots[2])));
    }
    if (!found) return "0";
    return ex_num(int64_t(char_len(e, s.substr(0, size_t(slots[1])))));
}

std::string ex_or(Tool_Ctx& cx, Expr& e, bool eval);

std::string ex_atom(Tool_Ctx& cx, Expr& e, bool eval) {
    if (!e.more()) {
        ex_fail(cx, e, "syntax error: missing argument after %s", e.pos ? e.args[e.pos - 1] : "");
        return {};
    }
    std::string_view a = e.args[e.pos];
    // A ")" here stands where a value was due. It is left unread, and so is the one that ends a
    // group, which the code after the nested ex_or consumes.
    if (a == ")") {
        if (!e.error) fail(cx, "syntax error: unexpected ')'");
        e.error = true;
        return {};
    }
    e.pos++;
    // Any other token is a value as it stands, even one that spells an operator.
    if (a != "(") return std::string(a);
    std::string v = ex_or(cx, e, eval);
    if (e.error) return {};
    if (!e.more()) {
        ex_fail(cx, e, "syntax error: expecting ')' after %s", e.args[e.pos - 1]);
        return {};
    }
    if (!e.accept(")")) {
        ex_fail(cx, e, "syntax error: expecting ')' instead of %s", e.args[e.pos]);
        return {};
    }
    return v;
}

std::string ex_primary(Tool_Ctx& cx, Expr& e, bool eval) {
    // A leading "+" makes the next token a plain string, so a keyword or parenthesis can be used
    // as data: "+ length" yields "length".
    if (e.accept("+")) {
        if (!e.more()) {
            ex_fail(cx, e, "syntax error: missing argument after %s", "+");
            return {};
        }
        return std::string(e.args[e.pos++]);
    }
    // Keyword arguments are read by ex_primary itself, so they bind tighter than any infix
    // operator: "length abc + 1" is 3 + 1, or 4.
    if (e.accept("length")) {
        std::string v = ex_primary(cx, e, eval);
        return ex_num(int64_t(char_len(e, v)));
    }
    if (e.accept("match")) {
        std::string s = ex_primary(cx, e, eval);
        std::string p = ex_primary(cx, e, eval);
        // In a skipped branch the pattern is not compiled, so a malformed one raises no error
        // there; the subject is returned merely as a filler.
        return eval && !e.error ? ex_match(cx, e, s, p) : s;
    }
    if (e.accept("index")) {
        std::string s = ex_primary(cx, e, eval);
        std::string chars = ex_primary(cx, e, eval);
        std::vector<size_t> at = char_starts(e, s), set = char_starts(e, chars);
        // Gives the 1-based position of the first character of s that occurs in chars: "index
        // abcde dc" is 3, as c comes before d in s. Whole characters are compared, so two
        // multi-byte characters sharing one byte do not match.
        for (size_t i = 0; i + 1 < at.size(); i++) {
            std::string_view c = std::string_view(s).substr(at[i], at[i + 1] - at[i]);
            for (size_t k = 0; k + 1 < set.size(); k++)
                if (std::string_view(chars).substr(set[k], set[k + 1] - set[k]) == c)
                    return ex_num(int64_t(i + 1));
        }
        return "0";
    }
    if (e.accept("substr")) {
        std::string s = ex_primary(cx, e, eval);
        std::string pos = ex_primary(cx, e, eval);
        std::string len = ex_primary(cx, e, eval);
        int64_t p, n;
        // A start that is not an integer, is below 1 or exceeds 63 bits yields an empty string and
        // no error.
        if (!ex_is_int(pos) || !ex_is_int(len) || !ex_to_int(pos, &p) || p < 1) return {};
        // A positive length too large for 63 bits means "up to the end". In that case n holds no
        // value, so the tests below check to_end first.
        bool to_end = len[0] != '-' && !ex_to_int(len, &n);
        if (!to_end && (!ex_to_int(len, &n) || n < 1)) return {};
        std::vector<size_t> at = char_starts(e, s);
        size_t count = at.size() - 1;
        if (uint64_t(p) > count) return {};
        size_t from = at[size_t(p - 1)];
        // Comparing n with what remains avoids overflow in p - 1 + n. For "hello" 2 3, count is 5
        // and four characters remain, so last is 4 and bytes 1 to 3 give "ell"; a length of 9 is
        // cut to "ello".
        size_t last = to_end || uint64_t(n) > count - size_t(p - 1) ? count : size_t(p - 1 + n);
        return s.substr(from, at[last] - from);
    }
    return ex_atom(cx, e, eval);
}

std::string ex_mul(Tool_Ctx& cx, Expr& e, bool eval) {
    // Handles ":" inside each operand, so matching binds tighter than multiplication: "abc : ab *
    // 2" is 2 * 2.
    auto operand = [&]() {
        std::string v = ex_primary(cx, e, eval);
        while (!e.error && e.accept(":")) {
            std::string p = ex_primary(cx, e, eval);
            if (eval && !e.error) v = ex_match(cx, e, v, p);
        }
        return v;
    };
    std::string v = operand();
    while (!e.error && e.more()) {
        std::string_view op = e.args[e.pos];
        // A token that is no operator of this level stays unread, for an outer level to claim or
        // for expr_main to report.
        if (op != "*" && op != "/" && op != "%") break;
        e.pos++;
        std::string r = operand();
        if (eval && !e.error) v = ex_arith(cx, e, v, r, op[0]);
    }
    return v;
}

std::string ex_add(Tool_Ctx& cx, Expr& e, bool eval) {
    std::string v = ex_mul(cx, e, eval);
    while (!e.error && e.more()) {
        std::string_view op = e.args[e.pos];
        if (op != "+" && op != "-") break;
        e.pos++;
        std::string r = ex_mul(cx, e, eval);
        // Folding into v as it goes makes the operators left-associative: 10 - 3 - 2 becomes 7,
        // then 5.
        if (eval && !e.error) v = ex_arith(cx, e, v, r, op[0]);
    }
    return v;
}

std::string ex_cmp(Tool_Ctx& cx, Expr& e, bool eval) {
    std::string v = ex_add(cx, e, eval);
    while (!e.error && e.more()) {
        std::string_view op = e.args[e.pos];
        if (op != "<" && op != "<=" && op != "=" && op != "==" && op != "!=" && op != ">=" &&
            op != ">")
            break;
        e.pos++;
        std::string r = ex_add(cx, e, eval);
        if (!eval || e.error) {
            v = "0";
            continue;
        }
        // Numeric order applies only if both sides are integers, otherwise bytes decide: "10 < 9"
        // is 0, but "10 < 9a" is 1. Chains feed the 0 or 1 onward, so "3 > 2 > 1" compares 1 with
        // 1 and gives 0.
        int c = ex_is_int(v) && ex_is_int(r) ? int_cmp(v, r) : (v < r ? -1 : v > r ? 1 : 0);
        bool holds = op == "<"    ? c < 0
                     : op == "<=" ? c <= 0
                     : op == "!=" ? c != 0
                     : op == ">=" ? c >= 0
                     : op == ">"  ? c > 0
                                  : c == 0;
        v = holds ? "1" : "0";
    }
    return v;
}

std::string ex_and(Tool_Ctx& cx, Expr& e, bool eval) {
    std::string v = ex_cmp(cx, e, eval);
    while (!e.error && e.accept("&")) {
        bool left_null = ex_null(v);
        // The right side is always parsed to move the cursor, but evaluated only if the left is
        // non-null. Thus "0 & 1 / 0" gives 0 without a division error, while a syntax error there
        // is still reported. If both sides are non-null the left value is the result.
        std::string r = ex_cmp(cx, e, eval && !left_null);
        if (left_null || ex_null(r)) v = "0";
    }
    return v;
}

std::string ex_or(Tool_Ctx& cx, Expr& e, bool eval) {
    std::string v = ex_and(cx, e, eval);
    while (!e.error && e.accept("|")) {
        bool left_set = !ex_null(v);
        std::string r = ex_and(cx, e, eval && !left_set);
        // The first non-null value wins and later operands are parsed without evaluation. If both
        // sides are null the result is "0", even when both are empty strings.
        if (!left_set) v = ex_null(r) ? "0" : r;
    }
    return v;
}

int expr_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    // The options count only as the sole argument, so "--help = --help" is an ordinary comparison.
    if (args.size() == 1 && args[0] == "--help") {
        print_help(cx, expr_help);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        print_version(cx);
        return 0;
    }
    if (!args.empty() && args[0] == "--") args = args.subspan(1);
    if (args.empty()) {
        fail_usage(cx, "missing operand");
        return 2;
    }
    Expr e;
    e.args = args;
    e.utf8 = locale_is_utf8(cx);
    std::string v = ex_or(cx, e, true);
    // Errors and leftover tokens, as in "1 2", are caught before the value is written, so a failed
    // expression puts no result on standard output.
    if (e.error) return 2;
    if (e.more()) {
        fail(cx, "syntax error: unexpected argument %s", quote(args[e.pos]).data());
        return 2;
    }
    out_bytes(cx, v);
    out_byte(cx, '\n');
    // A null value is still printed; the status tells it apart, with 1 for null, 0 for anything
    // else and 2 for the errors above.
    return ex_null(v) ? 1 : 0;
}

} // namespace

Tool_Cmd expr_cmd() { return {"expr", expr_main, "work out an expression", false, expr_help, 2}; }

} // namespace kt
