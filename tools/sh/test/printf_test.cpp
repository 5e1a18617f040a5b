// The printf built-in: conversions, flags, widths and precisions, reused formats, escapes, %b,
// %c, %q in bash and ksh rules, %T, the errors and their messages, the bound on field sizes,
// and bash's printf -v into variables and array elements.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "tools/sh/exec.h"
#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kKsh;
using test::kPosix;

TEST(Printf, Conversions) {
    test::check_scripts({
        {kPosix, "printf 'a%sb\\n'; printf '%s\\n' a b c; printf 'x\\n' a b\n", "ab\na\nb\nc\nx\n"},
        {kPosix, "printf '%s %s\\n' a b c", "a b\nc \n"},
        {kPosix, "printf '%5s|%-5s|%.2s\\n' ab ab abcdef", "   ab|ab   |ab\n"},
        {kPosix, "printf '%*d|%-*d|%*d|%*d\\n' 4 7 4 7 -4 7 04 7", "   7|7   |7   |0007\n"},
        {kPosix, "printf '%05d %+d % d %x %#x %#o %o\\n' -42 5 5 255 255 8 0",
         "-0042 +5  5 ff 0xff 010 0\n"},
        {kPosix, "printf '%.3d %.0d|%#.0o|%x %u %X\\n' 7 0 0 -1 -1 3054",
         "007 |0|ffffffffffffffff 18446744073709551615 BEE\n"},
        // White space around a number is trimmed (a no-break space too).
        {kPosix,
         "nb=$(printf '\\302\\2407\\t'); printf '%d\\n' \"'A\" 0x1f 010 1_000 ' 12 ' \"$nb\"",
         "65\n31\n8\n1000\n12\n7\n"},
        {kPosix, "printf '%e|%.2f|%g|%G\\n' 1.5 2.345 100000 1e-10",
         "1.500000e+00|2.35|100000|1E-10\n"},
        {kPosix, "printf '%+.1f|%08.2f|%-8.1e|%E|%g\\n' 2 -3.14159 1234.5 0x10 0.0001",
         "+2.0|-0003.14|1.2e+03 |1.600000E+01|0.0001\n"},
        // The first byte, under the string rules: an empty argument gives none, a precision
        // cuts.
        {kPosix, "printf '%c|%c|%5c|%.0c|%-3.c|\\n' hello '' xyz ab cd", "h||    x||   |\n"},
        // `\c` ends the output, in the format as in a `%b` argument, and the format is not
        // used again.
        {kPosix, "printf 'a\\cb'; echo; printf '%b|%s\\n' 'x\\cy' z; echo", "a\nx\n"},
        {kKsh, "printf '%s\\c%s' a b c d; echo", "a\n"},
        // Floats: the flags " " and "#" change nothing; inf, nan and a quoted character are no
        // numbers (0 is used); values past the range print as +Inf and -Inf, upper case under
        // E and G, with the width and the flags "+" and "0".
        {kPosix,
         "printf '% .2f|% e|%#.0f|%#g|%12.2F|%f|%-5g|%.2g|%g\\n' 42 1 3 4 nan -inf INF \"'a\" '\"b'",
         "42.00|1.000000e+00|3|4|        0.00|0.000000|0    |0|0\n",
         "sh: 1: printf: nan: expected numeric value\nsh: 1: printf: -inf: expected numeric value\n"
         "sh: 1: printf: INF: expected numeric value\nsh: 1: printf: 'a: expected numeric value\n"
         "sh: 1: printf: \"b: expected numeric value\n",
         1},
        {kPosix,
         "printf '%f|%e|%E|%g|%G|%+f|%F|%6f|%-6e|%06f|%06E\\n' 1e999 -1e999 1e999 -1e999 "
         "1e999 1e999 1e999 -1e999 1e999 -1e999 1e999",
         "+Inf|-Inf|+INF|-Inf|+INF|+Inf|+Inf|  -Inf|+Inf  |-00Inf|+00INF\n"},
        {kPosix, "printf '%b\\n' '\\0101\\101' 'a\\tb'; printf '\\101\\n\\q\\n'",
         "A\\101\na\tb\nA\n\\q\n"},
        // Only %% writes a percent sign; with a width it is no directive.
        {kPosix, "printf '%%|%5%|\\n'", "%|", "sh: 1: printf: %%: invalid directive\n", 1},
    });
}

