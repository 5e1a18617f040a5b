// The tab strip's layout per frame with 200 tabs, against the frame budget it must fit (1 ms):
// titles are the names of the programs in /usr/bin (what a strip of shells and tools shows),
// measured by a face of fixed advance; the layout runs in each of its three modes (a strip wide
// enough for all, one that squeezes, one that scrolls) with a press and a drag step between
// frames, as a busy window does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "uikit/tabs.h"

namespace {

float measure(void*, std::string_view text, float size, bool bold) {
    return (bold ? 0.66f : 0.6f) * size * (float)text.size();
}

} // namespace

int main() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/usr/bin"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names.size() < 200) {
        std::fprintf(stderr, "tabs_bench: fewer than 200 programs in /usr/bin\n");
        return 1;
    }
    std::vector<uikit::Tab_Item> items(200);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].title = names[i * names.size() / items.size()];
        items[i].pinned = i < 3;
        items[i].tag = (uint8_t)(i % 9);
    }
    struct Mode {
        const char* name;
        float width;
    };
    const Mode modes[] = {
        {"fit (80,000 px)", 80000}, {"squeeze (30,000 px)", 30000}, {"scroll (1,920 px)", 1920}};
    std::printf("%-40s %12s %12s %10s\n", "tab strip of 200 tabs, one frame", "median (us)",
                "budget (us)", "/ budget");
    for (const Mode& m : modes) {
        uikit::Tab_Strip s;
        std::vector<double> us;
        for (int frame = 0; frame < 2000; ++frame) {
            auto t0 = std::chrono::steady_clock::now();
            uikit::tabs_layout(s, items, frame % 200, {0, 0, m.width, 40}, 1, measure, nullptr);
            uikit::tabs_glide_step(s, 1.0 / 60);
            s.pointer = {s.tabs[frame % 200].x0 + 20, 20};
            uikit::Tab_Hit h = uikit::tabs_hit(s, s.pointer);
            if (h.kind == uikit::Tab_Hit_Kind::Body)
                uikit::tabs_swap(s, std::min<int64_t>(h.index, 198), false);
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::sort(us.begin(), us.end());
        double median = us[us.size() / 2];
        std::printf("%-40s %12.1f %12.1f %10.3f  (mode %d)\n", m.name, median, 1000.0,
                    median / 1000.0, (int)s.mode);
    }
    return 0;
}
