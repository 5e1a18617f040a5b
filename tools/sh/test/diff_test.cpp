// The differential table: each script runs under kivosh and under a reference shell, dash for
// the POSIX rules (bash in its POSIX mode where dash takes bytes for characters), bash for
// kivosh's bash mode (kivosh called as bash) and ksh93 for its ksh mode. Standard output and
// the exit status must be identical; standard error must be empty when the reference's is,
// and where a row gives kivosh's own message it must match it exactly. Also a script that runs
// out of memory, beside bash under the same limit; signals ignored when a script starts; and
// deep nesting of every kind, beside dash and bash.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test/support/scratch.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

enum : unsigned {
    Posix = 1,
    Bash = 2,
    Both = 3,
    Ksh = 4,
};
enum class Rules { Posix, Bash, Ksh };

struct Row {
    unsigned modes;
    const char* script;
    const char* posix_err = nullptr; // kivosh's standard error in POSIX rules, when not empty
    const char* bash_err = nullptr;  // and in bash mode (and ksh mode)
};

// Scripts run as the file t.sh in a fresh folder of their own.
const Row kRows[] = {
    // Quoting and escapes.
    {Both,
     "echo 'single $x' \"double $unset_v\" \\$esc a\\ b 'it'\\''s'\necho \"a\\\nb\" \"\\a\\$x\" '\\n'\n"},
    {Both,
     "x='a  b'; printf '[%s]' $x \"$x\" '$x' \"'$x'\"; echo\nprintf '[%s]' \"\" '' \"$empty\" $empty; echo\n"},
    {Both, "echo a\\\nb; echo 'x\ny'; echo \"$\" $ \"a$\" x$%\n"},
    {Both, "printf '%s\\n' \"$(echo \"in(ner) 'q'\")\" `echo \\`echo bq\\``\n"},
    // Every POSIX ${...} form.
    {Both, "unset u; e=; s=set\necho \"[${u-d}] [${e-d}] [${s-d}] [${u:-d}] [${e:-d}] [${s:-d}]\"\n"
           "echo \"[${u+a}] [${e+a}] [${s+a}] [${u:+a}] [${e:+a}] [${s:+a}]\"\n"},
    {Both, "unset u; echo ${u=new} $u; e=; echo ${e:=filled} $e; echo ${e:=again}\n"},
    {Both, "x=a/b/c.d.e\necho ${x#*/} ${x##*/} ${x%.*} ${x%%.*} ${x#nomatch} ${#x} ${#}\n"
           "y='*star'; echo \"${y#\\*}\" \"${y#'*'}\" ${x%\"c.d.e\"}\n"},
    {Both, "set -- a b c d e f g h i j k; echo ${10} ${11} $10 ${#} ${#1}\n"},
    {Both, "unset u; echo before; echo ${u?custom message}; echo after\n",
     "t.sh: 1: u: custom message\n", "t.sh: line 1: u: custom message\n"},
    {Both, "e=; (echo ${e:?}); echo $?; (echo ${u?}); echo $?\n",
     "t.sh: 1: e: parameter not set or null\nt.sh: 1: u: parameter not set\n",
     "t.sh: line 1: e: parameter null or not set\nt.sh: line 1: u: parameter not set\n"},
    {Both, "x=abc; echo ${x:-$(echo sub)} ${u:-$(echo sub)} ${u:-'q w'} ${u:-a  b}\n"},
    // $@ and $* with IFS and empty fields.
    {Both,
     "set -- 'a b' '' c\nprintf '[%s]' \"$@\"; echo; printf '[%s]' $@; echo; printf '[%s]' \"$*\"; echo\n"
     "IFS=:; printf '[%s]' \"$*\"; echo; IFS=; printf '[%s]' \"$*\"; echo; unset IFS; printf '[%s]' \"$*\"; echo\n"},
    {Both, "set --; printf '[%s]' \"$@\" x; echo; printf '<%s>' \"$@\"; echo \"n=$#\"\n"
           "set -- ''; printf '[%s]' \"$@\"; echo; set -- '' a; printf '[%s]' \"$@\"; echo\n"},
    {Both, "IFS=:; x=':a::b:'; for f in $x; do printf '[%s]' \"$f\"; done; echo\n"
           "IFS=' :'; x='a : : b'; for f in $x; do printf '[%s]' \"$f\"; done; echo\n"
           "IFS=' '; x='  a  b  '; for f in $x; do printf '[%s]' \"$f\"; done; echo\n"},
    {Both, "IFS=:; set -- a b; printf '[%s]' $@; echo; x=''; printf '[%s]' \"\"$x; echo\n"},
    // Arithmetic.
    {Both,
     "echo $((1+2*3)) $((7/2)) $((-7%3)) $((1<<4)) $((0x1f)) $((010)) $((3>2&&1)) $((1?2:3))\n"
     "x=5; y=$((x+=2)); echo $x $y $((x*x)) $(( (x-1)/2 ))\n"},
    {Both, "i=0; while [ $i -lt 5 ]; do i=$((i+1)); done; echo $i; n=$((i*i)); echo $((n%7))\n"},
    {Posix, "echo $((1/0)); echo not reached\n",
     "t.sh: 1: arithmetic expression: division by zero: \"1/0\"\n"},
    // Globbing order and no match.
    {Both,
     "mkdir d && cd d && touch b a B c1 c2 '[x]'\necho *; echo c?; echo [ab]; echo [!a]*; echo 'c'*\n"
     "echo z* \"*\" [z; echo \\*; echo [[]x]\n"},
    {Both,
     "mkdir -p p/q p/r; touch p/q/f p/r/f p/.h; echo p/*/f; echo p/*; echo p/.h*; echo */q\n"},
    {Both, "set -f; echo *; set +f; touch x.1; echo *.1\n"},
    // Redirections of every operator.
    {Both,
     "echo one > f; echo two >> f; cat f; cat < f; cat 0< f\nexec 3> g; echo three >&3; exec 3>&-; cat g\n"},
    {Both, "X=from-prefix exec /bin/sh -c 'echo \"[$X]\"'\n"},
    {Both,
     "exec 4<> rw; echo data >&4; exec 4>&-; cat rw; exec 5< rw; read l <&5; echo \"$l\"; exec 5<&-\n"},
    {Both, "set -C; echo a > cl; (echo b > cl) 2>/dev/null; echo $?; echo c >| cl; cat cl\n"},
    {Both, "{ echo out; echo err >&2; } 2>&1 | sort; { echo x >&2; } 2>/dev/null; echo y\n"},
    {Both, "ls /nonexistent-dir-q 2>&1 >/dev/null | wc -l; echo ok 1>&2 2>/dev/null\n", nullptr,
     nullptr},
    {Both, "read x < /nonexistent/f; echo $?; echo x > /nonexistent/d/f; echo $?\n",
     "t.sh: 1: cannot open /nonexistent/f: No such file\n"
     "t.sh: 1: cannot create /nonexistent/d/f: Directory nonexistent\n",
     "t.sh: line 1: cannot open /nonexistent/f: No such file\n"
     "t.sh: line 1: cannot create /nonexistent/d/f: Directory nonexistent\n"},
    {Both,
     "while read l; do echo \"[$l]\"; done < /dev/stdin <<E\na\nb\nE\n{ echo g; } > grp; cat grp\n"},
    // Here-documents.
    {Both, "x=val\ncat <<EOF\n$x $((1+1)) `echo bq` $(echo ds) \\$x \"q\" 'q'\n  spaced\nEOF\n"
           "cat <<'EOF'\n$x `no` \\n\nEOF\ncat <<-EOF\n\tstripped\n\t\ttabs\n\tEOF\n"},
    {Both, "cat <<A; cat <<B\nfirst\nA\nsecond\nB\ncat <<EOF | tr a-z A-Z\npiped\nEOF\n"},
    {Both, "f() { cat <<EOF\nin function $1\nEOF\n}; f arg; f two\n"},
    // Pipelines and their status.
    {Both, "false | true; echo $?; true | false; echo $?; ! true | false; echo $?\n"
           "echo abc | tr a-z A-Z | sed 's/B/-/'; echo a | (read x; echo got $x)\n"},
    {Both,
     "x=1; echo a | read x; echo \"x=$x\"; printf '1\\n2\\n3\\n' | while read n; do echo \"n$n\"; done\n"},
    {Both, "yes | head -n 2; echo $?; seq 1 5 | { read a; read b; echo $a$b; cat; }\n"},
    // set -e and traps.
    {Both,
     "set -e; false || true; echo ok1; if false; then :; fi; echo ok2; ! false; echo ok3\n"
     "false && true; echo ok4; f() { false; echo in-f; }; f || echo f-failed; false; echo not\n"},
    {Both, "trap 'echo bye $?' EXIT; echo body; exit 3\n"},
    {Both, "trap 'echo exit trap' EXIT; (trap 'echo sub' EXIT; echo in sub); echo main\n"},
    {Both, "trap 'echo got usr1' USR1; kill -USR1 $$; echo after; trap - USR1\n"},
    {Posix, "trap 'echo a' HUP; trap 'echo b; :' TERM; trap; trap - HUP; trap\n"},
    {Both, "set -e; trap 'echo on exit' EXIT; false; echo no\n"},
    // Functions and return.
    {Both, "f() { echo \"f:$1:$#\"; return 4; echo no; }; f a b; echo $?; echo \"$1\"\n"
           "g() { local v=inner; echo $v; }; v=outer; g; echo $v\n"},
    {Both, "f() { return; }; false; f; echo $?; h() { (exit 9); }; h; echo $?\n"
           "r() { if [ $1 -gt 0 ]; then r $(($1 - 1)); echo $1; fi; }; r 3\n"},
    // break and continue levels.
    {Both, "for i in 1 2 3; do for j in a b; do continue 2; done; echo no; done; echo done\n"
           "while true; do while true; do break 2; done; echo no; done; echo out\n"
           "for i in 1 2; do while true; do break 5; done; echo \"i$i\"; done\n"},
    {Both, "for i in 1 2 3 4; do [ $i = 2 ] && continue; [ $i = 4 ] && break; echo $i; done\n"},
    // cd -, read, eval, .
    {Both,
     "T=$PWD; mkdir -p a/b; cd a/b; echo \"${PWD#$T}\"; cd - | sed \"s|$T|T|\"\n"
     "cd - >/dev/null; echo \"${PWD#$T}\"; cd ..; echo \"${PWD#$T}\"; cd -P b; echo \"${PWD#$T}\"\n"
     "ln -s a/b l; cd \"$T/l\"; cd ..; echo \"${PWD#$T}\"; cd \"$T/l\"; cd -P ..; echo \"${PWD#$T}\"\n"},
    {Both,
     "printf 'l1\\nx  y  z\\n' | { read a; read b c; echo \"$a|$b|$c\"; }\n"
     "printf 'a\\\\\\nb\\n' | { read v; echo \"$v\"; }; printf 'a\\\\b\\n' | { read -r v; echo \"$v\"; }\n"
     "printf 'last' | { read v; echo \"$? $v\"; }\n"},
    {Both, "IFS=: read a b <<EOF\n1:2:3\nEOF\necho \"$a|$b\"\n"},
    {Both,
     "eval 'x=1; echo $x'; cmd='echo evald'; eval $cmd; eval \"y=\\$x\"; echo $y; eval; echo $?\n"},
    {Both, "echo 'echo sourced; v=set' > s2.sh; . ./s2.sh; echo $v $?\n"
           "echo 'return 5; echo no' > r.sh; . ./r.sh; echo $?\n"},
    // An error inside a file run by . names that file, with that file's line.
    {Both, "printf 'echo in\\nnosuch_q\\n' > lib.sh; echo first; . ./lib.sh; echo after $?\n",
     "t.sh: 2: ./lib.sh: nosuch_q: not found\n", "./lib.sh: line 2: nosuch_q: command not found\n"},
    // Exit statuses 126 and 127.
    {Both, "nosuchcmd_q; echo $?\n", "t.sh: 1: nosuchcmd_q: not found\n",
     "t.sh: line 1: nosuchcmd_q: command not found\n"},
    {Both, "echo 'echo x' > ne; ./ne; echo $?; ./missing; echo $?\n",
     "t.sh: 1: ./ne: Permission denied\nt.sh: 1: ./missing: not found\n",
     "t.sh: 1: ./ne: Permission denied\nt.sh: 1: ./missing: not found\n"},
    {Both, "printf 'echo from plain script \"$1\"\\n' > ps; chmod +x ps; ./ps arg; echo $?\n"},
    {Both, "exit 256\n"},
    {Both, "(exit 3); echo $?; x=1; (x=2); echo $x; x=$(exit 4); echo $?\n"},
    {Bash, "echo $(exit 4) $?\n"},
    // Assignments, case, loops, control of the lookups.
    {Both, "x=1 y=$x; echo $y; x=0; x=1 y=$x env | grep '^y='; v=1 true; echo \"[$v]\"\n"},
    {Posix, "v=1 :; echo $v\n"},
    {Both,
     "case abc in a*) echo star;; *) echo other;; esac; case x in y|x) echo alt;; esac\n"
     "case '[' in '[') echo bracket;; esac; case ab in a?) echo one;; esac; case '' in '') echo empty;; esac\n"},
    {Both, "for x in a b; do :; done; echo $x; set -- p q; for y do echo $y; done\n"
           "i=0; until [ $i = 3 ]; do i=$((i+1)); done; echo $i\n"},
    {Both,
     "x=$(printf 'a\\n\\n\\n'); echo \"[$x]\"; y=$(printf 'b\\r\\n'); printf '%s' \"$y\" | od -c | head -1\n"},
    {Both, "echo $( echo $( echo nested ) ); echo \"$(echo a; echo b)\"\n"},
    {Both, "a=1; readonly a; (a=2) 2>/dev/null || echo refused; echo $a\n"},
    {Both,
     "test 1 -eq 1 && echo t1; [ a = b ] || echo t2; [ -d / ] && echo t3; test ! -f /; echo $?\n"
     "[ \"\" ]; echo $?; [ -n \"\" ]; echo $?; [ x -a '' ]; echo $?; [ x -o '' ]; echo $?\n"},
    {Both, "set -u; echo ${unset_var_q}; echo notreached\n",
     "t.sh: 1: unset_var_q: parameter not set\n", "t.sh: line 1: unset_var_q: unbound variable\n"},
    {Both, "sleep 0.2 & echo started; wait; echo waited $?\n(exit 7) & wait $!; echo $?\n"},
    {Both, "x=$( { sleep 0.1; echo late; } & ); echo \"$x\"\n"},
    {Both, "f() { echo $#; }; f \"$@\"; set -- 1 2; f \"$@\" \"$*\"; shift; echo $@\n"},
    {Both, "HOME=/h; echo ~ ~/x \"~\" ~\"/x\" \\~; a=~/x:~/y; echo $a; echo ~nosuchuser_q/x\n"},
    {Posix, "HOME=/h; echo x=~/y a:~/z\n"},
    {Posix,
     "alias ll='echo aliased'\nll x\nalias n='nohup ' e='echo via'\nalias a=b b='echo ab'\na 1\n"},
    {Both, "umask 022; umask; umask -S; (umask 077; umask); umask\n"},
    {Both,
     "getopts ab: o -a; echo \"$o $OPTIND\"; OPTIND=1; getopts ab: o -b v; echo \"$o $OPTARG\"\n"},
    {Posix, "set -- a b c; shift; echo \"$@\"; shift 2; echo \"[$*]\" $#; shift; echo after\n",
     "t.sh: 1: shift: can't shift that many\n"},
    {Both, "kill -l 130; kill -l 15\n"},
    {Both,
     "v=a; export v; sh -c 'echo $v'; unset v; sh -c 'echo \"[$v]\"'; w=1 sh -c 'echo $w'; echo \"[$w]\"\n"},
    // Former faults of everyday scripts. Double quotes inside a quoted ${...} word quote again.
    {Both,
     "v=; echo \"${v:-\"a b\"}\" \"${1:-\"default\"}\" \"${v:-'q'}\" \"${v:-\\\"e\\\"}\"\n"
     "x=abc; echo \"${x#\"a\"}\" \"${u:=\"z  y\"}\"; echo \"$u\" \"${v:-\"${w:-\"in\"}\"}\"\n"},
    // export, readonly and local are declaration utilities: no splitting or globbing, tildes.
    {Both, "HOME=/h; f() { local l=$1; echo \"[$l]\"; }; f \"void *\"; w=\"a b c\"; export ex=$w\n"
           "echo \"[$ex]\"; readonly c=~/src; echo \"$c\"; export p=~/x:~/y q=*; echo $p \"$q\"\n"},
    // return and exit inside a loop condition keep their status.
    {Both, "f(){ while return 2; do :; done; }; f; echo $?; g(){ until return 3; do :; done; }\n"
           "g; echo $?; h(){ for i in 1; do return 4; done; }; h; echo $?\n"
           "(while exit 5; do :; done); echo $?\n"},
    // A failed redirection of a compound command fails it, and set -e ends the script.
    {Posix,
     "{ true; } </nonexist; echo \"st=$?\"; set -e; while false; do :; done </nonexist; echo x\n",
     "t.sh: 1: cannot open /nonexist: No such file\nt.sh: 1: cannot open /nonexist: No such file\n",
     "t.sh: line 1: cannot open /nonexist: No such file\n"
     "t.sh: line 1: cannot open /nonexist: No such file\n"},
    {Posix, "set -e; { true; } </nonexist; echo x\n",
     "t.sh: 1: cannot open /nonexist: No such file\n",
     "t.sh: line 1: cannot open /nonexist: No such file\n"},
    // Traps: return inside a handler, a signal during the last command, wait interrupted.
    {Both, "f() { trap 'echo trap; return 7' USR1; kill -USR1 $$; echo after; }; f; echo \"f=$?\"\n"
           "g() { trap 'return' USR2; kill -USR2 $$; echo after2; return 3; }; g; echo \"g=$?\"\n"},
    // (The last command signals the shell itself, so the signal comes during it under any load.)
    {Both, "trap 'echo caught' USR1; dash -c 'kill -USR1 $PPID; sleep 0.1'\n"},
    {Both, "trap 'echo caught' USR1; sleep 3 & p=$!; (sleep 0.2; kill -USR1 $$) & wait $p\n"
           "echo \"wait=$?\"; kill $p\n"},
    // Background jobs of shell code can be stopped by `$!`; their programs ignore SIGINT.
    {Both,
     "{ sleep 0.1; sleep 5; } & kill $!; wait $!; echo \"w=$?\"\n"
     "sleep 3 & p=$!; sleep 0.2; kill -INT $p; sleep 0.2; kill -0 $p && echo alive; kill $p\n"},
    {Bash, "{ sleep 0.1; sleep 5; } & kill %1; wait %1; echo \"w=$?\"\n"},
    // Quoted characters in brackets are members: no negation, no range, no closing.
    {Both,
     "for c in '!' a b c - ']' x; do r=; for p in '[\\!]' '[a\\-c]' '[a\"-\"c]' '[\\]x]' '[\"!\"a]'; do\n"
     "eval \"case \\$c in $p) r=\\\"\\$r y\\\";; *) r=\\\"\\$r n\\\";; esac\"; done; echo \"$c$r\"; done\n"},
    // Empty quoted parts make fields; line continuations inside words; PPID; `set -`.
    {Both, "A=' '; set -- \"\"$A\"\"; echo $#; set -- x$A''; echo $#; set -- \"\"$A; echo $#\n"
           "IFS=:; A=:; set -- \"\"$A\"\"; echo $#; set -- $A\"\"; echo $#; unset IFS\n"
           "a=x ad=y; echo $a\\\nd; echo \"${PPID:+ppid}\"; set -x; set - a b; echo \"$# $1\"\n"},
    {Both, "test 99999999999999999999 -gt 1; echo $?; [ 1 -lt -9223372036854775808 ]; echo $?\n",
     "t.sh: 1: test: Illegal number: 99999999999999999999\n",
     "t.sh: line 1: test: Illegal number: 99999999999999999999\n"},
    {Posix, "alias two='echo one\necho two'\ntwo\nalias e=echo\n>/dev/null e hidden; echo shown\n"},
    // Options belong to the shell: pipeline stages, subshells and substitutions see them.
    {Both, "set -o ignoreeof; set -o | grep ignoreeof | tr -s ' \\t' ' '\n"
           "(set -o | grep -e ignoreeof -e nolog | tr -s ' \\t' ' '); echo $(set +o | grep eof)\n"},
    {Bash, "shopt -s cdspell; shopt cdspell | tr -s ' \\t' ' '; echo $(shopt -p cdspell)\n"},
    // Faults peer suites found. Bytes that are no UTF-8 pass through case changes and
    // substrings unchanged; without a UTF-8 locale only ASCII letters change case.
    {Bash,
     "LC_ALL=C.UTF-8; x=$'caf\\xe9\\xc3'\u00e9\n"
     "for v in \"${x^^}\" \"${x,,}\" \"${x:0:4}\" \"${x:3:1}\" \"${x:1}\" \"${x^}\" \"${x,,[A-Z]}\"; do\n"
     "printf %s \"$v\" | od -An -tx1; done; echo ${#x}; LC_ALL=C; y=\u00e9; echo ${y^^} ${#y}\n"},
    // A pipeline stage or substitution inside a function is in the function.
    {Both, "f(){ v=0; echo x | while read a; do local v=1; echo \"$v\"; done\n"
           "g=$(local w=2; echo $w); echo \"$g $v\"; }; f; echo \"${w-unset}\"\n"},
    {Both, "printf -- '%s\\n' a b; printf -- --; echo\n"},
    {Posix, "set -- a; shift 2; echo \"after $? $#\"\n", "t.sh: 1: shift: can't shift that many\n"},
    {Bash, "line='-f FOO, --foo=FOO'\nwhile [[ $line =~ \\\n"
           "    ((^|[^-])-[A-Za-z0-9?][[:space:]]+)\\[?[A-Z0-9]+ ]]; do\n"
           "  line=${line/\"${BASH_REMATCH[0]}\"/\"${BASH_REMATCH[1]}\"}; done; echo \"$line\"\n"},
    // A trapped signal sent to a job of shell code runs the job's trap once its command ends.
    {Both, "{ trap 'echo T; exit 3' TERM; sleep 1; echo after; } & sleep 0.3; kill $!; wait $!\n"
           "echo \"w=$?\"; { trap 'echo T2' TERM; sleep 0.5; echo after2; } &\n"
           "sleep 0.2; kill $!; wait $!; echo \"w=$?\"\n"},
    // The branch not taken is not evaluated, its variables' values included.
    {Both, "x=@; echo $((1?42:++x)) $((0?x:7)) $((0&&x)) $((1||x)) $x\n"},
    // Line continuations inside operators.
    {Both, "echo a &\\\n& echo b; false |\\\n| echo c; cat <\\\n< E\nhd\nE\n"},
    // Errors of a sourced file name it.
    {Both, "printf 'echo in\\nnot_a_command_q\\n' > s.sh; . ./s.sh; echo \"st=$?\"\nnot_here_q\n",
     "t.sh: 2: ./s.sh: not_a_command_q: not found\nt.sh: 2: not_here_q: not found\n",
     "./s.sh: line 2: not_a_command_q: command not found\n"
     "t.sh: line 2: not_here_q: command not found\n"},
    // Appends grow the value where it lies only when nothing else holds it.
    {Both,
     "s=a; (s=\"$s b\"; echo \"$s\"); echo \"$s\"; t=x; { t=\"$t y\"; echo \"$t\"; } | cat\n"
     "echo \"$t\"; f() { local u; u=\"$u z\"; echo \"[$u]\"; }; u=top; f; echo \"$u\"\n"
     "readonly r=1; (r=\"$r 2\") 2>/dev/null || echo refused; echo $r; v=1; w=$v\n"
     "v=\"$v 2\"; echo \"$v|$w\"; i=0; s=; while [ $i -lt 100 ]; do s=$s$i; i=$((i+1)); done\n"
     "echo ${#s}; a=1; a=\"$a$((a=5))\"; HOME=/h; p=/a; p=$p:~/b; q=1; q=$q~; echo $a $p $q\n"},
    {Bash, "s=a; s+=b; t=$s; s+=c; declare -i n=1; n+=2; n=$n+1; echo $s $t $n\n"},
    // Substitutions of a built-in that only writes run on the shell's own thread.
    {Both, "x=$(echo a b); y=$(printf '%s\\n\\n' q); z=$(pwd); echo \"[$x] [$y] ${z:+set}\"\n"
           "$(false); echo $?; x=$(test -n ''); echo $?; echo \"$(echo $(echo in) out)\"\n"
           "echo() { printf 'fn:%s\\n' \"$*\"; }; x=$(echo hi); unset -f echo; echo \"$x\"\n"},
    // Subshells nest as deep as the stack allows.
    {Both, "f() { if [ $1 -lt 300 ]; then (f $(($1 + 1))); else echo bottom $1; fi; }; f 0\n"},
    // $'\u...' and $'\U...' write the character in UTF-8.
    {Bash, "LC_ALL=C.UTF-8\necho $'\\u00e9|\\U0001F600|\\u20ac' | od -An -tx1\n"},
    // A backslash from an expansion quotes the glob character after it (a backslash before a
    // quoted character, or at the end, is itself).
    {Both,
     "touch 'a*b.txt' ab.txt 'a\\b.txt' x.txt; mkdir x; touch 'x/a*.txt' x/ab.txt\n"
     "p() { printf '[%s]' \"$@\"; echo; }; v='*\\*.txt'; p x/$v; v='a\\*b.txt'; p $v\n"
     "v='[a]\\b.txt'; p $v; v='\\a*'; p $v; v='*\\'; p $v; v='a\\\\b*'; p $v\n"
     "v='a\\*b.txt'; case 'a*b.txt' in $v) echo m2;; esac; case 'a\\*b.txt' in $v) echo m3;; esac\n"
     "q='\\*'; x='a*b'; echo \"${x#*$q}\" \"${x%$q*}\"; q='[\\]]'; case 'a]b' in *$q*) echo br;; esac\n"
     "q='a\\'; case 'a\\' in $q) echo trail;; esac; v='\\'; case '\\*' in $v\"*\") echo quoted;; esac\n"},
    {Both, "set -f; var='\\z'; echo $var; set +f; touch '[abc]' '?' '[' ']'\n"
           "echo \\[???\\] \\?; echo [\\[z] [\\]z]; p='\\[???\\]'; echo $p; q='[\\[z]'; echo $q\n"},
    // read drops NUL bytes.
    {Both | Ksh, "printf 'a\\0b\\n' | { read x; printf %s \"$x\" | od -An -c; }\n"
                 "printf 'c\\0d' > f; read y < f; echo \"$y $?\"\n"},
    // trap: "-" resets the conditions after it; a word naming none is reported.
    {Both, "trap 'echo x' EXIT; trap - -1; echo $?\n", "t.sh: 1: trap: -1: bad trap\n",
     "t.sh: line 1: trap: -1: bad trap\n"},
    // declare -f prints each definition so that it reads back as the same function.
    {Bash, "f() { echo \"fn $1\"; }; function g { echo g; } >/dev/null\n"
           "h() ( echo sub )\ndeclare -f f g h > defs; typeset -f nosuch; echo $?; declare -F f\n"
           "unset -f f g h; . ./defs; f x; g; h; echo $?; declare -F; export -f f; echo $?\n"},
    // ksh mode: whence (and type, which runs whence -v), autoload from FPATH, float variables
    // in arithmetic.
    {Ksh, "f() { :; }; alias ll='ls -l' e=echo; whence ls f ll e if cd set; echo $?\n"
          "whence -v f ll e if cd set; echo $?; whence -t ls f ll if cd; echo $?\n"
          "whence -p cd ls; echo $?; whence -f f; echo $?; whence -q nosuch ls; echo $?\n"
          "whence nosuch; echo $?; whence -a echo; type f cd; echo $?\n"},
    {Ksh, "mkdir a b; printf 'f() { echo \"f from b $*\"; }\\n' > b/f\n"
          "printf 'function g { echo \"g here\"; }\\n' > a/g; FPATH=$PWD/a:$PWD/b\n"
          "autoload f; f one; f two; g; echo \"g: $?\"; h 2>/dev/null; echo \"h: $?\"\n"},
    {Ksh, "float y=7; (( y /= 2 )); echo $y; float z=1; (( z = z / 4 )); echo $z\n"
          "float a=7 b; b=a/2; echo $b; integer i=7; (( i /= 2 )); echo $i; float c=3\n"
          "echo $(( c / 2 )) $(( c * 2 )); typeset -F2 d=1; (( d /= 3 )); echo $d\n"},
    // "$*" with an empty IFS is null when every parameter is.
    {Bash, "p() { printf '[%s]' \"$@\"; echo; }; set -- '' ''; IFS=\n"
           "p \"${*:-minus}\" \"${*:+plus}\" \"${@:+plus}\"; a=('' ''); p \"${a[*]:-minus}\"\n"
           "IFS=' '; p \"${*:-minus}\"; set -- ''; p \"${*:-minus}\" \"${@:-minus}\"\n"},
    // Classes are ASCII's, in a UTF-8 locale too: bytes from 128 up are in none.
    {Posix,
     "LC_ALL=C.UTF-8; export LC_ALL; for c in \u00e9 \u00c9 \u65e5 \u00df \u20ac ' ' x 5 \u0663; do r=\n"
     "for k in alpha upper lower alnum punct space blank print graph cntrl digit; do\n"
     "eval \"case \\$c in [[:$k:]]) r=\\\"\\$r y\\\";; *) r=\\\"\\$r n\\\";; esac\"; done\n"
     "echo \"$c$r\"; done; mkdir d; touch d/\u00e9 d/x1 d/\u00c9\n"
     "echo d/[[:alpha:]] d/[[:lower:]] d/[![:upper:]]; x=$(printf 'a\\351b')\n"
     "case $x in a[[:alpha:]]b) echo lone;; *) echo no-lone;; esac\n"},
    // declare -l/-u fold characters beyond ASCII in a UTF-8 locale.
    {Bash,
     "LC_ALL=C.UTF-8; declare -l l=\u00c9COLE; declare -u u=\u00e9cole; l+=\u00c0B; echo \"$l $u\"\n"},
    // read -n and -N count characters.
    {Bash, "LC_ALL=C.UTF-8; printf '\u00e9\u65e5x' | { read -n 2 x; echo \"[$x]\"; }\n"
           "printf '\u00e9\u65e5x' | { read -N 2 x; echo \"[$x]\"; }\n"
           "printf 'a\\351b' | { read -n 2 y; printf %s \"$y\" | od -An -tx1; }\n"},
    // read -r keeps a backslash-newline; a substitution drops NUL bytes.
    {Bash,
     "printf 'a\\\\\\nb\\0' | { read -r -d '' z; echo \"[$z]\"; }\n"
     "x=$(printf 'a\\0b'); echo ${#x}; printf 'c\\0d\\n' > f; w=$(<f); echo ${#w}\n",
     nullptr,
     "t.sh: line 2: warning: command substitution: ignored null byte in input\n"
     "t.sh: line 2: warning: command substitution: ignored null byte in input\n"},
    {Posix, "x=$(printf 'a\\0b'); echo ${#x}; y=$(echo q; printf '\\0\\0'; echo r); echo \"$y\"\n"},
    // A subshell has a `$BASHPID` of its own, and a signal sent to it ends (or traps in) that
    // subshell alone, as a process of its own.
    {Bash,
     "( kill -TERM $BASHPID ); echo \"rc=$?\"; ( kill -TERM $BASHPID; echo no ); echo \"rc=$?\"\n"
     "( trap 'echo t' TERM; kill -TERM $BASHPID; echo after ); echo \"rc=$?\"\n"
     "( trap '' USR1; kill -USR1 $BASHPID; echo ignored ); echo \"rc=$?\"\n"
     "( kill -WINCH $BASHPID; echo winch ); echo \"rc=$?\"; [ \"$BASHPID\" = \"$$\" ] && echo same\n"
     "( [ \"$BASHPID\" != \"$$\" ] && echo sub; a=$BASHPID; ( [ \"$BASHPID\" != \"$a\" ] && echo in ) )\n"
     "x=$(kill -TERM $BASHPID; echo no); echo \"x=[$x] rc=$?\"; ( kill -0 $BASHPID && echo alive )\n"
     "echo $BASHPID | { read p; [ \"$p\" != \"$$\" ] && echo stage; }; echo end\n"},
    // ksh arithmetic; ksh's %q.
    {Ksh, "echo $((10/4.0)) $((2**62)) $((-3*4)) $((0x10)); x=10; echo $((x))\n"
          "whence -a echo; printf '%q|' 'a b' '' x '$y' 'a\"b' '~x' a=b 'x\\'; echo\n"},
    // Former faults of a run of seeded scripts beside the peers. `{name}>file`: the shell picks
    // the descriptor; `{name}>&-` closes it; the redirection outlives the command.
    {Bash, "exec {fd}>f; [ \"$fd\" -ge 3 ] && echo picked; echo hi >&$fd; exec {fd}>&-; cat f\n"
           "echo one {o}>g; echo two >&$o; exec {o}>&-; cat g\n"
           "exec {in}<g; read l <&$in; echo \"[$l]\"; exec {in}<&-\n"},
    // A blank integer variable is 0.
    {Bash, "declare -i n; n='  '; echo \"[$n]\"; n=; echo \"[$n]\"; (( )); echo $?\n"
           "n=3; n+=' '; echo \"[$n]\"; declare -i a=(1 '' 2); a[0]+=' '; echo \"${a[@]}\"\n"},
    // ksh expands the aliases a script defines; `let` fails at an arithmetic error.
    {Ksh, "alias ll='echo aliased'\nll x\nlet 1/0; echo \"let=$?\"\n"},
    // What a `for` head reports, and its `$LINENO`, is on the line of `for`.
    {Bash, "readonly r=1\nfor i in $LINENO; do echo $i; done\nfor r in 1; do :; done\necho $?\n",
     nullptr, "t.sh: line 3: r: readonly variable\n"},
    {Both, "echo x\nfor i in $((1/0)); do :; done\n",
     "t.sh: 2: arithmetic expression: division by zero: \"1/0\"\n",
     "t.sh: line 2: 1/0: division by 0 (error token is \"0\")\n"},
    // printf: `\c` in a `%b` argument ends the output.
    {Both, "printf '%b|\\n' 'x\\cy'; echo\n"},
    // A program a subshell starts signals the shell's process id: the subshell takes it, as
    // its own process would (bash runs the EXIT trap; dash does not).
    {Both, "( sh -c 'kill -TERM $PPID'; echo after ); echo \"rc=$?\"\n"
           "( trap 'echo caught' TERM; sh -c 'kill -TERM $PPID'; echo after ); echo \"rc=$?\"\n"
           "x=$(sh -c 'kill -USR1 $PPID'; echo in); echo \"x=[$x] $?\"\n"
           "trap 'echo main' USR2; ( sh -c 'kill -USR2 $PPID'; echo sub ); echo \"rc=$?\"\n"
           "sh -c 'kill -USR2 $PPID'; echo end\n"},
    {Bash, "( trap 'echo sub' EXIT; sh -c 'kill -TERM $PPID'; echo after ); echo \"rc=$?\"\n"},
    // bash runs command substitutions without set -e unless inherit_errexit; dash keeps it.
    {Bash, "set -e; x=$(false; echo inner); echo \"[$x]\"; f() { y=$(false; echo in-f)\n"
           "echo \"[$y]\"; }; f; shopt -s inherit_errexit; z=$(false; echo no); echo \"[$z]\"\n"},
    {Posix, "set -e; x=$(false; echo inner); echo \"[$x]\"\n"},
    // FUNCNAME of a script ends in main.
    {Bash, "f() { echo \"${FUNCNAME[@]}\"; }; f\n"},
    // The highest array index; `unset 'a[-1]'` drops the last element, as scripts use it;
    // each subshell draws its own RANDOM numbers.
    {Bash, "a[16777216]=x; echo $? ${#a[@]} ${!a[@]}; a=(1 2 3); unset 'a[-1]'; echo \"${a[@]}\"\n"
           "a=$(echo $RANDOM$RANDOM); b=$RANDOM$RANDOM; [ \"$a\" != \"$b\" ] && echo differ\n"
           "x=1; declare -p x\n"},
    // (ksh93's substitution draws its parent's numbers now and then, so the own rows hold
    // ksh mode's RANDOM.)
    // Former faults of random scripts beside the peers and of this machine's own scripts.
    // Under set -u a name arithmetic reads must be set (an element need not be); the script
    // ends, except at ksh's `let`.
    {Bash,
     "set -u; x=1; echo $((x+1)) $(( 0 && n )); a=(1); echo $((a[3]+1)); (( n++ )); echo no\n",
     nullptr, "t.sh: line 1: n: unbound variable\n"},
    {Bash, "set -u; let n+1; echo no\n", nullptr, "t.sh: line 1: n: unbound variable\n"},
    {Bash, "set -u; declare -i z; z=n+1; echo no\n", nullptr,
     "t.sh: line 1: n: unbound variable\n"},
    {Ksh,
     "set -u; x=1; echo $((x+1)) $(( 0 && n )); let n+1; echo \"let $?\"; (( n++ )); echo no\n",
     nullptr, "t.sh: line 1: n: parameter not set\nt.sh: line 1: n: parameter not set\n"},
    {Ksh, "set -u; echo $((n)); echo no\n", nullptr, "t.sh: line 1: n: parameter not set\n"},
    // A built-in whose output is lost says so and fails.
    {Bash,
     "printf x > /dev/full; echo $?; echo hi > /dev/full; echo $?; pwd > /dev/full; echo $?\n"
     "set > /dev/full; echo $?; type ls > /dev/full; echo $?; echo x >&-; echo $?\n"
     "f() { echo in; }; f > /dev/full; echo $?; command printf x > /dev/full\n",
     nullptr,
     "t.sh: line 1: printf: write error: No space left on device\n"
     "t.sh: line 1: echo: write error: No space left on device\n"
     "t.sh: line 1: pwd: write error: No space left on device\n"
     "t.sh: line 2: set: write error: No space left on device\n"
     "t.sh: line 2: type: write error: No space left on device\n"
     "t.sh: line 2: echo: write error: Bad file descriptor\n"
     "t.sh: line 3: echo: write error: No space left on device\n"
     "t.sh: line 3: printf: write error: No space left on device\n"},
    // `{name}` descriptors lie past the ten a script names, so `exec 9>` leaves them alone;
    // programs get them under their numbers.
    {Bash, "exec {fd}>a; exec 9>b; echo x >&$fd; echo y >&9; cat a; echo -; cat b\n"
           "exec {fd}>&-; echo z >&$fd 2>/dev/null || echo closed\n"
           "exec {in}<a; read -u $in l; echo \"[$l]\"; exec {o}>c; bash -c \"echo child >&$o\"\n"
           "cat c; [ $o -gt 9 ] && echo high\n"},
    // bash's own variables; EUID and UID from the process, read-only.
    {Bash,
     "set -u; echo \"${BASH_SOURCE[0]}\" $BASH_SOURCE $HOSTTYPE $OSTYPE $MACHTYPE $OPTERR\n"
     "echo \"$SHELLOPTS\" $BASH_SUBSHELL $(echo $BASH_SUBSHELL) $( (echo $BASH_SUBSHELL) )\n"
     "echo $BASH_ARGV0 ${BASH_ARGC[@]} ${#GROUPS[@]} $HISTCMD\n"
     "[ \"$EUID\" = \"$(id -u)\" ] && [ \"$UID\" = \"$(id -ru)\" ] && echo ids\n"
     "(( EUID == $(id -u) )) && echo arith; [ \"$HOSTNAME\" = \"$(hostname)\" ] && echo host\n"
     "[ \"$SRANDOM\" != \"$SRANDOM\" ] && echo srandom\n"
     "printf '%s\\n' 'f() { echo \"${BASH_SOURCE[*]} ${FUNCNAME[*]}\"; }' > lib.sh\n"
     "echo 'echo \"${BASH_SOURCE[*]}\"' >> lib.sh\n"
     "source ./lib.sh; f; g() { f; }; g; BASH_ARGV0=new; echo $0\n"
     "declare -p DIRSTACK | grep -c \"$PWD\"; EUID=5; echo \"still $EUID\"\n",
     nullptr, "t.sh: line 10: EUID: readonly variable\n"},
    {Bash,
     "shopt -s lastpipe; echo a | read x; echo \"[$x]\"; printf '1\\n2\\n' | while read n; do\n"
     "c=$n; done; echo $c; echo q | (read y); echo \"[$y]\"; shopt -u lastpipe\n"
     "echo b | read z; echo \"[$z]\"\n"},
    // Former faults of random scripts beside the peers: what `set +o` prints reads back through
    // `set`; `export -f` gives child shells the function; a trimmed copy of a growing string
    // (the one-copy assignment); BASH_LINENO beside FUNCNAME and BASH_SOURCE.
    {Both | Ksh,
     "old=$(set +o); set -f -u -C; eval \"$old\"; echo /et* $u; echo x > f; echo y > f; cat f\n"},
    {Bash, "f() { echo \"hi $1\"; }; export -f f; echo $?; bash -c 'f there'; g() ( echo sub )\n"
           "export -f g; bash -c g; export -n -f f; bash -c f 2>/dev/null || echo gone\n"},
    {Both,
     "s=ab.c.d; t=${s%.*}; u=\"${s%%.*}\"; v=${s#*.}; w=${s##*.}; x=${s%.}; echo $t $u $v $w $x\n"
     "s=${s%.d}; echo $s; p='*'; q=${s%$p}; r=${s%\"$p\"}; echo \"[$q] [$r]\"; readonly ro=1\n"
     "(ro=${s%c}) 2>/dev/null || echo refused; i=0; g=; while [ $i -lt 5 ]; do g=\"$g x\"\n"
     "h=${g%x}; i=$((i+1)); done; echo \"[$h]\"; n=${nosuch%x}; echo \"[$n]\"\n"},
    {Bash, "f() { g; }\ng() { echo \"${BASH_LINENO[@]} ${FUNCNAME[@]}\"; }\nf\ng\n"
           "echo 'echo \"${BASH_LINENO[*]}\"' > s.sh; . ./s.sh; echo \"[${BASH_LINENO[*]}]\"\n"},
};

