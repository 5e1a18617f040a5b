// The planetarium and the black hole per frame at 1280 x 720 on the CPU renderer's 8 workers,
// from the blocks the scenes behind the splits really write (the planetarium on its tour at the
// Earth with all fourteen bodies and comets, its instruments over it; the black hole on its
// orbit), beside the goal of 16 ms and one worker's time over 8; the synthetic blocks of
// render/fx/bench/scenes_bench.cpp put the programs beside lavapipe. The scene clocks run, so every
// frame is a new moment.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "render/soft/bench/gpu_screen.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/ui/ui_draw.h"
#include "src/app/scenes/scenes.h"

using render_bench::best_seconds;

namespace {

constexpr int64_t W = 1280, H = 720;

// The best frame of a few, each drawn anew from the scene's own frame into a full target.
double frame_ms(render::Renderer& cpu, app::App& app, app::Scene scene) {
    app.settings.vars.scene = scene;
    app::Window w;
    render::UI_Batch b;
    render::Render_Target* target = render::soft_target_offscreen();
    auto frame = [&](int) {
        for (render::Scene_Slot& s : cpu.scenes.slots) s.in_use = 0;
        render::ui_batch_reset(b, W, H);
        app::scene_draw(app, w, b, (float)W, (float)H);
        target->hashes_valid.store(false);
        render::soft_frame_submit(cpu, render::soft_frame_make(cpu, target, b, W, H, 0xFF000000));
        render::soft_flush(cpu);
        render::soft_wait_idle(cpu);
    };
    frame(0);
    const double best = best_seconds(frame, 4) * 1e3;
    render::ui_batch_free(b);
    render::soft_target_free(target);
    return best;
}

} // namespace

int main() {
    setenv("KIVOTERM_PLANETARIUM_MAPS", "/nonexistent-maps", 1); // the bodies' own colours
    std::printf("load average at the start: %.1f\n", render_bench::load_average());
    auto app = std::make_unique<app::App>();
    app->settings.vars.scene_camera = app::Scene_Camera::Tour;
    const struct {
        const char* name;
        app::Scene scene;
    } rows[] = {{"planetarium, the tour at the Earth", app::Scene::Planetarium},
                {"black hole", app::Scene::Black_Hole}};
    // One worker's time over 8 first: what 8 idle cores would come to on a busy machine.
    double alone[2] = {};
    setenv("KA_SOFT_THREADS", "0", 1);
    {
        render::Renderer cpu1;
        if (!render::soft_init(cpu1)) return 1;
        for (int i = 0; i < 2; ++i) alone[i] = frame_ms(cpu1, *app, rows[i].scene) / 8;
        render::renderer_destroy(cpu1);
    }
    setenv("KA_SOFT_THREADS", "7", 1);
    render::Renderer cpu;
    if (!render::soft_init(cpu)) return 1;
    std::printf("\nthe scenes as the window writes them, %lld x %lld, ms per frame on 8 workers "
                "and one worker's time over 8 (goal: under 16 ms)\n",
                (long long)W, (long long)H);
    for (int i = 0; i < 2; ++i) {
        const double ms = frame_ms(cpu, *app, rows[i].scene);
        std::printf("  %-36s %10.2f %10.2f   %s\n", rows[i].name, ms, alone[i],
                    ms < 16 ? "within the goal" : "over the goal");
    }
    app->settings.vars.scene = app::Scene::None;
    app::scene_switched(*app);
    render::renderer_destroy(cpu);
    return 0;
}
