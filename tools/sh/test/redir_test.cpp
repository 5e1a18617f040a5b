// Redirections on the descriptor slots: order, every operator, device paths, here-documents
// through a pipe or an unlinked file by size, noclobber, and the messages of failures.
#include <gtest/gtest.h>

#include <string>

#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kPosix;
using Case = test::Script_Case;

// Redirections take effect from left to right. In the first script `2>&1` copies the old standard
// output before `>f` replaces it, so "err" reaches the caller and only "out" lands in f.
TEST(Redir, OperatorsAndOrder) {
    // `<>` opens without truncating and starts at offset 0: writing "X\n" over "abc\n" replaces
    // two bytes and leaves "X\nc\n". Descriptor 12 is refused both as the source of a copy and as
    // the slot to open.
    test::check_scripts({
        {kPosix, "{ echo out; echo err >&2; } 2>&1 >f; echo \"[$(cat f)]\"", "err\n[out]\n"},
        {kPosix, "exec 3>f; echo hi >&3; exec 3>&-; cat f; echo x >&3; echo $?", "hi\n2\n",
         "sh: 1: 3: Bad file descriptor\n"},
        {kPosix, "echo x >&12; echo $?; echo y 12>f; echo $?", "2\n2\n",
         "sh: 1: 12: Bad file descriptor\nsh: 1: 12: Bad file descriptor\n"},
        {kPosix, "a=x; echo x >&$a; echo $?", "2\n", "sh: 1: Syntax error: Bad fd number\n"},
        {kPosix, "echo one > f; echo two >> f; cat < f; exec 4<>f; read l <&4; echo \"[$l]\"",
         "one\ntwo\n[one]\n"},
        {kPosix, "echo abc > f; exec 5<>f; echo X >&5; exec 5>&-; cat f", "X\nc\n"},
        {kPosix, "{ echo a; } > g; echo b; cat g", "b\na\n"},
        {kPosix, "echo to-err > /dev/stderr; echo to-out >/dev/fd/1; exec 3>&-; echo z >/dev/fd/3",
         "to-out\n", "to-err\nsh: 1: 3: Bad file descriptor\n", 2},
        {kPosix, "exec 0<&-; cat; echo $?", "1\n",
         "cat: -: Bad file descriptor\ncat: closing standard input: Bad file descriptor\n"},
        {kPosix, "printf 'l1\\nl2\\n' > f; while read l; do echo \"<$l>\"; done < f",
         "<l1>\n<l2>\n"},
        {kPosix, "cat <&0 < /dev/null; echo empty", "empty\n"},
    });
}

// A redirection that cannot be opened keeps its command from running and gives status 2 in POSIX
// mode, 1 in bash mode. With `>&-` the redirection itself succeeds, so the failure is echo's own
// write error, status 1. Under `set -C` a plain `>` refuses the existing file e, while `>|` and
// /dev/null are still accepted.
TEST(Redir, Failures) {
    test::check_scripts({
        {kPosix, "cat < missing", "", "sh: 1: cannot open missing: No such file\n", 2},
        {kPosix, "echo x > missing_dir/f", "",
         "sh: 1: cannot create missing_dir/f: Directory nonexistent\n", 2},
        {kPosix, "mkdir d; echo x > d", "", "sh: 1: cannot create d: Is a directory\n", 2},
        {kPosix, "echo y >&-; echo $?", "1\n", "sh: 1: echo: write error: Bad file descriptor\n"},
        {kPosix, "set -C; echo a > e; echo b > e; echo $?; echo c >| e; echo d > /dev/null; cat e",
         "2\nc\n", "sh: 1: cannot create e: File exists\n"},
        {kPosix, "echo $(echo x > /nonexistent/q) after", "after\n",
         "sh: 1: cannot create /nonexistent/q: Directory nonexistent\n"},
        {kBash, "read x < missing; echo $?", "1\n",
         "sh: line 1: cannot open missing: No such file\n"},
    });
}

// Quoting the delimiter in any of the three ways turns expansion off in the body.
TEST(Redir, HereDocumentsAndStrings) {
    std::string fits(4095, 'a'), over(4096, 'b'); // plus the newline: 4096 and 4097 bytes
    // The link behind /proc/self/fd/0 shows what carries the text. sed cuts the parts that vary
    // between runs, the pipe's number and the file's random suffix; "(deleted)" shows that the
    // name is gone while the reader still holds the file open.
    test::check_scripts({
        // 4096 bytes still go through a pipe; one more goes through an unlinked file.
        {kPosix,
         "cat <<E | wc -c\n" + fits + "\nE\nls -l /proc/self/fd/0 <<E | sed 's/.*-> //;s/:.*//'\n" +
             fits + "\nE\n",
         "4096\npipe\n"},
        {kPosix,
         "ls -l /proc/self/fd/0 <<E | sed 's/.*-> //;s/-...... (deleted)/-X (deleted)/'\n" + over +
             "\nE\n",
         "/tmp/kivosh-hd-X (deleted)\n"},
        {kPosix, "cat <<E | wc -c\n" + over + "\nE\n", "4097\n"},
        {kBash, "cat <<< word; cat <<< \"$HOME\" | wc -l", "word\n1\n"},
        {kPosix, "x=v; cat <<'E'\n$x\nE\ncat <<\\E\n$x\nE\ncat <<\"E\"\n$x\nE\n", "$x\n$x\n$x\n"},
        {kPosix, "cat <<E\n${undefined_x-default} $((2*3))\nE\n", "default 6\n"},
        {kPosix, "f() { cat; }; f <<E\npassed\nE\n", "passed\n"},
    });
}

} // namespace
} // namespace kivosh
