// Document pages on the Vulkan back end: a prepared page's images and its gradients' ramps as
// GPU textures, each sampled through a descriptor set of its own from the page-image pool
// (taken and given back under that pool's lock), freed with the page once no frame uses them;
// and the page's display list drawn as the CPU renderer draws it: the paper, rectangles, path
// fills (non-zero and even-odd, through the stencil's low bits), stroke triangles, axial and
// two-circle radial gradients over shapes and rectangles, Gouraud meshes alone and inside
// shapes, glyph runs from the glyph atlas, page images, clip chains (each node's paths meeting
// in the stencil's top bit, their rectangles and the command's own as the scissor), every blend
// mode, and nested groups drawn into layers of their own rectangles and laid back with their
// blend, opacity, clip and knockout, all under the page colour theme.
// Entry points: page_images_make, page_set_free, page_vk_destroy, page_offscreen_draw.
// Covered by render/vk/test/page_test.cpp (against the CPU renderer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/soft/page.h"
#include "render/vk/draw.h"

namespace render::vk {

// The Vulkan side of one prepared page (the display list and the CPU images are its Page_GPU).
struct Page_Vk {
    std::vector<Texture> images;             // one per page image; no image: it is missing
    std::vector<VkDescriptorSet> image_sets; // one per image, from the page-image pool
    Texture ramps;                           // 256 x one row a gradient, straight colours
    VkDescriptorSet ramp_set = VK_NULL_HANDLE;
};

// The page's images and gradient ramps copied to the GPU, each with its set. An image without
// CPU pixels, one the device cannot hold, or one whose set the pool cannot give stays missing
// (nothing of it is sampled); without ramps no gradient is drawn. `out` is replaced.
void page_images_make(Vk_Renderer& r, const Page_GPU& page, Page_Vk& out);
// Gives a set back to the page-image pool under its lock and lowers the count of live sets;
// nothing for a null set.
void page_set_free(Vk_Renderer& r, VkDescriptorSet set);
// Frees the page's images with their sets, once no frame uses them; the record is left empty.
void page_vk_destroy(Vk_Renderer& r, Page_Vk& page);

// Draws the page as `view` shows it into the target over `clear` (premultiplied 0xAARRGGBB),
// waits, and gives its pixels, top row first; glyph runs sample the atlas pages of `atlases`,
// copied to the GPU through `cache`. False with the reason when the device failed.
bool page_offscreen_draw(Vk_Renderer& r, Offscreen& target, const Page_GPU& page,
                         const Page_Vk& gpu, const Page_View& view, uint32_t clear,
                         const Atlas_Entry* atlases, int64_t atlas_count, Texture_Cache& cache,
                         std::vector<uint32_t>& pixels, std::string& why);

} // namespace render::vk
