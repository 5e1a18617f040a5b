// printf, test and expr: 10,000 runs in a kivosh loop hosted (KIVOTERM_OUR_COMMANDS=1, no process
// per run) beside the same loop starting coreutils' programs; and printf over 1,000,000
// arguments beside coreutils' printf. Printed: wall seconds and the ratios (above 1: ours is
// faster). Arguments: [kivotool path] [kivosh path].
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string shell = argc > 2 ? argv[2] : std::string(KIVO_BIN_DIR) + "/kivosh";
    setenv("LC_ALL", "C", 1);
    std::printf("10,000 runs in a kivosh loop, hosted beside programs; printf over 1M arguments\n");
    std::printf("  %-34s %10s %10s %8s\n", "case", "ours", "reference", "ratio");
    int status = 0;
    struct Case {
        const char* label;
        std::string body;
    };
    const Case loops[] = {
        {"printf '%05d|%s\\n'", "printf '%05d|%s\\n' $i x"},
        {"test $i -gt 5000", "test $i -gt 5000"},
        {"expr $i \\* 3 + 1", "expr $i \\* 3 + 1"},
    };
    for (const Case& c : loops) {
        // Each loop is a script of its own; the reference's names the programs by path, so the
        // shell starts them.
        std::string scripts[2];
        for (int k = 0; k < 2; k++) {
            char path[] = "/tmp/kt-printf-loop-XXXXXX";
            int fd = mkstemp(path);
            if (fd < 0) return 1;
            std::string text = "i=0\nwhile [ $i -lt 10000 ]; do\n  " +
                               std::string(k ? "/usr/bin/" : "") + c.body +
                               " >/dev/null\n  i=$((i+1))\ndone\n";
            if (write(fd, text.data(), text.size()) != ssize_t(text.size())) return 1;
            close(fd);
            scripts[k] = path;
        }
        std::vector<double> m = kt_bench::hyperfine_means(
            {"KIVOTERM_OUR_COMMANDS=1 " + shell + " " + scripts[0], shell + " " + scripts[1]}, 3);
        unlink(scripts[0].c_str());
        unlink(scripts[1].c_str());
        if (m.size() < 2) {
            std::printf("  %-34s hyperfine failed\n", c.label);
            status = 1;
            continue;
        }
        std::printf("  %-34s %9.3fs %9.3fs %7.2fx\n", c.label, m[0], m[1], m[1] / m[0]);
    }
    char args[] = "/tmp/kt-printf-args-XXXXXX";
    int fd = mkstemp(args);
    if (fd < 0) return 1;
    close(fd);
    std::system(("seq 1 1000000 > " + std::string(args)).c_str());
    // xargs hands the million numbers over in a few runs of each program.
    std::vector<double> m = kt_bench::hyperfine_means(
        {"xargs -a " + std::string(args) + " " + tool + " printf '%s %5d %x %.3f\\n'",
         "xargs -a " + std::string(args) + " /usr/bin/printf '%s %5d %x %.3f\\n'"},
        3);
    unlink(args);
    if (m.size() >= 2)
        std::printf("  %-34s %9.3fs %9.3fs %7.2fx\n", "printf over 1M arguments", m[0], m[1],
                    m[1] / m[0]);
    else status = 1;
    std::printf("  (ratio: the reference's time over ours)\n");
    return status;
}
