// Whether the 256-bit row loops of base/simd.h run. Covered by image/test/image_test.cpp and
// image/webp/test/webp_test.cpp, which hold both forms to the same results.
#include "base/simd.h"

#include "base/cpu.h"

namespace base::simd {

// Set before main, so the row loops read a plain flag. The probe is base/cpu.cpp's, which also
// asks whether the system saves the wide registers.
bool wide_vectors = cpu_has_avx2();

} // namespace base::simd
