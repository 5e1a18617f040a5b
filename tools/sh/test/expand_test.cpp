// Word expansion: quotes and backslashes, field splitting with its empty-field rules, tilde
// expansion, special and positional parameters, the POSIX and bash `${...}` forms, set -u,
// dynamic variables and here-document bodies. Each row runs a script in this process; the
// fields of interest are printed one per bracket.
#include <gtest/gtest.h>

#include <string>

#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kPosix;
using Case = test::Script_Case;

// p prints each argument in brackets on one line.
constexpr const char* kP = "p() { for a; do printf '[%s]' \"$a\"; done; echo; }; ";

std::string with_p(const char* text) { return std::string(kP) + text; }

TEST(Expand, QuotesAndBackslashes) {
    test::check_scripts({
        {kPosix, "echo a\\", "a\\\n"},
        {kPosix, "echo \"a\\\nb\" 'c\\\nd'", "ab c\\\nd\n"},
        {kPosix, "printf '%s ' \"\\a\" \"\\$x\" '\\n' \"\\\\\" \"\\\"\"", "\\a $x \\n \\ \" "},
        {kPosix, "echo $ a$ $% \"$\"", "$ a$ $% $\n"},
        {kPosix, "set -- a; echo $10 ${1}0", "a0 a0\n"},
        {kPosix, "echo $'a' $\"b\"", "$a $b\n"},
        {kBash, "echo $'a\\tb' $'\\x41\\x4a' $'\\101\\1012' $'it\\'s' $'\\z' $\"q\"",
         "a\tb AJ AA2 it's \\z q\n"},
        {kBash, "printf '%s' $'\\u00e9\\U0001F600\\ud800' | od -An -tx1 | tr -d ' \\n'; echo",
         "c3a9f09f9880efbfbd\n"},
        {kPosix, "echo 'abc", "", "sh: 1: Syntax error: Unterminated quoted string\n", 2},
    });
}

TEST(Expand, FieldSplitting) {
    test::check_scripts({
        {kPosix, with_p("x='  a  b  '; p $x").c_str(), "[a][b]\n"},
        {kPosix, with_p("IFS=:; x=':a::b:'; p $x").c_str(), "[][a][][b]\n"},
        {kPosix, with_p("IFS=' :'; x='a : b'; p $x; x='a : : b'; p $x").c_str(),
         "[a][b]\n[a][][b]\n"},
        {kPosix, with_p("IFS=; x='a b'; p $x; unset IFS; p $x").c_str(), "[a b]\n[a][b]\n"},
        {kPosix, with_p("e=; p \"\" $e \"$e\" \"\"$e; s='  '; p \"\"$s").c_str(), "[][][]\n[]\n"},
        {kPosix,
         with_p("set -- a ''; p \"$@\"; set -- '' a; p \"$@\"; set --; p \"$@\"; p \"$@\"x")
             .c_str(),
         "[a][]\n[][a]\n\n[x]\n"},
        {kPosix, with_p("set -- 'a b' c; p \"$@\"; p $@; p \"$*\"; IFS=-; p \"$*\" $*").c_str(),
         "[a b][c]\n[a][b][c]\n[a b c]\n[a b-c][a b][c]\n"},
        // Unquoted $@ keeps its parameters apart whatever IFS holds; empty ones vanish.
        {kPosix, with_p("IFS=:; set -- a b; p $@; IFS=; p $@ $*; set -- a '' b; p $@").c_str(),
         "[a][b]\n[a][b][a][b]\n[a][b]\n"},
        {kPosix, with_p("x='a:b'; IFS=:; p ${u-$x} ${u:-c d} \"${u:-e f}\"").c_str(),
         "[a][b][c d][e f]\n"},
        {kPosix, with_p("p ${u:-a  b} ${u:-'c  d'} ${u:-\"e  f\"}").c_str(),
         "[a][b][c  d][e  f]\n"},
        {kPosix, with_p("x='*'; p \"$x\" '*' \\*").c_str(), "[*][*][*]\n"},
    });
}

