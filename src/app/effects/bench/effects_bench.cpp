// The frame of a window of four splits (a terminal screen of text changing every frame, 9.6 x
// 18 pixel cells) at 1280 x 720 and 1920 x 1080, drawn by the CPU renderer with 1 and 8
// workers, with every split effect on beside the same window with the effects off, in the same
// run (goal: the effects add at most 30%). "On" is what the effect pass asks for a window whose
// four splits all work: the three splits without the keyboard dimmed, each split's light in
// the style measured and a beacon on one split; each style is measured moving (as with
// KL_FX_AT) and still (as the program draws lights on the CPU renderer), each beside frames
// without effects timed in the same rounds; and still while a single line of the screen
// changes a frame (the tiles that did not change are not drawn again), as a working split's
// program writes.
// `effects_bench [STYLE]` measures only the styles whose name holds STYLE.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/fx/frame_band.h"
#include "render/fx/run.h"
#include "render/soft/bench/gpu_screen.h"
#include "render/ui/pixel_fx.h"
#include "src/app/effects/styles.h"

using namespace render;

namespace {

// The screen's cells, as render_bench::screen_frame draws them.
constexpr float cell_w = (float)render_bench::screen_w / 200,
                cell_h = (float)render_bench::screen_h / 60;

struct Style_Row {
    const char* name;
    app::Waiting_Style style;
};

void effects_of(UI_Batch& b, const Style_Row& row, bool still, int64_t W, int64_t H, int i,
                app::Style_Frame& sf) {
    sf.vars = nullptr;
    static app::Setting_Vars vars;
    vars.waiting_effect = row.style;
    sf.vars = &vars;
    fx::registry().frame.user = &sf;
    fx::registry().frame.scale = 1;
    const float fw = (float)W, fh = (float)H;
    const float rects[4][4] = {{0, 0, fw / 2 - 1, fh / 2 - 1},
                               {fw / 2 + 1, 0, fw, fh / 2 - 1},
                               {0, fh / 2 + 1, fw / 2 - 1, fh},
                               {fw / 2 + 1, fh / 2 + 1, fw, fh}};
    const float sweep_values[5] = {1, 3, 26, 6, 1};
    const float dim_values[1] = {12};
    const float aurora_values[3] = {6, 33, 16};
    for (int k = 0; k < 4; ++k) {
        fx::Fx_Draw_Ctx c;
        c.batch = &b;
        std::copy(rects[k], rects[k] + 4, c.rect);
        c.radius = 8, c.amount = 1, c.phase = (float)k / 7, c.scale = 1;
        c.time = c.clock = 0.05f * (float)i + (float)k;
        c.still = still;
        c.colour_of = fx::fixed_palette;
        sf.text_x = rects[k][0], sf.text_y = rects[k][1]; // the split's screen under it
        if (k > 0) {
            c.values = dim_values;
            app::split_dim_draw(c);
        }
        if (row.style == app::Waiting_Style::Sweep) {
            c.values = sweep_values;
            c.program = &fx::frame_band_program();
            app::sweep_draw(c);
        } else if (row.style == app::Waiting_Style::Aurora) {
            c.values = aurora_values;
            app::aurora_draw(c);
        } else {
            app::waiting_effect_draw(c);
        }
        if (k == 3) app::beacon_draw(c);
    }
    fx::registry().frame.user = nullptr;
}

// With `one_line`, each frame changes one line of the screen only and the tiles that did not
// change are not drawn again, as the window draws a split its program writes a line to: the
// time is a frame's average over a run of frames that changes every line once in turn (the
// lights lie over some lines and not over others).
double frame_seconds(Renderer& cpu, Sdf_Atlas* atlas, int64_t W, int64_t H, const Style_Row* row,
                     bool still, bool one_line = false) {
    Render_Target* target = soft_target_offscreen();
    UI_Batch b;
    app::Style_Frame sf;
    app::Theme theme = app::theme_ui_colours(0);
    sf.theme = &theme;
    // Each split's screen as the styles read it (sparks spring from its characters): the
    // window's cells, none of them blank.
    term::Snapshot screen;
    screen.cols = (int64_t)((float)W / 2 / cell_w), screen.rows = (int64_t)((float)H / 2 / cell_h);
    if (!base::array_resize(screen.cells, screen.cols * screen.rows)) return 0;
    for (term::Cell& cell : screen.cells) cell.cp = '#';
    sf.snap = &screen;
    sf.cell_w = cell_w, sf.cell_h = cell_h;
    const int lines = (int)((float)H / cell_h);
    auto draw = [&](int i, int line) {
        render_bench::screen_frame(b, atlas, i, W, H, line);
        if (row) effects_of(b, *row, still, W, H, i, sf);
        if (line < 0) target->hashes_valid.store(false);
        soft_frame_submit(cpu, soft_frame_make(cpu, target, b, W, H, 0xFF101014));
        soft_flush(cpu);
        soft_wait_idle(cpu);
    };
    auto frame = [&](int i) {
        if (!one_line) return draw(i, -1);
        for (int line = 0; line < lines; ++line) draw(1 + i * lines + line, line);
    };
    frame(0);
    frame(1);
    const double s =
        one_line ? render_bench::best_seconds(frame, 4) / lines : render_bench::best_seconds(frame);
    ui_batch_free(b);
    soft_target_free(target);
    term::snapshot_free(screen);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : "";
    std::printf("load average at the start: %.1f\n", render_bench::load_average());
    render_bench::Screen_Font face;
    if (!face.font) {
        std::printf("DejaVu Sans Mono is not installed: nothing to measure\n");
        return 0;
    }
    fx::Pixel_Program& band = fx::frame_band_program();
    band.slot = fx_make_start({band.name, band.spirv, band.glsl, band.soft});
    using S = app::Waiting_Style;
    const Style_Row all[] = {
        {"none (dim, beacon)", S::None},
        {"sweep", S::Sweep},
        {"aurora", S::Aurora},
        {"lighthouse", S::Lighthouse},
        {"breath", S::Breath},
        {"tide", S::Tide},
        {"sunlight", S::Sunlight},
        {"fireflies", S::Fireflies},
        {"constellation", S::Constellation},
        {"ripples", S::Ripples},
        {"sparks", S::Sparks},
        {"embers", S::Embers},
        {"rainbow", S::Rainbow},
    };
    Style_Row rows[sizeof all / sizeof all[0]];
    int n = 0;
    for (const Style_Row& r : all)
        if (std::strstr(r.name, only)) rows[n++] = r;
    const int64_t sizes[2][2] = {{1280, 720}, {1920, 1080}};
    for (const auto& size : sizes) {
        const int64_t W = size[0], H = size[1];
        // [style][moving, still, still with one line changing][workers]; each style's frames
        // are timed in rounds beside frames without effects, the best of each kept, so that a
        // machine whose load changes during the run compares like with like.
        constexpr int rounds = 3, kinds = 3;
        double off_best[2] = {1e30, 1e30}, on[sizeof all / sizeof all[0]][kinds][2] = {},
               off[sizeof all / sizeof all[0]][kinds][2] = {};
        for (int w = 0; w < 2; ++w) {
            setenv("KA_SOFT_THREADS", w == 0 ? "0" : "7", 1);
            Renderer cpu;
            if (!soft_init(cpu)) return 1;
            Sdf_Atlas* atlas = sdf_atlas_new(cpu, face.font, 1024, 32, 4);
            for (int k = 0; k < n; ++k)
                for (int kind = 0; kind < kinds; ++kind) {
                    const bool still = kind > 0, one_line = kind == 2;
                    double a = 1e30, b = 1e30;
                    for (int r = 0; r < rounds; ++r) {
                        a = std::min(a, frame_seconds(cpu, atlas, W, H, nullptr, false, one_line) *
                                            1e3);
                        b = std::min(b, frame_seconds(cpu, atlas, W, H, &rows[k], still, one_line) *
                                            1e3);
                    }
                    off[k][kind][w] = a, on[k][kind][w] = b;
                    if (!one_line) off_best[w] = std::min(off_best[w], a);
                }
            sdf_atlas_free(atlas);
            renderer_destroy(cpu);
        }
        unsetenv("KA_SOFT_THREADS");
        std::printf("\n4 splits at %lld x %lld on the CPU renderer, ms per frame and what the "
                    "effects add to the frames without them timed beside them (goal: at most "
                    "30%%); load average %.1f\n",
                    (long long)W, (long long)H, render_bench::load_average());
        std::printf("  %-18s %17s %17s %17s %17s %17s %17s\n", "", "moving, 1 worker",
                    "moving, 8 workers", "still, 1 worker", "still, 8 workers", "1 line, 1 worker",
                    "1 line, 8 workers");
        std::printf("  %-18s %9.2f %7s %9.2f %7s %9.2f %7s %9.2f %7s %9.2f %7s %9.2f %7s\n",
                    "effects off", off_best[0], "", off_best[1], "", off_best[0], "", off_best[1],
                    "", off[0][2][0], "", off[0][2][1], "");
        for (int k = 0; k < n; ++k) {
            std::printf("  %-18s", rows[k].name);
            bool over = false;
            for (int kind = 0; kind < kinds; ++kind)
                for (int w = 0; w < 2; ++w) {
                    const double added = (on[k][kind][w] / off[k][kind][w] - 1) * 100;
                    over |= added > 30;
                    std::printf(" %9.2f %6.0f%%", on[k][kind][w], added);
                }
            std::printf("%s\n", over ? "   over the goal" : "");
        }
    }
    return 0;
}
