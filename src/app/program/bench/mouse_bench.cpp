// Mouse reports of kivoterm beside xterm's, under one private Xvfb in the same run: the time
// from a click injected through the X server (XTest) to its reports reaching the program (a
// shell in raw mode with any-event tracking in SGR form, copying its input into a pipe the bench
// reads), and for 1,000 pointer motions between two cells the time until the last report
// arrived (mode 1003, four runs each); kivoterm with its session host and with the sessions
// in its own process, each also with drag_selects off (the press reported as it comes, not
// held back until the release); with KIVO_BENCH_BASELINE naming another build's kivoterm, that
// one beside each kivoterm row; with the clicks, the processor time, the write calls, the
// system calls and the context switches of the window's process per click. Every window is open for
// the whole run, one on top of the other, and the clicks and motions go to each in turn, a few at a
// time over several rounds (every other one in the reverse order), so that a change in the
// machine's load meets every program alike. A click is counted until its release's report came: a
// kivoterm that holds a plain press back sends both reports at the release, which xterm sends its
// own as well, so the press's first byte alone would compare a press with a release; that figure is
// printed too. Each kivoterm has a home of its own, so no two share a session host. Prints the
// medians, the counts and the ratios.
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

#include "src/app/program/bench/bench_syscalls.h"
#include "src/app/program/bench/bench_x.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::median;
using kivo_bench::ms_since;
constexpr int rounds = 6, clicks_per_round = 7, motions = 1000, motion_rounds = 4;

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

// The milliseconds from `since` to a click's first bytes and to its release's report (an SGR
// report ending in "m"); -1 for what did not come within ms.
struct Click_Times {
    double first = -1, whole = -1;
};

Click_Times click_reports(int fd, Clock::time_point since, double ms) {
    Click_Times t;
    char buf[4096];
    for (;;) {
        double left = ms - ms_since(since);
        if (left <= 0) return t;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, (int)std::max(1.0, left)) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        double at = ms_since(since);
        if (t.first < 0) t.first = at;
        if (std::find(buf, buf + n, 'm') != buf + n) {
            t.whole = at;
            return t;
        }
    }
}

struct Subject {
    const char* name;
    std::vector<std::string> argv; // then the program
    std::string home;              // KIVOTERM_HOME for this one; empty: the run's
};

// A subject's window, open for the whole run, and what was measured of it.
struct Live {
    pid_t pid = -1;
    ::Window win = 0;
    int fd = -1;
    int ax = 0, ay = 0, bx = 0; // the two cells clicked in turn, in root coordinates
    std::vector<double> first, whole;
    // Per click, the processor time of the window's process (all its threads, the session
    // host's not counted), its write calls, system calls and context switches, from the press
    // until its release's report came.
    std::vector<double> cpu_us, writes, calls, switches;
    std::vector<double> motion_ms; // each motion run's first motion to its last report
    int64_t reports = -1;          // the fewest motion reports that came in a run
};

struct Figures {
    double first_ms = -1;  // median, click to the first byte of its reports
    double click_ms = -1;  // median, click to its release's report
    double motion_ms = -1; // median of the runs
    double cpu_us = -1, writes = -1, calls = -1, switches = -1; // medians per click
    int64_t reports = 0;
};

// Starts the subject with its program's input going into a pipe of its own; a Live without a
// window when it showed none.
Live start(Display* d, const Subject& s, const std::string& fifo) {
    Live l;
    if (mkfifo(fifo.c_str(), 0600) != 0) return l;
    l.fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (l.fd < 0) return l;
    // The program's side: raw, any-event tracking in SGR form, its input into the pipe.
    std::vector<std::string> argv = s.argv;
    for (const char* a :
         {"/bin/sh", "-c", "stty raw -echo; printf '\\033[?1003;1006h'; exec cat > \"$0\""})
        argv.push_back(a);
    argv.push_back(fifo);
    l.pid = kivo_bench::spawn_in_home(argv, s.home);
    l.win = kivo_bench::window_wait(d, l.pid);
    if (!l.win) return l;
    XMoveResizeWindow(d, l.win, 0, 0, 960, 600);
    XSync(d, False);
    read_for(l.fd, 3000); // start-up settles
    return l;
}

