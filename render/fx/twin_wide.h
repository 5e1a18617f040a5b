// Included first by a scene twin's source file: in its second build, for processors with AVX2
// (KIVO_TWIN_WIDE, render/fx/*_twin_wide.cpp), the vector layer's helpers take names of their
// own, so neither build can call the other's copies, and its floor is the one rounding
// instruction (the same value as render::fx_floor); in the plain build, the processor check that
// picks the AVX2 build. Covered with the twins by render/fx/test/planetarium_test.cpp.
#pragma once

#if defined(KIVO_TWIN_WIDE)
#include "render/ui/fx_lib.h"

namespace render {
inline float fx_floor_wide(float x) { return __builtin_floorf(x); }
inline float fx_mod_wide(float x, float y) { return x - y * fx_floor_wide(x / y); }
} // namespace render

#define fx_floor fx_floor_wide
#define fx_mod fx_mod_wide
#define glsl glsl_wide
#else
#include "base/cpu.h"
#endif
