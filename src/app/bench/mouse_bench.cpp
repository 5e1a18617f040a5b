// Mouse reports of kivoterm beside xterm's, under one private Xvfb in the same run: the time
// from a click injected through the X server (XTest) to the report's first byte reaching
// the program (a shell in raw mode with any-event tracking in SGR form, copying its input into
// a pipe the bench reads), and for 1,000 pointer motions between two cells the time until the
// last report arrived; kivoterm once with its session host and once with the sessions in its own
// process; with KIVO_BENCH_BASELINE naming another build's kivoterm, that one after each kivoterm
// row, and the click once more with drag_selects off (the press reported as it comes, not held
// back until the release). Each kivoterm has a home of its own, so no two share a session host.
// Prints the medians, the counts and the ratios.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "src/app/bench/bench_x.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::median;
using kivo_bench::ms_since;
constexpr int clicks = 40, motions = 1000;

// Reads what is in the pipe within ms; the bytes read.
std::string read_for(int fd, double ms) {
    std::string out;
    auto t0 = Clock::now();
    char buf[65536];
    for (;;) {
        double left = ms - ms_since(t0);
        if (left <= 0) return out;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, (int)std::max(1.0, left)) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) out.append(buf, (size_t)n);
        else if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits for the first bytes; the milliseconds until they came, -1 after ms without any.
double first_bytes(int fd, Clock::time_point since, double ms) {
    char buf[4096];
    for (;;) {
        double left = ms - ms_since(since);
        if (left <= 0) return -1;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, (int)std::max(1.0, left)) <= 0) continue;
        if (read(fd, buf, sizeof buf) > 0) return ms_since(since);
    }
}

struct Subject {
    const char* name;
    std::vector<std::string> argv; // then the program
    std::string home;              // KIVOTERM_HOME for this one; empty: the run's
};

struct Figures {
    double click_ms = -1;  // median, press to the report's first byte
    double motion_ms = -1; // first motion to the last report
    int64_t reports = 0;   // motion reports that came
};

Figures measure(Display* d, const Subject& s, const std::string& fifo) {
    Figures f;
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return f;
    // The program's side: raw, any-event tracking in SGR form, its input into the pipe.
    std::vector<std::string> argv = s.argv;
    for (const char* a :
         {"/bin/sh", "-c", "stty raw -echo; printf '\\033[?1003;1006h'; exec cat > \"$0\""})
        argv.push_back(a);
    argv.push_back(fifo);
    pid_t pid = kivo_bench::spawn_in_home(argv, s.home);
    ::Window win = kivo_bench::window_wait(d, pid);
    if (win) {
        XResizeWindow(d, win, 960, 600);
        XSync(d, False);
        read_for(fd, 3000); // start-up settles
        int rx = 0, ry = 0;
        ::Window child;
        XTranslateCoordinates(d, win, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
        int ax = rx + 480, ay = ry + 300, bx = ax + 40;
        XTestFakeMotionEvent(d, -1, ax, ay, CurrentTime);
        XSync(d, False);
        read_for(fd, 300);
        std::vector<double> times;
        for (int i = 0; i < clicks; ++i) {
            // Each click on the other cell, so that none is the second of a double click;
            // the motion's report is read first.
            XTestFakeMotionEvent(d, -1, i % 2 ? ax : bx, ay, CurrentTime);
            XFlush(d);
            read_for(fd, 100);
            auto c0 = Clock::now();
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
            XFlush(d);
            double ms = first_bytes(fd, c0, 2000);
            if (ms >= 0) times.push_back(ms);
            read_for(fd, 100);
        }
        f.click_ms = (int)times.size() >= clicks / 2 ? median(times) : -1;
        // Motions back and forth between two cells; the last report ends the count.
        std::string got;
        auto m0 = Clock::now();
        for (int i = 0; i < motions; ++i)
            XTestFakeMotionEvent(d, -1, i % 2 ? ax : bx, ay, CurrentTime);
        XFlush(d);
        double last = -1;
        char buf[65536];
        for (;;) {
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, 1000) <= 0) break; // a second without reports: the end
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) continue;
            got.append(buf, (size_t)n);
            last = ms_since(m0);
            if ((int64_t)std::count(got.begin(), got.end(), 'M') >= motions) break;
        }
        f.reports = (int64_t)std::count(got.begin(), got.end(), 'M');
        f.motion_ms = last;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(fd);
    return f;
}

} // namespace

int main() {
    kivo_bench::X_Run x_run("1920x1080x24");
    if (!kivo_bench::x_run_start(x_run, "mouse_bench", "/tmp/kivoterm-bench-XXXXXX")) return 1;
    Display* d = x_run.d;
    const std::string& home = x_run.home;
    std::string fifo = home + "/reports";
    if (mkfifo(fifo.c_str(), 0600) != 0) return 1;
    const std::string kivoterm = KIVO_BIN_DIR "/kivoterm";
    const char* base_env = std::getenv("KIVO_BENCH_BASELINE");
    const std::string baseline = base_env ? base_env : "";
    // The "own" homes keep the sessions in the window's process, without the session host.
    int homes = 0;
    std::vector<std::string> made;
    auto home_for = [&](bool own, const char* more = "") {
        made.push_back(kivo_bench::home_with_settings(home, homes++, own, more));
        return made.back();
    };
    auto run = [&](const std::string& program, bool own, const char* more = "") {
        if (program.empty()) return Figures{};
        return measure(d, {"kivoterm", {program, "--fresh", "-e"}, home_for(own, more)}, fifo);
    };
    Figures k = run(kivoterm, false);
    Figures kb = run(baseline, false);
    Figures own = run(kivoterm, true);
    Figures ownb = run(baseline, true);
    // By default a plain click is held back until its release (it may become a drag that
    // selects); without that the press is reported as it comes, as xterm does.
    const char* no_drag = "drag_selects = off\n";
    Figures nd = run(kivoterm, false, no_drag);
    Figures ndb = run(baseline, false, no_drag);
    Figures xt = measure(d, {"xterm", {"xterm", "-e"}, ""}, fifo);
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    auto line = [&](const char* label, double a, double x, double b) {
        std::printf("%-48s %10.2f %10.2f %10.2f %10.2f\n", label, a, x, ratio(a, x), b);
    };
    std::printf("%-48s %10s %10s %10s %10s\n", "mouse reports, 960 x 600 (ms)", "kivoterm", "xterm",
                "/ xterm", "baseline");
    line("click to report (median of 40)", k.click_ms, xt.click_ms, kb.click_ms);
    line("1,000 motions to the last report (mode 1003)", k.motion_ms, xt.motion_ms, kb.motion_ms);
    std::printf("%-48s %10lld %10lld %10s %10lld\n", "motion reports that came",
                (long long)k.reports, (long long)xt.reports, "", (long long)kb.reports);
    std::printf("without the session host (sessions_host off):\n");
    line("click to report (median of 40)", own.click_ms, xt.click_ms, ownb.click_ms);
    line("1,000 motions to the last report (mode 1003)", own.motion_ms, xt.motion_ms,
         ownb.motion_ms);
    std::printf("with the session host and drag_selects off (the press not held back):\n");
    line("click to report (median of 40)", nd.click_ms, xt.click_ms, ndb.click_ms);
    for (const std::string& h : made) kivo_bench::stop_hosts_of(h);
    std::system(("rm -rf '" + home + "'").c_str());
    return 0;
}
