// The deep-sea twin built for processors with SSE4.1 (one instruction for each floor, of which the
// place's hash takes many): the same program, the same answers bit for bit. deepsea_twin.cpp
// takes it where the processor has it. Covered by render/fx/test/deepsea_test.cpp.
#include "render/fx/deepsea_pixel.h"
#include "render/fx/deepsea_program.h"

namespace fx {

void deepsea_pixel_sse41(const float pos[2], const float size[2], float amount, const float* block,
                         float out[4]) {
    deepsea_pixel_here(pos, size, amount, block, out);
}

} // namespace fx
