// Scene programs on the Vulkan back end: the renderer's scene resources, set up at its first
// scene draw (a descriptor pool of 16 sets, the sets, a 1 MiB uniform ring of 256 slices of 4096
// bytes), the GPU copies of the 16 scene images, a set written anew whenever the images a draw
// needs differ from those of the current set, and each draw's own slice of the ring holding its
// block. A set-up that fails is not tried again: scene programs are then marked failed.
// Entry points: scene_vk_prepare, scene_vk_draw_set, scene_vk_free. Covered by
// render/vk/test/vk_test.cpp.
#pragma once

#include <atomic>
#include <mutex>

#include "render/vk/draw.h"

namespace render::vk {

inline constexpr int scene_set_count = 16;
inline constexpr uint64_t scene_slice_bytes = 4096; // one block: 256 vec4
inline constexpr uint64_t scene_ring_bytes = 1u << 20;

struct Scene_Vk {
    std::mutex lock;
    bool tried = false, ready = false;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet sets[scene_set_count] = {};
    int current = -1;                            // -1: no set written yet
    VkImageView written[scene_image_count] = {}; // what the current set holds
    VkImageView views[scene_image_count] = {};   // what this frame's draws need
    GPU_Buffer ring;
    std::atomic<uint64_t> next_slice{0};
    Texture_Cache images; // the scene images' GPU copies
};

// Before a list with scene draws is recorded: the set-up (once per renderer) and the GPU copies
// of the owner's scene images (their uploads go before the list). False when scene programs
// cannot be drawn on this renderer.
bool scene_vk_prepare(Vk_Renderer& r, Renderer& owner);
// One scene draw: the set to bind and the dynamic offset of the draw's slice, which holds the
// block's values (zeros when the list does not hold them all or they are more than 256). False
// when the scene resources are missing.
bool scene_vk_draw_set(Vk_Renderer& r, const Pixel_Block& b, const base::Array<UI_Vec4>& data,
                       VkDescriptorSet& set, uint32_t& offset);
// With the device idle.
void scene_vk_free(Vk_Renderer& r);

} // namespace render::vk
