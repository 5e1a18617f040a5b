// The cost ai run adds to a program: `kivotool ai run -- /bin/true` beside `/bin/true` itself,
// 1,000 runs of each by hyperfine in one run, printed as the mean of each, the overhead per
// run and the ratio. The same for a program with output (seq 1000, cut to the default budget).
// Then ai checkpoint of a tree of real files (copied from /usr/share, 1 GB unless
// AI_BENCH_TREE_MB says otherwise) beside `cp -a` of the same tree and `git add -A` into a fresh
// repository kept outside it: wall and processor time of each, best of 3.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

int main(int argc, char** argv) {
    std::string tool = std::string(KIVO_BIN_DIR) + "/kivotool";
    if (argc > 1) tool = argv[1];
    struct Pair {
        const char* label;
        std::string direct;
    };
    const Pair pairs[] = {{"true", "/bin/true"}, {"seq 1000", "seq 1000"}};
    std::printf("ai run overhead, mean of 1000 runs each (hyperfine, through bash)\n");
    for (const Pair& p : pairs) {
        std::vector<double> m =
            kt_bench::hyperfine_means({tool + " ai run -- " + p.direct, p.direct}, 1000);
        if (m.size() < 2) {
            std::fprintf(stderr, "ai_bench: hyperfine did not run (is it installed?)\n");
            return 1;
        }
        std::printf("  %-10s ai run %8.1f us   direct %8.1f us   overhead %8.1f us   ratio %.2f\n",
                    p.label, m[0] * 1e6, m[1] * 1e6, (m[0] - m[1]) * 1e6, m[0] / m[1]);
    }

    namespace fs = std::filesystem;
    const char* mb_text = std::getenv("AI_BENCH_TREE_MB");
    long long want = (mb_text ? std::atoll(mb_text) : 1024) << 20;
    char base_tmpl[] = "/tmp/kt-ai-bench-XXXXXX";
    if (!mkdtemp(base_tmpl)) return 1;
    std::string base = base_tmpl, tree = base + "/tree", home = base + "/home";
    fs::create_directories(tree);
    long long have = 0;
    for (const auto& e : fs::directory_iterator("/usr/share")) {
        if (have >= want) break;
        std::string name = e.path().filename().string();
        kt_bench::run({"cp", "-a", e.path().string(), tree + "/" + name});
        have = std::atoll(kt_bench::capture("du -sb '" + tree + "' | cut -f1").c_str());
    }
    long long files = std::atoll(kt_bench::capture("find '" + tree + "' -type f | wc -l").c_str());
    std::printf("\ntree: %lld files, %.0f MB of /usr/share\n", files, double(have) / (1 << 20));
    struct Row {
        const char* label;
        std::string line;
        std::string cleanup;
    };
    const Row rows[] = {
        {"ai checkpoint",
         "cd '" + tree + "' && KIVOTERM_HOME='" + home + "' " + tool + " ai checkpoint",
         "rm -rf '" + home + "'"},
        {"cp -a", "cp -a '" + tree + "' '" + base + "/copy'", "rm -rf '" + base + "/copy'"},
        {"git add -A",
         "git --git-dir='" + base + "/git' init -q && git --git-dir='" + base +
             "/git' --work-tree='" + tree + "' add -A",
         "rm -rf '" + base + "/git'"},
    };
    double best_wall[3], best_cpu[3];
    for (int k = 0; k < 3; ++k) best_wall[k] = best_cpu[k] = 1e30;
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < 3; ++k) {
            kt_bench::Run_Result r = kt_bench::run_timed({"sh", "-c", rows[k].line});
            kt_bench::run({"sh", "-c", rows[k].cleanup});
            if (r.status != 0) std::fprintf(stderr, "ai_bench: %s failed\n", rows[k].label);
            best_wall[k] = std::min(best_wall[k], r.wall);
            best_cpu[k] = std::min(best_cpu[k], r.cpu);
        }
    std::printf("best of 3             wall s     cpu s   wall vs checkpoint\n");
    for (int k = 0; k < 3; ++k)
        std::printf("  %-16s %8.3f  %8.3f   %.2f\n", rows[k].label, best_wall[k], best_cpu[k],
                    best_wall[k] / best_wall[0]);
    kt_bench::run({"rm", "-rf", base});
    return 0;
}
