// kivoterm's start-up and idle cost beside xterm's, under one private Xvfb in the same run:
// the time from exec to the main loop's first pass (seen as the "first frame" line of the
// memory trace on standard error), against xterm -e true from exec to its end; and the
// processor time each uses over 10 s of idling. Prints the medians of several runs.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "src/app/test/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int runs = 7;
constexpr int idle_seconds = 10;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Starts argv with stderr on a pipe (returned in *err, -1 for /dev/null).
pid_t spawn(const std::vector<std::string>& argv, int* err) {
    int p[2] = {-1, -1};
    if (err && pipe2(p, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err ? p[1] : null_fd, 2);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    if (err) {
        close(p[1]);
        *err = p[0];
    }
    return pid;
}

// Reads stderr until a line holding `mark` arrives; false at end of stream or after 20 s.
bool wait_for_line(int fd, const char* mark) {
    std::string seen;
    char buf[4096];
    auto t0 = Clock::now();
    while (seen.find(mark) == std::string::npos) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (ms_between(t0, Clock::now()) > 20000 || poll(&pf, 1, 1000) < 0) return false;
        if (!(pf.revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, (size_t)n);
    }
    return true;
}

// User plus system processor time of a process, in milliseconds.
double cpu_ms(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return -1;
    char buf[4096] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string s(buf, n);
    size_t close_paren = s.rfind(')');
    if (close_paren == std::string::npos) return -1;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t at = close_paren + 2;
    while (at < s.size() && fields.size() < 13) {
        size_t sp = s.find(' ', at);
        fields.push_back(s.substr(at, sp - at));
        at = sp + 1;
    }
    if (fields.size() < 13) return -1;
    long ticks = sysconf(_SC_CLK_TCK);
    return (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / (double)ticks;
}

void end(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main() {
    kivo_test::Xvfb x;
    const std::string& display = x.display;
    if (display.empty()) {
        std::fprintf(stderr, "start_bench: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    char tmpl[] = "/tmp/kivoterm-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("KIVOTERM_HOME", tmpl, 1);
    setenv("KIVOTERM_MEMTRACE", "1", 1);
    const std::string kivoterm = KIVO_BIN_DIR "/kivoterm";

    std::vector<double> ours, xterm;
    for (int i = 0; i < runs; ++i) {
        int err = -1;
        auto t0 = Clock::now();
        pid_t k = spawn({kivoterm, "--fresh"}, &err);
        if (!wait_for_line(err, "memtrace first frame")) {
            std::fprintf(stderr, "start_bench: kivoterm did not reach its main loop\n");
            end(k);
            return 1;
        }
        ours.push_back(ms_between(t0, Clock::now()));
        end(k);
        close(err);

        t0 = Clock::now();
        pid_t xt = spawn({"xterm", "-e", "true"}, nullptr);
        waitpid(xt, nullptr, 0);
        xterm.push_back(ms_between(t0, Clock::now()));
    }
    std::printf("%-44s %10s %10s %8s\n", "start-up (median of 7, ms)", "kivoterm", "xterm",
                "ratio");
    std::printf("%-44s %10.1f %10.1f %8.2f\n", "exec to main loop / xterm -e true to exit",
                median(ours), median(xterm), median(ours) / median(xterm));

    // Idle: both programs left alone for 10 s.
    int err = -1;
    pid_t k = spawn({kivoterm, "--fresh"}, &err);
    wait_for_line(err, "memtrace first frame");
    pid_t xt = spawn({"xterm", "-e", "sleep", "60"}, nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double k0 = cpu_ms(k), x0 = cpu_ms(xt);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    double k1 = cpu_ms(k), x1 = cpu_ms(xt);
    std::printf("%-44s %10.1f %10.1f\n", "idle processor time over 10 s (ms)", k1 - k0, x1 - x0);
    end(k);
    close(err);
    end(xt);
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    return 0;
}
