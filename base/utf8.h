// Small UTF-8 helpers shared by the programs: decode one code point with the standard
// replacement of ill-formed sequences, encode, validate. Covered by base/test/utf8_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline constexpr uint32_t replacement_char = 0xFFFD;

struct Utf8_Decoded {
    uint32_t cp;     // the code point, or U+FFFD when ill-formed
    uint32_t len;    // bytes consumed, at least 1 when n > 0
    bool valid;      // a well-formed sequence
    bool incomplete; // ill-formed only because the input ended inside a sequence
};

// Decodes the code point at p[0..n). An ill-formed sequence yields U+FFFD and consumes its
// maximal valid prefix (at least one byte), so each bad byte run is replaced once (the
// "maximal subpart" practice of the Unicode standard). n must be at least 1.
Utf8_Decoded utf8_decode(const uint8_t* p, size_t n);

inline Utf8_Decoded utf8_decode(std::string_view s, size_t at) {
    return utf8_decode(reinterpret_cast<const uint8_t*>(s.data()) + at, s.size() - at);
}

// Writes cp as 1 to 4 bytes; surrogates and values past U+10FFFF are written as U+FFFD.
size_t utf8_encode(uint32_t cp, char out[4]);
void utf8_append(std::string& s, uint32_t cp);

bool utf8_valid(std::string_view s);
// s with every ill-formed sequence replaced by U+FFFD.
std::string utf8_sanitize(std::string_view s);
// Number of code points, counting each ill-formed sequence as one.
size_t utf8_count(std::string_view s);
// s without the Unicode White_Space characters at either end (is_white_space in unicode.h).
std::string_view utf8_trim_white_space(std::string_view s);

} // namespace base
