// Key-to-screen latency of kivoterm beside xterm's and st's, under one private Xvfb in the same
// run: a key press injected through the X server (XTest) into the program's focused window, to the
// first present that changes the window afterwards (seen as a Damage event), with cat echoing
// the key through the pseudo-terminal in both. Measured with one split at 960 x 600, with four
// splits at 1920 x 1080 (the frame of the bigger window drawn with every key) and with one split
// at 1920 x 1080 whose screen is full of text; xterm and st at the same sizes; and kivoterm once
// more with the session in its own process (without the session host); with KIVO_BENCH_BASELINE
// naming another build's kivoterm, that one beside each kivoterm row. The programs of one size take
// the keys in turn. Prints the medians and the ratios, and under each row the processor time the
// X server and the window's process spent from the key to the damage event, the process's
// write calls, system calls and context switches meanwhile (medians per key).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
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

#include "src/app/program/bench/bench_syscalls.h"
#include "src/app/program/bench/bench_x.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::cpu_ns;
using kivo_bench::median;
using kivo_bench::ms_since;
using kivo_bench::write_calls;
constexpr int keys = 40;

// Waits up to ms for a Damage event of the window's damage; true when one came. The other
// windows' events are passed over.
bool damage_wait(Display* d, Damage damage, int damage_event, double ms) {
    auto t0 = Clock::now();
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == damage_event + XDamageNotify &&
                reinterpret_cast<XDamageNotifyEvent*>(&e)->damage == damage)
                return true;
        }
        double left = ms - ms_since(t0);
        if (left <= 0) return false;
        pollfd pf{ConnectionNumber(d), POLLIN, 0};
        poll(&pf, 1, (int)std::max(1.0, left));
    }
}

void drain(Display* d, Damage damage, int damage_event, double quiet_ms) {
    while (damage_wait(d, damage, damage_event, quiet_ms)) XDamageSubtract(d, damage, None, None);
    XDamageSubtract(d, damage, None, None);
}

struct Subject {
    const char* name;
    std::vector<std::string> argv;
    int w, h;
    std::string home; // KIVOTERM_HOME for this one; empty: the run's
};

// Per subject, medians over the keys: milliseconds from a key press to the window's next
// present, and the microseconds of processor time the X server and the subject's process
// (all its threads) spent meanwhile, and the subject's write calls, system calls and context
// switches; -1 for a subject that did not run.
struct Key_Figures {
    std::vector<double> ms, server_us, program_us, writes, faults, calls, switches;
};

// The medians, one per subject. The subjects' windows are open side by side and take the keys in
// turn, so every program meets the same load on this shared machine (one after another, a
// compile starting between them moved the ratios by 3x).
Key_Figures key_to_screen(Display* d, pid_t server, int damage_event,
                          const std::vector<Subject>& subs) {
    const size_t n = subs.size();
    std::vector<pid_t> pids(n);
    std::vector<::Window> wins(n, 0);
    std::vector<Damage> damages(n, 0);
    std::vector<std::vector<double>> times(n), server_us(n), program_us(n), writes(n), faults(n),
        calls(n), switches(n);
    for (size_t i = 0; i < n; ++i) pids[i] = kivo_bench::spawn_in_home(subs[i].argv, subs[i].home);
    auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) {
        wins[i] = kivo_bench::window_wait(d, pids[i], t0);
        if (!wins[i]) continue;
        XMoveResizeWindow(d, wins[i], 0, 0, (unsigned)subs[i].w, (unsigned)subs[i].h);
        damages[i] = XDamageCreate(d, wins[i], XDamageReportNonEmpty);
    }
    XSync(d, False);
    // Start-up and the resize settle: the programs draw nothing for a while.
    for (size_t i = 0; i < n; ++i)
        if (wins[i]) drain(d, damages[i], damage_event, 3000);
    KeyCode code = XKeysymToKeycode(d, XK_a);
    for (int k = 0; k < keys; ++k)
        for (size_t i = 0; i < n; ++i) {
            if (!wins[i]) continue;
            // On top, so none of its drawing is hidden, then the focus; what that redraws is
            // let pass before the key.
            XRaiseWindow(d, wins[i]);
            XSetInputFocus(d, wins[i], RevertToParent, CurrentTime);
            XSync(d, False);
            drain(d, damages[i], damage_event, 150);
            const kivo_bench::Kernel_Counts counts(pids[i]);
            const int64_t c0 = counts.calls(), x0 = counts.switches();
            const int64_t s0 = cpu_ns(server, false), p0 = cpu_ns(pids[i], true),
                          w0 = write_calls(pids[i]), f0 = kivo_bench::minor_faults(pids[i]);
            auto k0 = Clock::now();
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, False, CurrentTime);
            XFlush(d);
            if (damage_wait(d, damages[i], damage_event, 2000)) {
                times[i].push_back(ms_since(k0));
                const int64_t s1 = cpu_ns(server, false), p1 = cpu_ns(pids[i], true);
                if (s0 >= 0 && s1 >= s0) server_us[i].push_back((double)(s1 - s0) / 1e3);
                if (p0 >= 0 && p1 >= p0) program_us[i].push_back((double)(p1 - p0) / 1e3);
                const int64_t w1 = write_calls(pids[i]);
                if (w0 >= 0 && w1 >= w0) writes[i].push_back((double)(w1 - w0));
                const int64_t f1 = kivo_bench::minor_faults(pids[i]);
                if (f0 >= 0 && f1 >= f0) faults[i].push_back((double)(f1 - f0));
                const int64_t c1 = counts.calls(), x1 = counts.switches();
                if (c0 >= 0 && c1 >= c0) calls[i].push_back((double)(c1 - c0));
                if (x0 >= 0 && x1 >= x0) switches[i].push_back((double)(x1 - x0));
            }
            XDamageSubtract(d, damages[i], None, None);
        }
    Key_Figures out{std::vector<double>(n, -1), std::vector<double>(n, -1),
                    std::vector<double>(n, -1), std::vector<double>(n, -1),
                    std::vector<double>(n, -1), std::vector<double>(n, -1),
                    std::vector<double>(n, -1)};
    for (size_t i = 0; i < n; ++i) {
        if (damages[i]) XDamageDestroy(d, damages[i]);
        kill(pids[i], SIGTERM);
    }
    XSync(d, False);
    for (size_t i = 0; i < n; ++i) {
        waitpid(pids[i], nullptr, 0);
        if (times[i].size() < keys / 2) continue;
        out.ms[i] = median(times[i]);
        out.server_us[i] = median(server_us[i]);
        out.program_us[i] = median(program_us[i]);
        out.writes[i] = median(writes[i]);
        out.calls[i] = median(calls[i]);
        out.switches[i] = median(switches[i]);
        // A mean: a fault comes on some keys only (a page touched the first time).
        double sum = 0;
        for (double f : faults[i]) sum += f;
        out.faults[i] = faults[i].empty() ? -1 : sum / (double)faults[i].size();
    }
    return out;
}

} // namespace

