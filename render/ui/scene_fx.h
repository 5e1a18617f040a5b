// Scene programs: Pixel programs whose every pixel is a ray of one camera spanning the whole
// desktop, reading a block of up to 256 vec4 (slots 0 to 5 the shared camera, the rest each
// program's own) and 16 images. This is the block's shared layout, what a scene twin reads
// through (Scene_Env, scn_v, scn_linear), the sample spacing the CPU renderer draws scenes at,
// and ui_scene, which queues a scene's rectangles with its values in the draw list's scene data.
// Entry points: ui_scene, scn_v, scn_linear, scene_spacing. Covered by
// render/ui/test/pixel_fx_test.cpp; drawn by render/soft/scene_soft.cpp, render/vk/scene.cpp and
// render/gl/draw.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "render/ui/pixel_fx.h"

namespace render {

struct Soft_Texture;

inline constexpr int scene_block_max = 256; // vec4 values of one block
inline constexpr int scene_image_count = 16;

// The slots every scene program reads alike.
inline constexpr int scene_cam_pos = 0;   // position; w exposure (0 reads as 1)
inline constexpr int scene_cam_right = 1; // unit vector to screen right; w tan(half vertical fov)
inline constexpr int scene_cam_up = 2;    // unit vector to screen up; w time in seconds
inline constexpr int scene_cam_fwd = 3;   // where the camera looks; w flags (bit 1: still)
inline constexpr int scene_desk = 4;      // the whole desktop: x, y, width, height
inline constexpr int scene_view = 5; // this region's top left on the desktop, framebuffer scale

// What a scene twin reads besides its pixel: the block (256 values) and the images (16, null
// for an empty slot), as the CPU renderer hands them over.
struct Scene_Env {
    const UI_Vec4* block = nullptr;
    Soft_Texture* const* images = nullptr;
};

// The block's k-th value (k a whole number as a float, clamped to 0..255, as the GPU reads it).
UI_Vec4 scn_v(const Scene_Env& env, float k);
// sRGB to linear light by the polynomial the shaders use.
float scn_linear(float c);

// Queues a scene program's rectangles with its values: the values of the list's last block are
// shared when they are the same, else appended. False, with nothing queued, for a slot that is
// not a usable scene program.
bool ui_scene(UI_Batch& b, Pixel_Block block, const UI_Vec4* values, int64_t count,
              std::span<const Fx_Rect> rects);

// The spacing in pixels of the grid the CPU renderer evaluates a scene region on: about 300000
// evaluations at most, the spacing capped at 8; 1 (every pixel) at full quality.
int64_t scene_spacing(float width, float height, bool full_quality);

} // namespace render
