// Drawing a window's UI draw list with the Vulkan pipelines: the GPU copies of the CPU
// textures the list names (pictures, glyph atlas pages), the list's vertices in one upload buffer
// that grows by doubling, every command recorded as one draw with dynamic rendering (mesh, glyph
// and image commands with the shared pipelines, Pixel and scene commands with their programs'),
// and an offscreen target read back as CPU pixels (tests, benchmarks, screenshots).
// Entry points: offscreen_make, offscreen_free, attachments_to_draw, rendering_begin,
// draw_record, draw_sections, offscreen_draw, offscreen_finish, texture_from_soft, sampled_set,
// texture_cached, texture_cache_free, texture_cache_sweep.
// Covered by render/vk/test/vk_test.cpp and render/vk/test/screens_test.cpp (against the CPU
// renderer); measured by render/vk/bench/vk_bench.cpp.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "render/soft/renderer.h"
#include "render/vk/vk.h"

namespace render::vk {

// GPU copies of CPU textures (by their process-wide id, never reused), made again when the CPU
// texture's pixels change; a copy no frame drew for a while is retired, so pictures that come
// and go hold no device memory.
struct Cached_Texture {
    Texture texture;
    VkDescriptorSet set = VK_NULL_HANDLE;
    int64_t version = -1;
    uint64_t used = 0; // the frame that last drew it
};
struct Texture_Cache {
    std::unordered_map<int64_t, Cached_Texture> entries;
};
inline constexpr uint64_t texture_cache_age = 120; // frames
// A GPU copy of the CPU texture's levels, its upload recorded into `cb` (null: the frame's
// upload command buffer); false when the texture has no pixels or the device cannot hold it.
bool texture_from_soft(Vk_Renderer& r, const Soft_Texture& t, Texture& out,
                       VkCommandBuffer cb = VK_NULL_HANDLE);
// A set of `pool` sampling the texture (combined image sampler, shader-read layout), counted
// in gpu_counts; null when the pool gives none.
VkDescriptorSet sampled_set(Vk_Renderer& r, VkDescriptorPool pool, const Texture& t);
// The GPU copy of a CPU texture, made or made again now (its upload goes into the upload
// command buffer); null when it cannot be had.
Cached_Texture* texture_cached(Vk_Renderer& r, Texture_Cache& cache, const Soft_Texture* t);
void texture_cache_free(Vk_Renderer& r, Texture_Cache& cache);
// Retires the copies no frame of the last texture_cache_age drew.
void texture_cache_sweep(Vk_Renderer& r, Texture_Cache& cache);

struct Offscreen {
    int64_t width = 0, height = 0;
    Texture color;   // single-sampled, read back
    Texture msaa;    // when the device draws with 4 samples
    Texture stencil; // depth and stencil
    GPU_Buffer readback;
    GPU_Buffer upload; // the lists' vertices
};
bool offscreen_make(Vk_Renderer& r, int64_t width, int64_t height, Offscreen& out);
void offscreen_free(Vk_Renderer& r, Offscreen& t);

// Where a list's three vertex arrays lie in its upload buffer, each from a multiple of 256
// bytes: mesh vertices at 0, then glyph vertices, then image vertices; `end` bytes in all.
struct Draw_Sections {
    uint64_t glyph = 0, image = 0, end = 0;
};
Draw_Sections draw_sections(const UI_Batch& batch);

// The target's images made ready to draw into, their old contents dropped: the colour image,
// the multisampled one unless it is VK_NULL_HANDLE, and the stencil.
void attachments_to_draw(VkCommandBuffer cb, VkImage color, VkImage msaa, VkImage stencil);

// Begins dynamic rendering into the target's views, cleared to `clear` (premultiplied
// 0xAARRGGBB) and the stencil to 0.
void rendering_begin(VkCommandBuffer cb, int64_t width, int64_t height, uint32_t clear,
                     VkImageView color, VkImageView resolve, VkImageView stencil);

// Records the batch between the target's begin and end of rendering: `color` is the view drawn
// into (the multisampled one when `resolve` is set, which receives the average). `clear` is
// premultiplied 0xAARRGGBB. Textures the list names are uploaded through the upload command
// buffer first (so `cb` must follow it on the queue). The vertices go into `upload`, which is
// made again at twice the size needed when it is too small (the old one retired). False when
// that buffer could not be had: the target is cleared and nothing of the list is drawn.
bool draw_record(Vk_Renderer& r, Renderer& owner, Texture_Cache& cache, VkCommandBuffer cb,
                 const UI_Batch& batch, int64_t width, int64_t height, uint32_t clear,
                 VkImageView color, VkImageView resolve, VkImageView stencil, GPU_Buffer& upload);

// Draws the batch into the offscreen target, waits, and gives its pixels as premultiplied
// 0xAARRGGBB words, top row first. False when the device failed.
bool offscreen_draw(Vk_Renderer& r, Renderer& owner, Texture_Cache& cache, Offscreen& target,
                    const UI_Batch& batch, uint32_t clear, std::vector<uint32_t>& pixels);
// The end of an offscreen draw recorded into the one-off `cb` (ok: the recording went well):
// the read-back copy, the uploads and `cb` submitted in order, the wait and the pixels.
bool offscreen_finish(Vk_Renderer& r, Offscreen& target, VkCommandBuffer cb, bool ok,
                      std::vector<uint32_t>& pixels);

} // namespace render::vk