struct Outcome {
    test::Ran ref, ours;
    std::string folder;
};

// A reference shell: the program and the name it is called by.
struct Ref {
    const char* path;
    const char* argv0;
};
Ref reference(Rules rules) {
    switch (rules) {
    case Rules::Bash: return {"/usr/bin/bash", "bash"};
    case Rules::Ksh: return {"/usr/bin/ksh93", "ksh93"};
    case Rules::Posix: break;
    }
    return {"/usr/bin/dash", "dash"};
}
const char* kivosh_name(Rules rules) {
    return rules == Rules::Bash ? "bash" : rules == Rules::Ksh ? "ksh" : "kivosh";
}

// Runs one script under the reference shell and under kivosh, each in a folder of its own.
void run_pair(const char* script, Rules rules, Outcome* o) {
    std::string ref_dir = test::make_temp_dir(), our_dir = test::make_temp_dir();
    test::write_file(ref_dir + "/t.sh", script);
    test::write_file(our_dir + "/t.sh", script);
    Ref ref = reference(rules);
    o->ref = test::run_program(ref.path, ref.argv0, {"t.sh"}, ref_dir);
    o->ours = test::run_program(test::kivosh_path(), kivosh_name(rules), {"t.sh"}, our_dir);
    test::remove_tree(ref_dir);
    test::remove_tree(our_dir);
}

