// What the GPU back ends' benchmarks (render/gl/bench/gl_bench.cpp, render/vk/bench/vk_bench.cpp)
// share: the best time of a few runs, the load average, and the terminal screen they draw (200 x
// 60 characters changing every frame at 1920 x 1080) with the CPU renderer's time for it, their
// reference.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/pdf/truetype.h"
#include "render/soft/glyph_atlas.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/ui/ui_draw.h"

namespace render_bench {

constexpr int64_t screen_w = 1920, screen_h = 1080;
constexpr int repeats = 12;

// The shortest of n runs of f(0) .. f(n - 1), in seconds.
template <class F>
double best_seconds(F&& f, int n = repeats) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f(i);
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

inline double load_average() {
    double l = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1) l = 0;
        std::fclose(f);
    }
    return l;
}

// The face the screen is drawn in; font is null when it is not installed.
struct Screen_Font {
    std::vector<uint8_t> bytes;
    pdf::TT_Font* tt = nullptr;
    pdf::Font* font = nullptr;
    Screen_Font() {
        auto read = pdf::font_file_read("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
        if (!read) return;
        bytes = std::move(*read);
        tt = pdf::tt_parse(bytes).value_or(nullptr);
        font = pdf::font_from_tt(tt);
    }
    ~Screen_Font() {
        pdf::font_free(font);
        pdf::tt_free(tt);
    }
    Screen_Font(const Screen_Font&) = delete;
    Screen_Font& operator=(const Screen_Font&) = delete;
};

// Frame `seed` of the screen, its glyphs from the atlas: each frame's characters differ from
// the one before's. Another window size keeps the cells' size (9.6 x 18 pixels). With a
// `changing` line, only that line's characters follow the seed (the others are frame 0's).
inline void screen_frame(render::UI_Batch& b, render::Sdf_Atlas* atlas, int seed,
                         int64_t w = screen_w, int64_t h = screen_h, int changing = -1) {
    render::ui_batch_reset(b, w, h);
    const float cell_w = (float)screen_w / 200, cell_h = (float)screen_h / 60;
    const int columns = (int)((float)w / cell_w), rows = (int)((float)h / cell_h);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col) {
            const int at = changing < 0 || row == changing ? seed : 0;
            char one[2] = {(char)(33 + (row * 31 + col * 7 + at * 13) % 94), 0};
            render::ui_text_sdf(b, atlas, 0, (float)col * cell_w, (float)(row + 1) * cell_h - 4, 14,
                                one, {0.9f, 0.9f, 0.85f, 1});
        }
}

// The CPU renderer's best time for the frames drawn in turn, whole each time, with all its
// workers (every glyph is in the atlas before the timing starts).
inline double cpu_screen_seconds(render::Renderer& cpu, const render::UI_Batch (&frames)[2]) {
    render::Render_Target* target = render::soft_target_offscreen();
    auto frame = [&](int i) {
        target->hashes_valid.store(false);
        render::soft_frame_submit(cpu, render::soft_frame_make(cpu, target, frames[i % 2], screen_w,
                                                               screen_h, 0xFF101014));
        render::soft_flush(cpu);
        render::soft_wait_idle(cpu);
    };
    frame(0);
    frame(1);
    double s = best_seconds(frame);
    render::soft_target_free(target);
    return s;
}

} // namespace render_bench
