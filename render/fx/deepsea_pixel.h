// The deep-sea twin's own entry points, on plain floats (render/fx/deepsea_twin.cpp includes
// nothing else), and the world's place queries. Included by render/fx/deepsea.h.
#pragma once

namespace fx {

// One pixel: its centre in the region, the region's size, the amount, the scene block (256
// slots of four floats); out the premultiplied colour.
void deepsea_pixel(const float pos[2], const float size[2], float amount, const float* block,
                   float out[4]);
// The same pixel from each build of the twin: the plain one, and the one for processors with
// SSE4.1 (false when it is not built or the processor lacks it). deepsea_pixel takes the latter
// where it can; their answers are the same bit for bit.
void deepsea_pixel_plain(const float pos[2], const float size[2], float amount, const float* block,
                         float out[4]);
bool deepsea_pixel_wide(const float pos[2], const float size[2], float amount, const float* block,
                        float out[4]);
void deepsea_pixel_sse41(const float pos[2], const float size[2], float amount, const float* block,
                         float out[4]);
// The place's seed (a whole number 0..999) of the raw value the world writes into the block.
float deepsea_seed(float value);
// The floor's height in metres at (x, z) for a raw seed value.
float deepsea_floor_height(float x, float z, float value);
// Metres from (x, z) to the nearest formation's footprint (negative inside); 1000000 when none
// of the nine 40 m cells round the point holds one.
float deepsea_clearance(float x, float z, float value);
// The place's hash of whole numbers x < 509, y < 503, salt < 1100: 0..1020.
float deepsea_mixed(float x, float y, float salt);

} // namespace fx
