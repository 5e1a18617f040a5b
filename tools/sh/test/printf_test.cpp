// The printf built-in: conversions, flags, widths and precisions, reused formats, escapes, %b,
// %c, %q in bash and ksh rules, %T, the errors and their messages, the bound on field sizes,
// and bash's printf -v into variables and array elements.
#include <gtest/gtest.h>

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
        {kPosix, "printf '%d\\n' \"'A\" 0x1f 010 1_000 ' 12 '", "65\n31\n8\n1000\n12\n"},
        {kPosix, "printf '%e|%.2f|%g|%G\\n' 1.5 2.345 100000 1e-10",
         "1.500000e+00|2.35|100000|1E-10\n"},
        {kPosix, "printf '%+.1f|%08.2f|%-8.1e|%E|%g\\n' 2 -3.14159 1234.5 0x10 0.0001",
         "+2.0|-0003.14|1.2e+03 |1.600000E+01|0.0001\n"},
        {kPosix, "printf '%c|%c|%5c\\n' hello '' xyz", "h||    x\n"},
        {kPosix, "printf 'a\\cb'; echo; printf '%b|%s\\n' 'x\\cy' z; echo", "a\nx\n"},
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
        {kPosix, "printf '%f\\n' inf; echo $?", "0.000000\n1\n",
         "sh: 1: printf: inf: expected numeric value\n"},
        {kPosix, "printf '%q\\n' x; echo $?", "1\n", "sh: 1: printf: %q: invalid directive\n"},
        {kPosix, "printf; echo $?", "2\n", "sh: 1: printf: usage: printf format [arg ...]\n"},
        // A field too wide to build is refused, not attempted.
        {kPosix, "printf '%999999999d|' 1; echo $?; printf '%.2000000000s|' x; echo $?", "1\n1\n",
         "sh: 1: printf: %999999999d: width or precision too large\n"
         "sh: 1: printf: %.2000000000s: width or precision too large\n"},
    });
}

TEST(Printf, BashAndKshForms) {
    test::check_scripts({
        {kBash, "printf '%q\\n' \"it's\" $'a\\tb' '' 'a b' '#x' 'x#' '~u' 'é'",
         "it\\'s\n$'a\\tb'\n''\na\\ b\n\\#x\nx#\n\\~u\né\n"},
        {kKsh, "printf '%q\\n' \"it's\" $'a\\tb' '' a-b.c", "'it'\\''s'\n'a\tb'\n''\na-b.c\n"},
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

} // namespace
} // namespace kivosh
