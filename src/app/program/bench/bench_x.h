// What the window benchmarks share besides src/app/program/bench/bench_proc.h: their private X
// server with a fresh home and the bench's connection, and the shown top-level window of a process.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

#include "src/app/program/bench/bench_proc.h"
#include "src/app/program/test/xvfb.h"

namespace kivo_bench {

// The private X server a window benchmark runs under and the bench's connection to it.
struct X_Run {
    kivo_test::Xvfb x;
    std::string home; // made by x_run_start
    Display* d = nullptr;
    explicit X_Run(const char* screen) : x(screen) {}
    ~X_Run() {
        if (d) XCloseDisplay(d);
    }
    X_Run(const X_Run&) = delete;
    X_Run& operator=(const X_Run&) = delete;
};

// Points DISPLAY at the server, makes a fresh home from the template (KIVOTERM_HOME and HOME
// name it) and sets KIVO_TEST (the window never takes the focus itself; the bench gives it);
// false, with the reason on stderr after the bench's name, when the server did not start, the
// home cannot be made, or the display cannot be opened or has no XTest.
inline bool x_run_start(X_Run& r, const char* bench, const char* home_template) {
    if (r.x.display.empty()) {
        std::fprintf(stderr, "%s: Xvfb did not start\n", bench);
        return false;
    }
    setenv("DISPLAY", r.x.display.c_str(), 1);
    std::string home = home_template;
    if (!mkdtemp(home.data())) {
        std::fprintf(stderr, "%s: no home made from %s\n", bench, home_template);
        return false;
    }
    r.home = home;
    setenv("KIVOTERM_HOME", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("KIVO_TEST", "1", 1);
    r.d = XOpenDisplay(nullptr);
    int ev, er, major, minor;
    if (!r.d || !XTestQueryExtension(r.d, &ev, &er, &major, &minor)) {
        std::fprintf(stderr, "%s: no display with XTest at %s\n", bench, r.x.display.c_str());
        return false;
    }
    return true;
}

// The top-level window whose _NET_WM_PID is the process; 0 when none is mapped yet.
inline ::Window window_of_pid(Display* d, pid_t pid) {
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    ::Window root_ret, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data && count == 1 && (pid_t) * (unsigned long*)data == pid) {
            XWindowAttributes wa;
            if (XGetWindowAttributes(d, children[i], &wa) && wa.map_state == IsViewable)
                found = children[i];
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

// The top-level window of the process, looked for every 100 ms until a minute after `since`;
// 0 when none was shown by then.
inline ::Window window_wait(Display* d, pid_t pid, Clock::time_point since = Clock::now()) {
    ::Window win = 0;
    while (!win && ms_since(since) < 60000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        win = window_of_pid(d, pid);
    }
    return win;
}

} // namespace kivo_bench
