// kivoterm's start-up beside xterm's and st's, under one private Xvfb in the same run: the time
// from exec to the first present of the program's window (the first Damage event on any of
// its windows, which are watched from their creation on), the memory the program holds one
// second after that (its resident set, the shell in it not counted), the time from SIGTERM to
// its end (also with the session saved first, and with -e), and the processor time
// each uses over 10 s of idling, and the first present drawn from a filled glyph store beside
// one from an empty store, and the first start on a fresh home and the warm starts with the
// session host stopped and running, the time from exec to the first text a program in it
// prints (a marker in a colour of its own, found in the window's pictures), and the processor
// time of a window whose split's program ended and that stays open. Prints the medians of several
// runs and the ratios; with KIVO_START_BEFORE naming another kivoterm build, that one is measured
// in the same rounds.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include "src/app/program/bench/bench_x.h"
#include "src/app/program/test/xvfb.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::cpu_ms;
using kivo_bench::median;
using kivo_bench::ms_since;
using kivo_bench::spawn;
using kivo_bench::status_kb;
constexpr int runs = 7;
constexpr int idle_seconds = 10;

// Ends the program with SIGTERM; the milliseconds until it is gone.
double end(pid_t pid) {
    auto t0 = Clock::now();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return ms_since(t0);
}

// The session host that the runs started lives on after them (it keeps sessions across
// restarts), as a program copied into the bench's home: it is ended with the home.
void hosts_end(const std::string& home) {
    auto ours = [&](pid_t pid) {
        char link[4096];
        std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        ssize_t n = readlink(exe.c_str(), link, sizeof link - 1);
        return n > 0 && std::string(link, (size_t)n).starts_with(home + "/");
    };
    std::vector<pid_t> hosts;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            pid_t pid = (pid_t)atoi(e->d_name);
            if (pid > 0 && ours(pid)) hosts.push_back(pid);
        }
        closedir(d);
    }
    for (pid_t h : hosts) kill(h, SIGTERM);
    auto t0 = Clock::now();
    for (pid_t h : hosts)
        while (ours(h) && ms_since(t0) < 3000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (pid_t h : hosts)
        if (ours(h)) kill(h, SIGKILL);
}

// The session hosts started under the home are ended, and waited for (at most 3 s).
void hosts_stop(const std::string& home) {
    kivo_bench::stop_hosts_of(home);
    for (auto t0 = Clock::now(); !kivo_bench::hosts_of(home).empty() && ms_since(t0) < 3000;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (pid_t h : kivo_bench::hosts_of(home)) kill(h, SIGKILL);
}

// Every window made below a watched one is watched too, with a Damage object of its own from
// the moment it exists (a program's first drawing may land in a child window, as xterm's does).
struct Watcher {
    Display* d;
    int damage_event;
    std::vector<Damage> damages;
    void watch(::Window w, bool with_damage) {
        XSelectInput(d, w, SubstructureNotifyMask);
        if (with_damage) damages.push_back(XDamageCreate(d, w, XDamageReportNonEmpty));
        ::Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &n))
            for (unsigned i = 0; i < n; ++i) watch(children[i], true);
        if (children) XFree(children);
    }
    ~Watcher() {
        for (Damage g : damages) XDamageDestroy(d, g);
        XSelectInput(d, DefaultRootWindow(d), 0);
        XSync(d, True);
    }
};

// What a program in the terminal prints first, in the 256-colour palette's magenta (#ff00ff in
// both terminals): its letters' inner pixels are found in the window's picture.
constexpr const char* marker_script = "printf '\\033[38;5;201mMMMMMMMMMMMM\\033[0m\\n'; exec cat";

// Whether the drawable's picture holds the marker's colour (a few pixels of it).
bool marker_shown(Display* d, Drawable w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.width <= 0 || a.height <= 0 || a.depth < 24)
        return false;
    XImage* im = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!im) return false;
    int found = 0;
    for (int y = 0; y < im->height && found < 8; ++y)
        for (int x = 0; x < im->width && found < 8; ++x) {
            const unsigned long p = XGetPixel(im, x, y);
            const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            found += r >= 230 && g <= 60 && b >= 230;
        }
    XDestroyImage(im);
    return found >= 8;
}

struct Start {
    double first_present_ms = -1;
    double marker_ms = -1; // from exec to the first present that shows the marker
    double rss_mb = -1;
    double end_ms = -1; // from SIGTERM to the program's end
};

