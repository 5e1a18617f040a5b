// Guarded big-endian reads over font data (base/bytes.h loads behind a bounds check): a value
// whose bytes do not all lie inside the data reads as 0. Internal to the font layer.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace pdf {

using Bytes = std::span<const uint8_t>;

inline bool has(Bytes d, int64_t pos, int64_t n) {
    return pos >= 0 && n >= 0 && pos <= (int64_t)d.size() && n <= (int64_t)d.size() - pos;
}
inline uint8_t rd8(Bytes d, int64_t pos) { return has(d, pos, 1) ? d[pos] : 0; }
inline uint16_t rd16(Bytes d, int64_t pos) {
    return has(d, pos, 2) ? base::load_be16(d.data() + pos) : 0;
}
inline int16_t rdi16(Bytes d, int64_t pos) { return (int16_t)rd16(d, pos); }
inline uint32_t rd32(Bytes d, int64_t pos) {
    return has(d, pos, 4) ? base::load_be32(d.data() + pos) : 0;
}

inline uint32_t tag(const char (&s)[5]) {
    return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 |
           (uint32_t)(uint8_t)s[2] << 8 | (uint8_t)s[3];
}

} // namespace pdf
