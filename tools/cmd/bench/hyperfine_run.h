// Helpers of the benchmark programs that time kivotool beside reference programs with
// hyperfine in one run: run a program, time a list of command lines, read the means.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace kt_bench {

// What a shell command line writes to its standard output.
inline std::string capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The figures named `key` in hyperfine's JSON export, in the order of the commands: "mean"
// (wall seconds), "user" or "system" (mean processor seconds).
inline std::vector<double> json_figures(const std::string& json, const std::string& key) {
    std::vector<double> out;
    std::string name = "\"" + key + "\":";
    size_t at = 0;
    while ((at = json.find(name, at)) != std::string::npos) {
        at += name.size();
        out.push_back(std::strtod(json.c_str() + at, nullptr));
    }
    return out;
}

inline std::vector<double> means(const std::string& json) { return json_figures(json, "mean"); }

// A program's run: its exit status (1 when it did not exit or could not start), wall and
// processor seconds.
struct Run_Result {
    int status = 1;
    double wall = 0, cpu = 0;
    long max_rss_kb = 0; // the child's peak resident memory
};

// Runs a program with standard output to /dev/null, timed.
inline Run_Result run_timed(std::vector<std::string> args) {
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    Run_Result r;
    double start = now();
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(cargs[0], cargs.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {}
    r.wall = now() - start;
    auto secs = [](const timeval& v) { return double(v.tv_sec) + double(v.tv_usec) / 1e6; };
    r.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
    r.max_rss_kb = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return r;
}

// Runs a program with standard output to /dev/null; its exit status.
inline int run(std::vector<std::string> args) { return run_timed(std::move(args)).status; }

// hyperfine's JSON export for the command lines (run through bash, output through a pipe);
// empty when hyperfine failed. Commands may end with status 1 (no match).
inline std::string hyperfine_json(const std::vector<std::string>& cmds, int runs) {
    char json_path[] = "/tmp/kt-bench-XXXXXX";
    int fd = mkstemp(json_path);
    if (fd < 0) return {};
    close(fd);
    std::vector<std::string> args = {
        "hyperfine", "--shell", "bash",    "--warmup", "1",  "--runs",        std::to_string(runs),
        "--output",  "pipe",    "--style", "none",     "-i", "--export-json", json_path};
    args.insert(args.end(), cmds.begin(), cmds.end());
    int rc = run(args);
    std::ifstream in(json_path);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(json_path);
    if (rc != 0) return {};
    return ss.str();
}

// The mean seconds of each command line, in order; empty when hyperfine failed.
inline std::vector<double> hyperfine_means(const std::vector<std::string>& cmds, int runs) {
    return means(hyperfine_json(cmds, runs));
}

// The mean processor seconds (user and system) of each command line, in order.
inline std::vector<double> hyperfine_cpu(const std::vector<std::string>& cmds, int runs) {
    std::string json = hyperfine_json(cmds, runs);
    std::vector<double> user = json_figures(json, "user"), sys = json_figures(json, "system");
    for (size_t i = 0; i < user.size() && i < sys.size(); i++) user[i] += sys[i];
    return user;
}

} // namespace kt_bench
