// Node execution and programs: and-or lists, errexit and the ERR and DEBUG traps, loops and
// their control, functions and positional parameters, case terminators, programs that cannot
// run, scripts without "#!", standard input read piece by piece, the end of a runaway recursion.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kPosix;
using Case = test::Script_Case;

// The operators && and || have equal rank and group from the left: in `true || false && false` the
// first pair gives 0, so the last `false` runs and leaves 1. Under `set -e` a failure that `||`,
// `&&`, `if`, `!` or a loop condition tests does not end the script, and that holds inside a
// function too: `f && echo and` gets past the `false` in f, while a plain `f` stops there with
// status 1.
TEST(Exec, ListsAndErrexit) {
    test::check_scripts({
        {kPosix, "false && true || echo x; echo $?; true || false && false; echo $?", "x\n0\n1\n"},
        {kPosix,
         "set -e; false || true; echo ok; if false; then :; fi; echo ok2; ! false; echo ok3; false; echo no",
         "ok\nok2\nok3\n", "", 1},
        {kPosix, "set -e; f() { false; echo still; }; f && echo and; f; echo no", "still\nand\n",
         "", 1},
        {kPosix, "set -e; (false); echo no", "", "", 1},
        {kPosix, "set -e; false | true; echo piped; true | false; echo no", "piped\n", "", 1},
        {kPosix, "set -e; x=$(false); echo no", "", "", 1},
        {kPosix, "set -e; while false; do :; done; until true; do :; done; echo loops", "loops\n"},
    });
}

// The ERR trap sees the status of the failed command in $?, so `(exit 3)` prints ERR:3, and tested
// failures do not fire it. DEBUG fires before a command runs, which is why `trap - DEBUG` itself
// still prints DBG. A subshell's EXIT trap is its own: it runs at `exit 3` and keeps that status,
// and the outer trap waits for the end of the script.
TEST(Exec, Traps) {
    test::check_scripts({
        {kBash,
         "trap 'echo ERR:$?' ERR; false; true; (exit 3); if false; then :; fi; false || :; echo end",
         "ERR:1\nERR:3\nend\n"},
        {kBash, "trap 'echo DBG' DEBUG; echo a; trap - DEBUG; echo b", "DBG\na\nDBG\nb\n"},
        {kPosix,
         "trap 'echo caught' TERM; kill -TERM $$; echo after; trap '' TERM; kill -TERM $$; echo ignored",
         "caught\nafter\nignored\n"},
        {kPosix, "trap 'echo one; exit 7' USR1; kill -USR1 $$; echo no", "one\n", "", 7},
        {kPosix, "trap 'echo in-sub' EXIT; (trap 'echo sub-exit' EXIT; exit 3); echo $?",
         "sub-exit\n3\nin-sub\n"},
    });
}

// Variables are global to the shell while positional parameters belong to the call. In `f 3` the
// four levels share x, which the deepest sets to 0 before any of them prints, hence 0000; after `f
// a b c` the caller's $1 is still `outer`. A bare `return` passes on the last status, here 0 from
// `echo $?`. `for x` without parameters never assigns x.
TEST(Exec, LoopsAndFunctions) {
    test::check_scripts({
        {kPosix, "for i in 1 2 3; do for j in a b; do continue 2; done; echo no; done; echo done",
         "done\n"},
        {kPosix,
         "i=0; while :; do i=$((i+1)); [ $i -gt 3 ] && break; continue; echo no; done; echo $i",
         "4\n"},
        {kPosix, "for x; do echo no; done; echo \"[$x]\"; set -- a b; for x; do echo $x; done",
         "[]\na\nb\n"},
        {kPosix, "for x in; do echo no; done; echo $?", "0\n"},
        {kPosix, "f() { echo \"$1:$#\"; shift; echo \"$@\"; }; set -- outer; f a b c; echo $1",
         "a:3\nb c\nouter\n"},
        {kPosix, "f() { return 3; }; g() { f; echo $?; return; }; g; echo $?", "3\n0\n"},
        {kPosix,
         "f() { echo f1; }; f; f() { echo f2; }; f; unset -f f; type f >/dev/null || echo gone",
         "f1\nf2\ngone\n"},
        {kPosix, "f() { x=$1; [ $1 -gt 0 ] && f $(($1 - 1)); echo -n $x; }; f 3; echo", "0000\n"},
        {kPosix, "f() { n=$((n+1)); f; }; f; echo no", "",
         "sh: 1: commands nested too deeply (recursion without end?)\n", 2},
        // Through command substitutions each level is a copy on a thread of its own: the
        // error ends every level, once.
        {kPosix, "f() { echo $(f); }; f; echo no", "",
         "sh: 1: commands nested too deeply (recursion without end?)\n", 2},
    });
}

// An unquoted $v in a pattern stays a glob, a quoted one matches literally. `;&` runs the next
// body without testing its pattern, while `;;&` goes on testing: `ab` matches `a*`, then `*b`,
// whose `;;` ends the case before `*` is tried.
TEST(Exec, CaseTerminators) {
    test::check_scripts({
        {kPosix, "case abc in a*) echo star;; *) echo other;; esac; case x in esac; echo $?",
         "star\n0\n"},
        {kPosix,
         "for w in a.c B x; do case $w in *.c|B) echo \"1:$w\";; [a-z]) echo \"2:$w\";; esac; done",
         "1:a.c\n1:B\n2:x\n"},
        {kPosix, "v='*'; case abc in $v) echo glob;; esac; case '*' in \"$v\") echo literal;; esac",
         "glob\nliteral\n"},
        {kBash, "case b in a) ;& b) echo b ;& c) echo c ;; d) echo d ;; esac", "b\nc\n"},
        {kBash, "case ab in a*) echo 1 ;;& *b) echo 2 ;; *) echo 3 ;; esac", "1\n2\n"},
    });
}

