// Per-frame uploads into one upload command buffer per frame slot, and retirement: objects a
// frame in flight may still use are stamped with the frame and freed three frames later.
// Entry points: upload_cb, image_barrier, texture_upload_regions_async, texture_clear,
// retire_buffer, retire_texture, frame_begin, frame_begin_finished, retire_sweep, retire_release,
// retire_release_all. Covered by render/vk/test/mempool_test.cpp (retirement) and
// render/vk/test/vk_test.cpp.
#pragma once

#include <cstdint>
#include <vector>
#include <vulkan/vulkan.h>

#include "render/vk/mempool.h"

namespace render::vk {

// A frame slot is reused after three frames, so an object stamped at frame n is free of the
// GPU once frame n + 3 begins.
inline constexpr uint64_t frame_slots = 3;

struct Retired {
    uint64_t frame = 0;
    uint8_t kind = 0; // 0 buffer, 1 texture, 2 descriptor set
    GPU_Buffer buffer;
    Texture texture;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

struct Uploads {
    VkCommandBuffer cmds[frame_slots] = {};
    uint64_t slot = 0;
    uint64_t frame = 0; // frames begun
    bool recording = false;
    std::vector<Retired> retired;
};

struct Upload_Region {
    int64_t x, y, w, h;
    const uint8_t* pixels; // w x h four-byte pixels, rows packed
    int64_t len;
};

struct Vk_Renderer;

VkCommandBuffer upload_cb(Vk_Renderer& r);
// Regions outside the texture, empty or short of bytes are skipped; the texture is in the
// shader-read layout before and after.
void texture_upload_regions_async(Vk_Renderer& r, Texture& t, const Upload_Region* regions,
                                  int64_t count);
// Every level to transparent black, ending in the shader-read layout.
void texture_clear(Vk_Renderer& r, Texture& t);
void retire_buffer(Vk_Renderer& r, GPU_Buffer& b);
// The texture (when it exists) and then the set (when not null), one entry each.
void retire_texture(Vk_Renderer& r, Texture& t, VkDescriptorSet set);
// A layout change of an image's first `levels` levels, after all earlier work on the queue and
// before all later work (every stage; what was written is made visible to reads and writes).
void image_barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, uint32_t levels,
                   VkImageLayout from, VkImageLayout to);

// Starts the upload side of a frame in `slot`: counts the frame and frees what is finished.
void frame_begin(Vk_Renderer& r, uint64_t slot);
// The same for a caller that knows which frames the GPU has finished: the frame being built is
// `frame`, and every entry stamped at `finished` or before is freed.
void frame_begin_finished(Vk_Renderer& r, uint64_t frame, uint64_t finished);
// Keeps the entries still in flight at `frame` (in order) and hands every other to `release`.
void retire_sweep(std::vector<Retired>& list, uint64_t frame,
                  void (*release)(void* context, Retired& entry), void* context);
void retire_release(Vk_Renderer& r, Retired& entry);
void retire_release_all(Vk_Renderer& r);

} // namespace render::vk
