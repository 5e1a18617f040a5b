// cmp of two identical files beside GNU cmp in one hyperfine run (warm cache): the whole length
// is compared, the worst case for a byte comparer. Printed: mean wall seconds and the ratio
// GNU/ours (above 1: ours is faster). Arguments: [kivotool path] [folder] [MiB, default 2048].
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/var/tmp";
    int mib = argc > 3 ? std::atoi(argv[3]) : 2048;
    std::string a = dir + "/kt-cmp-bench-a", b = dir + "/kt-cmp-bench-b";
    // Text-like content: the same lines over and over, made by the shell's own tools.
    std::string make = "yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " +
                       std::to_string(int64_t(mib) << 20) + " > " + a + " && cp " + a + " " + b;
    if (kt_bench::run({"sh", "-c", make}) != 0) {
        std::fprintf(stderr, "cmp_bench: cannot make the files in %s\n", dir.c_str());
        return 1;
    }
    setenv("LC_ALL", "C", 1);
    std::vector<double> m =
        kt_bench::hyperfine_means({tool + " cmp " + a + " " + b, "cmp " + a + " " + b}, 5);
    kt_bench::run({"rm", "-f", a, b});
    if (m.size() < 2) {
        std::printf("cmp: hyperfine failed\n");
        return 1;
    }
    std::printf("cmp of two identical %d MiB files: ours %.3f s, GNU cmp %.3f s, ratio %.2fx\n",
                mib, m[0], m[1], m[1] / m[0]);
    std::printf("  (ratio: GNU's time over ours)\n");
    return 0;
}
