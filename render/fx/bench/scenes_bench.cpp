// The scenes behind the splits per frame at 1280 x 720, each figure beside its reference in the
// same run:
//   1. each CPU twin through the CPU renderer on 8 workers, as the window draws it (its sample
//      spacing) and at full quality (every pixel); the deep sea at full detail and at its lowest,
//      each beside the goal of 16 ms at its lowest detail, and beside one worker's time over 8
//      (what the figure comes to on 8 idle cores, when the machine is busy); the deep sea also at
//      its lowest with nothing living and the lamps off (what the place alone costs), and its
//      cost per sample on one worker;
//   2. each program recorded by the Vulkan back end on the installed driver (lavapipe here,
//      through the tests' switch), drawn, read back and waited for, beside the CPU renderer.
// The blocks are the tests' (render/fx/test/sea_block.h): the deep sea with six creatures and
// the lamps on, the planetarium with bodies and the Sun in view, the black hole from its orbit;
// every frame has a new time, so nothing is kept from the last one.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "render/fx/blackhole.h"
#include "render/fx/deepsea.h"
#include "render/fx/planetarium.h"
#include "render/fx/test/sea_block.h"
#include "render/soft/bench/gpu_screen.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"
#include "render/vk/draw.h"
#include "render/vk/vk.h"

using namespace render;
using render_bench::best_seconds;

namespace {

constexpr int64_t W = 1280, H = 720;
constexpr uint32_t clear = 0xFF000000;

enum class Scene { Sea, Sky, Hole };

// Frame i of a scene; detail is the deep sea's, bare its place alone.
void frame_of(UI_Batch& b, Scene scene, uint16_t slot, float detail, bool bare, int i) {
    ui_batch_reset(b, W, H);
    std::vector<UI_Vec4> v;
    const float t = 3 + 0.25f * (float)i;
    if (scene == Scene::Sea) {
        v = fx_test::sea_values(
            {"", 0, -0.12f, 0, detail, 0.75f, bare ? 0.0f : 1.0f, 0, bare ? 0 : 6}, 0, W, H);
        v[scene_cam_up].v[3] = t;
    } else if (scene == Scene::Sky) {
        v = fx_test::sky_values({"", 3, 4, 0, 100 + t}, 0, W, H);
    } else {
        v = fx_test::hole_values(600 + t, 6, 0, 0, W, H);
    }
    Pixel_Block e{};
    e.slot = slot;
    e.region[2] = W, e.region[3] = H;
    e.amount = 1, e.scale = 1;
    const Fx_Rect r{0, 0, W, H};
    ui_scene(b, e, v.data(), (int64_t)v.size(), {&r, 1});
}

double cpu_frame_seconds(Renderer& cpu, Scene scene, uint16_t slot, float detail, bool bare,
                         bool full) {
    cpu.scene_images.full_quality.store(full);
    Render_Target* target = soft_target_offscreen();
    UI_Batch b;
    auto frame = [&](int i) {
        for (Scene_Slot& s : cpu.scenes.slots) s.in_use = 0; // no block kept from the last frame
        frame_of(b, scene, slot, detail, bare, i);
        target->hashes_valid.store(false);
        soft_frame_submit(cpu, soft_frame_make(cpu, target, b, W, H, clear));
        soft_flush(cpu);
        soft_wait_idle(cpu);
    };
    frame(100);
    const double best = best_seconds(frame, 4);
    ui_batch_free(b);
    soft_target_free(target);
    cpu.scene_images.full_quality.store(false);
    return best;
}

} // namespace

