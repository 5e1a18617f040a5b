// Vulkan back end benchmarks on whatever driver is installed (lavapipe here, through the tests'
// switch), each figure beside a reference measured in the same run:
//   1. a 200 x 60 terminal screen of changing text at 1920 x 1080: Vulkan (drawn, read back and
//      waited for) beside the CPU renderer drawing the same frames with all its workers;
//   2. glyph atlas page uploads (64 x 64 regions into a 1024 x 1024 page) beside memcpy of the
//      same bytes;
//   3. device memory and live objects after 1,000 tab opens and closes (each tab a picture of its
//      own drawn once; its GPU copy ages out of the cache after 120 frames) beside the figure
//      after the first 200 (the cache full).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/soft/bench/gpu_screen.h"
#include "render/soft/glyph_atlas.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/vk/draw.h"

using namespace render;
using render_bench::best_seconds;
using render_bench::load_average;

namespace {

uint64_t pool_bytes(const vk::Device_Pool& p) {
    uint64_t n = 0;
    for (const vk::Pool_Chunk* c : p.chunks) n += c->size;
    return n;
}

} // namespace

int main() {
    setenv("KIVO_TEST", "1", 1);
    setenv("KIVO_VULKAN_SOFTWARE", "1", 1);
    std::printf("load average at the start: %.1f\n", load_average());
    Renderer cpu;
    if (!soft_init(cpu)) return 1;
    vk::Vk_Renderer r;
    std::string why = vk::vk_renderer_start(r, {}, "");
    if (!why.empty()) {
        std::printf("Vulkan did not start (%s): nothing to measure\n", why.c_str());
        renderer_destroy(cpu);
        return 0;
    }
    std::printf("device: %s, %u samples\n\n", r.device_name.c_str(), r.samples);

    // 1. The terminal screen, its characters changing every frame.
    render_bench::Screen_Font face;
    if (face.font) {
        constexpr int64_t W = render_bench::screen_w, H = render_bench::screen_h;
        Sdf_Atlas* atlas = sdf_atlas_new(cpu, face.font, 1024, 32, 4);
        UI_Batch frames[2];
        for (int i = 0; i < 2; ++i) render_bench::screen_frame(frames[i], atlas, i);
        double cpu_s = render_bench::cpu_screen_seconds(cpu, frames);
        vk::Texture_Cache cache;
        vk::Offscreen off;
        std::vector<uint32_t> px;
        if (vk::offscreen_make(r, W, H, off)) {
            auto vk_frame = [&](int i) {
                vk::offscreen_draw(r, cpu, cache, off, frames[i % 2], 0xFF101014, px);
            };
            vk_frame(0);
            vk_frame(1);
            double vk_s = best_seconds(vk_frame);
            std::printf("terminal 200 x 60 changing text, 1920 x 1080\n");
            std::printf("  CPU renderer (%lld workers) %8.2f ms\n",
                        (long long)soft_thread_count() + 1, cpu_s * 1e3);
            std::printf("  Vulkan on %-18s %8.2f ms   (%.2fx the CPU renderer's time; with the\n"
                        "  8 MB read back and the wait for the GPU)\n",
                        r.device_name.substr(0, 18).c_str(), vk_s * 1e3, vk_s / cpu_s);
            vk::offscreen_free(r, off);
        }
        vk::texture_cache_free(r, cache);
        for (UI_Batch& b : frames) ui_batch_free(b);
        sdf_atlas_free(atlas);
    } else {
        std::printf("(no DejaVu font: the terminal screen is skipped)\n");
    }

    // 2. Atlas page uploads.
    {
        vk::Texture page;
        if (vk::texture_create(r, 1024, 1024, VK_FORMAT_R8G8B8A8_UNORM,
                               VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 1, 1,
                               VK_IMAGE_ASPECT_COLOR_BIT, page)) {
            vk::texture_clear(r, page);
            std::vector<uint8_t> glyphs(64 * 64 * 4 * 256);
            for (size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = (uint8_t)(i * 13 + (i >> 9));
            std::vector<vk::Upload_Region> regions;
            for (int k = 0; k < 256; ++k)
                regions.push_back({(k % 16) * 64, (k / 16) * 64, 64, 64,
                                   glyphs.data() + (size_t)k * 64 * 64 * 4, 64 * 64 * 4});
            auto upload = [&](int) {
                vk::frame_begin(r, (r.uploads.slot + 1) % vk::frame_slots);
                vk::texture_upload_regions_async(r, page, regions.data(), (int64_t)regions.size());
                VkCommandBuffer up = r.uploads.cmds[r.uploads.slot];
                vk::fn.EndCommandBuffer(up);
                r.uploads.recording = false;
                VkSubmitInfo s{VK_STRUCTURE_TYPE_SUBMIT_INFO};
                s.commandBufferCount = 1;
                s.pCommandBuffers = &up;
                vk::queue_submit(r, s, VK_NULL_HANDLE);
                vk::device_idle(r);
            };
            upload(0);
            double up_s = best_seconds(upload);
            std::vector<uint8_t> copy(glyphs.size());
            double copy_s =
                best_seconds([&](int) { std::memcpy(copy.data(), glyphs.data(), glyphs.size()); });
            double mb = (double)glyphs.size() / 1e6;
            std::printf("\natlas page upload, 256 regions of 64 x 64 (%.1f MB)\n", mb);
            std::printf("  Vulkan upload %8.2f ms  %8.0f MB/s\n", up_s * 1e3, mb / up_s);
            std::printf("  memcpy        %8.2f ms  %8.0f MB/s   (upload %.1fx memcpy's time)\n",
                        copy_s * 1e3, mb / copy_s, up_s / copy_s);
            vk::retire_texture(r, page, VK_NULL_HANDLE);
        }
    }

    // 3. Tabs opened and closed.
    {
        vk::Texture_Cache cache;
        vk::Offscreen off;
        std::vector<uint32_t> px;
        std::vector<uint8_t> picture(256 * 256 * 4, 0x80);
        uint64_t after_200 = 0;
        int64_t textures_200 = 0, buffers_200 = 0;
        if (vk::offscreen_make(r, 640, 400, off)) {
            for (int tab = 1; tab <= 1000; ++tab) {
                Texture* t = texture_create(cpu, 256, 256, 1, format_r8g8b8a8_unorm);
                soft_texture_write_rows(t->cpu, 0, 0, 256, 256, true, picture.data(),
                                        (int64_t)picture.size());
                UI_Batch b;
                ui_batch_reset(b, 640, 400);
                ui_rect(b, 0, 0, 640, 24, {0.2f, 0.2f, 0.3f, 1});
                ui_image_rect(b, t, 10, 30, 266, 286, {0, 0}, {1, 1});
                vk::offscreen_draw(r, cpu, cache, off, b, 0xFF000000, px);
                // The tab closes: its picture goes, and its GPU copy ages out of the cache.
                ui_batch_free(b);
                texture_destroy(cpu, t);
                vk::texture_cache_sweep(r, cache);
                if (tab == 200) {
                    after_200 = pool_bytes(r.device_pool) + pool_bytes(r.host_pool);
                    textures_200 = vk::gpu_counts.textures.load();
                    buffers_200 = vk::gpu_counts.buffers.load();
                }
            }
            uint64_t after_20000 = pool_bytes(r.device_pool) + pool_bytes(r.host_pool);
            std::printf("\n1,000 tabs opened and closed (a 256 x 256 picture each)\n");
            std::printf("  after 200:   %6.1f MiB in pools, %lld textures, %lld buffers\n",
                        (double)after_200 / 1048576, (long long)textures_200,
                        (long long)buffers_200);
            std::printf("  after 1,000: %6.1f MiB in pools, %lld textures, %lld buffers\n",
                        (double)after_20000 / 1048576, (long long)vk::gpu_counts.textures.load(),
                        (long long)vk::gpu_counts.buffers.load());
            vk::offscreen_free(r, off);
        }
        vk::texture_cache_free(r, cache);
    }
    vk::vk_renderer_destroy(r);
    renderer_destroy(cpu);
    std::printf("\nload average at the end: %.1f\n", load_average());
    return 0;
}
