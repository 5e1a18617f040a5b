// The built-ins: test and [, control flow, set and its listings, trap, getopts, the variable and
// alias built-ins, cd, echo, read, umask, kill, command and type, and the lookup order of
// special built-ins, functions, built-ins and programs.
#include <gtest/gtest.h>

#include <string>

#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kPosix;
using Case = test::Script_Case;

// Runs `test` with the words and prints its status.
Case t(std::string words, std::string status, std::string err = "") {
    return Case{kPosix, "test " + words + "; echo $?", status + "\n", err, 0};
}

TEST(Builtins, Test) {
    test::check_scripts({
        t("", "1"),
        t("''", "1"),
        t("-n", "0"),
        t("-z", "0"),
        t("x", "0"),
        t("! ''", "0"),
        t("! -f /", "0"),
        t("-d /", "0"),
        t("-f /", "1"),
        t("-e /nonexistent", "1"),
        t("a = a -a b = c", "1"),
        t("a = a -o b = c", "0"),
        t("'(' a ')'", "0"),
        t("\\( a = b \\)", "1"),
        t("\\( a = a", "2", "sh: 1: test: closing paren expected\n"),
        t("\\( a", "2", "sh: 1: test: (: unexpected operator\n"),
        t("10 -gt 9", "0"),
        t("1_0 -eq 10", "0"),
        t("' 7 ' -eq 7", "0"),
        t("-3 -lt 2", "0"),
        t("x -eq 1", "2", "sh: 1: test: Illegal number: x\n"),
        t("a b", "2", "sh: 1: test: a: unexpected operator\n"),
        t("a b c d e", "2", "sh: 1: test: b: unexpected operator\n"),
        t("-t 10", "1"),
        t("ab '<' b", "0"),
        t("b '>' ab", "0"),
        t("a != b", "0"),
        t("! a = a", "1"),
        t("! ! x", "0"),
        t("-a", "0"),
        t("'' -o ''", "1"),
        {kPosix, "[ ]; echo $?; [ a; echo $?; [ a ]; echo $?", "1\n2\n0\n",
         "sh: 1: [: missing ]\n"},
        {kPosix,
         "touch new; test new -nt missing; echo $?; test missing -ot new; echo $?; test new -ef new; echo $?",
         "0\n0\n0\n"},
    });
}

TEST(Builtins, ControlFlow) {
    test::check_scripts({
        {kPosix, "for i in 1 2; do break 0; done; echo no", "", "sh: 1: break: Illegal number: 0\n",
         2},
        {kPosix, "for i in 1 2; do for j in 3 4; do break 5; done; echo no; done; echo out",
         "out\n"},
        {kPosix, "continue; break; echo top", "top\n"},
        {kPosix, "f() { return 300; }; f; echo $?; return 4; echo no", "44\n", "", 4},
        {kPosix, "return x", "", "sh: 1: return: Illegal number: x\n", 2},
        {kPosix, "exit 256", "", "", 0},
        {kPosix, "exit -1", "", "sh: 1: exit: Illegal number: -1\n", 2},
        {kPosix, "false; exit", "", "", 1},
        {kPosix, "eval 'echo a; echo b'; eval; echo $?; eval 'if'", "a\nb\n0\n",
         "sh: 1: eval: Syntax error: end of file unexpected (expecting \"then\")\n", 2},
        {kPosix,
         "echo 'echo in $1 $#; return 3; echo no' > /tmp/kivosh-dot-$$; . /tmp/kivosh-dot-$$ a b; echo $?; "
         "rm /tmp/kivosh-dot-$$; . /nonexistent/x; echo no",
         "in a 2\n3\n", "sh: 1: .: cannot open /nonexistent/x: No such file\n", 2},
        {kPosix, "set -- a b c; shift 0; echo $#; shift 2; echo $1; shift x", "3\nc\n",
         "sh: 1: shift: Illegal number: x\n", 2},
        {kBash, "let; echo $?", "1\n", "sh: line 1: let: expression expected\n"},
    });
}

TEST(Builtins, SetAndOptions) {
    test::check_scripts({
        {kPosix, "set -- x -y; echo $1$2; set a b; echo $#; set --; echo $#", "x-y\n2\n0\n"},
        {kPosix, "set -eu; echo $-; set +eu -o noglob; echo $-; set +o noglob", "eu\nf\n"},
        {kPosix, "set -o | grep -E '^(errexit|pipefail|emacs|interactive) '",
         "errexit         off\ninteractive     off\nemacs           on\npipefail        off\n"},
        {kPosix, "set -o pipefail -o vi; set +o | grep -E 'pipefail|vi|emacs'",
         "set -o vi\nset +o emacs\nset -o pipefail\n"},
        {kPosix, "set -q", "", "sh: 1: set: Illegal option -q\n", 2},
        {kPosix, "set -o nosuch", "", "sh: 1: set: Illegal option -o nosuch\n", 2},
        {kPosix, "unset $(set | sed 's/=.*//' | grep -v '^Z'); Z1=\"it's\" Z2=; set",
         "Z1='it'\\''s'\nZ2=''\n"},
        {kPosix, "set -x; A=1 echo hi; PS4='> '; echo there; set +x", "hi\nthere\n",
         "+ A=1 echo hi\n+ PS4=> \n> echo there\n> set +x\n"},
        {kBash, "set -o bash; echo ${BASH_VERSINFO[4]}", "release\n"},
    });
}

