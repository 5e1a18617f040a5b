// Document pages on the Vulkan back end: page images and gradient ramps with their sets, and
// the display list recorded into an offscreen target, group layers in passes of their own.
#include "render/vk/page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "render/glyph/glyph_cache.h"
#include "render/soft/page_prep.h"

namespace render::vk {

namespace {

// The page's gradients' ramps as one CPU texture, a row each, in straight colours (the
// gradient program lays them over the shape itself); null without gradients.
Soft_Texture* ramps_of(const Page_GPU& page) {
    const int64_t n = page.soft ? page.soft->gradients.len : 0;
    if (n < 1) return nullptr;
    Soft_Texture* t = soft_texture_new(256, n, 1);
    if (!t || t->levels.empty() || t->levels[0].count < 256 * n) {
        soft_texture_free(t);
        return nullptr;
    }
    for (int64_t row = 0; row < n; ++row) {
        const Soft_Gradient& g = page.soft->gradients[row];
        for (int k = 0; k < 256; ++k)
            t->levels[0].pixels[row * 256 + k] = (uint32_t)g.ramp[k][3] << 24 |
                                                 (uint32_t)g.ramp[k][0] << 16 |
                                                 (uint32_t)g.ramp[k][1] << 8 | g.ramp[k][2];
    }
    return t;
}

} // namespace

void page_images_make(Vk_Renderer& r, const Page_GPU& page, Page_Vk& out) {
    page_vk_destroy(r, out);
    const size_t n = (size_t)std::max<int64_t>(0, page.images.len);
    out.images.assign(n, Texture{});
    out.image_sets.assign(n, VK_NULL_HANDLE);
    Soft_Texture* ramps = ramps_of(page);
    if (n == 0 && !ramps) return;
    // The copies go in one command buffer of their own, waited for: the page is ready to draw
    // in any frame after this.
    VkCommandBuffer cb = begin_once(r);
    if (!cb) {
        soft_texture_free(ramps);
        return;
    }
    if (ramps && texture_from_soft(r, *ramps, out.ramps, cb)) {
        std::lock_guard hold(r.page_pool_lock);
        out.ramp_set = sampled_set(r, r.page_pool, out.ramps);
    }
    soft_texture_free(ramps);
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
        page_set_free(r, out.ramp_set);
        out.ramp_set = VK_NULL_HANDLE;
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
    if (page.ramps.image != VK_NULL_HANDLE) {
        page_set_free(r, page.ramp_set);
        texture_destroy(r, page.ramps);
    }
    page.ramps = {};
    page.ramp_set = VK_NULL_HANDLE;
}

namespace {

// The stencil's bits: the low seven count a shape's winding (or mark its triangles), the top
// one holds the clip chain of the commands drawn.
constexpr uint32_t clip_bit = 0x80, count_bits = 0x7F;

enum class Stencil : uint8_t {
    None,        // no test, nothing written (inside the clip bit when clipped)
    Non_Zero,    // winding counted: counter-clockwise triangles (y down) up, clockwise down
    Even_Odd,    // the lowest count bit flipped
    Union,       // every triangle marks, whichever way it turns (stroke triangles)
    Cover,       // where the count bits are marked (and the clip bit, when clipped); cleared
    Cover_Keep,  // the same test, the marks kept (a mesh inside a shape)
    Clear_Marks, // the count bits cleared where drawn
    Clip_Set,    // the clip bit set where drawn
    Clip_Meet,   // the clip bit cleared where no count bit is marked
};

struct Stencil_Use {
    bool test;
    VkCompareOp compare;
    uint32_t compare_mask, write_mask, reference;
    VkStencilOp front, back, fail;
};

Stencil_Use stencil_use(Stencil s, bool clipped) {
    const VkStencilOp keep = VK_STENCIL_OP_KEEP, zero = VK_STENCIL_OP_ZERO;
    switch (s) {
    case Stencil::None:
        if (!clipped) return {false, VK_COMPARE_OP_ALWAYS, 0, 0, 0, keep, keep, keep};
        return {true, VK_COMPARE_OP_EQUAL, clip_bit, 0, clip_bit, keep, keep, keep};
    case Stencil::Non_Zero:
        return {true,
                VK_COMPARE_OP_ALWAYS,
                0,
                count_bits,
                0,
                VK_STENCIL_OP_INCREMENT_AND_WRAP,
                VK_STENCIL_OP_DECREMENT_AND_WRAP,
                keep};
    case Stencil::Even_Odd:
        return {true, VK_COMPARE_OP_ALWAYS, 0, 1, 0, VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INVERT,
                keep};
    case Stencil::Union:
        return {true,
                VK_COMPARE_OP_ALWAYS,
                0,
                count_bits,
                1,
                VK_STENCIL_OP_REPLACE,
                VK_STENCIL_OP_REPLACE,
                keep};
    case Stencil::Cover:
    case Stencil::Cover_Keep: {
        const VkStencilOp op = s == Stencil::Cover ? zero : keep;
        const uint32_t write = s == Stencil::Cover ? count_bits : 0;
        // Clipped: both the clip bit and a mark, which is every value above the bit alone.
        if (clipped) return {true, VK_COMPARE_OP_LESS, 0xFF, write, clip_bit, op, op, op};
        return {true, VK_COMPARE_OP_NOT_EQUAL, count_bits, write, 0, op, op, op};
    }
    case Stencil::Clear_Marks:
        return {true, VK_COMPARE_OP_ALWAYS, 0, count_bits, 0, zero, zero, keep};
    case Stencil::Clip_Set:
        return {true,
                VK_COMPARE_OP_ALWAYS,
                0,
                clip_bit,
                clip_bit,
                VK_STENCIL_OP_REPLACE,
                VK_STENCIL_OP_REPLACE,
                keep};
    case Stencil::Clip_Meet:
        return {true, VK_COMPARE_OP_EQUAL, count_bits, clip_bit, 0, zero, zero, keep};
    }
    return {false, VK_COMPARE_OP_ALWAYS, 0, 0, 0, keep, keep, keep};
}

void stencil_state(VkCommandBuffer cb, Stencil s, bool clipped) {
    const Stencil_Use u = stencil_use(s, clipped);
    const auto both = VK_STENCIL_FACE_FRONT_AND_BACK;
    fn.CmdSetStencilTestEnable(cb, u.test ? VK_TRUE : VK_FALSE);
    fn.CmdSetStencilReference(cb, both, u.reference);
    fn.CmdSetStencilCompareMask(cb, both, u.compare_mask);
    fn.CmdSetStencilWriteMask(cb, both, u.write_mask);
    fn.CmdSetStencilOp(cb, VK_STENCIL_FACE_FRONT_BIT, u.fail, u.front, VK_STENCIL_OP_KEEP,
                       u.compare);
    fn.CmdSetStencilOp(cb, VK_STENCIL_FACE_BACK_BIT, u.fail, u.back, VK_STENCIL_OP_KEEP, u.compare);
}

// The vertex sections of the page's upload buffer.
enum Section : uint8_t { Points = 0, Meshes = 1, Images = 2, Glyphs = 3, section_count = 4 };

// One step of the page's drawing: a draw, or the start or end of a group's layer.
struct Step {
    enum Kind : uint8_t { Draw, Layer_Begin, Layer_End } kind = Draw;
    Material material = Material::Solid;
    Stencil stencil = Stencil::None;
    bool clipped = false; // inside the clip bit
    bool device = false;  // its points are device pixels, not page units
    uint8_t blend = 0;
    Section section = Points;
    uint32_t first = 0, count = 0;
    float colour[4] = {1, 1, 1, 1};
    float p0[4] = {0, 0, 0, 0}, p1[4] = {0, 0, 0, 0}, p2[4] = {0, 0, 0, 0}, p3[4] = {0, 0, 0, 0};
    bool themed = true;
    VkDescriptorSet set = VK_NULL_HANDLE;
    Pixel_Rect scissor{0, 0, 0, 0};
    int64_t layer = -1; // the layer it draws (Material::Layer) or starts or ends
};

// A group's layer: its rectangle in device pixels and the images drawn into.
struct Layer {
    Pixel_Rect rect{0, 0, 0, 0};
    Texture color, msaa, stencil;
    VkDescriptorSet set = VK_NULL_HANDLE;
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

// The steps of a page's drawing, made walking its display list as the CPU renderer does.
struct Builder {
    Vk_Renderer& r;
    const Page_GPU& page;
    const Page_Vk& gpu;
    const Page_View& view;
    const double* m; // page to device pixels
    const Atlas_Entry* atlases;
    int64_t atlas_count;
    Texture_Cache& cache;
    std::vector<Vec2> points;
    std::vector<Step> steps;
    std::vector<Layer> layers;

