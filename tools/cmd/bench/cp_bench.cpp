// cp -r of a tree of 50,000 small files (500 folders of 100) and cp of one 2 GiB file, kivotool
// beside GNU cp in one hyperfine run; the copy is removed before every run. Printed as times
// with the ratios.
// Arguments: [kivotool path] [folder for the data] [runs].
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

using kt_bench::means;
using kt_bench::run;

constexpr int Folders = 500;
constexpr int Files_Per_Folder = 100;
constexpr long long Big_Bytes = 2LL << 30;

bool make_file(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
    close(fd);
    return ok;
}

bool make_big(const std::string& path) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::string block(1 << 20, 0);
    unsigned x = 12345;
    for (char& c : block) c = char((x = x * 1103515245u + 12345u) >> 24);
    bool ok = true;
    for (long long done = 0; ok && done < Big_Bytes; done += static_cast<long long>(block.size()))
        ok = write(fd, block.data(), block.size()) == ssize_t(block.size());
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/var/tmp";
    std::string runs = argc > 3 ? argv[3] : "5";
    std::string base = dir + "/kt-cp-bench";
    std::string tree = base + "/tree", big = base + "/big", out = base + "/out";
    std::system(("rm -rf '" + base + "'").c_str());
    mkdir(base.c_str(), 0755);
    mkdir(tree.c_str(), 0755);
    for (int f = 0; f < Folders; f++) {
        std::string sub = tree + "/dir" + std::to_string(f);
        mkdir(sub.c_str(), 0755);
        for (int i = 0; i < Files_Per_Folder; i++)
            if (!make_file(sub + "/file" + std::to_string(i) + ".txt",
                           "line " + std::to_string(f * Files_Per_Folder + i) + "\n")) {
                std::fprintf(stderr, "cp_bench: cannot make files in %s\n", sub.c_str());
                return 1;
            }
    }
    if (!make_big(big)) {
        std::fprintf(stderr, "cp_bench: cannot write %s\n", big.c_str());
        return 1;
    }
    setenv("LC_ALL", "C", 1);
    char json_path[] = "/tmp/kt-cp-bench-XXXXXX";
    int jfd = mkstemp(json_path);
    if (jfd < 0) return 1;
    close(jfd);
    struct Case {
        const char* label;
        std::string args;
    };
    const Case cases[] = {
        {"cp -r (50,000 small files)", "cp -r " + tree + " " + out},
        {"cp -a (50,000 small files)", "cp -a " + tree + " " + out},
        {"cp (one 2 GiB file)", "cp " + big + " " + out},
    };
    std::printf("cp in %s; mean of hyperfine runs, the copy removed before each\n", dir.c_str());
    std::printf("  %-32s %10s %10s %8s\n", "case", "kivotool", "GNU", "ratio");
    int status = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"hyperfine",
                                         "-N",
                                         "--warmup",
                                         "1",
                                         "--runs",
                                         runs,
                                         "--prepare",
                                         "rm -rf " + out,
                                         "--style",
                                         "none",
                                         "--export-json",
                                         json_path,
                                         tool + " " + c.args,
                                         c.args};
        int rc = run(args);
        std::ifstream in(json_path);
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<double> m = means(ss.str());
        if (rc != 0 || m.size() < 2) {
            std::printf("  %-32s hyperfine failed\n", c.label);
            status = 1;
            continue;
        }
        std::printf("  %-32s %8.1fms %8.1fms %7.2fx\n", c.label, m[0] * 1e3, m[1] * 1e3,
                    m[1] / m[0]);
    }
    std::printf("  (ratio: GNU's time over ours; above 1 is faster)\n");
    unlink(json_path);
    std::system(("rm -rf '" + base + "'").c_str());
    return status;
}
