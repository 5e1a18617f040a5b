// bench: runs one command, or two to compare, several times after warm-up runs and prints the
// median wall time, its range and spread, outliers, failures, processor time and peak memory;
// keeps the last median per command and folder in a history file and says when a command got
// slower. Entry point bench_main, one run bench_run_once; rows in tools/cmd/test/bench_test.cpp.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <openssl/sha.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "tools/cmd/kt/cmd_bench.h"
#include "tools/cmd/kt/cp/copy.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

int64_t bench_time_limit_ms = 30000;

namespace {

constexpr char bench_help[] =
    "Usage: bench [--runs N] [--warmup N] [--json] [--no-save] -- COMMAND [ARGS...] [-- COMMAND2 "
    "[ARGS...]]\n"
    "Run COMMAND several times and print how long it takes: the median wall time, its range\n"
    "and spread, outliers and failed runs, processor time and peak memory. With two commands,\n"
    "also which is faster and by how much.\n"
    "\n"
    "  --runs N      measured runs (default 10)\n"
    "  --warmup N    runs before measuring (default 1)\n"
    "  --json        print the results as JSON\n"
    "  --no-save     do not record the medians for the next comparison\n"
    "  --help        display this help and exit\n"
    "  --version     output version information and exit\n"
    "\n"
    "Each command gets 30 seconds (15 each when there are two). The median of every command\n"
    "is kept per folder, and a run markedly slower than last time is pointed out.\n";

// A rerun counts as slower when its median is this much above the last and beyond the noise.
constexpr double Slower_Ratio = 1.1;
// Second half of the slower test: the rise must also exceed this many spreads. With a last median
// of 100 ms and a new one of 112, a spread of 3 reports it (12 is above 9) and a spread of 5 does
// not (12 is below 15).
constexpr double Slower_Spreads = 3.0;
constexpr double Outlier_Spreads = 3.0;
// Lower bound of the outlier threshold, as a share of the median. Runs of 100, 100, 100 and 101 ms
// have a spread of 0, and without this bound the last would count as an outlier; with it the
// threshold is 2 ms.
constexpr double Outlier_Share = 0.02;

// Filled by measure_one, except slower_than_last, which compare_and_save sets. The spread is the
// median distance from the median, so one wild run hardly moves it. With runs at 0 nothing was
// measured and the times stay 0.
struct Bench_Result {
    std::string command;
    int64_t runs = 0;
    double median_ms = 0, min_ms = 0, max_ms = 0, spread_ms = 0;
    int64_t outliers = 0;
    double cpu_ms = 0;
    int64_t peak_kb = 0;
    int64_t failed = 0;
    bool stopped = false;
    double slower_than_last = 0;
};

struct Settings {
    int64_t runs = 10, warmup = 1;
    bool json = false, save = true;
};

// Takes its own copy because sorting would otherwise reorder the caller's list. An even count
// gives the mean of the middle two, so 1, 2, 4, 9 gives 3; an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Digits only; a count past the 64-bit range stands for the largest one (the time limit ends
// the runs long before).
bool whole_number(std::string_view t, int64_t* out) {
    if (t.empty()) return false;
    int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        int d = c - '0';
        // The test comes before the multiplication, so the signed value never overflows. Once v is
        // at the maximum it stays there, whatever digits follow.
        v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
    }
    *out = v;
    return true;
}

