// Starting programs both ways (spawn and its fork road), the search-path rules, the child's
// signal state, detached starts, and hidden runs with their limits and quoting.
#include "proc/hidden.h"
#include "proc/piped.h"
#include "proc/platform.h"
#include "proc/proc.h"
#include "proc/shells.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

using kivo_test::Temp_Dir;

void write_file(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// A child's standard output and exit status.
struct Ran {
    bool started = false;
    std::string out;
    // Stays -1 when nothing was started, which no real exit status can equal.
    int status = -1;
};

using Spawn_Fn = bool (*)(std::span<const std::string>, const std::vector<std::string>*,
                          std::string_view, int, int, int, pid_t*);

// Runs a program to its end by the given road, with only its standard output caught; input and
// errors are inherited. The output is read before the child is waited for, since a child facing a
// full pipe would otherwise never finish.
Ran run(Spawn_Fn fn, std::vector<std::string> argv, const std::vector<std::string>* env = nullptr,
        std::string_view dir = {}) {
    Ran r;
    int p[2];
    // Close-on-exec keeps the pipe's own two descriptors out of the program, which holds just the
    // copy placed on its descriptor 1.
    if (pipe2(p, O_CLOEXEC) != 0) return r;
    // A starting value other than 0 lets the check below prove that a failed start really set the
    // pid to 0.
    pid_t pid = -1;
    r.started = fn(argv, env, dir, -1, p[1], -1, &pid);
    // Our copy of the write end must go before reading: while it is open the pipe has a writer and
    // the loop below would never see the end.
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
    // Death by a signal is shown as 128 plus its number, as shells do, so 137 would mean signal 9.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

struct Road {
    const char* name;
    Spawn_Fn fn;
};
// Both functions have the same signature, so the loops below hold them to the same results.
const Road roads[] = {{"spawn", proc::spawn}, {"fork road", proc::spawn_forked}};

TEST(Spawn, ArgumentsEnvironmentAndFolder) {
    Temp_Dir t;
    std::vector<std::string> env = {"ONLY=this", "PATH=/usr/bin:/bin"};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // The space inside one argument and the empty last argument must both survive: "a b" and
        // "" through "%s|%s" give "a b|".
        Ran r = run(road.fn, {"printf", "%s|%s", "a b", ""});
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.out, "a b|");
        EXPECT_EQ(r.status, 0);

        // The whole output is compared, so a variable leaking in from our own environment would
        // fail the test as surely as a missing one.
        r = run(road.fn, {"/usr/bin/env"}, &env);
        EXPECT_EQ(r.out, "ONLY=this\nPATH=/usr/bin:/bin\n");

        r = run(road.fn, {"pwd"}, nullptr, t.path);
        EXPECT_EQ(r.out, t.path + "\n");

        r = run(road.fn, {"sh", "-c", "exit 7"});
        EXPECT_EQ(r.status, 7);

        std::vector<std::string> none;
        // 99 is there to be overwritten: a refused start must set the pid to 0, not leave it
        // alone.
        pid_t pid = 99;
        EXPECT_FALSE(road.fn(none, nullptr, {}, -1, -1, -1, &pid));
        EXPECT_EQ(pid, 0);
        // The search runs before anything is started, so even the fork road can report an unknown
        // name as a failed start.
        EXPECT_FALSE(run(road.fn, {"no-such-program-kivo"}).started);
    }
}

TEST(Spawn, EmptyPathElementIsTheCurrentFolder) {
    Temp_Dir t;
    write_file(t.path + "/here", "#!/bin/sh\necho ran\n", 0755);
    mkdir((t.path + "/elsewhere").c_str(), 0755);
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    // The current folder belongs to the whole process, so it is saved above and put back at the
    // end; later tests would otherwise run from this scratch folder.
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // The current folder is named in three ways: by an empty first element, by a relative "."
        // and by an empty element in the middle. The system folders hold no "here", so the search
        // has to reach it.
        for (const char* path : {"PATH=:/usr/bin:/bin", "PATH=/usr/bin:.", "PATH=/bin::"}) {
            std::vector<std::string> env = {path};
            SCOPED_TRACE(path);
            EXPECT_EQ(run(road.fn, {"here"}, &env).out, "ran\n");
            // Found in our folder, it runs although the child starts in another one.
            EXPECT_EQ(run(road.fn, {"here"}, &env, t.path + "/elsewhere").out, "ran\n");
        }
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        EXPECT_FALSE(run(road.fn, {"here"}, &env).started) << "no empty element, no search here";
        EXPECT_EQ(run(road.fn, {"./here"}, &env).out, "ran\n") << "a path is run as given";
    }
    ASSERT_EQ(chdir(old_cwd), 0);
}

