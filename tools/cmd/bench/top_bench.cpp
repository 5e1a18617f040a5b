// top beside procps top in one run: the processor time each takes per refresh at a 1 s delay.
// Live: both run at once, each on a pseudo-terminal of 120 x 40 read and thrown away here, for
// the same seconds; their processor time (user + system, from wait4) divided by the seconds is
// the idle cost of refreshing every second. Batch: `top -b -d 1 -n N` of each, one after the
// other, repeated, processor time per screen. Arguments: [kivotool] [seconds, default 10].
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Child {
    pid_t pid = -1;
    int master = -1;
};

double cpu_seconds(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void child_env(const std::string& home) {
    setenv("HOME", home.c_str(), 1);
    setenv("TERM", "xterm", 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("COLUMNS");
    unsetenv("LINES");
}

Child start_on_pty(const std::vector<std::string>& argv, const std::string& home) {
    Child c;
    c.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (c.master < 0 || grantpt(c.master) != 0 || unlockpt(c.master) != 0) return c;
    std::string slave = ptsname(c.master);
    winsize ws{40, 120, 0, 0};
    c.pid = fork();
    if (c.pid == 0) {
        setsid();
        int s = open(slave.c_str(), O_RDWR);
        ioctl(s, TIOCSCTTY, 0);
        ioctl(s, TIOCSWINSZ, &ws);
        dup2(s, 0);
        dup2(s, 1);
        dup2(s, 2);
        if (s > 2) close(s);
        close(c.master);
        child_env(home);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return c;
}

// Reads and drops what the children write, for `seconds`.
void drain(std::vector<Child>& kids, double seconds) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buf[65536];
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        double spent =
            double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
        if (spent >= seconds) return;
        std::vector<pollfd> p;
        for (const Child& k : kids) p.push_back({k.master, POLLIN, 0});
        int left_ms = int((seconds - spent) * 1000) + 1;
        if (poll(p.data(), p.size(), left_ms) <= 0) continue;
        for (const pollfd& q : p)
            if (q.revents & (POLLIN | POLLHUP)) {
                if (read(q.fd, buf, sizeof buf) <= 0) {}
            }
    }
}

double end_child(Child& k) {
    if (write(k.master, "q", 1) != 1) kill(k.pid, SIGTERM);
    int status = 0;
    rusage r{};
    char buf[65536];
    // Reads what it writes while it ends; after 2 s it is told to end (its time still counts).
    for (int i = 0; i < 200; ++i) {
        if (wait4(k.pid, &status, WNOHANG, &r) == k.pid) {
            close(k.master);
            return cpu_seconds(r);
        }
        pollfd p{k.master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0 && read(k.master, buf, sizeof buf) <= 0) {}
    }
    kill(k.pid, SIGTERM);
    wait4(k.pid, &status, 0, &r);
    close(k.master);
    return cpu_seconds(r);
}

double batch_cpu_per_screen(const std::vector<std::string>& argv, const std::string& home,
                            int screens) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        child_env(home);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage r{};
    wait4(pid, &status, 0, &r);
    return cpu_seconds(r) / screens;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    char home_tmpl[] = "/tmp/top-bench-XXXXXX";
    if (!mkdtemp(home_tmpl)) return 1;
    std::string home = home_tmpl;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("top beside procps top, delay 1 s (load average %.2f, %d processors)\n", load[0],
                int(sysconf(_SC_NPROCESSORS_ONLN)));

    std::vector<Child> kids = {start_on_pty({tool, "top", "-d", "1"}, home),
                               start_on_pty({"top", "-d", "1"}, home)};
    drain(kids, seconds);
    double ours = end_child(kids[0]), theirs = end_child(kids[1]);
    std::printf(
        "  live view, processor time per refresh over %.0f s:  ours %7.2f ms  procps %7.2f ms"
        "  ratio %5.2fx\n",
        seconds, ours / seconds * 1000, theirs / seconds * 1000, theirs / ours);

    const int screens = 5;
    double best_ours = 1e9, best_theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        best_ours =
            std::min(best_ours, batch_cpu_per_screen({tool, "top", "-b", "-d", "1", "-n", "5"},
                                                     home, screens));
        best_theirs = std::min(
            best_theirs, batch_cpu_per_screen({"top", "-b", "-d", "1", "-n", "5"}, home, screens));
    }
    std::printf("  batch, processor time per screen (best of 3 runs of %d):  ours %7.2f ms  procps"
                " %7.2f ms  ratio %5.2fx\n",
                screens, best_ours * 1000, best_theirs * 1000, best_theirs / best_ours);
    std::string rm = "rm -rf " + home;
    if (std::system(rm.c_str()) != 0) return 1;
    return 0;
}
