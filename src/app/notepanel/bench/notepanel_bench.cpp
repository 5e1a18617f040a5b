// Opening the Messages and Notes panel over 10,000 messages and scrolling through them: the
// scan that reads the folder when it opens, then for every step of the wheel the panel laid
// out and drawn into the window's draw list and that list drawn by the CPU renderer. Beside
// it, in the same run, the same window's frame without the panel. The messages are made of
// real text: titles and bodies from the licence texts and the header files of this machine,
// jobs from the programs in /usr/bin and projects from the packages in /usr/share/doc.
// Goal: every frame under 8 ms. Prints, of each step's best of five rounds, the median, the
// 99th percentile and the worst frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "src/app/core/app.h"
#include "src/app/messages/msg_file.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/bench/bench_window.h"

namespace {

using app_bench::Clock;
using app_bench::ms_since;
constexpr int W = 1280, H = 800, messages = 10000, steps = 240, rounds = 5;
constexpr double goal_ms = 8.0;

std::vector<std::string> lines_of(const std::vector<std::string>& roots, size_t want) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const std::string& root : roots) {
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator() && out.size() < want;
             it.increment(ec)) {
            if (ec || !it->is_regular_file(ec)) continue;
            std::ifstream f(it->path());
            std::string l;
            while (out.size() < want && std::getline(f, l)) {
                size_t a = l.find_first_not_of(" \t/*#");
                if (a == std::string::npos || l.size() - a < 20) continue;
                out.push_back(l.substr(a));
            }
        }
    }
    return out;
}

std::vector<std::string> names_in(const char* dir, size_t want) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec)) {
        out.push_back(e.path().filename().string());
        if (out.size() >= want) break;
    }
    if (out.empty()) out.push_back("job");
    return out;
}

// The bench window, with bold labels, a cell size and the local message folder only.
void prepare(app::App& a) {
    a.wins.view.label_bold = app_bench::text_quads<600>;
    a.wins.view.cell_size = [](app::App&, const app::Window&, const app::Pane&, int* cw, int* ch) {
        *cw = 8, *ch = 17;
    };
    a.settings.vars.messages_kivomail = false;
}

using Bench_Window = app_bench::Bench_Window<W, H, 600>;
using Raster = app_bench::Raster<W, H>;

struct Figures {
    std::vector<double> draw, raster, total;
    // The five slowest frames by their step, with what drew and what rasterised.
    void worst_frames() const {
        std::vector<size_t> order(total.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return total[a] > total[b]; });
        std::printf("    slowest steps:");
        for (size_t k = 0; k < 5 && k < order.size(); k++)
            std::printf(" #%zu %.2f (%.2f + %.2f)", order[k], total[order[k]], draw[order[k]],
                        raster[order[k]]);
        std::printf("\n");
    }
    void print(const char* name) {
        auto at = [](std::vector<double> v, double q) {
            std::sort(v.begin(), v.end());
            return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
        };
        std::printf("  %-22s %6zu %8.2f %8.2f %8.2f %8.2f %8.2f  %s\n", name, total.size(),
                    at(draw, 0.5), at(raster, 0.5), at(total, 0.5), at(total, 0.99),
                    *std::max_element(total.begin(), total.end()),
                    *std::max_element(total.begin(), total.end()) < goal_ms ? "under the goal"
                                                                            : "OVER THE GOAL");
    }
};

} // namespace

