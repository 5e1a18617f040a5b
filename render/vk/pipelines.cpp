// Layouts, samplers, shader modules, the pipeline of each material and blend, and the cache
// file "pipelines.bin".
#include "render/vk/pipelines.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>

#include "base/cpu.h"
#include "base/file.h"
#include "kivopdf/spawn/spawn.h"
#include "render/vk/spirv.h"
#include "render/vk/vk.h"

namespace render::vk {

namespace {

// Builds a Vulkan renderer's graphics pipelines, some before the first frame, others on first use
// or on background threads. pipelines_init opens the pipeline cache, makes layouts, samplers and
// shader modules, compiles the start materials in parallel, then enters the renderer in a table
// that fx_builds_start walks to start one builder thread per effect program. Draws ask pipeline_fx
// or pipeline_page, which read an atomic slot first and build under the renderer's lock when it is
// empty. pipelines_destroy leaves the table and joins the builders before it saves the cache and
// frees anything they use.
std::mutex g_fx_lock; // the renderers below and the starting of builders
// Null marks a free place. A renderer that finds none gets no background builders, and
// program_pipeline builds its effects on their first draw.
Pipelines* g_fx_renderers[fx_renderers_max] = {};

// SPIR-V words with their size in bytes, not in words; null and 0 when the shaders are not
// compiled in, which shader_module turns into a null module.
struct Program {
    const uint32_t* words;
    size_t bytes;
};

#ifdef KIVO_SPIRV_BUILT
// sizeof needs the array itself here: given a pointer, it would yield the pointer's size and cut
// the shader short.
#define KIVO_PROGRAM(name)                                                                         \
    Program { name, sizeof(name) }
#else
// The name is dropped unused, so the spv_ arrays need not exist in such a build.
#define KIVO_PROGRAM(name)                                                                         \
    Program { nullptr, 0 }
#endif

// Vertex layouts, all in binding 0.
const VkVertexInputBindingDescription plain_binding{0, 8, VK_VERTEX_INPUT_RATE_VERTEX};
// Strides and offsets must match the bytes the vertex buffers hold: here two floats, 8 bytes a
// vertex.
const VkVertexInputAttributeDescription plain_attrs[] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}};
// 20 bytes: two floats at 0, two floats at 8, and four colour bytes at 16. UNORM hands the shader
// a byte of 255 as 1.0.
const VkVertexInputBindingDescription glyph_binding{0, 20, VK_VERTEX_INPUT_RATE_VERTEX};
const VkVertexInputAttributeDescription glyph_attrs[] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                         {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
                                                         {2, 0, VK_FORMAT_R8G8B8A8_UNORM, 16}};
// 16 bytes: two pairs of floats, at 0 and at 8, with no colour.
const VkVertexInputBindingDescription image_binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
const VkVertexInputAttributeDescription image_attrs[] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                         {1, 0, VK_FORMAT_R32G32_SFLOAT, 8}};
// 12 bytes: two floats and four colour bytes. Effect programs are built with this layout too
// (program_make), so a change here must also suit the effect vertex shader.
const VkVertexInputBindingDescription mesh_binding{0, 12, VK_VERTEX_INPUT_RATE_VERTEX};
const VkVertexInputAttributeDescription mesh_attrs[] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                        {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 8}};

// Only these four are compiled before the first frame; the rest wait for their first draw.
const Material start_materials[] = {Material::Solid, Material::Glyph, Material::Image,
                                    Material::Mesh};

