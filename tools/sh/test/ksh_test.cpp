// ksh rules: floating-point arithmetic and the math functions with their errors, number
// literals, static scopes of `function name` against the caller scope of `name()`, and the
// declaration built-ins. The ksh case table (cases/ksh-*.cases) holds what ksh93 agrees on.
#include <gtest/gtest.h>

#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kKsh;

TEST(Ksh, Arithmetic) {
    test::check_scripts({
        {kKsh, "echo $((1/2)) $((1.0/2)) $((1/0.0)) $((2**-1)) $((2**62)) $((-2**2))\n",
         "0 0.5 inf 0.5 4611686018427387904 4\n"},
        {kKsh, "echo $((16#ff)) $((64#@)) $((0x1F)) $((017)) $((1e3))\n", "255 62 31 15 1000\n"},
        {kKsh,
         "echo $((isnan(nan))) $((hypot(3,4))) $((fmax(nan,1))) $((round(2.5))) "
         "$((rint(2.5)))\n",
         "1 5 1 3 2\n"},
        {kKsh, "typeset -E x=1.5; y=$((x++)); echo $y $x\n", "1.5 2.5\n"},
        {kKsh,
         "echo $((pow(2)))\necho $((foo(1)))\necho $((min(1,2,3,4,5)))\necho $((019))\n"
         "echo $(( ))\necho $((1/0))\n",
         "",
         "sh: line 1: pow(2): wrong number of arguments\nsh: line 2: foo(1): unknown function\n"
         "sh: line 3: min(1,2,3,4,5): too many arguments\nsh: line 4: 019: syntax error\n"
         "sh: line 5: : more tokens expected\nsh: line 6: 1/0: divide by zero\n",
         1},
    });
}

TEST(Ksh, ScopesAndDeclarations) {
    test::check_scripts({
        // function name: typeset makes a static local the callee of the same form does not
        // see; name() runs in its caller's scope and does.
        {kKsh,
         "v=out\nfunction g { typeset v=in; h; k; }\nfunction h { echo \"h $v\"; }\n"
         "k() { echo \"k $v\"; }\ng; echo \"after $v\"\n",
         "h out\nk in\nafter out\n"},
        {kKsh, "function f { echo $0; trap 'echo bye' EXIT; }; f; echo back\n", "f\nbye\nback\n"},
        {kKsh, "integer n=3+4; echo $n; integer -q m\n", "7\n",
         "sh: line 1: integer: -q: invalid option\n"
         "integer: usage: integer [-aAfFgiIlnrtux] [name[=value] ...] or integer -p "
         "[-aAfFilnrtux] [name ...]\n",
         2},
        {kBash, "integer n=3; echo $?\n", "127\n", "sh: line 1: integer: command not found\n"},
    });
}

} // namespace
} // namespace kivosh
