// sort on 1 GiB of random lines (whole lines, -n, -k2,2), kivotool beside GNU sort in the same
// run, on every core and on one: wall time, processor time (user + system) and peak memory of
// each, the programs alternating and taking turns to go first (one round on one core). The first
// round of each case writes both outputs to files and checks they are the same bytes. The load
// average stands beside the figures: on a shared machine wall times mean little without it.
//
// The data lives in a folder made for the run under the given one (default $TMPDIR, else
// /var/tmp: about 4 GiB free on a disk, not tmpfs, so memory stays for the programs), removed
// at the end, on failure and on SIGINT, SIGTERM or SIGHUP.
//
// Arguments: [kivotool path] [folder for the data] [rounds] [cases: a comma list of lines, n and
// k2; all by default, a few at a time being quicker to fit between other work].
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t Gib = size_t(1) << 30;
// The input and both programs' outputs, with room.
constexpr size_t Space_Needed = 4 * Gib;

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// Lines of a signed number, two words and a decimal: "-123456789 kivo terminal 12.345".
bool make_data(const std::string& path, size_t size, uint64_t seed) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<std::string> words;
    uint64_t state = seed;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (int i = 0; i < 50000; i++) {
        std::string w;
        size_t len = 3 + next() % 10;
        for (size_t k = 0; k < len; k++) w.push_back(char('a' + next() % 26));
        words.push_back(w);
    }
    size_t written = 0;
    char line[128];
    while (written < size && !g_stop) {
        int n = std::snprintf(
            line, sizeof line, "%lld %s %s %llu.%03llu\n",
            (long long)(next() % 2000000001) - 1000000000, words[next() % words.size()].c_str(),
            words[next() % words.size()].c_str(), (unsigned long long)(next() % 1000),
            (unsigned long long)(next() % 1000));
        size_t take = std::min(size_t(n), size - written);
        if (std::fwrite(line, 1, take, f) != take) {
            std::fclose(f);
            return false;
        }
        written += take;
    }
    return std::fclose(f) == 0 && !g_stop;
}

struct Run {
    double seconds = 0, cpu = 0;
    long peak_kb = 0;
    bool ok = false;
};