// Starts the program with the root's existing windows ignored; its first present (with
// `marker`, also the first that shows the marker) and its memory a second later.
Start start_once(Display* d, int damage_event, const std::vector<std::string>& argv,
                 bool marker = false) {
    Watcher w{d, damage_event, {}};
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, True);
    Start out;
    auto t0 = Clock::now();
    pid_t pid = spawn(argv);
    auto waiting = [&] { return marker ? out.marker_ms < 0 : out.first_present_ms < 0; };
    while (waiting() && ms_since(t0) < 30000) {
        while (XPending(d) && waiting()) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == CreateNotify) {
                w.watch(e.xcreatewindow.window, true);
            } else if (e.type == damage_event + XDamageNotify) {
                if (out.first_present_ms < 0) out.first_present_ms = ms_since(t0);
                if (!marker) continue;
                const auto* n = reinterpret_cast<const XDamageNotifyEvent*>(&e);
                XDamageSubtract(d, n->damage, None, None); // the next present reports again
                if (marker_shown(d, n->drawable)) out.marker_ms = ms_since(t0);
            }
        }
        pollfd pf{ConnectionNumber(d), POLLIN, 0};
        poll(&pf, 1, 5);
    }
    if (!marker) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        out.rss_mb = status_kb(pid, "VmRSS:") / 1024.0;
    }
    out.end_ms = end(pid);
    return out;
}

} // namespace