// Status 127 means not found, 126 found but not runnable. A program killed by TERM gives 128 + 15
// = 143, and `exit 300` keeps the low byte, 300 - 256 = 44. An empty PATH entry means the current
// folder. In SigIgn signal n is bit n-1, so an ignored INT (2) makes the last hex digit 2, and a
// shift by 31 brings down signals 32 and 33.
TEST(Exec, Programs) {
    test::check_scripts({
        {kPosix, "nosuch_q 2>/dev/null; echo $?; nosuch_q", "127\n", "sh: 1: nosuch_q: not found\n",
         127},
        {kBash, "nosuch_q", "", "sh: line 1: nosuch_q: command not found\n", 127},
        {kPosix, "printf 'echo x\\n' > ne; ./ne; echo $?", "126\n",
         "sh: 1: ./ne: Permission denied\n"},
        {kPosix, "mkdir d; ./d; echo $?", "126\n", "sh: 1: ./d: Permission denied\n"},
        {kPosix, "printf '#!/bin/sh\\necho here\\n' > ls; chmod +x ls; PATH= ls; PATH=/nowhere: ls",
         "here\nhere\n"},
        {kPosix, "sh -c 'kill -TERM $$'; echo $?; sh -c 'exit 300'; echo $?", "143\n44\n"},
        {kPosix, "exec 5>f; sh -c 'echo to-five >&5'; exec 5>&-; cat f", "to-five\n"},
        {kPosix, "exec 0<&-; sh -c 'cat' 2>/dev/null; echo $?", "1\n"},
        // Ignored signals stay ignored in programs; trapped ones are reset; SIGPIPE is theirs.
        {kPosix,
         "g() { sed -n 's/^SigIgn:.*\\(.\\)$/\\1/p' /proc/self/status; }; trap '' INT; g; trap 'echo x' INT; g",
         "2\n0\n"},
        // The C library's own signals (32 and 33) are not ignored in programs either.
        {kPosix,
         "m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); echo $(( (0x$m >> 31) & 3 ))",
         "0\n"},
        {kPosix, "v=1 sh -c 'echo $v'; echo \"[$v]\"; export w=2; sh -c 'echo $w'", "1\n[]\n2\n"},
    });
}

// These tests start the shell as a separate process, each in a fresh folder that also serves as
// its working directory.
class Script : public ::testing::Test {
protected:
    void SetUp() override { dir = test::make_temp_dir(); }
    void TearDown() override { test::remove_tree(dir); }
    std::string dir;
};

TEST_F(Script, ScriptsWithoutAnInterpreterLineRunThroughTheShell) {
    test::write_file(dir + "/plain", "echo \"plain $0 $1\"\n");
    // Without the execute bit the run would end with 126 before the missing "#!" mattered.
    chmod((dir + "/plain").c_str(), 0755);
    test::Ran r =
        test::run_program(test::kivosh_path(), "kivosh", {"-c", "./plain arg; echo $?"}, dir);
    EXPECT_EQ(r.out, "plain ./plain arg\n0\n");
}

// Commands share standard input with the shell, so the shell must not take input past the command
// it is about to run: `read x` has to find `hello` as its next line.
TEST_F(Script, StandardInputIsReadOneCommandAtATime) {
    struct Row {
        const char* input;
        const char* out;
        int status;
    };
    // With `<<-` the leading tabs go from the body and from the closing `A`. A command after the
    // operator on the same line runs once the body has been read.
    static const Row rows[] = {
        {"echo a; exit 3\necho b\n", "a\n", 3},
        {"read x\nhello\necho \"[$x]\"\n", "[hello]\n", 0},
        {"echo 1\necho $LINENO\necho $LINENO", "1\n2\n3\n", 0},
        {"cat <<E\nbody\nE\necho after\n", "body\nafter\n", 0},
        {"cat <<E\nbody\n\nE\ncat <<-A; echo same-line\n\tx\n\tA\n", "body\n\nx\nsame-line\n", 0},
        {"head -n 1\nline for head\necho after\n", "line for head\nafter\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        test::Ran r = test::run_program(test::kivosh_path(), "kivosh", {}, dir, row.input);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, row.status);
    }
}

TEST_F(Script, ExitTrapAndBrokenPipe) {
    struct Row {
        const char* script;
        const char* out;
        int status;
    };
    // An `exit` inside the EXIT trap replaces the status; a trap without one leaves it, so 2 stays
    // 2. The last row's trap still writes to /dev/null, since `exec` redirected the shell itself.
    static const Row rows[] = {
        {"trap 'exit 5' EXIT; exit 2", "", 5},
        {"trap 'echo bye' EXIT; exit 2", "bye\n", 2},
        {"exec > /dev/null; trap 'echo lost' EXIT; set -e; false", "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        test::Ran r = test::run_program(test::kivosh_path(), "kivosh", {"-c", row.script}, dir);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, row.status);
    }
    // The last command writes into a closed pipe: the shell ends with 141.
    test::write_file(dir + "/w.sh", "sleep 0.2; echo x; echo y\n");
    // The sleep gives `true` time to exit and close the read end; an earlier write could land in
    // the pipe's buffer and succeed. Bash is the outer shell because PIPESTATUS holds the status
    // of the left side, 128 + 13 for SIGPIPE.
    test::Ran b =
        test::run_program("/usr/bin/bash", "bash",
                          {"-c", test::kivosh_path() + " w.sh | true; echo ${PIPESTATUS[0]}"}, dir);
    EXPECT_EQ(b.out, "141\n");
}

} // namespace
} // namespace kivosh
