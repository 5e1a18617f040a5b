// Session throughput: /bin/cat writes 100 MB of terminal output through a pseudo-terminal into
// a session (reader thread, parser, screen, scroll-back), beside the same program drained from
// a pseudo-terminal with no parsing at all, in the same run. Prints both rates and their ratio,
// the processor time each took (this process and the program, user and system), and the load
// average before and after, since a busy machine moves the wall-clock figures.
//   term_session_bench [MEGABYTES]
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "term/session.h"

namespace {

// Deterministic output that looks like a busy program's: words, numbers, colours, some UTF-8.
std::string make_output(size_t bytes) {
    static const char* words[] = {"build",    "error:", "warning", "src/main.cpp", "ok", "0x7ffd",
                                  "päckchen", "日本語", "→",       "value",        "=",  "42",
                                  "test",     "passed"};
    std::string out;
    out.reserve(bytes + 256);
    uint32_t x = 12345;
    while (out.size() < bytes) {
        size_t line = 0;
        while (line < 78) {
            x = x * 1103515245u + 12345u;
            uint32_t r = x >> 16;
            if (r % 11 == 0) {
                char sgr[32];
                int n = std::snprintf(sgr, sizeof sgr, "\033[38;5;%um", r % 256);
                out.append(sgr, (size_t)n);
            } else if (r % 13 == 0) {
                out += "\033[0m";
            }
            const char* w = words[r % (sizeof words / sizeof *words)];
            out += w;
            out.push_back(' ');
            line += std::string_view(w).size() + 1;
        }
        out.push_back('\n');
    }
    out.resize(bytes);
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor seconds used so far by this process and its waited-for children.
double cpu_seconds() {
    double sum = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        sum += (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 +
               (double)u.ru_stime.tv_sec + (double)u.ru_stime.tv_usec / 1e6;
    }
    return sum;
}

std::string load_average() {
    char buf[64] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string s(buf);
    size_t cut = 0;
    for (int fields = 0; cut < s.size() && fields < 3; ++cut)
        if (s[cut] == ' ') ++fields;
    return s.substr(0, cut ? cut - 1 : 0);
}

// Best wall time and least processor time of several runs.
struct Best {
    double wall = 1e30, cpu = 1e30;
    template <class F>
    void run(F f) {
        double c0 = cpu_seconds();
        wall = std::min(wall, f());
        cpu = std::min(cpu, cpu_seconds() - c0);
    }
};

// The reference: the same program on a pseudo-terminal of the same size, read in 64 KiB
// pieces as the session's reader does, and thrown away.
double drain_plain(const std::string& file) {
    auto t0 = std::chrono::steady_clock::now();
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    char name[256];
    if (ptsname_r(master, name, sizeof name) != 0) return -1;
    winsize ws{24, 80, 0, 0};
    ioctl(master, TIOCSWINSZ, &ws);
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        execl("/bin/cat", "cat", file.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(slave);
    std::string buf(65536, '\0');
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) == 0) continue;
        ssize_t n = read(master, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    waitpid(pid, nullptr, 0);
    close(master);
    return seconds_since(t0);
}

std::atomic<bool> session_done{false};
void on_exit(void*, int64_t) { session_done.store(true); }

double run_session(const std::string& file, int64_t* bytes_read, int64_t* chunks, int64_t* passes,
                   int64_t* naps) {
    session_done.store(false);
    auto t0 = std::chrono::steady_clock::now();
    term::Session_Config c;
    c.program = "/bin/cat";
    c.args = {file};
    c.cols = 80;
    c.rows = 24;
    c.scrollback_lines = 10000;
    c.on_exit = on_exit;
    term::Start_Result r = term::session_start(c);
    if (!r.session) {
        std::fprintf(stderr, "term_session_bench: %s\n", r.error.c_str());
        std::exit(1);
    }
    while (!session_done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double s = seconds_since(t0);
    *bytes_read = r.session->stats.bytes.load();
    *chunks = r.session->stats.chunks.load();
    *passes = r.session->stats.passes.load();
    *naps = r.session->stats.naps.load();
    term::session_close(r.session, true);
    return s;
}

// The parser and screen alone on the same bytes (a bare session, 64 KiB pieces): what the
// session would reach if the pseudo-terminal cost nothing.
double parse_alone(const std::string& data) {
    term::Session_Config c;
    c.bare = true;
    c.cols = 80;
    c.rows = 24;
    c.scrollback_lines = 10000;
    term::Session* s = term::session_start(c).session;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at < data.size(); at += 65536)
        term::parse(*s, std::string_view(data).substr(at, 65536));
    double secs = seconds_since(t0);
    term::session_close(s, true);
    return secs;
}

} // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? (size_t)std::strtoul(argv[1], nullptr, 10) : 100;
    if (megabytes == 0) megabytes = 100;
    std::string data = make_output(megabytes * 1000000);
    char path[] = "/tmp/session-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size()) {
        std::fprintf(stderr, "term_session_bench: cannot write the output file\n");
        return 1;
    }
    close(fd);

    std::string load_before = load_average();
    Best session, plain, parse;
    int64_t bytes = 0, chunks = 0, passes = 0, naps = 0;
    for (int round = 0; round < 5; round++) {
        parse.run([&] { return parse_alone(data); });
        plain.run([&] { return drain_plain(path); });
        session.run([&] { return run_session(path, &bytes, &chunks, &passes, &naps); });
    }
    unlink(path);
    double mb = (double)data.size() / 1e6;
    std::printf("program output through a pseudo-terminal, %.0f MB (%lld bytes after the line "
                "discipline), best of 5; load average %s before, %s after\n",
                mb, (long long)bytes, load_before.c_str(), load_average().c_str());
    std::printf("%-34s %9s %9s %9s\n", "", "MB/s", "wall s", "cpu s");
    auto row = [&](const char* name, const Best& b) {
        std::printf("  %-32s %9.1f %9.3f %9.3f\n", name, mb / b.wall, b.wall, b.cpu);
    };
    row("session (reader, parser, screen)", session);
    row("plain drain, no parsing", plain);
    row("parser and screen alone, no pty", parse);
    std::printf("  session reads: %lld of %.0f bytes on average; %lld parse passes, %lld naps\n",
                (long long)chunks, chunks ? (double)bytes / (double)chunks : 0.0, (long long)passes,
                (long long)naps);
    std::printf("  ratio session / plain drain:      %8.2f\n", plain.wall / session.wall);
    return 0;
}
