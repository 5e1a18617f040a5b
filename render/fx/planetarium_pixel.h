// The planetarium twin's own entry point, on plain floats (render/fx/planetarium_twin.cpp
// includes nothing else). Callers use render/fx/planetarium.h.
#pragma once

namespace fx {

// A picture lookup of the scene's images: slot, map coordinates, footprint; out linear rgb and
// alpha (render::scene_soft_map's contract).
using Scene_Map_Fn = void (*)(const void* ctx, float slot, float u, float v, float du,
                              float out[4]);

// One pixel: its centre in the region, the amount, the scene block (256 slots of four floats),
// the picture lookup; out the premultiplied colour.
void planetarium_pixel(const float pos[2], float amount, const float* block, Scene_Map_Fn map,
                       const void* map_ctx, float out[4]);
// The same pixel from the plain build and from the build for processors with AVX2 (only where
// scene_twins_wide says the library has it and the processor allows it); planetarium_pixel
// takes the second by itself when it can. The two give the same values.
void planetarium_pixel_plain(const float pos[2], float amount, const float* block, Scene_Map_Fn map,
                             const void* map_ctx, float out[4]);
void planetarium_pixel_wide(const float pos[2], float amount, const float* block, Scene_Map_Fn map,
                            const void* map_ctx, float out[4]);
bool scene_twins_wide();

} // namespace fx
