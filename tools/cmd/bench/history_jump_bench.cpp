// history and jump beside fzf in one run, over real names: the paths of files below /usr as the
// words of 100,000 commands, and 10,000 folders below /usr as the remembered folders. Printed:
// mean wall seconds of hyperfine runs of `kivotool history` listing every command and
// `kivotool jump --list WORD`, each beside `fzf --filter WORD` on the same list, and the wall
// time of importing a bash history file of 1,000,000 lines.
// Arguments: [kivotool] [WORD, default "lib"].
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string word = argc > 2 ? argv[2] : "lib";
    char tmpl[] = "/tmp/kt-history-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string home = "KIVOTERM_HOME=" + dir + "/kh ";
    std::string files = kt_bench::capture("find /usr -type f 2>/dev/null | head -1000000");
    std::string folders = kt_bench::capture("find /usr -type d 2>/dev/null | head -10000");
    std::vector<std::string> names;
    std::istringstream in(files);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    if (names.empty()) {
        std::printf("no files below /usr\n");
        return 1;
    }
    // 100,000 distinct commands, stamped a second apart, and the same list for fzf.
    {
        std::ofstream bash(dir + "/100k.bash"), list(dir + "/100k.txt");
        for (size_t i = 0; i < 100000; i++) {
            std::string cmd = (i % 3 == 0   ? "ls -l "
                               : i % 3 == 1 ? "cat "
                                            : "vi ") +
                              names[i % names.size()] + (i >= names.size() ? " #" : "");
            bash << '#' << 1700000000 + i << '\n' << cmd << '\n';
            list << cmd << '\n';
        }
        std::ofstream big(dir + "/1m.bash");
        for (size_t i = 0; i < 1000000; i++)
            big << "less " << names[i % names.size()] << ' ' << i << '\n';
    }
    std::system((home + tool + " history --import bash " + dir + "/100k.bash >/dev/null").c_str());
    {
        std::ofstream db(dir + "/kh/data/jump.db"), list(dir + "/folders.txt");
        db << "kivoterm-jump 1\n";
        std::istringstream f(folders);
        long now = long(time(nullptr)), i = 0;
        for (std::string line; std::getline(f, line); i++) {
            db << 1 + i % 50 << ".000\t" << now - i * 97 << '\t' << line << '\n';
            list << line << '\n';
        }
    }
    std::printf("history: 100,000 commands; jump: 10,000 folders; word %s\n", word.c_str());
    std::vector<double> m =
        kt_bench::hyperfine_means({home + tool + " history >/dev/null",
                                   "fzf --filter " + word + " <" + dir + "/100k.txt >/dev/null",
                                   home + tool + " jump --list " + word + " >/dev/null",
                                   "fzf --filter " + word + " <" + dir + "/folders.txt >/dev/null"},
                                  5);
    if (m.size() == 4) {
        std::printf("  history (all)   %8.4fs  fzf --filter %8.4fs  ratio %6.2fx\n", m[0], m[1],
                    m[1] / m[0]);
        std::printf("  jump --list     %8.4fs  fzf --filter %8.4fs  ratio %6.2fx\n", m[2], m[3],
                    m[3] / m[2]);
    } else {
        std::printf("  hyperfine failed\n");
    }
    kt_bench::Run_Result r =
        kt_bench::run_timed({"/usr/bin/env", "KIVOTERM_HOME=" + dir + "/kh2", tool, "history",
                             "--import", "bash", dir + "/1m.bash"});
    std::printf("  import of 1,000,000 bash lines: %.3fs wall (goal under 3 s)\n", r.wall);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
