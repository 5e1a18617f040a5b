// The range decoder of Opus frames (RFC 6716 section 4.1): symbols from the front of a frame,
// raw bits from its end, and the bit count that the layers compare with the frame's budget.
// Reads past either end give zero bytes; nothing here fails or allocates.
// Source: rangedec.cpp. Covered by media/opus/test/framing_test.cpp.
#pragma once

#include <cstdint>

namespace opus {

struct Range_Decoder {
    const uint8_t* buf = nullptr;
    uint32_t storage = 0;    // bytes of buf that belong to the frame
    uint32_t end_offs = 0;   // bytes taken from the end by raw-bit reads
    uint32_t end_window = 0; // raw bits not yet used, next in bit 0
    int64_t nend_bits = 0;   // valid bits in end_window
    int64_t nbits_total = 0; // bits used so far, as range_tell counts them
    uint32_t offs = 0;       // bytes taken from the front
    uint32_t rng = 0;        // size of the range, above 2^23 between operations
    uint32_t val = 0;        // top of the range minus the coded value
    uint32_t ext = 0;        // the scale of the last range_decode
    uint8_t rem = 0;         // the last front byte, its low bit not yet used
    bool error = false;      // range_uint decoded a value out of range
};

void range_init(Range_Decoder& d, const uint8_t* buf, uint32_t storage);
uint32_t range_decode(Range_Decoder& d, uint32_t ft);
uint32_t range_decode_bin(Range_Decoder& d, unsigned bits);
void range_update(Range_Decoder& d, uint32_t fl, uint32_t fh, uint32_t ft);
// True (the less probable value) with probability 2^-logp.
bool range_bit_logp(Range_Decoder& d, unsigned logp);
// A symbol of an inverse cumulative table of total 2^ftb (decreasing, ending with 0).
int range_icdf(Range_Decoder& d, const uint8_t* icdf, unsigned ftb);
// A uniform value in [0, ft - 1]; a larger one sets error and gives ft - 1.
uint32_t range_uint(Range_Decoder& d, uint32_t ft);
// n (at most 25) raw bits from the end.
uint32_t range_bits(Range_Decoder& d, unsigned n);
int64_t range_tell(const Range_Decoder& d);
int64_t range_tell_frac(const Range_Decoder& d);

// Number of significant bits of x (0 for 0).
inline int ilog(uint32_t x) { return x ? 32 - __builtin_clz(x) : 0; }

} // namespace opus
