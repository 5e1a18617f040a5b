// Helpers of the benchmark programs that time kivotool beside reference programs with
// hyperfine in one run: run a program, time a list of command lines, read the means.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kt_bench {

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

// Runs a program with standard output to /dev/null; its exit status, 1 when it did not exit.
inline int run(std::vector<std::string> args) {
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(cargs[0], cargs.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The mean seconds of each command line (run through bash, output through a pipe), in order;
// empty when hyperfine failed. Commands may end with status 1 (no match).
inline std::vector<double> hyperfine_means(const std::vector<std::string>& cmds, int runs) {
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
    return means(ss.str());
}

} // namespace kt_bench
