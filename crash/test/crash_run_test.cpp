// crash-run's options, statuses and texts, each status checked against bash's $? for the same
// command, and the printed forms of a report with threads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "crash/crash_run.h"

namespace {

// The two streams are kept apart so that a case can demand text on one and nothing at all on the
// other.
struct Ran {
    std::string out, err;
    int status = 0;
};

// Takes the file over: it is closed here, and since it came from tmpfile it is gone afterwards, so
// a caller can read it only once.
std::string read_all(std::FILE* f) {
    std::string s;
    // The writing left the position at the end, where the first fread would return 0 and the text
    // would seem empty. C also requires a repositioning between writing and reading the same
    // stream.
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Calls the command in this process, with args holding only what follows the command's own name.
// The files are read after run has returned, so the texts are complete.
Ran crash_run(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Ran r;
    r.status = crashrun::run(args, out, err);
    r.out = read_all(out);
    r.err = read_all(err);
    return r;
}

// Inside single quotes the shell changes nothing, but a single quote can't stand there. Each one
// closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& w) {
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// $? of bash after the command.
int bash_status(const std::vector<std::string>& command) {
    // Each word is quoted by itself here, so a script such as "kill -TERM $$" stays one argument
    // and its $$ is expanded by the inner sh, not by bash.
    std::string line;
    for (const std::string& w : command) line += shell_quoted(w) + " ";
    // The whole line is quoted a second time for the shell that system starts. The trailing exit
    // keeps bash alive as the parent instead of letting it become the command, so a death by
    // signal n comes back as an ordinary exit status of 128 + n. The redirection hides bash's own
    // message about the signal.
    int st =
        std::system(("/bin/bash -c " + shell_quoted(line + "; exit $?") + " 2>/dev/null").c_str());
    // -1 is no exit status, so a shell that did not end normally can't match a case by chance.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Asked for, the usage goes to out with status 0; when the program is missing, the same text goes
// to err with status 2.
const std::string usage_start =
    "kivoterm crash-run: a program run under KivoTerm's own small debugger";

TEST(CrashRun, OptionsAndUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string out_start, err_start;
        int status;
    };
    const Case cases[] = {
        {{}, "", usage_start, 2},
        {{"--help"}, usage_start, "", 0},
        {{"-h"}, usage_start, "", 0},
        {{"--json"}, "", usage_start, 2},
        {{"-x", "prog"},
         "",
         "kivoterm crash-run: -x is not one of its options (kivoterm crash-run --help)\n",
         2},
        {{"-", "prog"},
         "",
         "kivoterm crash-run: - is not one of its options (kivoterm crash-run --help)\n",
         2},
        // After "--" a name starting with "-" is the program.
        {{"--", "-x"}, "", "crash-run: -x could not be started\n", 2},
        {{"/usr/bin/nope-such-program"},
         "",
         "crash-run: /usr/bin/nope-such-program could not be started\n",
         2},
    };
    for (const Case& c : cases) {
        // The first case has no arguments, so args[0] must not be touched there.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        Ran r = crash_run(c.args);
        EXPECT_EQ(r.status, c.status);
        // Only the beginnings are compared, which leaves the rest of the usage free to change. An
        // empty expectation matches any text this way, hence the two checks for empty streams
        // below.
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
        if (c.out_start.empty()) { EXPECT_EQ(r.out, ""); }
        if (c.err_start.empty()) { EXPECT_EQ(r.err, ""); }
    }
    // The usage is nine lines.
    Ran help = crash_run({"--help"});
    EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 9);
}

TEST(CrashRun, EndsInWordsWithBashsStatus) {
    struct Case {
        std::vector<std::string> command;
        std::string err;
    };
    // $$ is the sh that crash-run started, so the signal ends the watched program itself. SEGV and
    // ABRT are reported as crashes, KILL and TERM as plain ends, yet all four give 128 + the
    // signal: 139, 134, 137 and 143.
    const Case cases[] = {
        {{"sh", "-c", "exit 3"}, "crash-run: sh ended with 3, no crash\n"},
        {{"/bin/sh", "-c", "exit 0"}, "crash-run: sh ended with 0, no crash\n"},
        {{"sh", "-c", "kill -SEGV $$"},
         "crash-run: sh crashed: killed by SIGSEGV (a memory access it wasn't allowed to make)\n"
         "  (no stack: not on Linux yet: the signal alone)\n"},
        {{"sh", "-c", "kill -ABRT $$"},
         "crash-run: sh crashed: killed by SIGABRT (it aborted itself: a failed check or "
         "assertion)\n"
         "  (no stack: not on Linux yet: the signal alone)\n"},
        {{"sh", "-c", "kill -KILL $$"},
         "crash-run: sh ended with 137 killed by SIGKILL (killed, it couldn't refuse), no "
         "crash\n"},
        {{"sh", "-c", "kill -TERM $$"},
         "crash-run: sh ended with 143 killed by SIGTERM (asked to stop), no crash\n"},
        // The child is told it runs under crash-run.
        {{"sh", "-c", "test \"$KL_CRASHRUN\" = 1 && exit 7"},
         "crash-run: sh ended with 7, no crash\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        Ran r = crash_run(c.command);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // Bash can't be the measure here: run without crash-run, the variable is normally unset,
        // the test fails and the status is 1, not 7.
        if (c.command.back().find("KL_CRASHRUN") != std::string::npos) {
            EXPECT_EQ(r.status, 7);
        } else {
            EXPECT_EQ(r.status, bash_status(c.command));
        }
    }
}

TEST(CrashRun, Json) {
    Ran r = crash_run({"--json", "sh", "-c", "exit 3"});
    // With --json the command's status is still the program's own, and the report moves from err
    // to out. In the object, code stays 0 without a crash while exit_code carries the 3.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "{\"crashed\":false,\"code\":0,\"why\":\"\",\"detail\":\"\",\"program\":"
                     "\"sh\",\"thread\":0,\"address\":0,\"exit_code\":3,\"threads\":[]}\n");
    // A repeated --json is accepted, and "--" ends the options before the program's name.
    r = crash_run({"--json", "--json", "--", "sh", "-c", "kill -SEGV $$"});
    EXPECT_EQ(r.status, 139);
    EXPECT_EQ(r.out, "{\"crashed\":true,\"code\":139,\"why\":\"killed by SIGSEGV (a memory access "
                     "it wasn't allowed to make)\",\"detail\":\"\",\"program\":\"sh\",\"thread\":0,"
                     "\"address\":0,\"exit_code\":139,\"threads\":[]}\n");
}

// The printed forms keep room for stacks, which other systems fill.
TEST(CrashRun, ReportWithThreads) {
    // Filled by hand, because the runs above yield no stacks to print.
    crashrun::Run_Report r;
    // 139 is 128 + 11, from which the text gets its SIGSEGV wording.
    r.crashed = true, r.code = 139, r.exit_code = 139, r.signal_code = true;
    r.program = "kivoterm", r.address = 0x10, r.thread = 7, r.detail = "a read of 0x10";
    r.heap_checks = true;
    // Thread 7 covers the frame forms: a library's frame without the mark, a module matching the
    // program despite its capitals, an offset of 0 left out, and a nameless function shown by its
    // address. Threads 8 and 9 stand at the same place and share one line; thread 10 has no
    // frames.
    r.threads = {
        {7,
         {{0x1000, "libc.so.6", "memcpy", 0x20, "", 0},
          {0x2000, "KivoTerm", "draw_row", 0, "/usr/include/c++/12/bits/stl_vector.h", 1124},
          {0x3000, "kivoterm", "", 0, "", 0}}},
        {8, {{0x4000, "kivoterm", "worker_main", 4, "src/app/worker.cpp", 40}}},
        {9, {{0x4000, "kivoterm", "worker_main", 4, "src/app/worker.cpp", 40}}},
        {10, {}},
    };
    EXPECT_EQ(crashrun::report_text(r),
              "crash-run: kivoterm crashed: killed by SIGSEGV (a memory access it wasn't allowed "
              "to make)\n"
              "  a read of 0x10\n"
              "  at 0x10, in thread 7\n"
              "thread 7 (the one that crashed):\n"
              "    #0  libc.so.6!memcpy+0x20\n"
              "  > #1  KivoTerm!draw_row  c++/12/bits/stl_vector.h:1124\n"
              "  > #2  kivoterm!0x3000\n"
              "    (the stack ends here: the code above keeps no frame pointer for the system's "
              "report to follow)\n"
              "the other threads, where they are in the program:\n"
              "  threads 8, 9: kivoterm!worker_main+0x4  src/app/worker.cpp:40\n"
              "  thread 10: (no frames)\n"
              "(the heap's debug checks were on)\n");
    EXPECT_EQ(crashrun::report_json(r).substr(0, 16), "{\"crashed\":true,");
    // Thread 8 has its own entry here, although the text joins it with 9. Numbers are decimal:
    // 0x4000 becomes 16384.
    EXPECT_NE(crashrun::report_json(r).find(
                  "{\"id\":8,\"frames\":[{\"module\":\"kivoterm\",\"name\":\"worker_main\","
                  "\"offset\":4,\"file\":\"src/app/worker.cpp\",\"line\":40,\"addr\":16384}]}"),
              std::string::npos);
    EXPECT_TRUE(crashrun::has_toolchain_root("/usr/lib/gcc/x86_64-linux-gnu/12/include/x.h"));
    EXPECT_FALSE(crashrun::has_toolchain_root("src/app/worker.cpp"));
    crashrun::report_free(r);
    EXPECT_TRUE(r.threads.empty());
    EXPECT_TRUE(r.program.empty());
}

} // namespace