int main() {
    setenv("KIVO_TEST", "1", 1);
    setenv("KIVO_VULKAN_SOFTWARE", "1", 1);
    std::printf("load average at the start: %.1f\n", render_bench::load_average());
    struct Row {
        const char* name;
        Scene scene;
        float detail;
        uint16_t slot;
        bool bare = false;
    };
    const uint16_t sea = fx_make_start(fx::deepsea_desc());
    const uint16_t sky = fx_make_start(fx::planetarium_desc());
    const uint16_t hole = fx_make_start(fx::blackhole_desc());
    if (!sea || !sky || !hole) {
        std::printf("the programs could not be made (no SPIR-V?): nothing to measure\n");
        return 0;
    }
    const Row rows[] = {{"deep sea, full detail", Scene::Sea, 1, sea},
                        {"deep sea, lowest detail", Scene::Sea, 0.05f, sea},
                        {"  the place alone", Scene::Sea, 0.05f, sea, true},
                        {"planetarium", Scene::Sky, 1, sky},
                        {"black hole", Scene::Hole, 1, hole}};
    // The planetarium and the black hole have one detail only, which is so their lowest.
    const bool lowest[] = {false, true, false, true, true};
    constexpr int n_rows = int(sizeof rows / sizeof rows[0]);
    std::printf("\nthe CPU twins at %lld x %lld on 8 workers, ms per frame (goal: each twin under "
                "16 ms as drawn at its lowest detail); beside it one worker's time over 8, what "
                "8 idle cores would come to\n",
                (long long)W, (long long)H);
    std::printf("  %-28s %12s %12s %14s\n", "", "as drawn", "every pixel", "1 worker / 8");
    double alone[n_rows] = {};
    setenv("KA_SOFT_THREADS", "0", 1);
    {
        Renderer cpu1;
        if (!soft_init(cpu1)) return 1;
        for (int i = 0; i < n_rows; ++i)
            alone[i] = cpu_frame_seconds(cpu1, rows[i].scene, rows[i].slot, rows[i].detail,
                                         rows[i].bare, false) *
                       1e3 / 8;
        renderer_destroy(cpu1);
    }
    setenv("KA_SOFT_THREADS", "7", 1);
    {
        Renderer cpu8;
        if (!soft_init(cpu8)) return 1;
        for (int i = 0; i < n_rows; ++i) {
            const Row& r = rows[i];
            const double spaced =
                cpu_frame_seconds(cpu8, r.scene, r.slot, r.detail, r.bare, false) * 1e3;
            const double full =
                cpu_frame_seconds(cpu8, r.scene, r.slot, r.detail, r.bare, true) * 1e3;
            std::printf("  %-28s %12.2f %12.2f %14.2f%s\n", r.name, spaced, full, alone[i],
                        lowest[i] ? (spaced < 16 ? "   within the goal" : "   over the goal") : "");
        }
        // As drawn, the twin is asked once per grid point (and again at the tiles' shared edges).
        const int64_t n = scene_spacing((float)W, (float)H, false);
        const double samples = (double)(W / n + 1) * (double)(H / n + 1);
        std::printf(
            "  as drawn the twin is asked about %.0f times a frame (spacing %lld): the goal "
            "leaves %.2f us a sample on each of the 8 workers\n",
            samples, (long long)n, 16e3 * 8 / samples);
        renderer_destroy(cpu8);
        // The same on the drawing thread alone: what a sample costs one worker, which the
        // machine's load sways less than the eight workers' figure.
        setenv("KA_SOFT_THREADS", "0", 1);
        Renderer cpu1;
        if (!soft_init(cpu1)) return 1;
        std::printf("  on one worker, as drawn, us per sample (the goal's share: %.2f)\n",
                    16e3 * 8 / samples);
        for (const Row& r : rows) {
            if (r.scene != Scene::Sea) continue;
            const double one = cpu_frame_seconds(cpu1, r.scene, r.slot, r.detail, r.bare, false);
            std::printf("  %-28s %12.2f\n", r.name, one * 1e6 / samples);
        }
        renderer_destroy(cpu1);
    }
    unsetenv("KA_SOFT_THREADS");

    Renderer cpu;
    if (!soft_init(cpu)) return 1;
    vk::Vk_Renderer r;
    const std::string why = vk::vk_renderer_start(r, {}, "");
    if (!why.empty()) {
        std::printf("\nVulkan did not start (%s): the GPU path is not measured\n", why.c_str());
        renderer_destroy(cpu);
        return 0;
    }
    for (int i = 0;
         i < 120000 && !(program_usable(sea) && program_usable(sky) && program_usable(hole)); ++i) {
        timespec ms{0, 1'000'000};
        nanosleep(&ms, nullptr);
    }
    std::printf("\nthe programs on %s, ms per frame, drawn, read back and waited for, beside the "
                "CPU renderer with all its %lld workers at full quality\n",
                r.device_name.c_str(), (long long)soft_thread_count() + 1);
    std::printf("  %-28s %10s %10s %8s\n", "", "Vulkan", "CPU", "ratio");
    vk::Texture_Cache cache;
    vk::Offscreen off;
    if (vk::offscreen_make(r, W, H, off)) {
        UI_Batch b;
        std::vector<uint32_t> px;
        for (const Row& row : rows) {
            const double cpu_s =
                cpu_frame_seconds(cpu, row.scene, row.slot, row.detail, row.bare, true);
            auto frame = [&](int i) {
                frame_of(b, row.scene, row.slot, row.detail, row.bare, i);
                vk::offscreen_draw(r, cpu, cache, off, b, clear, px);
            };
            frame(100);
            const double vk_s = best_seconds(frame, 4);
            std::printf("  %-28s %10.2f %10.2f %7.2fx\n", row.name, vk_s * 1e3, cpu_s * 1e3,
                        vk_s / cpu_s);
        }
        ui_batch_free(b);
        vk::offscreen_free(r, off);
    }
    vk::texture_cache_free(r, cache);
    vk::vk_renderer_destroy(r);
    renderer_destroy(cpu);
    return 0;
}
