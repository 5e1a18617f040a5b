// The line differ of ai since and ai patch on real text: 100,000 lines of this repository's C++
// sources as the old version, and a new version with 1% of the lines changed (500 deleted and
// 500 inserted at spread-out places: 1,000 edits, within the differ's limit of 1,500). The
// differ (reading both files and writing the diff) beside GNU `diff -u`, then `ai patch` of its
// diff beside GNU `patch -p1`, best of 5 wall times each, in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"
#include "tools/cmd/kt/ai/line_diff.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as an empty string, so the comparisons with new_text in
// main then fail.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a program started next reads all of it.
void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// `run` returns its own time in seconds, or a negative number for failure; the first failure ends
// the series and makes the whole result -1.
template <class F>
double best_of_5(F run) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        double s = run();
        if (s < 0) return -1;
        best = s < best ? s : best;
    }
    return best;
}

// `before` runs ahead of the clock, so its cost stays out of the result. The time of `line`
// includes starting the shell that system() uses.
double seconds_of(const std::string& line, const std::string& before = {}) {
    if (!before.empty() && std::system(before.c_str()) != 0) return -1;
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(line.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // system() gives a wait status with the exit code in the high byte, so exit code 1 arrives as
    // 1 << 8 = 256.
    return rc == 0 || rc == 256 ? s : -1; // diff exits 1 when the files differ
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = std::string(KIVO_BIN_DIR) + "/kivotool";
    if (argc > 1) tool = argv[1];
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/kt-ai-diff-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::string text = kt_bench::capture("cd '" + std::string(KIVO_SOURCE_DIR) +
                                         "' && git ls-files -z -- '*.cpp' '*.h' | xargs -0 cat | "
                                         "head -n 100000");
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // Without a last newline nl is npos and substr stops at the end of the text. With one,
        // `at` reaches text.size() and no empty extra line is added.
        lines.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    if (lines.size() < 100000) {
        std::fprintf(stderr, "ai_diff_bench: only %zu lines of sources\n", lines.size());
        return 1;
    }
    // A fixed seed repeats the same edit places for the same sources.
    std::mt19937 rnd(146);
    std::vector<std::string> changed = lines;
    // Each step removes one line and adds one, so the count stays at 100,000; a later step may
    // delete a line inserted earlier.
    for (int i = 0; i < 500; ++i) {
        changed.erase(changed.begin() + long(rnd() % changed.size()));
        changed.insert(changed.begin() + long(rnd() % changed.size()),
                       "    // inserted line " + std::to_string(i));
    }
    std::string old_text, new_text;
    for (const std::string& l : lines) old_text += l + "\n";
    for (const std::string& l : changed) new_text += l + "\n";
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    put(dir + "/a/big.cpp", old_text);
    put(dir + "/b/big.cpp", new_text);

    kt::Unified_Diff d;
    double ours = best_of_5([&] {
        auto t0 = std::chrono::steady_clock::now();
        // d and ours.diff are rewritten each round; those of the last round serve the size report
        // and both patch runs below.
        d = kt::ai_unified_diff(slurp(dir + "/a/big.cpp"), slurp(dir + "/b/big.cpp"), "a/big.cpp",
                                "b/big.cpp");
        put(dir + "/ours.diff", d.text);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    if (!d.ok) {
        std::fprintf(stderr, "ai_diff_bench: the differ gave up\n");
        return 1;
    }
    double gnu = best_of_5(
        [&] { return seconds_of("cd '" + dir + "' && diff -u a/big.cpp b/big.cpp > gnu.diff"); });
    std::printf("line diff of 100,000 lines of C++ with 1%% changed (1,000 edits)\n");
    std::printf("  ai differ %8.2f ms   diff -u %8.2f ms   ratio %.2f (below 1: faster)\n",
                ours * 1e3, gnu * 1e3, ours / gnu);
    std::printf("  diff sizes: ours %zu bytes, diff -u %lld bytes\n", d.text.size(),
                static_cast<long long>(fs::file_size(dir + "/gnu.diff")));

    fs::create_directories(dir + "/w");
    // Patching changes w/big.cpp in place, so each round needs the old version back first.
    std::string reset = "cp '" + dir + "/a/big.cpp' '" + dir + "/w/big.cpp'";
    double ai_patch = best_of_5([&] {
        return seconds_of("cd '" + dir + "/w' && '" + tool + "' ai patch ../ours.diff > /dev/null",
                          reset);
    });
    // This has to be read before the GNU runs, whose reset overwrites the file.
    bool same = slurp(dir + "/w/big.cpp") == new_text;
    double gnu_patch = best_of_5(
        [&] { return seconds_of("cd '" + dir + "/w' && patch -s -p1 < ../ours.diff", reset); });
    same = same && slurp(dir + "/w/big.cpp") == new_text;
    std::printf("applying that diff (%s)\n", same ? "both give the new file" : "RESULTS DIFFER");
    std::printf("  ai patch  %8.2f ms   patch   %8.2f ms   ratio %.2f (below 1: faster)\n",
                ai_patch * 1e3, gnu_patch * 1e3, ai_patch / gnu_patch);
    fs::remove_all(dir);
    return ours < 0 || gnu < 0 || ai_patch < 0 || gnu_patch < 0 || !same ? 1 : 0;
}
