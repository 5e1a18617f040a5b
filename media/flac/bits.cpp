// The bit reader's out-of-line reads: wide signed fields and unary codes that may cross
// refills. Entry points in media/flac/bits.h; covered by media/flac/test/bits_test.cpp.
#include "media/flac/bits.h"

namespace flac {

int64_t read_signed(Flac_Bits& b, int n) {
    if (n <= 0) return 0;
    uint64_t v;
    if (n > 32) {
        uint64_t high = read_bits(b, n - 32);
        v = high << 32 | read_bits(b, 32);
    } else {
        v = read_bits(b, n);
    }
    return n == 64 ? int64_t(v) : int64_t(v << (64 - n)) >> (64 - n);
}

uint64_t read_unary(Flac_Bits& b) {
    uint64_t zeros = 0;
    for (;;) {
        if (b.count == 0) {
            bits_refill(b);
            if (b.count == 0) {
                bits_fail(b);
                return zeros;
            }
        }
        int z = b.cache ? __builtin_clzll(b.cache) : 64;
        if (z < b.count) {
            b.cache <<= z;
            b.cache <<= 1;
            b.count -= z + 1;
            return zeros + uint64_t(z);
        }
        zeros += uint64_t(b.count);
        b.cache = 0;
        b.count = 0;
    }
}

} // namespace flac
