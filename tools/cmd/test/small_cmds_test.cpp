// basename, dirname, yes, true, false, clear and whoami: rows checked against kivotool and, to
// check the rows themselves, against GNU coreutils (and ncurses' clear) under LC_ALL=C.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

// Usage errors end with this line. It is a namespace-scope constant, ready before any test body
// runs, so the tables below can append it when they are first built.
const std::string try_basename = "Try 'basename --help' for more information.\n";
const std::string try_dirname = "Try 'dirname --help' for more information.\n";

// Rows hold args, stdin, stdout, stderr and status; a true after that marks a result that is ours
// alone. Outputs with NULs pass an explicit length, as in std::string("a\0b\0", 4), because the
// plain conversion from a literal would stop at the first NUL. A suffix equal to the whole name is
// kept: ".txt" with suffix ".txt" stays ".txt".
const std::vector<Diff_Row>& basename_rows() {
    static const std::vector<Diff_Row> rows = {
        {{"/usr/bin/sort"}, "", "sort\n", "", 0},
        {{"/usr/bin/"}, "", "bin\n", "", 0},
        {{"/"}, "", "/\n", "", 0},
        {{"//"}, "", "/\n", "", 0},
        {{""}, "", "\n", "", 0},
        {{"a.txt", ".txt"}, "", "a\n", "", 0},
        {{".txt", ".txt"}, "", ".txt\n", "", 0},
        {{"a/b/", "b"}, "", "b\n", "", 0},
        {{"include/stdio.h", ".h"}, "", "stdio\n", "", 0},
        {{"-s", ".h", "include/stdio.h"}, "", "stdio\n", "", 0},
        {{"-a", "x/a", "y/b"}, "", "a\nb\n", "", 0},
        {{"-s", ".c", "a.c", "b.c"}, "", "a\nb\n", "", 0},
        {{"--suffix=.c", "a.c"}, "", "a\n", "", 0},
        {{"--suf", ".c", "a.c"}, "", "a\n", "", 0},
        {{"-s", "", "a.c"}, "", "a.c\n", "", 0},
        {{"-z", "a/b"}, "", std::string("b\0", 2), "", 0},
        {{"-az", "x/a", "y/b"}, "", std::string("a\0b\0", 4), "", 0},
        {{"--", "-a"}, "", "-a\n", "", 0},
        {{"a/b", "-a"}, "", "b\n", "", 0},
        {{"a", "b", "c"}, "", "", "basename: extra operand 'c'\n" + try_basename, 1},
        // Our quoting puts a name holding a single quote between double quotes.
        {{"a", "b", "it's"}, "", "", "basename: extra operand \"it's\"\n" + try_basename, 1, true},
        {{}, "", "", "basename: missing operand\n" + try_basename, 1},
        {{"-a"}, "", "", "basename: missing operand\n" + try_basename, 1},
        {{"-s"}, "", "", "basename: option requires an argument -- 's'\n" + try_basename, 1},
        {{"--bogus"}, "", "", "basename: unrecognized option '--bogus'\n" + try_basename, 1},
        {{"-q"}, "", "", "basename: invalid option -- 'q'\n" + try_basename, 1},
        {{"--zero=1", "a"},
         "",
         "",
         "basename: option '--zero' doesn't allow an argument\n" + try_basename,
         1},
    };
    return rows;
}

