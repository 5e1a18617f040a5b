// Included first by a scene twin's source file: in its second build, for processors with AVX2
// (KIVO_TWIN_WIDE, render/fx/*_twin_wide.cpp), the inline helpers of the vector layer take names
// of their own, so neither build can call the other's copies; in the plain build, the processor
// check that picks the AVX2 build. Covered with the twins by render/fx/test/programs_gpu_test.cpp.
#pragma once

#if defined(KIVO_TWIN_WIDE)
#define fx_floor fx_floor_wide
#define fx_mod fx_mod_wide
#define glsl glsl_wide
#else
#include "base/cpu.h"
#endif
