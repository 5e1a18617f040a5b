// bench and check: usage rows, bench's JSON read back by python, failed runs, the history file
// and its slower-than-last-time line, the time limit (lowered through its seam), each run's own
// processor time and memory; check's checker choice, the built-in tracker reaching the family's
// programs, valgrind's problems status on a small leaking program, and heaptrack.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test/support/scratch.h"
#include "tools/cmd/kt/cmd_bench.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

using kivo_test::Temp_Dir;

std::string tool() { return kt_test::tool_path(); }

TEST(Bench, UsageRows) {
    static const std::vector<Diff_Row> rows = {
        {{"--runs", "0", "--", "true"}, "", "", "bench: not a number: 0\n", 2},
        {{"--runs", "x", "--", "true"}, "", "", "bench: not a number: x\n", 2},
        {{"--warmup", "-1", "--", "true"}, "", "", "bench: not a number: -1\n", 2},
        {{"--runs"}, "", "", "bench: --runs needs a number\n", 2},
        {{"true"}, "", "", "bench: unknown option: true (the command goes after --)\n", 2},
        {{"--"}, "", "", "bench: one or two commands, after --\n", 2},
        {{"--", "a", "--", "b", "--", "c"}, "", "", "bench: one or two commands, after --\n", 2},
        {{"--no-save", "--", "kt-no-such-program"},
         "",
         "",
         "bench: cannot run kt-no-such-program\n",
         127},
        // Any whole number is a count: leading zeros, and past the 64-bit range.
        {{"--runs", "00000000000000000000001", "--warmup", "99999999999999999999", "--no-save",
          "--", "kt-no-such-program"},
         "",
         "",
         "bench: cannot run kt-no-such-program\n",
         127},
    };
    kt_test::check_rows("bench", rows);
    static const std::vector<Diff_Row> check_rows = {
        {{"--tool", "foo", "--", "true"}, "", "", "check: unknown checker: foo\n", 2},
        {{"--tool"}, "", "", "check: --tool needs a name\n", 2},
        {{"--tool", "leaks", "--", "true"}, "", "", "check: leaks is not installed\n", 3},
        {{"-x"}, "", "", "check: unknown option: -x (the program goes after --)\n", 2},
        {{"--"}, "", "", "check: which program? check -- PROGRAM [ARGS...]\n", 2},
        {{"true"}, "", "", "check: unknown option: true (the program goes after --)\n", 2},
    };
    kt_test::check_rows("check", check_rows);
}

