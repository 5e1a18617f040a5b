// diff and du beside GNU diffutils and coreutils in one run (LC_ALL=C, warm cache):
// - diff of a million lines of real text (the system's C headers, repeated) against a copy with
//   1% and 10% of its lines edited: ours (default, and --minimal) beside GNU's default and
//   --minimal; the worst case seq 200000 against a shuffle of it; diff -r of two trees of
//   50,000 small files with 1% of them edited. Means of hyperfine runs and peak memory.
// - du of a tree of a million files (on /dev/shm when it has room, else in the scratch folder)
//   and of /usr, each timed in rounds that alternate which program goes first, so a change of
//   the machine's load falls on both; printed: the means over the rounds and the lowest and
//   highest ratio of a round.
// Printed: seconds, peak KiB and ratios reference/ours (above 1: ours is faster).
// Arguments: [kivotool] [scratch folder, default /var/tmp].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

void row(const char* name, const std::vector<std::string>& cmds, const char* ref_name) {
    std::vector<double> m = kt_bench::hyperfine_means(cmds, 3);
    if (m.size() < cmds.size()) {
        std::printf("  %-34s hyperfine failed\n", name);
        return;
    }
    std::printf("  %-34s ours %8.3fs  %s %8.3fs  ratio %6.2fx", name, m[0], ref_name, m[1],
                m[1] / m[0]);
    if (m.size() > 2) std::printf("  (GNU default %8.3fs, %5.2fx)", m[2], m[2] / m[0]);
    std::printf("\n");
}

// Peak memory from /usr/bin/time: a child forked from this large process would report this
// process's resident size as its own peak.
long peak_kib(const std::vector<std::string>& cmd) {
    std::string line = "/usr/bin/time -f %M";
    for (const std::string& a : cmd) line += " '" + a + "'";
    std::string out = kt_bench::capture(line + " 2>&1 >/dev/null | tail -n 1");
    return std::atol(out.c_str());
}

void rss(const char* name, const std::vector<std::string>& ours,
         const std::vector<std::string>& gnu) {
    std::printf("  %-34s peak ours %8ld KiB  GNU %8ld KiB\n", name, peak_kib(ours), peak_kib(gnu));
}

