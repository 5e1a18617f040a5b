// The effects' programs per frame at 1920 x 1080, each figure beside its reference in the same
// run:
//   1. their CPU twins through the CPU renderer with 1 and 8 workers, beside the goal of 2 ms on
//      8 workers for the band and the grain and beside the same renderer filling the same
//      rectangles with one colour (its floor): the frame band over the strips the sweep covers
//      round a 1920 x 1080 frame (a 10 px corner radius, a band of 4 and a glow of 6 px), the
//      band shaded over the whole frame, and the film look (vignette and grain) over a whole
//      picture;
//   2. the same frames recorded by the Vulkan back end on the installed driver (lavapipe here,
//      through the tests' switch), drawn, read back and waited for, beside the CPU renderer with
//      all its workers drawing them.
// Every frame moves the band (or takes a new grain seed), so nothing is kept from the last one.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "render/fx/film_fx.h"
#include "render/fx/frame_band.h"
#include "render/soft/bench/gpu_screen.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/ui/pixel_fx.h"
#include "render/vk/draw.h"
#include "render/vk/vk.h"

using namespace render;
using render_bench::best_seconds;

namespace {

constexpr int64_t W = render_bench::screen_w, H = render_bench::screen_h;
constexpr uint32_t clear = 0xFF101014;

enum class Kind { Band_Strips, Band_Whole, Film, Plain_Strips, Plain_Whole };

struct Slots {
    uint16_t band = 0, film = 0;
};

// Frame i of a kind.
void frame_of(UI_Batch& b, Kind kind, const Slots& s, int i) {
    ui_batch_reset(b, W, H);
    const float band = 4, glow = 6, edge = band + glow + 2;
    const Fx_Rect strips[4] = {{0, 0, W, edge},
                               {0, H - edge, W, H},
                               {0, edge, edge, H - edge},
                               {W - edge, edge, W, H - edge}};
    const Fx_Rect whole{0, 0, W, H};
    if (kind == Kind::Plain_Strips || kind == Kind::Plain_Whole) {
        const UI_Color c{0.3f, 0.5f, 0.9f, 0.5f + 0.001f * (float)(i % 100)};
        if (kind == Kind::Plain_Whole) {
            ui_rect(b, 0, 0, W, H, c);
        } else {
            for (const Fx_Rect& r : strips) ui_rect(b, r.x0, r.y0, r.x1, r.y1, c);
        }
        return;
    }
    Pixel_Block e{};
    e.region[2] = W, e.region[3] = H;
    e.amount = 1, e.scale = 1;
    if (kind == Kind::Film) {
        e.slot = s.film;
        e.p0[0] = 0.6f, e.p0[1] = 0.35f, e.p0[2] = 0.37f * (float)i;
        ui_pixel(b, e, {&whole, 1});
        return;
    }
    e.slot = s.band;
    e.radius = 10, e.progress = std::fmod(0.013f * (float)i, 1.0f);
    e.color[0] = 1, e.color[1] = 0.55f, e.color[2] = 0.3f, e.color[3] = 1;
    e.p0[0] = band, e.p0[1] = glow, e.p0[2] = 1 / 0.26f;
    e.p1[0] = 0.8f, e.p1[1] = 1, e.p1[2] = 0.6f, e.p1[3] = 1 / (glow / 2 * (float)M_SQRT2);
    if (kind == Kind::Band_Whole) ui_pixel(b, e, {&whole, 1});
    else ui_pixel(b, e, strips);
}

double cpu_frame_seconds(Renderer& cpu, Kind kind, const Slots& s) {
    Render_Target* target = soft_target_offscreen();
    UI_Batch b;
    auto frame = [&](int i) {
        frame_of(b, kind, s, i);
        target->hashes_valid.store(false);
        soft_frame_submit(cpu, soft_frame_make(cpu, target, b, W, H, clear));
        soft_flush(cpu);
        soft_wait_idle(cpu);
    };
    frame(100);
    double best = best_seconds(frame);
    ui_batch_free(b);
    soft_target_free(target);
    return best;
}

const char* kind_name(Kind k) {
    switch (k) {
    case Kind::Band_Strips: return "frame band, the sweep's strips";
    case Kind::Band_Whole: return "frame band, the whole frame";
    case Kind::Film: return "film look, the whole picture";
    case Kind::Plain_Strips: return "one colour, the same strips";
    case Kind::Plain_Whole: return "one colour, the whole frame";
    }
    return "";
}

} // namespace

