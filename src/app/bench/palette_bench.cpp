// The command palette's ranking per keystroke beside `fzf --filter` (Debian's fzf) on the same
// labels, in the same run: the rows the palette lists (every offered command's label, then
// each setting's other values as "Title: value"), and for each prefix of a few typed queries
// the time to filter and rank them, against fzf given the same labels and the same query.
// Goal: under a millisecond a keystroke and at least fzf's speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "src/app/ctl_command.h"
#include "src/app/input.h"
#include "src/app/palette.h"
#include "src/app/settings_desc.h"

namespace {

using Clock = std::chrono::steady_clock;
double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

} // namespace

int main() {
    std::vector<app::Palette_Item> items;
    for (int c = 1; c < app::command_count; ++c)
        if (app::palette_offers(c))
            items.push_back({app::Palette_Item_Kind::Command, std::string(app::command_label(c))});
    for (const app::Setting_Desc& d : app::setting_table()) {
        if (d.kind == settings::Kind::Bool) {
            items.push_back({app::Palette_Item_Kind::Setting, std::string(d.title) + ": turn on"});
        } else if (d.kind == settings::Kind::Choice) {
            for (size_t i = 1; i < d.labels.size(); ++i)
                items.push_back({app::Palette_Item_Kind::Setting,
                                 std::string(d.title) + ": " + std::string(d.labels[i])});
        }
    }
    char dir[] = "/tmp/kivo_palette_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/labels";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    for (const app::Palette_Item& it : items) std::fprintf(f, "%s\n", it.label.c_str());
    std::fclose(f);
    std::printf("palette rows: %zu labels\n", items.size());
    std::printf("%-14s %14s %14s %10s %8s %8s\n", "query", "palette (us)", "fzf (us)", "fzf/pal",
                "rows", "fzf rows");
    double worst = 0;
    for (std::string query : {"new tab", "split right", "theme", "scroll"}) {
        for (size_t n = 1; n <= query.size(); ++n) {
            std::string q = query.substr(0, n);
            if (q.back() == ' ') continue;
            std::vector<double> ours;
            size_t rows = 0;
            for (int run = 0; run < 200; ++run) {
                auto t0 = Clock::now();
                std::vector<app::Palette_Item> got = app::palette_rank(items, q);
                ours.push_back(us_since(t0));
                rows = got.size();
            }
            std::sort(ours.begin(), ours.end());
            std::vector<double> theirs;
            int fzf_rows = 0;
            for (int run = 0; run < 5; ++run) {
                auto t0 = Clock::now();
                std::string cmd = "fzf --filter '" + q + "' < " + path;
                FILE* p = popen(cmd.c_str(), "r");
                char line[512];
                int lines = 0;
                while (p && std::fgets(line, sizeof line, p)) ++lines;
                if (p) pclose(p);
                theirs.push_back(us_since(t0));
                fzf_rows = lines;
            }
            std::sort(theirs.begin(), theirs.end());
            double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
            worst = std::max(worst, a);
            std::printf("%-14s %14.1f %14.1f %10.1f %8zu %8d\n", q.c_str(), a, b, b / a, rows,
                        fzf_rows);
        }
    }
    std::printf("slowest keystroke %.1f us (budget 1000 us)\n", worst);
    std::remove(path.c_str());
    rmdir(dir);
    return 0;
}
