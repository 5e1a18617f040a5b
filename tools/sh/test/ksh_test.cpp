// ksh rules: floating-point arithmetic and the math functions with their errors, number
// literals, static scopes of `function name` against the caller scope of `name()`, the
// declaration built-ins, and print, read, set -A, alias, builtin, whence and hist. The ksh case
// table (cases/ksh-*.cases) holds what ksh93 agrees on.
#include <gtest/gtest.h>
#include <string>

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
        // Two or more digits after a leading 0 are octal, in a value read as a number too.
        {kKsh, "echo $((16#ff)) $((64#@)) $((0x1F)) $((017)) $((1e3)) $((0)) $((00))\n",
         "255 62 31 15 1000 0 0\n"},
        {kKsh, "x=010; echo $((x+1)) $((08.5)) $((010e1)) $((01777777777777777777777))\n",
         "9 8.5 100 -1\n"},
        {kKsh,
         "echo $((isnan(nan))) $((hypot(3,4))) $((fmax(nan,1))) $((round(2.5))) "
         "$((rint(2.5)))\n",
         "1 5 1 3 2\n"},
        {kKsh, "typeset -E x=1.5; y=$((x++)); echo $y $x\n", "1.5 2.5\n"},
        // An expansion's arithmetic error abandons its command line, an empty expression is
        // one; `(( ))` only fails.
        {kKsh,
         "echo $((pow(2))) a\necho $((foo(1)))\necho $((min(1,2,3,4,5)))\necho $((019))\n"
         "echo $(( )) b\n(( 1/0 )); echo next $?\n",
         "next 1\n",
         "sh: line 1: pow(2): wrong number of arguments\nsh: line 2: foo(1): unknown function\n"
         "sh: line 3: min(1,2,3,4,5): too many arguments\nsh: line 4: 019: syntax error\n"
         "sh: line 5: : more tokens expected\n"
         "sh: line 6: ((: 1/0: divide by zero\n"},
        // An expression stops at its first error: nothing after it is evaluated or assigned,
        // and a failed increment leaves its variable as it was (`let` only fails). Deep
        // nesting is evaluated.
        {kKsh,
         "x='1+' y=2\nlet ++x; let x++; let '0 ? foo(1) : (y=5)'; let 'y=7, 1/0'\n"
         "echo x=$x y=$y $((" +
             std::string(150, '(') + "1" + std::string(150, ')') + "))\n",
         "x=1+ y=7 1\n",
         "sh: line 2: let: ++x: more tokens expected\nsh: line 2: let: x++: more tokens expected\n"
         "sh: line 2: let: 0 ? foo(1) : (y=5): unknown function\n"
         "sh: line 2: let: y=7, 1/0: divide by zero\n"},
        // A branch not taken reads no variable: a text that is no expression is not looked at
        // there, and a .get discipline runs only for the read that is made.
        {kKsh,
         "x='1+'; echo $((0 ? x : 2)) $((1 ? 3 : x)) $((1 || x)) $((0 && x))\n"
         "function v.get { echo got >&2; .sh.value=9; }; echo $((v)) $((0 ? v : 4)) $((1 || v))\n",
         "2 3 1 0\n9 4 1\n", "got\n"},
        // A store the variable layer refuses is told by it and then by the expression; the
        // variable keeps its value and the command line is abandoned.
        {kKsh,
         "readonly r=1\necho $((r=2)) a\necho $((r++)) b\n(( r += 1 )); echo $? $r\n"
         "let '++r'; echo $? $r\n",
         "1 1\n1 1\n",
         "sh: line 2: r: readonly variable\nsh: line 2: r=2: cannot assign\n"
         "sh: line 3: r: readonly variable\nsh: line 3: r++: cannot assign\n"
         "sh: line 4: r: readonly variable\nsh: line 4: ((: r += 1: cannot assign\n"
         "sh: line 5: r: readonly variable\nsh: line 5: let: ++r: cannot assign\n"},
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
        // `integer` is ksh's alias for `typeset -i`, expanded in scripts too.
        {kKsh, "integer n=3+4; echo $n; integer -q m\n", "7\n",
         "sh: line 1: typeset: -q: invalid option\n"
         "typeset: usage: typeset [-aAfFgiIlnrtux] [name[=value] ...] or typeset -p "
         "[-aAfFilnrtux] [name ...]\n",
         2},
        // The built-in past its alias names itself.
        {kKsh, "\\integer -q m; echo $?\n", "2\n",
         "sh: line 1: integer: -q: invalid option\n"
         "integer: usage: integer [-aAfFgiIlnrtux] [name[=value] ...] or integer -p "
         "[-aAfFilnrtux] [name ...]\n"},
        {kBash, "integer n=3; echo $?\n", "127\n", "sh: line 1: integer: command not found\n"},
    });
}