// Measures one command; false when a run could not start (reported; status 127).
bool measure_one(Tool_Ctx& cx, const std::vector<std::string>& words, const Settings& set,
                 int64_t limit_ms, Bench_Result& r) {
    // The words joined by spaces are both the printed name and the key in the history table.
    for (size_t i = 0; i < words.size(); i++) {
        if (i) r.command.push_back(' ');
        r.command += words[i];
    }
    // One deadline covers warm-up and measured runs together. It is tested before each run and
    // does not cut a run short, so a command may go past the limit by the length of its last run.
    int64_t deadline = base::monotonic_raw_ns() + limit_ms * base::ns_per_ms;
    Bench_Run one;
    for (int64_t i = 0; i < set.warmup; i++) {
        // If the warm-up uses up the time, the measured loop stops before its first run: runs is 0
        // and stopped is true.
        if (base::monotonic_raw_ns() >= deadline) break;
        one = bench_run_once(cx, words);
        if (!one.started) {
            fail(cx, "cannot run %s", quotef(cx, words[0]).data());
            return false;
        }
    }
    std::vector<double> wall, cpu;
    for (int64_t i = 0; i < set.runs; i++) {
        if (base::monotonic_raw_ns() >= deadline) {
            r.stopped = true;
            break;
        }
        one = bench_run_once(cx, words);
        if (!one.started) {
            fail(cx, "cannot run %s", quotef(cx, words[0]).data());
            return false;
        }
        wall.push_back(one.wall_ms);
        cpu.push_back(one.cpu_ms);
        r.peak_kb = std::max(r.peak_kb, one.peak_kb);
        if (one.code != 0) r.failed++;
    }
    r.runs = int64_t(wall.size());
    // Still a success: the zeros stay, and compare_and_save skips a result without runs, which
    // leaves the recorded median alone.
    if (wall.empty()) return true;
    r.median_ms = median(wall);
    r.min_ms = *std::min_element(wall.begin(), wall.end());
    r.max_ms = *std::max_element(wall.begin(), wall.end());
    std::vector<double> dev;
    for (double w : wall) dev.push_back(std::fabs(w - r.median_ms));
    r.spread_ms = median(dev);
    // For 10, 10, 11, 12 and 30 ms the median is 11, the distances are 1, 1, 0, 1 and 19, and the
    // spread is 1. The threshold is then max(3, 0.22) = 3 and the run of 30 ms is the single
    // outlier.
    double threshold = std::max(Outlier_Spreads * r.spread_ms, Outlier_Share * r.median_ms);
    for (double d : dev) r.outliers += d > threshold;
    r.cpu_ms = median(cpu);
    return true;
}

// The history file of the current folder, or empty when there is no data folder.
std::string history_file(Tool_Ctx& cx) {
    std::string data;
    // KIVOTERM_HOME is used as it stands; the other two places get /KivoTerm added. A variable set
    // to an empty string counts as unset.
    auto home = run_lookup_env(cx, "KIVOTERM_HOME");
    if (home && !home->empty()) {
        data = *home;
    } else {
        auto xdg = run_lookup_env(cx, "XDG_DATA_HOME");
        if (xdg && !xdg->empty()) {
            data = *xdg;
        } else {
            auto h = run_lookup_env(cx, "HOME");
            if (!h || h->empty()) return {};
            data = *h + "/.local/share";
        }
        data += "/KivoTerm";
    }
    auto cwd = fs_getcwd(cx);
    if (!cwd) return {};
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(cwd->data()), cwd->size(), digest);
    std::string name;
    static const char hex[] = "0123456789abcdef";
    // Twelve digest bytes give a 24-digit name, which has a fixed length and no slashes whatever
    // the folder is called. A folder that is moved or renamed starts a new history.
    for (int i = 0; i < 12; i++) {
        name.push_back(hex[digest[i] >> 4]);
        name.push_back(hex[digest[i] & 15]);
    }
    return data + "/bench/" + name + ".txt";
}

