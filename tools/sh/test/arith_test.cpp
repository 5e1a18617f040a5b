// Integer arithmetic in POSIX and bash rules: operators and their precedence, number forms,
// assignments, short-circuits that evaluate nothing, wrapping, and the exact error reports.
#include <gtest/gtest.h>

#include <string>

#include "tools/sh/expand.h"
#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kPosix;
using Case = test::Script_Case;

// Division truncates toward zero and the remainder takes the sign of the dividend, so -7/2 is -3,
// 7%-3 is 1 and -7%3 is -1. A shift count is reduced modulo 64: 1<<64 shifts by 0 and gives 1.
TEST(Arith, OperatorsAndNumbers) {
    // Signed overflow is undefined in C++, and the lowest 64-bit value divided by -1 traps on some
    // processors, so those rows pin a wrapped quotient and a remainder of 0. In the last row x
    // holds the text 3+4, which is evaluated as a unit before the multiplication: x*2 is 14, where
    // pasting the text in would give 3+4*2 = 11.
    static const Case cases[] = {
        {kPosix, "echo $((1+2*3)) $(((1+2)*3)) $((7/2)) $((-7/2)) $((7%-3)) $((-7%3))",
         "7 9 3 -3 1 -1\n", "", 0},
        {kPosix, "echo $((1<<4)) $((256>>4)) $((1<<64)) $((5&3)) $((5|3)) $((5^3)) $((~5))",
         "16 16 1 1 7 6 -6\n", "", 0},
        {kPosix, "echo $((3>2)) $((3<2)) $((2<=2)) $((2>=3)) $((1==1)) $((1!=1)) $((!0)) $((!7))",
         "1 0 1 0 1 0 1 0\n", "", 0},
        {kPosix, "echo $((010)) $((0x10)) $((0X1f)) $((0)) $((- -5)) $((--5)) $((+3))",
         "8 16 31 0 5 5 3\n", "", 0},
        {kPosix, "echo $((1?2:3)) $((0?2:3)) $((0?1:0?2:3)) $((1&&0)) $((0||5))", "2 3 3 0 1\n", "",
         0},
        {kPosix, "echo $((9223372036854775807+1)) $((-9223372036854775807-1))",
         "-9223372036854775808 -9223372036854775808\n", "", 0},
        {kPosix, "m=-9223372036854775808; echo $((m/-1)) $((m%-1))", "-9223372036854775808 0\n", "",
         0},
        {kBash, "echo $((2**10)) $((2**0)) $((16#ff)) $((64#_)) $((2#101)) $((1,2,3)) $((1_000))",
         "1024 1 255 63 5 3 1000\n", "", 0},
        {kBash, "x=3+4; echo $((x)) $((x*2))", "7 14\n", "", 0},
    };
    test::check_scripts(cases, std::size(cases));
}

// Expansions on one line run left to right and each sees the writes before it: x goes 5, 7, 6, 18,
// 9, 1, 4, 5. Since == binds tighter than =, a = b == c stores the result of 2 == 2, which is 1.
// An operand that is skipped must neither assign nor fail, so 0 && 1/0 is 0 with no division
// error.
TEST(Arith, AssignmentsAndSideEffects) {
    static const Case cases[] = {
        {kPosix,
         "x=5; echo $((x+=2)) $x $((x-=1)) $((x*=3)) $((x/=2)) $((x%=4)) $((x<<=2)) $((x|=1))",
         "7 7 6 18 9 1 4 5\n", "", 0},
        {kPosix, "a=1 b=2 c=2; echo $((a = b == c)) $a", "1 1\n", "", 0},
        {kPosix, "x=0; echo $((0 && (x=5))) $((1 || (x=6))) $x", "0 1 0\n", "", 0},
        {kPosix, "x=0; echo $((0 ? (x=5) : 2)) $x $((0 && 1/0))", "2 0 0\n", "", 0},
        {kBash, "x=5; echo $((x++)) $x $((++x)) $((x--)) $((--x)) $x", "5 6 7 7 5 5\n", "", 0},
        {kBash, "echo $((0 && 1/0)) $((1 || 1/0))", "0 1\n", "", 0},
        {kPosix, "x=' 12 '; echo $((x+1)) $((y+1))", "13 1\n", "", 0},
    };
    test::check_scripts(cases, std::size(cases));
}

