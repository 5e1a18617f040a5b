// The deep-sea program's CPU twin: render/fx/deepsea.glsl compiled as C++ inside a struct whose
// scn_v reads the CPU renderer's scene block, so the twin and the GPU take the same steps in the
// same order in 32-bit floats (this file is compiled with its constants as floats). Also the
// world's place queries, asked of the same functions.
// Covered by render/fx/test/deepsea_test.cpp and render/fx/test/programs_gpu_test.cpp.
// It includes nothing beyond the vector layer: a header's inline code compiled here would
// differ from the same code compiled elsewhere.
#include "render/fx/deepsea_pixel.h"
#include "render/fx/glsl_cpu.h"

namespace fx {

namespace {

using namespace glsl;

struct Deepsea_Program {
    struct Fx_In {
        vec2 pos, size;
        float amount;
    };
    const float* block; // 256 slots of four floats

    vec4 scn_v(float k) {
        if (!block) return vec4(0.0f);
        const float* v = block + 4 * (int)clamp(k, 0.0f, 255.0f);
        return vec4(v[0], v[1], v[2], v[3]);
    }
    static float fx_mod(float x, float y) { return render::fx_mod(x, y); }
    static float fx_atan2(float y, float x) { return render::fx_atan2(y, x); }

#include "render/fx/deepsea.glsl"
};

} // namespace

void deepsea_pixel(const float pos[2], const float size[2], float amount, const float* block,
                   float out[4]) {
    Deepsea_Program p{block};
    Deepsea_Program::Fx_In i{vec2(pos[0], pos[1]), vec2(size[0], size[1]), amount};
    const vec4 c = p.fx_deepsea(i);
    out[0] = c.x, out[1] = c.y, out[2] = c.z, out[3] = c.w;
}

float deepsea_seed(float value) { return floor(render::fx_mod(value * 977.13, 1000.0)); }

float deepsea_mixed(float x, float y, float salt) {
    Deepsea_Program p{nullptr};
    return p.fx_deepsea_mixed(x, y, salt);
}

float deepsea_floor_height(float x, float z, float value) {
    Deepsea_Program p{nullptr};
    return p.fx_deepsea_floor(vec2(x, z), deepsea_seed(value));
}

float deepsea_clearance(float x, float z, float value) {
    Deepsea_Program p{nullptr};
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
