// The UI draw list on the GPU: texture copies, command recording, the offscreen target.
#include "render/vk/draw.h"

#include "render/glyph/glyph_cache.h"
#include "render/ui/pixel_fx.h"
#include "render/vk/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace render::vk {

// The CPU texture's levels copied into a GPU texture of the same size (B8G8R8A8: the CPU's
// 0xAARRGGBB words are those bytes in memory).
bool texture_from_soft(Vk_Renderer& r, const Soft_Texture& t, Texture& out, VkCommandBuffer cb) {
    if (t.width < 1 || t.height < 1 || t.levels.len < 1) return false;
    uint32_t levels = (uint32_t)t.levels.len;
    if (!texture_create(r, t.width, t.height, VK_FORMAT_B8G8R8A8_UNORM,
                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 1, levels,
                        VK_IMAGE_ASPECT_COLOR_BIT, out))
        return false;
    uint64_t total = 0;
    for (int64_t i = 0; i < t.levels.len; ++i) total += (uint64_t)t.levels[i].count * 4;
    GPU_Buffer staging;
    if (!buffer_create(r, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging)) {
        texture_destroy(r, out);
        return false;
    }
    std::vector<VkBufferImageCopy> copies;
    uint64_t at = 0;
    for (int64_t i = 0; i < t.levels.len; ++i) {
        const Soft_Level& l = t.levels[i];
        if (l.count < l.width * l.height || l.count == 0) continue;
        std::memcpy(static_cast<uint8_t*>(staging.mapped) + at, l.pixels, (size_t)l.count * 4);
        VkBufferImageCopy k{};
        k.bufferOffset = at;
        k.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, (uint32_t)i, 0, 1};
        k.imageExtent = {(uint32_t)l.width, (uint32_t)l.height, 1};
        copies.push_back(k);
        at += (uint64_t)l.count * 4;
    }
    if (!cb) cb = upload_cb(r);
    image_barrier(cb, out.image, VK_IMAGE_ASPECT_COLOR_BIT, levels, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    if (!copies.empty())
        fn.CmdCopyBufferToImage(cb, staging.buffer, out.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                (uint32_t)copies.size(), copies.data());
    image_barrier(cb, out.image, VK_IMAGE_ASPECT_COLOR_BIT, levels,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    retire_buffer(r, staging);
    return true;
}

VkDescriptorSet sampled_set(Vk_Renderer& r, VkDescriptorPool pool, const Texture& t) {
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkDescriptorSetAllocateInfo sa{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    sa.descriptorPool = pool;
    sa.descriptorSetCount = 1;
    sa.pSetLayouts = &r.pipelines.set_layout;
    if (fn.AllocateDescriptorSets(r.device, &sa, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    ++gpu_counts.descriptor_sets;
    VkDescriptorImageInfo ii{r.pipelines.sampler, t.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    fn.UpdateDescriptorSets(r.device, 1, &w, 0, nullptr);
    return set;
}

Cached_Texture* texture_cached(Vk_Renderer& r, Texture_Cache& cache, const Soft_Texture* t) {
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
    if (!texture_from_soft(r, *t, c.texture)) return nullptr;
    c.set = sampled_set(r, r.descriptor_pool, c.texture);
    if (!c.set) {
        retire_texture(r, c.texture, VK_NULL_HANDLE);
        return nullptr;
    }
    c.version = version;
    c.used = r.uploads.frame;
    return &(cache.entries[t->id] = c);
}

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
    retire_buffer(r, t.upload);
    buffer_destroy(r, t.readback);
    texture_destroy(r, t.stencil);
    texture_destroy(r, t.msaa);
    texture_destroy(r, t.color);
    t = {};
}

Draw_Sections draw_sections(const UI_Batch& batch) {
    auto up = [](uint64_t n) { return (n + 255) / 256 * 256; };
    Draw_Sections s;
    s.glyph = up((uint64_t)batch.verts.len * sizeof(UI_Vertex));
    s.image = up(s.glyph + (uint64_t)batch.glyph_verts.len * sizeof(UI_Glyph_Vertex));
    s.end = s.image + (uint64_t)batch.image_verts.len * sizeof(UI_Image_Vertex);
    return s;
}

namespace {

// The list's vertices in their sections of the upload buffer, which is made again at twice the
// size needed when it is too small. False without a buffer.
bool upload_vertices(Vk_Renderer& r, const UI_Batch& batch, GPU_Buffer& upload,
                     const Draw_Sections& s) {
    if (s.end == 0) return true;
    if (upload.size < s.end) {
        retire_buffer(r, upload);
        if (!buffer_create(r, 2 * s.end, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, upload)) return false;
    }
    auto* to = static_cast<uint8_t*>(upload.mapped);
    if (batch.verts.len)
        std::memcpy(to, batch.verts.data, (size_t)batch.verts.len * sizeof(UI_Vertex));
    if (batch.glyph_verts.len)
        std::memcpy(to + s.glyph, batch.glyph_verts.data,
                    (size_t)batch.glyph_verts.len * sizeof(UI_Glyph_Vertex));
    if (batch.image_verts.len)
        std::memcpy(to + s.image, batch.image_verts.data,
                    (size_t)batch.image_verts.len * sizeof(UI_Image_Vertex));
    return true;
}

} // namespace

void rendering_begin(VkCommandBuffer cb, int64_t width, int64_t height, uint32_t clear,
                     VkImageView color, VkImageView resolve, VkImageView stencil) {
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
}

bool draw_record(Vk_Renderer& r, Renderer& owner, Texture_Cache& cache, VkCommandBuffer cb,
                 const UI_Batch& batch, int64_t width, int64_t height, uint32_t clear,
                 VkImageView color, VkImageView resolve, VkImageView stencil, GPU_Buffer& upload) {
    const Draw_Sections sections = draw_sections(batch);
    const bool uploaded = upload_vertices(r, batch, upload, sections);
    const bool record = uploaded && batch.cmds.len > 0;
    // The textures first: their uploads go before this command buffer.
    std::vector<const Cached_Texture*> textures;
    std::vector<float> ranges;
    std::vector<uint8_t> coverage;
    bool scenes = false;
    if (record) {
        textures.assign((size_t)batch.cmds.len, nullptr);
        ranges.assign((size_t)batch.cmds.len, 4.0f);
        coverage.assign((size_t)batch.cmds.len, 0);
        std::shared_lock hold(owner.atlas_lock);
        for (int64_t i = 0; i < batch.cmds.len; ++i) {
            const UI_Cmd& c = batch.cmds[i];
            UI_Cmd_Kind kind = ui_cmd_kind(c);
            if (kind == UI_Cmd_Kind::Effect) {
                if (c.push <= batch.blocks.len)
                    if (const Program_Slot* p = program_slot(batch.blocks[c.push - 1].slot))
                        scenes |= p->scene;
            } else if (kind == UI_Cmd_Kind::Image && c.texture) {
                textures[(size_t)i] = texture_cached(r, cache, c.texture->cpu);
            } else if (kind == UI_Cmd_Kind::Glyph && c.atlas < (uint64_t)owner.atlases.len) {
                Glyph_Atlas* a = owner.atlases[c.atlas];
                if (a && a->ready && a->texture) {
                    textures[(size_t)i] = texture_cached(r, cache, a->texture->cpu);
                    ranges[(size_t)i] = a->distance_range > 0 ? a->distance_range : 4.0f;
                    coverage[(size_t)i] = a->kind == glyph_page_coverage;
                }
            }
        }
    }
    const bool scenes_ready = scenes && scene_vk_prepare(r, owner);
    rendering_begin(cb, width, height, clear, color, resolve, stencil);
    if (!record) {
        fn.CmdEndRendering(cb);
        return uploaded;
    }
    // State that holds for the whole list.
    VkViewport vp{0, 0, (float)width, (float)height, 0, 1};
    fn.CmdSetViewport(cb, 0, 1, &vp);
    fn.CmdSetStencilTestEnable(cb, VK_FALSE);
    fn.CmdSetStencilOp(cb, VK_STENCIL_FACE_FRONT_AND_BACK, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP,
                       VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS);
    fn.CmdSetStencilCompareMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    fn.CmdSetStencilWriteMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    fn.CmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    const VkDeviceSize offsets[3] = {0, sections.glyph, sections.image};
    // Mesh, glyph and image commands: pixels to clip space, no page theming.
    Push_Block push{};
    push.view0[0] = 2.0f / (float)width;
    push.view0[3] = 2.0f / (float)height;
    push.view1[0] = -1;
    push.view1[1] = -1;
    push.p4[1] = batch.weight;
    VkPipeline bound = VK_NULL_HANDLE;
    for (int64_t i = 0; i < batch.cmds.len; ++i) {
        const UI_Cmd& c = batch.cmds[i];
        if (c.count == 0) continue;
        const UI_Cmd_Kind kind = ui_cmd_kind(c);
        int64_t x0, x1, y0, y1;
        ui_clip_axis(c.clip[0], c.clip[2], width, x0, x1);
        ui_clip_axis(c.clip[1], c.clip[3], height, y0, y1);
        if (x1 <= x0 || y1 <= y0) continue;
        int section = 0;
        uint64_t available = (uint64_t)batch.verts.len;
        VkPipeline pipe = VK_NULL_HANDLE;
        VkPipelineLayout layout = r.pipelines.pipeline_layout;
        VkDescriptorSet set = r.white_set;
        uint32_t dynamic_offset = 0;
        bool dynamic = false;
        const void* constants = &push;
        Fx_Block fx_push{};
        if (kind == UI_Cmd_Kind::Effect) {
            if (c.push > batch.blocks.len) continue;
            const Pixel_Block& block = batch.blocks[c.push - 1];
            const Program_Slot* program = program_slot(block.slot);
            if (!program) continue;
            pipe = pipeline_fx(r, Material::Effect, c.blend, block.slot);
            if (pipe && program->scene) {
                layout = r.pipelines.scene_layout;
                if (!scenes_ready ||
                    !scene_vk_draw_set(r, block, batch.scene_data, set, dynamic_offset))
                    pipe = VK_NULL_HANDLE;
                dynamic = true;
            }
            if (!pipe) {
                pixel_mark_failed(block.slot);
                continue;
            }
            fx_push = fx_block(block, width, height);
            constants = &fx_push;
        } else {
            Material m = Material::Mesh;
            push.view1[2] = (float)c.ink;
            std::fill(std::begin(push.color), std::end(push.color), 1.0f);
            std::fill(std::begin(push.p0), std::end(push.p0), 0.0f);
            std::fill(std::begin(push.p1), std::end(push.p1), 0.0f);
            if (kind == UI_Cmd_Kind::Image) {
                if (!textures[(size_t)i]) continue;
                m = Material::Image, section = 2, available = (uint64_t)batch.image_verts.len;
                set = textures[(size_t)i]->set;
                push.color[3] = 1 - c.fade;
                push.p1[0] = 2; // an interface picture
            } else if (kind == UI_Cmd_Kind::Glyph) {
                // An atlas page still loading leaves its text out of this frame.
                if (!textures[(size_t)i]) continue;
                m = Material::Glyph, section = 1, available = (uint64_t)batch.glyph_verts.len;
                set = textures[(size_t)i]->set;
                push.p0[0] = ranges[(size_t)i];
                push.p0[2] = 1; // edges from the field's size on the screen
                push.p0[3] = coverage[(size_t)i];
            } else {
                push.p0[0] = 4;
                push.p0[2] = 1;
            }
            pipe = pipeline_fx(r, m, c.blend);
            if (!pipe) continue;
        }
        if ((uint64_t)c.first + c.count > available) continue;
        if (pipe != bound) {
            fn.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
            bound = pipe;
        }
        VkRect2D sc{{(int32_t)x0, (int32_t)y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
        fn.CmdSetScissor(cb, 0, 1, &sc);
        fn.CmdBindVertexBuffers(cb, 0, 1, &upload.buffer, &offsets[section]);
        if (set)
            fn.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set,
                                     dynamic ? 1 : 0, dynamic ? &dynamic_offset : nullptr);
        fn.CmdPushConstants(cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                            0, sizeof(Push_Block), constants);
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
    bool ok = draw_record(r, owner, cache, cb, batch, t.width, t.height, clear,
                          msaa ? t.msaa.view : t.color.view, msaa ? t.color.view : VK_NULL_HANDLE,
                          t.stencil.view, t.upload);
    return offscreen_finish(r, t, cb, ok, pixels);
}

bool offscreen_finish(Vk_Renderer& r, Offscreen& t, VkCommandBuffer cb, bool ok,
                      std::vector<uint32_t>& pixels) {
    image_barrier(cb, t.color.image, VK_IMAGE_ASPECT_COLOR_BIT, 1,
                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {(uint32_t)t.width, (uint32_t)t.height, 1};
    fn.CmdCopyImageToBuffer(cb, t.color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            t.readback.buffer, 1, &copy);
    // The uploads run first, in order; without them the draw, which samples what they write,
    // is not submitted either.
    if (r.uploads.recording) {
        VkCommandBuffer up = r.uploads.cmds[r.uploads.slot];
        fn.EndCommandBuffer(up);
        r.uploads.recording = false;
        VkSubmitInfo s{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        s.commandBufferCount = 1;
        s.pCommandBuffers = &up;
        if (queue_submit(r, s, VK_NULL_HANDLE) != VK_SUCCESS) {
            fn.EndCommandBuffer(cb);
            fn.FreeCommandBuffers(r.device, r.command_pool, 1, &cb);
            return false;
        }
    }
    ok = end_once(r, cb) && ok;
    if (!ok) return false;
    pixels.resize((size_t)(t.width * t.height));
    std::memcpy(pixels.data(), t.readback.mapped, pixels.size() * 4);
    return true;
}

} // namespace render::vk
