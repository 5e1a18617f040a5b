// Scrolling with the wheel under one private Xvfb in the same run: kivoterm's synthetic wheel
// test (720 ticks on the CPU renderer) with its frame count and the largest gap between two
// drawn frames beside the goal of 1.5 display intervals; then the processor time a window
// spends on 720 wheel notches (360 up, 360 down, injected through XTest 8 ms apart) over 6,000
// lines of scroll-back, kivoterm (with its session host, and with the sessions in its own
// process) beside xterm for the same notches.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "src/app/program/bench/bench_x.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::cpu_ms;
using kivo_bench::file_text;
using kivo_bench::ms_since;
using kivo_bench::spawn;

constexpr int notches = 720;
constexpr double display_interval_ms = 1000.0 / 60;

struct Synthetic {
    std::string line; // the report's line
    int64_t frames = 0;
    double worst_gap_ms = -1;
};

// The wheel test with its dump: the frames' times are the dump's samples.
Synthetic synthetic(const std::string& kivoterm, const std::string& home) {
    Synthetic s;
    const std::string report = home + "/wheel.report", dump = home + "/wheel.dump";
    setenv("KIVOTERM_WHEEL_DUMP", dump.c_str(), 1);
    pid_t pid = spawn({kivoterm, "--fresh", "--wheel-test", "--report", report, "-e", "/bin/sh",
                       "-c", "seq 1 6000; sleep 30"});
    unsetenv("KIVOTERM_WHEEL_DUMP");
    auto t0 = Clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (ms_since(t0) > 90000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string r = file_text(report);
    size_t at_line = r.find("wheel test");
    if (at_line != std::string::npos) s.line = r.substr(at_line, r.find('\n', at_line) - at_line);
    std::string d = file_text(dump);
    double last = -1;
    for (size_t at = 0; at < d.size();) {
        size_t nl = d.find('\n', at);
        std::string l = d.substr(at, nl - at);
        at = nl == std::string::npos ? d.size() : nl + 1;
        // One sample per drawn frame: "# t shown S ideal I" (the header line also names
        // "shown", but has no time).
        if (l.size() < 3 || l.compare(0, 2, "# ") != 0 || !std::isdigit((unsigned char)l[2]) ||
            l.find(" shown ") == std::string::npos)
            continue;
        double t = std::atof(l.c_str() + 2) * 1000;
        if (last >= 0) s.worst_gap_ms = std::max(s.worst_gap_ms, t - last);
        last = t;
        ++s.frames;
    }
    return s;
}

struct Notch_Figures {
    double cpu_ms = -1, wall_ms = -1;
};

// Processor time of the window (and its session hosts) over the notches, from the first one
// until a second after the last.
Notch_Figures notches_cpu(Display* d, std::vector<std::string> argv, const std::string& home) {
    Notch_Figures f;
    argv.insert(argv.end(), {"/bin/sh", "-c", "seq 1 6000; exec sleep 600"});
    pid_t pid = spawn(argv);
    ::Window win = kivo_bench::window_wait(d, pid);
    if (win) {
        XResizeWindow(d, win, 960, 600);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::seconds(3)); // the output is in, drawn
        int rx = 0, ry = 0;
        ::Window child;
        XTranslateCoordinates(d, win, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
        XTestFakeMotionEvent(d, -1, rx + 480, ry + 300, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The session hosts' processor time counts for the window.
        std::vector<pid_t> procs = {pid};
        for (pid_t h : kivo_bench::hosts_of(home)) procs.push_back(h);
        auto total = [&] {
            double sum = 0;
            for (pid_t p : procs) sum += std::max(cpu_ms(p), 0.0);
            return sum;
        };
        const double before = total();
        auto n0 = Clock::now();
        for (int i = 0; i < notches; ++i) {
            unsigned button = i < notches / 2 ? 4 : 5;
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XTestFakeButtonEvent(d, button, False, CurrentTime);
            XFlush(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the last glide ends
        f.wall_ms = ms_since(n0);
        f.cpu_ms = total() - before;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    kivo_bench::stop_hosts_of(home);
    return f;
}

} // namespace

int main() {
    kivo_bench::X_Run run("1920x1080x24");
    if (!kivo_bench::x_run_start(run, "wheel_bench", "/tmp/kivoterm-wheel-XXXXXX")) return 1;
    Display* d = run.d;
    const std::string& home = run.home;
    const std::string kivoterm = KIVO_BIN_DIR "/kivoterm";
    Synthetic s = synthetic(kivoterm, home);
    kivo_bench::stop_hosts_of(home);
    std::printf("synthetic wheel test (720 ticks, CPU renderer)\n  %s\n", s.line.c_str());
    std::printf("  %lld frames drawn, largest gap between frames %.1f ms; goal at most %.1f ms "
                "(1.5 display intervals at 60 Hz): %s\n",
                (long long)s.frames, s.worst_gap_ms, 1.5 * display_interval_ms,
                s.worst_gap_ms >= 0 && s.worst_gap_ms <= 1.5 * display_interval_ms ? "met"
                                                                                   : "not met");
    Notch_Figures k = notches_cpu(d, {kivoterm, "--fresh", "-e"}, home);
    std::string rc_dir = home + "/config";
    mkdir(rc_dir.c_str(), 0700);
    if (FILE* rc = std::fopen((rc_dir + "/kivorc").c_str(), "w")) {
        std::fputs("sessions_host = off\n", rc);
        std::fclose(rc);
    }
    Notch_Figures own = notches_cpu(d, {kivoterm, "--fresh", "-e"}, home);
    Notch_Figures xt = notches_cpu(d, {"xterm", "-sl", "10000", "-e"}, home);
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf("%-50s %10s %10s %10s\n", "720 wheel notches over 6,000 lines, 960 x 600",
                "kivoterm", "xterm", "/ xterm");
    std::printf("%-50s %10.0f %10.0f %10.2f\n", "processor time (ms), with the session host",
                k.cpu_ms, xt.cpu_ms, ratio(k.cpu_ms, xt.cpu_ms));
    std::printf("%-50s %10.0f %10.0f %10.2f\n", "processor time (ms), sessions in-process",
                own.cpu_ms, xt.cpu_ms, ratio(own.cpu_ms, xt.cpu_ms));
    std::printf("%-50s %10.0f %10.0f\n", "wall time of the notches and a second (ms)", k.wall_ms,
                xt.wall_ms);
    return 0;
}