int main() {
    kivo_test::Xvfb x;
    if (x.display.empty()) {
        std::fprintf(stderr, "start_bench: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    char tmpl[] = "/tmp/kivoterm-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("KIVOTERM_HOME", tmpl, 1);
    setenv("HOME", tmpl, 1); // the caches go with the run
    // A window may be gone before it is watched, or be an input-only one that has no
    // pictures: such errors are no fault of the bench.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(nullptr);
    int damage_event = 0, damage_error = 0;
    if (!d || !XDamageQueryExtension(d, &damage_event, &damage_error)) {
        std::fprintf(stderr, "start_bench: no display with Damage\n");
        return 1;
    }
    const std::string kivoterm = KIVO_BIN_DIR "/kivoterm";
    struct Subject {
        const char* name;
        std::vector<std::string> argv;
        std::string home; // its KIVOTERM_HOME
        std::vector<double> present, rss, ends;
    };
    std::vector<Subject> subjects = {
        {"kivoterm", {kivoterm, "--fresh", "-e", "cat"}, tmpl, {}, {}, {}},
        {"xterm", {"xterm", "-e", "cat"}, tmpl, {}, {}, {}},
        {"st", {"st", "-e", "cat"}, tmpl, {}, {}, {}},
    };
    // Another build of kivoterm (KIVO_START_BEFORE names its program) runs beside, in the same
    // rounds: a change is measured against the build before it under the same load. It has a
    // home of its own: in one home each build's start would remove the other's copy of the
    // program for the session host and copy its own again.
    const char* before = std::getenv("KIVO_START_BEFORE");
    const std::string before_home = std::string(tmpl) + "/before";
    if (before && *before) {
        mkdir(before_home.c_str(), 0700);
        subjects.push_back({"before", {before, "--fresh", "-e", "cat"}, before_home, {}, {}, {}});
    }
    auto start_subject = [&](Subject& s) {
        setenv("KIVOTERM_HOME", s.home.c_str(), 1);
        return start_once(d, damage_event, s.argv);
    };
    // The first run of kivoterm fills the glyph store; the runs measured find it filled, as
    // every start after the first on a machine does.
    start_subject(subjects[0]);
    if (subjects.size() > 3) start_subject(subjects[3]);
    for (int i = 0; i < runs; ++i)
        for (Subject& s : subjects) {
            Start r = start_subject(s);
            if (r.first_present_ms >= 0) s.present.push_back(r.first_present_ms);
            if (r.rss_mb >= 0) s.rss.push_back(r.rss_mb);
            if (r.end_ms >= 0) s.ends.push_back(r.end_ms);
        }
    std::printf("%-40s %10s %10s %10s %10s %10s\n", "start-up (median of 7)", "kivoterm", "xterm",
                "st", "/ xterm", "/ st");
    auto row = [&](const char* label, double k, double xt, double st) {
        std::printf("%-40s %10.1f %10.1f %10.1f %10.2f %10.2f\n", label, k, xt, st,
                    xt > 0 ? k / xt : 0, st > 0 ? k / st : 0);
    };
    row("exec to first present (ms)", median(subjects[0].present), median(subjects[1].present),
        median(subjects[2].present));
    row("memory 1 s after it (MB resident)", median(subjects[0].rss), median(subjects[1].rss),
        median(subjects[2].rss));
    row("SIGTERM to its end (ms)", median(subjects[0].ends), median(subjects[1].ends),
        median(subjects[2].ends));
    if (subjects.size() > 3) {
        std::printf("%-40s %10.1f   (%s)\n", "before: exec to first present (ms)",
                    median(subjects[3].present), before);
        std::printf("%-40s %10.1f\n", "before: memory 1 s after it (MB)", median(subjects[3].rss));
    }
    // The three starts a user meets: the first on a fresh home (each run a new home: no glyph
    // store, no program for the session host in the cache, no host), a warm start with the
    // session host stopped (the home of the runs above, its hosts ended before each start), and
    // one that finds the host the last start left running.
    {
        std::vector<double> fresh, stopped, running;
        Subject& k = subjects[0];
        const std::string warm_home = k.home;
        for (int i = 0; i < runs; ++i) {
            const std::string home = std::string(tmpl) + "/fresh-" + std::to_string(i);
            mkdir(home.c_str(), 0700);
            setenv("KIVOTERM_HOME", home.c_str(), 1);
            setenv("HOME", home.c_str(), 1); // the glyph store lies under it
            Start f = start_once(d, damage_event, k.argv);
            setenv("HOME", tmpl, 1);
            hosts_stop(home);
            setenv("KIVOTERM_HOME", warm_home.c_str(), 1);
            hosts_stop(warm_home);
            Start s = start_once(d, damage_event, k.argv);
            Start r = start_once(d, damage_event, k.argv);
            if (f.first_present_ms >= 0) fresh.push_back(f.first_present_ms);
            if (s.first_present_ms >= 0) stopped.push_back(s.first_present_ms);
            if (r.first_present_ms >= 0) running.push_back(r.first_present_ms);
        }
        double xt = median(subjects[1].present);
        auto start_row = [&](const char* label, const std::vector<double>& v, const char* goal) {
            std::printf("%-40s %10.1f %10.1f %10s %10.2f   (goal: %s)\n", label, median(v), xt, "",
                        xt > 0 ? median(v) / xt : 0, goal);
        };
        start_row("first start, fresh home (ms)", fresh, "within 1.5x");
        start_row("warm start, host stopped (ms)", stopped, "within 1x");
        start_row("warm start, host running (ms)", running, "within 1x");
        // The end on SIGTERM with the session saved first (the runs above are clean ones, which
        // save none), and with -e's program in the first split.
        std::vector<double> saved, with_e;
        for (int i = 0; i < runs; ++i) {
            Start a = start_once(d, damage_event, {kivoterm});
            Start b = start_once(d, damage_event, {kivoterm, "-e", "cat"});
            if (a.end_ms >= 0) saved.push_back(a.end_ms);
            if (b.end_ms >= 0) with_e.push_back(b.end_ms);
        }
        double xe = median(subjects[1].ends);
        auto end_row = [&](const char* label, const std::vector<double>& v) {
            std::printf("%-40s %10.1f %10.1f %10s %10.2f   (goal: within 100 ms)\n", label,
                        median(v), xe, "", xe > 0 ? median(v) / xe : 0);
        };
        end_row("SIGTERM to its end, session saved (ms)", saved);
        end_row("the same with -e cat (ms)", with_e);
    }
    // The glyph store: the first frame drawn from a store filled by an earlier run, against one
    // from an empty store (each run a new folder), in turns.
    {
        const std::string filled = std::string(tmpl) + "/store-filled";
        mkdir(filled.c_str(), 0700);
        setenv("KL_MSDF_DIR", filled.c_str(), 1);
        start_subject(subjects[0]);
        std::vector<double> cold, warm;
        for (int i = 0; i < runs; ++i) {
            const std::string empty = std::string(tmpl) + "/store-empty-" + std::to_string(i);
            mkdir(empty.c_str(), 0700);
            setenv("KL_MSDF_DIR", empty.c_str(), 1);
            Start c = start_subject(subjects[0]);
            setenv("KL_MSDF_DIR", filled.c_str(), 1);
            Start h = start_subject(subjects[0]);
            if (c.first_present_ms >= 0) cold.push_back(c.first_present_ms);
            if (h.first_present_ms >= 0) warm.push_back(h.first_present_ms);
        }
        unsetenv("KL_MSDF_DIR");
        double xt = median(subjects[1].present);
        std::printf("%-40s %10.1f %10.1f %10s %10.2f\n", "glyph store filled: first present (ms)",
                    median(warm), xt, "", xt > 0 ? median(warm) / xt : 0);
        std::printf("%-40s %10.1f %10.1f %10s %10.2f\n", "glyph store empty: first present (ms)",
                    median(cold), xt, "", xt > 0 ? median(cold) / xt : 0);
    }
    // Start to the first text a program in it printed, on the screen: kivoterm and xterm in
    // turns, the glyph store filled by the runs above.
    {
        std::vector<double> k_marker, k_after, x_marker, x_after;
        setenv("KIVOTERM_HOME", subjects[0].home.c_str(), 1);
        for (int i = 0; i < runs; ++i) {
            Start k = start_once(d, damage_event,
                                 {kivoterm, "--fresh", "-e", "sh", "-c", marker_script}, true);
            Start xt =
                start_once(d, damage_event, {"xterm", "-e", "sh", "-c", marker_script}, true);
            if (k.marker_ms >= 0) k_marker.push_back(k.marker_ms);
            if (k.marker_ms >= 0) k_after.push_back(k.marker_ms - k.first_present_ms);
            if (xt.marker_ms >= 0) x_marker.push_back(xt.marker_ms);
            if (xt.marker_ms >= 0) x_after.push_back(xt.marker_ms - xt.first_present_ms);
        }
        auto marker_row = [](const char* label, const std::vector<double>& k,
                             const std::vector<double>& x) {
            std::printf("%-40s %10.1f %10.1f %10s %10.2f   (%zu and %zu of %d seen)\n", label,
                        median(k), median(x), "", median(x) > 0 ? median(k) / median(x) : 0,
                        k.size(), x.size(), runs);
        };
        marker_row("start to marker (ms)", k_marker, x_marker);
        marker_row("first present to marker (ms)", k_after, x_after);
    }
    if (geteuid() == 0)
        std::printf("(run as root: X keeps no parsed compose table for root, so every start of "
                    "the three parses it)\n");

    // Idle: the programs left alone for 10 s.
    const size_t n = subjects.size();
    std::vector<pid_t> pids(n);
    for (size_t i = 0; i < n; ++i) {
        setenv("KIVOTERM_HOME", subjects[i].home.c_str(), 1);
        pids[i] = spawn(subjects[i].argv);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<double> t0(n), t1(n);
    for (size_t i = 0; i < n; ++i) t0[i] = cpu_ms(pids[i]);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    for (size_t i = 0; i < n; ++i) t1[i] = cpu_ms(pids[i]);
    std::printf("%-40s %10.1f %10.1f %10.1f\n", "idle processor time over 10 s (ms)", t1[0] - t0[0],
                t1[1] - t0[1], t1[2] - t0[2]);
    if (n > 3) std::printf("%-40s %10.1f\n", "before: idle processor time (ms)", t1[3] - t0[3]);
    for (pid_t p : pids) end(p);
    // Idle again, each window holding a split whose program ended and that stays open: text
    // shown from a file (xterm: -hold).
    {
        const std::string text = std::string(tmpl) + "/shown.txt";
        std::system(("printf 'x\\n' > '" + text + "'").c_str());
        setenv("KIVOTERM_HOME", subjects[0].home.c_str(), 1);
        pid_t k = spawn({kivoterm, "--fresh", "--from", text});
        pid_t xt = spawn({"xterm", "-hold", "-e", "cat", text});
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double k0 = cpu_ms(k), x0 = cpu_ms(xt);
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const double k1 = cpu_ms(k), x1 = cpu_ms(xt);
        std::printf("%-40s %10.1f %10.1f\n", "idle, a split ended: 10 s (processor ms)", k1 - k0,
                    x1 - x0);
        end(k);
        end(xt);
    }
    XCloseDisplay(d);
    hosts_end(tmpl);
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    return 0;
}
