// The registry of pixel programs (background effects and animated scenes) as the renderers see
// it: slots 1 to 32 with a name, a scene flag, a failed flag and the CPU forms of the program.
// A narrow stand-in until the effect registry of the effects library lands: it registers, looks
// up, counts the GPU builds under way, marks programs that failed or are refused, wraps a
// program's GLSL body into its OpenGL fragment text and fills the block its GPU forms read.
// Entry points: pixel_register, pixel_refused, pixel_slot, pixel_count, pixel_uses_add,
// pixel_mark_dirty, fx_frag_source, fx_block, effect_push. Covered by
// render/soft/test/soft_ui_test.cpp, render/gl/test/effects_test.cpp and
// render/vk/test/vk_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/ui/ui_draw.h"

namespace render {

// Input of one pixel of a program, on the GPU and for its CPU twin alike.
struct Fx_In {
    float pos[2]; // pixel centre relative to the region's top left
    float size[2];
    float radius, progress, amount, scale, flags;
    float color[4];
    float p0[4], p1[4], p2[4], p3[4];
};

// The 128-byte parameter block of one effect command, in its byte order.
struct Effect_Push {
    uint16_t slot;
    uint16_t pad;
    float region[4]; // x, y, width, height
    float radius, progress, amount, scale, flags;
    float color[4];
    float p0[4], p1[4], p2[4], p3[4];
    uint32_t first_uniform; // 1-based
    uint32_t uniform_count;
};
static_assert(sizeof(Effect_Push) == sizeof(UI_Push));

using Pixel_Fn = void (*)(const Fx_In& in, float out[4]); // premultiplied RGBA
struct Renderer;
struct Pixel_Target;
struct Pixel_Rect;
struct UI_Item;
struct Soft_UI;
using Scene_Fn = void (*)(Renderer& r, const Soft_UI& ui, const UI_Cmd& cmd,
                          const Effect_Push& push, const UI_Item& item, const Pixel_Target& target,
                          const Pixel_Rect& rect);

struct Pixel_Slot {
    const char* name = nullptr;
    bool uses_scene = false;
    std::atomic<uint8_t> failed{0};
    Pixel_Fn cpu_pixel = nullptr;
    Scene_Fn cpu_scene = nullptr;
    // The GPU forms, kept by the caller for the life of the process, none when absent: for
    // OpenGL, GLSL defining `vec4 fx_main(Fx_In i)` (premultiplied); for Vulkan, SPIR-V of the
    // fragment program (its body after the shared "fx.glsl" prelude).
    const char* body = nullptr;
    const uint32_t* spirv = nullptr;
    size_t spirv_bytes = 0;
    std::atomic<int32_t> pending_builds{0}; // GPU builds of it under way
};

inline constexpr int pixel_max_slots = 32;

// The slot (1 .. 32) of a program: a name registered before gives its slot again (nothing of
// it changes); 0 when the registry is full.
int pixel_register(const char* name, bool uses_scene, Pixel_Fn cpu_pixel, Scene_Fn cpu_scene,
                   const char* body = nullptr, const uint32_t* spirv = nullptr,
                   size_t spirv_bytes = 0);
// Whether KL_FX_REFUSE's list (names split at commas, each trimmed of white space, compared
// case and all) names the program: a refused program is registered but its GPU form is never
// built in the background.
bool pixel_refused(const char* list, const char* name);
// Called with each newly registered slot (the Vulkan back end starts its background build).
inline void (*pixel_registered)(int slot) = nullptr;
// Null for 0 or a slot beyond the registered count.
Pixel_Slot* pixel_slot(int slot);
int pixel_count();
// Adds n to the builds under way of slot 1 .. 32 (nothing for another slot).
void pixel_uses_add(int slot, int n);
// Marks slot 1 .. 32 failed, so nothing builds or queues it again.
void pixel_mark_dirty(int slot);
// The GLSL 450 fragment text of a program with a body ("" without one): the body after the
// shared prelude "fx.glsl" (render/vk/shaders), whose main fills an Fx_In from the block
// fx_block fills, with pos the pixel centre's place in the region, and writes fx_main's colour.
// A scene program's body also reads `scn` (its block's 256 vec4 slots) and samples
// `scn_img[0..15]`.
std::string fx_frag_source(const Pixel_Slot& s);

// The 128-byte block ("PC") a program's prelude reads, the same for Vulkan's push constants
// and OpenGL's uniform block.
struct Fx_Block {
    float view0[4]; // 2 / frame width, 2 / frame height, region x, region y
    float view1[4]; // region width, region height, radius, unused
    float color[4];
    float p0[4], p1[4], p2[4], p3[4];
    float p4[4]; // progress, amount, scale, flags
};
static_assert(sizeof(Fx_Block) == 128);
// The block of an effect command drawn into a frame of that size.
Fx_Block fx_block(const Effect_Push& e, int64_t frame_width, int64_t frame_height);

Effect_Push effect_push_read(const UI_Push& p);
UI_Push effect_push_write(const Effect_Push& e);

} // namespace render
