// The command palette per keystroke beside `fzf --filter` (Debian's fzf) on the same labels, in
// the same run: the full list the palette builds for a program with its settings and keys
// (every command it offers, every page of Preferences, each on/off and choice setting's other
// values), and for each prefix of a few typed queries the time to build, filter and rank it (and
// to rank an already built list), against fzf given the same labels and the same query.
// Goal: under a millisecond a keystroke and at least fzf's speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "src/app/core/app.h"
#include "src/app/input/input.h"
#include "src/app/settings/bridge.h"
#include "src/app/strip/palette.h"
#include "src/app/windows/manage.h"

namespace {

using Clock = std::chrono::steady_clock;
double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Five runs of fzf --filter with these arguments: their times sorted, and the rows of the last.
std::vector<double> fzf_runs(const std::string& args, int* rows) {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        auto t0 = Clock::now();
        FILE* p = popen(("fzf --filter " + args).c_str(), "r");
        char line[512];
        int lines = 0;
        while (p && std::fgets(line, sizeof line, p)) ++lines;
        if (p) pclose(p);
        times.push_back(us_since(t0));
        *rows = lines;
    }
    std::sort(times.begin(), times.end());
    return times;
}

} // namespace

int main() {
    app::App app;
    app::settings_bridge_init(app.settings);
    app::keys_init(app, "");
    app::Window w; // the palette reads only its query from the window
    const std::vector<app::Palette_Item> items = app::palette_items(app, w);
    size_t pages = 0, settings = 0;
    for (const app::Palette_Item& it : items) {
        pages += it.kind == app::Palette_Item_Kind::Page;
        settings += it.kind == app::Palette_Item_Kind::Setting;
    }
    char dir[] = "/tmp/kivo_palette_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/labels";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    for (const app::Palette_Item& it : items) std::fprintf(f, "%s\n", it.label.c_str());
    std::fclose(f);
    std::printf("palette rows: %zu labels (%zu commands, %zu pages, %zu setting values)\n",
                items.size(), items.size() - pages - settings, pages, settings);
    std::printf("%-14s %14s %12s %14s %10s %8s %8s\n", "query", "build+rank us", "rank us",
                "fzf (us)", "fzf/pal", "rows", "fzf rows");
    double worst = 0;
    for (std::string query : {"new tab", "split right", "theme", "scroll"}) {
        for (size_t n = 1; n <= query.size(); ++n) {
            std::string q = query.substr(0, n);
            if (q.back() == ' ') continue;
            w.ui.palette_query = q;
            std::vector<double> ours, ranked;
            size_t rows = 0;
            for (int run = 0; run < 200; ++run) {
                auto t0 = Clock::now();
                std::vector<app::Palette_Item> got = app::palette_items(app, w);
                ours.push_back(us_since(t0));
                rows = got.size();
                t0 = Clock::now();
                got = app::palette_rank(items, q);
                ranked.push_back(us_since(t0));
            }
            std::sort(ours.begin(), ours.end());
            std::sort(ranked.begin(), ranked.end());
            int fzf_rows = 0;
            std::vector<double> theirs = fzf_runs("'" + q + "' < " + path, &fzf_rows);
            double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
            worst = std::max(worst, a);
            std::printf("%-14s %14.1f %12.1f %14.1f %10.1f %8zu %8d\n", q.c_str(), a,
                        ranked[ranked.size() / 2], b, b / a, rows, fzf_rows);
        }
    }
    std::printf("slowest keystroke %.1f us (budget 1000 us)\n", worst);
    // fzf's figures are mostly its start: the same run with no labels at all.
    int none = 0;
    std::printf("fzf with no labels: %.1f us\n", fzf_runs("n < /dev/null", &none)[2]);
    std::remove(path.c_str());
    rmdir(dir);
    app::settings_bridge_end(app.settings);
    return 0;
}