TEST(Builtins, Trap) {
    test::check_scripts({
        {kPosix, "trap 'echo a' INT; trap 'echo b' EXIT; trap",
         "trap -- 'echo b' EXIT\ntrap -- 'echo a' INT\nb\n"},
        {kPosix, "trap 'x' INT TERM; trap - INT; trap 2 TERM; trap", ""},
        {kPosix, "trap 'x' NOSIG 1; trap", "trap -- 'x' HUP\n", "sh: 1: trap: NOSIG: bad trap\n",
         0},
        {kPosix, "trap '' USR2; trap; trap - USR2", "trap -- '' USR2\n"},
        {kBash, "trap 'echo err $?' ERR; false; if false; then :; fi; false && :; trap",
         "err 1\ntrap -- 'echo err $?' ERR\n"},
        {kPosix, "set -e; trap 'echo on-exit' EXIT; false; echo no", "on-exit\n", "", 1},
    });
}

TEST(Builtins, Getopts) {
    test::check_scripts({
        {kPosix,
         "while getopts ab:c o -a -bval -c -b v2 rest; do echo \"$o ${OPTARG-} $OPTIND\"; done; echo $OPTIND",
         "a  2\nb val 3\nc  4\nb v2 6\n6\n"},
        {kPosix,
         "getopts ab o -ab; echo $o $OPTIND; getopts ab o -ab; echo $o $OPTIND; getopts ab o -ab; echo $? $o",
         "a 1\nb 2\n1 ?\n"},
        {kPosix, "getopts a o -x; echo \"$o [${OPTARG-unset}]\"", "? [unset]\n",
         "Illegal option -x\n"},
        {kPosix,
         "getopts :a o -x; echo \"$o $OPTARG\"; OPTIND=1; getopts :b: o -b; echo \"$o $OPTARG\"",
         "? x\n: b\n"},
        {kPosix, "getopts b: o -b; echo \"$o [${OPTARG-unset}]\"", "? [unset]\n",
         "No arg for -b option\n"},
        {kPosix, "getopts a o -- -a; echo $? $OPTIND; getopts a", "1 2\n",
         "sh: 1: Usage: getopts optstring var [arg...]\n", 2},
    });
}

TEST(Builtins, VariablesAndAliases) {
    test::check_scripts({
        {kPosix, "x=1; export x y; export -p | grep -E ' (x|y)[= ]|y$'",
         "export x='1'\nexport y\n"},
        {kPosix, "export 1x=2", "", "sh: 1: export: 1x: bad variable name\n", 2},
        {kPosix, "readonly r=1; readonly | grep ' r='; r=2; echo no", "readonly r='1'\n",
         "sh: 1: r: is read only\n", 2},
        {kPosix, "readonly r=1; unset r; echo no", "", "sh: 1: unset: r: is read only\n", 2},
        {kPosix, "f() { echo f; }; unset -v -f f; f", "", "sh: 1: f: not found\n", 127},
        {kPosix, "unset -q", "", "sh: 1: unset: Illegal option -q\n", 2},
        {kPosix, "local x", "", "sh: 1: local: not in a function\n", 2},
        {kPosix,
         "x=o; f() { local x; echo \"[$x]\"; x=in; local y=1; }; f; echo $x \"[${y-unset}]\"",
         "[o]\no [unset]\n"},
        {kBash, "local x", "", "sh: line 1: local: can only be used in a function\n", 1},
        {kPosix, "alias a=1 b c=2; echo $?; alias; unalias a x; echo $?; unalias -a; alias",
         "1\na='1'\nc='2'\n1\n", "sh: 1: alias: b not found\nsh: 1: unalias: x not found\n"},
        {kPosix, "alias q=\"it's\"; alias q", "q='it'\\''s'\n"},
    });
}

// The bash readers' number checks name the option's meaning; a bad number changes nothing.
TEST(Builtins, MapfileNumbers) {
    test::check_scripts({
        {kBash, "a=(keep); mapfile -c x a </dev/null; echo $? ${a[0]}", "1 keep\n",
         "sh: line 1: mapfile: x: invalid callback quantum\n"},
        {kBash, "mapfile -C : -c 0 </dev/null; echo $?", "1\n",
         "sh: line 1: mapfile: 0: invalid callback quantum\n"},
        {kBash, "mapfile -u x </dev/null; echo $?", "1\n",
         "sh: line 1: mapfile: x: invalid file descriptor specification\n"},
        {kBash, "mapfile -O -1 </dev/null; echo $?", "1\n",
         "sh: line 1: mapfile: -1: invalid array origin\n"},
        {kBash, "mapfile -n z </dev/null; echo $?", "1\n",
         "sh: line 1: mapfile: z: invalid line count\n"},
    });
}

