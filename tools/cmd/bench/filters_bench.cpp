// Throughput of the text filters on 1 GiB of generated text in tmpfs (fold on 400,000 lines
// with tabs and text past ASCII): kivotool beside GNU coreutils and busybox, measured by
// hyperfine in one run (no shell between, output through a pipe), printed as MB/s with the
// ratios. Arguments: [kivotool path] [folder for the data].
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

using kt_bench::means;
using kt_bench::run;

constexpr size_t Data_Size = size_t(1) << 30;
constexpr int Fold_Lines = 400000;

// Lines of words separated by spaces, with tab-separated columns: text like logs and tables.
bool make_data(const std::string& path, uint64_t* lines) {
    static const char* words[] = {"alpha", "beta", "gamma",   "delta", "x",     "kivo",
                                  "term",  "line", "0123",    "lorem", "ipsum", "a",
                                  "bb",    "ccc",  "filters", "tool"};
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return false;
    std::string buf;
    buf.reserve(1 << 20);
    uint64_t state = 12345, written = 0;
    *lines = 0;
    while (written < Data_Size) {
        buf.clear();
        while (buf.size() < (1 << 20) - 200) {
            int n = 3 + int(state % 9);
            for (int w = 0; w < n; w++) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                buf.append(words[(state >> 33) % 16]);
                buf.push_back(w + 1 == n ? '\n' : (state >> 40) % 4 == 0 ? '\t' : ' ');
            }
            ++*lines;
        }
        size_t n = std::min(buf.size(), Data_Size - written);
        if (write(fd, buf.data(), n) != ssize_t(n)) {
            close(fd);
            return false;
        }
        written += n;
    }
    close(fd);
    return true;
}

// 400,000 lines of words with tabs and text past ASCII (fold's column rules all apply).
bool make_fold_data(const std::string& path) {
    static const char* words[] = {"alpha",
                                  "\xc3\xa9t\xc3\xa9",
                                  "gamma",
                                  "\xe6\x97\xa5\xe6\x9c\xac",
                                  "x",
                                  "kivo",
                                  "\xc3\xbc"
                                  "ber",
                                  "term",
                                  "line",
                                  "0123",
                                  "na\xc3\xafve",
                                  "ipsum"};
    std::string text;
    uint64_t state = 54321;
    for (int line = 0; line < Fold_Lines; line++) {
        int n = 6 + int(state % 14);
        for (int w = 0; w < n; w++) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            text.append(words[(state >> 33) % 12]);
            text.push_back(w + 1 == n ? '\n' : (state >> 40) % 5 == 0 ? '\t' : ' ');
        }
    }
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f);
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/dev/shm";
    std::string data = dir + "/kt-filters-bench.txt";
    bool have_busybox = access("/usr/bin/busybox", X_OK) == 0;
    setenv("LC_ALL", "C", 1); // every program counts bytes, as GNU's tools do under C
    uint64_t lines = 0;
    if (!make_data(data, &lines)) {
        std::fprintf(stderr, "filters_bench: cannot write %s\n", data.c_str());
        return 1;
    }
    std::string fold_data = dir + "/kt-fold-bench.txt";
    if (!make_fold_data(fold_data)) {
        std::fprintf(stderr, "filters_bench: cannot write %s\n", fold_data.c_str());
        return 1;
    }
    std::string half = std::to_string(lines / 2);
    struct stat fold_st {};
    stat(fold_data.c_str(), &fold_st);
    double fold_size = double(fold_st.st_size);
    struct Case {
        std::string label;
        std::string args;       // the command and its arguments
        bool stdin_data;        // the data comes on standard input
        int runs;               // cases that take milliseconds need many runs to rise above noise
        bool fold_data = false; // the fold text, not the 1 GiB file
    };
    const Case cases[] = {
        {"cat", "cat " + data, false, 5},
        {"wc -l", "wc -l " + data, false, 5},
        {"wc -w", "wc -w " + data, false, 5},
        {"wc -c", "wc -c " + data, false, 200},
        {"tr a-z A-Z", "tr a-z A-Z", true, 5},
        {"cut -f 2", "cut -f 2 " + data, false, 5},
        {"head -n " + half, "head -n " + half + " " + data, false, 5},
        {"tail -n 10", "tail -n 10 " + data, false, 200},
        {"fold -w 40 (400k lines)", "fold -w 40 " + fold_data, false, 40, true},
        {"fold -s -w 40", "fold -s -w 40 " + fold_data, false, 40, true},
        {"fold -b -w 40", "fold -b -w 40 " + fold_data, false, 40, true},
    };
    char json_path[] = "/tmp/kt-filters-bench-XXXXXX";
    int jfd = mkstemp(json_path);
    if (jfd < 0) return 1;
    close(jfd);
    std::printf("1 GiB of text in %s (%llu lines); mean of hyperfine runs, output through a pipe\n",
                dir.c_str(), (unsigned long long)lines);
    std::printf("  %-22s %12s %12s %12s %10s %10s\n", "case", "kivotool", "GNU", "busybox",
                "vs GNU", "vs busybox");
    int status = 0;
    for (const Case& c : cases) {
        auto cmd = [&](const std::string& prog) {
            std::string line = prog.empty() ? c.args : prog + " " + c.args;
            if (c.stdin_data) return "bash -c \"exec " + line + " < " + data + "\"";
            return line;
        };
        // busybox reads everything even where the others need not (wc -c): it gets a few runs
        // of its own.
        auto bench = [&](std::vector<std::string> cmds, int runs) {
            std::vector<std::string> args = {"hyperfine",     "-N",
                                             "--warmup",      runs > 5 ? "20" : "1",
                                             "--runs",        std::to_string(runs),
                                             "--output",      "pipe",
                                             "--style",       "none",
                                             "--export-json", json_path};
            args.insert(args.end(), cmds.begin(), cmds.end());
            int rc = run(args);
            std::ifstream in(json_path);
            std::stringstream ss;
            ss << in.rdbuf();
            std::vector<double> m = means(ss.str());
            if (rc != 0) m.clear();
            return m;
        };
        std::vector<double> m = bench({cmd(tool), cmd("")}, c.runs);
        if (m.size() < 2) {
            std::printf("  %-22s hyperfine failed\n", c.label.c_str());
            status = 1;
            continue;
        }
        if (have_busybox) {
            std::vector<double> b = bench({cmd("busybox")}, 5);
            m.push_back(b.empty() ? 0 : b[0]);
        }
        double mb = double(c.fold_data ? fold_size : Data_Size) / 1e6;
        double bb = have_busybox && m.size() >= 3 ? m[2] : 0;
        std::printf("  %-22s %9.0f MB/s %7.0f MB/s", c.label.c_str(), mb / m[0], mb / m[1]);
        if (bb > 0) std::printf(" %7.0f MB/s", mb / bb);
        else std::printf(" %12s", "-");
        std::printf(" %9.2fx", m[1] / m[0]);
        if (bb > 0) std::printf(" %9.2fx", bb / m[0]);
        std::printf("\n");
    }
    std::printf("  (ratios: how many times the other program's time ours is; above 1 is faster)\n");
    unlink(json_path);
    unlink(data.c_str());
    unlink(fold_data.c_str());
    return status;
}
