// `kivoterm ctl last` and `errors` on a real split whose last command printed 100,000 lines,
// beside `tail -n 400` of the same text in a file, in one run: kivoterm runs under a private
// Xvfb with bash (its commands marked by the integration script) in a split kept by the session
// host; the command runs there through the port's `exec`, and the same command's output is
// written to a file for tail. Each is timed as a person or an agent starts it (a process each
// time: `kivoterm ctl --key K last N` against `tail -n 400 FILE`), with the peak memory of that
// process, and the port's own answer time; the window's and the host's resident memory are
// read before and after the requests. The rounds start once the screen has settled after the
// command's end; the answer asked at once, while it may still move, is printed beside them.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ctl/client.h"
#include "src/app/port/port.h"
#include "src/app/program/bench/bench_proc.h"
#include "src/app/program/test/xvfb.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::median;
using kivo_bench::ms_since;
using kivo_bench::shell_out;
using kivo_bench::status_kb;
constexpr int rounds = 7;
const std::string key = "kc_" + std::string(48, '7');

struct Ran {
    std::string out;
    double ms = 0;
    long peak_kb = 0;
};

// A process with its output collected, timed from fork to its end, with its peak memory.
Ran run(const std::vector<std::string>& argv) {
    Ran r;
    int p[2];
    if (pipe(p) != 0) return r;
    Clock::time_point t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 2);
        close(p[0]);
        close(p[1]);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    close(p[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) r.out.append(buf, (size_t)n);
    close(p[0]);
    int status = 0;
    struct rusage u {};
    wait4(pid, &status, 0, &u);
    r.ms = ms_since(t0);
    r.peak_kb = u.ru_maxrss;
    return r;
}

std::string ask(const std::string& sock, const std::vector<std::string>& words) {
    ctl::Exchange_Result r = ctl::port_exchange(sock, "key " + key, words);
    return r.stage == ctl::Exchange::Answered ? r.raw : std::string();
}

struct Case {
    const char* what;
    std::string command; // run in the split and, for tail, into a file
};

