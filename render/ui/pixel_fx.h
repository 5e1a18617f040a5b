// Pixel programs as every renderer meets them: the process-wide table of program slots (1 to 32,
// each made once from a Program_Desc and never emptied, with its failed flag and its count of
// builds in flight), the input of one pixel (Fx_In, the same for the GPU body and its CPU twin),
// the 128-byte block a Pixel draw fills its push constants from, the OpenGL fragment text of a
// program, and ui_pixel, which queues a program's rectangles into a UI draw list, merging
// rectangles of equal blocks into one command. Scene programs add render/ui/scene_fx.h.
// Entry points: fx_make_start, program_slot, program_count, program_usable, pixel_building_add,
// pixel_mark_failed, fx_refused, fx_frag_source, fx_block, fx_in_at, pixel_block_equal, ui_pixel.
// Covered by render/ui/test/pixel_fx_test.cpp; the programs on the GPUs by
// render/gl/test/effects_test.cpp and render/vk/test/vk_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/ui/ui_draw.h"

namespace render {

// What a program's body is given for its pixel; the CPU twin receives the same record.
struct Fx_In {
    float pos[2];  // the pixel's centre relative to the region's top left, px
    float size[2]; // the region's width and height
    float radius, progress, amount, scale, flags;
    float color[4];
    float p0[4], p1[4], p2[4], p3[4];
};

// A scene program's pixel has the same inputs; its environment (the block and the images) is
// render/ui/scene_fx.h.
using Scene_In = Fx_In;
struct Scene_Env;

// CPU twins: the pixel's premultiplied RGBA.
using Pixel_Soft = void (*)(const Fx_In& in, float out[4]);
using Scene_Soft = void (*)(const Scene_In& in, const Scene_Env& env, float out[4]);
// A Pixel twin over `count` pixels of one row, for the CPU renderer: pixel k is `in` with pos.x
// = xs[k], its answer out[4k .. 4k + 3], the same floats the twin answers for it.
using Pixel_Soft_Row = void (*)(const Fx_In& in, const float* xs, int64_t count, float* out);

// What a program is made from. The body's entry point is fx_<name>.
struct Program_Desc {
    std::string_view name;
    std::span<const uint32_t> spirv; // the Vulkan fragment shader
    std::string_view glsl;           // the body, for OpenGL
    Pixel_Soft soft = nullptr;       // a Pixel program's CPU twin
    bool scene = false;
    Scene_Soft scene_soft = nullptr;   // a scene program's CPU twin
    Pixel_Soft_Row soft_row = nullptr; // the Pixel twin a row at a time, where it has one
};

// One slot of the table: a copy of its description and two flags of its own, which the main
// thread, the drawing thread and the pipeline builders change atomically and read unlocked.
struct Program_Slot {
    std::string name;
    std::vector<uint32_t> spirv;
    std::string glsl;
    Pixel_Soft soft = nullptr;
    bool scene = false;
    Scene_Soft scene_soft = nullptr;
    Pixel_Soft_Row soft_row = nullptr;
    std::atomic<uint8_t> failed{0};   // refused, failed to build, or lacks a twin; never cleared
    std::atomic<int32_t> building{0}; // builds in flight
};

inline constexpr int program_slots = 32;

// The slot of a program: the slot already holding a program of that name, else a new one (its
// description copied; failed from the start when KL_FX_REFUSE names it), after which the
// renderers' builders are told (program_made). 0 when all 32 slots are in use or the
// description lacks a name, its SPIR-V or its body.
uint16_t fx_make_start(const Program_Desc& desc);
// Called with every new slot that is not failed (the Vulkan back end starts its pipeline builds
// there, counting them in `building` before it returns).
inline void (*program_made)(int slot) = nullptr;
// Null for 0 and for a slot not in use.
Program_Slot* program_slot(int slot);
int program_count();
// The slot exists, has not failed and has no build in flight.
bool program_usable(int slot);
// Atomic changes of a slot in use (ignored for any other number).
void pixel_building_add(int slot, int delta);
void pixel_mark_failed(int slot);
// Whether a KL_FX_REFUSE list (names split at commas, each trimmed of white space) names the
// program.
bool fx_refused(std::string_view list, std::string_view name);

// The complete GLSL 450 fragment shader of a program: the shared prelude ("fx.glsl", and
// "scene.glsl" for a scene program), the body, and a main writing fx_<name>(fx_in()).
std::string fx_frag_source(std::string_view name, std::string_view body, bool scene);

// The 128-byte block ("PC") the shaders read, as the renderers fill it from a Pixel_Block.
struct Fx_Block {
    float view0[4]; // 2 / frame width, 2 / frame height, region x, region y
    float view1[4]; // region width, region height, radius, 0
    float color[4];
    float p0[4], p1[4], p2[4], p3[4];
    float p4[4]; // progress, amount, scale, flags
};
static_assert(sizeof(Fx_Block) == 128);
Fx_Block fx_block(const Pixel_Block& b, int64_t frame_width, int64_t frame_height);
// The input of the pixel whose centre is at (x, y) in framebuffer pixels, as fx_in() builds it.
Fx_In fx_in_at(const Pixel_Block& b, float x, float y);

// Field by field, floats compared as floats (a NaN never matches).
bool pixel_block_equal(const Pixel_Block& a, const Pixel_Block& b);

// A rectangle given as left, top, right, bottom in framebuffer pixels.
struct Fx_Rect {
    float x0, y0, x1, y1;
};
// Queues the block's program over the rectangles (six white vertices each). False, with nothing
// queued, for no rectangles or a slot that is not usable (the caller draws its still picture);
// rectangles following an equal block in the same clip, layer, effect and blend extend its
// command.
bool ui_pixel(UI_Batch& b, const Pixel_Block& block, std::span<const Fx_Rect> rects);

} // namespace render
