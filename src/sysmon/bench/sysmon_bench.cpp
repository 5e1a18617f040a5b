// One sampling pass over this machine with 2,000 `sleep` children beside procps's
// `ps -e -o pid,stat,rss,pcpu,comm` and `top -b -n1` in the same run, and the sampler's own
// processor time per pass turned into its share of a core at the two-second period, for the
// sampler as it runs (stat files held between passes) and for one that opens each every pass.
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
    // The sampler as it runs (its stat files held between passes) and one that opens and
    // closes every stat file at every pass, side by side.
    sysmon::Sampler held, opened;
    opened.hold_files = false;
    sysmon::sample(held, true);
    sysmon::sample(opened, true);
    struct Figures {
        std::vector<double> wall, cpu, user, sys;
    } fig[2];
    std::vector<double> light_cpu, ps_ms, top_ms;
    size_t procs = 0;
    for (int round = 0; round < 7; ++round) {
        for (int k = 0; k < 2; ++k) {
            sysmon::Sampler& s = k == 0 ? held : opened;
            double u0, s0, u1, s1;
            thread_times(u0, s0);
            int64_t c0 = base::thread_cpu_ns(), t0 = base::monotonic_ns();
            sysmon::Sample a = sysmon::sample(s, true);
            int64_t t1 = base::monotonic_ns(), c1 = base::thread_cpu_ns();
            thread_times(u1, s1);
            fig[k].user.push_back(u1 - u0);
            fig[k].sys.push_back(s1 - s0);
            fig[k].wall.push_back((double)(t1 - t0) / 1e6);
            fig[k].cpu.push_back((double)(c1 - c0) / 1e6);
            procs = a.procs.size();
        }
        int64_t c1 = base::thread_cpu_ns();
        sysmon::Sample b = sysmon::sample(held, false);
        light_cpu.push_back((double)(base::thread_cpu_ns() - c1) / 1e6);
        ps_ms.push_back(run_ms("ps -e -o pid,stat,rss,pcpu,comm >/dev/null"));
        top_ms.push_back(run_ms("top -b -n1 >/dev/null"));
    }
    for (pid_t k : kids) kill(k, SIGKILL);
    for (pid_t k : kids) waitpid(k, nullptr, 0);
    double p = median(ps_ms), t = median(top_ms);
    std::printf("processes sampled: %zu (%d sleep children)\n", procs, (int)kids.size());
    std::printf("ps -e -o pid,stat,rss,pcpu,comm: %.2f ms\ntop -b -n1: %.2f ms\n", p, t);
    const char* names[2] = {"stat files held between passes", "stat files opened every pass"};
    for (int k = 0; k < 2; ++k) {
        double f = median(fig[k].wall);
        std::printf("%s:\n", names[k]);
        std::printf("  one full sampling pass: %.2f ms (median of 7), ps ratio %.2f (goal under "
                    "0.5), top ratio %.2f\n",
                    f, f / p, f / t);
        // At the default period one pass runs every 2 s: its processor time over 2 s is its
        // share.
        std::printf("  sampler thread, full passes every 2 s: %.3f%% of a core (goal under 1%%)\n",
                    median(fig[k].cpu) / 2000 * 100);
        std::printf("  of which in the kernel: %.1f ms, in the sampler: %.1f ms per full pass\n",
                    median(fig[k].sys), median(fig[k].user));
    }
    std::printf("sampler thread, light passes every 2 s: %.3f%% of a core\n",
                median(light_cpu) / 2000 * 100);
    return 0;
}
