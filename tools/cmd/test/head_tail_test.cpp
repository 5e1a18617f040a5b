// head and tail: rows against GNU coreutils, where standard input is left for the next reader,
// what reading the end of a large file and of a long pipe costs, pseudo-files read as streams, and
// tail's follow loop over appends, rotation, truncation, removal and re-creation (each run bounded
// by --timeout and ended early by --until).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tools/cmd/test/filter_fixture.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

// Runs the tool's head and tail as child processes and compares their output, error text and exit
// status with fixed expectations or with the system's own programs. One-shot commands go through
// tables of rows or through bash lines in the fixture folder. Commands that must be observed while
// running are started by Watched, which gets this process's environment through environ and
// gathers both output streams as they arrive. Those tests alternate between changing a file with
// put and waiting for the output it causes; the wait must come before the next change, or tail
// could see two changes as one. Follow_Case gives each follow test its own temporary folder.
extern char** environ;

namespace {

using kt_test::Diff_Row;
using kt_test::fixture_dir;

// A row gives the arguments, the standard input, then the expected output, error text and exit
// status. "nums" holds the numbers 1 to 12 on lines of their own, 27 bytes in all, so "-c -20"
// leaves the first 7 bytes, "1\n2\n3\n4", and "-c -100" leaves nothing rather than failing.
const std::vector<Diff_Row>& head_rows() {
    // Built once and kept until the program exits, so the reference returned here, and the spans
    // the tests cut from it, stay valid.
    static const std::vector<Diff_Row> rows = {
        {{"nums"}, "", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "", 0},
        {{"-n", "3", "nums"}, "", "1\n2\n3\n", "", 0},
        {{"-3", "nums"}, "", "1\n2\n3\n", "", 0},
        {{"-n", "+5", "nums"}, "", "1\n2\n3\n4\n5\n", "", 0},
        {{"-c", "5", "nums"}, "", "1\n2\n3", "", 0},
        {{"-5c", "nums"}, "", "1\n2\n3", "", 0},
        {{"-2b", "nums"}, "", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "", 0},
        {{"-n", "0", "nums", "ab"}, "", "==> nums <==\n\n==> ab <==\n", "", 0},
        {{"-n", "-0", "nonl"}, "", "no newline", "", 0},
        {{"-n", "-2"}, "a\nb\nc", "a\n", "", 0},
        {{"-n", "-2", "nums"}, "", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "", 0},
        {{"-c", "-20", "nums"}, "", "1\n2\n3\n4", "", 0},
        {{"-c", "-100", "nums"}, "", "", "", 0},
        {{"-c", "-3"}, "abcdef", "abc", "", 0},
        {{"-n", "-11"}, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "1\n", "", 0},
        {{"-n", "1", "nonl"}, "", "no newline", "", 0},
        {{"-z", "-n", "2", "zero"}, "", std::string("x\x00y\x00", 4), "", 0},
        {{"-q", "ab", "nonl"}, "", "a b\nc\td\nno newline", "", 0},
        {{"-v", "ab"}, "", "==> ab <==\na b\nc\td\n", "", 0},
        {{"missing", "ab"},
         "",
         "==> ab <==\na b\nc\td\n",
         "head: cannot open 'missing' for reading: No such file or directory\n",
         1},
        {{"ab", "missing", "nonl"},
         "",
         "==> ab <==\na b\nc\td\n\n==> nonl <==\nno newline",
         "head: cannot open 'missing' for reading: No such file or directory\n",
         1},
        {{"dir"}, "", "", "head: error reading 'dir': Is a directory\n", 1},
        {{"-n", "2", "dir", "ab"},
         "",
         "==> dir <==\n\n==> ab <==\na b\nc\td\n",
         "head: error reading 'dir': Is a directory\n",
         1},
        {{"-n", "x"}, "", "", "head: invalid number of lines: 'x'\n", 1},
        {{"-c", "-5x"}, "", "", "head: invalid number of bytes: '5x'\n", 1},
        {{"-n", "1K", "nums"}, "", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "", 0},
        {{"-n", "1", "-5"},
         "",
         "",
         "head: invalid trailing option -- 5\nTry 'head --help' for more information.\n",
         1},
        {{"-5l"},
         "",
         "",
         "head: invalid trailing option -- l\nTry 'head --help' for more information.\n",
         1,
         true},
        {{"-3kv", "empty"}, "", "==> empty <==\n", "", 0},
        {{"-n", "1", "crlf"}, "", "one\r\n", "", 0},
        {{"-n", "1", "-", "-"},
         "a\nb\n",
         "==> 'standard input' <==\na\n\n==> 'standard input' <==\n",
         "",
         0,
         true},
    };
    return rows;
}

// Same layout as the head rows. A plus sign counts from the start and is 1-based: for the 8 bytes
// of "ab", "+3c" skips two and prints from "b", while "-c 5" prints the last five, which begin
// with the newline of the first line. "+0" and "+1" both print everything. The "-f" row with piped
// input expects tail to end by itself with status 0 once that input ends.
const std::vector<Diff_Row>& tail_rows() {
    static const std::vector<Diff_Row> rows = {
        {{"nums"}, "", "3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "", 0},
        {{"-n", "3", "nums"}, "", "10\n11\n12\n", "", 0},
        {{"-3", "nums"}, "", "10\n11\n12\n", "", 0},
        {{"-n", "+11", "nums"}, "", "11\n12\n", "", 0},
        {{"-n", "+0", "ab"}, "", "a b\nc\td\n", "", 0},
        {{"-n", "+1", "ab"}, "", "a b\nc\td\n", "", 0},
        {{"-n", "+2", "ab"}, "", "c\td\n", "", 0},
        {{"-c", "5", "ab"}, "", "\nc\td\n", "", 0},
        {{"+3c", "ab"}, "", "b\nc\td\n", "", 0},
        {{"-c", "+3"}, "abcdef", "cdef", "", 0},
        {{"-c", "5", "nonl"}, "", "wline", "", 0},
        {{"-c", "50", "ab"}, "", "a b\nc\td\n", "", 0},
        {{"-n", "1", "nonl"}, "", "no newline", "", 0},
        {{"-n", "1", "ab"}, "", "c\td\n", "", 0},
        {{"-n", "0", "nums"}, "", "", "", 0},
        {{"-n", "-5", "nums"}, "", "8\n9\n10\n11\n12\n", "", 0},
        {{"-n", "2"}, "a\nb\nc", "b\nc", "", 0},
        {{"-n", "2"}, "a\nb\nc\n", "b\nc\n", "", 0},
        {{"-c", "4"}, "abcdefgh", "efgh", "", 0},
        {{"-n", "1"}, "", "", "", 0},
        {{"-z", "-n", "1", "zero"}, "", "z", "", 0},
        {{"-q", "ab", "nonl"}, "", "a b\nc\td\nno newline", "", 0},
        {{"-v", "ab"}, "", "==> ab <==\na b\nc\td\n", "", 0},
        {{"missing", "ab"},
         "",
         "==> ab <==\na b\nc\td\n",
         "tail: cannot open 'missing' for reading: No such file or directory\n",
         1},
        {{"dir", "ab"},
         "",
         "==> dir <==\n\n==> ab <==\na b\nc\td\n",
         "tail: error reading 'dir': Is a directory\n",
         1},
        {{"-n", "+5x"}, "", "", "tail: invalid number of lines: '+5x'\n", 1},
        {{"-n", "x"}, "", "", "tail: invalid number of lines: 'x'\n", 1},
        {{"-3", "ab", "nonl"}, "", "", "tail: option used in invalid context -- 3\n", 1},
        {{"-3x", "ab"}, "", "", "tail: option used in invalid context -- 3\n", 1},
        {{"-3l"}, "1\n2\n3\n4\n", "2\n3\n4\n", "", 0},
        {{"-s", "x", "ab"}, "", "", "tail: invalid number of seconds: 'x'\n", 1},
        {{"-s", "-1", "ab"}, "", "", "tail: invalid number of seconds: '-1'\n", 1},
        {{"--pid=x", "ab"}, "", "", "tail: invalid PID: 'x'\n", 1},
        {{"--max-unchanged-stats=x", "ab"},
         "",
         "",
         "tail: invalid maximum number of unchanged stats between opens: 'x'\n",
         1},
        {{"--follow=foo", "ab"},
         "",
         "",
         "tail: invalid argument 'foo' for '--follow'\nValid arguments are:\n  - 'descriptor'\n  - 'name'\nTry 'tail --help' for more information.\n",
         1},
        {{"-F"}, "", "", "tail: cannot follow '-' by name\n", 1},
        {{"--follow=name", "ab", "-"}, "", "", "tail: cannot follow '-' by name\n", 1},
        {{"-f"}, "piped\n", "piped\n", "", 0},
        {{"-f", "missing"},
         "",
         "",
         "tail: cannot open 'missing' for reading: No such file or directory\ntail: no files remaining\n",
         1},
        {{"--retry", "ab"},
         "",
         "a b\nc\td\n",
         "tail: warning: --retry ignored; --retry is useful only when following\n",
         0},
        {{"--pid=1", "ab"},
         "",
         "a b\nc\td\n",
         "tail: warning: PID ignored; --pid=PID is useful only when following\n",
         0},
        {{"-f", "--retry", "ab", "--timeout=0"},
         "",
         "a b\nc\td\n",
         "tail: warning: --retry only effective for the initial open\n",
         0,
         true},
        {{"-n", "1", "crlf"}, "", "two\r\n", "", 0},
        {{"-c", "+3"}, "abcdef", "cdef", "", 0},
        {{"-2bf"},
         "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz",
         "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz",
         "",
         0},
    };
    return rows;
}

TEST(HeadTail, Rows) {
    // The false leaves the exit leak check out for the full tables; only the short runs below,
    // which take the default, pay for it.
    kt_test::check_rows("head", head_rows(), fixture_dir(), false);
    kt_test::check_rows("tail", tail_rows(), fixture_dir(), false);
    // The leak check at exit for a few of them.
    kt_test::check_rows("head", std::span(head_rows()).subspan(0, 4), fixture_dir());
    // subspan(0, 4) needs at least four rows in the table, since a span does not check its bounds.
    kt_test::check_rows("tail", std::span(tail_rows()).subspan(0, 4), fixture_dir());
}

// Gives the same tables to the system's programs, so an expected text that is wrong can show up
// here even when our own program agrees with it.
TEST(Reference, HeadTailRows) {
    kt_test::check_rows_reference("/usr/bin/head", head_rows(), fixture_dir());
    kt_test::check_rows_reference("/usr/bin/tail", tail_rows(), fixture_dir());
}

// Lines run by bash with $H and $T as head and tail (ours, then GNU's to check the line).
TEST(HeadTail, StandardInputIsLeftForTheNextReader) {
    // A case is one shell line and all that it should print; nothing may appear on standard error.
    struct Case {
        std::string line, out;
        // Set where our behaviour differs from GNU's on purpose; the reference run then skips the
        // case.
        bool ours_only = false;
    };
    const Case cases[] = {
        {"($H -n1; cat) < nums | tr '\\n' ,", "1,2,3,4,5,6,7,8,9,10,11,12,"},
        {"($H -c 3; cat) < nums | tr '\\n' ,", "1,2,3,4,5,6,7,8,9,10,11,12,"},
        {"($H -n 2 > /dev/null; $H -n 2) < nums", "3\n4\n"},
        // The withheld tail counts as read (GNU leaves it for the next reader).
        {"($H -n -2 > /dev/null; cat) < nums", "", true},
        {"($T -c +3 > /dev/null; cat) < ab", ""},
        {"(read x; $T -n 2) < nums", "11\n12\n"},
        {"(read x; $T -n +2) < nums | head -n 1", "3\n"},
        {"(read x; $T -c +2) < nums", "\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n"},
        {"(read x; $T -n 20) < nums | head -n 1", "2\n"},
        {"(read x; $H -n -10) < nums", "2\n"},
    };
    for (const Case& c : cases) {
        for (bool ours : {true, false}) {
            if (!ours && c.ours_only) continue;
            std::string h = ours ? kt_test::tool_path() + " head" : "/usr/bin/head";
            std::string t = ours ? kt_test::tool_path() + " tail" : "/usr/bin/tail";
            // $H and $T are used unquoted in the lines, so bash splits our value into the tool's
            // path and the subcommand name.
            std::string line = "H='" + h + "'; T='" + t + "'; " + c.line;
            SCOPED_TRACE((ours ? "ours: " : "reference: ") + c.line);
            auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", {}, fixture_dir());
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        }
    }
}

// A pipe much longer than the tail asked for: only the tail is held, whichever end is asked for.
// GNU time reports the command's own peak (a child of this process would inherit our peak).
TEST(HeadTail, LongPipesStayInBoundedMemory) {
    if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
    // Each count is a whole number of the 37-byte lines (111 bytes is three of them), so whichever
    // command runs, the last 37 bytes of its output are one complete line.
    const char* lines[] = {"tail -n 10", "tail -c 111", "head -n -10", "head -c -111",
                           "tail -n +2"};
    // What the program holds at all before it reads (in the sanitizer build most of it is the
    // mapped program itself, which grows with every command added).
    auto base = kt_test::run_program(
        {"/bin/bash", "-c",
         "/usr/bin/time -f %M -o peak " + kt_test::tool_path() + " true; cat peak"},
        "", {"ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0"}, fixture_dir());
    // "true" prints nothing, so the output is just the number in the peak file, the peak resident
    // size in KiB.
    long base_kb = std::stol(base.out);
    for (const char* cmd : lines) {
        SCOPED_TRACE(cmd);
        // 2,702,702 lines of 37 bytes.
        std::string line = "yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 99999974 | "
                           "/usr/bin/time -f %M -o peak " +
                           kt_test::tool_path() + " " + cmd + " | tail -c 37; cat peak";
        // The sanitizer's quarantine of freed blocks would count as held memory.
        auto r = kt_test::run_program({"/bin/bash", "-c", line}, "",
                                      {"ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0"},
                                      fixture_dir());
        // The output is one 37-byte line from the command, then the peak size printed by cat. The
        // comparison has to end the test on a mismatch: past it the output is known to hold at
        // least 37 bytes, so the substr that cuts out the number cannot throw.
        const std::string want = "0123456789abcdefghijklmnopqrstuvwxyz\n";
        ASSERT_EQ(r.out.substr(0, want.size()), want);
        long peak_kb = std::stol(r.out.substr(want.size()));
        // Holding the input would take 100 MB more.
        EXPECT_LT(peak_kb - base_kb, 20 * 1024) << "at start " << base_kb << " KiB";
    }
}

// A started program whose output is watched while it runs.
struct Watched {
    // -1 when there is nothing to signal or wait for: before the start, and again once finish has
    // collected the status.
    pid_t pid = -1;
    // Our read ends of the program's standard output and error; each goes back to -1 when that
    // stream has ended.
    int out = -1, err = -1;
    std::string out_text, err_text;

    // Starts argv[0] in dir with both output streams on pipes. argv needs at least the program
    // path, and standard input is inherited.
    Watched(const std::vector<std::string>& argv, const std::string& dir) {
        int o[2], e[2];
        // O_CLOEXEC keeps the original pipe ends out of the started program; the copies that dup2
        // makes as descriptors 1 and 2 do not carry the flag and stay open there.
        if (pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        // Changes folder in the child alone, so tests can name files as plain "log". It happens
        // before the program is executed, so a relative argv[0] would be looked up in dir.
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        std::vector<char*> args;
        // posix_spawn wants an array of char* ended by a null pointer but does not modify the
        // strings. The pointers borrow from argv, which outlives the call.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent must give up its write ends: while it held them, the reads would never report
        // the end of the stream and finish could only run into its time limit.
        close(o[1]);
        close(e[1]);
        out = o[0];
        err = e[0];
    }
    // A failed ASSERT leaves the test early with tail still following, so the program is killed
    // here and then waited for, which keeps it from lingering as a zombie. After finish, pid is -1
    // and no signal goes to a number the system may have given to another process.
    ~Watched() {
        if (pid > 0) {
            if (pid > 0) kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
        if (err >= 0) close(err);
    }
    // Reads what has arrived, waiting up to ms for more.
    void pump(int ms) {
        // poll ignores entries with a negative descriptor, so a stream that has ended can stay in
        // the array while the other is still read.
        pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        // With both streams over, sleeping for the interval keeps the loop in wait_out from
        // spinning until its deadline.
        if (out < 0 && err < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        // A timeout and an interrupted or failed poll are treated alike: nothing is read, and the
        // callers try again until their own deadline.
        if (poll(p, 2, ms) <= 0) return;
        char buf[65536];
        for (int i = 0; i < 2; i++) {
            // When the program closes an empty pipe, Linux reports POLLHUP without POLLIN, so
            // testing POLLIN alone would miss the end of the stream.
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            // One read per stream and call, which cannot block after poll has reported it ready.
            // Whatever exceeds the buffer is taken by the next call.
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out_text : err_text).append(buf, size_t(n));
            } else {
                // Zero bytes means all writers are gone, and an error is handled as the end too.
                // Setting the descriptor to -1 stops further polling and keeps the destructor from
                // closing it a second time.
                close(p[i].fd);
                (i == 0 ? out : err) = -1;
            }
        }
    }
    // Waits (at most 20 s, so a fault cannot hang the suite) until the output holds `text`.
    bool wait_out(const std::string& text, bool on_err = false) {
        // The steady clock is not moved by changes of the system time, so the limit stays 20
        // seconds.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            // Searches everything received since the start, not just new output, so a text that
            // was already shown matches at once. Each step of a test has to wait for a text that
            // has not appeared before.
            if ((on_err ? err_text : out_text).find(text) != std::string::npos) return true;
            pump(20);
        }
        return false;
    }
    // Waits for the end of the program and all its output; its status, or -1 after 20 s.
    int finish() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            // Both streams are drained to their end before waiting for the process, because a
            // program blocked on a full pipe could not exit.
            if (out >= 0 || err >= 0) {
                pump(20);
                continue;
            }
            int status = 0;
            if (waitpid(pid, &status, 0) == pid) {
                pid = -1;
                // Death by a signal is given as 128 plus its number, as shells do: SIGKILL, number
                // 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
};

// Without append an existing file is emptied and rewritten in place, so it remains the same file
// to a program that has it open; a missing file is created either way. The stream closes on
// return, so the text has reached the file before the test goes on.
void put(const std::string& path, const std::string& text, bool append = false) {
    std::ofstream f(path, append ? std::ios::app | std::ios::binary : std::ios::binary);
    f << text;
}

// The end of a file far larger than the tail: only the tail is read. The bytes the running
// tail has read are taken from /proc while it follows the (sparse) file.
TEST(HeadTail, TailOfALargeFileReadsOnlyTheTail) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kt-bigtail-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, file = dir + "/big";
    {
        int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // The cast comes before the shift because 4 << 30 does not fit in an int. The hole reads
        // as zero bytes but takes up no disk space.
        ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0); // 4 GiB of hole
        close(fd);
    }
    std::string tail_text;
    for (int i = 0; i < 20; i++) tail_text += "line " + std::to_string(i) + "\n";
    put(file, tail_text, true);
    // -f keeps the program alive after it has printed the tail; its /proc entry has to exist when
    // the counter is read below.
    Watched w({kt_test::tool_path(), "tail", "-n", "10", "-f", "--timeout=30", "big"}, dir);
    std::string want;
    for (int i = 10; i < 20; i++) want += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(w.wait_out(want));
    // Read only after the expected lines have arrived, so the reads that found them are already
    // counted. rchar is the total of bytes returned by the process's read calls.
    std::ifstream f("/proc/" + std::to_string(w.pid) + "/io");
    std::string key;
    long long rchar = -1;
    while (f >> key) {
        if (key == "rchar:") {
            f >> rchar;
            break;
        }
    }
    // rchar stays -1 if the counter was not found; without this check the upper limit alone would
    // accept that.
    EXPECT_GE(rchar, 0);
    EXPECT_LT(rchar, 4 << 20); // a few pieces of 64 KiB, not 4 GiB
    // tail still has the file open at this point, which Linux allows; w's destructor stops it when
    // the test returns.
    std::filesystem::remove_all(dir);
}

struct Follow_Case : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/kt-follow-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Runs after the test body has ended, so a Watched local to the test has already stopped its
    // program.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) { return dir + "/" + name; }
    // Puts the tool path and the common options before the test's own arguments. The 0.01 s
    // interval keeps the tests quick, and the timeout ends a tail that never meets its until text.
    std::vector<std::string> tail(std::vector<std::string> args) {
        std::vector<std::string> argv = {kt_test::tool_path(), "tail", "-s", "0.01",
                                         "--timeout=20"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

TEST_F(Follow_Case, AppendsAreShownUntilTheUntilText) {
    put(path("log"), "old 1\nold 2\n");
    Watched w(tail({"-f", "-n", "1", "--until=END", "log"}), dir);
    // Appending before the first output has arrived could make "new 1" the last line of the file,
    // and "-n 1" would then never show "old 2".
    ASSERT_TRUE(w.wait_out("old 2\n"));
    put(path("log"), "new 1\n", true);
    ASSERT_TRUE(w.wait_out("new 1\n"));
    // "after" reaches the file together with the until text and is expected in the output: what
    // was read along with the match is still printed.
    put(path("log"), "new 2\nEND here\nafter\n", true);
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.out_text, "old 2\nnew 1\nnew 2\nEND here\nafter\n");
    EXPECT_EQ(w.err_text, "");
}

TEST_F(Follow_Case, ByNameFollowsARotatedLog) {
    put(path("log"), "first\n");
    Watched w(tail({"-F", "--until=END", "log"}), dir);
    ASSERT_TRUE(w.wait_out("first\n"));
    // Rotated with no moment where "log" is missing, which tail could see between two
    // looks and report as gone and back.
    std::filesystem::create_hard_link(path("log"), path("log.1"));
    put(path("log.new"), "second\n");
    // The new file is complete before it takes the name, and rename swaps it in as a single step.
    // "log.1" keeps the old contents through the hard link.
    std::filesystem::rename(path("log.new"), path("log"));
    // tail must have moved to the new file before the old one grows, or "lost" could still be read
    // from it.
    ASSERT_TRUE(w.wait_out("second\n"));
    put(path("log.1"), "lost\n", true); // the old file is no longer watched
    put(path("log"), "END\n", true);
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.out_text, "first\nsecond\nEND\n");
    EXPECT_EQ(w.err_text, "tail: 'log' has been replaced;  following new file\n");
}

TEST_F(Follow_Case, ByDescriptorKeepsTheRenamedFile) {
    put(path("log"), "first\n");
    Watched w(tail({"-f", "--until=END", "log"}), dir);
    ASSERT_TRUE(w.wait_out("first\n"));
    // A rename changes the name but not the open file, so tail goes on reading what is now
    // "log.1". The new "log" is a different file whose text must not appear.
    std::filesystem::rename(path("log"), path("log.1"));
    put(path("log"), "not shown\n");
    put(path("log.1"), "still\nEND\n", true);
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.out_text, "first\nstill\nEND\n");
}