// Brings the window on top and the pointer over its first cell, and lets it settle.
void bring_up(Display* d, Live& l) {
    XRaiseWindow(d, l.win);
    XSync(d, False);
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(d, l.win, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    l.ax = rx + 480, l.ay = ry + 300, l.bx = l.ax + 40;
    XTestFakeMotionEvent(d, -1, l.ax, l.ay, CurrentTime);
    XSync(d, False);
    read_for(l.fd, 300);
}

void clicks(Display* d, Live& l, int n) {
    bring_up(d, l);
    for (int i = 0; i < n; ++i) {
        // Each click on the other cell, so that none is the second of a double click; the
        // motion's report is read first.
        XTestFakeMotionEvent(d, -1, i % 2 ? l.ax : l.bx, l.ay, CurrentTime);
        XFlush(d);
        read_for(l.fd, 100);
        const kivo_bench::Kernel_Counts counts(l.pid);
        const int64_t n0 = counts.calls(), x0 = counts.switches();
        const int64_t p0 = kivo_bench::cpu_ns(l.pid, true), w0 = kivo_bench::write_calls(l.pid);
        auto c0 = Clock::now();
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
        Click_Times t = click_reports(l.fd, c0, 2000);
        if (t.first >= 0) l.first.push_back(t.first);
        if (t.whole >= 0) l.whole.push_back(t.whole);
        const int64_t p1 = kivo_bench::cpu_ns(l.pid, true), w1 = kivo_bench::write_calls(l.pid);
        if (t.whole >= 0 && p0 >= 0 && p1 >= p0) l.cpu_us.push_back((double)(p1 - p0) / 1000.0);
        if (t.whole >= 0 && w0 >= 0 && w1 >= w0) l.writes.push_back((double)(w1 - w0));
        const int64_t n1 = counts.calls(), x1 = counts.switches();
        if (t.whole >= 0 && n0 >= 0 && n1 >= n0) l.calls.push_back((double)(n1 - n0));
        if (t.whole >= 0 && x0 >= 0 && x1 >= x0) l.switches.push_back((double)(x1 - x0));
        read_for(l.fd, 100);
    }
}

// Motions back and forth between two cells; the last report ends the count.
void motion_run(Display* d, Live& l) {
    bring_up(d, l);
    std::string got;
    auto m0 = Clock::now();
    for (int i = 0; i < motions; ++i)
        XTestFakeMotionEvent(d, -1, i % 2 ? l.ax : l.bx, l.ay, CurrentTime);
    XFlush(d);
    char buf[65536];
    double last = -1;
    for (;;) {
        pollfd pf{l.fd, POLLIN, 0};
        if (poll(&pf, 1, 1000) <= 0) break; // a second without reports: the end
        ssize_t n = read(l.fd, buf, sizeof buf);
        if (n <= 0) continue;
        got.append(buf, (size_t)n);
        last = ms_since(m0);
        if ((int64_t)std::count(got.begin(), got.end(), 'M') >= motions) break;
    }
    int64_t came = (int64_t)std::count(got.begin(), got.end(), 'M');
    l.reports = l.reports < 0 ? came : std::min(l.reports, came);
    if (last >= 0) l.motion_ms.push_back(last);
}

Figures figures_of(const Live& l) {
    Figures f;
    const int enough = rounds * clicks_per_round / 2;
    if ((int)l.first.size() >= enough) f.first_ms = median(l.first);
    if ((int)l.whole.size() >= enough) f.click_ms = median(l.whole);
    if (!l.motion_ms.empty()) f.motion_ms = median(l.motion_ms);
    if ((int)l.cpu_us.size() >= enough) f.cpu_us = median(l.cpu_us);
    if ((int)l.writes.size() >= enough) f.writes = median(l.writes);
    if ((int)l.calls.size() >= enough) f.calls = median(l.calls);
    if ((int)l.switches.size() >= enough) f.switches = median(l.switches);
    f.reports = std::max<int64_t>(l.reports, 0);
    return f;
}

void stop(Live& l) {
    if (l.pid > 0) {
        kill(l.pid, SIGTERM);
        waitpid(l.pid, nullptr, 0);
    }
    if (l.fd >= 0) close(l.fd);
}

} // namespace

