// Task threads: shell code of pipeline stages, background jobs, subshells and command
// substitutions never forks; copies of the shell keep their changes to themselves; thousands
// of substitutions leave no mappings behind; background jobs and their `$!`.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tools/sh/exec.h"
#include "tools/sh/run.h"
#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kPosix;

size_t mapping_count() {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
}

size_t thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
    return 0;
}

// Process creations (not threads) seen by strace while kivosh runs the script.
int processes_started(const std::string& script, const std::vector<std::string>& env = {}) {
    std::string dir = test::make_temp_dir();
    test::write_file(dir + "/t.sh", script);
    test::Ran r = test::run_program("/usr/bin/strace", "strace",
                                    {"-f", "-qq", "-e", "trace=clone,clone3,fork,vfork", "-o",
                                     dir + "/trace", test::kivosh_path(), "t.sh"},
                                    dir, "", env);
    std::ifstream in(dir + "/trace");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        bool call =
            line.find("clone") != std::string::npos || line.find("fork(") != std::string::npos;
        if (!call || line.find("resumed>") != std::string::npos) continue;
        if (line.find("CLONE_THREAD") == std::string::npos) ++n;
    }
    test::remove_tree(dir);
    return r.status == 0 ? n : -1;
}

// The rules a text is read with belong to each shell: a bash-mode shell and a POSIX shell run
// side by side on two threads of one process, over and over, each reading `$'...'` and `((`
// its own way, in itself and in its command substitutions.
TEST(Tasks, ShellsOfDifferentModesSideBySide) {
    const char* text =
        "x=$'a b'; echo ${#x} $(y=$'cd'; echo ${#y}) $( ((1)) 2>/dev/null; echo $?)\n";
    constexpr int kRuns = 100;
    auto run_many = [&](bool bash, std::string* out) {
        int fd = memfd_create("out", MFD_CLOEXEC);
        Shell* sh = shell_new(executor_services());
        sh->slots.fd[1] = fd + 1;
        sh->slots.owned[1] = true;
        sh->slots.fd[2] = 0;
        if (bash) bash_mode_on(*sh);
        current_shell() = sh;
        for (int i = 0; i < kRuns; ++i) run_text(*sh, text, 1, "");
        current_shell() = nullptr;
        std::string all(size_t(lseek(fd, 0, SEEK_END)), 0);
        ssize_t n = pread(fd, all.data(), all.size(), 0);
        all.resize(n > 0 ? size_t(n) : 0);
        // Every run printed the same line: give it, or the whole output when one differs.
        std::string first = all.substr(0, all.find('\n') + 1), repeated;
        for (int i = 0; i < kRuns; ++i) repeated += first;
        *out = repeated == all ? first : all;
        delete sh;
    };
    std::string posix_out, bash_out;
    std::thread a(run_many, false, &posix_out), b(run_many, true, &bash_out);
    a.join();
    b.join();
    EXPECT_EQ(posix_out, "4 3 127\n");
    EXPECT_EQ(bash_out, "3 2 0\n");
}

TEST(Tasks, ShellCodeNeverForks) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    // Substitutions, pipelines of built-ins and functions, subshells and background jobs.
    const char* shell_only =
        "f() { read x; echo \"f:$x\"; }\n"
        "a=$(echo sub); b=`echo bq`; echo \"$a$b\" | f | { read y; echo \"$y\"; }\n"
        "( cd / && echo sub ) | while read l; do :; done\n"
        "{ echo job; } & wait\n"
        "echo $( (echo nested) | (read z; echo $z) )\n";
    int n = processes_started(shell_only);
    if (n < 0) GTEST_SKIP() << "strace cannot trace here";
    EXPECT_EQ(n, 0);
    // Each external program is one process, wherever it runs.
    EXPECT_EQ(processes_started("x=$(/bin/echo a) && echo $x | /bin/cat >/dev/null\n"), 2);
    // The tool's commands run inside the shell when the terminal asks for it.
    EXPECT_EQ(processes_started("echo abc | wc -c | cat >/dev/null\n", {"KIVOTERM_OUR_COMMANDS=1"}),
              0);
}

