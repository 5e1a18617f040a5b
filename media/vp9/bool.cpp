// The bit reader and the boolean decoder's out-of-line steps (start, literals); the per-symbol
// read and the refill are inline in bool.h so the mode and token readers keep it in registers.
// Covered by test/bool_test.cpp.
#include "media/vp9/bool.h"

#include <algorithm>

namespace vp9 {

bool bool_init(Bool_Decoder& d, const uint8_t* data, int64_t size) {
    d.data = data;
    d.size = size < 0 ? 0 : size;
    d.pos = 0;
    d.past_end = 0;
    d.range = 255;
    d.value = 0;
    for (int i = 0; i < 8; ++i) {
        uint64_t byte = 0;
        if (d.pos < d.size) byte = d.data[d.pos++];
        else ++d.past_end;
        d.value |= byte << (56 - 8 * i);
    }
    d.count = 56;
    return bool_read(d, 128) == 0;
}

bool bool_padding_zero(const Bool_Decoder& d) {
    // The window's bits below the compared byte are still the data's own bits.
    if (d.count > 0 && (d.value << 8) >> (64 - std::min<int64_t>(d.count, 56)) != 0) return false;
    for (int64_t i = d.pos; i < d.size; ++i)
        if (d.data[i] != 0) return false;
    return true;
}

uint32_t bool_read_literal(Bool_Decoder& d, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | uint32_t(bool_read(d, 128));
    return v;
}

uint32_t bits_read(Bit_Reader& r, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        int64_t byte = r.pos >> 3;
        uint32_t bit = 0;
        if (byte < r.size) bit = (r.data[byte] >> (7 - (r.pos & 7))) & 1;
        else r.overrun = 1;
        ++r.pos;
        v = (v << 1) | bit;
    }
    return v;
}

int32_t bits_read_signed(Bit_Reader& r, int n) {
    int32_t v = int32_t(bits_read(r, n));
    return bits_read(r, 1) ? -v : v;
}

} // namespace vp9
