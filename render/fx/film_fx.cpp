// The film look's CPU twin (see film_fx.h), line for line as film_fx.glsl, a row at a time
// (film_fx_lanes.h): eight pixels at a time where the processor has AVX2, else four. The twin of
// one pixel is the row form over a row of one, so both answer the same floats.
#include "render/fx/film_fx.h"

#include "render/fx/film_fx_lanes.h"
#include "render/fx/fx_film_fx.h"

namespace fx {

namespace {
#if defined(KIVO_FILM_AVX2)
// (Read while the program's statics are made: the detection is run first.)
const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
const bool avx2 = false;
#endif
} // namespace

void film_fx_soft_row_sse2(const render::Fx_In& in, const float* xs, int64_t count, float* out) {
    Film_Lanes<4>::row(in, xs, count, out);
}

void film_fx_soft_row(const render::Fx_In& in, const float* xs, int64_t count, float* out) {
#if defined(KIVO_FILM_AVX2)
    if (avx2) return film_fx_soft_row_avx2(in, xs, count, out);
#endif
    film_fx_soft_row_sse2(in, xs, count, out);
}

bool film_fx_wide() { return avx2; }

void film_fx_soft(const render::Fx_In& in, float out[4]) {
    film_fx_soft_row(in, &in.pos[0], 1, out);
}

render::Program_Desc film_fx_desc() {
    render::Program_Desc d{"film_fx", fx_film_fx_spirv, fx_film_fx_glsl, film_fx_soft};
    d.soft_row = film_fx_soft_row;
    return d;
}

} // namespace fx
