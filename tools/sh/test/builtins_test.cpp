// The built-ins: test and [, control flow, set and its listings, trap, getopts, the variable and
// alias built-ins, cd, echo, read, umask, kill, command and type, and the lookup order of
// special built-ins, functions, built-ins and programs; read -s and -n on a terminal; shopt's
// option list and its forms, beside bash's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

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
        // A count, status, signal or job number past the 64-bit range is no number: wrapped,
        // it would shift one, return 1, send signal 8 or name job 1.
        {kPosix, "set -- a b; shift 18446744073709551617", "",
         "sh: 1: shift: Illegal number: 18446744073709551617\n", 2},
        {kPosix, "f() { return 18446744073709551617; }; f", "",
         "sh: 1: return: Illegal number: 18446744073709551617\n", 2},
        {kPosix, "for i in 1 2; do break 18446744073709551617; done; echo no", "",
         "sh: 1: break: Illegal number: 18446744073709551617\n", 2},
        {kPosix, "exit 9223372036854775808", "",
         "sh: 1: exit: Illegal number: 9223372036854775808\n", 2},
        {kPosix, "exit 9223372036854775807", "", "", 255},
        {kPosix, "f() { return -9223372036854775808; }; f; echo $?", "0\n"},
        {kPosix, "kill -18446744073709551624 $$; echo $?; kill -s 18446744073709551624 $$; echo $?",
         "2\n2\n",
         "sh: 1: kill: invalid signal number or name\nsh: 1: kill: invalid signal number or name\n"},
        {kPosix, "trap 'echo t' 18446744073709551618; echo $?; trap; trap 'echo t' 0x2; trap",
         "1\ntrap -- 'echo t' INT\n", "sh: 1: trap: 18446744073709551618: bad trap\n"},
        {kBash, "sleep 5 & kill %18446744073709551617; echo $?; kill %1", "1\n",
         "sh: line 1: kill: %18446744073709551617: no such job\n"},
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
        // emacs on switches vi off; emacs off leaves the editing mode as it was.
        {kPosix, "set +o emacs; set -o | grep -E '^(vi|emacs) '",
         "vi              off\nemacs           on\n"},
        {kPosix, "set -o vi; set -o emacs; set +o emacs; set -o | grep -E '^vi '",
         "vi              off\n"},
        {kBash, "shopt -u -o emacs; shopt -o vi; echo $?", "1\n"},
        {kPosix, "set -q", "", "sh: 1: set: Illegal option -q\n", 2},
        {kPosix, "set -o nosuch", "", "sh: 1: set: Illegal option -o nosuch\n", 2},
        {kPosix, "unset $(set | sed 's/=.*//' | grep -v '^Z'); Z1=\"it's\" Z2=; set",
         "Z1='it'\\''s'\nZ2=''\n"},
        {kPosix, "set -x; A=1 echo hi; PS4='> '; echo there; set +x", "hi\nthere\n",
         "+ A=1 echo hi\n+ PS4=> \n> echo there\n> set +x\n"},
        {kBash, "set -o bash; echo ${BASH_VERSINFO[4]}", "release\n"},
        // Every option belongs to its shell: a subshell's set -o leaves the parent as it was,
        // and each of the inert names is on or off by itself.
        {kPosix,
         "(set -o history -o ignoreeof); set -o nolog\n"
         "set -o | grep -E '^(history|ignoreeof|nolog|debug) '",
         "history         off\nignoreeof       off\nnolog           on\ndebug           off\n"},
    });
}

