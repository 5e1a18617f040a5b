// The black-hole program's CPU twin: render/fx/blackhole.glsl compiled as C++ inside a struct
// whose scn_v reads the CPU renderer's scene block, so the twin and the GPU take the same steps
// in the same order in 32-bit floats (this file is compiled with its constants as floats and
// includes nothing beyond the vector layer and the processor check that picks its AVX2 build).
// Covered by render/fx/test/blackhole_test.cpp and render/fx/test/programs_gpu_test.cpp.
// First: in the AVX2 build it renames the vector layer's helpers.
#include "render/fx/twin_wide.h"

#include "render/fx/blackhole_pixel.h"
#include "render/fx/glsl_cpu.h"

namespace fx {

namespace {

using namespace glsl;

struct Blackhole_Program {
    struct Fx_In {
        vec2 pos;
        float amount;
    };
    const float* block; // 256 slots of four floats

    vec4 scn_v(float k) {
        const float* v = block + 4 * (int)clamp(k, 0.0f, 255.0f);
        return vec4(v[0], v[1], v[2], v[3]);
    }
    static float fx_mod(float x, float y) { return render::fx_mod(x, y); }
    static float fx_atan2(float y, float x) { return render::fx_atan2(y, x); }

#include "render/fx/blackhole.glsl"
};

void blackhole_pixel_of(const float pos[2], float amount, const float* block, float out[4]) {
    Blackhole_Program p{block};
    const vec4 c = p.fx_blackhole(Blackhole_Program::Fx_In{vec2(pos[0], pos[1]), amount});
    out[0] = c.x, out[1] = c.y, out[2] = c.z, out[3] = c.w;
}

} // namespace

#if defined(KIVO_TWIN_WIDE)
void blackhole_pixel_wide(const float pos[2], float amount, const float* block, float out[4]) {
    blackhole_pixel_of(pos, amount, block, out);
}
#else
void blackhole_pixel_plain(const float pos[2], float amount, const float* block, float out[4]) {
    blackhole_pixel_of(pos, amount, block, out);
}

void blackhole_pixel(const float pos[2], float amount, const float* block, float out[4]) {
#if defined(KIVO_TWIN_AVX2)
    static const bool wide = base::cpu_has_avx2();
    if (wide) return blackhole_pixel_wide(pos, amount, block, out);
#endif
    blackhole_pixel_of(pos, amount, block, out);
}
#endif

} // namespace fx