TEST(Expand, Tilde) {
    test::check_scripts({
        {kPosix, with_p("HOME=/h; p ~ ~/x \"~\"/x ~\"/x\" \\~ x~").c_str(),
         "[/h][/h/x][~/x][~/x][~][x~]\n"},
        {kPosix, with_p("HOME=/h; a=~/x:~/y; p $a ~/x:~/y a=~/x").c_str(),
         "[/h/x:/h/y][/h/x:~/y][a=~/x]\n"},
        {kPosix, with_p("p ~nosuchuser_q/x ~root | sed 's|root\\]|R]|'").c_str(),
         "[~nosuchuser_q/x][/R]\n"},
        {kPosix, with_p("unset HOME; p ~ ~/x").c_str(), "[/x]\n"},
        {kBash, with_p("HOME=/h; PWD=/w; p ~+ ~-").c_str(), "[~+][~-]\n"},
    });
}

TEST(Expand, SpecialParameters) {
    test::check_scripts({
        {kPosix, "set -- a b c; echo $# ${#} $?; false; echo $?; echo ${#1}", "3 3 0\n1\n1\n"},
        {kPosix, "echo \"[$!]\"; { :; } & [ -n \"$!\" ] && echo set", "[]\nset\n"},
        {kPosix, "set -f -u; echo $-; set +f +u; echo \"[$-]\"", "fu\n[]\n"},
        {kPosix, "echo \"$$\" | grep -qx '[0-9][0-9]*' && echo pid", "pid\n"},
        {kPosix, "echo $LINENO\necho $LINENO", "1\n2\n"},
        // The outermost level is "main" in a -c text too (bash names it only in a script).
        {kBash, "f() { echo ${FUNCNAME[@]}; }; g() { f; }; g; echo \"[${FUNCNAME-unset}]\"",
         "f g main\n[unset]\n"},
        {kBash, "echo $((RANDOM <= 32767)) ${#EPOCHREALTIME} $((SECONDS >= 0)) $((BASHPID == $$))",
         "1 17 1 1\n"},
    });
}

TEST(Expand, BraceParameterForms) {
    test::check_scripts({
        {kPosix, "x=a/b/c; echo ${x#*/} ${x##*/} ${x%/*} ${x%%/*} ${x#} ${#x}",
         "b/c c a/b a a/b/c 5\n"},
        {kPosix, "x='a*b'; echo \"${x#a\\*}\" \"${x#\"a*\"}\" ${x%\\*b}", "b b a\n"},
        // The value is read before its pattern is expanded, whatever the pattern assigns.
        {kPosix, "x=12345; echo ${x#$((x=1))} $x; z=aa; echo ${z:-$((z=3))} ${#z}",
         "2345 1\naa 2\n"},
        {kPosix, "echo ${x:#y}", "", "sh: 1: Bad substitution\n", 2},
        {kPosix, "echo ${1=a}", "", "sh: 1: Bad substitution\n", 2},
        {kPosix, "x=; echo ${x:?}", "", "sh: 1: x: parameter not set or null\n", 2},
        {kPosix, "echo ${x?}", "", "sh: 1: x: parameter not set\n", 2},
        {kPosix, "y=v; echo ${x?oops $y}", "", "sh: 1: x: oops v\n", 2},
        {kPosix, "echo ${#x} ${x=5} $x", "0 5 5\n"},
        {kBash, "echo ${}; echo no\necho next", "next\n", "sh: line 1: ${}: bad substitution\n"},
        // `${x:}` is a substring from offset 0: the whole value (bash: a bad substitution).
        {kBash, "x=abc; echo \"[${x:}]\" \"[${x: }]\"", "[abc] [abc]\n"},
        {kBash, "echo ${#} ${##} ${#-} ${##0}; set -- a b c d e f g h i j; echo ${##1}",
         "0 1 0\n0\n"},
        {kBash, "x=; echo \"[${x:?}]\"", "", "sh: line 1: x: parameter null or not set\n", 1},
        {kBash, "echo ${1:=5}; echo no\necho next", "next\n",
         "sh: line 1: 1: cannot assign in this way\n"},
        {kBash, "set -u; echo ${x}", "", "sh: line 1: x: unbound variable\n", 1},
        {kBash, "set -u; a=(p); echo ${a[1]}", "", "sh: line 1: a[1]: unbound variable\n", 1},
        {kBash, "set -u; echo ${#a[1]}", "", "sh: line 1: a: unbound variable\n", 1},
        // A subscript that fails to evaluate is the only message, in both forms.
        {kBash, "a=(1); echo ${#a[1/0]}; echo no\necho ${a[1/0]}; echo no\necho next", "next\n",
         "sh: line 1: 1/0: division by 0 (error token is \"0\")\n"
         "sh: line 2: 1/0: division by 0 (error token is \"0\")\n"},
        {kBash, "set -u; set --; echo \"[${@}]\" ok", "[] ok\n"},
        // The `*` forms join with IFS's first byte wherever they make one string, as `$*`.
        {kBash,
         "IFS=:; set -- a b; a=(p q); x=${*} y=${@} z=${a[*]} w=${*#a} v=${*:1}; "
         "echo \"$x|$y|$z|$w|$v\"; case a:b in ${*}) echo case;; esac; [[ a:b == ${*} ]] && echo "
         "cond; IFS=; x=${*}; unset IFS; y=${*}; echo \"[$x][$y]\"",
         "a:b|a b|p:q|:b|a:b\ncase\ncond\n[ab][a b]\n"},
        // A `*` joined into one empty string is null, unquoted in an assignment too.
        {kBash,
         "IFS=; set -- '' ''; a=('' ''); x=${*:-w} y=${a[*]:+p}; echo \"[${*:-w}][$x][$y]\"; "
         "IFS=:; x=${*:-w}; echo \"[${*:-w}][$x]\"",
         "[w][w][]\n[:][:]\n"},
        {kBash, "LC_ALL=C.UTF-8; x=$'\\xc3\\xa9'; echo ${#x}; LC_ALL=C; echo ${#x}", "1\n2\n"},
        {kPosix, "LC_ALL=en_US.utf8; x=h\xC3\xA9llo; echo ${#x}; LC_ALL=C; echo ${#x}", "5\n6\n"},
    });
}

