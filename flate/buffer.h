// Growth of a decoder's output array to an exact capacity, for decoders that know how much room
// they need and must not double past their output limit. Covered by flate/test/inflate_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"

namespace flate {

// Capacity exactly cap (when larger than now); false with the array untouched when memory runs
// out.
inline bool reserve_exact(base::Array<uint8_t>& a, int64_t cap) {
    if (cap <= a.cap) return true;
    void* p =
        base::mem_resize(a.alloc, a.data, size_t(a.cap), size_t(cap), base::array_align<uint8_t>());
    if (!p) return false;
    a.data = static_cast<uint8_t*>(p);
    a.cap = cap;
    return true;
}

} // namespace flate