TEST(Printf, Errors) {
    test::check_scripts({
        {kPosix, "printf 'abc%'; echo \" $?\"", "abc 1\n", "sh: 1: printf: %: invalid directive\n"},
        {kPosix, "printf %-5; echo $?", "1\n", "sh: 1: printf: %-5: invalid directive\n"},
        {kPosix, "printf 'a%y\\n' 1; echo \" $?\"", "a 1\n",
         "sh: 1: printf: %y: invalid directive\n"},
        {kPosix, "printf '%d %s\\n' x y; echo $?", "0 y\n1\n",
         "sh: 1: printf: x: expected numeric value\n"},
        {kPosix, "printf '%f\\n' infx; echo $?", "0.000000\n1\n",
         "sh: 1: printf: infx: expected numeric value\n"},
        {kPosix, "printf '%q\\n' x; echo $?", "1\n", "sh: 1: printf: %q: invalid directive\n"},
        {kPosix, "printf; echo $?", "2\n", "sh: 1: printf: usage: printf format [arg ...]\n"},
        // No hexadecimal float conversion and no length modifiers.
        {kPosix, "printf '%a' 1; printf '%A' 1; printf '%Lf' 1; echo $?", "1\n",
         "sh: 1: printf: %a: invalid directive\nsh: 1: printf: %A: invalid directive\n"
         "sh: 1: printf: %L: invalid directive\n"},
        // A field too wide to build is refused, not attempted; a string's precision only cuts
        // it, so any precision is taken there.
        {kPosix,
         "printf '%999999999d|' 1; echo $?; printf '%.20000000d|' 1; echo $?; "
         "printf '%-20000000c|' x; echo $?",
         "1\n1\n1\n",
         "sh: 1: printf: %999999999d: width or precision too large\n"
         "sh: 1: printf: %.20000000d: width or precision too large\n"
         "sh: 1: printf: %-20000000c: width or precision too large\n"},
        {kPosix,
         "printf '%.2000000000s|%.99999999999999999999b|%.16777217s|%.3s\\n' x 'a\\tb' yz abcd; "
         "echo $?",
         "x|a\tb|yz|abc\n0\n"},
    });
}

TEST(Printf, BashAndKshForms) {
    test::check_scripts({
        {kBash, "printf '%q\\n' \"it's\" $'a\\tb' '' 'a b' '#x' 'x#' '~u' 'é'",
         "it\\'s\n$'a\\tb'\n''\na\\ b\n\\#x\nx#\n\\~u\né\n"},
        // ksh's %q in single quotes, a quote or a control byte inside too (ksh93 writes
        // $'it\'s'; both read back the same).
        {kKsh, "printf '%q\\n' \"it's\" $'a\\tb' '' a-b.c a,b",
         "'it'\\''s'\n'a\tb'\n''\na-b.c\n'a,b'\n"},
        {kKsh, "printf '%d\\n' 2+3; printf '%(%Y-%m-%d)T\\n' 2024-02-30", "5\n2024-03-01\n"},
        {kBash, "TZ=UTC; export TZ; printf '%T|\\n' @0", "Thu Jan  1 00:00:00 UTC 1970|\n"},
        {kBash, "printf '%T\\n' 2024-1; echo $?", "1\n",
         "sh: line 1: printf: 2024-1: invalid date/time string\n"},
        {kBash,
         "printf -v s '%03d' 7; a=(); printf -v 'a[2]' '%s-%s' x y; echo $s ${a[2]}\n"
         "printf -vt '%s' z; echo $t; printf -- '%s\\n' dash",
         "007 x-y\nz\ndash\n"},
        {kBash, "printf -v 1x a; echo $?; printf -v; echo $?", "2\n2\n",
         "sh: line 1: printf: `1x': not a valid identifier\n"
         "sh: line 1: printf: -v: option requires an argument\n"
         "printf: usage: printf [-v var] format [arguments]\n"},
    });
}

// ---- floats against the C library ----

// One random float conversion: the directive's parts, the value, and how the argument is
// written for the built-in.
struct Float_Case {
    std::string flags;
    int width = -1; // -1: none
    bool star_width = false;
    int precision = -2; // -2: none, -1: a point alone
    bool star_precision = false;
    char conv = 'f';
    double value = 0;
    std::string arg; // the argument text; empty for not-a-number, which has no text form
};

std::string c_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string c_format(const char* fmt, ...) {
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    std::string out(size_t(n), '\0');
    vsnprintf(out.data(), size_t(n) + 1, fmt, ap2);
    va_end(ap2);
    va_end(ap);
    return out;
}

