// Session throughput: a program floods a pseudo-terminal with output that goes into a session
// (its reader thread, parser, screen, scroll-back), beside the same program on the same
// kind of pseudo-terminal drained by a plain read loop with no parsing at all, in the same run.
// Three floods: /bin/cat of MEGABYTES of plain ASCII text, `seq 1 10000000`, and /bin/cat of
// MEGABYTES of a busy program's output (colours, some UTF-8). The two sides alternate round by
// round (which goes first alternates too), so a machine whose load changes moves both. Prints
// the best and the median rate of each, the ratio of the best runs and the median of the
// rounds' ratios, the processor time each took (this process and the program), the session's
// threads' own times, and the load average before and after.
//   term_session_bench [MEGABYTES [ROUNDS]]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <semaphore>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "term/session/session.h"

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

// Processor seconds (user and system) used so far by this process, or by its waited-for
// children.
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 +
           (double)u.ru_stime.tv_sec + (double)u.ru_stime.tv_usec / 1e6;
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

struct Run {
    double wall = 0, self_cpu = 0, program_cpu = 0;
    double reader_cpu = 0; // the session's reader thread
    int64_t bytes = 0, chunks = 0, passes = 0, naps = 0;
};

template <class F>
Run measured(F f) {
    double self0 = cpu_seconds(RUSAGE_SELF), program0 = cpu_seconds(RUSAGE_CHILDREN);
    Run r;
    f(r);
    r.self_cpu = cpu_seconds(RUSAGE_SELF) - self0;
    r.program_cpu = cpu_seconds(RUSAGE_CHILDREN) - program0;
    return r;
}

// Plain ASCII text: lines of lower-case words.
std::string make_ascii(size_t bytes) {
    std::string out;
    out.reserve(bytes + 256);
    uint32_t x = 7;
    while (out.size() < bytes) {
        x = x * 1103515245u + 12345u;
        int words = 3 + (int)((x >> 16) % 14);
        for (int w = 0; w < words; ++w) {
            x = x * 1103515245u + 12345u;
            int len = 1 + (int)((x >> 16) % 9);
            for (int k = 0; k < len; ++k) out.push_back((char)('a' + (x >> (k + 8)) % 26));
            out.push_back(' ');
        }
        out.push_back('\n');
    }
    out.resize(bytes);
    return out;
}

// What `seq 1 n` prints.
std::string make_seq(int64_t n) {
    std::string out;
    for (int64_t i = 1; i <= n; ++i) {
        out += std::to_string(i);
        out.push_back('\n');
    }
    return out;
}

// Starts the program on a new pseudo-terminal of 80x24; the master, or -1.
int program_on_pty(const std::vector<std::string>& argv, pid_t* pid) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    char name[256];
    if (ptsname_r(master, name, sizeof name) != 0) return -1;
    winsize ws{24, 80, 0, 0};
    ioctl(master, TIOCSWINSZ, &ws);
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    *pid = fork();
    if (*pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    return master;
}

// The reference: the same program on a pseudo-terminal of the same size, read by a blocking
// read loop in 64 KiB pieces and thrown away.
void drain_plain(const std::vector<std::string>& argv, Run& r) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int master = program_on_pty(argv, &pid);
    if (master < 0) {
        std::fprintf(stderr, "term_session_bench: no pseudo-terminal\n");
        std::exit(1);
    }
    std::string buf(65536, '\0');
    for (;;) {
        ssize_t n = read(master, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EIO once the program has gone
        r.bytes += n;
        r.chunks++;
    }
    waitpid(pid, nullptr, 0);
    close(master);
    r.wall = seconds_since(t0);
}

// Posted by the session's exit call: the wait for it costs no processor time meanwhile.
std::binary_semaphore session_done{0};
void on_exit(void*, int64_t) { session_done.release(); }

void run_session(const std::vector<std::string>& argv, Run& run) {
    auto t0 = std::chrono::steady_clock::now();
    term::Session_Config c;
    c.program = argv[0];
    c.args.assign(argv.begin() + 1, argv.end());
    c.cols = 80;
    c.rows = 24;
    c.scrollback_lines = 10000;
    c.on_exit = on_exit;
    term::Start_Result r = term::session_start(c);
    if (!r.session) {
        std::fprintf(stderr, "term_session_bench: %s\n", r.error.c_str());
        std::exit(1);
    }
    session_done.acquire();
    run.wall = seconds_since(t0);
    const term::Session_Stats& st = r.session->stats;
    run.bytes = st.bytes.load();
    run.chunks = st.chunks.load();
    run.passes = st.passes.load();
    run.naps = st.naps.load();
    run.reader_cpu = (double)st.reader_cpu_ns.load() / 1e9;
    term::session_close(r.session, true);
}

