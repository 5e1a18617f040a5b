// The deep-sea program's description and the twin as the CPU renderer calls it (see deepsea.h).
#include "render/fx/deepsea.h"

#include "render/fx/deepsea_pixel.h"
#include "render/fx/fx_deepsea.h"

namespace fx {

static_assert(sizeof(render::UI_Vec4) == 4 * sizeof(float));

void deepsea_twin(const render::Scene_In& in, const render::Scene_Env& env, float out[4]) {
    deepsea_pixel(in.pos, in.size, in.amount,
                  env.block ? reinterpret_cast<const float*>(env.block) : nullptr, out);
}

render::Program_Desc deepsea_desc() {
    render::Program_Desc d;
    d.name = "deepsea";
    d.spirv = fx_deepsea_spirv;
    d.glsl = fx_deepsea_glsl;
    d.scene = true;
    d.scene_soft = deepsea_twin;
    return d;
}

} // namespace fx