// Runs argv with standard output to `out`; wall time, processor time and peak resident memory.
// A signal to the benchmark stops the program as well.
Run run(const std::vector<std::string>& argv, const std::string& out) {
    if (g_stop) return Run{};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        setenv("LC_ALL", "C", 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    bool killed = false;
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) return Run{};
        if (g_stop && !killed) {
            kill(pid, SIGTERM);
            killed = true;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    Run r;
    r.seconds = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.peak_kb = ru.ru_maxrss;
    r.ok = !g_stop && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

bool same_files(const std::string& a, const std::string& b) {
    std::string cmd = "cmp -s '" + a + "' '" + b + "'";
    return std::system(cmd.c_str()) == 0;
}

std::string load_average() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "?";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %.1f %.1f", l[0], l[1], l[2]);
    return buf;
}

// Medians of wall and processor time, the largest peak.
Run summary(const std::vector<Run>& v) {
    std::vector<double> wall, cpu;
    Run s;
    for (const Run& r : v) {
        wall.push_back(r.seconds);
        cpu.push_back(r.cpu);
        s.peak_kb = std::max(s.peak_kb, r.peak_kb);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    s.seconds = wall[wall.size() / 2];
    s.cpu = cpu[cpu.size() / 2];
    return s;
}

// Runs both programs `rounds` times, alternating and taking turns to go first; with `check`,
// the first round writes to files and compares them. False when a run failed or they differ.
bool compare(const std::vector<std::string>& ours, const std::vector<std::string>& gnu, int rounds,
             const std::string& ours_out, const std::string& gnu_out, bool check,
             std::vector<Run>* ro, std::vector<Run>* rg) {
    for (int i = 0; i < rounds && !g_stop; i++) {
        bool files = check && i == 0;
        std::string oo = files ? ours_out : "/dev/null", go = files ? gnu_out : "/dev/null";
        Run a, b;
        if (i % 2 == 0) {
            a = run(ours, oo);
            b = run(gnu, go);
        } else {
            b = run(gnu, go);
            a = run(ours, oo);
        }
        if (!a.ok || !b.ok) return false;
        if (files && !same_files(ours_out, gnu_out)) return false;
        ro->push_back(a);
        rg->push_back(b);
    }
    return !g_stop;
}

void print_row(const char* label, const char* threads, const Run& o, const Run& g) {
    std::printf("  %-12s %-7s %8.2fs %8.2fs %6.2fx %8.2fs %8.2fs %6.2fx %7ld MB %7ld MB  %s\n",
                label, threads, o.seconds, g.seconds, g.seconds / o.seconds, o.cpu, g.cpu,
                g.cpu / o.cpu, o.peak_kb / 1024, g.peak_kb / 1024, load_average().c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    const char* tmpdir = std::getenv("TMPDIR");
    std::string parent = argc > 2 ? argv[2] : tmpdir && *tmpdir ? tmpdir : "/var/tmp";
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::string only = argc > 4 ? "," + std::string(argv[4]) + "," : "";
    auto wanted = [&](const char* name) {
        return only.empty() || only.find("," + std::string(name) + ",") != std::string::npos;
    };
    setvbuf(stdout, nullptr, _IOLBF, 0); // each row as it is measured: the run takes a while

    struct statvfs fsinfo {};
    if (statvfs(parent.c_str(), &fsinfo) == 0 &&
        size_t(fsinfo.f_bavail) * fsinfo.f_frsize < Space_Needed) {
        std::fprintf(stderr, "sort_bench: %s has less than %zu GiB free\n", parent.c_str(),
                     Space_Needed / Gib);
        return 1;
    }
    std::string dir = parent + "/kt-sort-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::fprintf(stderr, "sort_bench: cannot make a folder in %s\n", parent.c_str());
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
    auto clean_up = [&] { std::system(("rm -rf '" + dir + "'").c_str()); };

    std::string data = dir + "/data-1g.txt";
    std::string ours_out = dir + "/out.ours", gnu_out = dir + "/out.gnu";
    struct Case {
        const char* name;
        const char* label;
        std::vector<std::string> opts;
    };
    const Case cases[] = {
        {"lines", "whole lines", {}}, {"n", "-n", {"-n"}}, {"k2", "-k2,2", {"-k2,2"}}};
    bool any = false;
    for (const Case& c : cases) any = any || wanted(c.name);
    if (any && !make_data(data, Gib, 1)) {
        std::fprintf(stderr, g_stop ? "sort_bench: stopped\n" : "sort_bench: cannot write %s\n",
                     data.c_str());
        clean_up();
        return 1;
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("1 GiB of random lines in %s, %ld cores; median of %d runs, the programs "
                "alternating\n",
                dir.c_str(), cores, rounds);
    std::printf("  %-12s %-7s %9s %9s %7s %9s %9s %7s %10s %10s  %s\n", "case", "threads",
                "wall ours", "GNU", "ratio", "cpu ours", "GNU", "ratio", "peak ours", "peak GNU",
                "load average");
    int status = 0;
    for (const Case& c : cases) {
        if (!wanted(c.name)) continue;
        double all_cores[2] = {0, 0};
        for (const char* threads : {"all", "1"}) {
            std::vector<std::string> ours = {tool, "sort"}, gnu = {"sort"};
            if (std::strcmp(threads, "1") == 0) {
                ours.push_back("--parallel=1");
                gnu.push_back("--parallel=1");
            }
            ours.insert(ours.end(), c.opts.begin(), c.opts.end());
            gnu.insert(gnu.end(), c.opts.begin(), c.opts.end());
            ours.push_back(data);
            gnu.push_back(data);
            std::vector<Run> ro, rg;
            bool check = std::strcmp(threads, "all") == 0;
            // One thread is slow on a loaded machine: one round of it says enough.
            if (!compare(ours, gnu, check ? rounds : 1, ours_out, gnu_out, check, &ro, &rg)) {
                std::printf("  %-12s %-7s failed or the outputs differ\n", c.label, threads);
                status = 1;
                break;
            }
            Run mo = summary(ro), mg = summary(rg);
            print_row(c.label, threads, mo, mg);
            if (check) {
                all_cores[0] = mo.seconds;
                all_cores[1] = mg.seconds;
            } else {
                std::printf("  %-12s speed-up from 1 thread to all: kivotool %.2fx, GNU %.2fx\n",
                            "", mo.seconds / all_cores[0], mg.seconds / all_cores[1]);
            }
        }
        if (g_stop) break;
    }
    std::printf("  (ratio: GNU's figure over ours; above 1 is faster)\n");
    unlink(data.c_str());

    clean_up();
    if (g_stop) {
        std::fprintf(stderr, "sort_bench: stopped\n");
        return 1;
    }
    return status;
}
