// The film look's row form at eight lanes, built for processors with AVX2 (film_fx.cpp takes it
// where the processor has it). Covered by render/fx/test/programs_test.cpp.
#include "render/fx/film_fx.h"
#include "render/fx/film_fx_lanes.h"

namespace fx {

void film_fx_soft_row_avx2(const render::Fx_In& in, const float* xs, int64_t count, float* out) {
    Film_Lanes<8>::row(in, xs, count, out);
}

} // namespace fx
