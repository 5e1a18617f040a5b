// The deep-sea scene per frame at 1280 x 720, each figure beside its reference in the same run:
//   1. the CPU twin through the CPU renderer on 8 workers, as the window draws it (its sample
//      spacing) and at full quality (every pixel), at full detail and at the lowest detail,
//      beside the goal of 16 ms at the lowest detail;
//   2. the program recorded by the Vulkan back end on the installed driver (lavapipe here,
//      through the tests' switch), drawn, read back and waited for, beside the CPU renderer.
// The block is the tests' (render/fx/test/sea_block.h): six creatures with their lights, the
// lamps on; every frame has a new time, so nothing is kept from the last one.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "render/fx/deepsea.h"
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

void frame_of(UI_Batch& b, uint16_t slot, float detail, int i) {
    ui_batch_reset(b, W, H);
    const fx_test::Sea_Case c{"", 0, -0.12f, 0, detail, 0.75f, 1, 0, 6};
    std::vector<UI_Vec4> v = fx_test::sea_values(c, 0, W, H);
    v[scene_cam_up].v[3] = 3 + 0.25f * (float)i;
    Pixel_Block e{};
    e.slot = slot;
    e.region[2] = W, e.region[3] = H;
    e.amount = 1, e.scale = 1;
    const Fx_Rect r{0, 0, W, H};
    ui_scene(b, e, v.data(), (int64_t)v.size(), {&r, 1});
}

double cpu_frame_seconds(Renderer& cpu, uint16_t slot, float detail, bool full) {
    cpu.scene_images.full_quality.store(full);
    Render_Target* target = soft_target_offscreen();
    UI_Batch b;
    auto frame = [&](int i) {
        for (Scene_Slot& s : cpu.scenes.slots) s.in_use = 0; // no block kept from the last frame
        frame_of(b, slot, detail, i);
        target->hashes_valid.store(false);
        soft_frame_submit(cpu, soft_frame_make(cpu, target, b, W, H, clear));
        soft_flush(cpu);
        soft_wait_idle(cpu);
    };
    frame(100);
    const double best = best_seconds(frame, 6);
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
    const uint16_t slot = fx_make_start(fx::deepsea_desc());
    if (!slot) {
        std::printf("the program could not be made (no SPIR-V?): nothing to measure\n");
        return 0;
    }
    std::printf("\nthe deep sea's CPU twin at %lld x %lld on 8 workers, ms per frame (goal: under "
                "16 ms at the lowest detail)\n",
                (long long)W, (long long)H);
    std::printf("  %-36s %12s %12s\n", "", "full detail", "lowest");
    setenv("KA_SOFT_THREADS", "7", 1);
    Renderer cpu8;
    if (!soft_init(cpu8)) return 1;
    for (bool full : {false, true}) {
        const double hi = cpu_frame_seconds(cpu8, slot, 1, full) * 1e3;
        const double lo = cpu_frame_seconds(cpu8, slot, 0.05f, full) * 1e3;
        std::printf("  %-36s %12.2f %12.2f   %s\n",
                    full ? "every pixel (full quality)" : "as the window draws it (spaced)", hi, lo,
                    lo < 16 ? "within the goal" : "over the goal");
    }
    renderer_destroy(cpu8);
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
    for (int i = 0; i < 60000 && !program_usable(slot); ++i) {
        timespec ms{0, 1'000'000};
        nanosleep(&ms, nullptr);
    }
    std::printf("\nthe program on %s, ms per frame, drawn, read back and waited for, beside the "
                "CPU renderer with all its %lld workers at full quality\n",
                r.device_name.c_str(), (long long)soft_thread_count() + 1);
    std::printf("  %-36s %10s %10s %8s\n", "", "Vulkan", "CPU", "ratio");
    vk::Texture_Cache cache;
    vk::Offscreen off;
    if (vk::offscreen_make(r, W, H, off)) {
        UI_Batch b;
        std::vector<uint32_t> px;
        for (float detail : {1.0f, 0.05f}) {
            const double cpu_s = cpu_frame_seconds(cpu, slot, detail, true);
            auto frame = [&](int i) {
                frame_of(b, slot, detail, i);
                vk::offscreen_draw(r, cpu, cache, off, b, clear, px);
            };
            frame(100);
            const double vk_s = best_seconds(frame, 6);
            std::printf("  %-36s %10.2f %10.2f %7.2fx\n",
                        detail == 1 ? "full detail" : "lowest detail", vk_s * 1e3, cpu_s * 1e3,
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