// The directive as the shell's formatting code reads it: width and precision as digits.
std::string directive_text(const Float_Case& c) {
    std::string d = "%" + c.flags;
    if (c.width >= 0) d += std::to_string(c.width);
    if (c.precision == -1) d += ".";
    else if (c.precision >= 0) d += "." + std::to_string(c.precision);
    return d;
}

// What the C library prints for a finite value without the flags " " and "#", which change
// nothing here (the peer shells print with them); a negative star precision is no precision,
// as in C; infinities, star arguments with a leading zero, which act as the flag "0", and
// "%a"/"%A" are left to the tables above.
std::string c_reference(const Float_Case& c) {
    std::string flags = c.flags;
    std::erase(flags, ' ');
    std::erase(flags, '#');
    int width = c.width < 0 ? 0 : c.width;
    std::string fmt = "%" + flags;
    if (c.width >= 0) fmt += "*";
    if (c.precision == -1) fmt += ".";
    else if (c.precision >= 0) fmt += ".*";
    fmt += c.conv;
    // The format is built at run time; its arguments match the stars it holds.
    auto call = [&](auto... a) { return c_format(fmt.c_str(), a...); };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    if (c.width >= 0 && c.precision >= 0) return call(width, c.precision, c.value);
    if (c.width >= 0) return call(width, c.value);
    if (c.precision >= 0) return call(c.precision, c.value);
    return call(c.value);
#pragma GCC diagnostic pop
}

double from_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Finite values spread over every kind of double: random bit patterns (subnormals), everyday
// magnitudes, huge and tiny ones, the edges, and values on or next to a rounding tie at the
// precision the case asks for.
Float_Case random_case(std::mt19937_64& rng) {
    auto pick = [&](uint64_t n) { return uint64_t(rng() % n); };
    Float_Case c;
    c.conv = "eEfFgG"[pick(6)];
    for (uint64_t n = pick(4); n > 0; --n) c.flags += "-+ #0"[pick(5)];
    uint64_t w = pick(100);
    c.width = w < 40 ? -1 : w < 97 ? int(pick(41)) : int(pick(300));
    uint64_t p = pick(100);
    c.precision = p < 25 ? -2 : p < 30 ? -1 : p < 96 ? int(pick(21)) : int(pick(1100));
    static const double kEdges[] = {0.0,
                                    -0.0,
                                    DBL_MAX,
                                    -DBL_MAX,
                                    DBL_MIN,
                                    std::numeric_limits<double>::denorm_min(),
                                    -std::numeric_limits<double>::denorm_min(),
                                    from_bits(0x000FFFFFFFFFFFFFull),
                                    0.5,
                                    1.5,
                                    2.5,
                                    -2.5,
                                    9.5,
                                    999999.5,
                                    1e22,
                                    1e23,
                                    0.0001,
                                    0.00009999995,
                                    9.9999995e-5,
                                    999999.0,
                                    1000000.0,
                                    9999995.0};
    switch (pick(8)) {
    case 0: // (a pattern of infinity or not-a-number: the largest finite value but one)
        c.value = from_bits(rng());
        if (!std::isfinite(c.value)) c.value = std::nextafter(std::copysign(DBL_MAX, c.value), 0);
        break;
    case 1: { // everyday magnitudes
        std::uniform_real_distribution<double> mant(1.0, 10.0);
        c.value = mant(rng) * std::pow(10.0, double(int(pick(61)) - 30)) * (pick(2) ? 1 : -1);
        break;
    }
    case 2: c.value = from_bits(pick(uint64_t(1) << 52) | (pick(2) << 63)); break; // subnormal
    case 3:                                                                        // huge
        c.value = from_bits((uint64_t(0x7B0 + pick(0x4F)) << 52) | pick(uint64_t(1) << 52));
        break;
    case 4: c.value = kEdges[pick(std::size(kEdges))]; break;
    case 5: { // an exact binary tie: an odd multiple of 2^-k at k-1 digits after the point
        int k = 1 + int(pick(12));
        c.value = double(2 * pick(1 << 20) + 1) / double(uint64_t(1) << k) * (pick(2) ? 1 : -1);
        c.conv = "fF"[pick(2)];
        c.precision = k - 1;
        break;
    }
    default: { // a decimal tie: "5" right after the last digit the precision keeps
        int digits = 1 + int(pick(17));
        std::string t = std::to_string(1 + pick(9));
        for (int i = 1; i < digits; ++i) t += char('0' + pick(10));
        int exp = int(pick(41)) - 20;
        char conv = "eEfFgG"[pick(6)];
        c.conv = conv;
        if (conv == 'e' || conv == 'E') c.precision = digits - 1;
        else if (conv == 'g' || conv == 'G') c.precision = digits;
        else c.precision = std::max(0, digits - 1 - exp);
        std::string text = t.substr(0, 1) + "." + t.substr(1) + "5e" + std::to_string(exp);
        c.value = std::strtod(text.c_str(), nullptr) * (pick(2) ? 1 : -1);
        break;
    }
    }
    c.arg = pick(2) ? c_format("%a", c.value) : c_format("%.17g", c.value);
    if (!std::signbit(c.value) && pick(10) == 0) c.arg.insert(0, "+");
    if (pick(10) == 0) c.arg = " \t" + c.arg + " ";
    c.star_width = c.width >= 0 && pick(5) == 0;
    c.star_precision = c.precision >= 0 && pick(5) == 0;
    return c;
}

