// The CPU side of the Pixel programs' shared helpers: what render/vk/shaders/fx.glsl and
// fx_lib.glsl give every GLSL body, written with the same arithmetic in 32-bit floats for the
// CPU twins that follow the bodies line by line.
// Entry points: fx_floor, fx_mod, fx_atan2, fx_rgb, fx_pack_rgb, fx_erf, fx_sdf_round_rect,
// fx_perimeter_pos, fx_frame_pos. Covered by render/ui/test/pixel_fx_test.cpp; against the GPU
// by render/fx/test/programs_gpu_test.cpp.
#pragma once

#include <cstdint>

namespace render {

inline constexpr float fx_pi = 3.14159265f;
inline constexpr float fx_half_pi = 1.57079633f;

// floor(x) without a call into the C library (the twins run per pixel): exact for every float.
inline float fx_floor(float x) {
    if (!(x > -8388608.0f && x < 8388608.0f)) return x; // whole already, or NaN
    float t = (float)(int32_t)x;
    return t - (float)(t > x); // no branch: a hash's values fall either way at random
}
// x − y × floor(x / y).
inline float fx_mod(float x, float y) { return x - y * fx_floor(x / y); }
float fx_atan2(float y, float x);
// The RGB (0..1) of a colour packed into a float's bits, red in the lowest byte, and the packing.
void fx_rgb(float slot, float rgb[3]);
float fx_pack_rgb(uint8_t r, uint8_t g, uint8_t b);
// The error function, Abramowitz and Stegun 7.1.27.
float fx_erf(float x);
// The signed distance from (x, y) to the rounded rectangle of w × h with its top left at 0.
float fx_sdf_round_rect(float x, float y, float w, float h, float r);
// The outline position 0..1 of the nearest point, clockwise from the middle of the top edge.
float fx_perimeter_pos(float x, float y, float w, float h, float r);
struct Fx_Frame_Pos {
    float d, along;
};
Fx_Frame_Pos fx_frame_pos(float x, float y, float w, float h, float r);

} // namespace render
