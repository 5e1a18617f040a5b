// env: rows {args, stdin, stdout, stderr, status} against kivotool and, to check each row itself,
// against coreutils 9.1 env under LC_ALL=C; rows marked ours_only are where coreutils 9.1 differs
// (it has no -a, no --env0-from, other -v trace texts, and takes `=x` as a program). Then the -S
// splitter's table and the signal operations read back by a child from /proc/self/status.
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "tools/cmd/kt/lib/env_split.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

// The second line of each usage error. Failures that are not about usage, such as a folder that
// cannot be entered, come without it.
const std::string Try = "Try 'env --help' for more information.\n";

const std::vector<Diff_Row>& env_rows() {
    // Options end at the first assignment: in {"-i", "A=1", "-u", "A"} the -u is taken as the
    // program to run, hence 127, while "-u" before "A=1" is an option. Output with NUL bytes needs
    // a std::string with its length, here 8 for two entries of three characters and a NUL each; a
    // plain literal would end at the first NUL.
    static const std::vector<Diff_Row> r = {
        // Printing a changed environment.
        {{"-i", "A=1", "B=2"}, "", "A=1\nB=2\n", "", 0},
        {{"-", "A=1"}, "", "A=1\n", "", 0},
        {{"-i", "-0", "A=1", "B=2"}, "", std::string("A=1\0B=2\0", 8), "", 0},
        {{"-i", "A=1", "-u", "A"}, "", "", "env: '-u': No such file or directory\n", 127},
        {{"-i", "-u", "A", "A=1"}, "", "A=1\n", "", 0},
        {{"-i", "-u", "A=B", "C=1"}, "", "C=1\n", "", 0},
        {{"-i", "A=1", "A=2", "/usr/bin/printenv", "A"}, "", "2\n", "", 0},
        {{"-i", "--", "A=1"}, "", "A=1\n", "", 0},
        {{"-i", "--deb", "A=1"}, "", "A=1\n", "clearing environment\nsetting:   'A=1'\n", 0, true},
        // -S words take part in option reading.
        {{"-S", "-i A=1 B=2"}, "", "A=1\nB=2\n", "", 0},
        {{"-S-i A=1", "/usr/bin/printenv", "A"}, "", "1\n", "", 0},
        {{"-i", "-S", "A='x y' B=\"a\\_b\""}, "", "A=x y\nB=a b\n", "", 0},
        {{"-i", "-S", "A=1 # B=2"}, "", "A=1\n", "", 0},
        {{"-i", "-S", "A=1 \\c B=2"}, "", "A=1\n", "", 0},
        {{"-S", "$HOME"},
         "",
         "",
         "env: only ${VARNAME} expansion is supported, error at: $HOME\n",
         125},
        {{"-S", "\"ab"}, "", "", "env: no terminating quote in -S string\n", 125},
        {{"-S", "a\\"}, "", "", "env: invalid backslash at end of string in -S\n", 125},
        {{"-S", "a\\q"}, "", "", "env: invalid sequence '\\q' in -S\n", 125},
        {{"-S", "\"a\\c\""},
         "",
         "",
         "env: '\\c' must not appear in double-quoted -S string\n",
         125},
        // Programs: statuses, folders, argv0.
        {{"-i", "nosuchprog"}, "", "", "env: 'nosuchprog': No such file or directory\n", 127},
        {{"/etc/passwd"}, "", "", "env: '/etc/passwd': Permission denied\n", 126},
        {{"/bin/sh", "-c", "exit 7"}, "", "", "", 7},
        {{"-C", "/", "/bin/pwd"}, "", "/\n", "", 0},
        {{"-C", "/nonexistent/x", "nosuchprog"},
         "",
         "",
         "env: cannot change directory to '/nonexistent/x': No such file or directory\n",
         125},
        {{"-C", "/etc/passwd", "true"},
         "",
         "",
         "env: cannot change directory to '/etc/passwd': Not a directory\n",
         125},
        {{"-a", "zz", "/bin/sh", "-c", "echo $0"}, "", "zz\n", "", 0, true},
        {{"-a", "", "/bin/sh", "-c", "echo $0"}, "", "/bin/sh\n", "", 0, true},
        // Usage errors.
        {{"-i", "-C", "/"}, "", "", "env: must specify command with --chdir (-C)\n" + Try, 125},
        {{"-i", "-a", "x"},
         "",
         "",
         "env: must specify command with --argv0 (-a)\n" + Try,
         125,
         true},
        {{"-0", "true"}, "", "", "env: cannot specify --null (-0) with command\n" + Try, 125},
        {{"--i"},
         "",
         "",
         "env: option '--i' is ambiguous; possibilities: '--ignore-environment' "
         "'--ignore-signal'\n" +
             Try,
         125},
        {{"--bogus"}, "", "", "env: unrecognized option '--bogus'\n" + Try, 125},
        {{"--null=1"}, "", "", "env: option '--null' doesn't allow an argument\n" + Try, 125},
        {{"--unset"}, "", "", "env: option '--unset' requires an argument\n" + Try, 125},
        {{"-u"}, "", "", "env: option requires an argument -- 'u'\n" + Try, 125},
        {{"-h"}, "", "", "env: invalid option -- 'h'\n" + Try, 125},
        {{"-V"}, "", "", "env: invalid option -- 'V'\n" + Try, 125},
        {{"--ignore-signal=16"}, "", "", "env: '16': invalid signal\n" + Try, 125, true},
        {{"--ignore-signal=FOO"}, "", "", "env: 'FOO': invalid signal\n" + Try, 125},
        {{"-i", "--default-signal=KILL"},
         "",
         "",
         "env: failed to set signal action for signal 9: Invalid argument\n",
         125,
         true},
        {{"-i", "--block-signal=KILL", "/bin/sh", "-c", "echo ran"}, "", "ran\n", "", 0},
        {{"-i", "--block-signal", "/bin/sh", "-c", "echo ran"}, "", "ran\n", "", 0},
        {{"-i", "--ignore-signal=", "A=1"}, "", "A=1\n", "", 0},
        {{"-i", "--ignore-signal=PIPE,SIGINT,15", "--list-signal-handling"},
         "",
         "",
         "INT        ( 2): IGNORE\nPIPE       (13): IGNORE\nTERM       (15): IGNORE\n",
         0,
         true},
        // An assignment without a name.
        {{"=x", "true"}, "", "", "env: cannot set '': Invalid argument\n", 125, true},
        // The debug trace, where -v comes before what it traces.
        {{"-v", "-i", "-u", "X", "A=1"},
         "",
         "A=1\n",
         "clearing environment\nunsetting: 'X'\nsetting:   'A=1'\n",
         0,
         true},
        {{"-v", "-S", "-i  x\\_y", "/bin/true"},
         "",
         "",
         "split -S:  '-i  x\\_y'\n into:     '-i'\n     &     'x'\n     &     'y'\n"
         "clearing environment\nexecuting: 'x'\n   arg[0]= 'x'\n   arg[1]= 'y'\n"
         "   arg[2]= '/bin/true'\n"
         "env: 'x': No such file or directory\n",
         127,
         true},
    };
    // In the last row the -S text is split at the blanks and at \_ into -i, x and y, and /bin/true
    // follows them. So -i clears the environment, x is the program, and y and /bin/true are its
    // arguments.
    return r;
}

