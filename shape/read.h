// Big-endian reads from a font's bytes that never leave them (base/sfnt.h's reader: a field
// outside the data reads as 0), and the check that a structure lies inside its table. Internal
// to shape/.
#pragma once

#include <cstdint>
#include <span>

#include "base/sfnt.h"
#include "shape/face.h"

namespace shape {

// Widened to 32 bits, as the offset arithmetic of the layout tables wants them.
inline uint32_t u16_at(std::span<const uint8_t> d, int64_t at) { return base::font_u16(d, at); }
inline constexpr auto& u32_at = base::font_u32;

// A big-endian u16 at p, which the caller has checked lies in the data.
inline uint32_t be16(const uint8_t* p) { return base::load_be16(p); }

// Whether [at, at + n) lies inside the table.
inline bool inside(Table t, int64_t at, int64_t n) {
    return t.len > 0 && at >= t.off && n >= 0 && at + n <= t.off + t.len;
}

} // namespace shape
