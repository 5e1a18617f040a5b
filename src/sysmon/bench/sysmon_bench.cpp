// One sampling pass over this machine with 2,000 `sleep` children beside procps's
// `ps -e -o pid,stat,rss,pcpu,comm` and `top -b -n1` in the same run, and the sampler's own
// processor time per pass turned into its share of a core at the two-second period.
// Run with scripts/bench (bench profile).
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/clock.h"
#include "src/sysmon/sysmon.h"

extern char** environ;

namespace {

// The calling thread's user and system processor time, in milliseconds.
void thread_times(double& user, double& sys) {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    user = (double)u.ru_utime.tv_sec * 1e3 + (double)u.ru_utime.tv_usec / 1e3;
    sys = (double)u.ru_stime.tv_sec * 1e3 + (double)u.ru_stime.tv_usec / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of one run of a command with its output thrown away, in milliseconds.
double run_ms(const char* cmd) {
    int64_t t0 = base::monotonic_ns();
    if (std::system(cmd) != 0) return -1;
    return (double)(base::monotonic_ns() - t0) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    int children = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::vector<pid_t> kids;
    char* sleep_argv[] = {(char*)"sleep", (char*)"600", nullptr};
    for (int i = 0; i < children; ++i) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sleep", nullptr, nullptr, sleep_argv, environ) != 0) break;
        kids.push_back(pid);
    }
    usleep(300000);
    sysmon::Sampler s;
    sysmon::Sample warm = sysmon::sample(s, true);
    std::vector<double> full_ms, full_cpu, light_cpu, ps_ms, top_ms, user_ms, sys_ms;
    size_t procs = 0;
    for (int round = 0; round < 7; ++round) {
        double u0, s0, u1, s1;
        thread_times(u0, s0);
        int64_t c0 = base::thread_cpu_ns(), t0 = base::monotonic_ns();
        sysmon::Sample a = sysmon::sample(s, true);
        int64_t t1 = base::monotonic_ns(), c1 = base::thread_cpu_ns();
        thread_times(u1, s1);
        user_ms.push_back(u1 - u0);
        sys_ms.push_back(s1 - s0);
        sysmon::Sample b = sysmon::sample(s, false);
        int64_t c2 = base::thread_cpu_ns();
        procs = a.procs.size();
        full_ms.push_back((double)(t1 - t0) / 1e6);
        full_cpu.push_back((double)(c1 - c0) / 1e6);
        light_cpu.push_back((double)(c2 - c1) / 1e6);
        ps_ms.push_back(run_ms("ps -e -o pid,stat,rss,pcpu,comm >/dev/null"));
        top_ms.push_back(run_ms("top -b -n1 >/dev/null"));
    }
    for (pid_t k : kids) kill(k, SIGKILL);
    for (pid_t k : kids) waitpid(k, nullptr, 0);
    double f = median(full_ms), p = median(ps_ms), t = median(top_ms);
    std::printf("processes sampled: %zu (%d sleep children)\n", procs, (int)kids.size());
    std::printf("one full sampling pass: %.2f ms (median of 7)\n", f);
    std::printf("ps -e -o pid,stat,rss,pcpu,comm: %.2f ms   ratio %.2f (goal under 0.5)\n", p,
                f / p);
    std::printf("top -b -n1: %.2f ms   ratio %.2f\n", t, f / t);
    // At the default period one pass runs every 2 s: its processor time over 2 s is its share.
    std::printf("sampler thread, full passes every 2 s: %.3f%% of a core (goal under 1%%)\n",
                median(full_cpu) / 2000 * 100);
    std::printf("  of which in the kernel: %.1f ms, in the sampler: %.1f ms per full pass\n",
                median(sys_ms), median(user_ms));
    std::printf("sampler thread, light passes every 2 s: %.3f%% of a core\n",
                median(light_cpu) / 2000 * 100);
    return 0;
}