TEST(Builtins, Trap) {
    test::check_scripts({
        {kPosix, "trap 'echo a' INT; trap 'echo b' EXIT; trap",
         "trap -- 'echo b' EXIT\ntrap -- 'echo a' INT\nb\n"},
        {kPosix, "trap 'x' INT TERM; trap - INT; trap 2 TERM; trap", ""},
        // A bad condition is reported; the others are still set.
        {kPosix, "trap 'x' NOSIG 1; trap", "trap -- 'x' HUP\n", "sh: 1: trap: NOSIG: bad trap\n",
         0},
        {kBash, "trap 'x' NOSIG 1; trap", "trap -- 'x' HUP\n",
         "sh: line 1: trap: NOSIG: bad trap\n", 0},
        {kPosix, "trap '' USR2; trap; trap - USR2", "trap -- '' USR2\n"},
        // The listing names slots past 31 by number (ERR is 65); `-p` is an action outside ksh
        // mode, with no condition here.
        {kBash, "trap 'echo err $?' ERR; false; if false; then :; fi; false && :; trap; trap -p",
         "err 1\ntrap -- 'echo err $?' 65\n"},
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
        // A variable that cannot take the option fails the call, so a loop over the options
        // stops instead of taking the old value for each of them.
        {kPosix, "readonly o; getopts a o -a; echo $?", "2\n", "sh: 1: o: is read only\n", 0},
        {kPosix, "getopts a 'a b' -a; echo $? $OPTIND; set | grep -c '^a b'", "2 1\n0\n",
         "sh: 1: getopts: a b: bad variable name\n", 1},
        {kBash, "getopts a '' -a; echo $?", "2\n",
         "sh: line 1: getopts: `': not a valid identifier\n"},
        {kBash, "readonly o; while getopts ab o -a -b; do echo in; done; echo $OPTIND", "2\n",
         "sh: line 1: o: readonly variable\n", 0},
        {kPosix, "readonly o; getopts :a: o -a; echo $?; OPTIND=1; getopts b: o -b; echo $?",
         "2\n2\n", "sh: 1: o: is read only\nNo arg for -b option\nsh: 1: o: is read only\n", 0},
        // A read-only OPTIND kept the loop on the first option for ever; a read-only OPTARG
        // gave the option with a stale argument.
        {kPosix, "readonly OPTIND; while getopts a o -a; do echo in; done; echo out", "out\n",
         "sh: 1: OPTIND: is read only\n", 0},
        {kBash, "OPTARG=old; readonly OPTARG; getopts a: o -a x; echo $? $OPTARG", "2 old\n",
         "sh: line 1: OPTARG: readonly variable\n", 0},
        {kPosix, "readonly OPTARG; getopts :b o -x; echo $?", "2\n",
         "sh: 1: OPTARG: is read only\n", 0},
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
        // A name no variable can have stops the script, as export's does.
        {kPosix, "f() { local ok=1 'a b=1'; echo no; }; f; echo no", "",
         "sh: 1: local: a b: bad variable name\n", 2},
        {kPosix, "alias a=1 b c=2; echo $?; alias; unalias a x; echo $?; unalias -a; alias",
         "1\na='1'\nc='2'\n1\n", "sh: 1: alias: b not found\nsh: 1: unalias: x not found\n"},
        {kPosix, "alias q=\"it's\"; alias q", "q='it'\\''s'\n"},
    });
}

