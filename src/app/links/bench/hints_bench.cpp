// Keyboard hints collected over a full 240 x 67 screen, beside the 2 ms a frame may give them,
// in the same run: the screen is real output of git (`git log` of this repository, each line a
// full hash, a short hash, a web address of the commit and its date), cut to 240 columns, and
// a second screen of the same lines with the addresses only. Prints the best of 20 rounds.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/clock.h"
#include "src/app/links/hints.h"

namespace {

constexpr int cols = 240, rows = 67, rounds = 20;
constexpr double goal_ms = 2.0;

std::vector<std::string> program_lines(const std::string& command) {
    std::vector<std::string> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        out.push_back(line);
    }
    pclose(p);
    return out;
}

// The lines packed into screen rows of at most `cols` columns (the output is ASCII).
std::vector<app::Row_Text> screen_of(const std::vector<std::string>& lines) {
    std::vector<app::Row_Text> screen;
    for (size_t i = 0; (int)screen.size() < rows && !lines.empty(); ++i) {
        app::Row_Text r;
        while (r.text.size() < (size_t)cols) {
            r.text += lines[i % lines.size()] + " ";
            ++i;
        }
        r.text.resize(cols);
        for (int c = 0; c < cols; ++c) r.cols.push_back(c);
        screen.push_back(std::move(r));
    }
    return screen;
}

void run(const char* what, const std::vector<app::Row_Text>& screen) {
    double best = 1e18;
    size_t found = 0;
    for (int i = 0; i < rounds; ++i) {
        int64_t t0 = base::monotonic_ns();
        found = app::hints_find(screen).size();
        best = std::min(best, (double)(base::monotonic_ns() - t0) / 1e6);
    }
    std::printf("%-34s %4zu hints  %7.3f ms  goal %.1f ms  %.2f of the goal\n", what, found, best,
                goal_ms, best / goal_ms);
}

} // namespace

int main() {
    std::string git = std::string("git -C '") + KIVO_SOURCE_DIR + "' log -n 400 ";
    std::vector<std::string> full = program_lines(
        git + "--format='%H %h https://git.example.org/kivoterm/commit/%h %ad' --date=short");
    std::vector<std::string> links =
        program_lines(git + "--format='https://git.example.org/kivoterm/commit/%H'");
    if (full.empty() || links.empty()) {
        std::printf("hints_bench: git log gave nothing (run it in a clone)\n");
        return 1;
    }
    std::printf("keyboard hints over a %d x %d screen of git log output\n", cols, rows);
    run("hashes, addresses and dates", screen_of(full));
    run("addresses only", screen_of(links));
    return 0;
}
