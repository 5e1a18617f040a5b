// Bit input least significant bit first over a whole buffer in memory, shared by the decoders
// whose formats pack bits that way: DEFLATE, Brotli, WebP lossless and GIF's LZW codes.
// Covered by flate/test/inflate_test.cpp and through every decoder that reads with it.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace flate {

// Bytes past the end of the input read as zero and still count, so a decoder tells a stream
// that ran out from one that did not by consumed_bits, and never reads outside the buffer.
// The bits consumed are always 8 × pos − cnt: every refill adds to both alike.
struct Bit_Reader {
    const uint8_t* data = nullptr;
    int64_t len = 0;
    int64_t pos = 0;  // next byte to load (keeps counting past the end)
    uint64_t buf = 0; // buffered bits, the next one lowest
    uint32_t cnt = 0; // valid bits in buf
};

inline Bit_Reader bit_reader(std::span<const uint8_t> data) {
    return Bit_Reader{data.data(), int64_t(data.size()), 0, 0, 0};
}

// Brings the buffer above 56 bits. Eight bytes at once while they exist: the loaded word fills
// the buffer to 56..63 bits, and pos moves by the whole bytes that went in.
inline void refill(Bit_Reader& b) {
    if (b.pos + 8 <= b.len) [[likely]] {
        b.buf |= base::load_le64(b.data + b.pos) << b.cnt;
        b.pos += (63 - b.cnt) >> 3;
        b.cnt |= 56;
        return;
    }
    while (b.cnt <= 56) {
        const uint64_t v = b.pos < b.len ? b.data[b.pos] : 0;
        b.buf |= v << b.cnt;
        b.cnt += 8;
        b.pos++;
    }
}

// The same when the caller knows that 8 bytes of input remain at pos.
inline void refill_fast(Bit_Reader& b) {
    b.buf |= base::load_le64(b.data + b.pos) << b.cnt;
    b.pos += (63 - b.cnt) >> 3;
    b.cnt |= 56;
}

inline void consume(Bit_Reader& b, uint32_t n) {
    b.buf >>= n;
    b.cnt -= n;
}

// The next n bits (n up to 32) without consuming them; the buffer must hold them.
inline uint32_t peek(const Bit_Reader& b, uint32_t n) {
    return uint32_t(b.buf & ((uint64_t(1) << n) - 1));
}

// n bits (up to 32) that the buffer already holds.
inline uint32_t take(Bit_Reader& b, uint32_t n) {
    const uint32_t v = peek(b, n);
    consume(b, n);
    return v;
}

// n bits (up to 32), refilling first when needed.
inline uint32_t read(Bit_Reader& b, uint32_t n) {
    if (b.cnt < n) refill(b);
    return take(b, n);
}

inline int64_t consumed_bits(const Bit_Reader& b) { return 8 * b.pos - int64_t(b.cnt); }

// More than slack bytes of implicit zeros behind the input consumed.
inline bool overrun(const Bit_Reader& b, int64_t slack = 0) {
    return consumed_bits(b) > 8 * (b.len + slack);
}

// Drops the bits up to the next byte boundary (they are returned for formats that check them).
inline uint32_t align_to_byte(Bit_Reader& b) { return take(b, b.cnt & 7); }

} // namespace flate