TEST(Env, Rows) { kt_test::check_rows("env", env_rows()); }

// Runs the same rows against the system's env, so a wrong expectation shows up here even when
// kivotool agrees with it.
TEST(Reference, EnvRows) { kt_test::check_rows_reference("/usr/bin/env", env_rows()); }

// --env0-from reads NUL-separated entries; pieces without a name are skipped.
TEST(Env, EntriesFromAFile) {
    char dir[] = "/tmp/kt-env-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string file = std::string(dir) + "/entries";
    // The length 21 counts the NULs: 4 + 5 + 5 + 6 bytes for the four entries and 1 for the empty
    // one at the end. Without it the string would stop after "A=1".
    std::ofstream(file, std::ios::binary) << std::string("A=1\0=bad\0noeq\0B=x=y\0\0", 21);
    auto r = kt_test::run_program({kt_test::tool_path(), "env", "-i", "--env0-from=" + file}, "");
    // "=bad" has no name and "noeq" no equals sign, so both are dropped, as is the empty piece.
    // "B=x=y" is divided at its first equals sign and keeps "x=y" as the value.
    EXPECT_EQ(r.out, "A=1\nB=x=y\n");
    EXPECT_EQ(r.status, 0);
    // Also covers the option with its file as a separate argument, where the run above joins them
    // with an equals sign.
    auto missing =
        kt_test::run_program({kt_test::tool_path(), "env", "--env0-from", file + ".no"}, "");
    EXPECT_EQ(missing.err,
              "env: cannot open '" + file + ".no' for reading: No such file or directory\n");
    EXPECT_EQ(missing.status, 125);
    // The file has to go first, since rmdir removes empty folders only.
    unlink(file.c_str());
    rmdir(dir);
}

