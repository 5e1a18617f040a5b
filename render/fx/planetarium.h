// The planetarium scene program (GLSL in render/fx/planetarium.glsl) and its CPU twin, which
// compiles that very text (render/fx/planetarium_twin.cpp), with the CPU form of the scene
// programs' picture lookup.
// Entry points: planetarium_desc, planetarium_twin, scene_soft_map. Covered by
// render/fx/test/planetarium_test.cpp and, against the GPUs, render/fx/test/programs_gpu_test.cpp.
#pragma once

#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"

namespace fx {

// The planetarium block's slots beyond the shared camera (slots 0 to 5).
inline constexpr int planetarium_sun = 6;      // position, radius
inline constexpr int planetarium_sun_look = 7; // granulation, corona, glare, flare length
inline constexpr int planetarium_body = 8;     // + k: centre, radius
inline constexpr int planetarium_pole = 24;    // + k: north pole, prime meridian angle
inline constexpr int planetarium_look = 40;    // + k: day, cloud, night map, kind
inline constexpr int planetarium_air = 56;     // + k: scattering colour, thickness
inline constexpr int planetarium_ring = 72;    // + k: inner, outer, map, opacity
inline constexpr int planetarium_count = 88;   // bodies, cloud drift
inline constexpr int planetarium_slots = 89;

void planetarium_twin(const render::Scene_In& in, const render::Scene_Env& env, float out[4]);
// Name "planetarium", its SPIR-V, its body, the scene flag and the twin.
render::Program_Desc planetarium_desc();

// Picture `slot` (0..15) of the scene at uv (u wraps, v is clamped), the level from the
// footprint du (a fraction of the width), bilinear within a level and between two: linear rgb
// and the stored alpha. Opaque black for a slot outside 0..15, opaque white for an empty one.
void scene_soft_map(const render::Scene_Env& env, float slot, float u, float v, float du,
                    float out[4]);

} // namespace fx
