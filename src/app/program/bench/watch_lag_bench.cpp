// How soon a friend sees a key: under one private Xvfb, Ann's window of the built program shares
// its split over the loopback cloud service with Bob's, which watches it; beside them a tmux
// session typed into through one xterm and watched through another attached with `tmux attach
// -r` (watch_lag_setup.py starts all of it). A key press injected through XTest into the typing
// window, to the first present of the watching window afterwards (a Damage event), and to the
// typing window's own; the two pairs take the keys in turn, each after the windows have been
// still, so both meet the same load. Prints the medians and watching / tmux attach -r.
// Usage: app_watch_lag_bench [--keys N]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include "src/app/program/bench/bench_x.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::median;
using kivo_bench::ms_since;

struct Watched {
    ::Window w = 0;
    Damage damage = 0;
};

// Waits up to ms for a Damage event of any of the windows; the index of the one it came from,
// or -1. Events of the others stay counted in `seen`.
int damage_wait(Display* d, int damage_event, const std::vector<Watched*>& of, double ms,
                std::vector<bool>& seen) {
    auto t0 = Clock::now();
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != damage_event + XDamageNotify) continue;
            auto* n = reinterpret_cast<XDamageNotifyEvent*>(&e);
            for (size_t i = 0; i < of.size(); i++)
                if (n->damage == of[i]->damage && !seen[i]) {
                    seen[i] = true;
                    return (int)i;
                }
        }
        double left = ms - ms_since(t0);
        if (left <= 0) return -1;
        pollfd pf{ConnectionNumber(d), POLLIN, 0};
        poll(&pf, 1, (int)std::max(1.0, left));
    }
}

// Lets the windows' drawing pass until none of them has drawn for quiet_ms.
void still(Display* d, int damage_event, const std::vector<Watched*>& all, double quiet_ms) {
    for (;;) {
        std::vector<bool> seen(all.size(), false);
        for (Watched* w : all) XDamageSubtract(d, w->damage, None, None);
        if (damage_wait(d, damage_event, all, quiet_ms, seen) < 0) return;
    }
}

struct Pair {
    const char* name;
    Watched* typed;
    Watched* watching;
    std::vector<double> own, seen; // ms from the key to each window's present
};

} // namespace

int main(int argc, char** argv) {
    int keys = 40;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--keys") == 0) keys = std::max(4, std::atoi(argv[++i]));
    kivo_bench::X_Run run("1920x1080x24");
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!kivo_bench::x_run_start(run, "app_watch_lag_bench", "/tmp/kivoterm-bench-XXXXXX"))
        return 1;
    Display* d = run.d;
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
        std::fprintf(stderr, "app_watch_lag_bench: the display has no Damage\n");
        return 1;
    }
    // The set-up script under this display, its stdin kept open while it should run.
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return 1;
    pid_t setup = fork();
    if (setup == 0) {
        dup2(to[0], 0);
        dup2(from[1], 1);
        close(to[1]);
        close(from[0]);
        execl("/usr/bin/python3", "python3",
              KIVO_SOURCE_DIR "/src/app/program/bench/watch_lag_setup.py", KIVO_BIN_DIR "/kivoterm",
              KIVO_BIN_DIR "/kivocloud-testserver", (char*)nullptr);
        _exit(127);
    }
    close(to[0]);
    close(from[1]);
    FILE* in = fdopen(from[0], "r");
    std::map<std::string, Watched> win;
    char line[256];
    bool ready = false;
    while (!ready && in && std::fgets(line, sizeof line, in)) {
        char name[64];
        unsigned long id = 0;
        if (std::strncmp(line, "ready", 5) == 0) ready = true;
        else if (std::sscanf(line, "%63s %lu", name, &id) == 2 && std::strcmp(name, "failed"))
            win[name].w = (::Window)id;
        else std::fprintf(stderr, "app_watch_lag_bench: set-up: %s", line);
    }
    auto finish = [&](int status) {
        close(to[1]);
        waitpid(setup, nullptr, 0);
        std::system(("rm -rf '" + run.home + "'").c_str());
        return status;
    };
    if (!ready || win.size() != 4) {
        std::fprintf(stderr, "app_watch_lag_bench: the set-up did not finish\n");
        return finish(1);
    }
    // Side by side, none over another: a covered window's drawing shows no damage.
    const char* order[] = {"ann", "bob", "tmux", "tmux_ro"};
    for (int i = 0; i < 4; i++) {
        Watched& w = win[order[i]];
        XMoveResizeWindow(d, w.w, (i % 2) * 960, (i / 2) * 540, 960, 540);
        w.damage = XDamageCreate(d, w.w, XDamageReportNonEmpty);
    }
    XSync(d, False);
    std::vector<Watched*> all;
    for (auto& [n, w] : win) all.push_back(&w);
    still(d, damage_event, all, 3000);

    std::vector<Pair> pairs = {{"kivoterm watching", &win["ann"], &win["bob"], {}, {}},
                               {"tmux attach -r", &win["tmux"], &win["tmux_ro"], {}, {}}};
    const KeyCode letter = XKeysymToKeycode(d, XK_a), back = XKeysymToKeycode(d, XK_BackSpace);
    for (int k = 0; k < keys; k++)
        for (Pair& p : pairs) {
            XSetInputFocus(d, p.typed->w, RevertToParent, CurrentTime);
            XSync(d, False);
            still(d, damage_event, all, 200);
            // A letter, then the next time it is taken back: the line stays short.
            const KeyCode code = k % 2 == 0 ? letter : back;
            std::vector<Watched*> two = {p.typed, p.watching};
            std::vector<bool> seen(2, false);
            auto k0 = Clock::now();
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, False, CurrentTime);
            XFlush(d);
            for (int got = 0; got < 2; got++) {
                int i = damage_wait(d, damage_event, two, 3000 - ms_since(k0), seen);
                if (i < 0) break;
                (i == 0 ? p.own : p.seen).push_back(ms_since(k0));
            }
        }
    std::printf("%-40s %12s %12s\n", "key to screen (median, ms)", "typed window", "watching one");
    for (const Pair& p : pairs)
        std::printf("%-40s %12.1f %12.1f   (%zu of %d keys seen)\n", p.name,
                    p.own.empty() ? -1.0 : median(p.own), p.seen.empty() ? -1.0 : median(p.seen),
                    p.seen.size(), keys);
    const double ours = pairs[0].seen.empty() ? 0 : median(pairs[0].seen),
                 theirs = pairs[1].seen.empty() ? 0 : median(pairs[1].seen);
    std::printf("%-40s %12.2f   (goal: at most 2)\n", "watching / tmux attach -r",
                ours > 0 && theirs > 0 ? ours / theirs : 0.0);
    return finish(0);
}