void run_table(Rules rules) {
    unsigned mode = rules == Rules::Bash ? Bash : rules == Rules::Ksh ? Ksh : Posix;
    std::vector<const Row*> rows;
    for (const Row& r : kRows) {
        if (!(r.modes & mode)) continue;
        const char* ref = reference(rules).path;
        if (access(ref, X_OK) != 0) GTEST_SKIP() << ref << " is not installed";
        rows.push_back(&r);
    }
    std::vector<Outcome> outcomes(rows.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < rows.size();)
                run_pair(rows[i]->script, rules, &outcomes[i]);
        });
    for (std::thread& t : workers) t.join();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = *rows[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(r.script);
        EXPECT_EQ(o.ours.out, o.ref.out);
        EXPECT_EQ(o.ours.status, o.ref.status);
        const char* want = rules == Rules::Posix ? r.posix_err : r.bash_err;
        if (want) {
            EXPECT_EQ(o.ours.err, want);
        } else if (o.ref.err.empty()) {
            EXPECT_EQ(o.ours.err, "");
        }
    }
}

TEST(Differential, PosixRulesAgainstDash) { run_table(Rules::Posix); }
TEST(Differential, BashModeAgainstBash) { run_table(Rules::Bash); }
TEST(Differential, KshModeAgainstKsh93) { run_table(Rules::Ksh); }

