// xargs: rows {args, stdin, stdout, stderr, status} against kivotool and, to check each row itself,
// against GNU findutils 4.9 xargs under LC_ALL=C; rows marked ours_only are where 4.9 differs.
// Then the runs that need more than a row: parallel children, the slot variable, -a with standard
// input passed on, the size limits exec sets, prompts through a terminal and a hosted stop.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

const std::string Try = "Try 'xargs --help' for more information.\n";
// The message for a -d argument that names no byte, about the text given.
std::string bad_delimiter(const std::string& given) {
    return "xargs: Invalid input delimiter specification " + given +
           ": the delimiter must be either a single character or an escape sequence starting "
           "with \\.\n";
}

const std::vector<Diff_Row>& xargs_rows() {
    static const std::vector<Diff_Row> r = {
        // Blank-separated items, quotes and backslashes.
        {{}, "a b\n  c\n", "a b c\n", "", 0},
        {{"-n1"}, "'a b' c\n''\n", "a b\nc\n\n", "", 0},
        {{"-n1"}, "a\\ b\n", "a b\n", "", 0},
        {{"-n1"}, "a\\\nb\n", "a\nb\n", "", 0},
        {{},
         "a\"b\n",
         "",
         "xargs: unmatched double quote; by default quotes are special to xargs "
         "unless you use the -0 option\n",
         1},
        // Ours: an unmatched quote runs nothing, and carriage returns and vertical tabs are not
        // blanks (GNU 4.9 runs the items before the quote and takes both as blanks).
        {{},
         "x 'a\n",
         "",
         "xargs: unmatched single quote; by default quotes are special to xargs "
         "unless you use the -0 option\n",
         1,
         true},
        {{}, "\r\v!\n", "\r\v!\n", "", 0, true},
        {{}, "", "\n", "", 0},
        {{"-r", "echo", "hi"}, "\n  \n", "", "", 0},
        // Lines for -L and -l.
        {{"-L", "1", "echo"}, "a b \nc\n", "a b c\n", "", 0},
        {{"-L", "1", "echo"}, "a b\n\n  \nc d\n", "a b\nc d\n", "", 0},
        {{"-l"}, "a\nb\n", "a\nb\n", "", 0},
        {{"-l2"}, "a\nb\nc\n", "a b\nc\n", "", 0},
        {{"--max-lines=2"}, "a\nb\nc\n", "a b\nc\n", "", 0},
        // The end-of-input word.
        {{"-E", "END"}, "a b END c\nd\n", "a b\n", "", 0},
        {{"-E", "END"}, "a 'END' c\n", "a\n", "", 0},
        {{"-eEND"}, "a END b\n", "a\n", "", 0},
        {{"-e"}, "a END b\n", "a END b\n", "", 0},
        // Ours: no warning that -E has no effect here.
        {{"-0", "-E", "a"}, std::string("a\0b\0", 4), "a b\n", "", 0, true},
        // Delimiters: bytes, escapes and their errors.
        {{"-d,", "-n1", "echo", "X"}, "a,,b", "X a\nX \nX b\n", "", 0},
        {{"-d,"}, "a,b,", "a b\n", "", 0},
        {{"-d", "\\x41"}, "aAbAc", "a b c\n", "", 0},
        {{"-d", "\\101"}, "aAbAc", "a b c\n", "", 0},
        {{"-d", "\\n", "-n1"}, "a b\nc", "a b\nc\n", "", 0},
        {{"-d", "\\t"}, "a\tb", "a b\n", "", 0},
        {{"-d", "\\\\"}, "a\\b", "a b\n", "", 0},
        {{"-d", "ab"}, "", "", bad_delimiter("ab"), 1, true},
        {{"-d", ""}, "", "", bad_delimiter(""), 1, true},
        {{"-d", "\\x"}, "", "", bad_delimiter("\\x"), 1, true},
        {{"-d", "\\400"}, "", "", bad_delimiter("\\400"), 1, true},
        {{"-0"}, std::string("a b\0'c\0\0", 8), std::string("a b 'c \n", 8), "", 0},
        // Replacement.
        {{"-I{}", "echo", "{}-{}"}, "x\n", "x-x\n", "", 0},
        {{"-I", "X", "echo", "[X]"}, "  a  b  \n\nc\n", "[a  b  ]\n[c]\n", "", 0},
        // Former fault: every blank before a line is skipped, \v, \f and \r among them.
        {{"-I", "%", "echo", "[%]"}, "\v 7\n\f\r\t x y \n\v\n", "[7]\n[x y ]\n", "", 0},
        {{"-i", "echo", "<{}>"}, "a\n", "<a>\n", "", 0},
        {{"-iX", "echo", "<X>"}, "a\n", "<a>\n", "", 0},
        {{"-0", "-I{}", "echo", "{}"}, std::string("a\nb\0c\0", 6), "a\nb\nc\n", "", 0},
        {{"-I", "{}", "echo", "{}"}, "", "", "", 0},
        {{"-n", "2", "-I", "{}", "echo", "{}"},
         "a b\n",
         "a b\n",
         "xargs: warning: options --max-args and --replace/-I/-i are mutually exclusive, "
         "ignoring previous --max-args value\n",
         0},
        {{"-L", "2", "-n", "1"},
         "a b\n",
         "a\nb\n",
         "xargs: warning: options --max-lines and --max-args/-n are mutually exclusive, "
         "ignoring previous --max-lines value\n",
         0},
        {{"-n", "1", "-L", "2"},
         "a\nb\nc\n",
         "a b\nc\n",
         "xargs: warning: options --max-args and -L are mutually exclusive, ignoring previous "
         "--max-args value\n",
         0},
        {{"-I", "{}", "-n", "1", "echo", "{}"},
         "a b\n",
         "{} a\n{} b\n",
         "xargs: warning: options --replace and --max-args/-n are mutually exclusive, ignoring "
         "previous --replace value\n",
         0,
         true},
        // Sizes and counts.
        {{"-s", "20", "echo"}, "aaaa bbbb cccc dddd\n", "aaaa bbbb cccc\ndddd\n", "", 0},
        {{"-s", "20", "echo"}, "aaaaaaaaaaaaaaa\n", "", "xargs: argument line too long\n", 1},
        {{"-x", "-s", "8"}, "a b\n", "a\nb\n", "", 0},
        {{"-x", "-L", "1", "-s", "8"}, "a b\n", "", "xargs: argument list too long\n", 1},
        {{"-s", "0"},
         "a\n",
         "",
         "xargs: value 0 for -s option should be >= 1\nxargs: cannot fit single argument within "
         "argument list size limit\n",
         1},
        {{"-n", "0"}, "", "", "xargs: value 0 for -n option should be >= 1\n" + Try, 1},
        {{"-n", "abc"}, "", "", "xargs: invalid number \"abc\" for -n option\n" + Try, 1},
        {{"-P", "-1"}, "", "", "xargs: value -1 for -P option should be >= 0\n" + Try, 1},
        {{"-L", "0"}, "", "", "xargs: value 0 for -L option should be >= 1\n" + Try, 1},
        {{"-n", "99999999999"}, "a b\n", "a b\n", "", 0},
        {{"-t", "echo"}, "a b\n", "a b\n", "echo a b\n", 0},
        // Statuses of the children.
        {{"sh", "-c", "exit 1"}, "x\n", "", "", 123},
        {{"-n1", "sh", "-c", "exit $0"}, "1\n0\n", "", "", 123},
        {{"-n1", "sh", "-c", "echo $0; exit $0"},
         "255\n0\n",
         "255\n",
         "xargs: sh: exited with status 255; aborting\n",
         124},
        // An earlier failure: the 255 still decides (GNU 4.9 keeps 123).
        {{"-n1", "sh", "-c", "exit $0"},
         "1\n255\n",
         "",
         "xargs: sh: exited with status 255; aborting\n",
         124,
         true},
        {{"-n1", "sh", "-c", "kill -9 $$"},
         "x\ny\n",
         "",
         "xargs: sh: terminated by signal 9\n",
         125},
        {{"kt-no-such-program"},
         "x\n",
         "",
         "xargs: kt-no-such-program: No such file or directory\n",
         127},
        {{"/etc/passwd"}, "x\n", "", "xargs: /etc/passwd: Permission denied\n", 126},
        // The command line and the input file.
        {{"--bogus"}, "", "", "xargs: unrecognized option '--bogus'\n" + Try, 1, true},
        {{"-a", "/kt/no/such"},
         "",
         "",
         "xargs: Cannot open input file '/kt/no/such': No such file or directory\n",
         1},
        {{"echo", "-n"}, "a\n", "a", "", 0},
        // The largest -P runs as any other: the process slots are not made ahead (the sanitizer
        // refuses anything larger than 256 MiB, as 2^31 slots made ahead would be).
        {{"-P", "2147483647", "-n1"},
         "a\n",
         "a\n",
         "",
         0,
         false,
         {"ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=256"}},
    };
    return r;
}