// Shows that descriptors passed in become the child's 0, 1 and 2. One file serves as both output
// and errors; the two copies share a single file offset, so "oops" lands after the copied text
// instead of over it.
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
        EXPECT_EQ(kivo_test::file_text(out_path), "from a file\noops\n");
    }
}

// The kernel's sigaction record: the C library will not touch its own signals 32 and 33.
struct Kernel_Sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    // Its size, 8 bytes, is passed along with the call, because the kernel checks the size of the
    // signal set it is given.
    uint64_t mask;
};

// Sets a disposition past the C library. It is used just with SIG_IGN and SIG_DFL, so no handler
// ever runs and the null restorer is never needed.
void raw_disposition(int sig, void (*handler)(int)) {
    Kernel_Sigaction ksa{handler, 0, nullptr, 0};
    ASSERT_EQ(syscall(SYS_rt_sigaction, sig, &ksa, nullptr, sizeof ksa.mask), 0);
}

// Blocked and ignored signals both survive exec, so without a reset in the spawn code the child
// would inherit what is set up here. The child reports its own state, read from /proc.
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
        // /proc/self is the grep process itself, so the two lines describe the spawned program and
        // not this test.
        Ran r = run(road.fn, {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
        // All bits on is the opposite of the wanted result, so a value that was never filled in
        // cannot pass for an empty set.
        unsigned long long blocked = ~0ull, ignored = ~0ull;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
            << r.out;
        // Every signal, the C library's own real-time signals 32 and 33 included.
        EXPECT_EQ(blocked, 0u) << r.out;
        EXPECT_EQ(ignored, 0u) << r.out;
    }
    // The test process must be put back as well: an ignored SIGPIPE or a blocked SIGTERM would
    // carry over into the tests that follow.
    raw_disposition(32, SIG_DFL);
    raw_disposition(33, SIG_DFL);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

// Once the fork has happened, a failing execve can be seen only as the child's exit status, so
// both cases count as started and end with 127.
TEST(Spawn, ForkRoadRunsFailuresAs127) {
    Temp_Dir t;
    std::string bad = t.path + "/not-a-program";
    // The literal is in two pieces because a hex escape takes in every hex digit that follows:
    // joined up, the "E" would become part of the number. The execute bits are set, so it is the
    // exec itself that fails.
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

// Folder a holds no "prog" and b does, and the test stands in b. A result under b therefore shows
// which element was used, and an empty result shows that the current folder was not searched
// unasked.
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

    // The expected paths are exact text: an element is joined on as written, so "." gives
    // "/./prog" and "../b" keeps its dots instead of being tidied.
    struct Case {
        std::string name;
        std::vector<std::string> env;
        std::string want;
    } cases[] = {
        {"prog", {"PATH=" + a + ":" + b}, b + "/prog"},
        {"prog", {"PATH=/nowhere", "PATH=" + b}, b + "/prog"}, // the last entry counts
        {"prog", {"PATH=:" + a}, b + "/prog"},       // an empty element is the current folder
        {"prog", {"PATH=" + a + "::"}, b + "/prog"}, // in the middle too
        {"prog", {"PATH=.:" + a}, b + "/./prog"},    // a relative one lies in it
        {"prog", {"PATH=../b:" + a}, b + "/../b/prog"},
        {"prog", {"PATH=" + a + ":x"}, ""},
        {"prog", {"PATH=" + a + ":"}, ""},   // trailing ":" adds nothing
        {"sh", {"PATH="}, "/usr/bin/sh"},    // empty: /usr/bin:/bin
        {"sh", {"HOME=/"}, "/usr/bin/sh"},   // none: the same
        {"./tool", {"PATH=" + a}, "./tool"}, // never searched
        {"/usr/bin/env", {}, "/usr/bin/env"},
        {"nothing-like-this", {"PATH=" + a + ":" + b}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + (c.env.empty() ? "" : c.env.back()));
        EXPECT_EQ(proc::find_program(c.name, &c.env), c.want);
    }
    // Both b and the current folder, which is b, hold an executable "plain", so an empty answer
    // shows that the search kept to the one folder named and passed over a file it may not run.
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
    // The slot after the last string must be null, since exec finds the end of the list by it;
    // count does not include it.
    EXPECT_EQ(c.v[3], nullptr);
    // An empty list still gets an array of one slot holding the null, so v can always be read.
    EXPECT_EQ(proc::cstrings({}, arena).v[0], nullptr);
}

// Polls about once a millisecond for a minute or more before giving up. A detached program is no
// child of ours, so waitpid cannot tell when it is done and its file is the sign.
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
    // A descriptor made by dup2 never has the close-on-exec flag, so only an explicit close in the
    // detached child can keep 5 from the program.
    ASSERT_EQ(dup2(fd, 5), 5);
    close(fd);
    // The program reports on itself: whether 5 is open, whether its parent is us, its session (the
    // sixth field of its stat line) and where its input leads. The report is written under another
    // name and then renamed, so the file waited for is complete from the moment it appears.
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
    // True says no more than that a process was made; whether the program ran is learned from the
    // report.
    EXPECT_TRUE(proc::spawn_detached(argv));
    close(5);
    ASSERT_TRUE(wait_for_file(report));
    std::string got = kivo_test::file_text(report);
    EXPECT_NE(got.find("fd5-closed"), std::string::npos) << got;
    EXPECT_NE(got.find("not-ours"), std::string::npos) << got;
    EXPECT_NE(got.find("other-session"), std::string::npos) << got;
    EXPECT_NE(got.find("/dev/null"), std::string::npos) << got;

    // Started in the folder asked for (a viewer or editor opened on a file starts beside it).
    std::string inner = t.path + "/inner", there = t.path + "/there";
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    char real[PATH_MAX];
    // "pwd -P" prints the path with symbolic links resolved, so the expected folder is resolved
    // the same way in case the scratch folder lies behind a link.
    ASSERT_NE(realpath(inner.c_str(), real), nullptr);
    std::vector<std::string> where = {"sh", "-c",
                                      "pwd -P > " + there + ".tmp; mv " + there + ".tmp " + there};
    EXPECT_TRUE(proc::spawn_detached(where, inner));
    ASSERT_TRUE(wait_for_file(there));
    EXPECT_EQ(kivo_test::file_text(there), std::string(real) + "\n");

    EXPECT_FALSE(proc::spawn_detached(std::vector<std::string>{}));
    // No zombie of the intermediate child is left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace

namespace {

struct Hidden_Case {
    const char* what;
    proc::Hidden_Run run;
    // 127 here marks a run that must not start at all; the loop then skips the other checks.
    int64_t want_code;
    size_t want_bytes;
    // A generous bound, there to tell a run that was cut short from one that was waited out, not
    // to measure speed.
    double max_seconds;
};

} // namespace

TEST(SpawnHidden, OutputLimitsTimeLimitsAndWaiting) {
    // 137 is 128 + 9, a child ended by SIGKILL. In the first case 10000000 bytes are offered and
    // the output stops at exactly 8388608. In the third the shell itself ends well, so the code is
    // 0 and the 3 bytes of "abc" are kept although the output is still held open.
    const Hidden_Case cases[] = {
        {"output cut at the cap, the child killed",
         {{"sh", "-c", "head -c 10000000 /dev/zero"}, "", true, true, 0, {}, 8388608},
         137,
         8388608,
         30},
        {"killed at its time limit", {{"sleep", "30"}, "", false, true, 0.5, {}, 0}, 137, 0, 10},
        // The program ends at once; what it left behind holds the output for 20 s (and then
        // dies on the closed pipe).
        {"a child left holding the output: the reading ends at the time limit",
         {{"sh", "-c", "(sleep 20; echo late) & printf abc"}, "", true, true, 0.5, {}, 0},
         0,
         3,
         10},
        {"not waited for", {{"sleep", "30"}, "", false, false, 0, {}, 0}, 0, 0, 5},
        {"exit status", {{"sh", "-c", "printf abc; exit 3"}, "", true, true, 0, {}, 0}, 3, 3, 10},
        {"program that cannot run", {{"/nonexistent/x"}, "", false, true, 0, {}, 0}, 127, 0, 10},
    };
    for (const Hidden_Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No case expects -5, so a code that was never written shows up.
        int64_t code = -5;
        std::string out;
        auto t0 = std::chrono::steady_clock::now();
        bool started = proc::spawn_hidden(c.run, &code, &out);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (c.want_code == 127) {
            // The spawn road finds no such program before starting anything.
            EXPECT_FALSE(started);
            continue;
        }
        EXPECT_TRUE(started);
        EXPECT_EQ(code, c.want_code);
        EXPECT_EQ(out.size(), c.want_bytes);
        // The sleeping cases would take 20 or 30 seconds if the limit, or the choice not to wait,
        // had no effect.
        EXPECT_LT(secs, c.max_seconds);
    }
}

// LANG is set here and given again in the extra entries: the old value must be gone, not just
// overridden by a second entry, while an unrelated variable passes through.
TEST(SpawnHidden, ExtraEnvironmentReplacesAndComesLast) {
    setenv("LANG", "sv_SE.UTF-8", 1);
    setenv("KIVO_HIDDEN_PROBE", "kept", 1);
    proc::Hidden_Run run{{"/usr/bin/env"}, "", true, true, 0, {"LANG=C"}, 0};
    int64_t code = 0;
    std::string out;
    ASSERT_TRUE(proc::spawn_hidden(run, &code, &out));
    EXPECT_EQ(out.find("sv_SE"), std::string::npos) << out;
    EXPECT_NE(out.find("KIVO_HIDDEN_PROBE=kept\n"), std::string::npos);
    // Must stop the test first: with fewer than 7 bytes the subtraction in the next check would
    // wrap round to a huge position. "LANG=C" and its newline are those 7 bytes.
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(out.substr(out.size() - 7), "LANG=C\n") << "the extra entries come last";
    unsetenv("KIVO_HIDDEN_PROBE");
}

// A single quote cannot stand inside single quotes, so the word is closed, an escaped quote is
// added and the word is opened again. An empty word still needs its pair of quotes, or the shell
// would drop the argument.
TEST(SpawnHidden, Quoting) {
    EXPECT_EQ(proc::run_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(proc::run_quote(""), "''");
    EXPECT_EQ(proc::run_show_file("/tmp/a b"), "cat '/tmp/a b'");
    EXPECT_EQ(proc::cat_command("/x y"), (std::vector<std::string>{"/bin/cat", "/x y"}));
    // What a shell makes of the quoted word is the word again.
    for (const char* w : {"it's", "$HOME `x` \"q\"", "a\nb", "'"}) {
        int64_t code = 0;
        std::string out;
        // printf with %s adds no newline, so the output can be compared with the word byte for
        // byte, including the one that holds a line break.
        proc::Hidden_Run run{{"sh", "-c", "printf %s " + proc::run_quote(w)}, "", true, true};
        ASSERT_TRUE(proc::spawn_hidden(run, &code, &out));
        EXPECT_EQ(out, w);
    }
}

// Builds a small system of fake shells in a scratch folder and checks names, paths and order
// together. zsh lies in two folders, to show which path wins.
TEST(Shells, ListFromLoginShellSearchPathAndShellsFile) {
    Temp_Dir t;
    std::string bin = t.path + "/bin", local = t.path + "/local", tools = t.path + "/tools";
    for (const std::string& d : {bin, local, tools}) mkdir(d.c_str(), 0755);
    for (const char* p : {"/bin/zsh", "/bin/bash", "/bin/nologin", "/local/zsh", "/local/fish",
                          "/tools/kivosh", "/bin/false"})
        write_file(t.path + p, "#!/bin/sh\n", 0755);
    write_file(t.path + "/bin/plain", "not a program\n", 0644);
    std::string shells = t.path + "/shells";
    // The lines try the file's odd forms: a carriage return, a comment, blanks around a path,
    // names that stand for no shell, a file without execute bits, a folder and an empty line. Just
    // bash and fish may come out of it.
    write_file(shells,
               bin + "/bash\r\n# a comment\n  " + local + "/fish  \n" + bin + "/nologin\n" + bin +
                   "/false\n" + bin + "/plain\n" + t.path + "\n\n",
               0644);

    struct Case {
        const char* what;
        // In the first case zsh is taken by the login shell, so the search adds only fish, and the
        // file adds bash, its fish being a repeat. In the last case every source is empty and the
        // fallback alone remains.
        proc::Shells_Sources src;
        std::vector<std::string> want; // name=path, in order
    } cases[] = {
        {"the login shell's zsh wins over the search path's",
         {bin + "/zsh", {"PATH=" + local}, shells, "", false, ""},
         {"zsh=" + bin + "/zsh", "fish=" + local + "/fish", "bash=" + bin + "/bash"}},
        {"kivosh first, the agent last, its test model",
         {"", {"PATH=" + bin}, "/nonexistent", "/opt/claude", true, tools},
         {"kivosh=" + tools + "/kivosh", "zsh=" + bin + "/zsh", "bash=" + bin + "/bash",
          "Claude Code=/opt/claude --model claude-haiku-5-5"}},
        {"nothing anywhere: /bin/sh",
         {"", {"PATH=" + t.path + "/none"}, "/nonexistent", "", false, ""},
         {"sh=/bin/sh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;
        for (const proc::Shell_Choice& s : proc::shells_find(c.src)) {
            // A choice is flattened to one string, arguments included, so a single comparison
            // covers the content and the order.
            std::string row = s.name + "=" + s.path;
            for (const std::string& a : s.args) row += " " + a;
            got.push_back(row);
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(Shells, Versions) {
    // In the tcsh line a date also begins with a digit, but the version comes first and wins.
    // "x86_64" never counts, because it begins with a letter.
    struct Case {
        const char* first_line;
        const char* want;
    } cases[] = {
        {"GNU bash, version 5.2.21(1)-release (x86_64-pc-linux-gnu)\nmore", "5.2.21(1)-release"},
        {"zsh 5.9 (x86_64-debian-linux-gnu)", "5.9"},
        {"tcsh 6.24.10 (Astron) 2023-04-14 (x86_64-amd-linux)", "6.24.10"},
        {"fish, version 3.6.0", "3.6.0"},
        {"no digits here", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(proc::shell_version_text(c.first_line), c.want);
    // Run for real: bash answers, dash is never asked, a failing program gives none.
    Temp_Dir t;
    // This fake prints a perfectly readable version and then fails, so an empty answer can only
    // come from the exit status.
    write_file(t.path + "/fish", "#!/bin/sh\necho 'fish, version 9.9'; exit 1\n", 0755);
    EXPECT_EQ(proc::shell_version({"fish", t.path + "/fish", {}}), "");
    EXPECT_EQ(proc::shell_version({"dash", "/bin/dash", {}}), "");
    // The installed bash decides the number, so the test asks just for a first digit.
    std::string bash = proc::shell_version({"bash", "/bin/bash", {}});
    ASSERT_FALSE(bash.empty());
    EXPECT_TRUE(bash[0] >= '0' && bash[0] <= '9') << bash;
}

TEST(Platform, CursorBlinkFromDesktopSettings) {
    // The numbers cover plain halving (1200 to 600), both bounds (100 up from 50, 2000 down from
    // 5000) and values that do not parse, which keep 530. Switching off wins whether it stands
    // before or after the time.
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"[Settings]\ngtk-cursor-blink-time = 1200\n", 600},
        {"gtk-cursor-blink-time=100", 100},
        {"gtk-cursor-blink-time=10000\r\n", 2000},
        {"gtk-cursor-blink=false\ngtk-cursor-blink-time=1000", 0},
        {"gtk-cursor-blink-time=1200\ngtk-cursor-blink=false\n", 0},
        // Once off, it stays off for the rest of the file.
        {"gtk-cursor-blink=false\ngtk-cursor-blink=true\ngtk-cursor-blink-time=1000\n", 0},
        {"gtk-cursor-blink = true\ngtk-cursor-blink-time = x\n", 530},
        {"gtk-cursor-blink = 0", 0},
        {"gtk-cursor-blink-time=12x", 530},
        {"", 530},
    };
    for (const Case& c : cases) EXPECT_EQ(proc::blink_ms_from_settings(c.text), c.want) << c.text;
    // The desktop's own file, found under the configuration folder, read once per run.
    Temp_Dir t;
    mkdir((t.path + "/gtk-3.0").c_str(), 0755);
    write_file(t.path + "/gtk-3.0/settings.ini", "[Settings]\ngtk-cursor-blink-time=1200\n", 0644);
    // Must be set before the first system_blink_ms call in this process, because that call fixes
    // the answer for the rest of the run.
    setenv("XDG_CONFIG_HOME", t.path.c_str(), 1);
    EXPECT_EQ(proc::system_blink_ms(), 600);
    // The file now says no blinking, which would give 0; getting 600 again shows that it was not
    // read a second time.
    write_file(t.path + "/gtk-3.0/settings.ini", "gtk-cursor-blink=false\n", 0644);
    EXPECT_EQ(proc::system_blink_ms(), 600);
    unsetenv("XDG_CONFIG_HOME");
}

// Type and path are varied separately: the 9P number counts only under a one-character folder of
// /mnt, and "/mnt/c" with another type is nobody's. The last two checks ask the real system, with
// a folder that does not exist and one whose type is not listed.
TEST(Platform, FolderOwners) {
    struct Case {
        uint64_t type;
        const char* path;
        const char* want;
    } cases[] = {
        {0x01021997, "/mnt/c", "Windows"},   {0x01021997, "/mnt/c/Users", "Windows"},
        {0x01021997, "/mnt/cd", ""},         {0x01021997, "/home/c", ""},
        {0x5346544E, "/media/x", "Windows"}, {0x2011BAB0, "/x", "Windows"},
        {0x482B, "/Volumes/M", "macOS"},     {0xEF53, "/mnt/c", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(proc::fs_owner_from(c.type, c.path), c.want) << c.path;
    EXPECT_EQ(proc::fs_owner_of("/nonexistent-folder"), "");
    EXPECT_EQ(proc::fs_owner_of("/proc"), "");
}

TEST(Platform, ParentNameAndConsent) {
    // Our own parent, as the system names it.
    std::string comm;
    {
        std::ifstream in("/proc/" + std::to_string(getppid()) + "/comm");
        // getline takes off the newline that ends the kernel's text, just as parent_process_name
        // trims it.
        std::getline(in, comm);
    }
    EXPECT_EQ(proc::parent_process_name(), comm);
    // Without a terminal nobody can agree; the reason goes to the error descriptor.
    unsetenv("KIVOTERM_HOME");
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // One pipe serves as input and error descriptor: the refusal is written to one end and read
    // back from the other below. The function must not read its input here, since an empty pipe
    // with a writer open would block.
    EXPECT_FALSE(proc::ask_yes_in_terminal("delete it", p[0], p[1]));
    close(p[1]);
    char buf[256] = {};
    ssize_t n = read(p[0], buf, sizeof buf - 1);
    close(p[0]);
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))),
              "kivoterm: delete it: a person must run this at a terminal and type yes\n");
    // At a terminal: only "yes" agrees, blanks around it allowed.
    struct Answer {
        const char* typed;
        bool agreed;
    } answers[] = {{"yes\n", true}, {"  yes \n", true}, {"Yes\n", false}, {"y\n", false}};
    for (const Answer& a : answers) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The answer is typed before the question is asked. The terminal holds the finished line,
        // so the read inside the call returns at once and no second thread is needed.
        ASSERT_EQ(write(master, a.typed, std::strlen(a.typed)), ssize_t(std::strlen(a.typed)));
        EXPECT_EQ(proc::ask_yes_in_terminal("go on", slave, slave), a.agreed) << a.typed;
        close(master);
        close(slave);
    }
}

namespace {

// A child writing `bytes` zero bytes into a pipe; our read end.
int feed(uint64_t bytes, pid_t* pid) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> argv = {"head", "-c", std::to_string(bytes), "/dev/zero"};
    proc::spawn(argv, nullptr, {}, -1, p[1], -1, pid);
    // The child must be left as the only writer, so that the reader meets the end of the pipe when
    // the child exits.
    close(p[1]);
    return p[0];
}

// Waits for the child as well as decoding its status, so no zombie is left for a later test that
// checks for remaining children.
int exit_of(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A global, because the file maker is a plain function pointer with no context argument. Leaving
// it empty makes the maker fail on purpose.
std::string spool_dir;

std::string make_spool_file(std::string_view first) {
    if (spool_dir.empty()) return {};
    std::string path = spool_dir + "/kivoterm-buffer-test.txt";
    // O_EXCL refuses a file that already exists, so a test has to remove the one from its previous
    // case first.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    // A short write counts as failure, since the returned path promises that the file holds the
    // first text.
    bool ok = write(fd, first.data(), first.size()) == ssize_t(first.size());
    close(fd);
    return ok ? path : std::string();
}

} // namespace

TEST(Piped, MemoryRoadKeepsAtMost64MiB) {
    // One size lies below the cap and comes back whole; the other, 104857600 bytes, must stop at
    // 67108864.
    for (uint64_t n : {uint64_t(100), uint64_t(100) << 20}) {
        SCOPED_TRACE(n);
        pid_t pid = 0;
        int fd = feed(n, &pid);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(proc::piped_read_all(fd).size(), std::min(n, proc::piped_max));
        close(fd); // the rest is never read: the writer meets a closed pipe
        // Only reaps the child. Its status is not checked, because in the large case the writer is
        // cut off by the closed pipe.
        exit_of(pid);
    }
}

TEST(Piped, SpoolRoadFollowsTheFileAndDrainsPastTheCap) {
    Temp_Dir t;
    struct Case {
        const char* what;
        uint64_t bytes;
        bool can_make_file;
        uint64_t want_file;
    } cases[] = {
        {"small text", 100, true, 100},
        {"100 MB: 64 MiB kept, the rest drained", uint64_t(100) << 20, true, proc::piped_max},
        {"no file can be made: drained, never ready", 300000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spool_dir = c.can_make_file ? t.path : std::string();
        // Clears the file of the case before, which the maker would otherwise refuse to create
        // again.
        unlink((t.path + "/kivoterm-buffer-test.txt").c_str());
        pid_t pid = 0;
        int fd = feed(c.bytes, &pid);
        proc::Spool spool;
        // The callback gets nothing but a void pointer, so the counter's address is passed as the
        // context.
        std::atomic<int> wakes{0};
        proc::piped_spool(
            fd, spool, make_spool_file, [](void* w) { ++*static_cast<std::atomic<int>*>(w); },
            &wakes);
        close(fd);
        // A writer that met a closed pipe would not end with 0, so this proves that the text past
        // the cap, or without a file, was still taken in.
        EXPECT_EQ(exit_of(pid), 0) << "the writer was read to its end";
        EXPECT_TRUE(spool.ended);
        EXPECT_EQ(spool.ready.load(), c.can_make_file);
        // One wake for ready and one for ended. Without a file ready never comes and just the
        // second is left.
        EXPECT_EQ(wakes.load(), c.can_make_file ? 2 : 1);
        if (!c.can_make_file) continue;
        struct stat st;
        ASSERT_EQ(stat(spool.path.c_str(), &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), c.want_file);
        // The counter must agree with the real size, since a follower relies on it to know how far
        // the file may be read.
        EXPECT_EQ(spool.written.load(), c.want_file);
        // The mask drops the file-type bits and leaves the permissions: the owner may read and
        // write, others nothing.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

namespace {

// Checks status and output together. With a cap of 4, "0123456789" is cut to "0123" but the status
// is still 0, because the rest is read and thrown away instead of stopping the child. With errors
// included both streams share one pipe, so their order is the order of writing.
TEST(RunCaptured, StatusAndOutput) {
    const struct {
        std::vector<std::string> argv;
        bool errors_too;
        size_t output_max;
        int status;
        std::string out;
    } cases[] = {
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, false, 100, 3, "out\n"},
        {{"sh", "-c", "echo out; echo err >&2"}, true, 100, 0, "out\nerr\n"},
        {{"sh", "-c", "printf 0123456789"}, false, 4, 0, "0123"},
        {{"sh", "-c", "read x; echo \"[$x]\""}, false, 100, 0, "[]\n"}, // input is /dev/null
        {{"sh", "-c", "kill -TERM $$"}, false, 100, 128 + SIGTERM, ""},
        {{"/nonexistent/program"}, false, 100, proc::run_not_started, ""},
    };
    for (const auto& c : cases) {
        // The last argument names the case: the script for the shell runs, the path for the
        // program that does not exist.
        SCOPED_TRACE(c.argv.back());
        std::string out;
        EXPECT_EQ(proc::run_captured(c.argv, &out, c.errors_too, c.output_max), c.status);
        EXPECT_EQ(out, c.out);
    }
}

} // namespace
