// sed's speed beside GNU sed in one run (hyperfine, output through a pipe, LC_ALL=C): s/foo/bar/g
// and a script of five commands over 1 GiB of text in tmpfs, plus a pattern substitution with
// groups. Prints MB/s and the ratios. Arguments: [kivotool] [data folder].
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

constexpr size_t Data_Size = size_t(1) << 30;

// Lines of words with "foo" now and then: text like logs and sources.
bool make_data(const std::string& path) {
    static const char* words[] = {"the",  "quick", "foo",     "fox",   "jumps", "over",
                                  "lazy", "dog",   "ERROR",   "x",     "kivo",  "term",
                                  "bar",  "food",  "request", "alpha", "id=7",  "(ok)"};
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::string buf;
    uint64_t state = 777, written = 0;
    while (written < Data_Size) {
        buf.clear();
        while (buf.size() < (1 << 20) - 300) {
            int n = 3 + int(state % 10);
            for (int w = 0; w < n; w++) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                buf += words[(state >> 33) % 18];
                buf.push_back(w + 1 == n ? '\n' : ' ');
            }
        }
        size_t n = std::min(buf.size(), Data_Size - written);
        if (std::fwrite(buf.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        written += n;
    }
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/dev/shm";
    std::string data = dir + "/kt-sed-bench.txt";
    setenv("LC_ALL", "C", 1);
    if (!make_data(data)) {
        std::fprintf(stderr, "sed_bench: cannot write %s\n", data.c_str());
        return 1;
    }
    struct Case {
        std::string label, script;
    };
    const Case cases[] = {
        {"s/foo/bar/g", "'s/foo/bar/g'"},
        {"five commands", "'/ERROR/d;s/foo/bar/g;s/^/> /;y/abc/ABC/;/x$/s/x$/X/'"},
        {"groups: swap two words", "-E 's/([a-z]+) ([a-z]+)/\\2 \\1/'"},
        {"-n /ERROR.*ok/p", "-n '/ERROR.*ok/p'"},
    };
    std::printf("1 GiB of text in %s; mean of hyperfine runs, output through a pipe\n",
                dir.c_str());
    std::printf("  %-24s %12s %12s %8s\n", "case", "kivotool", "GNU sed", "vs GNU");
    int status = 0;
    for (const Case& c : cases) {
        std::vector<double> m = kt_bench::hyperfine_means(
            {tool + " sed " + c.script + " " + data, "sed " + c.script + " " + data}, 3);
        if (m.size() < 2) {
            std::printf("  %-24s hyperfine failed\n", c.label.c_str());
            status = 1;
            continue;
        }
        std::printf("  %-24s %7.0f MB/s %7.0f MB/s %7.2fx\n", c.label.c_str(),
                    Data_Size / 1e6 / m[0], Data_Size / 1e6 / m[1], m[1] / m[0]);
    }
    std::printf("  (ratio: GNU sed's time over ours; above 1 is faster)\n");
    unlink(data.c_str());
    return status;
}