// Signal operations reach the program: it reads its blocked and ignored sets back.
TEST(Env, SignalsReachTheProgram) {
    // Reads one hexadecimal mask from the status text. The + 2 steps over the colon and the tab,
    // and stoull stops at the end of the line. A field that is not found gives 0.
    auto mask = [](const std::string& out, const std::string& field) {
        size_t at = out.find(field + ":\t");
        return at == std::string::npos
                   ? 0ull
                   : std::stoull(out.substr(at + field.size() + 2), nullptr, 16);
    };
    // Blocked and ignored signals survive exec, and /proc/self is whichever process opens it, so
    // cat prints the sets that env left to it.
    auto r = kt_test::run_program({kt_test::tool_path(), "env", "--block-signal=USR1,HUP",
                                   "--ignore-signal=PIPE", "/bin/cat", "/proc/self/status"},
                                  "");
    ASSERT_EQ(r.status, 0) << r.err;
    // Signal n is bit n - 1: SIGHUP, number 1, is bit 0, and SIGPIPE, number 13, is bit 12 or
    // 0x1000. Masking with the wanted bits leaves out signals that were already blocked when the
    // test began.
    EXPECT_EQ(mask(r.out, "SigBlk") & ((1ull << (SIGUSR1 - 1)) | (1ull << (SIGHUP - 1))),
              (1ull << (SIGUSR1 - 1)) | (1ull << (SIGHUP - 1)));
    EXPECT_NE(mask(r.out, "SigIgn") & (1ull << (SIGPIPE - 1)), 0ull);
    // Without a list, --default-signal covers PIPE too, and coming after --ignore-signal it undoes
    // it.
    auto d = kt_test::run_program({kt_test::tool_path(), "env", "--ignore-signal=PIPE",
                                   "--default-signal", "/bin/cat", "/proc/self/status"},
                                  "");
    EXPECT_EQ(mask(d.out, "SigIgn") & (1ull << (SIGPIPE - 1)), 0ull);
}

TEST(EnvSplit, Table) {
    // The splitter is called in this process, so the variables are set here and not passed to a
    // child. The value has a space in it to show that an expansion is not split again:
    // ${KT_SPLIT_TEST}/bin stays the single word "v a/bin".
    setenv("KT_SPLIT_TEST", "v a", 1);
    // Must really be unset: the row that uses it expects one empty word, not an empty list.
    unsetenv("KT_SPLIT_UNSET");
    struct Case {
        const char* text;
        std::vector<std::string> words;
        // Empty when the text splits; otherwise the bare message, without the "env: " that the
        // program puts before it.
        const char* message;
    };
    static const Case cases[] = {
        {"  prog  -x\ty  ", {"prog", "-x", "y"}, ""},
        {"a'b c'd", {"ab cd"}, ""},
        {"a\"b c\"d", {"ab cd"}, ""},
        {"''", {""}, ""},
        {"", {}, ""},
        {"a\\_b", {"a", "b"}, ""},
        {"\"a\\_b\"", {"a b"}, ""},
        {"x \\c y", {"x"}, ""},
        {"#a b", {}, ""},
        {"a#b", {"a#b"}, ""},
        {"a #b", {"a"}, ""},
        {"${KT_SPLIT_TEST}/bin", {"v a/bin"}, ""},
        {"${KT_SPLIT_UNSET}", {""}, ""},
        {"'a\\nb'", {"a\\nb"}, ""},
        {"a\\nb", {"a\nb"}, ""},
        {"'a\\'b\\\\'", {"a'b\\"}, ""},
        {"\\\"\\#\\$\\'\\\\", {"\"#$'\\"}, ""},
        {"$HOME", {}, "only ${VARNAME} expansion is supported, error at: $HOME"},
        {"${}", {}, "only ${VARNAME} expansion is supported, error at: ${}"},
        {"${1X}", {}, "only ${VARNAME} expansion is supported, error at: ${1X}"},
        {"'ab", {}, "no terminating quote in -S string"},
        {"a\\", {}, "invalid backslash at end of string in -S"},
        {"a\\z", {}, "invalid sequence '\\z' in -S"},
        {"\"\\c\"", {}, "'\\c' must not appear in double-quoted -S string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kt::Split_Result r = kt::env_split_string(c.text);
        EXPECT_EQ(r.message, c.message);
        // Words count as a result just when there is no message; for the failing rows the message
        // alone decides.
        if (r.message.empty()) { EXPECT_EQ(r.words, c.words); }
    }
}

} // namespace
