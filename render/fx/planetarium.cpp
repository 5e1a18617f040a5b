// The planetarium program's description, the twin as the CPU renderer calls it and the CPU form
// of the scene programs' picture lookup (see planetarium.h).
#include "render/fx/planetarium.h"

#include <algorithm>
#include <cmath>

#include "render/fx/fx_planetarium.h"
#include "render/fx/planetarium_pixel.h"
#include "render/soft/soft.h"
#include "render/ui/fx_lib.h"

namespace fx {

namespace {

// One level sampled bilinearly, texel centres at half pixels, u wrapping and v clamped.
void level_sample(const render::Soft_Level& l, float u, float v, float out[4]) {
    // Subtracting the half pixel lets x fall below 0: at u = 0 and width 4 it is -0.5, so columns
    // 3 and 0 mix equally across the seam.
    const float x = (float)l.width * (u - render::fx_floor(u)) - 0.5f;
    const float y = (float)l.height * std::clamp(v, 0.0f, 1.0f) - 0.5f;
    const float fx0 = render::fx_floor(x), fy0 = render::fx_floor(y);
    int64_t x0 = (int64_t)fx0 % l.width;
    if (x0 < 0) x0 += l.width;
    const int64_t x1 = (x0 + 1) % l.width;
    // Rows stop at the border instead of wrapping: at v = 0 both are row 0.
    const int64_t y0 = std::clamp((int64_t)fy0, (int64_t)0, l.height - 1);
    const int64_t y1 = std::min((int64_t)fy0 + 1, l.height - 1);
    const float ax = x - fx0, ay = y - fy0;
    const uint32_t p[4] = {l.pixels[y0 * l.width + x0], l.pixels[y0 * l.width + x1],
                           l.pixels[std::max<int64_t>(y1, 0) * l.width + x0],
                           l.pixels[std::max<int64_t>(y1, 0) * l.width + x1]};
    // Red, green, blue and alpha by their place in the packed word, giving out in RGBA order.
    const int shift[4] = {16, 8, 0, 24};
    for (int c = 0; c < 4; ++c) {
        auto ch = [&](uint32_t px) { return (float)((px >> shift[c]) & 255) / 255.0f; };
        const float top = ch(p[0]) * (1 - ax) + ch(p[1]) * ax;
        const float bottom = ch(p[2]) * (1 - ax) + ch(p[3]) * ax;
        out[c] = top * (1 - ay) + bottom * ay;
    }
}

// ctx must be the Scene_Env that planetarium_twin hands over beside this function, as the cast
// can't check it.
void map_of_env(const void* ctx, float slot, float u, float v, float du, float out[4]) {
    scene_soft_map(*static_cast<const render::Scene_Env*>(ctx), slot, u, v, du, out);
}

} // namespace

void scene_soft_map(const render::Scene_Env& env, float slot, float u, float v, float du,
                    float out[4]) {
    // The negated test also catches NaN, before the conversion to int below. Slots round to the
    // nearest, so 2.6 reads image 3.
    if (!(slot > -0.5f && slot < 15.5f)) {
        out[0] = out[1] = out[2] = 0, out[3] = 1;
        return;
    }
    // A slot in range without a picture reads as opaque white, unlike the opaque black of a slot
    // out of range.
    const render::Soft_Texture* t = env.images ? env.images[(int)(slot + 0.5f)] : nullptr;
    if (!t || t->levels.len == 0 || t->levels[0].count == 0) {
        out[0] = out[1] = out[2] = out[3] = 1;
        return;
    }
    // Levels count up to the first empty one, so those sampled below have pixels; the check above
    // ensures at least one.
    int64_t levels = 0;
    while (levels < t->levels.len && t->levels[levels].count > 0) ++levels;
    // du times the width is the footprint in texels of level 0: 4 texels give level 2, and 5.12
    // give about 2.36, which is level 2 with 36% of level 3. The floor of 1 keeps the logarithm
    // from going negative.
    const float level =
        std::min(std::log2(std::max(du * (float)t->levels[0].width, 1.0f)), (float)(levels - 1));
    const int64_t i = (int64_t)render::fx_floor(level);
    level_sample(t->levels[i], u, v, out);
    if (level - (float)i > 0 && i + 1 < levels) {
        float next[4];
        level_sample(t->levels[i + 1], u, v, next);
        const float f = level - (float)i;
        for (int c = 0; c < 4; ++c) out[c] = out[c] * (1 - f) + next[c] * f;
    }
    // Converted after all the blending, which therefore works on the stored values; alpha stays as
    // sampled.
    for (int c = 0; c < 3; ++c) out[c] = render::scn_linear(out[c]);
}

void planetarium_twin(const render::Scene_In& in, const render::Scene_Env& env, float out[4]) {
    // Without a scene block there is nothing to compute from, so the answer is black with amount
    // as its alpha.
    if (!env.block) {
        out[0] = out[1] = out[2] = 0, out[3] = in.amount;
        return;
    }
    planetarium_pixel(in.pos, in.amount, reinterpret_cast<const float*>(env.block), map_of_env,
                      &env, out);
}

render::Program_Desc planetarium_desc() {
    render::Program_Desc d;
    d.name = "planetarium";
    d.spirv = fx_planetarium_spirv;
    d.glsl = fx_planetarium_glsl;
    // The twin goes in scene_soft, matching this flag, because it takes a Scene_Env besides the
    // pixel's inputs.
    d.scene = true;
    d.scene_soft = planetarium_twin;
    return d;
}

} // namespace fx
