// Key-to-screen latency of kivoterm beside xterm's and st's, under one private Xvfb in the same
// run: a
// key press injected through the X server (XTest) into the program's focused window, to the
// first present that changes the window afterwards (seen as a Damage event), with cat echoing
// the key through the pseudo-terminal in both. Measured with one split at 960 x 600 and with
// four splits at 1920 x 1080 (the frame of the bigger window drawn with every key); xterm and st
// at the same two sizes; and kivoterm once more with the session in its own process (without the
// session host). Prints the medians and the ratios.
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
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include "src/app/bench/bench_x.h"
#include "src/app/test/xvfb.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::median;
using kivo_bench::ms_since;
using kivo_bench::spawn;
using kivo_bench::window_of_pid;
constexpr int keys = 40;

// Waits up to ms for a Damage event of the window; true when one came.
bool damage_wait(Display* d, int damage_event, double ms) {
    auto t0 = Clock::now();
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == damage_event + XDamageNotify) return true;
        }
        double left = ms - ms_since(t0);
        if (left <= 0) return false;
        pollfd pf{ConnectionNumber(d), POLLIN, 0};
        poll(&pf, 1, (int)std::max(1.0, left));
    }
}

void drain(Display* d, Damage damage, int damage_event, double quiet_ms) {
    while (damage_wait(d, damage_event, quiet_ms)) XDamageSubtract(d, damage, None, None);
    XDamageSubtract(d, damage, None, None);
}

struct Subject {
    const char* name;
    std::vector<std::string> argv;
    int w, h;
};

// Median milliseconds from a key press to the window's next present; -1 when it did not run.
double key_to_screen(Display* d, int damage_event, const Subject& s) {
    pid_t pid = spawn(s.argv);
    ::Window win = 0;
    auto t0 = Clock::now();
    while (!win && ms_since(t0) < 60000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        win = window_of_pid(d, pid);
    }
    std::vector<double> times;
    if (win) {
        XResizeWindow(d, win, (unsigned)s.w, (unsigned)s.h);
        XSync(d, False);
        Damage damage = XDamageCreate(d, win, XDamageReportNonEmpty);
        // Start-up and the resize settle: the program draws nothing for a while.
        drain(d, damage, damage_event, 3000);
        KeyCode code = XKeysymToKeycode(d, XK_a);
        for (int i = 0; i < keys; ++i) {
            XSetInputFocus(d, win, RevertToParent, CurrentTime);
            XSync(d, False);
            drain(d, damage, damage_event, 150);
            auto k0 = Clock::now();
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, False, CurrentTime);
            XFlush(d);
            if (damage_wait(d, damage_event, 2000)) times.push_back(ms_since(k0));
            XDamageSubtract(d, damage, None, None);
        }
        XDamageDestroy(d, damage);
        XSync(d, False);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (times.size() < keys / 2) return -1;
    return median(times);
}

} // namespace

int main() {
    kivo_test::Xvfb x("1920x1080x24");
    if (x.display.empty()) {
        std::fprintf(stderr, "key_bench: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    char home[] = "/tmp/kivoterm-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("KIVOTERM_HOME", home, 1);
    setenv("HOME", home, 1);
    setenv("KIVO_TEST", "1", 1); // the window never takes the focus itself; the bench gives it
    Display* d = XOpenDisplay(nullptr);
    int damage_event = 0, damage_error = 0, ev, er, major, minor;
    if (!d) {
        std::fprintf(stderr, "key_bench: no connection to %s\n", x.display.c_str());
        return 1;
    }
    if (!XDamageQueryExtension(d, &damage_event, &damage_error) ||
        !XTestQueryExtension(d, &ev, &er, &major, &minor)) {
        std::fprintf(stderr, "key_bench: the display has no Damage or XTest\n");
        return 1;
    }
    const std::string kivoterm = KIVO_BIN_DIR "/kivoterm";
    // Each size: kivoterm, then its peers.
    const Subject subjects[] = {
        {"kivoterm, 1 split", {kivoterm, "--fresh", "-e", "cat"}, 960, 600},
        {"xterm", {"xterm", "-e", "cat"}, 960, 600},
        {"st", {"st", "-e", "cat"}, 960, 600},
        {"kivoterm, 4 splits",
         {kivoterm, "--split", "right", "--split", "down", "--split", "right", "-e", "cat"},
         1920,
         1080},
        {"xterm", {"xterm", "-e", "cat"}, 1920, 1080},
        {"st", {"st", "-e", "cat"}, 1920, 1080},
    };
    constexpr int n = (int)std::size(subjects);
    double ms[n];
    for (int i = 0; i < n; ++i) ms[i] = key_to_screen(d, damage_event, subjects[i]);
    std::printf("%-40s %10s %10s %10s %10s %10s\n", "key to screen (median of 40 keys, ms)",
                "kivoterm", "xterm", "st", "/ xterm", "/ st");
    for (int i = 0; i < n; i += 3) {
        std::string label = std::string(subjects[i].name) + ", " + std::to_string(subjects[i].w) +
                            " x " + std::to_string(subjects[i].h);
        auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
        std::printf("%-40s %10.2f %10.2f %10.2f %10.2f %10.2f\n", label.c_str(), ms[i], ms[i + 1],
                    ms[i + 2], ratio(ms[i], ms[i + 1]), ratio(ms[i], ms[i + 2]));
    }
    // The one split again with the session in the window's own process, without the session
    // host between the window and the program.
    std::string rc_dir = std::string(home) + "/config";
    mkdir(rc_dir.c_str(), 0700);
    if (FILE* rc = std::fopen((rc_dir + "/kivorc").c_str(), "w")) {
        std::fputs("sessions_host = off\n", rc);
        std::fclose(rc);
    }
    const Subject own = {
        "kivoterm, 1 split, no session host", {kivoterm, "--fresh", "-e", "cat"}, 960, 600};
    double own_ms = key_to_screen(d, damage_event, own);
    std::printf("%-40s %10.2f %10.2f %10.2f %10.2f %10.2f\n", "kivoterm, 1 split, no session host",
                own_ms, ms[1], ms[2], own_ms > 0 && ms[1] > 0 ? own_ms / ms[1] : 0.0,
                own_ms > 0 && ms[2] > 0 ? own_ms / ms[2] : 0.0);
    XCloseDisplay(d);
    kivo_bench::stop_hosts_of(home);
    std::system(("rm -rf '" + std::string(home) + "'").c_str());
    return 0;
}
