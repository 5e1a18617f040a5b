// The black-hole program's description and the twin as the CPU renderer calls it (see
// blackhole.h).
#include "render/fx/blackhole.h"

#include "render/fx/blackhole_pixel.h"
#include "render/fx/fx_blackhole.h"

namespace fx {

void blackhole_twin(const render::Scene_In& in, const render::Scene_Env& env, float out[4]) {
    if (!env.block) {
        out[0] = out[1] = out[2] = 0, out[3] = in.amount;
        return;
    }
    blackhole_pixel(in.pos, in.amount, reinterpret_cast<const float*>(env.block), out);
}

render::Program_Desc blackhole_desc() {
    render::Program_Desc d;
    d.name = "blackhole";
    d.spirv = fx_blackhole_spirv;
    d.glsl = fx_blackhole_glsl;
    d.scene = true;
    d.scene_soft = blackhole_twin;
    return d;
}

} // namespace fx
