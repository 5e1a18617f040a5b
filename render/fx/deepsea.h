// The deep-sea scene program (GLSL in render/fx/deepsea.glsl) and its CPU twin, which compiles
// that very text (render/fx/deepsea_twin.cpp), and the two questions the deep-sea world asks of
// the place so that its camera and creatures keep clear of what the picture shows: the floor's
// height and the distance to the nearest formation.
// Entry points: deepsea_desc, deepsea_twin, deepsea_floor_height, deepsea_clearance,
// deepsea_mixed, deepsea_seed. Covered by render/fx/test/deepsea_test.cpp and, against the
// GPUs, render/fx/test/programs_gpu_test.cpp.
#pragma once

#include "render/fx/deepsea_pixel.h"
#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"

namespace fx {

// The scene block's slots of the deep sea beyond the shared camera (slots 0 to 5).
inline constexpr int deepsea_water = 6;   // darkness, haze, snow, far glows' strength
inline constexpr int deepsea_count = 7;   // creatures written, the place's seed value
inline constexpr int deepsea_body = 8;    // + k: centre, length
inline constexpr int deepsea_head = 56;   // + k: facing, kind
inline constexpr int deepsea_move = 104;  // + k: phase, bend, glow, seed
inline constexpr int deepsea_light = 152; // bioluminescence, lamps, cone, detail
inline constexpr int deepsea_lamp = 153;  // pan, tilt, side, below
inline constexpr int deepsea_port = 154;  // shape, dirt, cabin light
inline constexpr int deepsea_slots = 155;
inline constexpr int deepsea_creatures = 48;

// The premultiplied colour of one pixel, the same as the GPU program's.
void deepsea_twin(const render::Scene_In& in, const render::Scene_Env& env, float out[4]);
// Name "deepsea", its SPIR-V, its body, the scene flag and the twin.
render::Program_Desc deepsea_desc();

// The place queries and the hash: render/fx/deepsea_pixel.h.

} // namespace fx