int main() {
    setenv("KIVO_TEST", "1", 1);
    setenv("KIVO_VULKAN_SOFTWARE", "1", 1);
    std::printf("load average at the start: %.1f\n", render_bench::load_average());
    Slots s;
    const fx::Pixel_Program& band = fx::frame_band_program();
    s.band = fx_make_start({band.name, band.spirv, band.glsl, band.soft});
    s.film = fx_make_start(fx::film_fx_desc());
    if (!s.band || !s.film) {
        std::printf("the programs could not be made (no SPIR-V?): nothing to measure\n");
        return 0;
    }
    const Kind kinds[] = {Kind::Band_Strips, Kind::Band_Whole, Kind::Film, Kind::Plain_Strips,
                          Kind::Plain_Whole};

    // 1. The CPU twins.
    std::printf("\nCPU twins at %lld x %lld, ms per frame (goal for the band and the grain: 2 ms "
                "on 8 workers)\n",
                (long long)W, (long long)H);
    std::printf("  %-34s %10s %10s\n", "", "1 worker", "8 workers");
    {
        double ms[5][2] = {};
        for (int w = 0; w < 2; ++w) {
            setenv("KA_SOFT_THREADS", w == 0 ? "0" : "7", 1);
            Renderer cpu;
            if (!soft_init(cpu)) return 1;
            for (int k = 0; k < 5; ++k) ms[k][w] = cpu_frame_seconds(cpu, kinds[k], s) * 1e3;
            renderer_destroy(cpu);
        }
        for (int k = 0; k < 5; ++k) {
            std::printf("  %-34s %10.2f %10.2f%s\n", kind_name(kinds[k]), ms[k][0], ms[k][1],
                        k == 0 || k == 2
                            ? (ms[k][1] <= 2 ? "   within the goal" : "   over the goal")
                            : "");
        }
    }
    unsetenv("KA_SOFT_THREADS");

    // 2. The GPU path.
    Renderer cpu;
    if (!soft_init(cpu)) return 1;
    vk::Vk_Renderer r;
    std::string why = vk::vk_renderer_start(r, {}, "");
    if (!why.empty()) {
        std::printf("\nVulkan did not start (%s): the GPU path is not measured\n", why.c_str());
        renderer_destroy(cpu);
        return 0;
    }
    for (int i = 0; i < 20000 && !(program_usable(s.band) && program_usable(s.film)); ++i) {
        timespec ms{0, 1'000'000};
        nanosleep(&ms, nullptr);
    }
    std::printf(
        "\nthe GPU path on %s (%u samples), ms per frame, drawn, read back and waited for\n",
        r.device_name.c_str(), r.samples);
    std::printf("  %-34s %10s %10s %8s\n", "", "Vulkan", "CPU", "ratio");
    vk::Texture_Cache cache;
    vk::Offscreen off;
    if (vk::offscreen_make(r, W, H, off)) {
        UI_Batch b;
        std::vector<uint32_t> px;
        const double cpu_all[3] = {cpu_frame_seconds(cpu, kinds[0], s),
                                   cpu_frame_seconds(cpu, kinds[1], s),
                                   cpu_frame_seconds(cpu, kinds[2], s)};
        for (int k = 0; k < 3; ++k) {
            auto frame = [&](int i) {
                frame_of(b, kinds[k], s, i);
                vk::offscreen_draw(r, cpu, cache, off, b, clear, px);
            };
            frame(100);
            const double vk_s = best_seconds(frame);
            std::printf("  %-34s %10.2f %10.2f %7.2fx\n", kind_name(kinds[k]), vk_s * 1e3,
                        cpu_all[k] * 1e3, vk_s / cpu_all[k]);
        }
        std::printf("  (CPU: the renderer with all its %lld workers)\n",
                    (long long)soft_thread_count() + 1);
        ui_batch_free(b);
        vk::offscreen_free(r, off);
    }
    vk::texture_cache_free(r, cache);
    vk::vk_renderer_destroy(r);
    renderer_destroy(cpu);
    return 0;
}
