// The most-significant-bit-first reader laid over the input window for everything after a frame
// header: reads of up to 32 bits, signed reads up to 64 bits, unary codes and byte alignment.
// A read past the end of its range never fails hard: it sets `overrun` and yields zeros, and the
// frame decoder refills the window and decodes the frame again. Entry points below; bits.cpp
// holds the out-of-line ones. Covered by media/flac/test/bits_test.cpp.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace flac {

struct Flac_Bits {
    const uint8_t* data = nullptr;
    int64_t size = 0;   // bytes in the range
    int64_t pos = 0;    // next byte not yet loaded into the cache
    uint64_t cache = 0; // the next unread bits, the next one in bit 63
    int64_t count = 0;  // valid bits in cache (0..64)
    bool overrun = false;
};

inline Flac_Bits bits_over(const uint8_t* data, int64_t size) {
    Flac_Bits b;
    b.data = data;
    b.size = size;
    return b;
}

// Tops the cache up to 56 bits or more while bytes remain. Bits below the valid ones are copies
// of the bytes that load next, at the same places, so OR-ing them in again is harmless.
inline void bits_refill(Flac_Bits& b) {
    if (b.pos + 8 <= b.size) {
        b.cache |= base::load_be64(b.data + b.pos) >> b.count;
        b.pos += (63 - b.count) / 8;
        b.count |= 56;
        return;
    }
    while (b.count < 56 && b.pos < b.size) {
        b.cache |= uint64_t(b.data[b.pos]) << (56 - b.count);
        ++b.pos;
        b.count += 8;
    }
}

// Out of bits: every later read yields 0.
inline void bits_fail(Flac_Bits& b) {
    b.overrun = true;
    b.cache = 0;
    b.count = 0;
}

// n unsigned bits, 1 <= n <= 32.
inline uint32_t read_bits(Flac_Bits& b, int n) {
    if (b.count < n) {
        bits_refill(b);
        if (b.count < n) {
            bits_fail(b);
            return 0;
        }
    }
    uint32_t v = uint32_t(b.cache >> (64 - n));
    b.cache <<= n;
    b.count -= n;
    return v;
}

inline bool read_bit(Flac_Bits& b) { return read_bits(b, 1) != 0; }

// n bits as a two's-complement field, sign-extended to 32 bits; 1 <= n <= 32.
inline int32_t read_signed32(Flac_Bits& b, int n) {
    uint32_t v = read_bits(b, n);
    return int32_t(v << (32 - n)) >> (32 - n);
}

// n bits sign-extended to 64, 0 <= n <= 64 (0 reads nothing and gives 0).
int64_t read_signed(Flac_Bits& b, int n);
// Zero bits up to the next 1 bit, which is consumed too; no upper limit.
uint64_t read_unary(Flac_Bits& b);

// Drops what is left of the current byte.
inline void bits_align(Flac_Bits& b) {
    int drop = int(b.count % 8);
    b.cache <<= drop;
    b.count -= drop;
}

// Bytes consumed, once aligned.
inline int64_t bits_bytes_used(const Flac_Bits& b) { return (8 * b.pos - b.count) / 8; }

} // namespace flac
