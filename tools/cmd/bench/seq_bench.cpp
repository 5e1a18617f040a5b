// seq beside coreutils' seq in one hyperfine run (output through a pipe to wc, LC_ALL=C): a
// hundred million integers (the 64-bit path), a million and more decimal steps (the general
// loop with exact digits), and a range of 25-digit integers (the digit-string path). Printed:
// mean wall seconds and the ratio coreutils/ours (above 1: ours is faster). Arguments:
// [kivotool path].
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    setenv("LC_ALL", "C", 1);
    std::printf("seq beside coreutils seq; mean wall seconds of hyperfine runs, output to wc -c\n");
    std::printf("  %-44s %9s %9s %7s\n", "case", "ours", "coreutils", "ratio");
    const char* cases[] = {
        "1 100000000",
        "0 0.1 1e6",
        "1000000000000000000000000 1000000000000000001000000",
        "-w 1 10000000",
    };
    int status = 0;
    for (const char* c : cases) {
        std::vector<double> m = kt_bench::hyperfine_means(
            {tool + " seq " + c + " | wc -c", "/usr/bin/seq " + std::string(c) + " | wc -c"}, 3);
        if (m.size() < 2) {
            std::printf("  %-44s hyperfine failed\n", c);
            status = 1;
            continue;
        }
        std::printf("  %-44s %8.3fs %8.3fs %6.2fx\n", c, m[0], m[1], m[1] / m[0]);
    }
    std::printf("  (ratio: coreutils' time over ours)\n");
    return status;
}
