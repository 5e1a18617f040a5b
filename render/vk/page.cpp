// Document pages on the Vulkan back end: page images with their sets, and the display list
// recorded into an offscreen target.
#include "render/vk/page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/text.h"

namespace render::vk {

void page_images_make(Vk_Renderer& r, const Page_GPU& page, Page_Vk& out) {
    page_vk_destroy(r, out);
    const size_t n = (size_t)std::max<int64_t>(0, page.images.len);
    out.images.assign(n, Texture{});
    out.image_sets.assign(n, VK_NULL_HANDLE);
    if (n == 0) return;
    // The copies go in one command buffer of their own, waited for: the page is ready to draw
    // in any frame after this.
    VkCommandBuffer cb = begin_once(r);
    if (!cb) return;
    for (size_t i = 0; i < n; ++i) {
        render::Texture* t = page.images[(int64_t)i];
        if (!t || !t->cpu || !texture_from_soft(r, *t->cpu, out.images[i], cb)) {
            out.images[i] = {};
            continue;
        }
        std::lock_guard hold(r.page_pool_lock);
        out.image_sets[i] = sampled_set(r, r.page_pool, out.images[i]);
    }
    if (!end_once(r, cb)) {
        // The copies did not finish: nothing of the page's images is sampled.
        for (VkDescriptorSet& set : out.image_sets) page_set_free(r, set), set = VK_NULL_HANDLE;
    }
}

void page_set_free(Vk_Renderer& r, VkDescriptorSet set) {
    if (set == VK_NULL_HANDLE) return;
    {
        std::lock_guard hold(r.page_pool_lock);
        fn.FreeDescriptorSets(r.device, r.page_pool, 1, &set);
    }
    --gpu_counts.descriptor_sets;
}

void page_vk_destroy(Vk_Renderer& r, Page_Vk& page) {
    for (size_t i = 0; i < page.images.size(); ++i) {
        if (page.images[i].image == VK_NULL_HANDLE) continue;
        if (i < page.image_sets.size()) page_set_free(r, page.image_sets[i]);
        texture_destroy(r, page.images[i]);
    }
    page.images.clear();
    page.image_sets.clear();
}

std::string page_vk_unsupported(const Page_GPU& page) {
    const Geometry& g = page.geometry;
    for (int64_t i = 0; i < g.cmds.len; ++i) {
        const Cmd& c = g.cmds[i];
        const bool drawn = c.kind == Cmd_Kind::Fill || c.kind == Cmd_Kind::Rect_Fill ||
                           c.kind == Cmd_Kind::Stroke || c.kind == Cmd_Kind::Mesh ||
                           c.kind == Cmd_Kind::Image;
        if (!drawn)
            return base::str_printf("command %lld: the Vulkan renderer does not draw %s yet",
                                    (long long)i, cmd_kind_name(c.kind));
        if (c.blend != 0)
            return base::str_printf(
                "command %lld: the Vulkan renderer draws pages in the Normal blend only",
                (long long)i);
        if (c.clip >= 0 || c.has_rect)
            return base::str_printf(
                "command %lld: the Vulkan renderer does not draw clipped page commands yet",
                (long long)i);
    }
    return {};
}

namespace {

enum class Stencil : uint8_t { None, Non_Zero, Even_Odd, Union, Cover };

// One draw of the page: a material over a range of one vertex section.
struct Step {
    Material material = Material::Solid;
    Stencil stencil = Stencil::None;
    int section = 0; // 0 points, 1 mesh vertices, 2 image vertices
    uint32_t first = 0, count = 0;
    float colour[4] = {1, 1, 1, 1};
    float p0[4] = {0, 0, 0, 0}, p1[4] = {0, 0, 0, 0};
    bool themed = true;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

struct Steps {
    std::vector<Vec2> points;
    std::vector<Step> list;
    void solid(const Vec2* p, uint32_t count, const float colour[4], bool themed, Stencil stencil) {
        Step s;
        s.stencil = stencil;
        s.material = stencil == Stencil::None || stencil == Stencil::Cover ? Material::Solid
                                                                           : Material::Stencil;
        s.first = (uint32_t)points.size(), s.count = count;
        std::copy(colour, colour + 4, s.colour);
        s.themed = themed;
        points.insert(points.end(), p, p + count);
        list.push_back(s);
    }
    // The rectangle around points from .. end (added before), covering what they marked.
    void cover(size_t from, const float colour[4], bool themed) {
        if (from >= points.size()) return;
        Vec2 lo = points[from], hi = points[from];
        for (size_t i = from; i < points.size(); ++i) {
            lo = {std::min(lo.x, points[i].x), std::min(lo.y, points[i].y)};
            hi = {std::max(hi.x, points[i].x), std::max(hi.y, points[i].y)};
        }
        const Vec2 q[6] = {lo, {hi.x, lo.y}, hi, lo, hi, {lo.x, hi.y}};
        solid(q, 6, colour, themed, Stencil::Cover);
    }
};

uint32_t rgba8_bits(const float c[3]) {
    uint32_t v = 255u << 24;
    for (int i = 0; i < 3; ++i)
        v |= (uint32_t)std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255) << (8 * i);
    return v;
}

float bits_float(uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// The stencil's use by each kind of draw: write mask, what passing front and back faces do to
// it, and the test. Non-zero: counter-clockwise triangles (on the screen, y down) count up,
// clockwise ones down. Union: every triangle counts whichever way it turns, as the CPU renderer
// turns stroke triangles. Cover: where the marks are, clearing them for the next fill.
struct Stencil_Use {
    uint32_t write_mask;
    VkStencilOp front, back;
    VkCompareOp compare;
};
constexpr Stencil_Use stencil_uses[] = {
    {0, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS},
    {0xFF, VK_STENCIL_OP_INCREMENT_AND_WRAP, VK_STENCIL_OP_DECREMENT_AND_WRAP,
     VK_COMPARE_OP_ALWAYS},
    {0x01, VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INVERT, VK_COMPARE_OP_ALWAYS},
    {0xFF, VK_STENCIL_OP_INCREMENT_AND_CLAMP, VK_STENCIL_OP_INCREMENT_AND_CLAMP,
     VK_COMPARE_OP_ALWAYS},
    {0xFF, VK_STENCIL_OP_ZERO, VK_STENCIL_OP_ZERO, VK_COMPARE_OP_NOT_EQUAL},
};

void stencil_state(VkCommandBuffer cb, Stencil s) {
    const Stencil_Use& u = stencil_uses[(int)s];
    const auto both = VK_STENCIL_FACE_FRONT_AND_BACK;
    fn.CmdSetStencilTestEnable(cb, s == Stencil::None ? VK_FALSE : VK_TRUE);
    fn.CmdSetStencilReference(cb, both, 0);
    fn.CmdSetStencilCompareMask(cb, both, 0xFF);
    fn.CmdSetStencilWriteMask(cb, both, u.write_mask);
    fn.CmdSetStencilOp(cb, VK_STENCIL_FACE_FRONT_BIT, VK_STENCIL_OP_KEEP, u.front,
                       VK_STENCIL_OP_KEEP, u.compare);
    fn.CmdSetStencilOp(cb, VK_STENCIL_FACE_BACK_BIT, VK_STENCIL_OP_KEEP, u.back, VK_STENCIL_OP_KEEP,
                       u.compare);
}

// The page's draws in order: the paper, then each command.
Steps page_steps(const Page_GPU& page, const Page_Vk& gpu, const Page_View& view,
                 const Page_Theme& theme) {
    const Geometry& g = page.geometry;
    Steps s;
    if (!view.no_paper && (int64_t)g.paper + 6 <= g.points.len) {
        const float white[4] = {1, 1, 1, 1};
        const float paper[4] = {theme.paper[0], theme.paper[1], theme.paper[2], 1};
        s.solid(g.points.data + g.paper, 6, theme.mode == Theme_Mode::None ? white : paper, false,
                Stencil::None);
    }
    for (int64_t i = 0; i < g.cmds.len; ++i) {
        const Cmd& c = g.cmds[i];
        const bool themed = !c.no_theme;
        switch (c.kind) {
        case Cmd_Kind::Rect_Fill:
            if ((int64_t)c.corners + 6 <= g.points.len)
                s.solid(g.points.data + c.corners, 6, c.colour, themed, Stencil::None);
            break;
        case Cmd_Kind::Fill: {
            if ((int64_t)c.first + c.count > g.paths.len) break;
            const size_t from = s.points.size();
            for (uint32_t k = c.first; k < c.first + c.count; ++k) {
                const Path& path = g.paths[k];
                if (path.count < 3 || (int64_t)path.first + path.count > g.points.len) continue;
                const Vec2* p = g.points.data + path.first;
                std::vector<Vec2> fan;
                fan.reserve((size_t)(path.count - 2) * 3);
                for (uint32_t j = 1; j + 1 < path.count; ++j)
                    fan.insert(fan.end(), {p[0], p[j], p[j + 1]});
                s.solid(fan.data(), (uint32_t)fan.size(), c.colour, themed,
                        c.even_odd ? Stencil::Even_Odd : Stencil::Non_Zero);
            }
            s.cover(from, c.colour, themed);
            break;
        }
        case Cmd_Kind::Stroke: {
            if ((int64_t)c.first + c.count > g.points.len || c.count < 3) break;
            const size_t from = s.points.size();
            s.solid(g.points.data + c.first, c.count / 3 * 3, c.colour, themed, Stencil::Union);
            s.cover(from, c.colour, themed);
            break;
        }
        case Cmd_Kind::Mesh: {
            if ((int64_t)c.first + c.count > g.mesh_vertices.len) break;
            Step m;
            m.material = Material::Mesh, m.section = 1, m.first = c.first, m.count = c.count;
            m.colour[3] = c.colour[3];
            m.themed = themed;
            s.list.push_back(m);
            break;
        }
        case Cmd_Kind::Image: {
            const int64_t k = c.index;
            if (k < 0 || (size_t)k >= gpu.image_sets.size() || !gpu.image_sets[(size_t)k] ||
                (int64_t)c.first + 6 > g.image_vertices.len)
                break; // a missing image draws nothing
            Step m;
            m.material = Material::Image, m.section = 2, m.first = c.first, m.count = 6;
            std::copy(c.colour, c.colour + 4, m.colour);
            const bool image_themed = k < page.image_theme.len && page.image_theme[k];
            const bool smooth = k < page.image_smooth.len && page.image_smooth[k];
            m.p0[0] = c.tinted, m.p0[1] = image_themed, m.p0[2] = view.photo;
            m.p0[3] = view.crisp && !smooth;
            m.p1[0] = 1; // a page image
            m.themed = themed;
            m.set = gpu.image_sets[(size_t)k];
            s.list.push_back(m);
            break;
        }
        default: break; // refused before (page_vk_unsupported)
        }
    }
    return s;
}

// The three sections in one buffer, each from a multiple of 256 bytes.
bool upload_sections(Vk_Renderer& r, GPU_Buffer& upload, const Steps& s, const Geometry& g,
                     VkDeviceSize offsets[3]) {
    auto up = [](uint64_t n) { return (n + 255) / 256 * 256; };
    offsets[0] = 0;
    offsets[1] = up(s.points.size() * sizeof(Vec2));
    offsets[2] = up(offsets[1] + (uint64_t)g.mesh_vertices.len * sizeof(UI_Vertex));
    const uint64_t end = offsets[2] + (uint64_t)g.image_vertices.len * sizeof(UI_Image_Vertex);
    if (end == 0) return true;
    if (upload.size < end) {
        retire_buffer(r, upload);
        if (!buffer_create(r, 2 * end, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, upload)) return false;
    }
    auto* to = static_cast<uint8_t*>(upload.mapped);
    if (!s.points.empty()) std::memcpy(to, s.points.data(), s.points.size() * sizeof(Vec2));
    if (g.mesh_vertices.len)
        std::memcpy(to + offsets[1], g.mesh_vertices.data,
                    (size_t)g.mesh_vertices.len * sizeof(UI_Vertex));
    if (g.image_vertices.len)
        std::memcpy(to + offsets[2], g.image_vertices.data,
                    (size_t)g.image_vertices.len * sizeof(UI_Image_Vertex));
    return true;
}

} // namespace

bool page_offscreen_draw(Vk_Renderer& r, Offscreen& t, const Page_GPU& page, const Page_Vk& gpu,
                         const Page_View& view, uint32_t clear, std::vector<uint32_t>& pixels,
                         std::string& why) {
    why = page_vk_unsupported(page);
    if (!why.empty()) return false;
    Page_Theme theme = view.theme;
    for (int i = 0; i < 3; ++i) {
        theme.paper[i] = std::round(std::clamp(theme.paper[i], 0.0f, 1.0f) * 255) / 255;
        theme.ink[i] = std::round(std::clamp(theme.ink[i], 0.0f, 1.0f) * 255) / 255;
    }
    const Steps steps = page_steps(page, gpu, view, theme);
    VkDeviceSize offsets[3];
    if (!upload_sections(r, t.upload, steps, page.geometry, offsets)) {
        why = "no memory for the page's vertices";
        return false;
    }
    frame_begin(r, (r.uploads.slot + 1) % frame_slots);
    VkCommandBuffer cb = begin_once(r);
    if (!cb) {
        why = "the device failed";
        return false;
    }
    const bool msaa = t.msaa.image != VK_NULL_HANDLE;
    attachments_to_draw(cb, t.color.image, t.msaa.image, t.stencil.image);
    rendering_begin(cb, t.width, t.height, clear, msaa ? t.msaa.view : t.color.view,
                    msaa ? t.color.view : VK_NULL_HANDLE, t.stencil.view);
    VkViewport vp{0, 0, (float)t.width, (float)t.height, 0, 1};
    fn.CmdSetViewport(cb, 0, 1, &vp);
    // What the view shows of the page, within the target.
    int64_t x0, x1, y0, y1;
    view_visible(view.visible_min[0], view.visible_max[0], view.size[0], x0, x1);
    view_visible(view.visible_min[1], view.visible_max[1], view.size[1], y0, y1);
    x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
    x1 = std::min(x1, t.width), y1 = std::min(y1, t.height);
    bool ok = true;
    if (x1 > x0 && y1 > y0) {
        VkRect2D sc{{(int32_t)x0, (int32_t)y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
        fn.CmdSetScissor(cb, 0, 1, &sc);
        // Page units to clip space: X = a x + c y + e in pixels, then 2 X / width - 1.
        const double* m = view.transform;
        const float sx = 2.0f / (float)t.width, sy = 2.0f / (float)t.height;
        Push_Block push{};
        push.view0[0] = (float)m[0] * sx, push.view0[1] = (float)m[1] * sy;
        push.view0[2] = (float)m[2] * sx, push.view0[3] = (float)m[3] * sy;
        push.view1[0] = (float)m[4] * sx - 1, push.view1[1] = (float)m[5] * sy - 1;
        push.p4[1] = theme.weight;
        push.p4[2] = bits_float(rgba8_bits(theme.paper));
        push.p4[3] = bits_float(rgba8_bits(theme.ink));
        VkPipeline bound = VK_NULL_HANDLE;
        VkDescriptorSet bound_set = VK_NULL_HANDLE;
        for (const Step& s : steps.list) {
            if (s.count == 0) continue;
            VkPipeline pipe = pipeline_fx(r, s.material, 0);
            if (!pipe) {
                why = "a page pipeline could not be made";
                ok = false;
                break;
            }
            if (pipe != bound) fn.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
            bound = pipe;
            const VkDescriptorSet set = s.set ? s.set : r.white_set;
            if (set != bound_set)
                fn.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                         r.pipelines.pipeline_layout, 0, 1, &set, 0, nullptr);
            bound_set = set;
            stencil_state(cb, s.stencil);
            std::copy(s.colour, s.colour + 4, push.color);
            std::copy(s.p0, s.p0 + 4, push.p0);
            std::copy(s.p1, s.p1 + 4, push.p1);
            push.p4[0] = s.themed ? (float)theme.mode : 0;
            fn.CmdPushConstants(cb, r.pipelines.pipeline_layout,
                                VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                sizeof(Push_Block), &push);
            fn.CmdBindVertexBuffers(cb, 0, 1, &t.upload.buffer, &offsets[s.section]);
            fn.CmdDraw(cb, s.count, 1, s.first, 0);
        }
    }
    fn.CmdEndRendering(cb);
    if (!offscreen_finish(r, t, cb, ok, pixels)) {
        if (why.empty()) why = "the device failed";
        return false;
    }
    return true;
}

} // namespace render::vk