// Where the shell's own rules answer otherwise than the peer, the row gives kivosh's answer:
// its standard output, its messages and its status (each comment says what the peer does).
struct Own_Row {
    Rules rules;
    const char* script;
    const char* out;
    const char* err;
    int64_t status;
    // A POSIX row that bash mode answers alike but for the messages' form: those messages.
    const char* bash_err = nullptr;
};

const Own_Row kOwn_Rows[] = {
    // bash's `source`: a name that no PATH folder holds is taken as it stands; no name is a usage
    // error; a file that cannot be read fails the command only (bash calls a missing name an
    // error, and refuses an unreadable file the same way).
    {Rules::Bash,
     "source; echo \"rc=$?\"; echo 'echo \"in f $1\"' > f; PATH=/nonexistent source f a; echo \"rc=$?\"\n"
     "printf 'source nofile\\necho still\\n' > s.sh; source ./s.sh; echo \"rc=$?\"\n",
     "rc=2\n"
     "in f a\n"
     "rc=0\n"
     "still\n"
     "rc=0\n",
     "t.sh: line 1: source: filename argument required\n"
     "source: usage: source filename [arguments]\n"
     "./s.sh: line 1: nofile: No such file or directory\n",
     0},
    // POSIX rules without job control (a script): `wait` and `kill` take process numbers only,
    // a job name is an illegal number (dash takes job names).
    {Rules::Posix,
     "sleep 0 & wait %1 $!; echo $?; kill %1; echo $?; kill -s TERM %1 $$x; echo $?\n",
     "2\n"
     "1\n"
     "1\n",
     "t.sh: 1: wait: Illegal number: %1\n"
     "t.sh: 1: kill: Illegal number\n"
     "t.sh: 1: kill: Illegal number\n"
     "t.sh: 1: kill: Illegal number\n",
     0},
    // An empty expression is an error, and the line is abandoned; `(( ))` only fails (bash and
    // ksh93 give 0).
    {Rules::Bash,
     "echo $(( )) not\n"
     "echo \"next $?\"; (( )); echo \"cmd $?\"; n=; echo $(( $n )) not\n"
     "echo end\n",
     "next 1\n"
     "cmd 1\n"
     "end\n",
     "t.sh: line 1:  : arithmetic syntax error: operand expected (error token is \"\")\n"
     "t.sh: line 2:   : arithmetic syntax error: operand expected (error token is \"\")\n",
     0},
    {Rules::Ksh,
     "echo $(( )) not\n"
     "echo \"next $?\"\n",
     "next 1\n", "t.sh: line 1: : more tokens expected\n", 0},
    // POSIX arithmetic wraps, literals and values alike (dash takes the largest value, or calls
    // a value an illegal number).
    {Rules::Posix,
     "echo $((9223372036854775808)) $((-9223372036854775808/-1)) $((-9223372036854775808%-1))\n"
     "x=9223372036854775808; echo $((x)) $((x+1)); y=-9223372036854775809; echo $((y))\n",
     "-9223372036854775808 -9223372036854775808 0\n"
     "-9223372036854775808 -9223372036854775807\n"
     "9223372036854775807\n",
     "", 0},
    // ksh arithmetic: fractions are doubles shown with 15 digits, integers wrap; a literal past
    // the 64-bit range is a fraction (ksh93 computes in long double, 18 digits).
    {Rules::Ksh,
     "echo $((1/3.0)) $((2/3.0)) $((0.1+0.2)) $((-1/3.0)) $((sqrt(2))) $((2**0.5)) $((1e300*1e10))\n"
     "echo $((10**20)) $((2**63)) $((9223372036854775807+1)) $((9223372036854775808))\n",
     "0.333333333333333 0.666666666666667 0.3 -0.333333333333333 1.4142135623731 1.4142135623731 inf\n"
     "7766279631452241920 -9223372036854775808 -9223372036854775808 9.22337203685478e+18\n",
     "", 0},
    // ksh: an arithmetic error in an expansion abandons the line, the next line runs; `(( ))`
    // and `let` only fail. So does one inside `eval`, in bash's rules too (ksh93 ends the
    // script, or only the `eval`; bash only the `eval`).
    {Rules::Ksh,
     "echo $((1/0)) not\n"
     "echo \"next $?\"\n"
     "(( 1/0 )); echo \"cmd $?\"; let 1/0; echo \"let $?\"\n",
     "next 1\n"
     "cmd 1\n"
     "let 1\n",
     "t.sh: line 1: 1/0: divide by zero\n"
     "t.sh: line 3: ((: 1/0: divide by zero\n"
     "t.sh: line 3: let: 1/0: divide by zero\n",
     0},
    {Rules::Bash,
     "for i in 1 2; do eval 'echo $((1 +))'; echo \"loop $i rc=$?\"; done; echo end\n"
     "echo next\n",
     "next\n",
     "t.sh: line 1: 1 +: arithmetic syntax error: operand expected (error token is \"\")\n", 0},
    {Rules::Ksh,
     "for i in 1 2; do eval 'echo $((1 +))'; echo \"loop $i rc=$?\"; done; echo end\n"
     "echo next\n",
     "next\n", "t.sh: line 1: 1 +: more tokens expected\n", 0},
    // A compound assignment reads its variable after its right side (bash and ksh93 before);
    // ksh's `++` needs a variable after it; a second `readonly` of a name fails and the script
    // goes on (ksh93 ends it).
    {Rules::Bash, "n=0; echo $((n += n++)) $n; m=5; echo $((m -= m--)) $m\n",
     "1 1\n"
     "-1 -1\n",
     "", 0},
    {Rules::Ksh,
     "n=0; echo $((n += n++)) $n; echo $((+++n))\n"
     "echo next\n"
     "readonly r=1; readonly r=1; echo \"goes on $?\"\n",
     "1 1\n"
     "next\n"
     "goes on 1\n",
     "t.sh: line 1: +++n: assignment requires a variable\n"
     "t.sh: line 3: r: readonly variable\n",
     0},
    // `${x@P}` is a bad substitution; `@K` ends every pair with a blank (bash expands the prompt
    // and ends an indexed array's list without one).
    {Rules::Bash,
     "a=(a b); declare -A m=([k]=v); echo \"[${a[@]@K}] [${m[@]@K}]\"; x=u; echo \"${x@P}\" no\n"
     "echo \"next $?\"\n",
     "[0 \"a\" 1 \"b\" ] [k \"v\" ]\n"
     "next 1\n",
     "t.sh: line 1: ${x@P}: bad substitution\n", 0},
    // `trap` lists the slots by the table's names, past 31 by number (ERR is 65, DEBUG 66), in
    // bash's rules too; `-p` is no option there but an action, and a subshell starts without
    // the traps (bash lists SIGHUP and DEBUG, and a subshell its parent's traps).
    {Rules::Bash,
     "trap 'echo d' DEBUG; trap 'echo h' HUP; trap 'e' ERR; trap - DEBUG; trap 'x' 40; trap\n"
     "trap -p; (trap)\n",
     "d\n"
     "d\n"
     "d\n"
     "trap -- 'echo h' HUP\n"
     "trap -- 'x' 40\n"
     "trap -- 'e' 65\n",
     "", 0},
    {Rules::Posix, "trap 'x' 40; trap ':' EXIT; trap\n",
     "trap -- ':' EXIT\n"
     "trap -- 'x' 40\n",
     "", 0},
    // printf: `\c` in the format ends the output, and the format is not used again (dash and bash
    // print it; ksh93 takes `\cX` as a control character).
    {Rules::Posix, "printf 'a\\cb'; printf '%s-\\c|' x y; echo; printf '%b|' 'p\\cq' r; echo\n",
     "ax-\n"
     "p\n",
     "", 0},
    {Rules::Bash, "printf '%d|\\c%s' 1 2 3; echo; printf 'x\\\\cy\\n'\n",
     "1|\n"
     "x\\cy\n",
     "", 0},
    {Rules::Ksh, "printf 'a\\cb|\\c?'; printf '%s\\c' x y; echo\n", "ax\n", "", 0},
    // printf's `*` takes its argument's text as the directive's: a leading 0 or + is a flag, a
    // text that is no number is width 0 (dash and bash read numbers, and fail on the others).
    {Rules::Posix, "printf '[%*d]' 010 7 +3 7 0x1f 7 \"'A\" 7 abc 7 5x 7 -4 7; echo \" rc=$?\"\n",
     "[0000000007][ +7][7][7][7][    7][7   ] rc=0\n", "", 0},
    {Rules::Bash, "printf '[%*d][%.*f]' 08 7 03 1.5; echo \" rc=$?\"\n", "[00000007][1.500] rc=0\n",
     "", 0},
    // set -u leaves lists alone, `${#arr[@]}` too (bash calls it unbound).
    {Rules::Bash, "set -u; echo ${#arr[@]} \"${arr[@]}\" end\n", "0 end\n", "", 0},
    // A width past what fits in memory is refused (bash writes it).
    {Rules::Bash, "printf '%20000000s' x | wc -c; echo \"${PIPESTATUS[@]}\"\n",
     "0\n"
     "1 0\n",
     "t.sh: line 1: printf: %20000000s: width or precision too large\n", 0},
    // Lost output is a write error, in POSIX rules too (dash says "I/O error").
    {Rules::Posix,
     "printf x > /dev/full; echo $?; echo hi > /dev/full; echo $?; pwd > /dev/full; echo $?\n"
     "set > /dev/full; echo $?; type ls > /dev/full; echo $?; echo x >&-; echo $?\n",
     "1\n"
     "1\n"
     "1\n"
     "1\n"
     "1\n"
     "1\n",
     "t.sh: 1: printf: write error: No space left on device\n"
     "t.sh: 1: echo: write error: No space left on device\n"
     "t.sh: 1: pwd: write error: No space left on device\n"
     "t.sh: 2: set: write error: No space left on device\n"
     "t.sh: 2: type: write error: No space left on device\n"
     "t.sh: 2: echo: write error: Bad file descriptor\n",
     0},
    // shopt's defaults (bash 5.2 has checkwinsize on too).
    {Rules::Bash, "echo \"$BASHOPTS\"; shopt -s nullglob; echo \"$BASHOPTS\"\n",
     "cmdhist:complete_fullquote:extquote:force_fignore:globasciiranges:globskipdots:hostcomplete:interactive_comments:patsub_replacement:progcomp:promptvars:sourcepath\n"
     "cmdhist:complete_fullquote:extquote:force_fignore:globasciiranges:globskipdots:hostcomplete:interactive_comments:nullglob:patsub_replacement:progcomp:promptvars:sourcepath\n",
     "", 0},
    // Patterns match byte by byte in a UTF-8 locale too: `?` and a bracket take one byte of é,
    // classes hold ASCII alone (bash takes characters; dash counts ${#w} in bytes, 3).
    {Rules::Posix,
     "LC_ALL=C.UTF-8; export LC_ALL; case \u00e9 in ?) echo q;; *) echo no;; esac\n"
     "w=a\u00e9; printf %s \"${w%?}\" | od -An -tx1; printf '%s\\n' \"${w#a?}\" ${#w} \"${w%%[\u00e9]}\"\n"
     "mkdir d; touch d/\u00e9 d/ab; echo d/? d/?? d/[\u00e9]; case \u00e9 in [!\u00e9]) echo bad;; esac\n"
     "x=$(printf 'a\\351b'); case $x in a?b) echo lone;; esac; y=\u00e9\u00e9; echo \"${y#*?}\"\n",
     "no\n"
     " 61 c3\n"
     "\xA9\n"
     "2\n"
     "a\xC3\n"
     "d/? d/ab d/\u00e9 d/[\u00e9]\n"
     "lone\n"
     "\xA9\u00e9\n",
     "", 0},
    // The same by bash's rules, where the extended matcher's `?` alone takes a whole character,
    // and no case folds letters beyond ASCII (bash takes characters and folds them).
    {Rules::Bash,
     "LC_ALL=C.UTF-8; w=a\u00e9b\u00e9; echo \"${w/?/X}\" \"${w//[\u00e9]/E}\" \"${w/%?/Z}\"\n"
     "[[ \u00e9 == ? ]] && echo cond; case \u00e9 in ?) echo q;; ?"
     "?) echo two;; esac\n"
     "[[ \u00e9 == @(?) ]] && echo ext; [[ \u00e9 == [[:alpha:]][[:alpha:]] ]] || echo no-class\n"
     "shopt -s nocasematch; [[ \u00c9COLE == \u00e9cole ]] || echo m1; [[ Xa == [x]? ]] && echo m2\n"
     "mkdir g; touch g/\u00c9cole; shopt -s nocaseglob; echo g/*\u00e9* g/*C*\n",
     "X\u00e9b\u00e9 aEEbEE a\u00e9b\xC3Z\n"
     "two\n"
     "ext\n"
     "no-class\n"
     "m1\n"
     "m2\n"
     "g/*\u00e9* g/\u00c9cole\n",
     "", 0},
    // printf's integers, in every mode: a literal wraps at 64 bits, a leading 0 is octal (ksh93
    // reads 010 as ten), white space around a number is trimmed, a quote gives the byte after it
    // (bash and ksh93 a UTF-8 character's code point); dash and bash refuse or warn instead.
    {Rules::Posix,
     "printf '%d\\n' 9223372036854775808; echo $?; printf '%d\\n' -9223372036854775809; echo $?\n"
     "printf '%u\\n' 18446744073709551616; echo $?; printf '[%d]\\n' '12 ' ' 12'; echo $?\n"
     "LC_ALL=C.UTF-8; printf '%d|' \"'\u00e9\" \"'a\" '\"\u65e5'; echo $?\n"
     "printf '%d %i %o %x|' 010 077 010 0x1f 99999999999999999999; echo $?; printf '%d\\n' 12abc\n",
     "-9223372036854775808\n0\n9223372036854775807\n0\n0\n0\n[12]\n[12]\n0\n195|97|230|0\n"
     "8 63 10 1f|7766279631452241919 0 0 0|0\n0\n",
     "t.sh: 4: printf: 12abc: expected numeric value\n", 1},
    {Rules::Bash, "printf '%d|%d|%d|' 9223372036854775808 \"'\u00e9\" ' 5 '; printf '%x\\n' 010\n",
     "-9223372036854775808|195|5|8\n", "", 0},
    {Rules::Ksh,
     "printf '%d %i %d %x|%d|%d\\n' 010 077 0x1f 010 \"'\u00e9\" 99999999999999999999\n"
     "PATH=/usr/bin; whence -v ls; type ls\n",
     "8 63 31 8|195|7766279631452241919\n"
     "ls is /usr/bin/ls\n"
     "ls is /usr/bin/ls\n",
     "", 0},
    // `test` calls a bad number an illegal one by bash's rules too (bash: "integer expression
    // expected"); read's and mapfile's messages for a bad -t, -u or -c (bash: "invalid file
    // descriptor: Bad file descriptor", "invalid callback quantum"), a timeout that is no plain
    // decimal number (bash takes 1e3); an IFS delimiter that ends the line leaves one more,
    // empty, element for -a (bash drops it).
    {Rules::Bash,
     "read -t abc; echo $?; read -u 12; echo $?; read -t 1x; read -t 1e3\n"
     "IFS=, read -a A <<< \"a,b,\"; echo ${#A[@]} \"[${A[2]}]\"; IFS=', ' read -a B <<< \"a , b , \"\n"
     "echo ${#B[@]}; mapfile -u x m; mapfile -c x m; mapfile -n x m; mapfile -O -1 m; echo $?\n"
     "test x -eq 1; echo $?; [ 1 -eq ' 1 ' ]; echo $?\n",
     "1\n1\n3 []\n3\n1\n2\n0\n",
     "t.sh: line 1: read: abc: invalid timeout specification\n"
     "t.sh: line 1: read: 12: invalid file descriptor specification\n"
     "t.sh: line 1: read: 1x: invalid timeout specification\n"
     "t.sh: line 1: read: 1e3: invalid timeout specification\n"
     "t.sh: line 3: mapfile: x: invalid file descriptor specification\n"
     "t.sh: line 3: mapfile: x: invalid file descriptor specification\n"
     "t.sh: line 3: mapfile: x: invalid line count\n"
     "t.sh: line 3: mapfile: -1: invalid array origin\n"
     "t.sh: line 4: test: Illegal number: x\n",
     0},
    // read -d keeps a backslash-newline in the value, escaped (bash joins the lines); an empty
    // slot ends the read with status 1 and no message (bash: "read error: 0: Bad file
    // descriptor").
    {Rules::Bash,
     "printf 'a\\\\\\nb:c' | { read -d : z; echo \"[$z]\"; }\n"
     "printf 'a\\\\\\nb\\0' | { read -d '' z; echo \"[$z]\"; }; read x <&-; echo \"read $?\"\n",
     "[a\nb]\n"
     "[a\nb]\n"
     "read 1\n",
     "", 0},
    // `jobs` calls every ended job Done, however it ended (bash: "Exit 3", "Terminated").
    {Rules::Posix, "(exit 3) & p=$!; sh -c 'kill -TERM $$' & wait $p $!; echo \"w=$?\"; jobs\n",
     "w=143\n"
     "[1]-  Done                    exit 3\n"
     "[2]+  Done                    sh -c 'kill -TERM $$'\n",
     "", 0},
    // fg of a job that has ended brings it back as one that ends at once: its command line and
    // its status; bg of one writes its line and succeeds (bash: "job has terminated", 1, and
    // without job control "no job control"; dash's fg and bg also take an ended job).
    {Rules::Posix,
     "sh -c 'exit 3' & wait $!; fg; echo \"fg $?\"; jobs; sh -c 'exit 4' & wait $!\n"
     "bg %1; echo \"bg $?\"; fg %1; echo \"fg $?\"; fg; echo \"fg $?\"\n",
     "sh -c 'exit 3'\n"
     "fg 3\n"
     "[1]+ sh -c 'exit 4' &\n"
     "bg 0\n"
     "sh -c 'exit 4'\n"
     "fg 4\n"
     "fg 1\n",
     "t.sh: 2: fg: no such job\n", 0, "t.sh: line 2: fg: no such job\n"},
    // A NUL byte in read's input is left out wherever it stands, also after a backslash (which
    // then escapes the next byte) and with -d '' (bash ends the value at an escaped NUL, ksh93
    // drops the byte after it).
    {Rules::Ksh,
     "printf 'a\\\\\\0b\\0c\\n' | { read x; printf '%s|' \"$x\"; }\n"
     "printf 'x\\\\\\0y\\0z\\0' | { read -d '' w; echo \"[$w] $?\"; read -d '' w; echo \"[$w]\"; }\n",
     "abc|[xy] 0\n[z]\n", "", 0, ""},
    // What is not built says so: TIMEFORMAT. `bg` and `fg` without a job, `wait -n` and `local -`
    // are refused by the rules of the other built-ins, and `jobs` in a pipeline stage or a
    // substitution lists no jobs, as the copy of the shell that runs it has none (bash: "no job
    // control", 127 for `wait -n`, `local -` keeps the options and `jobs` lists the parent's).
    {Rules::Bash,
     "bg; echo $?; fg %3; echo $?; wait -n; echo \"wait $?\"; f() { local -; echo \"f=$?\"; }; f\n"
     "sleep 0.3 & jobs | cat; echo \"[$(jobs)]\"; wait\n"
     "TIMEFORMAT=%R; { time true; } 2>e; echo \"time $?\"; head -n 1 e\n",
     "1\n"
     "1\n"
     "wait 2\n"
     "f=1\n"
     "[]\n"
     "time 0\n"
     "t.sh: line 3: time: TIMEFORMAT is not supported: the report keeps its one form\n",
     "t.sh: line 1: bg: no such job\n"
     "t.sh: line 1: fg: no such job\n"
     "t.sh: line 1: wait: Illegal number: -n\n"
     "t.sh: line 1: local: `-': not a valid identifier\n",
     0},
    // trap: a first word that reads as a number resets every condition (-1 is none); any other is
    // the action, also one such as -x or -p; a lone action sets nothing; a word naming no
    // condition is reported and the others are still set (dash stops there and calls -x an
    // illegal option; bash resets INT for `trap INT`, takes -p and -l as options).
    {Rules::Posix,
     "trap foo; echo $?; trap INT; echo $?; trap 0; echo $?; trap 'echo x' EXIT; trap -1 EXIT\n"
     "echo $?; trap -x INT; trap; trap 'echo i' X NOSIG INT; echo $?; trap -p; trap; trap - INT\n",
     "0\n"
     "0\n"
     "0\n"
     "1\n"
     "trap -- '-x' INT\n"
     "1\n"
     "trap -- 'echo i' INT\n",
     "t.sh: 1: trap: -1: bad trap\n"
     "t.sh: 2: trap: X: bad trap\n"
     "t.sh: 2: trap: NOSIG: bad trap\n",
     0,
     "t.sh: line 1: trap: -1: bad trap\n"
     "t.sh: line 2: trap: X: bad trap\n"
     "t.sh: line 2: trap: NOSIG: bad trap\n"},
    // A copy's status is the one it ended with, whatever its EXIT trap does; `exit` alone in the
    // shell's EXIT trap gives `$?` (dash and bash give the status the exit began with, and a
    // subshell's EXIT trap that exits sets its status).
    {Rules::Posix,
     "(trap 'echo T; exit' EXIT; false); echo \"sub=$?\"; (trap 'exit 5' EXIT; true)\n"
     "echo \"sub=$?\"; trap 'echo T2; false; exit' EXIT; (exit 7)\n",
     "T\n"
     "sub=1\n"
     "sub=0\n"
     "T2\n",
     "", 1, ""},
    // The ERR trap runs inside functions too, its text from line 1; the DEBUG trap comes before
    // simple commands only, inside functions too; `-p` is an action; a subshell, a substitution
    // and a pipeline stage start without the traps (bash: neither trap in functions, the DEBUG
    // trap before `[[ ]]` and loop steps as well, and copies list the parent's traps).
    {Rules::Bash,
     "trap 'echo \"ERR $LINENO $?\"' ERR\n"
     "f(){ false; echo in-f; }\n"
     "f\n"
     "g() {\n"
     "  false\n"
     "}\n"
     "g; echo \"g=$?\"; (exit 4)\n"
     "false && true; x=$(false)\n"
     "trap - ERR\n"
     "trap 'echo \"D:$BASH_COMMAND\"' DEBUG\n"
     "h() { echo in-h; }\n"
     "x=1 y=2\n"
     "h; echo \"a  b\" > /dev/null\n"
     "trap - DEBUG\n"
     "trap 'echo x' INT; trap 'echo y' TERM USR1; trap -p; trap -p INT; trap | grep -v PIPE\n"
     "x=$(trap); echo \"[$x]\"; (trap); (trap 'echo u' USR1; trap)\n"
     "trap - INT TERM\n"
     "trap -p USR1 FOO; echo \"st=$?\"\n",
     "ERR 1 1\n"
     "in-f\n"
     "ERR 1 1\n"
     "ERR 1 1\n"
     "g=1\n"
     "ERR 1 4\n"
     "ERR 1 1\n"
     "D:x=1 y=2\n"
     "D:h\n"
     "D:echo in-h\n"
     "in-h\n"
     "D:echo \"a  b\" > /dev/null\n"
     "D:trap - DEBUG\n"
     "[]\n"
     "trap -- 'echo u' USR1\n"
     "st=1\n",
     "t.sh: line 18: trap: FOO: bad trap\n", 0},
    {Rules::Ksh,
     "trap 'echo i' INT; x=$(trap); echo \"[$x]\"; (trap); (trap 'echo u' USR1; trap)\n",
     "[]\n"
     "trap -- 'echo u' USR1\n",
     "", 0},
    // By bash's rules too a script ends at a `return` outside a function, a `shift` that cannot
    // shift, a failed assignment, and a syntax error in `eval`, `.` or a trap (bash goes on).
    {Rules::Bash,
     "(set -- a; shift 5; echo no); echo \"rc=$?\"; (shift -1); echo \"rc=$?\"; (shift x)\n"
     "echo \"rc=$?\"; (return 4; echo no); echo \"rc=$?\"; (readonly -a r=(1); r[0]=2; echo no)\n"
     "echo \"rc=$?\"; (eval 'fi'; echo no); echo \"rc=$?\"; printf 'echo one\\nif then\\n' > b.sh\n"
     "(. ./b.sh; echo no); echo \"rc=$?\"; trap 'fi' USR1; kill -USR1 $$; echo no\n",
     "rc=2\n"
     "rc=2\n"
     "rc=2\n"
     "rc=4\n"
     "rc=1\n"
     "rc=2\n"
     "one\n"
     "rc=2\n",
     "t.sh: line 1: shift: can't shift that many\n"
     "t.sh: line 1: shift: Illegal number: -1\n"
     "t.sh: line 1: shift: Illegal number: x\n"
     "t.sh: line 2: r: readonly variable\n"
     "t.sh: line 3: eval: Syntax error: \"fi\" unexpected\n"
     "./b.sh: line 2: Syntax error: \"then\" unexpected\n"
     "t.sh: line 4: Syntax error: \"fi\" unexpected\n",
     2},
    // A compound command whose redirection fails has status 2 (bash: 1).
    {Rules::Bash,
     "{ echo x; } < missing; echo \"st=$?\"; ( echo y ) < missing; echo \"st=$?\"\n"
     "if true; then :; fi < missing; echo \"st=$?\"; set -e; { true; } < missing; echo no\n",
     "st=2\n"
     "st=2\n"
     "st=2\n",
     "t.sh: line 1: cannot open missing: No such file\n"
     "t.sh: line 1: cannot open missing: No such file\n"
     "t.sh: line 2: cannot open missing: No such file\n"
     "t.sh: line 2: cannot open missing: No such file\n",
     2},
    // printf's floats: inf and nan are no numbers, nor is a quoted character; values past the
    // range are +Inf and -Inf (upper case under E and G); the space and # flags change nothing;
    // %c is the first byte (none of an empty argument) under the string rules; a length
    // modifier is an invalid directive (the peers read inf and nan, 97 for "'a", give a NUL byte
    // for an empty %c and take %ld).
    {Rules::Posix,
     "printf '%f %e|' inf nan; echo \" $?\"; printf '%f|%e|%E|%g|%G|%+f|%F\\n' 1e999 -1e999 1e999\\\n"
     " -1e999 1e999 1e999 1e999; printf '%f|' \"'a\" 0x1p3 1_5.5; echo \" $?\"\n"
     "printf '[% f][%#f][%#.0e][%#g]\\n' 1 2 3 4; printf '[%c][%.0c][%3c]' '' abc xy | od -An -c\n"
     "printf '%ld|%d\\n' 1 2; echo \" $?\"\n",
     "0.000000 0.000000e+00| 1\n"
     "+Inf|-Inf|+INF|-Inf|+INF|+Inf|+Inf\n"
     "0.000000|8.000000|15.500000| 1\n"
     "[1.000000][2.000000][3e+00][4]\n"
     "   [   ]   [   ]   [           x   ]\n"
     " 1\n",
     "t.sh: 1: printf: inf: expected numeric value\n"
     "t.sh: 1: printf: nan: expected numeric value\n"
     "t.sh: 2: printf: 'a: expected numeric value\n"
     "t.sh: 4: printf: %l: invalid directive\n",
     0,
     "t.sh: line 1: printf: inf: expected numeric value\n"
     "t.sh: line 1: printf: nan: expected numeric value\n"
     "t.sh: line 2: printf: 'a: expected numeric value\n"
     "t.sh: line 4: printf: %l: invalid directive\n"},
    {Rules::Ksh, "LC_ALL=C.UTF-8; printf '%c|%3c|%.0c|' é 日 x | od -An -tx1\n",
     " c3 7c 20 20 e6 7c 7c\n", "", 0},
    // A substitution draws RANDOM numbers of its own.
    {Rules::Ksh,
     "a=$(echo $RANDOM$RANDOM); b=$RANDOM$RANDOM; [ \"$a\" != \"$b\" ] && echo differ\n",
     "differ\n", "", 0},
    // `type` has no options: each word is a name (bash: -t, -p and the others).
    {Rules::Bash, "PATH=/usr/bin; type -t ls echo; echo $?; type -p nosuch_q; echo $?\n",
     "-t: not found\n"
     "ls is /usr/bin/ls\n"
     "echo is a shell builtin (built into KivoTerm)\n"
     "127\n"
     "-p: not found\n"
     "nosuch_q: not found\n"
     "127\n",
     "", 0},
    // 0x without digits is no number (bash: 0).
    {Rules::Bash,
     "echo $((0x)) no\n"
     "echo \"next $?\"\n",
     "next 1\n", "t.sh: line 1: 0x: value too great for base (error token is \"0x\")\n", 0},
    // Braces nest inside ${...} (dash and bash end it at the first }).
    {Rules::Posix, "x=; echo ${x:-{a}b} \"${x:-{b}}\"; y=v; echo ${y:+{c}} ${x:-a}b}\n",
     "{a}b {b}\n"
     "{c} ab}\n",
     "", 0, ""},
    // Exported functions reach a kivosh child as bash's: an entry that is anything but one
    // definition is not taken; in the POSIX rules none is.
    {Rules::Bash,
     "f() { echo \"hi $1\"; }; h() ( echo sub ); export -f f h; e=$(readlink /proc/$$/exe)\n"
     "ln -s \"$e\" bash; ln -s \"$e\" kivosh; ./bash -c 'f kid; h; declare -F'\n"
     "env 'BASH_FUNC_g%%=() { echo g; }; echo injected' ./bash -c 'g; echo $?'\n"
     "env 'BASH_FUNC_g%%=() { echo g; }' 'BASH_FUNC_1x%%=() { :; }' ./bash -c 'g; declare -F'\n"
     "env 'BASH_FUNC_g%%=() { echo g; }' ./kivosh -c g 2>/dev/null || echo 'not in sh rules'\n",
     "hi kid\n"
     "sub\n"
     "declare -f f\n"
     "declare -f h\n"
     "127\n"
     "g\n"
     "declare -f f\n"
     "declare -f g\n"
     "declare -f h\n"
     "not in sh rules\n",
     "./bash: line 1: g: command not found\n", 0},
};

