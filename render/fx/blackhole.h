// The black-hole scene program (GLSL in render/fx/blackhole.glsl) and its CPU twin, which
// compiles that very text (render/fx/blackhole_twin.cpp).
// Entry points: blackhole_desc, blackhole_twin. Covered by render/fx/test/blackhole_test.cpp
// and, against the GPUs, render/fx/test/programs_gpu_test.cpp.
#pragma once

#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"

namespace fx {

// The black hole's slots beyond the shared camera (slots 0 to 5).
inline constexpr int blackhole_disk = 6;   // inner radius, outer radius, turning, raggedness
inline constexpr int blackhole_look = 7;   // disk brightness, glow, sky, darkness
inline constexpr int blackhole_planet = 8; // centre, radius
inline constexpr int blackhole_galaxy = 9; // direction, angular size
inline constexpr int blackhole_seed = 10;
inline constexpr int blackhole_slots = 11;

void blackhole_twin(const render::Scene_In& in, const render::Scene_Env& env, float out[4]);
// Name "blackhole", its SPIR-V, its body, the scene flag and the twin.
render::Program_Desc blackhole_desc();

} // namespace fx