// In POSIX rules an error ends the script with status 2 and the report quotes the whole
// expression. In bash rules an expansion error gives status 1, which a later line can replace,
// while (( )) and let only return 1 and the same line goes on.
TEST(Arith, ErrorsByMode) {
    static const Case cases[] = {
        {kPosix, "echo $((1/0)); echo no", "",
         "sh: 1: arithmetic expression: division by zero: \"1/0\"\n", 2},
        {kPosix, "echo $((1,2)); echo no", "",
         "sh: 1: arithmetic expression: expecting EOF: \"1,2\"\n", 2},
        {kPosix, "echo $((08))", "", "sh: 1: arithmetic expression: expecting EOF: \"08\"\n", 2},
        {kPosix, "echo $(( ))", "", "sh: 1: arithmetic expression: expecting primary: \" \"\n", 2},
        {kPosix, "echo $((1?2))", "", "sh: 1: arithmetic expression: expecting ':': \"1?2\"\n", 2},
        {kPosix, "x=abc; echo $((x+1)); echo no", "", "sh: 1: Illegal number: abc\n", 2},
        // A command error abandons the rest of the command line; the next line runs.
        {kBash, "echo $((1/0)); echo no\necho next", "next\n",
         "sh: line 1: 1/0: division by 0 (error token is \"0\")\n", 0},
        {kBash, "x='(1+2'; echo $((x))", "",
         "sh: line 1: x: expecting ')' (error token is \"x\")\n", 1},
        {kBash, "echo $((2**-1))", "",
         "sh: line 1: 2**-1: exponent less than 0 (error token is \"-1\")\n", 1},
        {kBash, "echo $((2#102))", "",
         "sh: line 1: 2#102: value too great for base (error token is \"2#102\")\n", 1},
        {kBash, "echo $((08))", "",
         "sh: line 1: 08: value too great for base (error token is \"08\")\n", 1},
        {kBash, "x=x; echo $((x))", "",
         "sh: line 1: x: expression recursion level exceeded (error token is \"x\")\n", 1},
        // An empty expression is an error (the line is abandoned, the next one runs); an
        // integer variable takes a blank value as 0, and `(( ))` is false.
        {kBash, "echo $(( $unset_q )) no\ndeclare -i n; n='  '; echo \"[$n]\"; (( )); echo $?",
         "[0]\n1\n",
         "sh: line 1:   : arithmetic syntax error: operand expected (error token is \"\")\n", 0},
        {kBash, "((1/0)); echo $?", "1\n",
         "sh: line 1: ((: 1/0: division by 0 (error token is \"0\")\n", 0},
        {kBash, "let 'x=1/0'; echo $?", "1\n",
         "sh: line 1: let: x=1/0: division by 0 (error token is \"0\")\n", 0},
    };
    test::check_scripts(cases, std::size(cases));
}

// The status is the reverse of the value: nonzero gives 0, and zero or an empty expression gives
// 1. With several arguments let answers for the last one, so let 1 0 gives 1 and let 0 1 gives 0.
TEST(Arith, ArithmeticCommandStatus) {
    static const Case cases[] = {
        {kBash, "(( 0 )); echo $?; (( 2 )); echo $?; ((  )); echo $?", "1\n0\n1\n", "", 0},
        {kBash, "let 0; echo $?; let 1 0; echo $?; let 0 1; echo $?", "1\n1\n0\n", "", 0},
    };
    test::check_scripts(cases, std::size(cases));
}

// Calls the literal parser directly, without running a script. Bases run from 2 to 64, so 1# and
// 65# are refused, as are a base with no digits and a digit not below its base (8#8).
TEST(Arith, BasedLiterals) {
    struct Lit {
        const char* text;
        bool ok;
        // Compared only when ok is true; the 0 in refused rows is a filler.
        int64_t value;
    };
    static const Lit lits[] = {
        {"10", true, 10},   {"010", true, 8},   {"0x1F", true, 31}, {"36#z", true, 35},
        {"62#Z", true, 61}, {"64#@", true, 62}, {"2#", false, 0},   {"1#1", false, 0},
        {"65#1", false, 0}, {"8#8", false, 0},  {"-5", true, -5},   {"0", true, 0},
    };
    for (const Lit& l : lits) {
        // Names the literal in a failure message, as the rows share the same assertions.
        SCOPED_TRACE(l.text);
        int64_t v = 0;
        // A wrong verdict ends the test here, so the rows after it are not tried.
        ASSERT_EQ(arith_parse_based(l.text, &v), l.ok);
        if (l.ok) { EXPECT_EQ(v, l.value); }
    }
}

} // namespace
} // namespace kivosh
