// The black-hole twin's own entry point, on plain floats (render/fx/blackhole_twin.cpp includes
// nothing else). Callers use render/fx/blackhole.h.
#pragma once

namespace fx {

// One pixel: its centre in the region, the amount, the scene block (256 slots of four floats);
// out the premultiplied colour.
void blackhole_pixel(const float pos[2], float amount, const float* block, float out[4]);
// The same pixel from the plain build and from the build for processors with AVX2 (only where
// scene_twins_wide in render/fx/planetarium_pixel.h says it can be called); blackhole_pixel
// takes the second by itself when it can. The two give the same values.
void blackhole_pixel_plain(const float pos[2], float amount, const float* block, float out[4]);
void blackhole_pixel_wide(const float pos[2], float amount, const float* block, float out[4]);

} // namespace fx
