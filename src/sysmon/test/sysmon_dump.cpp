// Prints the process table of this machine as the sampler sees it, one row a line
// ("pid state rss_kib cpu name"), after two full samples WAIT milliseconds apart (argument 1,
// default 1000). Driven by src/sysmon/test/against_ps_test.py.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "src/sysmon/sysmon.h"

int main(int argc, char** argv) {
    long wait_ms = argc > 1 ? std::atol(argv[1]) : 1000;
    sysmon::Sampler s;
    sysmon::sample(s, true);
    timespec ts{wait_ms / 1000, (wait_ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
    sysmon::Sample out = sysmon::sample(s, true);
    for (const sysmon::Proc_Row& r : out.procs)
        std::printf("%lld %c %lld %.2f %s\n", (long long)r.pid, r.state, (long long)(r.mem / 1024),
                    (double)r.cpu, r.name.c_str());
    std::printf("cpus %lld\n", (long long)s.cpu_count);
    return 0;
}