TEST(Bench, JsonParsesWithMembersInOrder) {
    Temp_Dir home;
    auto r = kt_test::run_program(
        {tool(), "bench", "--json", "--runs", "3", "--warmup", "0", "--no-save", "--", "true"}, "",
        {"KIVOTERM_HOME=" + home.path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ofstream(home.path + "/out.json") << r.out;
    auto py = kt_test::run_program(
        {"/usr/bin/python3", "-c",
         "import json,sys,re\n"
         "t=open(sys.argv[1]).read()\n"
         "v=json.loads(t)\n"
         "print(','.join(v[0].keys()))\n"
         "print(v[0]['command'], v[0]['runs'], v[0]['failed'], v[0]['stopped'])\n"
         "print(len(re.findall(r'\"median_ms\":[0-9]+\\.[0-9]{16},', t)))\n",
         home.path + "/out.json"},
        "");
    EXPECT_EQ(py.out, "command,runs,median_ms,min_ms,max_ms,spread_ms,outliers,cpu_ms,peak_kb,"
                      "failed,stopped,slower_than_last\ntrue 3 0 False\n1\n")
        << py.err << r.out;
    EXPECT_TRUE(r.out.ends_with("}]\n"));
    EXPECT_EQ(r.out.find(' ', r.out.find("\"true\"")), std::string::npos);
}

TEST(Bench, FailedRunsAndTwoCommands) {
    Temp_Dir home;
    std::vector<std::string> env = {"KIVOTERM_HOME=" + home.path};
    auto r = kt_test::run_program({tool(), "bench", "--no-save", "--", "false"}, "", env);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("false\n  median ")) << r.out;
    EXPECT_NE(r.out.find(" 10 runs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 10 failed\n"), std::string::npos) << r.out;

    // A run killed by a signal fails too; two commands say which is faster.
    r = kt_test::run_program({tool(), "bench", "--runs", "2", "--no-save", "--", "sh", "-c",
                              "kill -9 $$", "--", "sleep", "0.05"},
                             "", env);
    EXPECT_NE(r.out.find("sh -c kill -9 $$\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 2 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the first is "), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(" times as fast\n"));
}

// The history: per folder, one line per command; a markedly slower rerun is pointed out, and
// --no-save leaves the file as it was.
TEST(Bench, HistorySaysSlowerThanLastTime) {
    Temp_Dir home;
    std::vector<std::string> env = {"KIVOTERM_HOME=" + home.path};
    auto r = kt_test::run_program({tool(), "bench", "--runs", "3", "--", "sleep", "0.2"}, "", env,
                                  home.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::filesystem::path file;
    for (auto& e : std::filesystem::directory_iterator(home.path + "/bench"))
        if (e.path().extension() == ".txt") file = e.path();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.filename().string().size(), 28u); // 24 hexadecimal digits and ".txt"
    // A prepared history: the command took a microsecond last time, so a loaded machine's spread
    // of its runs cannot hide that it is slower now.
    std::ofstream(file) << "other\tx\nsleep 0.2\t0.001\nno tab line\n";
    r = kt_test::run_program({tool(), "bench", "--runs", "3", "--no-save", "--", "sleep", "0.2"},
                             "", env, home.path);
    EXPECT_NE(r.out.find("  slower than last time: "), std::string::npos) << r.out;
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "other\tx\nsleep 0.2\t0.001\nno tab line\n");
    r = kt_test::run_program({tool(), "bench", "--runs", "3", "--", "sleep", "0.2"}, "", env,
                             home.path);
    std::ifstream again(file);
    text.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("other\t0.000\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("sleep 0.2\t0.001"), std::string::npos) << text;
}

// The medians are kept with three decimals; a history an earlier build wrote with six still
// reads, and a new history file takes the umask.
TEST(Bench, HistoryLinesOldAndNew) {
    struct Row {
        const char* last; // the history's line for the command, as found on disk
    };
    static const Row rows[] = {{"sleep 0.02\t5.000000\n"}, {"sleep 0.02\t5.000\n"}};
    for (const Row& row : rows) {
        Temp_Dir home;
        std::vector<std::string> env = {"KIVOTERM_HOME=" + home.path};
        auto r = kt_test::run_program({"/bin/sh", "-c", "umask 077; exec \"$0\" \"$@\"", tool(),
                                       "bench", "--runs", "3", "--", "true"},
                                      "", env, home.path);
        ASSERT_EQ(r.status, 0) << r.err;
        std::filesystem::path file;
        for (auto& e : std::filesystem::directory_iterator(home.path + "/bench"))
            if (e.path().extension() == ".txt") file = e.path();
        ASSERT_FALSE(file.empty());
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream made(file);
        std::string text((std::istreambuf_iterator<char>(made)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(std::regex_match(text, std::regex("true\t[0-9]+\\.[0-9]{3}\n"))) << text;

        std::ofstream(file) << row.last;
        r = kt_test::run_program({tool(), "bench", "--runs", "3", "--", "sleep", "0.02"}, "", env,
                                 home.path);
        EXPECT_NE(r.out.find("  slower than last time: "), std::string::npos) << row.last << r.out;
        std::ifstream again(file);
        text.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
        EXPECT_TRUE(std::regex_match(text, std::regex("sleep 0\\.02\t[0-9]+\\.[0-9]{3}\n")))
            << text;
    }
}

// The time limit, lowered through its seam: the measuring stops early and says so; the report
// goes to the job's standard output when hosted.
TEST(Hosted, BenchStopsAtTheTimeLimit) {
    Temp_Dir home;
    int64_t saved = kt::bench_time_limit_ms;
    kt::bench_time_limit_ms = 150;
    kt_test::Hosted_Options opt;
    opt.env_set = true;
    opt.env = {"KIVOTERM_HOME=" + home.path, "PATH=/usr/bin:/bin"};
    auto r =
        kt_test::run_hosted("bench", {"--no-save", "--warmup", "0", "--", "sleep", "0.06"}, opt);
    kt::bench_time_limit_ms = saved;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", stopped at 30 s\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" 10 runs"), std::string::npos) << r.out;
}

// Each run is measured alone: a big first command does not lend its peak to a small second.
// (A child's peak starts at what the tool itself holds when it starts the child, some 40 MB in
// a sanitizer build, so the big command's is made far larger than that.)
TEST(Bench, EachRunMeasuredAlone) {
    kt::Tool_Ctx cx;
    auto r = kt_test::run_program({tool(), "bench", "--json", "--runs", "1", "--warmup", "0",
                                   "--no-save", "--", "/usr/bin/python3", "-c",
                                   "b=bytearray(192<<20)\nfor i in range(0,len(b),4096): b[i]=1",
                                   "--", "true"},
                                  "");
    ASSERT_EQ(r.status, 0) << r.err;
    auto peak = [&](size_t nth) {
        size_t at = 0;
        for (size_t i = 0; i <= nth; i++) at = r.out.find("\"peak_kb\":", at) + 10;
        return std::stoll(r.out.substr(at));
    };
    EXPECT_GT(peak(0), 190000) << r.out;
    EXPECT_LT(peak(1), peak(0) - 60000) << r.out;
    EXPECT_EQ(kt::bench_run_once(cx, {"sh", "-c", "exit 3"}).code, 3);
    EXPECT_EQ(kt::bench_run_once(cx, {"sh", "-c", "kill -15 $$"}).code, 143);
    EXPECT_FALSE(kt::bench_run_once(cx, {"kt-no-such-program"}).started);
}

// check: the family's programs run with their own trackers on, whatever checkers exist.
TEST(Check, FamilyProgramsUseTheBuiltInTracker) {
    Temp_Dir d;
    std::string upper = d.path + "/KIVOPROBE";
    std::ofstream(upper) << "#!/bin/sh\n/usr/bin/env | /bin/grep MEMTRACK | /usr/bin/sort\n"
                            "exit $1\n";
    chmod(upper.c_str(), 0755);
    auto r = kt_test::run_program({tool(), "check", "--", upper, "9"}, "", {"PATH=/kt/none"});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(r.out, "KIVOSH_MEMTRACK=leaks\nKIVOTERM_MEMTRACK=1\nKIVOTOOL_MEMTRACK=leaks\n");
    r = kt_test::run_program({tool(), "check", "--", "true"}, "", {"PATH=:/kt/none"});
    EXPECT_EQ(r.err, "check: no leak checker found: install valgrind or heaptrack\n");
    EXPECT_EQ(r.status, 3);
}

TEST(Check, ValgrindAndHeaptrack) {
    if (access("/usr/bin/valgrind", X_OK) != 0 || access("/usr/bin/cc", X_OK) != 0)
        GTEST_SKIP() << "valgrind or cc is not installed";
    Temp_Dir d;
    std::ofstream(d.path + "/leak.c")
        << "#include <stdlib.h>\n#include <string.h>\nchar* keep;\n"
           "int main(void) { char* p = malloc(100); memset(p, 1, 100); p = 0; return 0; }\n";
    auto cc = kt_test::run_program(
        {"/usr/bin/cc", "-O0", "-o", d.path + "/leak", d.path + "/leak.c"}, "");
    ASSERT_EQ(cc.status, 0) << cc.err;
    auto r = kt_test::run_program({tool(), "check", "--tool", "valgrind", "--", d.path + "/leak"},
                                  "", {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.status, 70);
    EXPECT_TRUE(r.err.ends_with("check: problems found (see above)\n")) << r.err;
    EXPECT_NE(r.err.find("definitely lost"), std::string::npos);
    if (access("/usr/bin/heaptrack", X_OK) != 0) GTEST_SKIP() << "heaptrack is not installed";
    r = kt_test::run_program({tool(), "check", "--tool", "heaptrack", "--", "/bin/true"}, "",
                             {"PATH=/usr/bin:/bin"}, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("heaptrack"), std::string::npos) << r.out;
}

} // namespace