TEST_F(Follow_Case, TruncatedFileIsShownAgainFromItsStart) {
    put(path("log"), "a long first line\n");
    Watched w(tail({"-f", "--until=END", "log"}), dir);
    ASSERT_TRUE(w.wait_out("first line\n"));
    // Rewrites the same file with 6 bytes where 18 had been shown, so it now ends before the place
    // tail had reached.
    put(path("log"), "short\n");
    ASSERT_TRUE(w.wait_out("short\n"));
    put(path("log"), "END\n", true);
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.out_text, "a long first line\nshort\nEND\n");
    EXPECT_EQ(w.err_text, "tail: log: file truncated\n");
}

TEST_F(Follow_Case, RemovedAndRecreatedByName) {
    put(path("log"), "one\n");
    Watched w(tail({"-F", "--until=END", "log"}), dir);
    ASSERT_TRUE(w.wait_out("one\n"));
    std::filesystem::remove(path("log"));
    // The loss must be reported before the file returns. If it came back between two looks, tail
    // could take it for a replacement and print a different message.
    ASSERT_TRUE(w.wait_out("has become inaccessible", true));
    put(path("log"), "two\nEND\n");
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.out_text, "one\ntwo\nEND\n");
    EXPECT_EQ(w.err_text, "tail: 'log' has become inaccessible: No such file or directory\n"
                          "tail: 'log' has appeared;  following new file\n");
}

