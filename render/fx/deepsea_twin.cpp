// The deep-sea program's CPU twin: render/fx/deepsea.glsl compiled as C++ (deepsea_program.h),
// so the twin and the GPU take the same steps in the same order in 32-bit floats (this file is
// compiled with its constants as floats), and its build for processors with SSE4.1
// (deepsea_twin_sse41.cpp, taken where the processor has it). Also the world's place queries,
// asked of the same functions.
// Covered by render/fx/test/deepsea_test.cpp and render/fx/test/programs_gpu_test.cpp.
#include "render/fx/deepsea_pixel.h"
#include "render/fx/deepsea_program.h"

namespace fx {

#if defined(KIVO_DEEPSEA_SSE41)
namespace {
const bool sse41 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") != 0;
}();
} // namespace
#endif

void deepsea_pixel(const float pos[2], const float size[2], float amount, const float* block,
                   float out[4]) {
#if defined(KIVO_DEEPSEA_SSE41)
    if (sse41) return deepsea_pixel_sse41(pos, size, amount, block, out);
#endif
    deepsea_pixel_here(pos, size, amount, block, out);
}

void deepsea_pixel_plain(const float pos[2], const float size[2], float amount, const float* block,
                         float out[4]) {
    deepsea_pixel_here(pos, size, amount, block, out);
}

bool deepsea_pixel_wide(const float pos[2], const float size[2], float amount, const float* block,
                        float out[4]) {
#if defined(KIVO_DEEPSEA_SSE41)
    if (!sse41) return false;
    deepsea_pixel_sse41(pos, size, amount, block, out);
    return true;
#else
    return false;
#endif
}

float deepsea_seed(float value) { return floor(Deepsea_Program::fx_mod(value * 977.13, 1000.0)); }

float deepsea_mixed(float x, float y, float salt) {
    Deepsea_Program p{nullptr, nullptr};
    return p.fx_deepsea_mixed(x, y, salt);
}

float deepsea_floor_height(float x, float z, float value) {
    Deepsea_Program p{nullptr, nullptr};
    return p.fx_deepsea_floor(vec2(x, z), deepsea_seed(value));
}

float deepsea_clearance(float x, float z, float value) {
    Deepsea_Program p{nullptr, nullptr};
    const float seed = deepsea_seed(value);
    float best = 1000000.0;
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            const vec2 cell(floor((x + 40.0f * (float)i) / 40.0f),
                            floor((z + 40.0f * (float)j) / 40.0f));
            const float ah = p.fx_deepsea_cell(cell, seed + 6.0);
            if (ah >= 940.0) continue;
            const vec4 cl = p.fx_deepsea_cluster(cell, ah, seed);
            const float kind = floor(cl.w / 2.0);
            const float size = cl.w - 2.0 * kind;
            if (size <= 0.0) continue;
            float radius;
            if (kind > 1.5) radius = 1.3 * sqrt(size) + 5.4;
            else if (kind > 0.5)
                radius = (2.6 + 1.7 * p.fx_deepsea_more(ah, 3.0)) * sqrt(size) + 1.1;
            else radius = 3.0 * sqrt(size) + 5.4;
            best = min(best, length(vec2(x, z) - vec2(cl.x, cl.y)) - radius);
        }
    return best;
}

} // namespace fx
