// Running programs for command rows. See run_program.h.
#include "tools/cmd/test/run_program.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test/support/run.h"

// Starts programs with pipes on their three standard streams and holds what they give back against
// tables of expected results. run_program feeds and drains one child in a single poll loop;
// tool_threads uses it to run the tool under strace and count the calls that start threads.
// check_rows and check_rows_reference hand their rows to run_all, where each job writes just its
// own slot of a result vector. Comparing waits until the workers have joined and happens on the
// calling thread, in table order.
extern char** environ;

namespace kt_test {

namespace {

// Brackets keep the argument boundaries visible in a failure trace: {"-v", "a b"} becomes "[-v] [a
// b]", and an empty argument shows as "[]".
std::string show(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) {
        if (!s.empty()) s.push_back(' ');
        s.append("[").append(a).append("]");
    }
    return s;
}

} // namespace

std::string tool_path() { return std::string(KIVO_BIN_DIR) + "/kivotool"; }

std::string read_file(const std::string& path) { return kivo_test::file_text(path); }

// The trace file is named by process id alone, so calls within one process must not overlap.
int tool_threads(const std::string& cpus, const std::vector<std::string>& args,
                 const std::string& dir) {
    std::string trace = "/tmp/kt-threads-" + std::to_string(getpid()) + ".trace";
    std::vector<std::string> argv = {"taskset", "-c",  cpus,       "strace",
                                     "-f",      "-qq", "-e",       "trace=clone,clone3",
                                     "-o",      trace, tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    Run_Output r =
        run_program(argv, "", {"ASAN_OPTIONS=detect_leaks=0"}, dir, 1 << 20, "/usr/bin/taskset");
    // Asked before the file is read, because read_file gives an empty string both for a missing
    // trace and for a run that started no thread. The first must answer -1, the second 0.
    bool traced = access(trace.c_str(), F_OK) == 0;
    std::string text = read_file(trace);
    unlink(trace.c_str());
    if (r.status == 127 || !traced) return -1;
    // One line per call, or an "unfinished" line and its "resumed" line.
    int n = 0;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        n += l.find("clone") != std::string::npos && l.find("resumed>") == std::string::npos;
    return n;
}

// When a pipe or the spawn fails, the result keeps its initial status of -1, which no finished
// program can give.
Run_Output run_program(const std::vector<std::string>& argv, std::string_view input,
                       const std::vector<std::string>& env, const std::string& dir, size_t cap,
                       const std::string& path) {
    signal(SIGPIPE, SIG_IGN); // a program that stops reading must not end the test
    Run_Output r;
    int in[2], out[2], err[2];
    // Several rows run at once, so another thread may spawn while these pipes are open. Without
    // O_CLOEXEC its child would inherit a write end, and the reader here would wait for that child
    // too before seeing end of file. The copies made by dup2 below don't carry the flag, so the
    // child keeps its own three streams.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The change of folder happens in the child; the working folder of this process is shared by
    // all its threads and must stay put.
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // An ignored signal stays ignored across exec, so the child would otherwise inherit the
    // SIGPIPE setting made above and see write errors instead of being ended. With the default
    // back, a child that dies of SIGPIPE (13) reports 128 + 13 = 141.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> envs;
    // A variable the row sets replaces the inherited one (getenv takes the first of two).
    auto overridden = [&](const char* entry) {
        // The inherited locale is dropped in every case: either the row brings its own or
        // "LC_ALL=C" is added below.
        if (std::strncmp(entry, "LC_ALL=", 7) == 0) return true;
        const char* eq = std::strchr(entry, '=');
        size_t len = eq ? size_t(eq - entry) : std::strlen(entry);
        // The '=' must stand right after the name, so that a longer name doesn't count: for the
        // inherited "HOME=/root" len is 4, "HOME=/tmp" matches, and "HOMEDIR=x" has a 'D' there
        // and doesn't.
        for (const std::string& e : env)
            if (e.size() > len && e[len] == '=' && e.compare(0, len, entry, len) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; e++)
        if (!overridden(*e)) envs.emplace_back(*e);
    bool own_locale = false; // a row that names its locale
    for (const std::string& e : env) own_locale |= e.rfind("LC_ALL=", 0) == 0;
    if (!own_locale) envs.emplace_back("LC_ALL=C");
    for (const std::string& e : env) envs.push_back(e);
    // These arrays borrow the strings' own buffers. envs has to be complete before cenv is filled,
    // since a later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> cargs, cenv;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    for (const std::string& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    pid_t pid;
    // posix_spawn doesn't search PATH, so argv[0] must itself be a usable path when `path` is
    // empty. With `path` given, argv[0] is just the name the program sees.
    int rc = posix_spawn(&pid, path.empty() ? argv[0].c_str() : path.c_str(), &fa, &attr,
                         cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The child's ends must be closed here: while this process held out[1] or err[1], reading the
    // other end would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return r;
    }
    size_t written = 0;
    int in_fd = in[1];
    // Closing at once gives the child an immediate end of input instead of a read that never
    // returns.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // poll promises room for some bytes, not for the whole rest. A blocking write of a large
        // input could stall here while the child stalls on its own full output pipe, and neither
        // would move again.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char buf[65536];
    // Ends when both output streams are closed, whether or not the child read all its input. A
    // background process that still holds one of them keeps the loop waiting.
    while (out_open || err_open) {
        pollfd p[3];
        int n = 0;
        if (out_open) p[n++] = {out[0], POLLIN, 0};
        if (err_open) p[n++] = {err[0], POLLIN, 0};
        if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
        if (poll(p, nfds_t(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; i++) {
            // Any event counts, hang-up and error included: the read or write that follows then
            // reports the end or the failure.
            if (!p[i].revents) continue;
            if (p[i].fd == in_fd) {
                ssize_t w = write(in_fd, input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                // A short write leaves the rest for the next round. An error, such as EPIPE from a
                // child that closed its input, gives up the remaining input without failing the
                // run.
                if (w < 0 || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            std::string& dst = p[i].fd == out[0] ? r.out : r.err;
            if (got > 0) {
                // Reading goes on past the cap so that the child never blocks on a full pipe. With
                // cap 10, 8 bytes kept and 5 read, 2 are appended and 3 dropped.
                if (dst.size() < cap) dst.append(buf, std::min(size_t(got), cap - dst.size()));
            } else if (got == 0 || errno != EINTR) {
                (p[i].fd == out[0] ? out_open : err_open) = false;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    r.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return r;
}

namespace {

// Command rows spend most of their time starting sanitised programs; a few at once keep the
// test run short without crowding the machine.
constexpr int Rows_At_Once = 4;

// Runs job(i) for every i below n on up to Rows_At_Once threads; results are the caller's.
template <class Fn>
void run_all(size_t n, Fn job) {
    // fetch_add hands out each index once, so jobs need no lock as long as they touch nothing but
    // their own slot.
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) job(i);
    };
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread works too: n = 2 starts one extra thread, n
    // = 10 starts three, and n of 0 or 1 none.
    for (int t = 1; t < Rows_At_Once && size_t(t) < n; t++) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
}

// EXPECT rather than ASSERT, so one failing row shows its output, messages and status together.
void compare(const Run_Output& got, const Diff_Row& row) {
    EXPECT_EQ(got.out, row.out);
    EXPECT_EQ(got.err, row.err);
    EXPECT_EQ(got.status, row.status);
}

} // namespace

void check_rows(std::string_view cmd, std::span<const Diff_Row> rows, const std::string& dir,
                bool leak_check) {
    std::vector<Run_Output> got(rows.size());
    run_all(rows.size(), [&](size_t i) {
        const Diff_Row& row = rows[i];
        std::vector<std::string> argv{tool_path(), std::string(cmd)};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::vector<std::string> env = row.env;
        if (!leak_check) env.push_back("ASAN_OPTIONS=detect_leaks=0");
        got[i] = run_program(argv, row.in, env, dir);
    });
    // SCOPED_TRACE covers just the thread that sets it, so checks made inside the workers would
    // lose the row's name.
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(std::string(cmd) + " " + show(rows[i].args));
        compare(got[i], rows[i]);
    }
}

void check_rows_reference(const std::string& reference, std::span<const Diff_Row> rows,
                          const std::string& dir) {
    // The skip returns from this function alone; code after the call in the test still runs.
    if (access(reference.c_str(), X_OK) != 0) GTEST_SKIP() << reference << " is not installed";
    std::vector<Run_Output> got(rows.size());
    run_all(rows.size(), [&](size_t i) {
        const Diff_Row& row = rows[i];
        // The slot keeps its default status of -1, so the comparing loop below has to pass over
        // the same rows.
        if (row.ours_only) return;
        // Named as a user would call it, so its messages carry the bare name.
        std::vector<std::string> argv{reference.substr(reference.rfind('/') + 1)};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        got[i] = run_program(argv, row.in, row.env, dir, 1 << 20, reference);
    });
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i].ours_only) continue;
        SCOPED_TRACE(reference + " " + show(rows[i].args));
        compare(got[i], rows[i]);
    }
}

} // namespace kt_test
