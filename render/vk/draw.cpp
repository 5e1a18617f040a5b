// The UI draw list on the GPU: texture copies, command recording, the offscreen target.
#include "render/vk/draw.h"

#include "render/glyph/glyph_cache.h"
#include "render/ui/pixel_programs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace render::vk {

namespace {

// The CPU texture's levels copied into a GPU texture of the same size (B8G8R8A8: the CPU's
// 0xAARRGGBB words are those bytes in memory).
Cached_Texture* cached(Vk_Renderer& r, Texture_Cache& cache, const Soft_Texture* t) {
    if (!t || t->width < 1 || t->height < 1 || t->levels.len < 1) return nullptr;
    int64_t version = t->version.load();
    auto it = cache.entries.find(t->id);
    if (it != cache.entries.end() && it->second.version == version) {
        it->second.used = r.uploads.frame;
        return &it->second;
    }
    if (it != cache.entries.end()) {
        retire_texture(r, it->second.texture, it->second.set);
        cache.entries.erase(it);
    }
    Cached_Texture c;
    uint32_t levels = (uint32_t)t->levels.len;
    if (!texture_create(r, t->width, t->height, VK_FORMAT_B8G8R8A8_UNORM,
                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 1, levels,
                        VK_IMAGE_ASPECT_COLOR_BIT, c.texture))
        return nullptr;
    uint64_t total = 0;
    for (int64_t i = 0; i < t->levels.len; ++i) total += (uint64_t)t->levels[i].count * 4;
    GPU_Buffer staging;
    if (!buffer_create(r, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging)) {
        texture_destroy(r, c.texture);
        return nullptr;
    }
    std::vector<VkBufferImageCopy> copies;
    uint64_t at = 0;
    for (int64_t i = 0; i < t->levels.len; ++i) {
        const Soft_Level& l = t->levels[i];
        if (l.count < l.width * l.height || l.count == 0) continue;
        std::memcpy(static_cast<uint8_t*>(staging.mapped) + at, l.pixels, (size_t)l.count * 4);
        VkBufferImageCopy k{};
        k.bufferOffset = at;
        k.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, (uint32_t)i, 0, 1};
        k.imageExtent = {(uint32_t)l.width, (uint32_t)l.height, 1};
        copies.push_back(k);
        at += (uint64_t)l.count * 4;
    }
    VkCommandBuffer cb = upload_cb(r);
    image_barrier(cb, c.texture.image, VK_IMAGE_ASPECT_COLOR_BIT, levels, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    if (!copies.empty())
        fn.CmdCopyBufferToImage(cb, staging.buffer, c.texture.image,
                                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)copies.size(),
                                copies.data());
    image_barrier(cb, c.texture.image, VK_IMAGE_ASPECT_COLOR_BIT, levels,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    retire_buffer(r, staging);
    VkDescriptorSetAllocateInfo sa{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    sa.descriptorPool = r.descriptor_pool;
    sa.descriptorSetCount = 1;
    sa.pSetLayouts = &r.pipelines.set_layout;
    if (fn.AllocateDescriptorSets(r.device, &sa, &c.set) != VK_SUCCESS) {
        retire_texture(r, c.texture, VK_NULL_HANDLE);
        return nullptr;
    }
    ++gpu_counts.descriptor_sets;
    VkDescriptorImageInfo ii{r.pipelines.sampler, c.texture.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = c.set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    fn.UpdateDescriptorSets(r.device, 1, &w, 0, nullptr);
    c.version = version;
    c.used = r.uploads.frame;
    return &(cache.entries[t->id] = c);
}

template <class T>
bool vertices_of(Vk_Renderer& r, const base::Array<T>& from, GPU_Buffer& out) {
    if (from.len == 0) return true;
    if (!buffer_create(r, (uint64_t)from.len * sizeof(T), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, out))
        return false;
    std::memcpy(out.mapped, from.data, (size_t)from.len * sizeof(T));
    return true;
}

} // namespace

void texture_cache_free(Vk_Renderer& r, Texture_Cache& cache) {
    for (auto& [key, c] : cache.entries) retire_texture(r, c.texture, c.set);
    cache.entries.clear();
}

void texture_cache_sweep(Vk_Renderer& r, Texture_Cache& cache) {
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
        if (it->second.used + texture_cache_age < r.uploads.frame) {
            retire_texture(r, it->second.texture, it->second.set);
            it = cache.entries.erase(it);
        } else {
            ++it;
        }
    }
}

bool offscreen_make(Vk_Renderer& r, int64_t width, int64_t height, Offscreen& out) {
    out = {};
    out.width = width;
    out.height = height;
    bool ok = texture_create(r, width, height, VK_FORMAT_B8G8R8A8_UNORM,
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                             1, 1, VK_IMAGE_ASPECT_COLOR_BIT, out.color);
    if (ok && r.samples > 1)
        ok = texture_create(r, width, height, VK_FORMAT_B8G8R8A8_UNORM,
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT,
                            r.samples, 1, VK_IMAGE_ASPECT_COLOR_BIT, out.msaa);
    if (ok)
        ok = texture_create(r, width, height, r.stencil_format,
                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, r.samples, 1,
                            VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, out.stencil);
    if (ok)
        ok = buffer_create(r, (uint64_t)(width * height * 4), VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                           out.readback);
    if (!ok) offscreen_free(r, out);
    return ok;
}

void offscreen_free(Vk_Renderer& r, Offscreen& t) {
    buffer_destroy(r, t.readback);
    texture_destroy(r, t.stencil);
    texture_destroy(r, t.msaa);
    texture_destroy(r, t.color);
    t = {};
}

bool draw_record(Vk_Renderer& r, Renderer& owner, Texture_Cache& cache, VkCommandBuffer cb,
                 const UI_Batch& batch, int64_t width, int64_t height, uint32_t clear,
                 VkImageView color, VkImageView resolve, VkImageView stencil, Frame_Vertices& v) {
    if (!vertices_of(r, batch.verts, v.mesh) || !vertices_of(r, batch.glyph_verts, v.glyph) ||
        !vertices_of(r, batch.image_verts, v.image))
        return false;
    // The textures first: their uploads go before this command buffer.
    std::vector<const Cached_Texture*> textures((size_t)batch.cmds.len, nullptr);
    std::vector<float> ranges((size_t)batch.cmds.len, 4.0f);
    std::vector<uint8_t> coverage((size_t)batch.cmds.len, 0);
    {
        std::shared_lock hold(owner.atlas_lock);
        for (int64_t i = 0; i < batch.cmds.len; ++i) {
            const UI_Cmd& c = batch.cmds[i];
            UI_Cmd_Kind kind = ui_cmd_kind(c);
            if (kind == UI_Cmd_Kind::Image && c.texture) {
                textures[(size_t)i] = cached(r, cache, c.texture->cpu);
            } else if (kind == UI_Cmd_Kind::Glyph && c.atlas < (uint64_t)owner.atlases.len) {
                Glyph_Atlas* a = owner.atlases[c.atlas];
                if (a && a->ready && a->texture) {
                    textures[(size_t)i] = cached(r, cache, a->texture->cpu);
                    ranges[(size_t)i] = a->distance_range > 0 ? a->distance_range : 4.0f;
                    coverage[(size_t)i] = a->kind == glyph_page_coverage;
                }
            }
        }
    }
    float cc[4] = {(float)((clear >> 16) & 255) / 255.0f, (float)((clear >> 8) & 255) / 255.0f,
                   (float)(clear & 255) / 255.0f, (float)(clear >> 24) / 255.0f};
    VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    ca.imageView = color;
    ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    ca.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    std::memcpy(ca.clearValue.color.float32, cc, sizeof cc);
    if (resolve) {
        ca.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
        ca.resolveImageView = resolve;
        ca.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        ca.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    }
    VkRenderingAttachmentInfo sa{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    sa.imageView = stencil;
    sa.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    sa.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    sa.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    sa.clearValue.depthStencil = {1.0f, 0};
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {(uint32_t)width, (uint32_t)height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &ca;
    ri.pDepthAttachment = &sa;
    ri.pStencilAttachment = &sa;
    fn.CmdBeginRendering(cb, &ri);
    VkViewport vp{0, 0, (float)width, (float)height, 0, 1};
    fn.CmdSetViewport(cb, 0, 1, &vp);
    fn.CmdSetStencilTestEnable(cb, VK_FALSE);
    fn.CmdSetStencilOp(cb, VK_STENCIL_FACE_FRONT_AND_BACK, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP,
                       VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS);
    fn.CmdSetStencilCompareMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 255);
    fn.CmdSetStencilWriteMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 255);
    fn.CmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    Push_Block push{};
    push.view0[0] = 2.0f / (float)width;
    push.view0[3] = 2.0f / (float)height;
    push.view1[0] = -1;
    push.view1[1] = -1;
    VkPipeline bound = VK_NULL_HANDLE;
    for (int64_t i = 0; i < batch.cmds.len; ++i) {
        const UI_Cmd& c = batch.cmds[i];
        if (c.count == 0) continue;
        UI_Cmd_Kind kind = ui_cmd_kind(c);
        Material m;
        const GPU_Buffer* vb;
        uint64_t available;
        switch (kind) {
        case UI_Cmd_Kind::Mesh:
            m = Material::Mesh, vb = &v.mesh, available = (uint64_t)batch.verts.len;
            break;
        case UI_Cmd_Kind::Glyph:
            m = Material::Glyph, vb = &v.glyph, available = (uint64_t)batch.glyph_verts.len;
            break;
        case UI_Cmd_Kind::Image:
            m = Material::Image, vb = &v.image, available = (uint64_t)batch.image_verts.len;
            break;
        case UI_Cmd_Kind::Effect:
            m = Material::Effect, vb = &v.mesh, available = (uint64_t)batch.verts.len;
            break;
        }
        if ((uint64_t)c.first + c.count > available) continue;
        const bool effect = kind == UI_Cmd_Kind::Effect;
        if (effect && (c.push == 0 || c.push > batch.pushes.len)) continue;
        if (kind != UI_Cmd_Kind::Mesh && !effect && !textures[(size_t)i]) continue;
        int64_t x0, x1, y0, y1;
        ui_clip_axis(c.clip[0], c.clip[2], width, x0, x1);
        ui_clip_axis(c.clip[1], c.clip[3], height, y0, y1);
        if (x1 <= x0 || y1 <= y0) continue;
        Effect_Push fx{};
        if (effect) fx = effect_push_read(batch.pushes[c.push - 1]);
        // An effect without a GPU form (or whose program failed to build) is left out, as
        // the CPU renderer leaves out one without a CPU form.
        VkPipeline pipe =
            effect ? pipeline_effect(r, fx.slot, c.blend) : pipeline_fx(r, m, c.blend);
        if (!pipe) continue;
        if (pipe != bound) {
            fn.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
            bound = pipe;
        }
        VkRect2D sc{{(int32_t)x0, (int32_t)y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
        fn.CmdSetScissor(cb, 0, 1, &sc);
        VkDeviceSize zero = 0;
        fn.CmdBindVertexBuffers(cb, 0, 1, &vb->buffer, &zero);
        push.view1[2] = (float)c.ink;
        std::fill(std::begin(push.color), std::end(push.color), 1.0f);
        std::fill(std::begin(push.p0), std::end(push.p0), 0.0f);
        std::fill(std::begin(push.p1), std::end(push.p1), 0.0f);
        push.p4[1] = batch.weight;
        if (kind == UI_Cmd_Kind::Glyph) {
            push.p0[0] = ranges[(size_t)i];
            push.p0[2] = 1; // the ramp from the field's exact screen size
            push.p0[3] = coverage[(size_t)i];
        } else if (kind == UI_Cmd_Kind::Image) {
            push.color[3] = 1 - c.fade;
            push.p1[0] = 2; // an interface picture
        }
        if (textures[(size_t)i])
            fn.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                     r.pipelines.pipeline_layout, 0, 1, &textures[(size_t)i]->set,
                                     0, nullptr);
        Push_Block fx_push{};
        if (effect) {
            static_assert(sizeof fx_push == sizeof(Fx_Block));
            Fx_Block block = fx_block(fx, width, height);
            std::memcpy(&fx_push, &block, sizeof fx_push);
        }
        fn.CmdPushConstants(cb, r.pipelines.pipeline_layout,
                            VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                            sizeof push, effect ? &fx_push : &push);
        fn.CmdDraw(cb, c.count, 1, c.first, 0);
    }
    fn.CmdEndRendering(cb);
    return true;
}

void attachments_to_draw(VkCommandBuffer cb, VkImage color, VkImage msaa, VkImage stencil) {
    image_barrier(cb, color, VK_IMAGE_ASPECT_COLOR_BIT, 1, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    if (msaa != VK_NULL_HANDLE)
        image_barrier(cb, msaa, VK_IMAGE_ASPECT_COLOR_BIT, 1, VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    image_barrier(cb, stencil, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 1,
                  VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
}

bool offscreen_draw(Vk_Renderer& r, Renderer& owner, Texture_Cache& cache, Offscreen& t,
                    const UI_Batch& batch, uint32_t clear, std::vector<uint32_t>& pixels) {
    frame_begin(r, (r.uploads.slot + 1) % frame_slots);
    VkCommandBuffer cb = begin_once(r);
    if (!cb) return false;
    bool msaa = t.msaa.image != VK_NULL_HANDLE;
    attachments_to_draw(cb, t.color.image, t.msaa.image, t.stencil.image);
    Frame_Vertices v;
    bool ok = draw_record(r, owner, cache, cb, batch, t.width, t.height, clear,
                          msaa ? t.msaa.view : t.color.view, msaa ? t.color.view : VK_NULL_HANDLE,
                          t.stencil.view, v);
    image_barrier(cb, t.color.image, VK_IMAGE_ASPECT_COLOR_BIT, 1,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {(uint32_t)t.width, (uint32_t)t.height, 1};
    fn.CmdCopyImageToBuffer(cb, t.color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            t.readback.buffer, 1, &copy);
    // The uploads run first: one submission of both, in order.
    if (r.uploads.recording) {
        VkCommandBuffer up = r.uploads.cmds[r.uploads.slot];
        fn.EndCommandBuffer(up);
        r.uploads.recording = false;
        VkSubmitInfo s{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        s.commandBufferCount = 1;
        s.pCommandBuffers = &up;
        if (queue_submit(r, s, VK_NULL_HANDLE) != VK_SUCCESS) ok = false;
    }
    ok = end_once(r, cb) && ok;
    retire_buffer(r, v.mesh);
    retire_buffer(r, v.glyph);
    retire_buffer(r, v.image);
    if (!ok) return false;
    pixels.resize((size_t)(t.width * t.height));
    std::memcpy(pixels.data(), t.readback.mapped, pixels.size() * 4);
    return true;
}

} // namespace render::vk