// Each history line is a command, a tab and its median in milliseconds. The whole table is read,
// updated and written back, so entries for other commands survive. With save off the comparison is
// still made and just the writing is skipped.
void compare_and_save(Tool_Ctx& cx, std::vector<Bench_Result>& results, bool save) {
    std::string path = history_file(cx);
    if (path.empty()) return;
    fs_make_dirs(cx, path.substr(0, path.rfind('/')));
    std::map<std::string, double> table;
    if (auto text = base::read_file(path, size_t(1) << 24)) {
        size_t at = 0;
        while (at < text->size()) {
            size_t end = text->find('\n', at);
            if (end == std::string::npos) end = text->size();
            std::string line = text->substr(at, end - at);
            at = end + 1;
            // Splits at the last tab, since the command may hold tabs itself. Lines without a tab
            // or without a command are dropped, and so vanish at the next rewrite.
            size_t tab = line.rfind('\t');
            if (tab == std::string::npos || tab == 0) continue;
            std::string num = line.substr(tab + 1);
            char* stop = nullptr;
            double v = std::strtod(num.c_str(), &stop);
            // A number that does not parse to its end becomes 0, which the comparison below takes
            // as no earlier median.
            if (num.empty() || *stop) v = 0;
            table[line.substr(0, tab)] = v;
        }
    }
    for (Bench_Result& r : results) {
        auto it = table.find(r.command);
        double prev = it == table.end() ? 0 : it->second;
        if (prev > 0 && r.runs > 0 && r.median_ms > Slower_Ratio * prev &&
            r.median_ms - prev > Slower_Spreads * r.spread_ms)
            r.slower_than_last = r.median_ms / prev;
        if (r.runs > 0) table[r.command] = r.median_ms;
    }
    if (!save) return;
    std::string out;
    char num[64];
    for (const auto& [command, ms] : table) {
        snprintf(num, sizeof num, "\t%.3f\n", ms);
        out += command;
        out += num;
    }
    // A new history is made as a plain create makes a file (0666 less the umask); a rewrite
    // keeps the mode the file had. Failures to write it are not the benchmark's concern.
    struct stat st;
    // Only the permission bits are kept from the old mode, without the file type. For a new file,
    // a umask of 022 gives 0644.
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0666 & ~current_umask(cx);
    (void)base::write_file_atomic(path, out, mode);
}

void print_json(Tool_Ctx& cx, const std::vector<Bench_Result>& results) {
    out_byte(cx, '[');
    for (size_t i = 0; i < results.size(); i++) {
        const Bench_Result& r = results[i];
        if (i) out_byte(cx, ',');
        out_bytes(cx, "{\"command\":");
        json_put_string(cx, r.command);
        out_printf(cx,
                   ",\"runs\":%lld,\"median_ms\":%.16f,\"min_ms\":%.16f,\"max_ms\":%.16f,"
                   "\"spread_ms\":%.16f,\"outliers\":%lld,\"cpu_ms\":%.16f,\"peak_kb\":%lld,"
                   "\"failed\":%lld,\"stopped\":%s,\"slower_than_last\":%.16f}",
                   (long long)r.runs, r.median_ms, r.min_ms, r.max_ms, r.spread_ms,
                   (long long)r.outliers, r.cpu_ms, (long long)r.peak_kb, (long long)r.failed,
                   r.stopped ? "true" : "false", r.slower_than_last);
    }
    out_bytes(cx, "]\n");
}

void print_text(Tool_Ctx& cx, const std::vector<Bench_Result>& results) {
    for (const Bench_Result& r : results) {
        out_printf(cx, "%s\n  median %.2f ms  (%.2f to %.2f, spread %.2f)  %lld runs",
                   r.command.c_str(), r.median_ms, r.min_ms, r.max_ms, r.spread_ms,
                   (long long)r.runs);
        if (r.outliers) out_printf(cx, ", %lld outliers", (long long)r.outliers);
        if (r.failed) out_printf(cx, ", %lld failed", (long long)r.failed);
        if (r.stopped) out_bytes(cx, ", stopped at 30 s");
        out_printf(cx, "\n  cpu %.2f ms  peak %lld KB\n", r.cpu_ms, (long long)r.peak_kb);
        if (r.slower_than_last > 0)
            out_printf(cx, "  slower than last time: %.2f times\n", r.slower_than_last);
    }
    // Both medians must be above zero for the division, which also leaves out a command without
    // runs. Medians of 50 and 100 ms make the first 2.00 times as fast; equal ones name the first,
    // with 1.00.
    if (results.size() == 2 && results[0].median_ms > 0 && results[1].median_ms > 0) {
        double a = results[0].median_ms, b = results[1].median_ms;
        if (a <= b) out_printf(cx, "the first is %.2f times as fast\n", b / a);
        else out_printf(cx, "the second is %.2f times as fast\n", a / b);
    }
}