TEST(Differential, OwnRulesWherePeersDiffer) {
    struct Run {
        const Own_Row* row;
        Rules rules;
        const char* err;
    };
    std::vector<Run> runs;
    for (const Own_Row& r : kOwn_Rows) {
        runs.push_back({&r, r.rules, r.err});
        if (r.bash_err) runs.push_back({&r, Rules::Bash, r.bash_err});
    }
    std::vector<test::Ran> ran(runs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < ran.size();) {
                std::string dir = test::make_temp_dir();
                test::write_file(dir + "/t.sh", runs[i].row->script);
                ran[i] = test::run_program(test::kivosh_path(), kivosh_name(runs[i].rules),
                                           {"t.sh"}, dir);
                test::remove_tree(dir);
            }
        });
    for (std::thread& t : workers) t.join();
    for (size_t i = 0; i < ran.size(); ++i) {
        const Own_Row& r = *runs[i].row;
        SCOPED_TRACE(std::string(kivosh_name(runs[i].rules)) + ": " + r.script);
        EXPECT_EQ(ran[i].out, r.out);
        EXPECT_EQ(ran[i].err, runs[i].err);
        EXPECT_EQ(ran[i].status, r.status);
    }
}

// A script may not trap a signal that was ignored when its shell started (POSIX; dash and bash
// agree): each shell starts from dash with SIGINT ignored, as `nohup` or `&` would leave it.
TEST(Differential, SignalsIgnoredAtEntryStayIgnored) {
    const char* script = "trap 'echo int' INT; kill -INT $$; echo end\n"
                         "trap 'echo term' TERM; kill -TERM $$; echo after\n";
    struct Pair {
        const char* ref;
        const char* name; // kivosh's name: a link of that name runs it
    };
    for (Pair p : {Pair{"/usr/bin/dash", "sh"}, Pair{"/usr/bin/bash", "bash"}}) {
        if (access(p.ref, X_OK) != 0) GTEST_SKIP() << p.ref << " is not installed";
        SCOPED_TRACE(p.name);
        std::string dir = test::make_temp_dir();
        test::write_file(dir + "/t.sh", script);
        std::string link = dir + "/" + p.name;
        ASSERT_EQ(symlink(test::kivosh_path().c_str(), link.c_str()), 0);
        const std::string ignoring = "trap '' INT; exec \"$0\" t.sh";
        test::Ran ref = test::run_program("/usr/bin/dash", "dash", {"-c", ignoring, p.ref}, dir);
        test::Ran ours = test::run_program("/usr/bin/dash", "dash", {"-c", ignoring, link}, dir);
        test::remove_tree(dir);
        EXPECT_EQ(ref.out, "end\nterm\nafter\n");
        EXPECT_EQ(ours.out, ref.out);
        EXPECT_EQ(ours.status, ref.status);
    }
}

