// What the Vulkan back end draws with: descriptor set and pipeline layouts, samplers, shader
// modules from the SPIR-V built with the program, one pipeline per material and blend (the four
// every frame needs built at start on worker threads, the rest on first use), and the pipeline
// cache kept in "pipelines.bin".
// Entry points: pipelines_init, pipeline_fx, fx_builds_start, make_pipeline,
// pipelines_cache_save, pipelines_destroy, cache_file_check, shader_module. Covered by
// render/vk/test/vk_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <vulkan/vulkan.h>

#include "render/ui/pixel_fx.h"

namespace spawn {
struct Thread;
}

namespace render::vk {

enum class Material : uint8_t {
    Stencil = 0,
    Solid = 1,
    Gradient = 2,
    Glyph = 3,
    Image = 4,
    Mesh = 5,
    Layer = 6,
    Effect = 7
};
inline constexpr int material_count = 8;
inline constexpr int blend_count = 7;

// The blends of a page command drawn in two passes, beyond the GPU_Blend values. The CPU
// renderer's Multiply and Darken add the source where the backdrop is bare, (1 - Da) S, a term
// no fixed-function blend has beside theirs: the first pass blends the colour with the alpha
// kept, the second adds that term and the alpha.
inline constexpr uint8_t blend_multiply_colour = 7; // S D + (1 - Sa) D; alpha kept
inline constexpr uint8_t blend_darken_colour = 8;   // min(S, D); alpha kept
inline constexpr uint8_t blend_over_bare = 9;       // (1 - Da) S + D; Sa + (1 - Sa) Da
inline constexpr int page_blend_count = 10;

// The push block every program reads ("PC"): eight vectors of four floats.
struct Push_Block {
    float view0[4], view1[4], color[4], p0[4], p1[4], p2[4], p3[4], p4[4];
};
static_assert(sizeof(Push_Block) == 128);

struct Material_Desc {
    VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
    const VkVertexInputAttributeDescription* attrs = nullptr;
    uint32_t attr_count = 0;
    const VkVertexInputBindingDescription* bindings = nullptr;
    uint32_t binding_count = 0;
};

struct Vk_Renderer;
struct Pipelines;

// The argument of a background effect build.
struct Fx_Job {
    Pipelines* pipelines = nullptr;
    uint16_t slot = 0;
};

struct Pipelines {
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    std::atomic<VkPipeline> pipelines[material_count][blend_count] = {};
    // The page drawing's pass blends (blend_multiply_colour and on), made on first use.
    std::atomic<VkPipeline> page_passes[material_count][page_blend_count - blend_count] = {};
    uint32_t surface_format = 44; // B8G8R8A8_UNORM
    VkSampler sampler = VK_NULL_HANDLE;
    VkSampler sampler_nomip = VK_NULL_HANDLE;
    VkDescriptorSetLayout scene_set_layout = VK_NULL_HANDLE;
    VkPipelineLayout scene_layout = VK_NULL_HANDLE;
    VkSampler sampler_repeat = VK_NULL_HANDLE;
    std::vector<VkShaderModule> modules;
    VkPipelineCache cache = VK_NULL_HANDLE;
    Material_Desc materials[material_count];
    std::mutex lock;
    Vk_Renderer* renderer = nullptr;
    std::string cache_path; // empty: no cache file
    int64_t cache_size = 0; // bytes last read or written
    // Pixel and scene programs: the shared vertex program, each slot's fragment module and its
    // pipeline for each blend (scene programs' with the scene layout), made by the slot's
    // background builder (Normal and Screen) or when first drawn.
    VkShaderModule fx_vs = VK_NULL_HANDLE;
    VkShaderModule fx_fs[program_slots + 1] = {};
    std::atomic<VkPipeline> fx[program_slots + 1][blend_count] = {};
    // Each slot's background builder (at most one per renderer) and its argument.
    spawn::Thread* fx_threads[program_slots + 1] = {};
    Fx_Job fx_jobs[program_slots + 1];
};

// Renderers whose program pipelines are built in the background as slots are made.
inline constexpr int fx_renderers_max = 4;

// Whether the SPIR-V of the programs was built with this program (the build needs
// glslangValidator and spirv-val).
bool shaders_built();

// The cache file's bytes when they can seed this device's cache: at least the 32-byte header,
// whose length field lies within the file, version one, and the device's vendor, device and
// cache identity. Anything else is refused (the cache then starts empty).
bool cache_file_check(std::string_view bytes, const VkPhysicalDeviceProperties& device);
// The largest cache file read.
inline constexpr size_t cache_file_max = 64u << 20;

VkShaderModule shader_module(Vk_Renderer& r, const uint32_t* words, size_t bytes);
VkPipeline make_pipeline(Vk_Renderer& r, VkShaderModule vs, VkShaderModule fs,
                         const VkVertexInputAttributeDescription* attrs, uint32_t attr_count,
                         const VkVertexInputBindingDescription* bindings, uint32_t binding_count,
                         bool color_writes, uint8_t blend, VkPipelineLayout layout);
// Reads the cache at `cache_path` (may be empty), makes layouts, samplers, modules and the four
// start pipelines, and saves the cache. False when a required object is missing.
bool pipelines_init(Vk_Renderer& r, const std::string& cache_path);
// The pipeline of a material and blend, built on first use; for Material::Effect the pipeline of
// program `slot` for the blend, from the slot's SPIR-V. Null when it cannot be had: a failed
// slot, or a build that fails (which marks the slot failed).
VkPipeline pipeline_fx(Vk_Renderer& r, Material m, uint8_t blend, int slot = 0);
// The same for a document page's drawing, whose every material takes the Mask blend (the
// destination kept by the source's alpha), as the CPU renderer's page commands do, and the pass
// blends from blend_multiply_colour on.
VkPipeline pipeline_page(Vk_Renderer& r, Material m, uint8_t blend);
// Starts the background builders of `slot` (0: every slot made) on every renderer that builds
// programs: one thread per slot and renderer for a slot that is not failed (KL_FX_REFUSE) and
// not built yet, counted in the slot's `building` until it ends. KL_FX_COMPILE_DELAY_MS delays
// each build (tests: a draw before it ends builds the pipeline itself).
void fx_builds_start(int slot);
// Writes the cache (through a temporary file and a rename) when its size changed.
bool pipelines_cache_save(Vk_Renderer& r);
void pipelines_destroy(Vk_Renderer& r);

} // namespace render::vk
