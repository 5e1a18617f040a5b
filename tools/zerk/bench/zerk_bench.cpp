// Runs each benchmark script with zerk, Lua 5.4 and python3 in turns, several rounds, and prints
// the best CPU time of each beside zerk's with the ratios (above 1: zerk is faster). The scripts
// stand beside this file: <name>.zk, <name>.lua and <name>.py, doing the same work. zerk's
// output must equal python's (both write floats as their shortest round-trip form).
// ZERK_BENCH_ROUNDS sets the rounds (5); ZERK_BENCH=name runs only the matching benchmarks.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = -1; // user + system CPU time; -1 when the program failed to run
    std::string out;
};

Run run_once(const std::vector<std::string>& argv) {
    Run r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    r.seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return r;
}

} // namespace

int main() {
    const char* names[] = {"fib", "binary_trees", "nbody", "spectral_norm", "string_building"};
    int rounds = 5;
    if (const char* r = std::getenv("ZERK_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
    const char* only = std::getenv("ZERK_BENCH");
    std::string dir = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/bench/";
    std::string zerk = std::string(KIVO_BIN_DIR) + "/zerk";
    int status = 0;
    std::printf("%-16s %9s %9s %9s %10s %10s\n", "benchmark", "zerk s", "lua5.4 s", "python3 s",
                "lua/zerk", "python/zerk");
    for (const char* name : names) {
        if (only && *only && !std::strstr(name, only)) continue;
        std::vector<std::vector<std::string>> cmds = {
            {zerk, dir + name + ".zk"},
            {"lua5.4", dir + name + ".lua"},
            {"/usr/bin/python3", dir + name + ".py"},
        };
        double best[3] = {-1, -1, -1};
        std::string outs[3];
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                Run r = run_once(cmds[static_cast<size_t>(k)]);
                if (r.seconds < 0) continue;
                if (best[k] < 0 || r.seconds < best[k]) best[k] = r.seconds;
                outs[k] = r.out;
            }
        }
        std::printf("%-16s %9.3f %9.3f %9.3f %10.2f %10.2f\n", name, best[0], best[1], best[2],
                    best[0] > 0 && best[1] > 0 ? best[1] / best[0] : 0.0,
                    best[0] > 0 && best[2] > 0 ? best[2] / best[0] : 0.0);
        if (best[0] < 0) {
            std::printf("  zerk failed to run %s\n", name);
            status = 1;
        } else if (best[2] >= 0 && outs[0] != outs[2]) {
            std::printf("  zerk's output differs from python's:\n%s---\n%s", outs[0].c_str(),
                        outs[2].c_str());
            status = 1;
        }
        std::fflush(stdout);
    }
    return status;
}