// Rounds of hyperfine over ours and the reference, the order swapped each round.
void interleaved_row(const char* name, const std::string& ours, const std::string& ref,
                     int rounds) {
    double sum_ours = 0, sum_ref = 0, low = 1e9, high = 0;
    for (int r = 0; r < rounds; r++) {
        bool swap = r % 2 == 1;
        std::vector<double> m = kt_bench::hyperfine_means(
            swap ? std::vector<std::string>{ref, ours} : std::vector<std::string>{ours, ref}, 3);
        if (m.size() < 2) {
            std::printf("  %-34s hyperfine failed\n", name);
            return;
        }
        double o = swap ? m[1] : m[0], g = swap ? m[0] : m[1];
        sum_ours += o;
        sum_ref += g;
        low = std::min(low, g / o);
        high = std::max(high, g / o);
    }
    std::printf("  %-34s ours %8.3fs  GNU %8.3fs  ratio %6.2fx  (rounds %.2fx to %.2fx)\n", name,
                sum_ours / rounds, sum_ref / rounds, sum_ref / sum_ours, low, high);
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string scratch = argc > 2 ? argv[2] : "/var/tmp";
    setenv("LC_ALL", "C", 1);
    std::string dir = scratch + "/kt-diffdu-bench";
    kt_bench::run({"rm", "-rf", dir});
    kt_bench::run({"mkdir", "-p", dir});

    // A million lines of real text.
    std::string text = kt_bench::capture("cat /usr/include/*.h /usr/include/*/*.h 2>/dev/null");
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l)) lines.push_back(l);
    }
    if (lines.empty()) return 1;
    std::vector<std::string> base;
    for (size_t i = 0; base.size() < 1000000; i++) base.push_back(lines[i % lines.size()]);
    auto write = [&](const std::string& name, const std::vector<std::string>& v) {
        std::ofstream out(dir + "/" + name);
        for (const std::string& l : v) out << l << '\n';
    };
    write("x", base);
    std::mt19937 rng(42);
    for (int pct : {1, 10}) {
        std::vector<std::string> y;
        y.reserve(base.size());
        for (const std::string& l : base) {
            int r = int(rng() % 1000);
            if (r < pct * 10 / 3) continue;                         // deleted
            if (r < pct * 20 / 3) y.push_back(l + " /* edited */"); // changed
            else y.push_back(l);
            if (r >= 1000 - pct * 10 / 3) y.push_back("inserted " + std::to_string(r)); // added
        }
        write("y" + std::to_string(pct), y);
    }
    kt_bench::run({"sh", "-c",
                   "seq 50000 > " + dir + "/s1; seq 50000 | shuf --random-source=" + dir + "/x > " +
                       dir + "/s2"});

    std::printf("diff beside GNU diff (mean wall seconds, hyperfine)\n");
    for (int pct : {1, 10}) {
        std::string y = dir + "/y" + std::to_string(pct), x = dir + "/x";
        std::string name = "1M lines, " + std::to_string(pct) + "% edited";
        row(name.c_str(),
            {tool + " diff " + x + " " + y + " | wc -c",
             "diff --minimal " + x + " " + y + " | wc -c", "diff " + x + " " + y + " | wc -c"},
            "GNU --minimal");
        rss(name.c_str(), {tool, "diff", x, y}, {"diff", "--minimal", x, y});
    }
    // The search always finds a minimal change, so the peer to compare with is GNU's minimal one
    // (on a shuffle it costs time in proportion to the lines times the changes).
    row("seq 50000 against its shuffle",
        {tool + " diff " + dir + "/s1 " + dir + "/s2 | wc -c",
         "diff --minimal " + dir + "/s1 " + dir + "/s2 | wc -c"},
        "GNU --minimal");
    rss("seq 50000 against its shuffle", {tool, "diff", dir + "/s1", dir + "/s2"},
        {"diff", "--minimal", dir + "/s1", dir + "/s2"});

    // Two trees of 50,000 small files, 1% of them edited.
    kt_bench::run(
        {"sh", "-c",
         "cd " + dir +
             " && mkdir -p t1 && cd t1 && for d in $(seq 100); do mkdir $d; "
             "for f in $(seq 500); do echo \"file $d $f\" > $d/$f; done; done && cd .. && "
             "cp -r t1 t2 && for d in $(seq 100); do for f in 7 107 207 307 407; do echo "
             "edited >> t2/$d/$f; done; done"});
    row("diff -r of two 50,000-file trees",
        {tool + " diff -r " + dir + "/t1 " + dir + "/t2 | wc -c",
         "diff -r " + dir + "/t1 " + dir + "/t2 | wc -c"},
        "GNU");

    std::printf("du beside GNU du (%d rounds, order alternating)\n", 4);
    // A million empty files in 2,000 folders: on a memory file system that takes about half a
    // minute to make, on a disk much longer.
    std::string tree_base = dir;
    if (std::atol(
            kt_bench::capture("df -k --output=avail /dev/shm 2>/dev/null | tail -n 1").c_str()) >
        2000000)
        tree_base = "/dev/shm/kt-diffdu-bench-" + std::to_string(getpid());
    std::string big = tree_base + "/big";
    kt_bench::run({"mkdir", "-p", big});
    kt_bench::run({"sh", "-c",
                   "cd " + big +
                       " && for d in $(seq 2000); do mkdir $d; (cd $d && touch $(seq 500)); "
                       "done"});
    interleaved_row("du of a 1,000,000-file tree", tool + " du " + big + " | wc -c",
                    "du " + big + " | wc -c", 4);
    interleaved_row("du -a /usr", tool + " du -a /usr | wc -c", "du -a /usr | wc -c", 4);
    interleaved_row("du /usr", tool + " du /usr | wc -c", "du /usr | wc -c", 4);
    rss("du -a /usr", {tool, "du", "-a", "/usr"}, {"du", "-a", "/usr"});
    std::printf("  (ratio: the reference's time over ours)\n");
    kt_bench::run({"rm", "-rf", dir});
    if (tree_base != dir) kt_bench::run({"rm", "-rf", tree_base});
    return 0;
}
