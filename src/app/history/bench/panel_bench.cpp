// The history panel's cost of one key, beside fzf --filter on the same commands in the same
// run: a history of 60,000 unique commands (shell commands over the files this machine has
// under /usr/share and /usr/include) and a query typed key by key. For each key: the search
// the panel's worker runs (200 rows at most, with the total), the panel laid out and drawn
// into the window's draw list, and the draw list drawn by the CPU renderer (the tiles that
// changed); beside it, fzf --filter with that query over the same lines (a process per key,
// as a filter is used). Goal: every key's results drawn within 8 ms. Prints the best of three
// rounds per key.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "history/index.h"
#include "history/search.h"
#include "src/app/core/app.h"
#include "src/app/history/panel_view.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/bench/bench_window.h"
#include "src/app/windows/manage.h"
#include "src/histpanel/state.h"

extern char** environ;

namespace {

using app_bench::Clock;
using app_bench::ms_since;
constexpr int W = 1280, H = 800, rounds = 3;
constexpr size_t unique_wanted = 60000;
constexpr double goal_ms = 8.0;
constexpr const char* query = "less share doc readme";

// Commands as people type them, over the files of this machine.
std::vector<std::string> commands() {
    static const char* const verbs[] = {
        "less", "vim",  "cat",          "ls -la", "wc -l",
        "file", "stat", "grep -n TODO", "du -sh", "git log --oneline --"};
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    std::error_code ec;
    for (const char* root : {"/usr/share", "/usr/include"}) {
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator() && out.size() < unique_wanted;
             it.increment(ec)) {
            if (ec || !it->is_regular_file(ec)) continue;
            std::string path = it->path().string();
            for (const char* v : verbs) {
                std::string c = std::string(v) + " " + path;
                if (out.size() < unique_wanted && seen.insert(c).second) out.push_back(c);
            }
        }
    }
    return out;
}

// Text 0.6 em a byte (the window has no fonts), cells of 8 x 17.
struct Bench_Window : app_bench::Bench_Window<W, H, 600> {
    Bench_Window()
        : app_bench::Bench_Window<W, H, 600>([](app::App& a) {
              a.wins.view.cell_size = [](app::App&, const app::Window&, const app::Pane&, int* cw,
                                         int* ch) { *cw = 8, *ch = 17; };
          }) {}
};
using Raster = app_bench::Raster<W, H>;

// fzf --filter over the file, its output thrown away; the milliseconds it took.
double fzf_ms(const std::string& lines_file, const std::string& q) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, lines_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string filter = "--filter=" + q;
    char* argv[] = {const_cast<char*>("fzf"), filter.data(), nullptr};
    Clock::time_point t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "fzf", &fa, nullptr, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = ms_since(t0);
    posix_spawn_file_actions_destroy(&fa);
    return ms;
}

} // namespace

int main() {
    setenv("KIVOTERM_HOME", "/nonexistent-kivo-bench", 0);
    std::vector<std::string> cmds = commands();
    if (cmds.size() < unique_wanted)
        std::printf("note: only %zu unique commands could be made here\n", cmds.size());
    history::History_Index x;
    const int64_t now = base::wall_ns();
    for (size_t i = 0; i < cmds.size(); ++i) {
        history::Decoded_Record d;
        d.kind = history::Record_Kind::Run;
        d.run.id = 2 * i + 1;
        d.run.command = cmds[i];
        d.run.folder = i % 3 ? "/home/u/src" : "/home/u";
        d.run.status = i % 17 ? 0 : 1;
        d.run.start = now - int64_t(cmds.size() - i) * 60'000'000'000LL;
        d.run.duration = 1'000'000'000;
        d.size = 100;
        history::index_apply(x, d);
    }
    std::string lines_file =
        (std::filesystem::temp_directory_path() / "kivo-panel-bench-commands.txt").string();
    {
        std::ofstream f(lines_file);
        for (const std::string& c : cmds) f << c << '\n';
    }

    Bench_Window bw;
    Raster ras;
    const app::Theme& theme = app::theme_ui_colours_kept(bw.app.settings.vars.theme);
    history::Search_State search;
    history::Search_Context ctx;
    ctx.folder = "/home/u/src";
    ctx.now = now;
    histpanel::Panel_State& st = app::history_panel_state(bw.app);
    std::printf("history panel, %zu unique commands, one key at a time (ms, best of %d)\n",
                x.uniques.size(), rounds);
    std::printf("  %-24s %7s %7s %7s %7s %8s %9s\n", "query", "rows", "search", "draw", "raster",
                "panel", "fzf");
    double worst = 0, worst_fzf = 0;
    const std::string q = query;
    for (size_t n = 1; n <= q.size(); ++n) {
        std::string typed = q.substr(0, n);
        double best_search = 1e18, best_draw = 1e18, best_raster = 1e18, best_total = 1e18;
        size_t rows = 0;
        for (int r = 0; r < rounds; ++r) {
            if (!app::history_panel_state(bw.app).open)
                app::history_panel_open_with(bw.app, *bw.w, typed);
            st.query = typed;
            st.caret = int64_t(typed.size());
            st.generation++;
            Clock::time_point t0 = Clock::now();
            uint64_t total = 0;
            std::vector<histpanel::Result_Row> found =
                history::search_rows(x, search, typed, ctx, 0, 200, &total);
            double t_search = ms_since(t0);
            rows = found.size();
            histpanel::set_results(st, st.generation, std::move(found), int64_t(total));
            render::ui_batch_reset(bw.w->batch, W, H);
            Clock::time_point t1 = Clock::now();
            app::history_panel_draw(bw.app, *bw.w, bw.w->batch, theme);
            double t_draw = ms_since(t1);
            Clock::time_point t2 = Clock::now();
            ras.draw(bw.w->batch);
            double t_raster = ms_since(t2);
            best_search = std::min(best_search, t_search);
            best_draw = std::min(best_draw, t_draw);
            best_raster = std::min(best_raster, t_raster);
            best_total = std::min(best_total, t_search + t_draw + t_raster);
        }
        double f = 1e18;
        for (int r = 0; r < rounds; ++r) f = std::min(f, fzf_ms(lines_file, typed));
        worst = std::max(worst, best_total);
        worst_fzf = std::max(worst_fzf, f);
        std::printf("  %-24s %7zu %7.2f %7.2f %7.2f %8.2f %9.2f\n", ("\"" + typed + "\"").c_str(),
                    rows, best_search, best_draw, best_raster, best_total, f);
    }
    std::printf("  slowest key: panel %.2f ms, fzf --filter %.2f ms  goal %.1f ms  %.2f of the "
                "goal\n",
                worst, worst_fzf, goal_ms, worst / goal_ms);
    std::filesystem::remove(lines_file);
    return 0;
}