// The bash readers' number checks name the option's meaning; a bad number changes nothing.
TEST(Builtins, MapfileNumbers) {
    test::check_scripts({
        {kBash, "a=(keep); mapfile -c x a </dev/null; echo $? ${a[0]}", "1 keep\n",
         "sh: line 1: mapfile: x: invalid file descriptor specification\n"},
        {kBash, "mapfile -C : -c 0 </dev/null; echo $?", "0\n"},
        {kBash, "mapfile -u x </dev/null; echo $?", "1\n",
         "sh: line 1: mapfile: x: invalid file descriptor specification\n"},
        // A descriptor above 9 must be one a {name} redirection opened; a closed one from 0 to
        // 9 reads nothing.
        {kBash, "a=(keep); mapfile -u 12 a; echo $? ${a[0]}; mapfile -u 5 a; echo $? ${#a[@]}",
         "1 keep\n0 0\n", "sh: line 1: mapfile: 12: invalid file descriptor specification\n"},
        {kBash, "mapfile -O -1 </dev/null; echo $?", "1\n",
         "sh: line 1: mapfile: -1: invalid array origin\n"},
        {kBash, "mapfile -n z </dev/null; echo $?", "1\n",
         "sh: line 1: mapfile: z: invalid line count\n"},
        // Counts are decimal, leading zeros and all.
        {kBash,
         "seq 12 | { mapfile -s 01 -n 010 -O 010 a; echo ${!a[@]} ${a[10]}; }\n"
         "echo abcdefghijkl | { read -n 010 x; echo $x; }; read -u 09 y 9<<<nine; echo $y",
         "10 11 12 13 14 15 16 17 18 19 2\nabcdefghij\nnine\n"},
        {kBash, "read -n 99999999999999999999 x </dev/null; echo $?", "1\n",
         "sh: line 1: read: 99999999999999999999: invalid number\n"},
        // The array's name is a name too; nothing is read for a bad one.
        {kBash, "{ read -a 'a b'; echo $?; read -r x; echo \"$x\"; } <<< first", "1\nfirst\n",
         "sh: line 1: read: `a b': not a valid identifier\n"},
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
        // A read-only PWD or OLDPWD fails cd; the folder has changed all the same.
        {kPosix, "cd /tmp; readonly PWD; cd /; echo $? $PWD; pwd -P", "2 /tmp\n/\n",
         "sh: 1: PWD: is read only\n"},
        {kBash, "cd /usr; readonly OLDPWD; cd /; echo $? $PWD", "1 /\n",
         "sh: line 1: OLDPWD: readonly variable\n"},
        // A folder removed under the shell has no path: pwd says so and fails, not an empty line.
        {kPosix, "mkdir gone; cd gone; rmdir ../gone; pwd -P; echo $?; unset PWD; pwd", "1\n",
         "sh: 1: pwd: cannot read the current folder: No such file or directory\n"
         "sh: 1: pwd: cannot read the current folder: No such file or directory\n",
         1},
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
        // A name no variable can have is refused before anything is read.
        {kPosix,
         "{ read 'a b' ok; echo $?; read -- -x; read ''; read y; echo \"$? [$y]\"; } <<E\nfirst\nE",
         "2\n0 [first]\n",
         "sh: 1: read: a b: bad variable name\nsh: 1: read: -x: bad variable name\n"
         "sh: 1: read: : bad variable name\n"},
        {kPosix, "umask 0777; umask; umask 1000", "0777\n", "sh: 1: umask: Illegal number: 1000\n",
         2},
        {kPosix, "umask 027; umask -S; umask u=rwx", "u=rwx,g=rx,o=\n",
         "sh: 1: umask: Illegal number: u=rwx\n", 2},
        {kPosix, "kill -l | head -3; kill -l 130 143 9; kill -l x",
         "HUP\nINT\nQUIT\nINT\nTERM\nKILL\n", "sh: 1: kill: Illegal number: x\n", 2},
        {kPosix, "kill -s NOSIG 1", "", "sh: 1: kill: invalid signal number or name\n", 2},
        // Job names are bash's and ksh's; the POSIX rules take numbers only.
        {kPosix, "kill %1 $$x; echo $?", "1\n",
         "sh: 1: kill: Illegal number\nsh: 1: kill: Illegal number\n"},
        {kBash, "kill %1; echo $?", "1\n", "sh: line 1: kill: %1: no such job\n"},
        // A process number past the system's range is none: cut down, 4294967297 would be
        // process 1 and 4294967295 every process (signal 0 keeps the row harmless).
        {kPosix, "kill -0 4294967297 4294967295 -2147483648 2147483647x; echo $?", "1\n",
         "sh: 1: kill: Illegal number\nsh: 1: kill: Illegal number\nsh: 1: kill: Illegal number\n"
         "sh: 1: kill: Illegal number\n"},
        {kPosix, "kill -0 $$; echo $?; kill -l 99999999999999999999 9", "0\n",
         "sh: 1: kill: Illegal number: 99999999999999999999\n", 2},
        {kPosix, "wait x", "", "sh: 1: wait: Illegal number: x\n", 2},
        {kPosix, "sleep 0 & wait %1 $!; echo $?", "2\n", "sh: 1: wait: Illegal number: %1\n"},
        {kBash, "wait %1; echo $?; wait -n; echo $?", "127\n2\n",
         "sh: line 1: wait: %1: no such job\nsh: line 1: wait: Illegal number: -n\n"},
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
        // The extended table is consulted in POSIX rules too (dash has no declare); `command`
        // finds no built-in there.
        {kPosix, "declare -i n=2+3; typeset x='a b'; echo \"$n $x\"; declare -p n x",
         "5 a b\ndeclare -i n=\"5\"\ndeclare -- x=\"a b\"\n"},
        {kPosix, "command declare x; echo $?", "127\n", "sh: 1: declare: not found\n"},
        // Only bash's type takes options; in POSIX rules -t is a name.
        {kPosix, "type -t true; echo $?",
         "-t: not found\ntrue is a shell builtin (built into KivoTerm)\n127\n"},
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

// kivosh as bash on a fresh pseudo-terminal, running one script.
struct Pty_Shell {
    int master = -1, slave = -1;
    pid_t pid = -1;

    explicit Pty_Shell(const std::string& script) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        std::string prog = test::kivosh_path();
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
            close(master);
            close(slave);
            execl(prog.c_str(), "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Pty_Shell() {
        if (pid > 0) {
            if (pid > 0) kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    tcflag_t lflag() const {
        termios t{};
        tcgetattr(slave, &t);
        return t.c_lflag;
    }
    // Waits up to ten seconds for the terminal's local flags to lose (or regain) `bits`.
    bool wait_flags(tcflag_t bits, bool set) const {
        for (int i = 0; i < 1000; ++i) {
            if (((lflag() & bits) == bits) == set) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits for the shell to end; its output (read while it runs) and wait status.
    std::string finish(int* wstatus) {
        std::string out;
        for (int i = 0; i < 1000; ++i) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[256];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) out.append(buf, size_t(n));
            }
            if (waitpid(pid, wstatus, WNOHANG) == pid) {
                pid = -1;
                break;
            }
        }
        for (;;) { // what is left after the end
            pollfd p{master, POLLIN, 0};
            char buf[256];
            ssize_t n = poll(&p, 1, 0) > 0 ? read(master, buf, sizeof buf) : 0;
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }
};

// read -s hides what is typed and read -n takes keys without Enter; the terminal's own mode comes
// back when the read ends, times out, or a signal ends the shell in the middle of it.
TEST(Builtins, ReadTerminalMode) {
    const tcflag_t kEcho = ECHO, kCanon = ICANON;
    {
        Pty_Shell sh("read -s -n 3 x; echo \"[$x]\"");
        ASSERT_GT(sh.pid, 0);
        ASSERT_TRUE(sh.wait_flags(kEcho | kCanon, false));
        ASSERT_EQ(write(sh.master, "abc", 3), 3);
        int st = 0;
        EXPECT_EQ(sh.finish(&st), "[abc]\r\n"); // no echo of the keys, no Enter needed
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        EXPECT_EQ(sh.lflag() & (kEcho | kCanon), kEcho | kCanon);
    }
    {
        Pty_Shell sh("read -s -n 1 -t 0.3 x; echo \"status=$?\"");
        ASSERT_TRUE(sh.wait_flags(kEcho | kCanon, false));
        int st = 0;
        EXPECT_EQ(sh.finish(&st), "status=142\r\n");
        EXPECT_EQ(sh.lflag() & (kEcho | kCanon), kEcho | kCanon);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Pty_Shell sh("read -s x; echo not reached");
        ASSERT_TRUE(sh.wait_flags(kEcho, false));
        if (sh.pid > 0) kill(sh.pid, sig);
        int st = 0;
        EXPECT_EQ(sh.finish(&st), "");
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig);
        EXPECT_EQ(sh.lflag() & kEcho, kEcho);
    }
}

// ---- shopt ----

// Every option shopt knows: the ten that act, then the names only remembered, with the ones
// that start on. expand_aliases and nocasematch are in both lists and count once.
constexpr std::string_view kActing_Shopts =
    "nullglob failglob dotglob nocaseglob extglob globstar lastpipe nocasematch expand_aliases "
    "inherit_errexit";
constexpr std::string_view kRemembered_Shopts =
    "autocd assoc_expand_once cdable_vars cdspell checkhash checkjobs checkwinsize cmdhist "
    "compat31 compat32 compat40 compat41 compat42 compat43 compat44 complete_fullquote direxpand "
    "dirspell execfail expand_aliases extdebug extquote force_fignore globasciiranges "
    "globskipdots gnu_errfmt histappend histreedit histverify hostcomplete huponexit "
    "interactive_comments lithist localvar_inherit localvar_unset login_shell mailwarn "
    "no_empty_cmd_completion noexpand_translation nocasematch patsub_replacement progcomp "
    "progcomp_alias promptvars restricted_shell shift_verbose sourcepath varredir_close xpg_echo";
constexpr std::string_view kShopts_On =
    "complete_fullquote cmdhist extquote force_fignore globasciiranges globskipdots "
    "interactive_comments patsub_replacement progcomp promptvars sourcepath hostcomplete";

std::vector<std::string> words_of(std::string_view list) {
    std::vector<std::string> out;
    for (size_t at = 0; at < list.size();) {
        size_t sp = std::min(list.find(' ', at), list.size());
        out.emplace_back(list.substr(at, sp - at));
        at = sp + 1;
    }
    return out;
}

// name -> on, for a shell fresh in bash mode.
std::map<std::string, bool> fresh_shopts() {
    std::map<std::string, bool> m;
    for (const std::string& n : words_of(kActing_Shopts)) m[n] = false;
    for (const std::string& n : words_of(kRemembered_Shopts)) m[n] = false;
    for (const std::string& n : words_of(kShopts_On)) m[n] = true;
    return m;
}

// A name in the plain form's column: padded to 20.
std::string padded(const std::string& name) {
    return name + std::string(name.size() < 20 ? 20 - name.size() : 0, ' ');
}

// The option lines: the plain form ("%-20s\t%s") or the re-input form, in byte order.
std::string shopt_lines(const std::map<std::string, bool>& m, bool reinput, int only = -1) {
    std::string out;
    for (const auto& [name, on] : m) {
        if (only >= 0 && on != bool(only)) continue;
        if (reinput) out += std::string("shopt ") + (on ? "-s " : "-u ") + name + "\n";
        else out += padded(name) + "\t" + (on ? "on" : "off") + "\n";
    }
    return out;
}

TEST(Builtins, ShoptListsEveryOption) {
    std::map<std::string, bool> m = fresh_shopts();
    ASSERT_EQ(words_of(kRemembered_Shopts).size(), 49u);
    ASSERT_EQ(m.size(), 57u);
    test::check_scripts({
        {kBash, "shopt", shopt_lines(m, false)},
        {kBash, "shopt -p", shopt_lines(m, true)},
        {kBash, "shopt -s", shopt_lines(m, false, 1)},
        {kBash, "shopt -u", shopt_lines(m, false, 0)},
        {kBash, "shopt -ps", shopt_lines(m, true, 1)},
        {kBash, "shopt -q; echo $?; shopt -qs; shopt -qu", "0\n"},
    });
    // Every name sets, clears and answers in both forms. login_shell tells how the shell
    // started and stays as it is.
    std::string script, want;
    for (const auto& [name, on] : m) {
        if (name == "login_shell") continue;
        script += "shopt -s " + name + "; shopt -q " + name + "; echo $?; shopt " + name +
                  "; shopt -u " + name + "; shopt -q " + name + "; echo $?; shopt -p " + name +
                  "\n";
        want += "0\n" + padded(name) + "\ton\n1\nshopt -u " + name + "\n";
    }
    // The remembered values are the process's: the ones that start on are put back.
    script += "shopt -s " + std::string(kShopts_On);
    test::check_scripts({{kBash, script, want}});
}

TEST(Builtins, ShoptForms) {
    test::check_scripts({
        // Names are answered in the order given; an unknown one does not stop the others.
        {kBash, "shopt -s extglob; shopt -p extglob nullglob; shopt nosuch dotglob; echo $?",
         "shopt -s extglob\nshopt -u nullglob\ndotglob             \toff\n1\n",
         "sh: line 1: shopt: nosuch: invalid shell option name\n"},
        {kBash, "shopt -s extglob nosuch nullglob; echo $?; shopt -q extglob nullglob; echo $?",
         "1\n0\n", "sh: line 1: shopt: nosuch: invalid shell option name\n"},
        {kBash, "shopt -q extglob nullglob; echo $?", "1\n"},
        {kBash, "shopt -u cmdhist; shopt -q cmdhist; echo $?; shopt -s cmdhist", "1\n"},
        // -o works on the set -o options and prints nothing.
        {kBash,
         "shopt -o -s noclobber; echo $-; shopt -o noclobber; echo $?; shopt -ou noclobber\n"
         "shopt -oq noclobber; echo $?; shopt -o; shopt -op; shopt -o nosuch; echo $?",
         "C\n0\n1\n1\n", "sh: line 2: shopt: nosuch: invalid option name\n"},
        {kBash, "shopt -x; echo $?", "2\n",
         "sh: line 1: shopt: -x: invalid option\nshopt: usage: shopt [-pqsu] [-o] [optname ...]\n"},
        {kBash, "shopt -s -u extglob; echo $?", "1\n",
         "sh: line 1: shopt: cannot set and unset shell options simultaneously\n"},
        {kBash, "shopt -- -s; echo $?", "1\n",
         "sh: line 1: shopt: -s: invalid shell option name\n"},
    });
}

// bash's list beside kivosh's. They differ in three things only: bash prints its own table
// order and kivosh byte order; bash pads names to 15 columns and kivosh to 20; and bash 5.2
// starts with checkwinsize on, which kivosh does not act on and leaves off.
TEST(Builtins, ShoptBesideBash) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
    std::string dir = test::make_temp_dir();
    auto pairs = [](const std::string& text) {
        std::map<std::string, std::string> m;
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl - at);
            at = nl == std::string::npos ? text.size() : nl + 1;
            size_t tab = line.find('\t');
            std::string name = line.substr(0, line.find(' ') < tab ? line.find(' ') : tab);
            m[name] = line.substr(tab + 1);
        }
        return m;
    };
    test::Ran bash = test::run_program("/bin/bash", "bash", {"-c", "shopt; shopt -p"}, dir);
    test::Ran ours = test::run_here("shopt", kBash);
    std::map<std::string, std::string> theirs = pairs(bash.out.substr(0, bash.out.find("shopt ")));
    ASSERT_EQ(theirs.count("checkwinsize"), 1u);
    EXPECT_EQ(theirs["checkwinsize"], "on");
    theirs["checkwinsize"] = "off";
    EXPECT_EQ(pairs(ours.out), theirs);
    // The re-input form has no padding: the same lines, once both are in byte order.
    std::string reinput = bash.out.substr(bash.out.find("shopt "));
    std::vector<std::string> lines;
    for (size_t at = 0, nl; at < reinput.size(); at = nl + 1) {
        nl = reinput.find('\n', at);
        std::string line = reinput.substr(at, nl - at);
        if (line == "shopt -s checkwinsize") line = "shopt -u checkwinsize";
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end(),
              [](const std::string& a, const std::string& b) { return a.substr(9) < b.substr(9); });
    std::string sorted;
    for (const std::string& l : lines) sorted += l;
    EXPECT_EQ(test::run_here("shopt -p", kBash).out, sorted);
    test::remove_tree(dir);
}

} // namespace
} // namespace kivosh
