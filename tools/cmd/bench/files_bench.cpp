// shuf, column, split, chmod -R and chown -R beside their references in one run (LC_ALL=C, warm
// cache):
// - shuf of 10 million lines of real text (the system's C headers, repeated) and
//   shuf -n 3 -i 1-1000000000000: mean wall seconds (hyperfine) and peak resident memory;
// - chmod -R and chown -R over a tree of 100,000 files (200 folders of 500), each changing
//   every mode or owner back and forth so that every run does the same work (chmod with a mode
//   relative to each file's, g+w and g-w, and with octal ones);
// - column -t of the first million of those lines beside util-linux column;
// - split -l and -b of 1 GB of that text beside GNU split.
// Printed: seconds, peak KiB and ratios reference/ours (above 1: ours is faster); `kivotool true`'s
// peak beside the shuf rows, the part of them that is the program's own start.
// Arguments: [kivotool] [scratch folder, default /var/tmp].
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

// Two hyperfine passes, the second in the other order, averaged: rows that write a gigabyte
// leave the page cache's write-back to whichever program runs next.
void row(const char* name, const std::string& ours, const std::string& gnu) {
    std::vector<double> m = kt_bench::hyperfine_means({ours, gnu}, 3);
    std::vector<double> back = kt_bench::hyperfine_means({gnu, ours}, 3);
    if (m.size() < 2 || back.size() < 2) {
        std::printf("  %-40s hyperfine failed\n", name);
        return;
    }
    m[0] = (m[0] + back[1]) / 2;
    m[1] = (m[1] + back[0]) / 2;
    std::printf("  %-40s ours %8.3fs  GNU %8.3fs  ratio %6.2fx\n", name, m[0], m[1], m[1] / m[0]);
}

void rss(const char* name, const std::vector<std::string>& ours,
         const std::vector<std::string>& gnu) {
    long a = kt_bench::run_timed(ours).max_rss_kb, b = kt_bench::run_timed(gnu).max_rss_kb;
    std::printf("  %-40s peak ours %8ld KiB  GNU %8ld KiB\n", name, a, b);
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string scratch = argc > 2 ? argv[2] : "/var/tmp";
    setenv("LC_ALL", "C", 1);
    std::string dir = scratch + "/kt-files-bench";
    kt_bench::run({"rm", "-rf", dir});
    kt_bench::run({"mkdir", "-p", dir});
    kt_bench::run({"sh", "-c",
                   "cat /usr/include/*.h /usr/include/*/*.h 2>/dev/null > " + dir + "/one; : > " +
                       dir + "/lines; while [ $(wc -l < " + dir +
                       "/lines) -lt 10000000 ] 2>/dev/null; "
                       "do cat " +
                       dir + "/one >> " + dir + "/lines; done; head -n 10000000 " + dir +
                       "/lines > " + dir + "/ten_m; rm " + dir + "/lines " + dir + "/one"});
    std::string lines = dir + "/ten_m";

    std::printf("shuf beside GNU shuf (mean wall seconds, hyperfine)\n");
    row("shuf of 10M lines", tool + " shuf " + lines + " > /dev/null",
        "shuf " + lines + " > /dev/null");
    rss("shuf of 10M lines", {tool, "shuf", lines}, {"shuf", lines});
    rss("kivotool true (start-up alone)", {tool, "true"}, {"true"});
    row("shuf -n 3 -i 1-1000000000000", tool + " shuf -n 3 -i 1-1000000000000",
        "shuf -n 3 -i 1-1000000000000");
    rss("shuf -n 3 -i 1-1000000000000", {tool, "shuf", "-n", "3", "-i", "1-1000000000000"},
        {"shuf", "-n", "3", "-i", "1-1000000000000"});

    std::printf("column -t of 1M lines beside util-linux column\n");
    std::string million = dir + "/one_m";
    kt_bench::run({"sh", "-c", "head -n 1000000 " + lines + " > " + million});
    row("column -t of 1M lines", tool + " column -t " + million + " > /dev/null",
        "column -t " + million + " > /dev/null");

    std::printf("split of 1 GB beside GNU split\n");
    std::string gig = dir + "/gig";
    kt_bench::run({"sh", "-c",
                   "while [ $(stat -c %s " + gig +
                       " 2>/dev/null || echo 0) -lt 1073741824 ]; do "
                       "cat " +
                       lines + " >> " + gig + "; done; truncate -s 1073741824 " + gig +
                       "; mkdir -p " + dir + "/parts"});
    std::string parts = "cd " + dir + "/parts && rm -f x* && ";
    row("split -l 1000000 of 1 GB", parts + tool + " split -l 1000000 " + gig,
        parts + "split -l 1000000 " + gig);
    row("split -b 100M of 1 GB", parts + tool + " split -b 100M " + gig,
        parts + "split -b 100M " + gig);
    kt_bench::run({"rm", "-rf", gig, dir + "/parts", million});

    std::printf("chmod -R and chown -R of 100,000 files beside GNU\n");
    kt_bench::run({"sh", "-c",
                   "cd " + dir +
                       " && mkdir tree && cd tree && for d in $(seq 200); do mkdir $d; "
                       "(cd $d && touch $(seq 500)); done"});
    std::string tree = dir + "/tree";
    row("chmod -R of 100k files",
        tool + " chmod -R g+w " + tree + " && " + tool + " chmod -R g-w " + tree,
        "chmod -R g+w " + tree + " && chmod -R g-w " + tree);
    row("chmod -R of 100k files, octal",
        tool + " chmod -R 775 " + tree + " && " + tool + " chmod -R 755 " + tree,
        "chmod -R 775 " + tree + " && chmod -R 755 " + tree);
    row("chown -R of 100k files",
        tool + " chown -R 1:1 " + tree + " && " + tool + " chown -R 0:0 " + tree,
        "chown -R 1:1 " + tree + " && chown -R 0:0 " + tree);
    std::printf("  (ratio: the reference's time over ours)\n");
    kt_bench::run({"rm", "-rf", dir});
    return 0;
}
