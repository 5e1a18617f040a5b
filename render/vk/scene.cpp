// The scene steps of the Vulkan back end (see scene.h).
#include "render/vk/scene.h"

#include <cstdlib>
#include <cstring>

namespace render::vk {

namespace {

// Tests (KIVO_TEST set) make the pool's creation fail with KIVO_VULKAN_FAIL=scene_pool.
VkResult pool_create(Vk_Renderer& r, const VkDescriptorPoolCreateInfo& info,
                     VkDescriptorPool* out) {
    // A failure is simulated only when KIVO_TEST is set and not empty, so a stray KIVO_VULKAN_FAIL
    // alone changes nothing. The simulated failure returns without writing to `out`.
    const char* test = std::getenv("KIVO_TEST");
    const char* fail = std::getenv("KIVO_VULKAN_FAIL");
    if (test && *test && fail && std::strcmp(fail, "scene_pool") == 0)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    return fn.CreateDescriptorPool(r.device, &info, nullptr, out);
}

// Under the scene lock, once.
bool setup(Vk_Renderer& r, Scene_Vk& s) {
    // Sized for exactly one allocation of all the sets: 16 dynamic uniform buffers, one per set,
    // and 16 * 16 = 256 image samplers.
    VkDescriptorPoolSize sizes[2] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, scene_set_count},
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, scene_set_count * scene_image_count}};
    VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.maxSets = scene_set_count;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    if (VkResult res = pool_create(r, pi, &s.pool); res != VK_SUCCESS) {
        report_failure("scene descriptor pool", res);
        s.pool = VK_NULL_HANDLE;
        return false;
    }
    // The allocation reads one layout per set, so the same layout is repeated for each.
    VkDescriptorSetLayout layouts[scene_set_count];
    for (VkDescriptorSetLayout& l : layouts) l = r.pipelines.scene_set_layout;
    VkDescriptorSetAllocateInfo sa{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    sa.descriptorPool = s.pool;
    sa.descriptorSetCount = scene_set_count;
    sa.pSetLayouts = layouts;
    if (VkResult res = fn.AllocateDescriptorSets(r.device, &sa, s.sets); res != VK_SUCCESS) {
        // The pool stays in s.pool after this failure; scene_vk_free destroys it.
        report_failure("scene descriptor sets", res);
        return false;
    }
    return buffer_create(r, scene_ring_bytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, s.ring);
}

// Points a set at the ring and at the images in s.views. The buffer half is the same for each set,
// only the images differ. Called under the scene lock, since it reads s.views.
void write_set(Vk_Renderer& r, Scene_Vk& s, VkDescriptorSet set) {
    // The binding covers a single slice from offset 0; the dynamic offset given at bind time moves
    // it to the draw's slice, so a new block needs no new set.
    VkDescriptorBufferInfo bi{s.ring.buffer, 0, scene_slice_bytes};
    VkDescriptorImageInfo ii[scene_image_count];
    for (int k = 0; k < scene_image_count; ++k)
        ii[k] = {r.pipelines.sampler_repeat, s.views[k], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                 {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
    w[0].dstSet = w[1].dstSet = set;
    w[0].dstBinding = 0;
    w[0].descriptorCount = 1;
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    w[0].pBufferInfo = &bi;
    w[1].dstBinding = 1;
    w[1].descriptorCount = scene_image_count;
    w[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[1].pImageInfo = ii;
    fn.UpdateDescriptorSets(r.device, 2, w, 0, nullptr);
}

} // namespace

// Leaves in s.views what scene_vk_draw_set compares with the current set, so it has to run before
// the list's draws are recorded.
bool scene_vk_prepare(Vk_Renderer& r, Renderer& owner) {
    if (!r.scene) r.scene = new Scene_Vk;
    Scene_Vk& s = *r.scene;
    std::lock_guard hold(s.lock);
    if (!s.tried) {
        s.tried = true;
        s.ready = setup(r, s);
    }
    if (!s.ready) return false;
    Soft_Texture* images[scene_image_count];
    scene_images_of(owner, images);
    for (int k = 0; k < scene_image_count; ++k) {
        // A slot without an image, or whose copy could not be had, shows the white texture, so
        // each of the descriptors has a view.
        const Cached_Texture* c = images[k] ? texture_cached(r, s.images, images[k]) : nullptr;
        s.views[k] = c ? c->texture.view : r.white.view;
    }
    // Copies of images no slot holds any more are let go.
    for (auto it = s.images.entries.begin(); it != s.images.entries.end();) {
        // Matched by texture id; an image held by two slots keeps its one copy until neither holds
        // it.
        bool used = false;
        for (Soft_Texture* t : images) used |= t && t->id == it->first;
        if (used) {
            ++it;
        } else {
            // Retired and not destroyed at once, because frames already submitted may still sample
            // the copy.
            retire_texture(r, it->second.texture, it->second.set);
            it = s.images.entries.erase(it);
        }
    }
    return true;
}

// Can be called from several recording threads: the choice of the set is made under the lock, and
// the atomic counter hands out the slices.
bool scene_vk_draw_set(Vk_Renderer& r, const Pixel_Block& b, const base::Array<UI_Vec4>& data,
                       VkDescriptorSet& set, uint32_t& offset) {
    if (!r.scene) return false;
    Scene_Vk& s = *r.scene;
    {
        std::lock_guard hold(s.lock);
        if (!s.ready) return false;
        // The same views in the same order reuse the current set. On a change the next set is
        // taken round robin: -1 gives set 0, and 15 wraps to 0.
        if (s.current < 0 || std::memcmp(s.written, s.views, sizeof s.views) != 0) {
            s.current = (s.current + 1) % scene_set_count;
            write_set(r, s, s.sets[s.current]);
            std::memcpy(s.written, s.views, sizeof s.views);
        }
        set = s.sets[s.current];
    }
    // 1 MiB / 4096 = 256 slices, so count 255 gets the last slice and count 256 gets slice 0
    // again.
    const uint64_t slice = s.next_slice.fetch_add(1) % (scene_ring_bytes / scene_slice_bytes);
    auto* to = static_cast<uint8_t*>(s.ring.mapped) + slice * scene_slice_bytes;
    // Zeroed first, so a short or refused block does not show values of the slice's previous draw.
    std::memset(to, 0, scene_slice_bytes);
    // scene_first counts from 1. With 3 values in the list, first 1 and count 3 is copied (0 + 3
    // <= 3); first 2 and count 3 is not (1 + 3 > 3) and the slice stays zero. The sum is taken in
    // 64 bits so it cannot wrap.
    if (b.scene_first >= 1 && b.scene_count <= scene_block_max &&
        (int64_t)b.scene_first - 1 + (int64_t)b.scene_count <= data.len)
        std::memcpy(to, &data[b.scene_first - 1], b.scene_count * sizeof(UI_Vec4));
    offset = (uint32_t)(slice * scene_slice_bytes);
    return true;
}

// Destroying the pool frees its sets with it. Afterwards r.scene is null, so a later
// scene_vk_prepare would set up from the start.
void scene_vk_free(Vk_Renderer& r) {
    if (!r.scene) return;
    Scene_Vk& s = *r.scene;
    texture_cache_free(r, s.images);
    buffer_destroy(r, s.ring);
    if (s.pool) fn.DestroyDescriptorPool(r.device, s.pool, nullptr);
    delete r.scene;
    r.scene = nullptr;
}

} // namespace render::vk
