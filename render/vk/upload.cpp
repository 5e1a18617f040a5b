// Uploads through the frame slot's command buffer, and the retire list.
#include "render/vk/upload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/vk/vk.h"

namespace render::vk {

// Gives the slot's command buffer, beginning it at the first upload of a frame; later calls in
// that frame append to the same recording. The GPU must be done with the slot's earlier
// submission, as the reset is not allowed before that. A slot outside 0 to 2 aborts rather than
// reading past cmds.
VkCommandBuffer upload_cb(Vk_Renderer& r) {
    if (r.uploads.slot >= frame_slots) std::abort();
    VkCommandBuffer cb = r.uploads.cmds[r.uploads.slot];
    if (!r.uploads.recording) {
        fn.ResetCommandBuffer(cb, 0);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        fn.BeginCommandBuffer(cb, &begin);
        r.uploads.recording = true;
    }
    return cb;
}

void image_barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, uint32_t levels,
                   VkImageLayout from, VkImageLayout to) {
    VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    // From level 0 for the given count, and the first array layer only.
    b.subresourceRange = {aspect, 0, levels, 0, 1};
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &b;
    fn.CmdPipelineBarrier2(cb, &dep);
}

// Moves all levels together, even for an upload that writes level 0 alone, so the whole texture
// stays in one layout.
static void layout_barrier(VkCommandBuffer cb, const Texture& t, VkImageLayout from,
                           VkImageLayout to) {
    image_barrier(cb, t.image, VK_IMAGE_ASPECT_COLOR_BIT, t.mip_levels, from, to);
}

void texture_upload_regions_async(Vk_Renderer& r, Texture& t, const Upload_Region* regions,
                                  int64_t count) {
    // Both passes below use this one test, so the bytes copied match the bytes counted. A region
    // of 2 x 3 needs len of at least 24; a longer len is accepted and the rest is ignored.
    auto counts = [&](const Upload_Region& g) {
        return g.w >= 1 && g.h >= 1 && g.x >= 0 && g.y >= 0 && g.len >= g.w * g.h * 4 &&
               g.x + g.w <= t.width && g.y + g.h <= t.height && g.pixels;
    };
    uint64_t total = 0;
    for (int64_t i = 0; i < count; ++i)
        if (counts(regions[i])) total += (uint64_t)(regions[i].w * regions[i].h * 4);
    // Leaves before upload_cb, so a call with nothing to copy does not start a recording, and the
    // copy command below has at least one region.
    if (total == 0 || !t.image) return;
    GPU_Buffer staging;
    if (!buffer_create(r, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging)) return;
    std::vector<VkBufferImageCopy> copies;
    uint64_t at = 0;
    for (int64_t i = 0; i < count; ++i) {
        const Upload_Region& g = regions[i];
        if (!counts(g)) continue;
        uint64_t n = (uint64_t)(g.w * g.h * 4);
        std::memcpy(static_cast<uint8_t*>(staging.mapped) + at, g.pixels, n);
        VkBufferImageCopy c{};
        // Regions lie end to end in the staging buffer: a 2 x 2 and then a 4 x 1 region make 32
        // bytes in total, at offsets 0 and 16. The row length stays 0, which Vulkan reads as
        // packed rows.
        c.bufferOffset = at;
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.imageOffset = {(int32_t)g.x, (int32_t)g.y, 0};
        c.imageExtent = {(uint32_t)g.w, (uint32_t)g.h, 1};
        copies.push_back(c);
        at += n;
    }
    VkCommandBuffer cb = upload_cb(r);
    layout_barrier(cb, t, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    fn.CmdCopyBufferToImage(cb, staging.buffer, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            (uint32_t)copies.size(), copies.data());
    layout_barrier(cb, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The copy is only recorded so far, so the staging buffer has to outlive the frame that runs
    // it.
    retire_buffer(r, staging);
}

void texture_clear(Vk_Renderer& r, Texture& t) {
    if (!t.image) return;
    VkCommandBuffer cb = upload_cb(r);
    // The undefined old layout lets this work on a new image as well; it discards the contents,
    // which the clear replaces on all levels anyway.
    layout_barrier(cb, t, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, t.mip_levels, 0, 1};
    fn.CmdClearColorImage(cb, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    layout_barrier(cb, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void retire_buffer(Vk_Renderer& r, GPU_Buffer& b) {
    if (!b.buffer) return;
    Retired e;
    e.frame = r.uploads.frame;
    e.kind = 0;
    e.buffer = b;
    r.uploads.retired.push_back(e);
    // The list owns the buffer now. Emptying the caller's copy keeps it from being used or retired
    // a second time.
    b = {};
}

void retire_texture(Vk_Renderer& r, Texture& t, VkDescriptorSet set) {
    if (t.image) {
        Retired e;
        e.frame = r.uploads.frame;
        e.kind = 1;
        e.texture = t;
        r.uploads.retired.push_back(e);
    }
    if (set) {
        Retired e;
        e.frame = r.uploads.frame;
        e.kind = 2;
        e.set = set;
        r.uploads.retired.push_back(e);
    }
    t = {};
}

// Packs the kept entries to the front in place. An entry stamped 5 stays at frame 7, as 7 < 5 + 3,
// and is released at frame 8. The callback must not add to the list, since the final resize would
// cut the addition off.
void retire_sweep(std::vector<Retired>& list, uint64_t frame,
                  void (*release)(void* context, Retired& entry), void* context) {
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (frame < list[i].frame + frame_slots) list[kept++] = list[i];
        else release(context, list[i]);
    }
    list.resize(kept);
}

void frame_begin(Vk_Renderer& r, uint64_t slot) {
    ++r.uploads.frame;
    r.uploads.slot = slot;
    // Makes the next upload_cb reset and begin the new slot's buffer. The first frame is number 1,
    // as the counter goes up before the sweep.
    r.uploads.recording = false;
    retire_sweep(
        r.uploads.retired, r.uploads.frame,
        [](void* c, Retired& e) { retire_release(*static_cast<Vk_Renderer*>(c), e); }, &r);
}

void frame_begin_finished(Vk_Renderer& r, uint64_t frame, uint64_t finished) {
    r.uploads.frame = frame;
    // Adding frame_slots cancels the one in the sweep's test. With finished at 7, an entry stamped
    // 7 gives 10 < 10 and goes, while one stamped 8 gives 10 < 11 and stays. The slot and the
    // recording flag are left as they are.
    retire_sweep(
        r.uploads.retired, finished + frame_slots,
        [](void* c, Retired& e) { retire_release(*static_cast<Vk_Renderer*>(c), e); }, &r);
}

void retire_release(Vk_Renderer& r, Retired& e) {
    switch (e.kind) {
    case 0: buffer_destroy(r, e.buffer); break;
    case 1: texture_destroy(r, e.texture); break;
    case 2:
        if (e.set) {
            fn.FreeDescriptorSets(r.device, r.descriptor_pool, 1, &e.set);
            --gpu_counts.descriptor_sets;
        }
        e.set = VK_NULL_HANDLE;
        break;
    }
}

// Ignores the stamps, so the device must be idle first; vk_renderer_destroy waits for that before
// calling.
void retire_release_all(Vk_Renderer& r) {
    for (Retired& e : r.uploads.retired) retire_release(r, e);
    r.uploads.retired.clear();
}

} // namespace render::vk
