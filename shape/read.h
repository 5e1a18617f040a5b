// Big-endian reads from a font's bytes that never leave them (a field outside the data reads as
// 0), and the check that a structure lies inside its table. Internal to shape/.
#pragma once

#include <cstdint>
#include <span>

#include "shape/face.h"

namespace shape {

inline uint32_t u16_at(std::span<const uint8_t> d, int64_t at) {
    if (at < 0 || at + 2 > (int64_t)d.size()) return 0;
    return uint32_t(d[(size_t)at]) << 8 | d[(size_t)at + 1];
}

inline uint32_t u32_at(std::span<const uint8_t> d, int64_t at) {
    if (at < 0 || at + 4 > (int64_t)d.size()) return 0;
    return u16_at(d, at) << 16 | u16_at(d, at + 2);
}

// A big-endian u16 at p, which the caller has checked lies in the data.
inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Whether [at, at + n) lies inside the table.
inline bool inside(Table t, int64_t at, int64_t n) {
    return t.len > 0 && at >= t.off && n >= 0 && at + n <= t.off + t.len;
}

} // namespace shape
