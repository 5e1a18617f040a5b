// The planetarium program's CPU twin: render/fx/planetarium.glsl compiled as C++ inside a struct
// whose scn_v reads the CPU renderer's scene block and whose scn_map asks the scene's pictures,
// so the twin and the GPU take the same steps in the same order in 32-bit floats (this file is
// compiled with its constants as floats and includes nothing beyond the vector layer and the
// processor check that picks its AVX2 build).
// Covered by render/fx/test/planetarium_test.cpp and render/fx/test/programs_gpu_test.cpp.
// First: in the AVX2 build it renames the vector layer's helpers.
#include "render/fx/twin_wide.h"

#include "render/fx/glsl_cpu.h"
#include "render/fx/planetarium_pixel.h"

namespace fx {

namespace {

using namespace glsl;

struct Planetarium_Program {
    struct Fx_In {
        vec2 pos;
        float amount;
    };
    const float* block; // 256 slots of four floats
    Scene_Map_Fn map;
    const void* map_ctx;

    vec4 scn_v(float k) {
        const float* v = block + 4 * (int)clamp(k, 0.0f, 255.0f);
        return vec4(v[0], v[1], v[2], v[3]);
    }
    vec4 scn_map(float slot, vec2 uv, float du) {
        float o[4] = {0, 0, 0, 1};
        if (map) map(map_ctx, slot, uv.x, uv.y, du, o);
        return vec4(o[0], o[1], o[2], o[3]);
    }
    static float fx_mod(float x, float y) { return render::fx_mod(x, y); }
    static float fx_atan2(float y, float x) { return render::fx_atan2(y, x); }

#include "render/fx/planetarium.glsl"
};

void planetarium_pixel_of(const float pos[2], float amount, const float* block, Scene_Map_Fn map,
                          const void* map_ctx, float out[4]) {
    Planetarium_Program p{block, map, map_ctx};
    const vec4 c = p.fx_planetarium(Planetarium_Program::Fx_In{vec2(pos[0], pos[1]), amount});
    out[0] = c.x, out[1] = c.y, out[2] = c.z, out[3] = c.w;
}

} // namespace

#if defined(KIVO_TWIN_WIDE)
void planetarium_pixel_wide(const float pos[2], float amount, const float* block, Scene_Map_Fn map,
                            const void* map_ctx, float out[4]) {
    planetarium_pixel_of(pos, amount, block, map, map_ctx, out);
}
#else
void planetarium_pixel_plain(const float pos[2], float amount, const float* block, Scene_Map_Fn map,
                             const void* map_ctx, float out[4]) {
    planetarium_pixel_of(pos, amount, block, map, map_ctx, out);
}

void planetarium_pixel(const float pos[2], float amount, const float* block, Scene_Map_Fn map,
                       const void* map_ctx, float out[4]) {
#if defined(KIVO_TWIN_AVX2)
    static const bool wide = base::cpu_has_avx2();
    if (wide) return planetarium_pixel_wide(pos, amount, block, map, map_ctx, out);
#endif
    planetarium_pixel_of(pos, amount, block, map, map_ctx, out);
}

bool scene_twins_wide() {
#if defined(KIVO_TWIN_AVX2)
    return base::cpu_has_avx2();
#else
    return false;
#endif
}
#endif

} // namespace fx
