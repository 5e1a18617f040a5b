// The black-hole twin built a second time for processors with AVX2 (the same steps in the same
// order, no fused multiply-adds, so the same values; blackhole_pixel takes this build where the
// processor has it). Covered by render/fx/test/blackhole_test.cpp and
// render/fx/test/programs_gpu_test.cpp.
#define KIVO_TWIN_WIDE 1
#include "render/fx/blackhole_twin.cpp"
