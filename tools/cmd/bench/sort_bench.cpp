// sort on 1 GiB of random lines in tmpfs (whole lines, -n, -k2,2), kivotool beside GNU sort in
// the same run, on every core and on one: wall time and peak memory of each, runs alternating
// between the two programs; then a 2 GiB input sorted with -S 64M through temporary files. Each
// case first checks that both programs write the same bytes.
// Arguments: [kivotool path] [folder for the data] [rounds].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t Gib = size_t(1) << 30;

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
    while (written < size) {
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
    return std::fclose(f) == 0;
}

struct Run {
    double seconds = 0;
    long peak_kb = 0;
    bool ok = false;
};

// Runs argv with standard output to `out`; wall time and peak resident memory.
Run run(const std::vector<std::string>& argv, const std::string& out) {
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
    wait4(pid, &status, 0, &ru);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    Run r;
    r.seconds = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    r.peak_kb = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

bool same_files(const std::string& a, const std::string& b) {
    std::string cmd = "cmp -s '" + a + "' '" + b + "'";
    return std::system(cmd.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/dev/shm";
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    std::string data = dir + "/kt-sort-bench.txt";
    std::string ours_out = dir + "/kt-sort-bench.ours", gnu_out = dir + "/kt-sort-bench.gnu";
    if (!make_data(data, Gib, 1)) {
        std::fprintf(stderr, "sort_bench: cannot write %s\n", data.c_str());
        return 1;
    }
    struct Case {
        const char* label;
        std::vector<std::string> opts;
    };
    const Case cases[] = {{"whole lines", {}}, {"-n", {"-n"}}, {"-k2,2", {"-k2,2"}}};
    std::printf("1 GiB of random lines in %s; median of %d run(s), the programs alternating\n",
                dir.c_str(), rounds);
    std::printf("  %-14s %-9s %10s %10s %8s %12s %12s\n", "case", "threads", "kivotool", "GNU",
                "ratio", "peak ours", "peak GNU");
    int status = 0;
    for (const Case& c : cases) {
        std::vector<std::string> ours = {tool, "sort"}, gnu = {"sort"};
        ours.insert(ours.end(), c.opts.begin(), c.opts.end());
        gnu.insert(gnu.end(), c.opts.begin(), c.opts.end());
        ours.push_back(data);
        gnu.push_back(data);
        Run a = run(ours, ours_out), b = run(gnu, gnu_out);
        if (!a.ok || !b.ok || !same_files(ours_out, gnu_out)) {
            std::printf("  %-14s the outputs differ\n", c.label);
            status = 1;
            continue;
        }
        double all_cores[2] = {0, 0};
        for (const char* threads : {"all", "1"}) {
            std::vector<std::string> o = ours, g = gnu;
            if (std::string(threads) == "1") {
                o.insert(o.begin() + 2, "--parallel=1");
                g.insert(g.begin() + 1, "--parallel=1");
            }
            std::vector<Run> ro, rg;
            for (int i = 0; i < rounds; i++) {
                ro.push_back(run(o, "/dev/null"));
                rg.push_back(run(g, "/dev/null"));
            }
            auto median = [](std::vector<Run> v) {
                std::sort(v.begin(), v.end(),
                          [](const Run& x, const Run& y) { return x.seconds < y.seconds; });
                return v[v.size() / 2];
            };
            Run mo = median(ro), mg = median(rg);
            std::printf("  %-14s %-9s %9.2fs %9.2fs %7.2fx %9ld MB %9ld MB\n", c.label, threads,
                        mo.seconds, mg.seconds, mg.seconds / mo.seconds, mo.peak_kb / 1024,
                        mg.peak_kb / 1024);
            if (std::string(threads) == "all") {
                all_cores[0] = mo.seconds;
                all_cores[1] = mg.seconds;
            } else {
                std::printf("  %-14s speed-up from 1 thread to all: kivotool %.2fx, GNU %.2fx\n",
                            "", mo.seconds / all_cores[0], mg.seconds / all_cores[1]);
            }
        }
    }
    std::printf("  (ratio: GNU's time over ours; above 1 is faster)\n");

    // Beyond the buffer: 2 GiB with -S 64M, through temporary files in the data folder.
    std::string big = dir + "/kt-sort-bench-2g.txt";
    if (make_data(big, 2 * Gib, 2)) {
        setenv("TMPDIR", dir.c_str(), 1);
        Run a = run({tool, "sort", "-S", "64M", big}, ours_out);
        Run b = run({"sort", "-S", "64M", big}, gnu_out);
        bool same = a.ok && b.ok && same_files(ours_out, gnu_out);
        std::printf("2 GiB with -S 64M: kivotool %.2fs (peak %ld MB), GNU %.2fs (peak %ld MB), "
                    "ratio %.2fx, %s\n",
                    a.seconds, a.peak_kb / 1024, b.seconds, b.peak_kb / 1024, b.seconds / a.seconds,
                    same ? "same bytes" : "THE OUTPUTS DIFFER");
        if (!same) status = 1;
        unlink(big.c_str());
    }
    unlink(data.c_str());
    unlink(ours_out.c_str());
    unlink(gnu_out.c_str());
    return status;
}
