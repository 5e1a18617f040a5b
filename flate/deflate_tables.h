// The fixed tables of the DEFLATE format (RFC 1951 section 3.2.5): base value and extra bits of
// the length symbols 257..285 and the distance symbols 0..29, shared by the decoder and the
// encoder. Covered by flate/test/inflate_test.cpp and flate/test/deflate_test.cpp.
#pragma once

#include <cstdint>

namespace flate {

// Longest match the format can express (length symbol 285, no extra bits).
constexpr int max_match = 258;
// Farthest a match may reach back.
constexpr int window_size = 32768;

inline constexpr uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t dist_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

} // namespace flate
