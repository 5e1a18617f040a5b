// date, xargs and bench beside their references in one run (LC_ALL=C):
// - date -f over a million lines of times that find printed for /usr (two formats), under
//   TZ=UTC and Europe/Paris, beside coreutils' date: hyperfine means;
// - xargs -0 -P8 -n100 true over a million names that find printed for /usr, beside findutils'
//   xargs: wall time, and each xargs' own processor time (its children's left out, read from
//   /proc while it is a zombie);
// - bench's own cost: the wall time of `bench --runs 300 -- true` beside `hyperfine -N --runs 300
//   true`, and the medians each reports.
// Printed: figures and ratios reference/ours (above 1: ours is faster). Arguments: [kivotool].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

// Repeats the lines of `text` until there are `count` of them.
std::string repeat_lines(const std::string& text, char end, size_t count) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string l;
    while (std::getline(ss, l, end))
        if (!l.empty()) lines.push_back(l);
    std::string out;
    if (lines.empty()) return out;
    for (size_t i = 0; i < count; i++) {
        out += lines[i % lines.size()];
        out.push_back(end);
    }
    return out;
}

struct Own_Time {
    double wall = 0, own_cpu = 0;
};

// Runs bash -c `cmd` with standard input from `input` and output to /dev/null; the wall time and
// the processor time of the bash process's exec'd program itself (utime and stime of the zombie,
// without its children's).
Own_Time run_own(const std::string& cmd, const std::string& input) {
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    Own_Time r;
    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input.c_str(), O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        execl("/bin/bash", "bash", "-c", ("exec " + cmd).c_str(), (char*)nullptr);
        _exit(127);
    }
    siginfo_t info{};
    waitid(P_PID, pid_t(pid), &info, WEXITED | WNOWAIT);
    r.wall = now() - start;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close_paren = s.rfind(')');
    std::stringstream fields(s.substr(close_paren + 2));
    std::string f;
    std::vector<std::string> v;
    while (fields >> f) v.push_back(f);
    long tick = sysconf(_SC_CLK_TCK);
    if (v.size() > 13) r.own_cpu = double(std::stol(v[11]) + std::stol(v[12])) / double(tick);
    int st;
    waitpid(pid, &st, 0);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    setenv("LC_ALL", "C", 1);
    char dir_tmpl[] = "/tmp/kt-dxb-XXXXXX";
    if (!mkdtemp(dir_tmpl)) return 1;
    std::string dir = dir_tmpl;

    std::string times =
        kt_bench::capture("find /usr -xdev -printf '%TY-%Tm-%Td %TH:%TM:%TS\\n%t\\n' "
                          "2>/dev/null | head -n 400000");
    std::ofstream(dir + "/dates") << repeat_lines(times, '\n', 1000000);
    std::string names = kt_bench::capture("find /usr -xdev -print0 2>/dev/null");
    std::ofstream(dir + "/names") << repeat_lines(names, '\0', 1000000);

    int status = 0;
    std::printf("date -f over 1M lines of find's times; mean wall seconds (hyperfine)\n");
    std::printf("  %-18s %9s %9s %7s\n", "zone", "ours", "coreutils", "ratio");
    for (const char* tz : {"UTC", "Europe/Paris"}) {
        std::string env = std::string("TZ=") + tz + " ";
        std::vector<double> m =
            kt_bench::hyperfine_means({env + tool + " date -f " + dir + "/dates | wc -c",
                                       env + "/usr/bin/date -f " + dir + "/dates | wc -c"},
                                      3);
        if (m.size() < 2) {
            std::printf("  %-18s hyperfine failed\n", tz);
            status = 1;
            continue;
        }
        std::printf("  %-18s %8.3fs %8.3fs %6.2fx\n", tz, m[0], m[1], m[1] / m[0]);
    }

    std::printf("xargs -0 -P8 -n100 true over 1M names; best of 3\n");
    std::printf("  %-18s %9s %9s %7s\n", "figure", "ours", "findutils", "ratio");
    Own_Time best[2] = {{1e9, 1e9}, {1e9, 1e9}};
    const std::string xargs[2] = {tool + " xargs", "/usr/bin/xargs"};
    for (int round = 0; round < 3; round++)
        for (int k = 0; k < 2; k++) {
            Own_Time t = run_own(xargs[k] + " -0 -P8 -n100 true", dir + "/names");
            best[k].wall = std::min(best[k].wall, t.wall);
            best[k].own_cpu = std::min(best[k].own_cpu, t.own_cpu);
        }
    std::printf("  %-18s %8.3fs %8.3fs %6.2fx\n", "wall", best[0].wall, best[1].wall,
                best[1].wall / best[0].wall);
    std::printf("  %-18s %8.3fs %8.3fs %6.2fx\n", "xargs' own cpu", best[0].own_cpu,
                best[1].own_cpu, best[0].own_cpu > 0 ? best[1].own_cpu / best[0].own_cpu : 0.0);

    std::printf("bench's own cost: 300 runs of true, after 3 warm-up runs\n");
    std::string json = dir + "/h.json";
    auto ours = kt_bench::run_timed(
        {tool, "bench", "--runs", "300", "--warmup", "3", "--no-save", "--json", "--", "true"});
    auto hf = kt_bench::run_timed({"hyperfine", "-N", "--runs", "300", "--warmup", "3", "--style",
                                   "none", "--export-json", json, "true"});
    std::string bench_out =
        kt_bench::capture(tool + " bench --runs 300 --warmup 3 --no-save --json -- true");
    double our_median = kt_bench::json_figures(bench_out, "median_ms").empty()
                            ? 0
                            : kt_bench::json_figures(bench_out, "median_ms")[0];
    std::ifstream in(json);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<double> hf_median = kt_bench::json_figures(ss.str(), "median");
    std::printf("  %-18s %8.3fs %8.3fs %6.2fx\n", "whole run", ours.wall, hf.wall,
                hf.wall / ours.wall);
    std::printf("  %-18s %7.3fms %7.3fms\n", "median of true", our_median,
                hf_median.empty() ? 0.0 : hf_median[0] * 1e3);
    std::printf("  (ratio: the reference's figure over ours)\n");
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0) status = 1;
    return status;
}