TEST(Ksh, PrintReadSetBuiltin) {
    test::check_scripts({
        {kKsh, "print -R -n x; print; print -f '%s-%s\\n' a b c; echo ${__ksh_print-unset}",
         "x\na-b\nc-\nunset\n"},
        {kKsh,
         "print -n a b; print '|a\\tb'; print -r 'a\\tb'; print -R -e x; print -- -n; print -\n"
         "print 'a\\cb' c; print; print -f '%d|' 7; print",
         "a b|a\tb\na\\tb\n-e x\n-n\n\na\n7|\n"},
        {kKsh, "print -s 'echo hi'; print -s -r x; echo $?", "0\n"},
        {kKsh, "print -u2 oops; print -u 12 x; echo $?; print -u 5 x; echo $?; print -k", "1\n1\n",
         "oops\nsh: line 1: print: 12: bad file unit number\n"
         "sh: line 1: print: 5: bad file unit number\nsh: line 1: print: -k: unknown option\n"
         "Usage: print [-enprsvC] [-f format] [-u fd] [string ...]\n",
         2},
        {kKsh,
         "set -s -A arr c b a; echo ${arr[@]}; set -A arr x y z; set +A arr q; echo ${arr[@]}\n"
         "set -s b a c; echo \"$@\"; set -s x z y; echo \"$@\"",
         "a b c\nq y z\na b c\nx y z\n"},
        {kKsh, "set -A 1abc x; echo $?; set -A; echo $?", "1\n2\n",
         "sh: line 1: set: 1abc: invalid variable name\nsh: line 1: set: -A: argument expected\n"},
        {kKsh,
         "read -A arr <<< '1 2 3'; echo ${arr[1]}; read 'name?Your name: ' <<< bob; echo $name\n"
         "read -rp; echo $?",
         "2\nbob\n1\n", "sh: line 2: read: no query process\n"},
        {kKsh,
         "alias -x ll='ls -l'; alias ll; alias -k x=y; echo $?\n"
         "builtin | sed -n '1p;$p'; builtin cd nosuch; echo $?; builtin -f x; echo $?",
         "ll='ls -l'\n2\n:\nwhence\n1\n2\n",
         "sh: line 1: alias: -k: unknown option\nsh: line 2: builtin: nosuch: not found\n"
         "sh: line 2: builtin: -f: not supported\n"},
    });
}

// whence's messages and usage, type as whence -v, and hist (which the aliases history and r
// run) in a shell without a history editor.
TEST(Ksh, WhenceAndHist) {
    test::check_scripts({
        {kKsh, "whence -v nosuch_q ls >/dev/null; echo $?; whence -x; echo $?; whence; echo $?\n",
         "1\n2\n2\n",
         "sh: nosuch_q: not found\nsh: line 1: whence: -x: unknown option\n"
         "Usage: whence [-afpqtv] name ...\nUsage: whence [-afpqtv] name ...\n"},
        {kKsh, "type nosuch_q if; echo $?; whence -a -q if; echo $?\n", "if is a keyword\n1\n0\n",
         "sh: nosuch_q: not found\n"},
        {kKsh, "hist -l; echo $?; hist -s; echo $?\n", "1\n1\n",
         "sh: line 1: hist: no command history\nsh: line 1: hist: no command history\n"},
        {kBash, "whence ls; echo $?\n", "127\n", "sh: line 1: whence: command not found\n"},
    });
}

TEST(Ksh, Select) {
    test::check_scripts({
        // An empty reply shows the menu again; a reply out of range sets the variable empty.
        {kBash,
         "PS3='pick: '; select w in a b c; do echo \"[$w] [$REPLY]\"; [[ $w == c ]] && break\n"
         "done <<EOF\n2\n\n x \n3\nEOF\necho end $?",
         "[b] [2]\n[] [x]\n[c] [3]\nend 0\n",
         "1) a\n2) b\n3) c\npick: pick: 1) a\n2) b\n3) c\npick: pick: "},
        {kKsh, "set -- x y; select w; do echo $w; done <<EOF\n1\nEOF\necho $?", "x\n0\n",
         "1) x\n2) y\n#? #? "},
        {kBash, "select w in; do echo no; done; echo $?", "0\n"},
    });
}

} // namespace
} // namespace kivosh
