// Large trees and long lines, kivotool beside GNU coreutils and sed in one run: rm -rf of
// 200,000 files, rm -rf and cp -a of a chain of 5,000 nested folders (GNU cp cannot copy a tree
// deeper than PATH_MAX, so that row is ours alone), tac and sed of a single line of 1 GiB. Before
// every timed run an untimed step puts the input back and `sync` waits for the writing; the
// programs take turns, the first one swapping every round, so a drift in the machine's load falls
// on both. Each run is timed by this program (wait4): wall and processor time and peak memory.
// Printed: medians, and the ratios of GNU's median wall time and peak memory over ours (above 1:
// faster or smaller). Arguments: [kivotool path] [folder for the data] [runs].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

constexpr int Folders = 200;
constexpr int Files_Per_Folder = 1000;
constexpr int Chain_Levels = 5000;
constexpr long long Line_Bytes = 1LL << 30;

int sh(const std::string& line) { return std::system(line.c_str()); }

bool make_files(const std::string& tree) {
    if (mkdir(tree.c_str(), 0755) != 0) return false;
    for (int f = 0; f < Folders; f++) {
        std::string sub = tree + "/d" + std::to_string(f);
        if (mkdir(sub.c_str(), 0755) != 0) return false;
        for (int i = 0; i < Files_Per_Folder; i++) {
            int fd = open((sub + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0) return false;
            close(fd);
        }
    }
    return true;
}

bool make_chain(const std::string& top) {
    if (mkdir(top.c_str(), 0755) != 0) return false;
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string name(100, 'n');
    for (int i = 0; i < Chain_Levels && fd >= 0; i++) {
        mkdirat(fd, name.c_str(), 0755);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool make_line(const std::string& path) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::string block(1 << 20, 'x');
    bool ok = true;
    for (long long done = 0; ok && done < Line_Bytes; done += (long long)block.size())
        ok = write(fd, block.data(), block.size()) == ssize_t(block.size());
    ok = ok && write(fd, "\n", 1) == 1;
    close(fd);
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/var/tmp";
    int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::string base = dir + "/kt-big-bench";
    std::string files = base + "/files", chain = base + "/chain", line = base + "/line";
    std::string work = base + "/work";
    sh("rm -rf '" + base + "'");
    mkdir(base.c_str(), 0755);
    if (!make_files(files) || !make_chain(chain) || !make_line(line)) {
        std::fprintf(stderr, "big_bench: cannot make the data in %s\n", base.c_str());
        sh("rm -rf '" + base + "'");
        return 1;
    }
    setenv("LC_ALL", "C", 1);
    struct Case {
        const char* label;
        std::function<void()> setup;   // run untimed before every run
        std::vector<std::string> args; // after the program's name
        const char* gnu;               // the reference program, or none
    };
    // GNU rm removes deep trees too; our own cp copies the chain (GNU cp cannot).
    auto none = [&] { sh("rm -rf '" + work + "'"); };
    auto put_files = [&] {
        none();
        sh("cp -a '" + files + "' '" + work + "'");
    };
    auto put_chain = [&] {
        none();
        sh("'" + tool + "' cp -a '" + chain + "' '" + work + "'");
    };
    const Case cases[] = {
        {"rm -rf (200,000 files)", put_files, {"rm", "-rf", work}, "rm"},
        {"rm -rf (5,000 levels)", put_chain, {"rm", "-rf", work}, "rm"},
        {"cp -a (5,000 levels)", none, {"cp", "-a", chain, work}, nullptr},
        {"tac (a 1 GiB line)", none, {"tac", line}, "tac"},
        {"sed p (a 1 GiB line)", none, {"sed", "p", line}, "sed"},
    };
    std::printf("trees and long lines in %s, %d timed runs of each, taking turns\n", dir.c_str(),
                runs);
    std::printf("  %-24s %-9s %9s %9s %11s %7s %7s\n", "case", "program", "wall", "cpu", "peak",
                "time", "memory");
    int status = 0;
    for (const Case& c : cases) {
        std::vector<std::string> ours = {tool}, gnu = {c.gnu ? c.gnu : ""};
        ours.insert(ours.end(), c.args.begin(), c.args.end());
        gnu.insert(gnu.end(), c.args.begin() + 1, c.args.end());
        const std::vector<std::string>* prog[2] = {&ours, &gnu};
        int programs = c.gnu ? 2 : 1;
        std::vector<double> wall[2], cpu[2], rss[2];
        bool ok = true;
        for (int r = 0; r < runs && ok; r++)
            for (int k = 0; k < programs; k++) {
                int who = programs == 1 ? 0 : (r % 2) ^ k;
                c.setup();
                sync();
                kt_bench::Run_Result t = kt_bench::run_timed(*prog[who]);
                ok = ok && t.status == 0;
                wall[who].push_back(t.wall);
                cpu[who].push_back(t.cpu);
                rss[who].push_back(double(t.max_rss_kb));
            }
        if (!ok) {
            std::printf("  %-24s a run failed\n", c.label);
            status = 1;
            continue;
        }
        const char* names[2] = {"kivotool", "GNU"};
        for (int who = 0; who < programs; who++) {
            std::printf("  %-24s %-9s %8.2fs %8.2fs %8.0f KB", who ? "" : c.label, names[who],
                        median(wall[who]), median(cpu[who]), median(rss[who]));
            if (who == 0 && programs == 2)
                std::printf(" %6.2fx %6.2fx", median(wall[1]) / median(wall[0]),
                            median(rss[1]) / median(rss[0]));
            if (programs == 1) std::printf("   (GNU cp: File name too long)");
            std::printf("\n");
        }
    }
    std::printf(
        "  (ratios: GNU's median wall time and peak memory over ours; above 1 is better)\n");
    sh("'" + tool + "' rm -rf '" + base + "'");
    return status;
}
