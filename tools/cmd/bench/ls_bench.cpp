// ls on 100,000 files in tmpfs, kivotool beside GNU ls in one hyperfine run (no shell between,
// output through a pipe): -l and plain of one folder holding them all, and -R and -lR of a tree
// of 100 folders of 1,000 files. Printed as wall and processor times (user + system) with the
// ratios and the load average: on a shared machine wall times mean little without it.
// Arguments: [kivotool path] [folder for the data].
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

using kt_bench::json_figures;
using kt_bench::means;
using kt_bench::run;

constexpr int Files = 100000;
constexpr int Folders = 100;
constexpr int Rounds = 4;

bool make_file(const std::string& path) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/dev/shm";
    std::string base = dir + "/kt-ls-bench";
    std::string flat = base + "/flat", tree = base + "/tree";
    std::system(("rm -rf '" + base + "'").c_str());
    mkdir(base.c_str(), 0755);
    mkdir(flat.c_str(), 0755);
    mkdir(tree.c_str(), 0755);
    for (int i = 0; i < Files; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "/file-%06d.%s", (i * 7919) % Files, i % 3 ? "txt" : "c");
        if (!make_file(flat + name)) {
            std::fprintf(stderr, "ls_bench: cannot make files in %s\n", flat.c_str());
            return 1;
        }
    }
    for (int f = 0; f < Folders; f++) {
        std::string sub = tree + "/dir" + std::to_string(f);
        mkdir(sub.c_str(), 0755);
        for (int i = 0; i < Files / Folders; i++) make_file(sub + "/f" + std::to_string(i));
    }
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    char json_path[] = "/tmp/kt-ls-bench-XXXXXX";
    int jfd = mkstemp(json_path);
    if (jfd < 0) return 1;
    close(jfd);
    struct Case {
        const char* label;
        std::string args;
    };
    const Case cases[] = {
        {"ls -l (100,000 in one folder)", "ls -l " + flat},
        {"ls (100,000 in one folder)", "ls " + flat},
        {"ls -R (100 x 1,000)", "ls -R " + tree},
        {"ls -lR (100 x 1,000)", "ls -lR " + tree},
    };
    std::printf("ls on %d files in %s; mean of %d rounds of 5 hyperfine runs, the programs taking "
                "turns to go first, output through a pipe\n",
                Files, dir.c_str(), Rounds);
    std::printf("  %-30s %9s %9s %6s %9s %9s %6s  %s\n", "case", "wall ours", "GNU", "ratio",
                "cpu ours", "GNU", "ratio", "load average");
    int status = 0;
    for (const Case& c : cases) {
        // Rounds of hyperfine, the programs taking turns to go first, so a change in the
        // machine's load falls on both alike; the figures are the means over the rounds.
        double wall[2] = {0, 0}, cpu[2] = {0, 0};
        bool ok = true;
        for (int round = 0; round < Rounds && ok; round++) {
            bool swap = round % 2 == 1;
            std::string ours = tool + " " + c.args;
            std::vector<std::string> args = {"hyperfine",
                                             "-N",
                                             "--warmup",
                                             "1",
                                             "--runs",
                                             "5",
                                             "--output",
                                             "pipe",
                                             "--style",
                                             "none",
                                             "--export-json",
                                             json_path,
                                             swap ? c.args : ours,
                                             swap ? ours : c.args};
            int rc = run(args);
            std::ifstream in(json_path);
            std::stringstream ss;
            ss << in.rdbuf();
            std::string json = ss.str();
            std::vector<double> m = means(json), user = json_figures(json, "user"),
                                sys = json_figures(json, "system");
            ok = rc == 0 && m.size() == 2 && user.size() == 2 && sys.size() == 2;
            for (int k = 0; k < 2 && ok; k++) {
                int at = swap ? 1 - k : k;
                wall[k] += m[at] / Rounds;
                cpu[k] += (user[at] + sys[at]) / Rounds;
            }
        }
        if (!ok) {
            std::printf("  %-30s hyperfine failed\n", c.label);
            status = 1;
            continue;
        }
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        std::printf("  %-30s %7.1fms %7.1fms %5.2fx %7.1fms %7.1fms %5.2fx  %.1f %.1f %.1f\n",
                    c.label, wall[0] * 1e3, wall[1] * 1e3, wall[1] / wall[0], cpu[0] * 1e3,
                    cpu[1] * 1e3, cpu[1] / cpu[0], load[0], load[1], load[2]);
    }
    std::printf("  (ratio: GNU's figure over ours; above 1 is faster)\n");
    unlink(json_path);
    std::system(("rm -rf '" + base + "'").c_str());
    return status;
}