    Step& add(Step s) {
        steps.push_back(s);
        return steps.back();
    }
    // Points of the points section; the step draws them.
    Step& shape(const Vec2* p, uint32_t count, Step s) {
        s.section = Points, s.first = (uint32_t)points.size(), s.count = count;
        points.insert(points.end(), p, p + count);
        return add(s);
    }
    // The rectangle around the points added from `from` on.
    void cover(size_t from, Step s) {
        if (from >= points.size()) return;
        Vec2 lo = points[from], hi = points[from];
        for (size_t i = from; i < points.size(); ++i) {
            lo = {std::min(lo.x, points[i].x), std::min(lo.y, points[i].y)};
            hi = {std::max(hi.x, points[i].x), std::max(hi.y, points[i].y)};
        }
        const Vec2 q[6] = {lo, {hi.x, lo.y}, hi, lo, hi, {lo.x, hi.y}};
        shape(q, 6, s);
    }
    // A rectangle of device pixels.
    void device_rect(Pixel_Rect t, Step s) {
        const float x0 = (float)t.x0, y0 = (float)t.y0, x1 = (float)t.x1, y1 = (float)t.y1;
        const Vec2 q[6] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
        s.device = true;
        shape(q, 6, s);
    }
    // The paths' fans into the count bits by the fill rule.
    void fans(uint32_t first, uint32_t count, bool even_odd, Step s) {
        const Geometry& g = page.geometry;
        s.material = Material::Stencil;
        s.stencil = even_odd ? Stencil::Even_Odd : Stencil::Non_Zero;
        s.clipped = false;
        for (uint32_t k = first; k < first + count && (int64_t)k < g.paths.len; ++k) {
            const Path& path = g.paths[k];
            if (path.count < 3 || (int64_t)path.first + path.count > g.points.len) continue;
            const Vec2* p = g.points.data + path.first;
            std::vector<Vec2> fan;
            fan.reserve((size_t)(path.count - 2) * 3);
            for (uint32_t j = 1; j + 1 < path.count; ++j)
                fan.insert(fan.end(), {p[0], p[j], p[j + 1]});
            shape(fan.data(), (uint32_t)fan.size(), s);
        }
    }
    // Stroke triangles marked, every one.
    void marks(uint32_t first, uint32_t count, Step s) {
        const Geometry& g = page.geometry;
        if ((int64_t)first + count > g.points.len || count < 3) return;
        s.material = Material::Stencil, s.stencil = Stencil::Union, s.clipped = false;
        shape(g.points.data + first, count / 3 * 3, s);
    }
    // The clip chain from `leaf` up as the clip bit over the target: set everywhere, then each
    // node with paths met (the CPU multiplies their coverages).
    void clip(int32_t leaf, Pixel_Rect target) {
        const Geometry& g = page.geometry;
        Step s;
        s.material = Material::Stencil, s.scissor = target;
        s.stencil = Stencil::Clip_Set;
        device_rect(target, s);
        for (int64_t n = leaf, k = 0; n >= 0 && n < g.clips.len && k < g.clips.len;
             n = g.clips[n].parent, ++k) {
            const Clip& node = g.clips[n];
            if (node.rect_only) continue;
            fans(node.first, node.count, node.even_odd, s);
            s.stencil = Stencil::Clip_Meet;
            device_rect(target, s);
            s.stencil = Stencil::Clear_Marks;
            device_rect(target, s);
        }
    }
    // The gradient program's parameters; false when the gradient cannot be drawn.
    bool gradient(int32_t index, float opacity, Step& s) const {
        const Soft_Page* sp = page.soft;
        if (!sp || index < 0 || index >= sp->gradients.len || !sp->gradients[index].ready ||
            !gpu.ramp_set)
            return false;
        const Soft_Gradient& g = sp->gradients[index];
        s.material = Material::Gradient, s.set = gpu.ramp_set;
        const float p0[4] = {g.mx.x, g.mx.y, g.my.x, g.my.y};
        const float p1[4] = {g.mt.x, g.mt.y, g.extend_start ? 1.0f : 0.0f,
                             g.extend_end ? 1.0f : 0.0f};
        const float p2[4] = {g.geometry[0], g.geometry[1], g.geometry[2], g.geometry[3]};
        const float p3[4] = {g.geometry[4], g.geometry[5],
                             ((float)index + 0.5f) / (float)sp->gradients.len,
                             g.radial ? 1.0f : 0.0f};
        std::copy(p0, p0 + 4, s.p0), std::copy(p1, p1 + 4, s.p1);
        std::copy(p2, p2 + 4, s.p2), std::copy(p3, p3 + 4, s.p3);
        s.colour[3] = opacity;
        return true;
    }

