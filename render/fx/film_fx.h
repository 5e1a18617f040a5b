// The film look of the player's picture: a vignette darker towards the corners and a moving
// film grain, one Pixel program (GLSL in render/fx/film_fx.glsl) and its CPU twin, made into a
// slot by the view that draws the picture the first time it needs it.
// Entry points: film_fx_desc, film_fx_soft, film_fx_soft_row. Covered by
// render/fx/test/programs_test.cpp and render/fx/test/programs_gpu_test.cpp.
#pragma once

#include <cstdint>

#include "render/ui/pixel_fx.h"

namespace fx {

// Inputs (render::Fx_In): p0 = vignette strength 0..1, grain strength 0..1, a seed (a new one
// per film frame), unused; amount the strength of the whole. Premultiplied RGBA for the Normal
// blend: black towards the corners, specks of white or black.
void film_fx_soft(const render::Fx_In& in, float out[4]);
// The same over a row of pixels (render::Pixel_Soft_Row), eight at a time where the processor
// has AVX2, else four; the two widths by name, and whether the eight are taken, for the tests.
void film_fx_soft_row(const render::Fx_In& in, const float* xs, int64_t count, float* out);
void film_fx_soft_row_sse2(const render::Fx_In& in, const float* xs, int64_t count, float* out);
void film_fx_soft_row_avx2(const render::Fx_In& in, const float* xs, int64_t count, float* out);
bool film_fx_wide();
// The program's description: name "film_fx", its SPIR-V, body and twin with its row form.
render::Program_Desc film_fx_desc();

} // namespace fx
