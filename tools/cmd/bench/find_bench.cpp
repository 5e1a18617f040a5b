// find beside GNU find and bfs in one hyperfine run (output through a pipe, LC_ALL=C, the same
// processors for all: run the program under `taskset -c 0-3` for comparable figures): over
// /usr and over a generated tree of 1,000,000 files (1,000 folders of 1,000, with a size mix),
// three expressions each, ours serial (KIVOTOOL_FIND_SERIAL=1) and with the read-ahead (the
// default). Warm cache: every tree is walked once first.
// Printed: wall seconds, and the ratios GNU/ours and bfs/ours (above 1: ours is faster).
// Arguments: [kivotool path] [folder for the tree] [files].
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

bool make_tree(const std::string& base, int files) {
    mkdir(base.c_str(), 0755);
    int per = 1000;
    for (int f = 0; f * per < files; f++) {
        std::string sub = base + "/d" + std::to_string(f);
        mkdir(sub.c_str(), 0755);
        for (int i = 0; i < per && f * per + i < files; i++) {
            std::string name = sub + "/file" + std::to_string(i) + (i % 10 == 0 ? ".h" : ".c");
            int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0) return false;
            if (i % 7 == 0 && ftruncate(fd, 20000) != 0) return false;
            close(fd);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/var/tmp";
    int files = argc > 3 ? std::atoi(argv[3]) : 1000000;
    std::string tree = dir + "/kt-find-bench";
    std::system(("rm -rf '" + tree + "'").c_str());
    if (!make_tree(tree, files)) {
        std::fprintf(stderr, "find_bench: cannot make the tree in %s\n", tree.c_str());
        return 1;
    }
    setenv("LC_ALL", "C", 1);
    std::printf("find over /usr and %d files in %s; mean wall seconds of hyperfine runs\n", files,
                tree.c_str());
    std::printf("  %-38s %9s %9s %9s %9s %9s %7s %7s\n", "case", "serial", "ahead", "GNU", "bfs",
                "", "GNU/s", "bfs/s");
    int status = 0;
    for (const std::string& root : {std::string("/usr"), tree}) {
        kt_bench::run({"find", root, "-xdev", "-printf", ""});
        for (const std::string& expr :
             {std::string("-name '*.h'"), std::string("-type f -size +10k"),
              std::string("-printf '%s %p\\n'")}) {
            std::string args = " " + root + " " + expr;
            std::vector<std::string> cmds = {"KIVOTOOL_FIND_SERIAL=1 " + tool + " find" + args,
                                             tool + " find" + args, "find" + args, "bfs" + args};
            std::vector<double> m = kt_bench::hyperfine_means(cmds, 5);
            std::string label = (root == "/usr" ? "/usr " : "tree ") + expr;
            if (m.size() < 4) {
                std::printf("  %-38s hyperfine failed\n", label.c_str());
                status = 1;
                continue;
            }
            std::printf("  %-38s %8.3fs %8.3fs %8.3fs %8.3fs %9s %6.2fx %6.2fx\n", label.c_str(),
                        m[0], m[1], m[2], m[3], "", m[2] / m[0], m[3] / m[0]);
        }
    }
    std::printf("  (ratios: the other program's time over our serial walk's)\n");
    std::system(("rm -rf '" + tree + "'").c_str());
    return status;
}