TEST_F(Follow_Case, MissingFileIsAwaitedWithRetry) {
    Watched w(tail({"-F", "--until=END", "later"}), dir);
    // Creating the file before the first failed open was reported could let tail open it normally,
    // and neither message would appear.
    ASSERT_TRUE(w.wait_out("cannot open", true));
    put(path("later"), "here\nEND\n");
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.out_text, "here\nEND\n");
    EXPECT_EQ(w.err_text, "tail: cannot open 'later' for reading: No such file or directory\n"
                          "tail: 'later' has appeared;  following new file\n");
}

TEST_F(Follow_Case, TwoFilesGetHeadersWhenTheWriterChanges) {
    put(path("a"), "a1\n");
    put(path("b"), "b1\n");
    Watched w(tail({"-f", "--until=END", "a", "b"}), dir);
    ASSERT_TRUE(w.wait_out("b1\n"));
    // "b" was the last file shown, so its new line comes without a header. "a2" then changes the
    // writer and brings a blank line and the header of "a". Waiting for "b2" first fixes that
    // order.
    put(path("b"), "b2\n", true);
    ASSERT_TRUE(w.wait_out("b2\n"));
    put(path("a"), "a2\nEND\n", true);
    EXPECT_EQ(w.finish(), 0);
    EXPECT_EQ(w.out_text, "==> a <==\na1\n\n==> b <==\nb1\nb2\n\n==> a <==\na2\nEND\n");
}

