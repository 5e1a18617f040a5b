// The processor share of an idle window with each scene behind its splits, beside the same window
// with no scene and beside xterm, under one private Xvfb in the same run: kivoterm with one split
// of /bin/sh is started with the scene on, left 4 s to settle and then measured over 10 s (the
// window's process and its session host, all threads), on the renderer it picks by itself and on
// the CPU renderer. Then the same with the window covered by an xterm stacked over the whole
// screen, and with the window unmapped (as on another workspace), where nobody sees the scene.
// Goal: each under 5% of a core.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "src/app/program/bench/bench_proc.h"
#include "src/app/program/test/xvfb.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::cpu_ns;
using kivo_bench::ms_since;

constexpr int settle_seconds = 4, idle_seconds = 10;

// The share of one core that the processes used over the span.
double share(const std::vector<pid_t>& pids, int seconds) {
    auto sum = [&] {
        int64_t t = 0;
        for (pid_t p : pids) t += std::max<int64_t>(0, cpu_ns(p, true));
        return t;
    };
    const int64_t a = sum();
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return (double)(sum() - a) / (ms_since(t0) * 1e6);
}

struct Case {
    const char* name;
    const char* settings;
};

enum class Seen { Shown, Covered, Unmapped };

double idle_of(const std::string& root, int n, const Case& c, bool cpu, Seen seen) {
    const std::string home = kivo_bench::home_with_settings(
        root, n, false, (std::string("shell = /bin/sh\nblink_ms = 0\n") + c.settings).c_str());
    if (cpu) setenv("KIVOTERM_CPU", "1", 1);
    else unsetenv("KIVOTERM_CPU");
    pid_t window = kivo_bench::spawn_in_home({KIVO_BIN_DIR "/kivoterm", "--fresh"}, home);
    std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
    // Covered by a window over the whole screen (no window manager: the one mapped last is on top).
    pid_t cover = -1;
    if (seen == Seen::Covered) {
        cover = kivo_bench::spawn({"xterm", "-geometry", "400x120+0+0", "-e", "/bin/sh"});
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // Unmapped, as window managers leave the windows of another workspace.
    if (seen == Seen::Unmapped)
        (void)std::system(("xdotool windowunmap $(xdotool search --pid " + std::to_string(window) +
                           " | head -n 1) >/dev/null 2>&1")
                              .c_str());
    std::vector<pid_t> pids = {window};
    for (pid_t h : kivo_bench::hosts_of(home)) pids.push_back(h);
    const double s = share(pids, idle_seconds);
    if (cover > 0) {
        kill(cover, SIGTERM);
        waitpid(cover, nullptr, 0);
    }
    kill(window, SIGTERM);
    waitpid(window, nullptr, 0);
    kivo_bench::stop_hosts_of(home);
    return s;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/kivo-scenes-idle-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    kivo_test::Xvfb x;
    if (x.display.empty()) {
        std::printf("scenes_idle_bench: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("KIVO_TEST", "1", 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("PS1", "$ ", 1);
    setenv("KIVOTERM_PLANETARIUM_MAPS", "/nonexistent-maps", 1);
    const Case cases[] = {{"no scene", ""},
                          {"deep sea", "deep_sea = on\n"},
                          {"planetarium", "planetarium = on\n"},
                          {"black hole", "black_hole = on\n"}};
    std::printf("an idle window (one split of /bin/sh) over %d s, %% of one core, window and "
                "session host (goal: under 5%%); load %.40s",
                idle_seconds, kivo_bench::shell_out("cut -d' ' -f1-3 /proc/loadavg").c_str());
    // xterm idle in the same server, the reference.
    {
        pid_t xt = kivo_bench::spawn({"xterm", "-e", "/bin/sh"});
        std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
        std::printf("  %-14s %10.2f%%\n", "xterm", share({xt}, idle_seconds) * 100);
        kill(xt, SIGTERM);
        waitpid(xt, nullptr, 0);
    }
    std::printf("  %-14s %12s %12s %14s %14s\n", "", "own choice", "CPU renderer", "CPU, covered",
                "CPU, unmapped");
    int n = 0;
    for (const Case& c : cases) {
        const double own = idle_of(root, n++, c, false, Seen::Shown);
        const double cpu = idle_of(root, n++, c, true, Seen::Shown);
        const double covered = idle_of(root, n++, c, true, Seen::Covered);
        const double hidden = idle_of(root, n++, c, true, Seen::Unmapped);
        std::printf("  %-14s %11.2f%% %11.2f%% %13.2f%% %13.2f%%\n", c.name, own * 100, cpu * 100,
                    covered * 100, hidden * 100);
    }
    (void)std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
