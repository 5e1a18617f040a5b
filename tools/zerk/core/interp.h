// The general paths of the interpreter's operations, which the loop (interp.cpp) calls when
// its inline fast paths don't apply. Defined in interp_paths.cpp; covered by
// tools/zerk/core/test/interp_test.cpp.
#pragma once

#include <cstdint>

#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// The overflow error of whole-number arithmetic.
void overflow(Vm* vm);
// -v, or nil with an error pending.
Value neg_value(Vm* vm, Value v);
// Whether a value can be a map's key; false with an error pending.
bool key_ok(Vm* vm, Value key);
// obj[place], or nil with an error pending.
Value index_value(Vm* vm, Value obj, Value place);
// obj[place] = v; an error pending when it can't be.
void set_index(Vm* vm, Value obj, Value place, Value v);
// One step of FORLIST: false when the collection is done; error pending on a wrong kind.
bool for_step(Vm* vm, Value* r);

// x ** y for floats, as the C library's pow gives it: scripts print the same digits as the
// other runtimes that call it. x ** 0.5 is the common square root and pow is slow, so sqrt
// stands for it where the two must agree: pow is documented within 0.54 ULP of the exact
// value, so when the exact root lies within 0.45 ULP of sqrt's correctly rounded result, pow
// returns that same double. Near a rounding midpoint pow itself runs.
inline double float_pow(double x, double y) {
    // Bounds keep r * r and its error term normal doubles.
    if (y == 0.5 && x >= 0x1p-900 && x <= 0x1p900) [[likely]] {
        double r = __builtin_sqrt(x);
        // r * r as p + e exactly (Dekker's product), then d = x - r * r: x - p is exact, as x
        // and p lie within a factor of two.
        double c = r * 134217729.0; // 2^27 + 1
        double hi = c - (c - r), lo = r - hi;
        double p = r * r;
        double e = ((hi * hi - p) + 2 * hi * lo) + lo * lo;
        double d = (x - p) - e;
        // The exact root is r + d / 2r (to far better than 0.01 ULP); its distance from r in
        // ULPs of r is |d| / (2 r ulp(r)).
        uint64_t bits;
        __builtin_memcpy(&bits, &r, 8);
        uint64_t ulp_bits = (bits & 0x7ff0000000000000ull) - (uint64_t(52) << 52);
        double ulp;
        __builtin_memcpy(&ulp, &ulp_bits, 8);
        if (__builtin_fabs(d) <= 0.9 * r * ulp) return r;
    }
    return __builtin_pow(x, y);
}

} // namespace zerk_core