// The parser and screen alone on the same bytes (a bare session, 64 KiB pieces): what the
// session would reach if the pseudo-terminal cost nothing.
void parse_alone(const std::string& data, Run& r) {
    term::Session_Config c;
    c.bare = true;
    c.cols = 80;
    c.rows = 24;
    c.scrollback_lines = 10000;
    term::Session* s = term::session_start(c).session;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at < data.size(); at += 65536)
        term::parse(*s, std::string_view(data).substr(at, 65536));
    r.wall = seconds_since(t0);
    term::session_close(s, true);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F>
double median_of(const std::vector<Run>& runs, F f) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(f(r));
    return median(v);
}

const Run& best(const std::vector<Run>& runs) {
    return *std::min_element(runs.begin(), runs.end(),
                             [](const Run& a, const Run& b) { return a.wall < b.wall; });
}

// One flood, measured round by round; `data` is what the program writes (for the parser alone).
void flood(const char* title, const std::vector<std::string>& argv, const std::string& data,
           int rounds) {
    std::string load_before = load_average();
    std::vector<Run> session, plain, parse;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; round++) {
        parse.push_back(measured([&](Run& r) { parse_alone(data, r); }));
        auto drain = [&] { plain.push_back(measured([&](Run& r) { drain_plain(argv, r); })); };
        auto sess = [&] { session.push_back(measured([&](Run& r) { run_session(argv, r); })); };
        if (round % 2) {
            sess();
            drain();
        } else {
            drain();
            sess();
        }
        ratios.push_back(plain.back().wall / session.back().wall);
    }

    double mb = (double)data.size() / 1e6;
    std::printf("%s: %.0f MB through a pseudo-terminal (%lld bytes after the line discipline), %d "
                "rounds; load average %s before, %s after\n",
                title, mb, (long long)session.back().bytes, rounds, load_before.c_str(),
                load_average().c_str());
    std::printf("  %-34s %9s %9s %9s   %s\n", "", "best MB/s", "median", "wall s",
                "cpu s, median: this process + program");
    auto row = [&](const char* name, const std::vector<Run>& runs) {
        std::printf("  %-34s %9.1f %9.1f %9.3f   %.3f + %.3f\n", name, mb / best(runs).wall,
                    mb / median_of(runs, [](const Run& r) { return r.wall; }), best(runs).wall,
                    median_of(runs, [](const Run& r) { return r.self_cpu; }),
                    median_of(runs, [](const Run& r) { return r.program_cpu; }));
    };
    row("session (reader, parser)", session);
    row("plain drain: read loop, no parsing", plain);
    row("parser and screen alone, no pty", parse);
    const Run& b = best(session);
    std::printf("  session, best run: reader %.3f s of processor; %lld reads of %.0f bytes on "
                "average (the plain drain: %.0f); %lld parse passes, %lld naps\n",
                b.reader_cpu, (long long)b.chunks,
                b.chunks ? (double)b.bytes / (double)b.chunks : 0.0,
                best(plain).chunks ? (double)best(plain).bytes / (double)best(plain).chunks : 0.0,
                (long long)b.passes, (long long)b.naps);
    std::printf("  ratio session / plain drain:      %8.2f best runs, %.2f median of the rounds\n",
                best(plain).wall / b.wall, median(ratios));
}

// The text in a temporary file for /bin/cat; empty when it cannot be written.
std::string text_file(const std::string& data) {
    char path[] = "/tmp/session-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size()) {
        std::fprintf(stderr, "term_session_bench: cannot write the output file\n");
        return {};
    }
    close(fd);
    return path;
}

} // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? (size_t)std::strtoul(argv[1], nullptr, 10) : 100;
    if (megabytes == 0) megabytes = 100;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (rounds < 1) rounds = 7;
    std::string ascii = make_ascii(megabytes * 1000000);
    std::string ascii_path = text_file(ascii);
    if (ascii_path.empty()) return 1;
    flood("/bin/cat of plain ASCII text", {"/bin/cat", ascii_path}, ascii, rounds);
    unlink(ascii_path.c_str());
    flood("seq 1 10000000", {"/usr/bin/seq", "1", "10000000"}, make_seq(10000000), rounds);
    std::string busy = make_output(megabytes * 1000000);
    std::string busy_path = text_file(busy);
    if (busy_path.empty()) return 1;
    flood("/bin/cat of a busy program's output", {"/bin/cat", busy_path}, busy, rounds);
    unlink(busy_path.c_str());
    return 0;
}