// The expected results follow from dropping trailing slashes, then the last component, then the
// slashes before it: "a//b//" becomes "a//b", then "a//", then "a". With no directory part left
// the answer is ".", and for a path of slashes alone it is "/".
const std::vector<Diff_Row>& dirname_rows() {
    static const std::vector<Diff_Row> rows = {
        {{"/usr/bin/"}, "", "/usr\n", "", 0},
        {{"a"}, "", ".\n", "", 0},
        {{"/a"}, "", "/\n", "", 0},
        {{"//a"}, "", "/\n", "", 0},
        {{"a//b//"}, "", "a\n", "", 0},
        {{""}, "", ".\n", "", 0},
        {{"///"}, "", "/\n", "", 0},
        {{"a/"}, "", ".\n", "", 0},
        {{"/usr//bin"}, "", "/usr\n", "", 0},
        {{"dir1/str", "dir2/str"}, "", "dir1\ndir2\n", "", 0},
        {{"-z", "a/b", "c"}, "", std::string("a\0.\0", 4), "", 0},
        {{"--zero", "/x/y"}, "", std::string("/x\0", 3), "", 0},
        {{}, "", "", "dirname: missing operand\n" + try_dirname, 1},
        {{"-x"}, "", "", "dirname: invalid option -- 'x'\n" + try_dirname, 1},
    };
    return rows;
}

// Extra operands change neither output nor status, and --help or --version followed by another
// argument prints nothing. Given alone they do print, which HelpAndVersion covers.
const std::vector<Diff_Row>& true_false_rows(bool ok) {
    static const std::vector<Diff_Row> t = {
        {{}, "", "", "", 0},
        {{"x"}, "", "", "", 0},
        {{"--help", "x"}, "", "", "", 0},
        {{"--bogus"}, "", "", "", 0},
    };
    static const std::vector<Diff_Row> f = {
        {{}, "", "", "", 1},
        {{"x"}, "", "", "", 1},
        {{"--version", "x"}, "", "", "", 1},
    };
    return ok ? t : f;
}

// The last field sets TERM for the run, since the sequences depend on the terminal type. ESC[3J
// erases the scrollback, so the -x rows expect the output without it.
const std::vector<Diff_Row>& clear_rows() {
    static const std::vector<Diff_Row> rows = {
        {{}, "", "\x1b[H\x1b[2J\x1b[3J", "", 0, false, {"TERM=xterm"}},
        {{"-x"}, "", "\x1b[H\x1b[2J", "", 0, false, {"TERM=xterm"}},
        {{"-T", "-x"}, "", "\x1b[H\x1b[2J", "", 0, true},
        {{"foo"},
         "",
         "",
         "clear: invalid option -- 'foo'\nTry 'clear --help' for more information.\n",
         2,
         true},
    };
    return rows;
}

// Built afresh and returned by value, because the expected name depends on the user running the
// tests. It uses the effective user id, the one whoami reports.
std::vector<Diff_Row> whoami_rows() {
    passwd* pw = getpwuid(geteuid());
    // getpwuid returns null for an id with no passwd entry, and its result sits in storage that a
    // later call may overwrite, so the name is copied at once.
    std::string name = pw ? pw->pw_name : "?";
    return {
        {{}, "", name + "\n", "", 0},
        {{"extra"},
         "",
         "",
         "whoami: extra operand 'extra'\nTry 'whoami --help' for more information.\n",
         1},
        {{"--bogus"},
         "",
         "",
         "whoami: unrecognized option '--bogus'\nTry 'whoami --help' for more information.\n",
         1},
    };
}

TEST(SmallCommands, Basename) { kt_test::check_rows("basename", basename_rows()); }
TEST(SmallCommands, Dirname) { kt_test::check_rows("dirname", dirname_rows()); }
TEST(SmallCommands, TrueFalse) {
    kt_test::check_rows("true", true_false_rows(true));
    kt_test::check_rows("false", true_false_rows(false));
}
TEST(SmallCommands, Clear) { kt_test::check_rows("clear", clear_rows()); }
TEST(SmallCommands, Whoami) { kt_test::check_rows("whoami", whoami_rows()); }

