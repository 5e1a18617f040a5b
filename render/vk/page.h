// Document pages on the Vulkan back end: a prepared page's images as GPU textures, each
// sampled through a descriptor set of its own from the page-image pool (taken and given back
// under that pool's lock), freed with the page once no frame uses it; and the page's display
// list drawn into an offscreen target: the paper, rectangles, path fills (non-zero and
// even-odd, through the stencil), stroke triangles, Gouraud meshes and page images, under the
// page colour theme. What the CPU renderer alone draws of a page so far (gradients, glyph
// runs, groups, clip chains, blend modes other than Normal) makes the draw answer why, with
// nothing drawn.
// Entry points: page_images_make, page_set_free, page_vk_destroy, page_vk_unsupported,
// page_offscreen_draw. Covered by render/vk/test/page_test.cpp (against the CPU renderer).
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
};

// The page's images copied to the GPU (their uploads in the upload command buffer), each with
// its set. An image without CPU pixels, one the device cannot hold, or one whose set the pool
// cannot give stays missing (nothing of it is sampled). `out` is replaced.
void page_images_make(Vk_Renderer& r, const Page_GPU& page, Page_Vk& out);
// Gives a set back to the page-image pool under its lock and lowers the count of live sets;
// nothing for a null set.
void page_set_free(Vk_Renderer& r, VkDescriptorSet set);
// Frees the page's images with their sets, once no frame uses them; the record is left empty.
void page_vk_destroy(Vk_Renderer& r, Page_Vk& page);

// Why the page cannot be drawn on this back end yet ("" when it can): the first command of a
// kind, blend or clip it does not draw.
std::string page_vk_unsupported(const Page_GPU& page);
// Draws the page as `view` shows it into the target over `clear` (premultiplied 0xAARRGGBB),
// waits, and gives its pixels, top row first. False with the reason when the page holds what
// is not drawn here (nothing is drawn then) or the device failed.
bool page_offscreen_draw(Vk_Renderer& r, Offscreen& target, const Page_GPU& page,
                         const Page_Vk& gpu, const Page_View& view, uint32_t clear,
                         std::vector<uint32_t>& pixels, std::string& why);

} // namespace render::vk
