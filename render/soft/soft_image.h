// Image patches on the CPU: a texture mapped onto a parallelogram with analytic or accumulated
// edge coverage, mip levels chosen by scale, four taps when shrunk, sharpening when enlarged,
// the page theme, the print-preview ink and an opacity; an exact row copy for images at their
// own size on whole pixels. Entry points: image_draw, image_sample, image_sample_level.
// Covered by render/soft/test/soft_image_test.cpp.
#pragma once

#include <cstdint>

#include "render/soft/soft.h"
#include "render/soft/soft_glyph.h"
#include "render/soft/soft_pixels.h"

namespace render {

struct Image_Options {
    bool tinted;      // the image's alpha masks the tint colour
    bool themed;      // colours follow the page theme like vector art
    bool photo;       // colours follow the page theme as a photograph
    bool crisp;       // enlarged images get pixel-snapped texel edges
    bool supersample; // shrunk images take four taps
    bool sharpen;     // enlarged images are sharpened
    Color4 tint;      // premultiplied; its alpha is the opacity
    const Page_Theme* theme;
    uint8_t ink;
    uint8_t blend;
};

// corners 0, 1, 2 and 5 of the patch; coords the texture coordinates at corners 0, 1 and 5.
void image_draw(const Pixel_Target& target, Pixel_Rect clip, const Vec2 corners[4],
                const Vec2 coords[3], const Soft_Texture& texture, const Image_Options& options,
                Soft_Scratch& scratch, const Clip_Mask& mask);
Color4 image_sample(const Soft_Texture& texture, float u, float v, float lod);
Color4 image_sample_level(const Soft_Level& level, float u, float v);

} // namespace render
