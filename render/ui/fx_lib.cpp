// The shared helpers of the Pixel programs in C++ (see fx_lib.h), line for line as fx_lib.glsl.
#include "render/ui/fx_lib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace render {

namespace {
// Supplies the stateless float maths that CPU twins of pixel programs share: colours packed into a
// float, an error function and rounded-rectangle geometry. Distance and outline position both
// centre the rectangle and clamp the radius in the same way, so the pair that fx_frame_pos returns
// describes one shape.
float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
float signf(float x) { return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f; }
} // namespace

float fx_atan2(float y, float x) { return std::atan2(y, x); }

void fx_rgb(float slot, float rgb[3]) {
    uint32_t bits;
    std::memcpy(&bits, &slot, 4);
    for (int k = 0; k < 3; ++k) rgb[k] = (float)((bits >> (8 * k)) & 255u) / 255.0f;
}

// The result is a bit pattern to be copied, not a number: arithmetic on it would destroy the
// colour.
float fx_pack_rgb(uint8_t r, uint8_t g, uint8_t b) {
    uint32_t bits = (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float fx_erf(float x) {
    float a = std::fabs(x);
    float t = 1.0f + a * (0.278393f + a * (0.230389f + a * (0.000972f + a * 0.078108f)));
    float t2 = t * t;
    return signf(x) * (1.0f - 1.0f / (t2 * t2));
}

float fx_sdf_round_rect(float x, float y, float w, float h, float r) {
    float hx = w * 0.5f, hy = h * 0.5f;
    float rr = clampf(r, 0.0f, std::min(hx, hy));
    // For w 100, h 50, r 10 the centre gives qx −40 and qy −15, hence −15 − 10 = −25, the distance
    // to the nearest edge.
    float qx = std::fabs(x - hx) - (hx - rr), qy = std::fabs(y - hy) - (hy - rr);
    float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
    return std::sqrt(mx * mx + my * my) + std::min(std::max(qx, qy), 0.0f) - rr;
}

float fx_perimeter_pos(float x, float y, float w, float h, float r) {
    float hx = w * 0.5f, hy = h * 0.5f;
    float rr = clampf(r, 0.0f, std::min(hx, hy));
    float ex = hx - rr, ey = hy - rr;
    float cx = x - hx, cy = y - hy;
    float qx = std::fabs(cx), qy = std::fabs(cy);
    float dx = qx - ex, dy = qy - ey;
    // The floor keeps the final division finite for a rectangle of no size.
    float quarter = std::max(ex + fx_half_pi * rr + ey, 0.0001f);
    float s = 0.0f;
    if (dx > 0.0f && dy > 0.0f) {
        // The arguments are swapped so that the angle starts at 0 on the horizontal edge and
        // reaches a quarter turn at the vertical one.
        s = ex + rr * fx_atan2(dx, dy);
    } else if (dy > 0.0f || (dx <= 0.0f && hy - qy <= hx - qx)) {
        s = qx;
    } else {
        s = ex + fx_half_pi * rr + (ey - qy);
    }
    // s runs from the middle of a horizontal edge to the middle of a vertical one; this mirrors it
    // into the pixel's quadrant, so the right middle lands on 0.25.
    float at = 0.0f;
    if (cx >= 0.0f) {
        at = cy < 0.0f ? s : 2.0f * quarter - s;
    } else {
        at = cy >= 0.0f ? 2.0f * quarter + s : 4.0f * quarter - s;
    }
    return at / (4.0f * quarter);
}

Fx_Frame_Pos fx_frame_pos(float x, float y, float w, float h, float r) {
    return {fx_sdf_round_rect(x, y, w, h, r), fx_perimeter_pos(x, y, w, h, r)};
}

} // namespace render