// Nesting of every kind to the depths bash reaches (dash runs them all): subshells, `if`,
// braces and parentheses in arithmetic; command substitutions to 200 (each is a thread, and
// bash's 841 take 2 GB under the address sanitizer; a release build nests 1,000). A build with
// sanitizers takes up to 13 times the stack of a release build for each level, so every shell
// gets a 64 MB stack here in place of a release build's 8 MB (where kivosh nests some 12,000
// commands or 21,000 parentheses deep).
TEST(Differential, DeepNestingAgainstDashAndBash) {
    struct Case {
        const char* what;
        int depth;
    };
    static const Case cases[] = {
        {"subshells", 4998}, {"substitutions", 200}, {"if", 2498},
        {"braces", 4997},    {"arith", 20941},
    };
    auto script = [](const Case& c) {
        std::string s, open, close;
        std::string_view w = c.what;
        for (int i = 0; i < c.depth; ++i) {
            if (w == "subshells") open += "( ", close += " )";
            if (w == "substitutions") open += "$(echo ", close += ")";
            if (w == "if") open += "if true; then ", close += "; fi";
            if (w == "braces") open += "{ ", close += "; }";
            if (w == "arith") open += "(", close += ")";
        }
        if (w == "substitutions") return "echo " + open + "ok" + close + "\n";
        if (w == "arith") return "echo $((" + open + "1" + close + "))\n";
        return open + "echo ok" + close + "\n";
    };
    for (Rules rules : {Rules::Posix, Rules::Bash}) {
        Ref ref = reference(rules);
        if (access(ref.path, X_OK) != 0) GTEST_SKIP() << ref.path << " is not installed";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (rules == Rules::Bash ? " in bash mode" : ""));
            std::string dir = test::make_temp_dir();
            test::write_file(dir + "/t.sh", script(c));
            const std::string big = "ulimit -s 65536; exec \"$0\" t.sh";
            std::string link = dir + "/" + kivosh_name(rules);
            ASSERT_EQ(symlink(test::kivosh_path().c_str(), link.c_str()), 0);
            test::Ran theirs = test::run_program("/bin/sh", "sh", {"-c", big, ref.path}, dir);
            test::Ran ours = test::run_program("/bin/sh", "sh", {"-c", big, link}, dir);
            test::remove_tree(dir);
            EXPECT_EQ(ours.out, theirs.out);
            EXPECT_EQ(ours.status, theirs.status);
            EXPECT_EQ(ours.err, "");
        }
    }
    // Runaway nesting still ends with the message, on the stack the shell was given.
    std::string dir = test::make_temp_dir(), text;
    for (int i = 0; i < 300000; ++i) text += "if true; then ";
    test::write_file(dir + "/t.sh", text + "\n");
    test::Ran r = test::run_program(test::kivosh_path(), "kivosh", {"t.sh"}, dir);
    test::remove_tree(dir);
    EXPECT_EQ(r.err, "t.sh: 1: Syntax error: Too deeply nested\n");
    EXPECT_EQ(r.status, 2);
}