TEST(Tasks, ThousandsOfSubstitutionsLeaveNoMappings) {
    // Warm up the allocator and the thread machinery first, then compare a short and a long
    // run: every task thread's stack and alternate signal stack must be gone when it ends.
    test::run_here("i=0; while [ $i -lt 50 ]; do x=$(echo $i); i=$((i+1)); done", kPosix);
    size_t maps_before = mapping_count();
    size_t threads_before = thread_count();
    test::Ran r = test::run_here(
        "i=0; while [ $i -lt 1000 ]; do x=$(echo $i); i=$((i+1)); done; echo $x", kPosix);
    EXPECT_EQ(r.out, "999\n");
    EXPECT_LT(mapping_count(), maps_before + 64);
    EXPECT_EQ(thread_count(), threads_before);
}

TEST(Tasks, CopiesKeepTheirChanges) {
    struct Case {
        Dialect mode;
        const char* text;
        const char* out;
    };
    static const Case cases[] = {
        {kPosix,
         "x=1; echo x | read x; echo $x; (x=2; echo $x); echo $x; y=$(x=3; echo $x); echo $x$y",
         "1\n2\n1\n13\n"},
        {kPosix,
         "d=$PWD; (cd / && pwd); [ \"$PWD\" = \"$d\" ] && [ \"$(pwd)\" = \"$d\" ] && echo same",
         "/\nsame\n"},
        {kPosix,
         "cd /; echo | (cd /tmp; pwd; echo x > kivosh-task-$$); [ -f /tmp/kivosh-task-$$ ] && echo made;"
         " rm -f /tmp/kivosh-task-$$; pwd",
         "/tmp\nmade\n/\n"},
        {kPosix, "umask 022; (umask 077); x=$(umask 077); echo | umask 077; umask", "0022\n"},
        {kPosix, "f() { echo f; }; (g() { echo g; }; g); g 2>/dev/null || f", "g\nf\n"},
        // Copies start without the parent's traps.
        {kPosix, "trap 'echo parent-exit' EXIT; (echo in-sub); echo $(echo sub)",
         "in-sub\nsub\nparent-exit\n"},
        {kBash,
         "true | false | true; echo ${PIPESTATUS[*]} $?; set -o pipefail; true | false | true; echo $?",
         "0 1 0 0\n1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(test::run_here(c.text, c.mode).out, c.out);
    }
}

TEST(Tasks, BackgroundJobs) {
    struct Case {
        const char* text;
        const char* out;
    };
    static const Case cases[] = {
        // A job that starts no process gets an id above the process-id range.
        {"{ :; } & [ $! -gt 5000000 ] && echo big; wait $!; echo $?", "big\n0\n"},
        {"sleep 0.05 & p=$!; [ $p -lt 5000000 ] && echo pid; wait $p; echo $?", "pid\n0\n"},
        // Standard input of a job is /dev/null without set -m.
        {"cat & wait; echo done", "done\n"},
        {"(exit 5) & (exit 6) & wait; echo all $?; wait 12345; echo $?", "all 0\n127\n"},
        {"x=$( { echo early; sleep 0.05; echo late; } & ); echo $x", "early late\n"},
        {"i=0; while [ $i -lt 40 ]; do { echo $i > /dev/null; } & i=$((i+1)); done; wait; echo ok",
         "ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(test::run_here(c.text, kPosix).out, c.out);
    }
}

TEST(Tasks, ToolCommandsRunInsideTheShell) {
    test::Ran r = test::run_here(
        "echo abc | wc -c; echo hello | rev; type rev; x=$(echo a b | cut -d' ' -f2); echo $x\n"
        "KIVOTERM_OUR_COMMANDS=0; type rev | grep -c 'built-in of kivosh'",
        kPosix, [](Shell& sh) { var_set(sh, "KIVOTERM_OUR_COMMANDS", "1", false); });
    EXPECT_EQ(r.out, "4\nolleh\nrev is a built-in of kivosh, from KivoTerm's commands.\nb\n0\n");
}

TEST(Tasks, BrokenPipeEndsAStage) {
    test::Ran r =
        test::run_here("yes | head -n 1; i=0; while :; do echo $i; i=$((i+1)); done | head -n 2; "
                       "echo after",
                       kPosix);
    EXPECT_EQ(r.out, "y\n0\n1\nafter\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
} // namespace kivosh
