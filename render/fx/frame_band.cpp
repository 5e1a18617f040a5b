// The frame band's CPU twin and still picture (see frame_band.h), line for line as
// frame_band.glsl.
#include "render/fx/frame_band.h"

#include <algorithm>
#include <cmath>

#include "render/fx/fx_frame_band.h"
#include "render/fx/run.h"
#include "render/ui/fx_lib.h"

namespace fx {

namespace {
float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
float mixf(float a, float b, float t) { return a * (1 - t) + b * t; }
} // namespace

// Four straight pieces that meet at their joints: a rise to 1 by 0.009, a hold to 0.136, a fall to
// 0.6 at 0.4545, then to 0 at 1. Each factor is one over its piece's length, so moving a joint
// means changing its factor too.
float frame_band_level(float u) {
    if (u <= 0.0f || u >= 1.0f) return 0.0f;
    if (u < 0.009f) return u * 111.1111111f;
    if (u < 0.136f) return 1.0f;
    if (u < 0.4545f) return mixf(1.0f, 0.6f, (u - 0.136f) * 3.139717425f);
    return mixf(0.6f, 0.0f, (u - 0.4545f) * 1.833180568f);
}

float frame_band_hot(float u) {
    // Nonzero only within the stretch where the level holds at 1, peaking at 0.045.
    if (u <= 0.009f || u >= 0.136f) return 0.0f;
    if (u < 0.045f) return (u - 0.009f) * 27.77777778f;
    return 1.0f - (u - 0.045f) * 10.98901099f;
}

void frame_band_soft(const render::Fx_In& i, float out[4]) {
    float band = std::max(i.p0[0], 0.5f);
    float glow = std::max(i.p0[1], 0.0f);
    render::Fx_Frame_Pos f =
        render::fx_frame_pos(i.pos[0], i.pos[1], i.size[0], i.size[1], i.radius);
    // How far this pixel lies behind the head, wrapped round the perimeter and measured in tail
    // lengths. With start 0.25, progress 0.5, along 0.65 and a tail of half the perimeter, 0.1 * 2
    // gives 0.2; from 1 on the tail is over.
    float u = render::fx_mod(i.p0[3] + i.progress - f.along, 1.0f) * i.p0[2];
    float level = frame_band_level(u);
    if (level <= 0.0f) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    float white = frame_band_hot(u) * i.p1[1];
    // Coverage with one-pixel soft edges: f.d is negative inside the frame, so a band of 4 gives
    // 0.5 at 0, 1 at -2 and 0.5 at -4.
    float ring = clampf(0.5f - f.d, 0.0f, 1.0f) * clampf(0.5f + f.d + band, 0.0f, 1.0f);
    float a = clampf(i.p1[0] * level + 0.1f * white, 0.0f, 1.0f) * ring;
    float col[3];
    for (int k = 0; k < 3; ++k) col[k] = mixf(i.color[k], 1.0f, white);
    float x = -f.d;
    float blur = 0.5f * (render::fx_erf((band - x) * i.p1[3]) + render::fx_erf(x * i.p1[3]));
    float ga = 0.0f;
    // With no glow the blur is left out, whatever p1[3] holds.
    if (glow > 0.0f) ga = clampf(i.p1[2] * level, 0.0f, 1.0f) * blur;
    // The glow shows only through what the band leaves uncovered, and amount scales colour and
    // alpha alike to keep them premultiplied.
    for (int k = 0; k < 3; ++k) out[k] = (col[k] * a + i.color[k] * ga * (1.0f - a)) * i.amount;
    out[3] = (a + ga * (1.0f - a)) * i.amount;
}

void frame_band_still(const Fx_Draw_Ctx& c) {
    if (!c.batch || (!c.still && c.time < 0)) return;
    render::UI_Color colour = (c.colour_of ? c.colour_of : fixed_palette)(1);
    colour.a = 0.35f;
    const float x0 = c.rect[0] + 1, y0 = c.rect[1] + 1, x1 = c.rect[2] - 1, y1 = c.rect[3] - 1;
    // Written as negated comparisons so that a NaN corner is turned away along with an empty
    // rectangle.
    if (!(x1 > x0) || !(y1 > y0)) return;
    // Capped at half of each side so that the corner arcs can't cross: a 40 by 10 rectangle of
    // radius 12 is inset to 38 by 8 and gets 4.
    const float r = std::min({std::max(c.radius - 1, 0.0f), (x1 - x0) / 2, (y1 - y0) / 2});
    // Quarter circles of seven points at 0, 15, ..., 90 degrees from each corner's start angle,
    // y downwards: top right from -90, bottom right from 0, bottom left from 90, top left from 180.
    const float centres[4][2] = {
        {x1 - r, y0 + r}, {x1 - r, y1 - r}, {x0 + r, y1 - r}, {x0 + r, y0 + r}};
    render::Vec2 points[28];
    for (int corner = 0; corner < 4; ++corner)
        for (int k = 0; k < 7; ++k) {
            const double a = (double)(-90 + 90 * corner + 15 * k) * M_PI / 180;
            points[corner * 7 + k] = {centres[corner][0] + r * (float)std::cos(a),
                                      centres[corner][1] + r * (float)std::sin(a)};
        }
    const float width = c.scale > 0 ? 2 * c.scale : 2;
    render::ui_line(*c.batch, points, true, 0, width, colour);
}

Pixel_Program& frame_band_program() {
    static Pixel_Program p{"frame_band",    fx_frame_band_spirv, fx_frame_band_glsl,
                           frame_band_soft, frame_band_still,    0};
    return p;
}

} // namespace fx