// The same tables run here against the system binaries, so changing an expected value affects both
// suites.
TEST(Reference, Basename) { kt_test::check_rows_reference("/usr/bin/basename", basename_rows()); }
TEST(Reference, Dirname) { kt_test::check_rows_reference("/usr/bin/dirname", dirname_rows()); }
TEST(Reference, TrueFalse) {
    kt_test::check_rows_reference("/usr/bin/true", true_false_rows(true));
    kt_test::check_rows_reference("/usr/bin/false", true_false_rows(false));
}
TEST(Reference, Clear) { kt_test::check_rows_reference("/usr/bin/clear", clear_rows()); }
TEST(Reference, Whoami) { kt_test::check_rows_reference("/usr/bin/whoami", whoami_rows()); }

// yes never ends by itself: its rows run through a pipeline that keeps the first lines.
TEST(SmallCommands, YesAgainstReference) {
    struct Case {
        // Pasted unquoted into the bash command, so the shell splits it: "" passes no argument and
        // gives "y", while "''" passes one empty argument and gives empty lines.
        std::string args;
        std::string out;
    };
    const Case cases[] = {
        {"", "y\ny\ny\n"},
        {"a b", "a b\na b\na b\n"},
        {"-- -x", "-x\n-x\n-x\n"},
        {"''", "\n\n\n"},
    };
    for (const Case& c : cases) {
        for (std::string prog : {kt_test::tool_path() + " yes", std::string("/usr/bin/yes")}) {
            SCOPED_TRACE(prog + " " + c.args);
            // Once head has its three lines and exits, the next write by yes raises SIGPIPE, which
            // bash reports as 128 + 13 = 141. PIPESTATUS is a bash array that the next command
            // overwrites, so echo must follow the pipeline directly.
            auto r = kt_test::run_program(
                {"/bin/bash", "-c",
                 prog + " " + c.args + " | head -n 3; echo \"${PIPESTATUS[0]}\""},
                "");
            EXPECT_EQ(r.out, c.out + "141\n");
            EXPECT_EQ(r.err, "");
        }
    }
    // Each line is two bytes, so this takes 500,000 lines and checks that long output keeps
    // flowing.
    auto big = kt_test::run_program(
        {"/bin/bash", "-c", kt_test::tool_path() + " yes x | head -c 1000000 | wc -c"}, "");
    EXPECT_EQ(big.out, "1000000\n");
    // This case ends by itself, so it runs without a shell and its own exit status can be checked.
    auto bad = kt_test::run_program({kt_test::tool_path(), "yes", "--bogus"}, "");
    EXPECT_EQ(bad.err,
              "yes: unrecognized option '--bogus'\nTry 'yes --help' for more information.\n");
    EXPECT_EQ(bad.status, 1);
    // A full device stops it with 1 and no message, hosted or not.
    auto full = kt_test::run_program(
        {"/bin/bash", "-c", kt_test::tool_path() + " yes > /dev/full; echo $?"}, "");
    // Only yes is redirected; echo still writes to the captured output, so this "1" is the exit
    // status of yes.
    EXPECT_EQ(full.out, "1\n");
    EXPECT_EQ(full.err, "");
}

// Texts that are ours: help and version.
TEST(SmallCommands, HelpAndVersion) {
    for (const char* cmd : {"basename", "dirname", "yes", "true", "false", "clear", "whoami"}) {
        SCOPED_TRACE(cmd);
        auto help = kt_test::run_program({kt_test::tool_path(), cmd, "--help"}, "");
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + cmd, 0), 0u);
        EXPECT_NE(help.out.find("\n\nPart of KivoTerm: https://kivoterm.org/\n"),
                  std::string::npos);
        // false exits with 1 even when it prints its help.
        EXPECT_EQ(help.status, std::string(cmd) == "false" ? 1 : 0);
        auto version = kt_test::run_program({kt_test::tool_path(), cmd, "--version"}, "");
        // The whole text is compared, so a new version number or build label must be changed here
        // too.
        EXPECT_EQ(version.out,
                  std::string(cmd) +
                      " (KivoTerm) 1.0.1\nhttps://kivoterm.org/\nBuilt with untagged\n");
    }
}

} // namespace
