// Canonical prefix codes as the compressed formats define them (DEFLATE, Brotli, WebP lossless,
// JPEG): code lengths sorted into canonical order with the Kraft test, canonical codes assigned
// in that order, and two-level lookup tables for codes read least significant bit first.
// Covered by flate/test/inflate_test.cpp and through the decoders that build their codes here.
#pragma once

#include <cstdint>

#include "base/arena.h"
#include "base/decode_error.h"
#include "flate/bits.h"

namespace flate {

constexpr int max_code_bits = 15;

enum class Code_Shape : uint8_t {
    Empty,           // no symbol has a length
    Single,          // one symbol: decoded without reading bits where the format says so
    Complete,        // the lengths fill the code space exactly
    Incomplete,      // some bit patterns are no code
    Over_Subscribed, // more codes than the lengths leave room for
};

// Counts the lengths (each 0..15) of symbols 0..n-1 into count[1..15] (count[0] is 0) and lists
// the symbols that have one in sorted, in canonical order: by length, then by symbol.
Code_Shape sort_code(const uint8_t* lengths, int n, uint16_t count[16], uint16_t* sorted);

// Calls fn(i, len, code) for the i-th code of the canonical order, code being its len-bit value
// most significant bit first; count[len] codes of each length 1..max_len. Counts that
// over-subscribe a length give codes of len + 1 bits or more, which callers skip.
template <class Fn>
inline void canonical_codes(const uint16_t* count, int max_len, Fn&& fn) {
    uint32_t code = 0;
    int i = 0;
    for (int len = 1; len <= max_len; ++len) {
        for (int k = 0; k < count[len]; ++k, ++i, ++code) fn(i, len, code);
        code <<= 1;
    }
}

// The low len bits of code (len up to 16) in reverse order: a canonical code as the formats
// that read bits least significant first meet it.
uint32_t reverse_bits(uint32_t code, int len);

// A two-level lookup table of a complete code: entry j of the first 2^root_bits is indexed by
// the next root_bits input bits and holds the symbol in bits 16..31 and the bits its code takes
// in bits 0..3; the entry of a prefix shared by longer codes holds huff_link, the offset of its
// second-level table in bits 16..31 and that table's width in bits 0..3. A one-symbol code is a
// table whose entries all hold the symbol with no bits to take.
constexpr uint32_t huff_link = 0x10;
// Widest first level a table may be built with.
constexpr int max_root_bits = 11;
// Largest alphabet the table builder takes (WebP lossless green codes with the widest colour
// cache: 256 literals, 24 lengths and 2,048 cache entries).
constexpr int max_alphabet = 2328;

// The table of lengths[0..n), its first level root_bits wide, from the arena; Bad_Data unless
// the lengths form a complete code or a one-symbol code.
base::Result<const uint32_t*, base::Decode_Error> huff_build(const uint8_t* lengths, int n,
                                                             int root_bits, base::Arena& arena);

// The next symbol; the buffer must hold at least 15 bits.
inline uint32_t huff_decode(Bit_Reader& b, const uint32_t* table, uint32_t root_bits) {
    uint32_t e = table[peek(b, root_bits)];
    if (e & huff_link) [[unlikely]] {
        consume(b, root_bits);
        e = table[(e >> 16) + peek(b, e & 15)];
    }
    consume(b, e & 15);
    return e >> 16;
}

} // namespace flate
