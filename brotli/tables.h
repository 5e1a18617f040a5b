// Fixed tables of the Brotli format: word transforms, context lookup, length codes.
// Covered by brotli/test/brotli_test.cpp.
#pragma once

#include <cstdint>

namespace brotli {

struct Transform {
    const char* prefix;
    uint8_t kind; // 0 identity, 1..9 omit last k, 10 upper-case first, 11 upper-case all, 12..20
                  // omit first k-11
    const char* suffix;
};

constexpr int transform_count = 121;
extern const Transform transforms[transform_count];

// Context lookup per mode (LSB6, MSB6, UTF8, Signed): [mode][0..255] by the last byte,
// [mode][256..511] by the byte before it.
struct Context_Lookup {
    uint8_t t[4][512];
};
extern const Context_Lookup context_lookup;

// Bits of the word index and offset of the first word, per word length 0..24.
extern const uint8_t dictionary_bits[25];
struct Dictionary_Offsets {
    uint32_t o[25];
};
extern const Dictionary_Offsets dictionary_offset;

struct Length_Code {
    uint32_t base;
    uint8_t extra;
};
extern const Length_Code insert_codes[24];
extern const Length_Code copy_codes[24];
extern const Length_Code block_length_codes[26];

} // namespace brotli