int main() {
    kivo_bench::X_Run x_run("1920x1080x24");
    if (!kivo_bench::x_run_start(x_run, "mouse_bench", "/tmp/kivoterm-bench-XXXXXX")) return 1;
    Display* d = x_run.d;
    const std::string& home = x_run.home;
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
    // By default a plain click is held back until its release (it may become a drag that
    // selects); without that the press is reported as it comes, as xterm does.
    const char* no_drag = "drag_selects = off\n";
    enum Row {
        Hosted,
        Hosted_Base,
        Own,
        Own_Base,
        No_Drag,
        No_Drag_Base,
        Own_No_Drag,
        Own_No_Drag_Base,
        Xterm,
        Row_Count
    };
    std::vector<Subject> subjects(Row_Count);
    auto kivo = [&](const std::string& program, bool own, const char* more = "") {
        if (program.empty()) return Subject{"", {}, ""};
        return Subject{"kivoterm", {program, "--fresh", "-e"}, home_for(own, more)};
    };
    subjects[Hosted] = kivo(kivoterm, false);
    subjects[Hosted_Base] = kivo(baseline, false);
    subjects[Own] = kivo(kivoterm, true);
    subjects[Own_Base] = kivo(baseline, true);
    subjects[No_Drag] = kivo(kivoterm, false, no_drag);
    subjects[No_Drag_Base] = kivo(baseline, false, no_drag);
    subjects[Own_No_Drag] = kivo(kivoterm, true, no_drag);
    subjects[Own_No_Drag_Base] = kivo(baseline, true, no_drag);
    subjects[Xterm] = Subject{"xterm", {"xterm", "-e"}, ""};
    std::vector<Live> live(Row_Count);
    for (int r = 0; r < Row_Count; ++r)
        if (!subjects[r].argv.empty())
            live[r] = start(d, subjects[r], home + "/reports" + std::to_string(r));
    // The rounds, each starting one window further on and every other one going the other way,
    // so that a kivoterm and its baseline, always neighbours, are as often one as the other
    // first (the one measured second was favoured: the same build in both gave 8.76 ms
    // against 8.48 for the motions).
    auto in_turn = [](int round, int k) {
        int at = (round + k) % Row_Count;
        return round % 2 ? Row_Count - 1 - at : at;
    };
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < Row_Count; ++k) {
            Live& l = live[in_turn(round, k)];
            if (l.win) clicks(d, l, clicks_per_round);
        }
    for (int round = 0; round < motion_rounds; ++round)
        for (int k = 0; k < Row_Count; ++k) {
            Live& l = live[in_turn(round, k)];
            if (l.win) motion_run(d, l);
        }
    std::vector<Figures> f(Row_Count);
    for (int r = 0; r < Row_Count; ++r) {
        f[r] = figures_of(live[r]);
        stop(live[r]);
    }
    const Figures& xt = f[Xterm];
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    auto line = [&](const char* label, double a, double x, double b) {
        std::printf("%-48s %10.2f %10.2f %10.2f %10.2f\n", label, a, x, ratio(a, x), b);
    };
    const std::string of_clicks = " (median of " + std::to_string(rounds * clicks_per_round) + ")";
    const std::string of_runs = " (median of " + std::to_string(motion_rounds) + ")";
    auto rows = [&](const Figures& k, const Figures& b, bool motion) {
        line(("click to its release's report" + of_clicks).c_str(), k.click_ms, xt.click_ms,
             b.click_ms);
        line(("click to its first report byte" + of_clicks).c_str(), k.first_ms, xt.first_ms,
             b.first_ms);
        line("  the window's processor time per click (us)", k.cpu_us, xt.cpu_us, b.cpu_us);
        line("  the window's write calls per click", k.writes, xt.writes, b.writes);
        line("  the window's system calls per click", k.calls, xt.calls, b.calls);
        line("  the window's context switches per click", k.switches, xt.switches, b.switches);
        if (!motion) return;
        line(("1,000 motions to the last report" + of_runs).c_str(), k.motion_ms, xt.motion_ms,
             b.motion_ms);
        std::printf("%-48s %10lld %10lld %10s %10lld\n", "motion reports that came (fewest)",
                    (long long)k.reports, (long long)xt.reports, "", (long long)b.reports);
    };
    std::printf("%-48s %10s %10s %10s %10s\n", "mouse reports, 960 x 600 (ms)", "kivoterm", "xterm",
                "/ xterm", "baseline");
    rows(f[Hosted], f[Hosted_Base], true);
    std::printf("without the session host (sessions_host off):\n");
    rows(f[Own], f[Own_Base], true);
    std::printf("with the session host and drag_selects off (the press not held back):\n");
    rows(f[No_Drag], f[No_Drag_Base], false);
    std::printf("without the session host and with drag_selects off:\n");
    rows(f[Own_No_Drag], f[Own_No_Drag_Base], false);
    for (const std::string& h : made) kivo_bench::stop_hosts_of(h);
    std::system(("rm -rf '" + home + "'").c_str());
    return 0;
}