TEST_F(Follow_Case, EndingWithoutTheUntilText) {
    put(path("log"), "x\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // Running out of time gives status 0 when no until text was asked for and 1 when it was asked
    // for and not seen. The pid is above the largest one Linux gives out, so that process cannot
    // exist and tail has nothing to wait for.
    const Case cases[] = {
        {{"-f", "--timeout=0.05", "log"}, "", 0},
        {{"-f", "--timeout=0.05", "--until=never", "log"}, "", 1},
        {{"-f", "--pid=999999999", "log"}, "", 0},
        {{"-f", "missing"},
         "tail: cannot open 'missing' for reading: No such file or directory\n"
         "tail: no files remaining\n",
         1},
        {{"-f", "--until=x", "log"}, "", 0}, // seen in the initial output
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        // Not built with tail(), whose 20 s timeout would also end the --pid row with status 0 and
        // hide a pid that was ignored.
        std::vector<std::string> argv = {kt_test::tool_path(), "tail", "-s", "0.01"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = kt_test::run_program(argv, "", {}, dir);
        // args[1] tells the cases apart; only in the missing-file case is it the file name, and
        // only there is nothing printed.
        EXPECT_EQ(r.out, c.args[1] == "missing" ? "" : "x\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(Follow_Case, HostedFollowStopsWithTheJob) {
    put(path("log"), "shown\n");
    kt_test::Hosted_Options opt;
    opt.folder = dir;
    opt.cancel_after_ms = 30;
    // "shown\n" is 6 bytes, the whole output this test expects.
    opt.cancel_after_out = 6;
    auto r = kt_test::run_hosted("tail", {"-f", "-s", "5", "log"}, opt);
    EXPECT_EQ(r.out, "shown\n");
    // 130 is 128 plus 2, the number of SIGINT, the usual status of an interrupted command.
    EXPECT_EQ(r.status, 130);
    // With a 5 s interval between looks, a finish under 2 s shows that the cancel cut the sleep
    // short.
    EXPECT_LT(r.ms_after_cancel, 2000.0); // not the 5 s of -s
}

// Files whose size reads as 0 yet hold data (everything under /proc) are read as streams, named
// or on standard input; GNU's head and tail show what they hold.
TEST(HeadTail, PseudoFilesAreReadAsStreams) {
    if (access("/proc/filesystems", R_OK) != 0) GTEST_SKIP() << "no /proc here";
    // The arguments are one string for bash, so the redirections work. What these files hold
    // differs between machines, so the expected output comes from running the system's command at
    // the same time.
    const std::pair<const char*, const char*> cases[] = {
        {"tail", "-n 3 /proc/filesystems"},    {"tail", "-c 10 /proc/version"},
        {"tail", "-n 1 < /proc/version"},      {"tail", "-n 2 - < /proc/filesystems"},
        {"head", "-n -1 /proc/filesystems"},   {"head", "-c -5 /proc/version"},
        {"head", "-n -2 < /proc/filesystems"},
    };
    for (const auto& [cmd, args] : cases) {
        SCOPED_TRACE(std::string(cmd) + " " + args);
        auto ours = kt_test::run_program(
            {"/bin/bash", "-c", kt_test::tool_path() + " " + cmd + " " + args}, "");
        auto gnu = kt_test::run_program({"/bin/bash", "-c", std::string(cmd) + " " + args}, "");
        // Without this, two commands that both printed nothing would count as equal.
        EXPECT_FALSE(gnu.out.empty());
        EXPECT_EQ(ours.out, gnu.out);
        EXPECT_EQ(ours.status, gnu.status);
    }
}

} // namespace