// Reads four bytes as a little-endian number, whatever the host's order: 20 00 00 00 in hex gives
// 32. The cast to uint8_t comes first because a plain char may be signed, and a byte of 0x80 or
// more would then spread ones over the higher bits. The caller makes sure that at + 4 bytes exist.
uint32_t read_u32(std::string_view b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
           (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// Linear filtering in all cases. With mips the two nearest levels are mixed as well; without,
// maxLod 0 holds sampling to the base level. Only the horizontal axis can repeat; the others clamp
// to the edge texel. A failure is reported and gives null.
VkSampler make_sampler(Vk_Renderer& r, bool mips, bool repeat_x) {
    VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    s.magFilter = s.minFilter = VK_FILTER_LINEAR;
    s.mipmapMode = mips ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    s.addressModeU =
        repeat_x ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    s.minLod = 0;
    s.maxLod = mips ? 16.0f : 0.0f;
    VkSampler out = VK_NULL_HANDLE;
    VkResult res = fn.CreateSampler(r.device, &s, nullptr, &out);
    if (res != VK_SUCCESS) {
        report_failure("sampler", res);
        return VK_NULL_HANDLE;
    }
    return out;
}

// Shared by the threads of one pipelines_init call; it lives on that call's stack, so they are
// joined before the call goes on.
struct Build_Work {
    Vk_Renderer* r;
    std::atomic<int64_t> next{0};
};

// Each thread takes the next index until the list runs out. fetch_add gives an index to one thread
// only, so no material is compiled twice and no lock is needed: with two threads, one may take 0,
// 2 and 3 while the other is still busy with 1. A failed build stores null, which pipelines_init
// looks for after the joins.
void build_jobs(void* data) {
    auto& w = *static_cast<Build_Work*>(data);
    Pipelines& p = w.r->pipelines;
    for (;;) {
        int64_t i = w.next.fetch_add(1);
        if (i >= (int64_t)std::size(start_materials)) return;
        Material m = start_materials[i];
        const Material_Desc& d = p.materials[(int)m];
        VkPipeline made = make_pipeline(*w.r, d.vs, d.fs, d.attrs, d.attr_count, d.bindings,
                                        d.binding_count, true, 0, p.pipeline_layout);
        p.pipelines[(int)m][0].store(made);
    }
}

} // namespace

// Fixed when the program is compiled. Where it is false, the material modules are null,
// make_pipeline returns null for them, and pipelines_init ends with false.
bool shaders_built() {
#ifdef KIVO_SPIRV_BUILT
    return true;
#else
    return false;
#endif
}

// Accepts saved cache data only if its header names this very device. The header is 32 bytes:
// length at 0, version at 4, vendor at 8, device at 12, and the 16-byte UUID at 16. The size test
// must come first, since the reads below do not check their range.
bool cache_file_check(std::string_view b, const VkPhysicalDeviceProperties& device) {
    if (b.size() < 32 || b.size() > cache_file_max) return false;
    uint32_t length = read_u32(b, 0);
    // The header's own length must cover the fixed fields and fit in the data: with 100 bytes
    // read, a length of 32 passes, while 16 or 200 is refused.
    if (length < 32 || length > b.size()) return false;
    if (read_u32(b, 4) != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return false;
    if (read_u32(b, 8) != device.vendorID || read_u32(b, 12) != device.deviceID) return false;
    return std::memcmp(b.data() + 16, device.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

// Makes a module the caller owns; pipelines_init and program_modules put theirs in p.modules, from
// which pipelines_destroy frees them. Empty input gives null without a report, a driver failure
// null with one.
VkShaderModule shader_module(Vk_Renderer& r, const uint32_t* words, size_t bytes) {
    if (!words || bytes == 0) return VK_NULL_HANDLE;
    // Rounded up to whole words, the rest zero: 10 bytes take 3 words. codeSize below stays the
    // byte count given.
    std::vector<uint32_t> aligned((bytes + 3) / 4);
    std::memcpy(aligned.data(), words, bytes);
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = bytes;
    info.pCode = aligned.data();
    VkShaderModule m = VK_NULL_HANDLE;
    VkResult res = fn.CreateShaderModule(r.device, &info, nullptr, &m);
    if (res != VK_SUCCESS) {
        report_failure("vkCreateShaderModule", res);
        return VK_NULL_HANDLE;
    }
    return m;
}

// Builds one pipeline for the renderer's colour format, stencil format and sample count, so those
// must be set before pipelines_init. It takes no lock and stores nothing: the caller publishes the
// handle or destroys it. Null comes back for a missing shader, without a report, and for a driver
// failure.
VkPipeline make_pipeline(Vk_Renderer& r, VkShaderModule vs, VkShaderModule fs,
                         const VkVertexInputAttributeDescription* attrs, uint32_t attr_count,
                         const VkVertexInputBindingDescription* bindings, uint32_t binding_count,
                         bool color_writes, uint8_t blend, VkPipelineLayout layout) {
    if (!vs || !fs) return VK_NULL_HANDLE;
    Pipelines& p = r.pipelines;
    VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs;
    stages[1].pName = "main";
    VkPipelineVertexInputStateCreateInfo vi{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = binding_count;
    vi.pVertexBindingDescriptions = bindings;
    vi.vertexAttributeDescriptionCount = attr_count;
    vi.pVertexAttributeDescriptions = attrs;
    VkPipelineInputAssemblyStateCreateInfo ia{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are fixed here; the rectangles are dynamic and have to be set in the command
    // buffer before a draw.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // Must equal the sample count of the attachments drawn into, so a change of r.samples calls
    // for new pipelines.
    ms.rasterizationSamples = (VkSampleCountFlagBits)r.samples;
    VkPipelineDepthStencilStateCreateInfo ds{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // The depth test stays off from the zeroed struct. The stencil values below are placeholders,
    // since the test, its operations, masks and reference are all dynamic; one pipeline can thus
    // serve draws that write, test or ignore the stencil.
    ds.stencilTestEnable = VK_TRUE;
    VkStencilOpState keep{VK_STENCIL_OP_KEEP,
                          VK_STENCIL_OP_KEEP,
                          VK_STENCIL_OP_KEEP,
                          VK_COMPARE_OP_ALWAYS,
                          255,
                          255,
                          0};
    ds.front = ds.back = keep;
    VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT,
                            VK_DYNAMIC_STATE_SCISSOR,
                            VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                            VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                            VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                            VK_DYNAMIC_STATE_STENCIL_OP,
                            VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = (uint32_t)std::size(dyn);
    dy.pDynamicStates = dyn;
    // Premultiplied alpha by default; each blend mode changes its factors or operations.
    VkPipelineColorBlendAttachmentState a{};
    a.blendEnable = VK_TRUE;
    a.srcColorBlendFactor = a.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    a.dstColorBlendFactor = a.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    a.colorBlendOp = a.alphaBlendOp = VK_BLEND_OP_ADD;
    // These numbers are the callers' blend values, and one without a case keeps plain source-over.
    // Result = source x source factor + backdrop x backdrop factor, on premultiplied colours.
    switch (blend) {
    // Multiply: an opaque 0.5 over 0.8 gives 0.5 x 0.8 + 0.8 x 0 = 0.4. Under a partly clear
    // source the 1 - alpha factor keeps the rest of the backdrop.
    case 1: a.srcColorBlendFactor = VK_BLEND_FACTOR_DST_COLOR; break;
    // Screen: 0.5 over 0.5 gives 0.5 + 0.5 x (1 - 0.5) = 0.75.
    case 2: a.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR; break;
    // Vulkan ignores the factors for MIN and MAX, so the colours are compared as they are,
    // premultiplied; alpha is still added as in source-over.
    case 3: a.colorBlendOp = VK_BLEND_OP_MIN; break;
    case 4: a.colorBlendOp = VK_BLEND_OP_MAX; break;
    // The source replaces colour and alpha alike, and the backdrop counts for nothing.
    case 5: a.dstColorBlendFactor = a.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO; break;
    case 6:
        // The source's colour is dropped and its alpha scales what is there: alpha 0.25 turns a
        // backdrop of 0.8 into 0.2. pipeline_fx lets this one through for images only.
        a.srcColorBlendFactor = a.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        a.dstColorBlendFactor = a.dstAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        break;
    case blend_multiply_colour:
    case blend_darken_colour:
        if (blend == blend_multiply_colour) a.srcColorBlendFactor = VK_BLEND_FACTOR_DST_COLOR;
        else a.colorBlendOp = VK_BLEND_OP_MIN;
        // The backdrop's alpha is read again by the second pass.
        a.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        a.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        break;
    case blend_over_bare:
        // Colour goes only where the backdrop is not yet opaque: over alpha 0.25, a source of 0.8
        // on a colour of 0.1 gives 0.8 x 0.75 + 0.1 = 0.7, and over alpha 1 it adds nothing. Alpha
        // keeps the source-over factors.
        a.srcColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        a.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        break;
    default: break;
    }
    // With 0 the draw changes nothing but the stencil, which is what the Stencil material is for.
    a.colorWriteMask = color_writes ? 0xF : 0;
    VkPipelineColorBlendStateCreateInfo cb{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &a;
    VkFormat color_format = (VkFormat)p.surface_format;
    // Dynamic rendering: no render pass is named, so these formats must match those of the
    // attachments when drawing begins.
    VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    ri.colorAttachmentCount = 1;
    ri.pColorAttachmentFormats = &color_format;
    ri.depthAttachmentFormat = r.stencil_format;
    ri.stencilAttachmentFormat = r.stencil_format;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &ri;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vi;
    info.pInputAssemblyState = &ia;
    info.pViewportState = &vp;
    info.pRasterizationState = &rs;
    info.pMultisampleState = &ms;
    info.pDepthStencilState = &ds;
    info.pColorBlendState = &cb;
    info.pDynamicState = &dy;
    // Null picks the layout with one sampled image; effect programs marked as scenes pass
    // scene_layout instead.
    info.layout = layout ? layout : p.pipeline_layout;
    VkPipeline out = VK_NULL_HANDLE;
    // p.cache may be null, which Vulkan allows; the build then goes without a cache.
    VkResult res = fn.CreateGraphicsPipelines(r.device, p.cache, 1, &info, nullptr, &out);
    if (res != VK_SUCCESS) {
        check_lost(r, res);
        report_failure("vkCreateGraphicsPipelines", res);
        return VK_NULL_HANDLE;
    }
    return out;
}

// Fills r.pipelines from a renderer whose device, properties and formats are ready. False means a
// layout or a start pipeline could not be made; what was made by then stays in the record for
// pipelines_destroy, which skips null handles. An empty cache_path means no cache file.
bool pipelines_init(Vk_Renderer& r, const std::string& cache_path) {
    Pipelines& p = r.pipelines;
    p.renderer = &r;
    p.cache_path = cache_path;
    std::string cached;
    if (!cache_path.empty()) {
        auto read = base::read_file(cache_path, cache_file_max);
        if (read && cache_file_check(read.value(), r.properties)) cached = read.value();
    }
    VkPipelineCacheCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    ci.initialDataSize = cached.size();
    ci.pInitialData = cached.empty() ? nullptr : cached.data();
    if (fn.CreatePipelineCache(r.device, &ci, nullptr, &p.cache) != VK_SUCCESS) {
        // The driver may refuse data that passed the header check, so a second try starts empty.
        // Clearing the string also makes cache_size 0 below, so the refused file is replaced at
        // the next save.
        cached.clear();
        ci.initialDataSize = 0;
        ci.pInitialData = nullptr;
        if (fn.CreatePipelineCache(r.device, &ci, nullptr, &p.cache) != VK_SUCCESS)
            p.cache = VK_NULL_HANDLE;
    }
    // One image with its sampler, seen by the fragment stage; materials and effects that are not
    // scenes share this set layout.
    VkDescriptorSetLayoutBinding one{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                     VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo sl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    sl.bindingCount = 1;
    sl.pBindings = &one;
    VkResult res = fn.CreateDescriptorSetLayout(r.device, &sl, nullptr, &p.set_layout);
    if (res != VK_SUCCESS) {
        report_failure("descriptor set layout", res);
        p.set_layout = VK_NULL_HANDLE;
        return false;
    }
    // 128 bytes is the least that Vulkan promises on every device, so growing this range would
    // need a check of the device's limit.
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128};
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &p.set_layout;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &push;
    res = fn.CreatePipelineLayout(r.device, &pl, nullptr, &p.pipeline_layout);
    if (res != VK_SUCCESS) {
        report_failure("pipeline layout", res);
        p.pipeline_layout = VK_NULL_HANDLE;
        return false;
    }
    p.sampler = make_sampler(r, true, false);
    p.sampler_nomip = make_sampler(r, false, false);
    p.sampler_repeat = make_sampler(r, true, true);
    // A uniform block whose offset is given when the set is bound, and an array of 16 images. Only
    // the set layout changes below: the push constants stay the same for both pipeline layouts.
    VkDescriptorSetLayoutBinding scene[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    sl.bindingCount = 2;
    sl.pBindings = scene;
    res = fn.CreateDescriptorSetLayout(r.device, &sl, nullptr, &p.scene_set_layout);
    if (res != VK_SUCCESS) {
        report_failure("scene set layout", res);
        p.scene_set_layout = VK_NULL_HANDLE;
        return false;
    }
    pl.pSetLayouts = &p.scene_set_layout;
    res = fn.CreatePipelineLayout(r.device, &pl, nullptr, &p.scene_layout);
    if (res != VK_SUCCESS) {
        report_failure("scene pipeline layout", res);
        p.scene_layout = VK_NULL_HANDLE;
        return false;
    }

    // Keeps each module it makes for pipelines_destroy; the handles in the materials and fx_vs are
    // borrowed from that list.
    auto module = [&](Program prog) {
        VkShaderModule m = shader_module(r, prog.words, prog.bytes);
        if (m) p.modules.push_back(m);
        return m;
    };
#ifdef KIVO_SPIRV_BUILT
    VkShaderModule plain = module(KIVO_PROGRAM(spv_plain_vert));
    VkShaderModule flat = module(KIVO_PROGRAM(spv_flat_frag));
    VkShaderModule gradient = module(KIVO_PROGRAM(spv_gradient_frag));
    VkShaderModule glyph_vs = module(KIVO_PROGRAM(spv_glyph_vert));
    VkShaderModule glyph_fs = module(KIVO_PROGRAM(spv_glyph_frag));
    VkShaderModule image_vs = module(KIVO_PROGRAM(spv_image_vert));
    VkShaderModule image_fs = module(KIVO_PROGRAM(spv_image_frag));
    VkShaderModule mesh_vs = module(KIVO_PROGRAM(spv_mesh_vert));
    VkShaderModule mesh_fs = module(KIVO_PROGRAM(spv_mesh_frag));
    VkShaderModule layer_vs = module(KIVO_PROGRAM(spv_layer_vert));
    p.fx_vs = module(KIVO_PROGRAM(spv_fx_vert));
#else
    VkShaderModule plain = VK_NULL_HANDLE, flat = VK_NULL_HANDLE, gradient = VK_NULL_HANDLE,
                   glyph_vs = VK_NULL_HANDLE, glyph_fs = VK_NULL_HANDLE, image_vs = VK_NULL_HANDLE,
                   image_fs = VK_NULL_HANDLE, mesh_vs = VK_NULL_HANDLE, mesh_fs = VK_NULL_HANDLE,
                   layer_vs = VK_NULL_HANDLE;
    (void)module;
#endif
    // Same shaders as Solid; the difference is that pipeline_page turns colour writes off for
    // Stencil.
    p.materials[(int)Material::Stencil] = {plain, flat, plain_attrs, 1, &plain_binding, 1};
    p.materials[(int)Material::Solid] = {plain, flat, plain_attrs, 1, &plain_binding, 1};
    p.materials[(int)Material::Gradient] = {plain, gradient, plain_attrs, 1, &plain_binding, 1};
    p.materials[(int)Material::Glyph] = {glyph_vs, glyph_fs, glyph_attrs, 3, &glyph_binding, 1};
    p.materials[(int)Material::Image] = {image_vs, image_fs, image_attrs, 2, &image_binding, 1};
    p.materials[(int)Material::Mesh] = {mesh_vs, mesh_fs, mesh_attrs, 2, &mesh_binding, 1};
    // No vertex buffer: the vertex shader gets no attributes. The fragment shader is the one for
    // images.
    p.materials[(int)Material::Layer] = {layer_vs, image_fs, nullptr, 0, nullptr, 0};

    // Builders: the processors this thread may use, less one, between 1 and 8.
    const int64_t cpus = std::max(base::cpus_allowed(), 1);
    // With four start materials, 1 processor gives 1 builder, 3 give 2, and 16 give 4. This thread
    // is one of them, so the loop below starts at 1.
    int64_t builders =
        std::clamp<int64_t>(std::min<int64_t>(cpus - 1, (int64_t)std::size(start_materials)), 1, 8);
    Build_Work work{&r};
    std::vector<spawn::Thread*> threads;
    for (int64_t i = 1; i < builders; ++i)
        if (spawn::Thread* t = spawn::rec_new(&work, [](void* d) {
                pthread_setname_np(pthread_self(), "pipeline build");
                build_jobs(d);
            }))
            threads.push_back(t);
    build_jobs(&work);
    // Every join comes before the slots are read, so a null found below is a failed build and not
    // one still running.
    for (spawn::Thread* t : threads) spawn::thread_join(t);
    for (Material m : start_materials)
        if (!p.pipelines[(int)m][0].load()) return false;
    // The size loaded from the file, against which pipelines_cache_save judges whether the cache
    // has grown.
    p.cache_size = (int64_t)cached.size();
    pipelines_cache_save(r);
    // Effects: built in the background from now on, those registered already at once.
    {
        std::lock_guard hold(g_fx_lock);
        // Takes the first free place, and only now that the layouts and modules the builders read
        // are in place.
        for (Pipelines*& slot : g_fx_renderers)
            if (!slot) {
                slot = &p;
                break;
            }
    }
    program_made = fx_builds_start;
    // Called after the guard above is gone, because it takes g_fx_lock itself and a std::mutex
    // cannot be locked twice by one thread.
    fx_builds_start(0);
    return true;
}

namespace {

// The shared vertex module and the slot's fragment module, made when missing (under the lock).
bool program_modules(Vk_Renderer& r, const Program_Slot& program, int slot) {
    Pipelines& p = r.pipelines;
    // Made once per slot, so the Normal and Screen pipelines share one module, whichever thread
    // comes first.
    if (!p.fx_fs[slot]) {
        p.fx_fs[slot] =
            shader_module(r, program.spirv.data(), program.spirv.size() * sizeof(uint32_t));
        if (p.fx_fs[slot]) p.modules.push_back(p.fx_fs[slot]);
    }
    return p.fx_vs && p.fx_fs[slot];
}

// Needs program_modules to have succeeded for the slot. It can run without the lock, as the
// modules stay unchanged until pipelines_destroy, which joins the builders first.
VkPipeline program_make(Vk_Renderer& r, const Program_Slot& program, int slot, uint8_t blend) {
    Pipelines& p = r.pipelines;
    const Material_Desc& mesh = p.materials[(int)Material::Mesh];
    return make_pipeline(r, p.fx_vs, p.fx_fs[slot], mesh.attrs, mesh.attr_count, mesh.bindings,
                         mesh.binding_count, true, blend,
                         program.scene ? p.scene_layout : p.pipeline_layout);
}

// Publishes a pipeline made for the slot, unless another was stored meanwhile (a builder's, or
// that of a draw that could not wait): this one, never used, goes then.
VkPipeline program_publish(Vk_Renderer& r, int slot, uint8_t variant, VkPipeline made) {
    VkPipeline none = VK_NULL_HANDLE;
    // Nothing was made here, but another thread may have succeeded, so its pipeline, if there is
    // one, is the answer.
    if (!made) return r.pipelines.fx[slot][variant].load();
    // If the slot is taken, the exchange writes the stored handle into `none`, which is then
    // returned: the caller gets the winner's pipeline, not null.
    if (r.pipelines.fx[slot][variant].compare_exchange_strong(none, made)) return made;
    fn.DestroyPipeline(r.device, made, nullptr);
    return none;
}

// A program's pipelines are its Normal and Screen ones: Screen asked for, Screen; any other
// blend, Normal. Built here when its builder has not made it yet.
VkPipeline program_pipeline(Vk_Renderer& r, int slot, uint8_t blend) {
    Pipelines& p = r.pipelines;
    // Slots count from 1, so slot 0 means no program.
    if (slot < 1 || slot > program_slots) return VK_NULL_HANDLE;
    const uint8_t variant = blend == (uint8_t)GPU_Blend::Screen ? blend : 0;
    if (VkPipeline got = p.fx[slot][variant].load()) return got;
    // A failed slot (refused by KL_FX_REFUSE, or a build that failed) is not built again.
    Program_Slot* program = program_slot(slot);
    if (!program || program->failed.load()) return VK_NULL_HANDLE;
    std::lock_guard hold(p.lock);
    // Looked up again under the lock: another draw may have built it while this one waited.
    if (VkPipeline got = p.fx[slot][variant].load()) return got;
    VkPipeline made =
        program_modules(r, *program, slot) ? program_make(r, *program, slot, variant) : nullptr;
    // A program that does not build is not built in the background again; the views stop
    // queueing it.
    if (!made) pixel_mark_failed(slot);
    // Its builder may have published its own meanwhile (builders do not take the lock).
    return program_publish(r, slot, variant, made);
}

} // namespace

// The way in for effects as well as materials. It accepts only blends below blend_count, so the
// extra page passes are reached through pipeline_page alone. Null means there is nothing to draw
// with.
VkPipeline pipeline_fx(Vk_Renderer& r, Material m, uint8_t blend, int slot) {
    if ((int)m >= material_count || blend >= blend_count) return VK_NULL_HANDLE;
    if (m == Material::Effect) return program_pipeline(r, slot, blend);
    if (m != Material::Image && blend == 6) blend = 0;
    return pipeline_page(r, m, blend);
}

// Gives a material's pipeline, built on first use. Blends below blend_count lie in `pipelines`,
// later ones in `page_passes` from column 0, so blend_count itself is column 0 there. The first
// load needs no lock; the second, under it, stops two threads from building the same one. A failed
// build leaves the slot null.
VkPipeline pipeline_page(Vk_Renderer& r, Material m, uint8_t blend) {
    Pipelines& p = r.pipelines;
    if ((int)m >= material_count || m == Material::Effect || blend >= page_blend_count)
        return VK_NULL_HANDLE;
    std::atomic<VkPipeline>& slot = blend < blend_count
                                        ? p.pipelines[(int)m][blend]
                                        : p.page_passes[(int)m][blend - blend_count];
    if (VkPipeline got = slot.load()) return got;
    std::lock_guard hold(p.lock);
    if (VkPipeline got = slot.load()) return got;
    const Material_Desc& d = p.materials[(int)m];
    VkPipeline made =
        make_pipeline(r, d.vs, d.fs, d.attrs, d.attr_count, d.bindings, d.binding_count,
                      m != Material::Stencil, blend, p.pipeline_layout);
    slot.store(made);
    return made;
}

namespace {

// Body of a builder thread: makes the slot's Normal pipeline and then its Screen one, each
// published as soon as it is ready, so draws can use the first while the second compiles.
void fx_make_work(void* data) {
    auto& job = *static_cast<Fx_Job*>(data);
    pthread_setname_np(pthread_self(), "effect build");
    if (const char* d = std::getenv("KL_FX_COMPILE_DELAY_MS"); d && std::atoi(d) >= 1) {
        // Milliseconds split into seconds and nanoseconds: 1500 gives 1 s and 500,000,000 ns.
        // nanosleep writes back the time left, so a signal does not shorten the wait.
        timespec left{std::atoi(d) / 1000, (long)(std::atoi(d) % 1000) * 1'000'000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    }
    Vk_Renderer& r = *job.pipelines->renderer;
    Pipelines& p = r.pipelines;
    const int slot = job.slot;
    const Program_Slot* program = program_slot(slot);
    bool modules = false;
    if (program) {
        // program_modules changes fx_fs and the modules list, which draws may be changing too.
        std::lock_guard hold(p.lock);
        modules = program_modules(r, *program, slot);
    }
    // Built outside the lock (pipeline creation in one cache is safe from several threads), so
    // a frame's own builds and the other programs' builders never wait for this one.
    VkPipeline normal = VK_NULL_HANDLE, screen = VK_NULL_HANDLE;
    if (modules) normal = program_publish(r, slot, 0, program_make(r, *program, slot, 0));
    if (normal)
        screen = program_publish(r, slot, (uint8_t)GPU_Blend::Screen,
                                 program_make(r, *program, slot, (uint8_t)GPU_Blend::Screen));
    // Screen is tried only after Normal, so a null here covers the failure of either, and of the
    // modules.
    if (program && !screen) pixel_mark_failed(slot);
    // Answers the +1 of fx_start_one and must be reached on every path, or the slot would count as
    // building for ever.
    pixel_building_add(slot, -1);
}

// Under g_fx_lock.
void fx_start_one(Pipelines& p, int slot) {
    Program_Slot* s = program_slot(slot);
    if (!s || s->failed.load() || p.fx_threads[slot] || p.fx[slot][0].load()) return;
    // Raised before the thread exists, since a quick builder could otherwise lower the count
    // first.
    pixel_building_add(slot, 1);
    // The job is kept in Pipelines and not on the stack, because the thread reads it after this
    // call has returned.
    p.fx_jobs[slot] = {&p, (uint16_t)slot};
    p.fx_threads[slot] = spawn::rec_new(&p.fx_jobs[slot], fx_make_work);
    if (!p.fx_threads[slot]) pixel_building_add(slot, -1); // built on first use instead
}

} // namespace

// A slot above 0 starts that program's builder on every renderer in the table; 0 goes through all
// programs so far. Calling it again does no harm, as fx_start_one passes over slots already dealt
// with.
void fx_builds_start(int slot) {
    std::lock_guard hold(g_fx_lock);
    for (Pipelines* p : g_fx_renderers) {
        if (!p) continue;
        if (slot > 0) fx_start_one(*p, slot);
        else
            for (int s = 1; s <= program_count(); ++s) fx_start_one(*p, s);
    }
}

// Writes the cache file if the data's size differs from that last loaded or saved. True also
// covers having nothing to write: no path, no cache, no data or the same size. False means the
// data could not be fetched or written.
bool pipelines_cache_save(Vk_Renderer& r) {
    Pipelines& p = r.pipelines;
    if (p.cache_path.empty() || !p.cache) return true;
    size_t size = 0;
    if (fn.GetPipelineCacheData(r.device, p.cache, &size, nullptr) != VK_SUCCESS || size == 0 ||
        (int64_t)size == p.cache_size)
        return true;
    std::string data(size, '\0');
    // If the cache grew between the two calls, Vulkan answers VK_INCOMPLETE, which counts as a
    // failure here, so a partial cache is not written.
    if (fn.GetPipelineCacheData(r.device, p.cache, &size, data.data()) != VK_SUCCESS) return false;
    // The second call sets size to the bytes really written, which may be fewer than were asked
    // for.
    data.resize(size);
    if (!base::write_file_atomic(p.cache_path, data, 0644)) return false;
    // Changed only after a good write, so a failed one is tried again at the next save.
    p.cache_size = (int64_t)size;
    return true;
}

// Undoes pipelines_init, even one that stopped half way. The caller must see to it that the GPU
// has finished with these pipelines, as Vulkan requires before they are destroyed. The handles are
// cleared, so a second call finds nothing to free.
void pipelines_destroy(Vk_Renderer& r) {
    Pipelines& p = r.pipelines;
    {
        // No builder starts on this renderer any more; those running end first.
        std::lock_guard hold(g_fx_lock);
        for (Pipelines*& slot : g_fx_renderers)
            if (slot == &p) slot = nullptr;
    }
    // Joined before anything is freed, because builders use the device, the cache, the layouts and
    // the modules.
    for (spawn::Thread*& t : p.fx_threads)
        if (t) {
            spawn::thread_join(t);
            t = nullptr;
        }
    if (!r.device) return;
    // After the joins, so that what the builders compiled is in the file, and before the cache is
    // destroyed below.
    pipelines_cache_save(r);
    for (auto& row : p.pipelines)
        for (auto& pipe : row)
            if (VkPipeline got = pipe.exchange(VK_NULL_HANDLE))
                fn.DestroyPipeline(r.device, got, nullptr);
    for (auto& row : p.page_passes)
        for (auto& pipe : row)
            if (VkPipeline got = pipe.exchange(VK_NULL_HANDLE))
                fn.DestroyPipeline(r.device, got, nullptr);
    for (auto& row : p.fx)
        for (auto& pipe : row)
            if (VkPipeline got = pipe.exchange(VK_NULL_HANDLE))
                fn.DestroyPipeline(r.device, got, nullptr);
    // This list owns the effect modules too; fx_vs and fx_fs are therefore only set to null, as
    // destroying them again would free them twice.
    for (VkShaderModule m : p.modules) fn.DestroyShaderModule(r.device, m, nullptr);
    p.modules.clear();
    p.fx_vs = VK_NULL_HANDLE;
    for (VkShaderModule& m : p.fx_fs) m = VK_NULL_HANDLE;
    for (auto& m : p.materials) m = {};
    if (p.sampler) fn.DestroySampler(r.device, p.sampler, nullptr);
    if (p.sampler_nomip) fn.DestroySampler(r.device, p.sampler_nomip, nullptr);
    if (p.sampler_repeat) fn.DestroySampler(r.device, p.sampler_repeat, nullptr);
    if (p.scene_layout) fn.DestroyPipelineLayout(r.device, p.scene_layout, nullptr);
    if (p.scene_set_layout) fn.DestroyDescriptorSetLayout(r.device, p.scene_set_layout, nullptr);
    if (p.pipeline_layout) fn.DestroyPipelineLayout(r.device, p.pipeline_layout, nullptr);
    if (p.set_layout) fn.DestroyDescriptorSetLayout(r.device, p.set_layout, nullptr);
    if (p.cache) fn.DestroyPipelineCache(r.device, p.cache, nullptr);
    p.sampler = p.sampler_nomip = p.sampler_repeat = VK_NULL_HANDLE;
    p.scene_layout = p.pipeline_layout = VK_NULL_HANDLE;
    p.scene_set_layout = p.set_layout = VK_NULL_HANDLE;
    p.cache = VK_NULL_HANDLE;
}

} // namespace render::vk