// A command that runs out of memory fails; the shell reports it and ends with status 2, as
// bash does (a subshell's failure leaves its parent running).
TEST(Differential, OutOfMemoryAgainstBash) {
    if (access("/usr/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    const char* script = "(x=a; while :; do x=$x$x; done); echo \"after $?\"\n"
                         "x=a; while :; do x=$x$x; done; echo not reached\n";
    std::string dir = test::make_temp_dir();
    test::write_file(dir + "/t.sh", script);
    const std::string limited = "ulimit -v 400000; exec \"$0\" t.sh";
    test::Ran ref = test::run_program("/bin/sh", "sh", {"-c", limited, "/usr/bin/bash"}, dir);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator is told to fail large requests (it cannot start under a limit
    // on the address space).
    test::Ran ours = test::run_program(test::kivosh_path(), "kivosh", {"t.sh"}, dir, "",
                                       {"ASAN_OPTIONS=allocator_may_return_null=1:"
                                        "max_allocation_size_mb=64"});
#else
    test::Ran ours = test::run_program("/bin/sh", "sh", {"-c", limited, test::kivosh_path()}, dir);
#endif
    test::remove_tree(dir);
    EXPECT_EQ(ours.out, ref.out);
    EXPECT_EQ(ours.status, ref.status);
    std::string err;
    for (std::string_view line : kivo_test::lines_of(ours.err))
        if (!line.starts_with("==")) err += std::string(line) + "\n"; // the sanitizer's notes
    EXPECT_EQ(err, "kivosh: out of memory\nkivosh: out of memory\n");
}

} // namespace
} // namespace kivosh