// ${...} inside $(( )): plain forms end at their first `}`; quotes, nesting and subscripts
// inside them still find the right end.
TEST(Expand, ParametersInsideArithmetic) {
    test::check_scripts({
        {kPosix, "s=abcd n=3 v=12; echo $((${#s} + ${n} * 2)) $(( ${v%2} + ${u:-4} )) $((${u-}1))",
         "10 5 1\n"},
        {kPosix, "n=3; echo $(( (${n}) + 1 )) $(( ${u:-\"5\"} + 1 )) $(( ${u:-$((2))} * 3 ))",
         "4 6 6\n"},
        {kPosix, "x='}'; echo $(( ${#x} + 1 )) $(( ${x:+2}${x#\\}} ))", "2 2\n"},
        {kBash, "a=(1 2 3); echo $(( ${a[1]} + ${#a[@]} )) $(( ${a[${a[0]}]} ))", "5 2\n"},
    });
}

TEST(Expand, CommandSubstitutionForms) {
    test::check_scripts({
        {kPosix, "echo $( (echo x) ) $((echo y) ) $(echo \")\") `echo '\\`'`", "x y ) `\n"},
        {kBash, "echo content > f; x=$(<f); y=$( < f ); z=$(<f x); echo \"[$x][$y][$z]\"",
         "[content][content][]\n", "sh: line 1: x: command not found\n"},
        {kBash, "x=$(</nonexistent/q); echo \"[$x] $?\"", "[] 0\n",
         "sh: line 1: /nonexistent/q: cannot open\n"},
        {kPosix, "echo a > f; x=$(<f); echo \"[$x]\"; y=$(<g)", "[]\n",
         "sh: 1: cannot open g: No such file\n", 2},
    });
}

TEST(Expand, HereDocumentBodies) {
    test::check_scripts({
        {kPosix, "x=v\ncat <<E\nsay \"hi\" \\\"q\\\" \\$x $x \\\\ '$x'\nE\n",
         "say \"hi\" \\\"q\\\" $x v \\ 'v'\n"},
        {kPosix, "cat <<'E'\n$x \\$y\nE\n", "$x \\$y\n"},
        {kPosix, "cat <<E\nline \\\ncontinued\nE\n", "line continued\n"},
    });
}

TEST(Expand, UnsetVariablesUnderSetU) {
    test::check_scripts({
        {kPosix, "set -u; echo $nope; echo no", "", "sh: 1: nope: parameter not set\n", 2},
        {kPosix, "set -u; echo $1", "", "sh: 1: 1: parameter not set\n", 2},
        {kPosix, "set -u; echo \"$@\" ok ${#nope}", "", "sh: 1: nope: parameter not set\n", 2},
        {kPosix, "set -u; echo $!", "", "sh: 1: !: parameter not set\n", 2},
    });
}

} // namespace
} // namespace kivosh