int main() {
    kivo_bench::X_Run run("1920x1080x24");
    // A window that went away under its damage object is an error the run passes over.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!kivo_bench::x_run_start(run, "key_bench", "/tmp/kivoterm-bench-XXXXXX")) return 1;
    Display* d = run.d;
    const std::string& home = run.home;
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
        std::fprintf(stderr, "key_bench: the display has no Damage\n");
        return 1;
    }
    const std::string kivoterm = KIVO_BIN_DIR "/kivoterm";
    // Another build to compare with, in the same run: KIVO_BENCH_BASELINE names its kivoterm.
    const char* base_env = std::getenv("KIVO_BENCH_BASELINE");
    const std::string baseline = base_env ? base_env : "";
    // Each kivoterm its own home (two in one home would be one program with two windows); the
    // "own" ones keep the session in the window's process, without the session host between
    // the window and the program.
    int homes = 0;
    std::vector<std::string> made;
    auto home_for = [&](bool own) {
        made.push_back(kivo_bench::home_with_settings(home, homes++, own));
        return made.back();
    };
    const std::vector<std::string> four = {"--split", "right", "--split", "down",
                                           "--split", "right", "-e",      "cat"};
    auto with = [](std::string program, std::vector<std::string> args) {
        args.insert(args.begin(), std::move(program));
        return args;
    };
    struct Row {
        std::string label;
        int kivoterm, baseline; // indexes into the group's subjects; -1: none
    };
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf("%-44s %10s %10s %10s %10s %10s %10s\n", "key to screen (median of 40 keys, ms)",
                "kivoterm", "xterm", "st", "/ xterm", "/ st", "baseline");
    // The third group: one split at 1920 x 1080 whose screen is full of text (this machine's
    // GPL-3 shown first), so that each echo's frame has a whole window of rows beside it.
    const std::vector<std::string> full = {"sh", "-c",
                                           "cat /usr/share/common-licenses/GPL-3; exec cat"};
    for (int size = 0; size < 3; ++size) {
        int w = size == 0 ? 960 : 1920, h = size == 0 ? 600 : 1080;
        std::vector<std::string> program = {"cat"};
        if (size == 2) program = full;
        std::vector<Subject> subs = {
            {"xterm", with("xterm", with("-e", program)), w, h, ""},
            {"st", with("st", with("-e", program)), w, h, ""},
        };
        std::vector<Row> rows;
        auto add = [&](std::string label, std::vector<std::string> args, bool own) {
            Row r{std::move(label), (int)subs.size(), -1};
            subs.push_back({"kivoterm", with(kivoterm, args), w, h, home_for(own)});
            if (!baseline.empty()) {
                r.baseline = (int)subs.size();
                subs.push_back({"baseline", with(baseline, args), w, h, home_for(own)});
            }
            rows.push_back(r);
        };
        if (size == 0) {
            add("kivoterm, 1 split, 960 x 600", {"--fresh", "-e", "cat"}, false);
            add("kivoterm, 1 split, no session host", {"--fresh", "-e", "cat"}, true);
        } else if (size == 1) {
            add("kivoterm, 4 splits, 1920 x 1080", four, false);
        } else {
            add("kivoterm, 1 split, 1920 x 1080, full screen", with("--fresh", with("-e", program)),
                false);
        }
        Key_Figures fig = key_to_screen(d, run.x.pid, damage_event, subs);
        auto line = [&](const char* label, const Row& r, const std::vector<double>& v) {
            double k = v[(size_t)r.kivoterm], b = r.baseline >= 0 ? v[(size_t)r.baseline] : 0;
            std::printf("%-44s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n", label, k, v[0], v[1],
                        ratio(k, v[0]), ratio(k, v[1]), b);
        };
        for (const Row& r : rows) {
            line(r.label.c_str(), r, fig.ms);
            line("  X server's processor time per key (us)", r, fig.server_us);
            line("  the window process's per key (us)", r, fig.program_us);
            line("  the window process's write calls per key", r, fig.writes);
            line("  the window's minor faults per key (mean)", r, fig.faults);
            line("  the window process's system calls per key", r, fig.calls);
            line("  the window process's context switches per key", r, fig.switches);
        }
    }
    for (const std::string& h : made) kivo_bench::stop_hosts_of(h);
    std::system(("rm -rf '" + home + "'").c_str());
    return 0;
}