void measure(const Case& c, const std::string& sock, const std::string& kivoterm,
             const std::string& split, const std::string& dir, pid_t window, pid_t host) {
    std::string file = dir + "/out.txt";
    (void)std::system(("bash -c '" + c.command + "' > " + file).c_str());
    Clock::time_point t0 = Clock::now();
    std::string answer;
    while (ms_since(t0) < 60'000) {
        answer = ask(sock, {"exec", split, "--timeout", "120", "--", c.command});
        if (answer.find("status 0") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (answer.find("status 0") == std::string::npos) {
        std::printf("%-14s the split did not run it: %.200s\n", c.what, answer.c_str());
        return;
    }
    // Asked at once, the report reads the rows again until the screen has settled (a prompt
    // drawn just after the end can scroll it); the rounds come after that window.
    Clock::time_point ended = Clock::now();
    (void)ask(sock, {"last", split, "--max-lines", "400"});
    double at_once = ms_since(ended);
    std::this_thread::sleep_for(std::chrono::milliseconds(3200) - (Clock::now() - ended));
    long win_before = (long)status_kb(window, "VmRSS:"),
         host_before = (long)status_kb(host, "VmRSS:");
    std::vector<double> last_ms, errors_ms, tail_ms, last_port, errors_port, version_port;
    long last_kb = 0, errors_kb = 0, tail_kb = 0;
    size_t last_lines = 0, tail_lines = 0;
    std::string errors_end;
    for (int i = 0; i < rounds; ++i) {
        // Alternated so that the shared machine's changing load falls on both alike.
        Ran l = run({kivoterm, "ctl", "--key", key, "last", split, "--max-lines", "400"});
        Ran e = run({kivoterm, "ctl", "--key", key, "errors", split});
        Ran t = run({"tail", "-n", "400", file});
        last_ms.push_back(l.ms);
        errors_ms.push_back(e.ms);
        tail_ms.push_back(t.ms);
        last_kb = std::max(last_kb, l.peak_kb);
        errors_kb = std::max(errors_kb, e.peak_kb);
        tail_kb = std::max(tail_kb, t.peak_kb);
        last_lines = (size_t)std::count(l.out.begin(), l.out.end(), '\n');
        tail_lines = (size_t)std::count(t.out.begin(), t.out.end(), '\n');
        size_t nl = e.out.rfind('\n', e.out.size() >= 2 ? e.out.size() - 2 : 0);
        errors_end = nl == std::string::npos ? e.out : e.out.substr(nl + 1);
        Clock::time_point p0 = Clock::now();
        (void)ask(sock, {"last", split, "--max-lines", "400"});
        last_port.push_back(ms_since(p0));
        p0 = Clock::now();
        (void)ask(sock, {"errors", split});
        errors_port.push_back(ms_since(p0));
        p0 = Clock::now();
        (void)ask(sock, {"version"});
        version_port.push_back(ms_since(p0));
    }
    double ref = median(tail_ms);
    while (!errors_end.empty() && errors_end.back() == '\n') errors_end.pop_back();
    std::printf("%-14s last   %7.2f ms, %6ld KiB peak (%.2fx tail's %.2f ms, %ld KiB); port "
                "answer %.2f ms; %zu lines (tail %zu)\n",
                c.what, median(last_ms), last_kb, median(last_ms) / ref, ref, tail_kb,
                median(last_port), last_lines, tail_lines);
    std::printf("%-14s errors %7.2f ms, %6ld KiB peak (%.2fx tail's); port answer %.2f ms; "
                "\"%.70s\"\n",
                "", median(errors_ms), errors_kb, median(errors_ms) / ref, median(errors_port),
                errors_end.c_str());
    std::printf("%-14s the port's answer to version, for its own cost: %.2f ms; to last just "
                "after the command ended (read until the screen settles): %.2f ms\n",
                "", median(version_port), at_once);
    std::printf("%-14s resident: window %ld -> %ld KiB, session host %ld -> %ld KiB (peak %ld)\n",
                "", win_before, (long)status_kb(window, "VmRSS:"), host_before,
                (long)status_kb(host, "VmRSS:"), (long)status_kb(host, "VmHWM:"));
}

} // namespace

int main() {
    char tmpl[] = "/tmp/kivo-last-split-XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string home = root + "/home", run_dir = root + "/run";
    mkdir(home.c_str(), 0700);
    mkdir((home + "/config").c_str(), 0700);
    mkdir(run_dir.c_str(), 0700);
    {
        std::ofstream rc(home + "/config/kivorc");
        rc << "ai_control = on\nshell = /bin/bash\n";
        std::string hash = shell_out("printf %s '" + key + "' | sha256sum");
        std::ofstream keys(home + "/config/ai-keys");
        keys << "bench\tread,type,run\t" << hash.substr(0, 64) << "\t\n";
        // The person allowed AI control before: the start asks nothing.
        std::ofstream(home + "/config/settings.log")
            << "2026-01-01T00:00:00Z ai_control: off -> on (by Preferences)\n";
    }
    kivo_test::Xvfb x;
    if (x.display.empty()) {
        std::printf("last_split_bench: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("KIVOTERM_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("SHELL", "/bin/bash", 1);
    setenv("KIVO_TEST", "1", 1);
    unsetenv("KIVOTERM_KEY");
    std::string kivoterm = KIVO_BIN_DIR "/kivoterm";
    std::string sock = app::ctl_socket_path("ctl");
    pid_t window = fork();
    if (window == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl(kivoterm.c_str(), "kivoterm", "--fresh", (char*)nullptr);
        _exit(127);
    }
    Clock::time_point t0 = Clock::now();
    std::string splits;
    while (ms_since(t0) < 60'000) {
        splits = ask(sock, {"splits"});
        if (!splits.empty() && !splits.starts_with("error: ")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::string split = splits.substr(0, splits.find_first_of("\t*"));
    std::vector<pid_t> hosts = kivo_bench::hosts_of(home);
    pid_t host = hosts.empty() ? -1 : hosts.back();
    std::printf("last and errors on a split with 100,000 lines of output, median of %d, each a "
                "process started as an agent starts it (reference: tail -n 400 of the same "
                "text in a file); load %.40s",
                rounds, shell_out("cut -d' ' -f1-3 /proc/loadavg").c_str());
    if (split.empty() || splits.starts_with("error: ")) {
        std::printf("the port did not answer: %.200s\n", splits.c_str());
    } else {
        const Case cases[] = {
            {"seq 1 100000", "seq 1 100000"},
            {"compiler log", "for i in $(seq 1 25000); do echo \"src/m$i.c:$i:5: error: bad "
                             "thing\"; echo \"  note: here\"; echo \"src/w$i.c:3:1: warning: "
                             "unused\"; echo ok; done"},
        };
        for (const Case& c : cases) measure(c, sock, kivoterm, split, root, window, host);
    }
    kill(window, SIGTERM);
    waitpid(window, nullptr, 0);
    if (host > 0) kill(host, SIGTERM);
    (void)std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