TEST(Xargs, Rows) { kt_test::check_rows("xargs", xargs_rows()); }

TEST(Reference, XargsRows) { kt_test::check_rows_reference("/usr/bin/xargs", xargs_rows()); }

std::string tool() { return kt_test::tool_path(); }

// -P 3: each child logs its start and end; at no point are more than three between the two.
TEST(Xargs, ParallelRunsStayWithinTheLimit) {
    char tmpl[] = "/tmp/kt-xargs-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string log = std::string(tmpl) + "/log";
    std::string script = "echo s >>" + log + "; sleep 0.02; echo e >>" + log;
    auto r = kt_test::run_program({tool(), "xargs", "-P", "3", "-n1", "sh", "-c", script},
                                  "1 2 3 4 5 6 7 8 9\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(log);
    std::string line;
    int live = 0, most = 0, starts = 0;
    while (std::getline(in, line)) {
        live += line == "s" ? 1 : -1;
        starts += line == "s";
        most = std::max(most, live);
    }
    EXPECT_EQ(starts, 9);
    EXPECT_EQ(most, 3);
    std::filesystem::remove_all(tmpl);
}

// --process-slot-var: each child sees SLOT=0 or SLOT=1, never an inherited value.
TEST(Xargs, SlotVariable) {
    auto r = kt_test::run_program(
        {tool(), "xargs", "-P", "2", "-n1", "--process-slot-var=SLOT", "sh", "-c", "echo $SLOT"},
        "a b c d e f\n", {"SLOT=9"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line == "0" || line == "1") << line;
        count++;
    }
    EXPECT_EQ(count, 6);
}

// With -a the children read the job's standard input; otherwise /dev/null.
TEST(Xargs, ArgFileLeavesStandardInputToTheChildren) {
    char tmpl[] = "/tmp/kt-xargs-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string items = std::string(tmpl) + "/items";
    std::ofstream(items) << "x\n";
    auto r = kt_test::run_program({tool(), "xargs", "-a", items, "sh", "-c", "cat; echo $0"},
                                  "from stdin\n");
    EXPECT_EQ(r.out, "from stdin\nx\n");
    r = kt_test::run_program({tool(), "xargs", "sh", "-c", "cat; echo $0"}, "x\n");
    EXPECT_EQ(r.out, "x\n");
    std::filesystem::remove_all(tmpl);
}

// Sizes exec would refuse: a large -s is lowered to what exec takes with a warning, while a long
// -I line is never refused for its size: its command fails to start and nothing more runs.
TEST(Xargs, LimitsOfExec) {
    auto r = kt_test::run_program({tool(), "xargs", "-s", "9000000", "echo"}, "a\n");
    EXPECT_EQ(r.out, "a\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.starts_with("xargs: value 9000000 for -s option should be <= ")) << r.err;

    std::string big(140000, 'x');
    r = kt_test::run_program({tool(), "xargs", "-I{}", "echo", "{}"}, big + "\nsmall\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "xargs: echo: Argument list too long\n");
    EXPECT_EQ(r.status, 126);

    // Many items within a large -s still start (the pointers exec counts are taken into account).
    std::string many;
    for (int i = 0; i < 400000; i++) many += "ab\n";
    r = kt_test::run_program({tool(), "xargs", "-s", "2000000", "true"}, many);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = kt_test::run_program({tool(), "xargs", "--show-limits", "-r"}, "");
    EXPECT_EQ(r.err, "POSIX upper limit on argument length (this system): 131072\n"
                     "POSIX smallest allowable upper limit on argument length (all systems): "
                     "4096\nMaximum length of command we could actually use: 131067\n"
                     "Size of command buffer we are actually using: 131072\n"
                     "Maximum parallelism (--max-procs must be no greater): 2147483647\n\n");
}

// -p asks on the terminal and -o gives the child the terminal as its input (through script).
TEST(Xargs, PromptsAndTerminalInput) {
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script is not installed";
    char tmpl[] = "/tmp/kt-xargs-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string items = std::string(tmpl) + "/items";
    std::ofstream(items) << "1\n2\n3\n";
    std::string cmd = tool() + " xargs -p -n1 -a " + items + " echo";
    auto r = kt_test::run_program({"/usr/bin/script", "-qc", cmd, "/dev/null"}, "y\nn\nYes\n");
    // The prompts and the runs come in order. The terminal echoes the answers as they arrive,
    // which may be before the first prompt is asked: they are taken out first.
    std::string out = r.out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    for (std::string_view echoed : {"Yes\n", "y\n", "n\n"})
        if (size_t at = out.find(echoed); at != std::string::npos) out.erase(at, echoed.size());
    EXPECT_NE(out.find("echo 1?...1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("echo 2?...echo 3?...3\n"), std::string::npos) << out;

    cmd = "echo x | " + tool() + " xargs -o sh -c 'head -c 5; echo \" $0\"'";
    r = kt_test::run_program({"/usr/bin/script", "-qc", cmd, "/dev/null"}, "tty!\n");
    out = r.out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_NE(out.find("tty!\n x\n"), std::string::npos) << out;
    std::filesystem::remove_all(tmpl);
}

// Hosted: a stop while a child runs ends the run at once with 130.
TEST(Hosted, XargsStopsWhileAChildRuns) {
    kt_test::Hosted_Options opt;
    opt.in = "1\n";
    opt.cancel_after_ms = 100;
    auto r = kt_test::run_hosted("xargs", {"sleep"}, opt);
    EXPECT_EQ(r.status, 130);
    EXPECT_LT(r.ms_after_cancel, 50.0);
}

// Hosted: the program is looked up along the job's PATH and runs in the job's folder.
TEST(Hosted, XargsUsesTheJobsPathAndFolder) {
    char tmpl[] = "/tmp/kt-xargs-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/bin");
    std::ofstream(dir + "/bin/kt-here") << "#!/bin/sh\npwd; echo \"$@\"\n";
    chmod((dir + "/bin/kt-here").c_str(), 0755);
    kt_test::Hosted_Options opt;
    opt.in = "a b\n";
    opt.folder = dir;
    opt.env_set = true;
    opt.env = {"PATH=" + dir + "/bin:/usr/bin:/bin"};
    auto r = kt_test::run_hosted("xargs", {"kt-here"}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir + "\na b\n");
    std::filesystem::remove_all(dir);
}

} // namespace
