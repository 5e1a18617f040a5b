// ai outline of this whole repository (every tracked source file, given as operands in batches
// of 500) beside `ctags -R` over the same tree, in the same run: wall time of each, best of 3,
// and the ratio. The tree is the source folder the benchmark was built from.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

double best_of_3(const std::string& line) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (std::system(line.c_str()) != 0) return -1;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = s < best ? s : best;
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = std::string(KIVO_BIN_DIR) + "/kivotool";
    if (argc > 1) tool = argv[1];
    std::string src = KIVO_SOURCE_DIR;
    std::string list = "cd '" + src +
                       "' && git ls-files -z -- '*.cpp' '*.h' '*.py' '*.md' '*.sh' "
                       "'*.toml' '*.js' '*.go' '*.rs'";
    std::string lines = kt_bench::capture(list + " | xargs -0 cat | wc -l");
    std::string files = kt_bench::capture(list + " | tr -cd '\\0' | wc -c");
    double ours = best_of_3(list + " | xargs -0 -n 500 '" + tool + "' ai outline > /dev/null");
    double theirs = best_of_3("cd '" + src +
                              "' && ctags -R -f /dev/null --languages=C++,C,Python,"
                              "Markdown,Sh,Go,Rust,JavaScript --exclude=build .");
    std::printf("outline of this repository: %lld files, %lld lines\n", std::atoll(files.c_str()),
                std::atoll(lines.c_str()));
    std::printf("  ai outline %8.3f s   ctags -R %8.3f s   ratio %.2f (below 1: faster)\n", ours,
                theirs, ours / theirs);
    return ours < 0 || theirs < 0 ? 1 : 0;
}