std::string describe(const Float_Case& c) {
    return directive_text(c) + c.conv + " of " + c_format("%a", c.value) + " (" +
           c_format("%.17g", c.value) + "), argument '" + c.arg + "'";
}

// 100,000 random conversions, each formatted by the shell's float formatting code and by the
// C library, and every one that has a text form also through the built-in itself, many
// conversions to one format, so that the directive walk, star arguments and the reading of
// decimal and hexadecimal arguments are covered too.
TEST(Printf, FloatsMatchTheCLibrary) {
    constexpr int kCases = 100000;
    constexpr size_t kBatch = 500;
    std::mt19937_64 rng(20261217);
    std::vector<std::string> bad;
    int through_builtin = 0;
    std::string format, expected;
    std::vector<std::string> args;
    std::vector<const Float_Case*> pending;
    std::vector<Float_Case> cases;
    cases.reserve(kCases);
    int batch_no = 0;
    auto flush = [&] {
        if (pending.empty()) return;
        std::string script = "printf '" + format + "'";
        for (const std::string& a : args) script += " '" + a + "'";
        static constexpr Dialect kModes[] = {kPosix, kBash, kKsh};
        test::Ran r = test::run_here(script, kModes[batch_no++ % 3]);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        size_t at = 0;
        for (const Float_Case* c : pending) {
            size_t nl = r.out.find('\n', at);
            std::string got = r.out.substr(at, nl == std::string::npos ? nl : nl - at);
            at = nl == std::string::npos ? r.out.size() : nl + 1;
            std::string want = c_reference(*c);
            if (got != want && bad.size() < 20)
                bad.push_back("built-in " + describe(*c) + ": \"" + got + "\", C: \"" + want +
                              "\"");
        }
        format.clear();
        args.clear();
        pending.clear();
    };
    for (int i = 0; i < kCases; ++i) {
        cases.push_back(random_case(rng));
        const Float_Case& c = cases.back();
        std::string want = c_reference(c);
        std::string got = cfmt_float(directive_text(c), c.conv, c.value);
        if (got != want && bad.size() < 20)
            bad.push_back(describe(c) + ": \"" + got + "\", C: \"" + want + "\"");
        if (c.arg.empty()) continue;
        // A negative star width is the flag "-" with that width, as in C: the flag may move
        // into the argument.
        std::string flags = c.flags;
        bool flip = c.star_width && flags.find('-') != std::string::npos && rng() % 2;
        if (flip) std::erase(flags, '-');
        format += "%" + flags;
        if (c.star_width) {
            format += "*";
            args.push_back((flip ? "-" : "") + std::to_string(c.width));
        } else if (c.width >= 0) {
            format += std::to_string(c.width);
        }
        if (c.precision == -1) format += ".";
        if (c.precision == -2 && rng() % 10 == 0) { // a negative star precision is none
            format += ".*";
            args.push_back("-" + std::to_string(1 + rng() % 30));
        }
        if (c.precision >= 0) {
            format += ".";
            if (c.star_precision) {
                format += "*";
                args.push_back(std::to_string(c.precision));
            } else {
                format += std::to_string(c.precision);
            }
        }
        format += c.conv;
        format += "\\n";
        args.push_back(c.arg);
        pending.push_back(&c);
        ++through_builtin;
        if (pending.size() == kBatch) flush();
    }
    flush();
    EXPECT_GT(through_builtin, kCases * 9 / 10);
    for (const std::string& b : bad) ADD_FAILURE() << b;
}

} // namespace
} // namespace kivosh
