// Folder walks beside the tools people use for them, in the same run: copy_tree and remove_tree
// of 100,000 small files beside cp -a and rm -rf, and glob("/usr/include/**/*.h") beside python3's
// glob.glob with recursive=True (wall time, best of three rounds each).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds a source tree in a new temporary folder, runs each tool on it through the shell and
// prints the best times with their ratio. best runs an untimed preparation before each timed
// round, and timed turns a non-zero exit into -1. The tree under src is made first because the
// copies, and the trees to be removed, are taken from it.
double timed(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return rc == 0 ? s : -1;
}

// A failed preparation ends the whole measurement with -1, while a failed timed command only loses
// its round.
double best(const std::string& cmd, const std::string& before = "") {
    double b = -1;
    for (int round = 0; round < 3; ++round) {
        if (!before.empty() && std::system(before.c_str()) != 0) return -1;
        double t = timed(cmd);
        if (t >= 0 && (b < 0 || t < b)) b = t;
    }
    return b;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/zerk-files-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string d = tmpl, zerk = "ZERK_BUS=off " + std::string(KIVO_BIN_DIR) + "/zerk -e ";
    // 100,000 files of 100 bytes in 100 folders.
    std::string make = "cd " + d +
                       " && /usr/bin/python3 -c \"import os\nfor i in range(100):\n "
                       "os.makedirs('src/d%d' % i)\n for j in range(1000):\n  open('src/d%d/f%d' "
                       "% (i, j), 'w').write('x' * 100)\"";
    if (std::system(make.c_str()) != 0) return 1;
    double zc =
        best(zerk + "'copy_tree(\"" + d + "/src\", \"" + d + "/z\")'", "rm -rf " + d + "/z");
    // The old copy has to be gone before each round: cp -a into an existing c would make c/src
    // instead.
    double cc = best("cp -a " + d + "/src " + d + "/c", "rm -rf " + d + "/c");
    // The timed command deletes its own input, so each round gets a new copy, made off the clock.
    double zr = best(zerk + "'remove_tree(\"" + d + "/z\")'",
                     "rm -rf " + d + "/z && cp -a " + d + "/src " + d + "/z");
    double cr = best("rm -rf " + d + "/c", "rm -rf " + d + "/c && cp -a " + d + "/src " + d + "/c");
    double zg = best(zerk + "'print(len(glob(\"/usr/include/**/*.h\")))' >/dev/null");
    double pg =
        best("/usr/bin/python3 -c \"import glob; print(len(glob.glob('/usr/include/**/*.h', "
             "recursive=True)))\" >/dev/null");
    std::printf("%-40s %9s %9s %9s\n", "folder walks (s, best of 3)", "zerk", "reference",
                "ref/zerk");
    // Above 1 zerk is the faster: 1.2 s against 0.8 s prints 1.50. A failed zerk run, at -1,
    // prints 0.00.
    std::printf("%-40s %9.3f %9.3f %9.2f   (cp -a)\n", "copy_tree of 100,000 small files", zc, cc,
                zc > 0 ? cc / zc : 0);
    std::printf("%-40s %9.3f %9.3f %9.2f   (rm -rf)\n", "remove_tree of 100,000 small files", zr,
                cr, zr > 0 ? cr / zr : 0);
    std::printf("%-40s %9.3f %9.3f %9.2f   (python3 glob)\n", "glob /usr/include/**/*.h", zg, pg,
                zg > 0 ? pg / zg : 0);
    std::system(("rm -rf " + d).c_str());
    return 0;
}
