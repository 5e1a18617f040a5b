// cp -r and cp -a of a tree of 50,000 small files (500 folders of 100) and cp of one 2 GiB file,
// kivotool beside GNU cp in the same run. Fair to both: the source is read once before timing
// (a warm page cache for every run) and each program has one untimed run; before every timed run
// the last copy is removed and `sync` waits for all writing, so no run pays for another's
// writeback; the programs take turns, the first one swapping every round (ABBA), so a drift in
// the machine's load falls on both. Each run is timed by this program: wall time, and processor
// time (user + system) from wait4. Printed: best and median wall, median processor time, the
// ratio of the median walls, and the load average before and after.
// Arguments: [kivotool path] [folder for the data] [runs].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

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
    bool ok = true;
    for (long long done = 0; ok && done < Big_Bytes; done += static_cast<long long>(block.size())) {
        for (char& c : block) c = char((x = x * 1103515245u + 12345u) >> 24);
        ok = write(fd, block.data(), block.size()) == ssize_t(block.size());
    }
    close(fd);
    return ok;
}

// Reads every file under `path` (or the file itself), so the runs start from a warm cache.
void read_through(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        DIR* d = opendir(path.c_str());
        if (!d) return;
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (std::string n = e->d_name; n != "." && n != "..") names.push_back(n);
        closedir(d);
        for (const std::string& n : names) read_through(path + "/" + n);
        return;
    }
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    static std::vector<char> buf(1 << 20);
    while (read(fd, buf.data(), buf.size()) > 0) {}
    close(fd);
}

// Removes the last copy and waits for every pending write to reach the disk.
void clear(const std::string& out) {
    std::system(("rm -rf '" + out + "'").c_str());
    sync();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_text() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "?";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return buf;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/var/tmp";
    int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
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
    sync();
    setenv("LC_ALL", "C", 1);
    struct Case {
        const char* label;
        std::vector<std::string> args; // after the program
        const std::string* source;
    };
    const Case cases[] = {
        {"cp -r (50,000 small files)", {"cp", "-r", tree, out}, &tree},
        {"cp -a (50,000 small files)", {"cp", "-a", tree, out}, &tree},
        {"cp (one 2 GiB file)", {"cp", big, out}, &big},
    };
    std::printf("cp in %s, %d timed runs of each, taking turns; sync before every run\n",
                dir.c_str(), runs);
    if (FILE* v = popen("cp --version", "r")) { // the reference named as it is installed
        char line[200] = "";
        if (std::fgets(line, sizeof line, v)) std::printf("reference: %s", line);
        pclose(v);
    }
    std::printf("load average before: %s\n", load_text().c_str());
    std::printf("  %-28s %-9s %9s %9s %9s %8s\n", "case", "program", "best", "median", "cpu med",
                "ratio");
    int status = 0;
    for (const Case& c : cases) {
        std::vector<std::string> ours = {tool};
        ours.insert(ours.end(), c.args.begin(), c.args.end());
        const std::vector<std::string>* prog[2] = {&ours, &c.args};
        read_through(*c.source);
        bool ok = true;
        for (auto* p : prog) { // untimed: the program itself in the cache
            clear(out);
            ok = kt_bench::run_timed(*p).status == 0 && ok;
        }
        std::vector<double> wall[2], cpu[2];
        for (int r = 0; r < runs && ok; r++)
            for (int k = 0; k < 2; k++) {
                int who = (r % 2) ^ k;
                clear(out);
                kt_bench::Run_Result t = kt_bench::run_timed(*prog[who]);
                ok = ok && t.status == 0;
                wall[who].push_back(t.wall);
                cpu[who].push_back(t.cpu);
            }
        clear(out);
        if (!ok) {
            std::printf("  %-28s a copy failed\n", c.label);
            status = 1;
            continue;
        }
        const char* names[2] = {"kivotool", "GNU cp"};
        double ratio = median(wall[1]) / median(wall[0]);
        for (int who = 0; who < 2; who++) {
            std::printf("  %-28s %-9s %8.2fs %8.2fs %8.2fs", who ? "" : c.label, names[who],
                        *std::min_element(wall[who].begin(), wall[who].end()), median(wall[who]),
                        median(cpu[who]));
            if (who == 0) std::printf(" %7.2fx", ratio);
            std::printf("\n");
        }
    }
    std::printf("  (ratio: GNU cp's median wall time over ours; above 1 is faster)\n");
    std::printf("load average after: %s\n", load_text().c_str());
    std::system(("rm -rf '" + base + "'").c_str());
    return status;
}
