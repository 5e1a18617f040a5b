// The film look's CPU twin (see film_fx.h), line for line as film_fx.glsl.
#include "render/fx/film_fx.h"

#include <algorithm>
#include <cmath>

#include "render/fx/fx_film_fx.h"
#include "render/ui/fx_lib.h"

namespace fx {

namespace {
float smoothstepf(float e0, float e1, float x) {
    float t = std::min(std::max((x - e0) / (e1 - e0), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
} // namespace

void film_fx_soft(const render::Fx_In& i, float out[4]) {
    float cx = i.pos[0] / i.size[0] - 0.5f, cy = i.pos[1] / i.size[1] - 0.5f;
    float v = smoothstepf(0.30f, 0.80f, std::sqrt(cx * cx + cy * cy)) * i.p0[0];
    float h = std::sin(render::fx_floor(i.pos[0]) * 12.9898f +
                       render::fx_floor(i.pos[1]) * 78.233f + i.p0[2]) *
              43758.5453f;
    float noise = h - render::fx_floor(h) - 0.5f;
    float g = std::fabs(noise) * 0.44f * i.p0[1];
    // g where the noise is not negative, else 0, without a branch on a random sign.
    float white = std::max(noise, 0.0f) * 0.44f * i.p0[1];
    float a = v + g - v * g;
    out[0] = out[1] = out[2] = white * i.amount;
    out[3] = a * i.amount;
}

render::Program_Desc film_fx_desc() {
    return {"film_fx", fx_film_fx_spirv, fx_film_fx_glsl, film_fx_soft};
}

} // namespace fx
