// ps beside procps ps in one run: `ps -eo pid,comm,rss,pcpu` over the machine with 5,000 extra
// processes started here (children that wait in pause() until the run ends). Printed: mean wall
// seconds of hyperfine runs and the ratio procps/ours (above 1: ours is faster).
// Arguments: [kivotool] [number of processes, default 5000].
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    int count = argc > 2 ? std::atoi(argv[2]) : 5000;
    std::vector<pid_t> kids;
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            pause();
            _exit(0);
        }
        kids.push_back(pid);
    }
    std::printf("ps -eo pid,comm,rss,pcpu with %zu extra processes\n", kids.size());
    std::string args = " -eo pid,comm,rss,pcpu >/dev/null";
    std::vector<double> m = kt_bench::hyperfine_means({tool + " ps" + args, "ps" + args}, 3);
    if (m.size() == 2)
        std::printf("  ours %8.4fs  procps %8.4fs  ratio %6.2fx\n", m[0], m[1], m[1] / m[0]);
    else std::printf("  hyperfine failed\n");
    for (pid_t pid : kids) kill(pid, SIGKILL);
    for (pid_t pid : kids) waitpid(pid, nullptr, 0);
    return 0;
}
