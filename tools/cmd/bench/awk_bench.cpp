// awk's speed beside mawk and gawk in one run (hyperfine, output through a pipe, LC_ALL=C):
// field sums over 1 GB of CSV made from find's listing of /usr, word counts with an array over
// 200 MB of the system's licence texts, regular-expression filters over the CSV and the text
// (one an alternation of words), printf-heavy output, and a numeric loop of 10^8 steps. Prints
// the mean times and the ratios.
// Arguments: [kivotool] [data folder] [another kivotool, timed in the same turns: an earlier
// build to compare with].
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

constexpr size_t Csv_Size = size_t(1000) << 20;
constexpr size_t Text_Size = size_t(200) << 20;

// `seed` (the output of another program) repeated until the file holds `size` bytes.
bool repeat_to(const std::string& path, const std::string& seed, size_t size) {
    if (seed.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    size_t written = 0;
    while (written < size) {
        size_t n = std::min(seed.size(), size - written);
        if (std::fwrite(seed.data(), 1, n, f) != n) {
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
    std::string before = argc > 3 ? argv[3] : "";
    setenv("LC_ALL", "C", 1);
    std::string csv = dir + "/kt-awk-bench.csv", text = dir + "/kt-awk-bench.txt";
    std::string listing =
        kt_bench::capture("find /usr -xdev -printf '%s,%i,%m,%n,%U,%p\\n' 2>/dev/null");
    std::string prose = kt_bench::capture("cat /usr/share/common-licenses/* 2>/dev/null");
    if (!repeat_to(csv, listing, Csv_Size) || !repeat_to(text, prose, Text_Size)) {
        std::fprintf(stderr, "awk_bench: cannot write the data in %s\n", dir.c_str());
        return 1;
    }
    struct Case {
        std::string label, program, file;
    };
    const Case cases[] = {
        {"field sum, 1 GB CSV", "-F, '{ s += $1 } END { print s }'", csv},
        {"word count, 200 MB text",
         "'{ for (i = 1; i <= NF; i++) c[$i]++ } END { for (w in c) n++; print n }'", text},
        {"regex filter, 1 GB CSV", "-F, '/lib.*[.]so/ { n++ } END { print n }'", csv},
        {"alternation, 200 MB text", "'/foo|bar|baz|qux/'", text},
        {"$0 ~ alternation, 1 GB CSV", "'$0 ~ /foo|bar|baz|qux/ { n++ } END { print n }'", csv},
        {"printf, 200 MB text", "'{ printf \"%5d %-12s %8.3f %x\\n\", NR, $1, NF / 3, NR }'", text},
        {"loop of 10^8", "'BEGIN { for (i = 0; i < 100000000; i++) s += i; print s }'", ""},
    };
    std::printf("data in %s; mean of hyperfine runs, output through a pipe\n", dir.c_str());
    std::printf("  %-26s %10s %10s %10s %9s %9s%s\n", "case", "kivotool", "mawk", "gawk", "vs mawk",
                "vs gawk", before.empty() ? "" : "     other");
    int status = 0;
    for (const Case& c : cases) {
        std::string tail = " " + c.program + (c.file.empty() ? "" : " " + c.file);
        std::vector<std::string> cmds = {tool + " awk" + tail, "mawk" + tail, "gawk" + tail};
        if (!before.empty()) cmds.push_back(before + " awk" + tail);
        std::vector<double> m = kt_bench::hyperfine_means(cmds, 3);
        if (m.size() < cmds.size()) {
            std::printf("  %-26s hyperfine failed\n", c.label.c_str());
            status = 1;
            continue;
        }
        std::printf("  %-26s %9.2fs %9.2fs %9.2fs %8.2fx %8.2fx", c.label.c_str(), m[0], m[1], m[2],
                    m[1] / m[0], m[2] / m[0]);
        if (!before.empty()) std::printf(" %9.2fs", m[3]);
        std::printf("\n");
    }
    std::printf("  (ratios: the other program's time over ours; above 1 is faster)\n");
    unlink(csv.c_str());
    unlink(text.c_str());
    return status;
}
