// Match copies shared by the LZ77-family decoders (inflate, LZ4, Brotli): a fast form that may
// write past the match into slack the caller keeps behind its output, and an exact form for the
// last bytes of a buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "base/bytes.h"

namespace flate {

// Copies len bytes from dist back (dist at least 1) in wide pieces; may write up to 16 bytes
// past the end and reads up to 8 bytes of the source beyond a short pattern.
inline void copy_match_wide(uint8_t* dst, int64_t dist, int64_t len) {
    const uint8_t* src = dst - dist;
    uint8_t* end = dst + len;
    if (dist >= 16) {
        do {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
        return;
    }
    if (dist >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
        return;
    }
    // The pattern repeated in one word, stored at multiples of the distance: nothing is loaded
    // from the bytes being written, so no store waits for an earlier one.
    static constexpr uint64_t repeat[8] = {0,
                                           0x0101010101010101,
                                           0x0001000100010001,
                                           0x0001000001000001,
                                           0x0000000100000001,
                                           0x0000010000000001,
                                           0x0001000000000001,
                                           0x0100000000000001};
    uint64_t word = (base::load_le64(src) & ((uint64_t(1) << (8 * dist)) - 1)) * repeat[dist];
    if ((dist & (dist - 1)) == 0) {
        // 1, 2 or 4: both halves of 16 bytes hold the same word.
        const __m128i wide = _mm_set1_epi64x(int64_t(word));
        do {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), wide);
            dst += 16;
        } while (dst < end);
        return;
    }
    const int64_t step = 8 / dist * dist;
    do {
        std::memcpy(dst, &word, 8);
        dst += step;
    } while (dst < end);
}

// Copies len bytes from dist back without writing past the end: the pattern doubles with every
// piece, so long runs take few copies.
inline void copy_match_exact(uint8_t* dst, int64_t dist, int64_t len) {
    const uint8_t* src = dst - dist;
    uint8_t* p = dst;
    uint8_t* end = dst + len;
    while (p < end) {
        int64_t n = p - src < end - p ? p - src : end - p;
        std::memcpy(p, src, size_t(n));
        p += n;
    }
}

} // namespace flate
