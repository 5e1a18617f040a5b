// Starting programs both ways (spawn and its fork road), the search-path rules, the child's
// signal state, and detached starts.
#include "proc/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test/support/scratch.h"

namespace {

using kivo_test::Temp_Dir;

void write_file(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A child's standard output and exit status.
struct Ran {
    bool started = false;
    std::string out;
    int status = -1;
};

using Spawn_Fn = bool (*)(std::span<const std::string>, const std::vector<std::string>*,
                          std::string_view, int, int, int, pid_t*);

Ran run(Spawn_Fn fn, std::vector<std::string> argv, const std::vector<std::string>* env = nullptr,
        std::string_view dir = {}) {
    Ran r;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return r;
    pid_t pid = -1;
    r.started = fn(argv, env, dir, -1, p[1], -1, &pid);
    close(p[1]);
    if (!r.started) {
        EXPECT_EQ(pid, 0);
        close(p[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) r.out.append(buf, (size_t)n);
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

struct Road {
    const char* name;
    Spawn_Fn fn;
};
const Road roads[] = {{"spawn", proc::spawn}, {"fork road", proc::spawn_forked}};

TEST(Spawn, ArgumentsEnvironmentAndFolder) {
    Temp_Dir t;
    std::vector<std::string> env = {"ONLY=this", "PATH=/usr/bin:/bin"};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Ran r = run(road.fn, {"printf", "%s|%s", "a b", ""});
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.out, "a b|");
        EXPECT_EQ(r.status, 0);

        r = run(road.fn, {"/usr/bin/env"}, &env);
        EXPECT_EQ(r.out, "ONLY=this\nPATH=/usr/bin:/bin\n");

        r = run(road.fn, {"pwd"}, nullptr, t.path);
        EXPECT_EQ(r.out, t.path + "\n");

        r = run(road.fn, {"sh", "-c", "exit 7"});
        EXPECT_EQ(r.status, 7);

        std::vector<std::string> none;
        pid_t pid = 99;
        EXPECT_FALSE(road.fn(none, nullptr, {}, -1, -1, -1, &pid));
        EXPECT_EQ(pid, 0);
        EXPECT_FALSE(run(road.fn, {"no-such-program-kivo"}).started);
    }
}

TEST(Spawn, StandardDescriptorsAreMoved) {
    Temp_Dir t;
    std::string in_path = t.path + "/in", out_path = t.path + "/out";
    write_file(in_path, "from a file\n", 0600);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> argv = {"sh", "-c", "cat; echo oops >&2"};
        pid_t pid = 0;
        ASSERT_TRUE(road.fn(argv, nullptr, {}, in, out, out, &pid));
        close(in);
        close(out);
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_EQ(read_whole(out_path), "from a file\noops\n");
    }
}

// The kernel's sigaction record: the C library will not touch its own signals 32 and 33.
struct Kernel_Sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};

void raw_disposition(int sig, void (*handler)(int)) {
    Kernel_Sigaction ksa{handler, 0, nullptr, 0};
    ASSERT_EQ(syscall(SYS_rt_sigaction, sig, &ksa, nullptr, sizeof ksa.mask), 0);
}

TEST(Spawn, ChildStartsWithDefaultSignals) {
    // Block SIGTERM and ignore SIGPIPE here, as the terminal program does, and ignore 32 and 33
    // as a C-library spawn leaves them in the programs it starts.
    sigset_t term_set, old_mask;
    sigemptyset(&term_set);
    sigaddset(&term_set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term_set, &old_mask);
    struct sigaction ign {
    }, old_pipe{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);
    raw_disposition(32, SIG_IGN);
    raw_disposition(33, SIG_IGN);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        Ran r = run(road.fn, {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
        unsigned long long blocked = ~0ull, ignored = ~0ull;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
            << r.out;
        // Every signal, the C library's own real-time signals 32 and 33 included.
        EXPECT_EQ(blocked, 0u) << r.out;
        EXPECT_EQ(ignored, 0u) << r.out;
    }
    raw_disposition(32, SIG_DFL);
    raw_disposition(33, SIG_DFL);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

TEST(Spawn, ForkRoadRunsFailuresAs127) {
    Temp_Dir t;
    std::string bad = t.path + "/not-a-program";
    write_file(bad,
               "\x7f"
               "ELF garbage",
               0755);
    Ran r = run(proc::spawn_forked, {bad});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.status, 127);
    r = run(proc::spawn_forked, {t.path + "/missing"});
    EXPECT_TRUE(r.started) << "a path is not looked for before the fork";
    EXPECT_EQ(r.status, 127);
}

TEST(FindProgram, SearchPathRules) {
    Temp_Dir t;
    std::string a = t.path + "/a", b = t.path + "/b";
    mkdir(a.c_str(), 0755);
    mkdir(b.c_str(), 0755);
    write_file(b + "/prog", "#!/bin/sh\n", 0755);
    write_file(a + "/plain", "not executable\n", 0644);
    write_file(b + "/plain", "#!/bin/sh\n", 0755);
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(b.c_str()), 0);

    struct Case {
        std::string name;
        std::vector<std::string> env;
        std::string want;
    } cases[] = {
        {"prog", {"PATH=" + a + ":" + b}, b + "/prog"},
        {"prog", {"PATH=/nowhere", "PATH=" + b}, b + "/prog"}, // the last entry counts
        {"prog", {"PATH=:" + a}, "./prog"},                    // empty element first: "."
        {"prog", {"PATH=" + a + ":"}, ""},                     // trailing ":" adds nothing
        {"sh", {"PATH="}, "/usr/bin/sh"},                      // empty: /usr/bin:/bin
        {"sh", {"HOME=/"}, "/usr/bin/sh"},                     // none: the same
        {"./tool", {"PATH=" + a}, "./tool"},                   // never searched
        {"/usr/bin/env", {}, "/usr/bin/env"},
        {"nothing-like-this", {"PATH=" + a + ":" + b}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + (c.env.empty() ? "" : c.env.back()));
        EXPECT_EQ(proc::find_program(c.name, &c.env), c.want);
    }
    std::vector<std::string> only_a = {"PATH=" + a};
    EXPECT_EQ(proc::find_program("plain", &only_a), "") << "a file without execute bits";
    ASSERT_EQ(chdir(old_cwd), 0);
}

TEST(Cstrings, NullTerminatedCopies) {
    base::Arena arena;
    std::vector<std::string> items = {"one", "", "three"};
    proc::Cstrings c = proc::cstrings(items, arena);
    ASSERT_EQ(c.count, 3);
    EXPECT_STREQ(c.v[0], "one");
    EXPECT_STREQ(c.v[1], "");
    EXPECT_STREQ(c.v[2], "three");
    EXPECT_EQ(c.v[3], nullptr);
    EXPECT_EQ(proc::cstrings({}, arena).v[0], nullptr);
}

bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 60000; i++) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(SpawnDetached, RunsApartFromUs) {
    Temp_Dir t;
    std::string report = t.path + "/report";
    // Descriptor 5 open without close-on-exec must not reach the program.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 5), 5);
    close(fd);
    std::string script = "{ [ -e /proc/self/fd/5 ] && echo fd5-open || echo fd5-closed;"
                         "  [ \"$PPID\" != " +
                         std::to_string(getpid()) +
                         " ] && echo not-ours;"
                         "  [ \"$(cut -d' ' -f6 /proc/$$/stat)\" != " +
                         std::to_string(getsid(0)) +
                         " ] &&"
                         "  echo other-session; readlink /proc/self/fd/0; } > " +
                         report +
                         ".tmp;"
                         "mv " +
                         report + ".tmp " + report;
    std::vector<std::string> argv = {"sh", "-c", script};
    EXPECT_TRUE(proc::spawn_detached(argv));
    close(5);
    ASSERT_TRUE(wait_for_file(report));
    std::string got = read_whole(report);
    EXPECT_NE(got.find("fd5-closed"), std::string::npos) << got;
    EXPECT_NE(got.find("not-ours"), std::string::npos) << got;
    EXPECT_NE(got.find("other-session"), std::string::npos) << got;
    EXPECT_NE(got.find("/dev/null"), std::string::npos) << got;

    EXPECT_FALSE(proc::spawn_detached(std::vector<std::string>{}));
    // No zombie of the intermediate child is left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace
