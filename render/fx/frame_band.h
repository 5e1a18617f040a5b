// The frame band, the Pixel program of the "sweep" effect: a band of light that runs once round
// a rounded frame with a white-hot head, a tail falling away behind it and a soft glow (GLSL in
// render/fx/frame_band.glsl), its CPU twin with the same arithmetic, and the still picture drawn
// instead when the draw context asks for stillness (a rounded outline in palette slot 1).
// Entry points: frame_band_program, frame_band_soft, frame_band_still, frame_band_level,
// frame_band_hot. Covered by render/fx/test/programs_test.cpp (the twin and the still picture)
// and render/fx/test/programs_gpu_test.cpp (against the GPUs).
#pragma once

#include "render/fx/registry.h"
#include "render/ui/pixel_fx.h"

namespace fx {

// Inputs (render::Fx_In): p0 = band width px (read as at least 0.5), glow width px (0 or less:
// none), 1 / the tail's length as a fraction of the perimeter, where the head starts (0..1
// clockwise from the middle of the top edge); p1 = strength, white-hot amount 0..1, the glow's
// strength, 1 / (sigma sqrt 2) with sigma = glow / 2; color the light's; progress how far the
// head has gone, 0..1; amount the fade of the whole. Premultiplied RGBA, for Normal or Screen.
void frame_band_soft(const render::Fx_In& in, float out[4]);
// The level along the tail and the white-hot amount, u from 0 at the head to 1 at its end.
float frame_band_level(float u);
float frame_band_hot(float u);
// The still picture: the frame inset by 1 px as a closed rounded outline of 28 points, 2 px
// times the scale wide, in palette slot 1 at 35% alpha.
void frame_band_still(const Fx_Draw_Ctx& ctx);
// The program: name "frame_band", its SPIR-V, body, twin and still picture.
Pixel_Program& frame_band_program();

} // namespace fx
