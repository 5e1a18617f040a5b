// What the window benchmarks share: milliseconds since a moment, the median, starting a
// program with its output on /dev/null, the shown top-level window of a process, and ending
// the session hosts a run left behind.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace kivo_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point a) {
    return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

// -1 for no values.
inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline pid_t spawn(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    return pid;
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

// The window keeps its splits' programs in a session host when it ends, so each kivoterm run
// leaves one behind: SIGTERM to every "--host" process started under this KIVOTERM_HOME.
inline void stop_hosts_of(const std::string& home) {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    const std::string mark = "KIVOTERM_HOME=" + home;
    while (dirent* e = readdir(proc)) {
        pid_t pid = (pid_t)std::atoi(e->d_name);
        if (pid <= 0) continue;
        auto text = [&](const char* what) {
            std::ifstream f("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(f), {});
        };
        std::string cmd = text("cmdline"), env = text("environ");
        if (cmd.find(std::string("\0--host\0", 8)) == std::string::npos) continue;
        const std::string nul(1, '\0');
        if ((nul + env).find(nul + mark + nul) != std::string::npos) kill(pid, SIGTERM);
    }
    closedir(proc);
}

} // namespace kivo_bench