int main() {
    char home[] = "/tmp/kivo-panel-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    setenv("KIVOTERM_HOME", home, 1);
    setenv("KIVO_TEST", "1", 1);
    std::vector<std::string> text =
        lines_of({"/usr/share/common-licenses", "/usr/include/linux", "/usr/include"}, 60000);
    std::vector<std::string> jobs = names_in("/usr/bin", 400),
                             projects = names_in("/usr/share/doc", 60);
    if (text.size() < 1000) {
        std::fprintf(stderr, "notepanel_bench: too little text on this machine\n");
        return 1;
    }
    Bench_Window bw(prepare);
    app::Notes_Panel& np = app::notepanel_state(bw.app);
    const int64_t now = base::wall_ns() / base::ns_per_s;
    auto t_fill = Clock::now();
    for (int i = 0; i < messages; i++) {
        app::Msg m;
        m.id = "bench-" + std::to_string(i);
        m.title = text[size_t(i * 7) % text.size()];
        m.job = jobs[size_t(i) % jobs.size()];
        m.project = i % 3 ? projects[size_t(i) % projects.size()] : "";
        m.from = "KivoMail";
        m.read = i % 4 != 0;
        m.at = now - int64_t(i) * 1800;
        for (int k = 0; k < 6; k++) m.markdown += text[size_t(i * 7 + k + 1) % text.size()] + "\n";
        if (!app::msg_add(np.msgs.folder, m)) return 1;
    }
    std::printf("notepanel_bench: %d messages written in %.0f ms (real text: %zu lines)\n",
                messages, ms_since(t_fill), text.size());
    Raster ras;
    const app::Theme& theme = app::theme_ui_colours_kept(0);
    auto frame = [&](Figures& f, bool panel) {
        auto t0 = Clock::now();
        render::ui_batch_reset(bw.w->batch, W, H);
        render::ui_rect(bw.w->batch, 0, 0, W, H, {0.06f, 0.06f, 0.07f, 1});
        if (panel) app::messages_draw(bw.app, *bw.w, bw.w->batch, theme);
        double d = ms_since(t0);
        auto t1 = Clock::now();
        ras.draw(bw.w->batch);
        double r = ms_since(t1);
        f.draw.push_back(d), f.raster.push_back(r), f.total.push_back(d + r);
    };
    std::printf("  %-22s %6s %8s %8s %8s %8s %8s  (ms; goal %.0f ms a frame)\n", "frames", "count",
                "draw", "raster", "median", "p99", "worst", goal_ms);
    for (int mode = 1; mode <= 2; mode++) {
        // Opening: the panel lists the folder (the scan of every file), then shows the list.
        np.msgs.list.clear();
        np.msgs.last_stamp = 0;
        auto t_open = Clock::now();
        app::msgs_list(np.msgs, true, 1);
        double open_ms = ms_since(t_open);
        app::Panel_Win& pw = app::panel_win(bw.app, *bw.w);
        pw.mode = uint8_t(mode);
        np.msgs.tab_messages = true;
        np.msgs.list_scroll = 0;
        std::printf("  open (%s panel): the scan of %zu files took %.1f ms\n",
                    mode == 1 ? "side" : "wide", np.msgs.list.size(), open_ms);
        // Five rounds from a panel just opened; each step's best of them, so that another
        // program's burst on this shared machine does not stand for the panel.
        Figures base_f, panel_f;
        for (int round = 0; round < rounds; round++) {
            np.rows.clear();
            np.layout.clear();
            np.layout_version = ~0ull;
            Figures pr, br;
            // The first frame, then down the list a wheel step a frame, then from its end up.
            for (int s = 0; s <= steps; s++) {
                if (s == 0) np.msgs.list_scroll = 0;
                else if (s <= steps / 2) np.msgs.list_scroll = float(s) * 120.0f;
                else if (s == steps / 2 + 1) np.msgs.list_scroll = 1e9f; // End: the last row
                else np.msgs.list_scroll = std::max(0.0f, np.msgs.list_scroll - 120.0f);
                frame(pr, true);
                frame(br, false);
            }
            auto best = [&](Figures& into, const Figures& f) {
                if (round == 0) {
                    into = f;
                    return;
                }
                for (size_t i = 0; i < f.total.size(); i++)
                    if (f.total[i] < into.total[i])
                        into.total[i] = f.total[i], into.draw[i] = f.draw[i],
                        into.raster[i] = f.raster[i];
            };
            best(panel_f, pr);
            best(base_f, br);
        }
        std::printf("  first frame after opening: %.2f ms (draw %.2f, raster %.2f)\n",
                    panel_f.total[0], panel_f.draw[0], panel_f.raster[0]);
        panel_f.print(mode == 1 ? "side panel, scrolling" : "wide panel, scrolling");
        panel_f.worst_frames();
        base_f.print("without the panel");
    }
    std::string cmd = std::string("rm -rf '") + home + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
