// The frame of a 1920 x 1080 window of four splits (a 200 x 60 character screen changing every
// frame) drawn by the CPU renderer with 1 and 8 workers, with every split effect on beside the
// same window with the effects off, in the same run (goal: the effects add at most 30%). "On"
// is what the effect pass asks for a window whose four splits all work: the three splits
// without the keyboard dimmed, each split's light in the style measured, moving (as with
// KL_FX_AT; the program itself draws lights still on the CPU renderer, which is also measured),
// and a beacon on one split.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "render/fx/frame_band.h"
#include "render/fx/run.h"
#include "render/soft/bench/gpu_screen.h"
#include "render/ui/pixel_fx.h"
#include "src/app/effects/styles.h"

using namespace render;

namespace {

constexpr int64_t W = render_bench::screen_w, H = render_bench::screen_h;

struct Style_Row {
    const char* name;
    app::Waiting_Style style;
    bool still;
};

void effects_of(UI_Batch& b, const Style_Row& row, int i, app::Style_Frame& sf) {
    sf.vars = nullptr;
    static app::Setting_Vars vars;
    vars.waiting_effect = row.style;
    sf.vars = &vars;
    fx::registry().frame.user = &sf;
    fx::registry().frame.scale = 1;
    const float rects[4][4] = {{0, 0, W / 2.0f - 1, H / 2.0f - 1},
                               {W / 2.0f + 1, 0, W, H / 2.0f - 1},
                               {0, H / 2.0f + 1, W / 2.0f - 1, H},
                               {W / 2.0f + 1, H / 2.0f + 1, W, H}};
    const float sweep_values[5] = {1, 3, 26, 6, 1};
    const float dim_values[1] = {12};
    const float aurora_values[3] = {6, 33, 16};
    for (int k = 0; k < 4; ++k) {
        fx::Fx_Draw_Ctx c;
        c.batch = &b;
        std::copy(rects[k], rects[k] + 4, c.rect);
        c.radius = 8, c.amount = 1, c.phase = (float)k / 7, c.scale = 1;
        c.time = c.clock = 0.05f * (float)i + (float)k;
        c.still = row.still;
        c.colour_of = fx::fixed_palette;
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

double frame_seconds(Renderer& cpu, Sdf_Atlas* atlas, const Style_Row* row) {
    Render_Target* target = soft_target_offscreen();
    UI_Batch b;
    app::Style_Frame sf;
    app::Theme theme = app::theme_ui_colours(0);
    sf.theme = &theme;
    auto frame = [&](int i) {
        render_bench::screen_frame(b, atlas, i);
        if (row) effects_of(b, *row, i, sf);
        target->hashes_valid.store(false);
        soft_frame_submit(cpu, soft_frame_make(cpu, target, b, W, H, 0xFF101014));
        soft_flush(cpu);
        soft_wait_idle(cpu);
    };
    frame(0);
    frame(1);
    const double s = render_bench::best_seconds(frame);
    ui_batch_free(b);
    soft_target_free(target);
    return s;
}

} // namespace

int main() {
    std::printf("load average at the start: %.1f\n", render_bench::load_average());
    render_bench::Screen_Font face;
    if (!face.font) {
        std::printf("DejaVu Sans Mono is not installed: nothing to measure\n");
        return 0;
    }
    fx::Pixel_Program& band = fx::frame_band_program();
    band.slot = fx_make_start({band.name, band.spirv, band.glsl, band.soft});
    using S = app::Waiting_Style;
    const Style_Row rows[] = {
        {"sweep", S::Sweep, false},
        {"aurora", S::Aurora, false},
        {"lighthouse", S::Lighthouse, false},
        {"breath", S::Breath, false},
        {"tide", S::Tide, false},
        {"sunlight", S::Sunlight, false},
        {"fireflies", S::Fireflies, false},
        {"constellation", S::Constellation, false},
        {"ripples", S::Ripples, false},
        {"sparks", S::Sparks, false},
        {"embers", S::Embers, false},
        {"rainbow", S::Rainbow, false},
        {"sweep, still", S::Sweep, true},
        {"rainbow, still", S::Rainbow, true},
    };
    constexpr int n = sizeof rows / sizeof rows[0];
    double off[2] = {}, on[n][2] = {};
    for (int w = 0; w < 2; ++w) {
        setenv("KA_SOFT_THREADS", w == 0 ? "0" : "7", 1);
        Renderer cpu;
        if (!soft_init(cpu)) return 1;
        Sdf_Atlas* atlas = sdf_atlas_new(cpu, face.font, 1024, 32, 4);
        off[w] = frame_seconds(cpu, atlas, nullptr) * 1e3;
        for (int k = 0; k < n; ++k) on[k][w] = frame_seconds(cpu, atlas, &rows[k]) * 1e3;
        sdf_atlas_free(atlas);
        renderer_destroy(cpu);
    }
    unsetenv("KA_SOFT_THREADS");
    std::printf("\n4 splits at %lld x %lld on the CPU renderer, ms per frame (goal: effects add "
                "at most 30%%)\n",
                (long long)W, (long long)H);
    std::printf("  %-22s %9s %7s %9s %7s\n", "", "1 worker", "added", "8 workers", "added");
    std::printf("  %-22s %9.2f %7s %9.2f %7s\n", "effects off", off[0], "", off[1], "");
    for (int k = 0; k < n; ++k) {
        const double a0 = (on[k][0] / off[0] - 1) * 100, a1 = (on[k][1] / off[1] - 1) * 100;
        std::printf("  %-22s %9.2f %6.0f%% %9.2f %6.0f%%%s\n", rows[k].name, on[k][0], a0, on[k][1],
                    a1, a0 <= 30 && a1 <= 30 ? "" : "   over the goal");
    }
    return 0;
}