// Measures the commands one after another, then compares, saves and prints. Status 2 means wrong
// usage and 127 a command that could not start, in which case no results are saved or printed for
// either command. Failed runs are just counted and leave the status at 0.
int bench_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Settings set;
    size_t i = 0;
    for (; i < args.size() && args[i] != "--"; i++) {
        std::string_view a = args[i];
        if (a == "--help") {
            print_help(cx, bench_help);
            return 0;
        }
        if (a == "--version") {
            print_version(cx);
            return 0;
        }
        if (a == "--json") {
            set.json = true;
        } else if (a == "--no-save") {
            set.save = false;
        } else if (a == "--runs" || a == "--warmup") {
            if (i + 1 == args.size()) {
                fail(cx, "%.*s needs a number", int(a.size()), a.data());
                return 2;
            }
            int64_t v = 0;
            std::string_view t = args[++i];
            if (!whole_number(t, &v) || (a == "--runs" && v == 0)) {
                fail(cx, "not a number: %s", quotef(cx, t).data());
                return 2;
            }
            (a == "--runs" ? set.runs : set.warmup) = v;
        } else {
            fail(cx, "unknown option: %s (the command goes after --)", quotef(cx, a).data());
            return 2;
        }
    }
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> group;
    // Goes one step past the last word so that the final group is closed by the same branch as the
    // others. Empty groups are dropped: "-- a -- -- b" gives two commands. Without a "--", i
    // equals args.size() and the loop does not start.
    for (size_t k = i + 1; k <= args.size(); k++) {
        if (k == args.size() || args[k] == "--") {
            if (!group.empty()) commands.push_back(std::move(group));
            group.clear();
        } else {
            group.emplace_back(args[k]);
        }
    }
    if (i == args.size() || commands.empty() || commands.size() > 2) {
        fail(cx, "one or two commands, after --");
        return 2;
    }
    int64_t limit = commands.size() == 2 ? bench_time_limit_ms / 2 : bench_time_limit_ms;
    std::vector<Bench_Result> results(commands.size());
    for (size_t c = 0; c < commands.size(); c++)
        if (!measure_one(cx, commands[c], set, limit, results[c])) return 127;
    compare_and_save(cx, results, set.save);
    if (set.json) print_json(cx, results);
    else print_text(cx, results);
    return 0;
}

} // namespace

// The clock starts before the process is created, so the wall time includes starting the program.
// When it cannot start, the result comes back with started false and the other fields at their
// defaults.
Bench_Run bench_run_once(Tool_Ctx& cx, const std::vector<std::string>& words) {
    Bench_Run r;
    int64_t start = base::monotonic_raw_ns();
    Process_Desc d;
    d.command = words;
    d.env = run_environ(cx);
    auto pid = fs_process_start(cx, d);
    if (!pid) return r;
    r.started = true;
    // Each child's own usage, from its own wait: neither earlier children nor other children of
    // a hosting shell are counted.
    int st = 0;
    rusage ru{};
    pid_t got;
    // A signal can interrupt the wait while the child still runs; giving up then would leave the
    // child unreaped and its usage lost.
    while ((got = wait4(*pid, &st, 0, &ru)) < 0 && errno == EINTR) {}
    r.wall_ms = double(base::monotonic_raw_ns() - start) / double(base::ns_per_ms);
    if (got < 0) {
        r.code = -1;
        r.peak_kb = -1;
        return r;
    }
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    // User and system time are added: 1 s 500000 us and 0 s 250000 us give 1000 + 750 = 1750 ms.
    r.cpu_ms = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    r.peak_kb = ru.ru_maxrss;
    return r;
}

Tool_Cmd bench_cmd() {
    return {"bench", bench_main,
            "how long a command takes: median, spread, processor time, peak memory", false,
            bench_help};
}

} // namespace kt