TEST(Builtins, FoldersAndInput) {
    test::check_scripts({
        {kPosix, "cd /usr/bin/; echo $PWD; cd ../lib/./; pwd; echo $OLDPWD",
         "/usr/bin\n/usr/lib\n/usr/bin\n"},
        {kPosix, "cd /nonexistent-q", "", "sh: 1: cd: can't cd to /nonexistent-q\n", 2},
        {kPosix, "unset OLDPWD; cd -", "", "sh: 1: cd: OLDPWD not set\n", 2},
        {kPosix, "cd -x", "", "sh: 1: cd: Illegal option -x\n", 2},
        {kPosix, "HOME=/; cd; pwd; unset HOME; cd; echo $?; pwd", "/\n0\n/\n"},
        {kPosix, "CDPATH=:/usr; cd /; cd lib >/dev/null; pwd; cd bin; pwd",
         "/usr/lib\n/usr/bin\n/usr/bin\n"},
        {kPosix, "echo -n a; echo -e 'b\\tc\\c'; echo d", "a-e b\tcd\n"},
        {kBash, "echo -n a; echo -e 'b\\tc'; echo -E 'd\\te' -x", "ab\tc\nd\\te -x\n"},
        {kPosix, "echo 'a\\0101\\101'", "aA\\101\n"},
        {kPosix, "printf 'a b  c  \\n' | { read x y; echo \"[$x][$y]\"; }", "[a][b  c]\n"},
        {kPosix, "printf 'a\\\\\\nb c\\n' | { read x y; echo \"[$x][$y]\"; }", "[ab][c]\n"},
        {kPosix, "printf 'a\\\\ b c\\n' | { read x y; echo \"[$x][$y]\"; }", "[a b][c]\n"},
        {kPosix, "printf 'end' | { read x; echo \"$? [$x]\"; }; read", "1 [end]\n",
         "sh: 1: read: arg count\n", 2},
        {kPosix, "IFS=: read a b c <<E\n1:2\nE\necho \"[$a][$b][$c]\"", "[1][2][]\n"},
        {kPosix, "umask 0777; umask; umask 1000", "0777\n", "sh: 1: umask: Illegal number: 1000\n",
         2},
        {kPosix, "umask 027; umask -S; umask u=rwx", "u=rwx,g=rx,o=\n",
         "sh: 1: umask: Illegal number: u=rwx\n", 2},
        {kPosix, "kill -l | head -3; kill -l 130 143 9; kill -l x",
         "HUP\nINT\nQUIT\nINT\nTERM\nKILL\n", "sh: 1: kill: Illegal number: x\n", 2},
        {kPosix, "kill -s NOSIG 1", "", "sh: 1: kill: invalid signal number or name\n", 2},
        {kPosix, "kill %1; echo $?", "2\n", "sh: 1: kill: No such job: %1\n"},
        {kBash, "kill %1; echo $?", "1\n", "sh: line 1: kill: %1: no such job\n"},
        {kPosix, "wait x", "", "sh: 1: wait: Illegal number: x\n", 2},
    });
}

TEST(Builtins, LookupOrder) {
    test::check_scripts({
        {kPosix, "type echo cd set nosuch_q; echo $?",
         "echo is a shell builtin (built into KivoTerm)\ncd is a shell builtin (built into KivoTerm)\n"
         "set is a special shell builtin (built into KivoTerm)\nnosuch_q: not found\n127\n"},
        {kPosix, "alias l='ls -l'; f() { :; }; type l f if; command -v if f l",
         "l is an alias for ls -l\nf is a shell function\nif is a shell keyword\nif\nf\nalias l='ls -l'\n"},
        {kPosix, "command -v sh; command -V nosuch_q; echo $?",
         "/usr/bin/sh\nnosuch_q: not found\n127\n"},
        {kBash, "command -v nosuch_q; echo $?", "1\n"},
        {kPosix, "command -q", "", "sh: 1: command: Illegal option -q\n", 2},
        // POSIX rules: the special built-in wins over a function of its name; bash rules: the
        // function.
        {kPosix, "eval() { echo func; }; eval echo builtin", "builtin\n"},
        {kBash, "eval() { echo func; }; eval echo builtin; command eval echo cmd", "func\ncmd\n"},
        {kPosix, "echo() { printf 'f:%s\\n' \"$*\"; }; echo x; command echo y", "f:x\ny\n"},
        {kPosix, "v=1 :; echo $v; w=1 true; echo \"[$w]\"", "1\n[]\n"},
        {kPosix, "command -x echo ext", "ext\n"},
        {kPosix, "exec nosuch_q; echo no", "", "sh: 1: exec: nosuch_q: not found\n", 127},
        {kPosix, "(exec echo replaced; echo no); echo $?", "replaced\n0\n"},
    });
}

} // namespace
} // namespace kivosh