    // Commands from .. to - 1 into the target of rectangle `target`, cut to `clip`.
    void group(int64_t from, int64_t to, Pixel_Rect target, Pixel_Rect clip, bool knockout,
               Theme_Mode mode, int64_t depth) {
        const Geometry& g = page.geometry;
        int32_t built = -1; // the clip chain the target's clip bit holds
        int64_t next = from;
        for (int64_t i = from; i < to; ++i) {
            if (i < next) continue;
            const Cmd& c = g.cmds[i];
            const int64_t end =
                c.kind == Cmd_Kind::Group_Begin ? std::clamp<int64_t>(c.first, i + 1, to) : i;
            next = end + 1;
            const Theme_Mode cmode = c.no_theme ? Theme_Mode::None : mode;
            int32_t leaf = -1;
            const Pixel_Rect rect = page_cmd_rect(page, m, clip, i, &leaf);
            if (rect_empty(rect)) continue;
            if (leaf >= 0 && leaf != built) {
                this->clip(leaf, target);
                built = leaf;
            }
            Step s;
            s.blend = page_blend(page, c, cmode, knockout);
            s.themed = cmode != Theme_Mode::None;
            s.clipped = leaf >= 0;
            s.scissor = rect;
            std::copy(c.colour, c.colour + 4, s.colour);
            Step covered = s;
            covered.stencil = Stencil::Cover;
            switch (c.kind) {
            case Cmd_Kind::Rect_Fill:
                if ((int64_t)c.corners + 6 <= g.points.len) shape(g.points.data + c.corners, 6, s);
                break;
            case Cmd_Kind::Fill: {
                if ((int64_t)c.first + c.count > g.paths.len) break;
                const size_t at = points.size();
                fans(c.first, c.count, c.even_odd, s);
                cover(at, covered);
                break;
            }
            case Cmd_Kind::Stroke: {
                const size_t at = points.size();
                marks(c.first, c.count, s);
                cover(at, covered);
                break;
            }
            case Cmd_Kind::Gradient_Fill:
            case Cmd_Kind::Gradient_Stroke: {
                if (!gradient(c.gradient, c.colour[3], covered)) break;
                const size_t at = points.size();
                if (c.kind == Cmd_Kind::Gradient_Fill) {
                    if ((int64_t)c.first + c.count > g.paths.len) break;
                    fans(c.first, c.count, c.even_odd, s);
                } else {
                    marks(c.first, c.count, s);
                }
                cover(at, covered);
                break;
            }
            case Cmd_Kind::Gradient:
                if ((int64_t)c.corners + 6 <= g.points.len && gradient(c.gradient, c.colour[3], s))
                    shape(g.points.data + c.corners, 6, s);
                break;
            case Cmd_Kind::Mesh_Fill:
            case Cmd_Kind::Mesh_Stroke: {
                if ((int64_t)c.mesh_first + c.mesh_count > g.mesh_vertices.len) break;
                const size_t at = points.size();
                if (c.kind == Cmd_Kind::Mesh_Fill) {
                    if ((int64_t)c.first + c.count > g.paths.len) break;
                    fans(c.first, c.count, c.even_odd, s);
                } else {
                    marks(c.first, c.count, s);
                }
                Step mesh = s;
                mesh.material = Material::Mesh, mesh.section = Meshes,
                mesh.stencil = Stencil::Cover_Keep;
                mesh.first = c.mesh_first, mesh.count = c.mesh_count / 3 * 3;
                mesh.colour[3] = c.colour[3];
                add(mesh);
                Step clear = s;
                clear.material = Material::Stencil, clear.stencil = Stencil::Clear_Marks;
                clear.clipped = false;
                cover(at, clear);
                break;
            }
            case Cmd_Kind::Mesh:
                if ((int64_t)c.first + c.count > g.mesh_vertices.len) break;
                s.material = Material::Mesh, s.section = Meshes;
                s.first = c.first, s.count = c.count / 3 * 3;
                s.colour[3] = c.colour[3];
                add(s);
                break;
            case Cmd_Kind::Glyphs: {
                const int32_t a = c.index;
                if (a < 0 || a >= atlas_count || !atlases[a].texture || c.count < 6 ||
                    (int64_t)c.first + c.count > g.glyph_vertices.len)
                    break;
                Cached_Texture* t = texture_cached(r, cache, atlases[a].texture);
                if (!t) break;
                s.material = Material::Glyph, s.section = Glyphs, s.set = t->set;
                s.first = c.first, s.count = c.count / 6 * 6;
                s.p0[0] = atlases[a].distance_range > 0 ? atlases[a].distance_range : 4.0f;
                s.p0[1] = 1; // page text
                s.p0[2] = view.text_estimate ? 0.0f : 1.0f;
                s.p0[3] = atlases[a].kind == glyph_page_coverage ? 1.0f : 0.0f;
                add(s);
                break;
            }
            case Cmd_Kind::Image: {
                const int64_t k = c.index;
                if (k < 0 || (size_t)k >= gpu.image_sets.size() || !gpu.image_sets[(size_t)k] ||
                    (int64_t)c.first + 6 > g.image_vertices.len)
                    break; // a missing image draws nothing
                s.material = Material::Image, s.section = Images, s.first = c.first, s.count = 6;
                const bool image_themed = k < page.image_theme.len && page.image_theme[k];
                const bool smooth = k < page.image_smooth.len && page.image_smooth[k];
                s.p0[0] = c.tinted, s.p0[1] = image_themed, s.p0[2] = view.photo;
                s.p0[3] = view.crisp && !smooth;
                s.p1[0] = 1; // a page image
                s.set = gpu.image_sets[(size_t)k];
                add(s);
                break;
            }
            case Cmd_Kind::Group_Begin: {
                if (depth >= page_group_depth_max) break;
                // The members drawn into a layer of the group's rectangle, cleared, whose clip
                // bits are its own; laid back here with the group's blend, opacity and clip.
                const int64_t index = (int64_t)layers.size();
                layers.push_back(Layer{rect});
                Step begin;
                begin.kind = Step::Layer_Begin, begin.layer = index;
                add(begin);
                group(i + 1, end, rect, rect, c.knockout, cmode, depth + 1);
                Step done;
                done.kind = Step::Layer_End, done.layer = index;
                add(done);
                Step lay = s;
                lay.material = Material::Layer, lay.device = true, lay.layer = index;
                lay.themed = false;
                lay.colour[0] = lay.colour[1] = lay.colour[2] = lay.colour[3] = c.opacity;
                lay.p2[0] = (float)rect.x0, lay.p2[1] = (float)rect.y0;
                lay.p2[2] = (float)rect.x1, lay.p2[3] = (float)rect.y1;
                lay.count = 6;
                add(lay);
                break;
            }
            case Cmd_Kind::Group_End: break;
            }
        }
    }
};

// The four sections in one buffer, each from a multiple of 256 bytes.
bool upload_sections(Vk_Renderer& r, GPU_Buffer& upload, const std::vector<Vec2>& points,
                     const Geometry& g, VkDeviceSize offsets[section_count]) {
    auto up = [](uint64_t n) { return (n + 255) / 256 * 256; };
    offsets[Points] = 0;
    offsets[Meshes] = up(points.size() * sizeof(Vec2));
    offsets[Images] = up(offsets[Meshes] + (uint64_t)g.mesh_vertices.len * sizeof(UI_Vertex));
    offsets[Glyphs] =
        up(offsets[Images] + (uint64_t)g.image_vertices.len * sizeof(UI_Image_Vertex));
    const uint64_t end = offsets[Glyphs] + (uint64_t)g.glyph_vertices.len * sizeof(UI_Glyph_Vertex);
    if (end == 0) return true;
    if (upload.size < end) {
        retire_buffer(r, upload);
        if (!buffer_create(r, 2 * end, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, upload)) return false;
    }
    auto* to = static_cast<uint8_t*>(upload.mapped);
    if (!points.empty()) std::memcpy(to, points.data(), points.size() * sizeof(Vec2));
    auto copy = [&](Section s, const void* data, size_t bytes) {
        if (bytes) std::memcpy(to + offsets[s], data, bytes);
    };
    copy(Meshes, g.mesh_vertices.data, (size_t)g.mesh_vertices.len * sizeof(UI_Vertex));
    copy(Images, g.image_vertices.data, (size_t)g.image_vertices.len * sizeof(UI_Image_Vertex));
    copy(Glyphs, g.glyph_vertices.data, (size_t)g.glyph_vertices.len * sizeof(UI_Glyph_Vertex));
    return true;
}

bool layer_make(Vk_Renderer& r, Layer& l) {
    const int64_t w = l.rect.x1 - l.rect.x0, h = l.rect.y1 - l.rect.y0;
    bool ok = texture_create(r, w, h, VK_FORMAT_B8G8R8A8_UNORM,
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 1, 1,
                             VK_IMAGE_ASPECT_COLOR_BIT, l.color);
    if (ok && r.samples > 1)
        ok = texture_create(r, w, h, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                            r.samples, 1, VK_IMAGE_ASPECT_COLOR_BIT, l.msaa);
    if (ok)
        ok = texture_create(r, w, h, r.stencil_format, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                            r.samples, 1, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                            l.stencil);
    if (ok) l.set = sampled_set(r, r.descriptor_pool, l.color);
    return ok && l.set;
}

void layer_free(Vk_Renderer& r, Layer& l) {
    if (l.set) {
        fn.FreeDescriptorSets(r.device, r.descriptor_pool, 1, &l.set);
        --gpu_counts.descriptor_sets;
    }
    texture_destroy(r, l.stencil);
    texture_destroy(r, l.msaa);
    texture_destroy(r, l.color);
    l = Layer{};
}

// One target drawn into: the page's own or a layer's.
struct Target {
    Pixel_Rect rect;
    VkImage color, msaa, stencil;
    VkImageView color_view, msaa_view, stencil_view;
};

// Rendering into the target begun: cleared (colour to `clear`, stencil to 0) or with what it
// held (a page's target after a layer). Both kept at the end, so it can begin again.
void target_begin(VkCommandBuffer cb, const Target& t, bool load, uint32_t clear) {
    const int64_t w = t.rect.x1 - t.rect.x0, h = t.rect.y1 - t.rect.y0;
    float cc[4] = {(float)((clear >> 16) & 255) / 255.0f, (float)((clear >> 8) & 255) / 255.0f,
                   (float)(clear & 255) / 255.0f, (float)(clear >> 24) / 255.0f};
    const VkAttachmentLoadOp op = load ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
    VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    ca.imageView = t.msaa_view ? t.msaa_view : t.color_view;
    ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    ca.loadOp = op;
    ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    std::memcpy(ca.clearValue.color.float32, cc, sizeof cc);
    if (t.msaa_view) {
        ca.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
        ca.resolveImageView = t.color_view;
        ca.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    VkRenderingAttachmentInfo sa{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    sa.imageView = t.stencil_view;
    sa.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    sa.loadOp = op;
    sa.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    sa.clearValue.depthStencil = {1.0f, 0};
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {(uint32_t)w, (uint32_t)h}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &ca;
    ri.pDepthAttachment = &sa;
    ri.pStencilAttachment = &sa;
    fn.CmdBeginRendering(cb, &ri);
    VkViewport vp{0, 0, (float)w, (float)h, 0, 1};
    fn.CmdSetViewport(cb, 0, 1, &vp);
}

// What the target's next rendering reads of its last one is written first.
void target_resume_barriers(VkCommandBuffer cb, const Target& t) {
    const VkImageLayout c = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    image_barrier(cb, t.color, VK_IMAGE_ASPECT_COLOR_BIT, 1, c, c);
    if (t.msaa) image_barrier(cb, t.msaa, VK_IMAGE_ASPECT_COLOR_BIT, 1, c, c);
    const VkImageLayout s = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    image_barrier(cb, t.stencil, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 1, s, s);
}

} // namespace

// The page into the offscreen target (see page.h) in three passes, so that nothing is recorded
// into the command buffer before everything it needs exists. First the Builder walks the page's
// display list into steps (the paper, then the groups with their clips, blends and knockouts)
// and gathers every vertex; then the vertices are uploaded and each group's layer image made,
// any failure freeing what was made and saying why. Last the steps are recorded: a group's layer
// is a rendering of its own pushed onto the stack of targets and laid back when it ends, each
// draw binding only what differs from the one before and mapping page units (or device pixels)
// to the current target's clip space. A failure while recording still closes every open layer,
// so the command buffer ends well and the target is read back whole or not at all.
bool page_offscreen_draw(Vk_Renderer& r, Offscreen& t, const Page_GPU& page, const Page_Vk& gpu,
                         const Page_View& view, uint32_t clear, const Atlas_Entry* atlases,
                         int64_t atlas_count, Texture_Cache& cache, std::vector<uint32_t>& pixels,
                         std::string& why) {
    why.clear();
    Page_Theme theme = view.theme;
    for (int i = 0; i < 3; ++i) {
        theme.paper[i] = std::round(std::clamp(theme.paper[i], 0.0f, 1.0f) * 255) / 255;
        theme.ink[i] = std::round(std::clamp(theme.ink[i], 0.0f, 1.0f) * 255) / 255;
    }
    frame_begin(r, (r.uploads.slot + 1) % frame_slots);
    // What the view shows of the page, within the target.
    int64_t x0, x1, y0, y1;
    view_visible(view.visible_min[0], view.visible_max[0], view.size[0], x0, x1);
    view_visible(view.visible_min[1], view.visible_max[1], view.size[1], y0, y1);
    const Pixel_Rect whole{0, 0, t.width, t.height};
    const Pixel_Rect shown = rect_intersect(whole, Pixel_Rect{x0, y0, x1, y1});
    Builder b{r,     page, gpu, view, view.transform, atlases, atlas_count ? atlas_count : 0,
              cache, {},   {},  {}};
    if (!rect_empty(shown) && page.soft) {
        const Geometry& g = page.geometry;
        if (!view.no_paper && (int64_t)g.paper + 6 <= g.points.len) {
            Step paper;
            const float white[4] = {1, 1, 1, 1};
            const float tinted[4] = {theme.paper[0], theme.paper[1], theme.paper[2], 1};
            std::copy(theme.mode == Theme_Mode::None ? white : tinted,
                      (theme.mode == Theme_Mode::None ? white : tinted) + 4, paper.colour);
            paper.themed = false;
            paper.scissor = shown;
            b.shape(g.points.data + g.paper, 6, paper);
        }
        b.group(0, g.cmds.len, whole, shown, false, theme.mode, 0);
    }
    VkDeviceSize offsets[section_count];
    if (!upload_sections(r, t.upload, b.points, page.geometry, offsets)) {
        why = "no memory for the page's vertices";
        return false;
    }
    for (Layer& l : b.layers)
        if (!layer_make(r, l)) {
            for (Layer& k : b.layers) layer_free(r, k);
            why = "no memory for a group's layer";
            return false;
        }
    VkCommandBuffer cb = begin_once(r);
    if (!cb) {
        for (Layer& k : b.layers) layer_free(r, k);
        why = "the device failed";
        return false;
    }
    const bool msaa = t.msaa.image != VK_NULL_HANDLE;
    std::vector<Target> targets{{whole, t.color.image, msaa ? t.msaa.image : VK_NULL_HANDLE,
                                 t.stencil.image, t.color.view, msaa ? t.msaa.view : VK_NULL_HANDLE,
                                 t.stencil.view}};
    attachments_to_draw(cb, t.color.image, t.msaa.image, t.stencil.image);
    target_begin(cb, targets.back(), false, clear);
    Push_Block push{};
    push.p4[1] = theme.weight;
    push.p4[2] = bits_float(rgba8_bits(theme.paper));
    push.p4[3] = bits_float(rgba8_bits(theme.ink));
    const double* m = view.transform;
    VkPipeline bound = VK_NULL_HANDLE;
    VkDescriptorSet bound_set = VK_NULL_HANDLE;
    bool ok = true;
    for (const Step& s : b.steps) {
        if (s.kind == Step::Layer_Begin) {
            fn.CmdEndRendering(cb);
            const Layer& l = b.layers[(size_t)s.layer];
            targets.push_back({l.rect, l.color.image, l.msaa.image, l.stencil.image, l.color.view,
                               l.msaa.view, l.stencil.view});
            attachments_to_draw(cb, l.color.image, l.msaa.image, l.stencil.image);
            target_begin(cb, targets.back(), false, 0);
            bound = VK_NULL_HANDLE, bound_set = VK_NULL_HANDLE;
            continue;
        }
        if (s.kind == Step::Layer_End) {
            fn.CmdEndRendering(cb);
            const Layer& l = b.layers[(size_t)s.layer];
            image_barrier(cb, l.color.image, VK_IMAGE_ASPECT_COLOR_BIT, 1,
                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            targets.pop_back();
            target_resume_barriers(cb, targets.back());
            target_begin(cb, targets.back(), true, 0);
            bound = VK_NULL_HANDLE, bound_set = VK_NULL_HANDLE;
            continue;
        }
        if (s.count == 0) continue;
        const Target& at = targets.back();
        const Pixel_Rect sc = rect_intersect(s.scissor, at.rect);
        if (rect_empty(sc)) continue;
        // Multiply and Darken in two passes (pipelines.h); the first keeps the marks a
        // covering step would clear for the second.
        const uint8_t blend = s.material == Material::Stencil ? 0 : s.blend;
        const bool two =
            blend == (uint8_t)GPU_Blend::Multiply || blend == (uint8_t)GPU_Blend::Darken;
        const uint8_t first_blend = !two                                    ? blend
                                    : blend == (uint8_t)GPU_Blend::Multiply ? blend_multiply_colour
                                                                            : blend_darken_colour;
        VkPipeline pipe = pipeline_page(r, s.material, first_blend);
        VkPipeline second = two ? pipeline_page(r, s.material, blend_over_bare) : VK_NULL_HANDLE;
        if (!pipe || (two && !second)) {
            why = "a page pipeline could not be made";
            ok = false;
            break;
        }
        if (pipe != bound) fn.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        bound = pipe;
        const VkDescriptorSet set = s.material == Material::Layer ? b.layers[(size_t)s.layer].set
                                    : s.set                       ? s.set
                                                                  : r.white_set;
        if (set != bound_set)
            fn.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                     r.pipelines.pipeline_layout, 0, 1, &set, 0, nullptr);
        bound_set = set;
        VkRect2D rect{{(int32_t)(sc.x0 - at.rect.x0), (int32_t)(sc.y0 - at.rect.y0)},
                      {(uint32_t)(sc.x1 - sc.x0), (uint32_t)(sc.y1 - sc.y0)}};
        fn.CmdSetScissor(cb, 0, 1, &rect);
        stencil_state(cb, two && s.stencil == Stencil::Cover ? Stencil::Cover_Keep : s.stencil,
                      s.clipped);
        // Page units (or device pixels) to the target's clip space.
        const float sx = 2.0f / (float)(at.rect.x1 - at.rect.x0);
        const float sy = 2.0f / (float)(at.rect.y1 - at.rect.y0);
        const double ox = (double)at.rect.x0, oy = (double)at.rect.y0;
        if (s.device) {
            push.view0[0] = sx, push.view0[1] = 0, push.view0[2] = 0, push.view0[3] = sy;
            push.view1[0] = (float)(-ox * sx - 1), push.view1[1] = (float)(-oy * sy - 1);
        } else {
            push.view0[0] = (float)m[0] * sx, push.view0[1] = (float)m[1] * sy;
            push.view0[2] = (float)m[2] * sx, push.view0[3] = (float)m[3] * sy;
            push.view1[0] = (float)((m[4] - ox) * sx - 1);
            push.view1[1] = (float)((m[5] - oy) * sy - 1);
        }
        std::copy(s.colour, s.colour + 4, push.color);
        std::copy(s.p0, s.p0 + 4, push.p0);
        std::copy(s.p1, s.p1 + 4, push.p1);
        std::copy(s.p2, s.p2 + 4, push.p2);
        std::copy(s.p3, s.p3 + 4, push.p3);
        push.p4[0] = s.themed ? (float)theme.mode : 0;
        fn.CmdPushConstants(cb, r.pipelines.pipeline_layout,
                            VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                            sizeof(Push_Block), &push);
        if (s.material != Material::Layer)
            fn.CmdBindVertexBuffers(cb, 0, 1, &t.upload.buffer, &offsets[s.section]);
        fn.CmdDraw(cb, s.count, 1, s.material == Material::Layer ? 0 : s.first, 0);
        if (two) {
            fn.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, second);
            bound = second;
            stencil_state(cb, s.stencil, s.clipped);
            fn.CmdDraw(cb, s.count, 1, s.material == Material::Layer ? 0 : s.first, 0);
        }
    }
    // Layers left open by a failure are closed so the command buffer ends well.
    while (targets.size() > 1) {
        fn.CmdEndRendering(cb);
        targets.pop_back();
        target_resume_barriers(cb, targets.back());
        target_begin(cb, targets.back(), true, 0);
    }
    fn.CmdEndRendering(cb);
    const bool finished = offscreen_finish(r, t, cb, ok, pixels);
    for (Layer& l : b.layers) layer_free(r, l);
    if (!finished) {
        if (why.empty()) why = "the device failed";
        return false;
    }
    return true;
}

} // namespace render::vk
