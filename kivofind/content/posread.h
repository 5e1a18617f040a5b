// Readers of the positions' Rice codes for phrase matching: a block's earlier documents passed
// over and a document's positions decoded as running sums, four or two codes taken from each
// eight-byte load where they are short enough to fit it (topping up a bit buffer was a third of
// the loop's work, with codes of six or seven bits). The results are exactly those of rice_get code
// by code. Entry points: pos_skip_runs, pos_sums. Covered by kivofind/content/test/posread_test.cpp
// and codec_test.cpp.
#pragma once

#include <bit>
#include <cstdint>

#include "kivofind/content/bitpack.h"

namespace content {

// The first four Rice codes of parameter k (k1 = k + 1) in bits loaded at the first code's bit,
// of which at least 57 are valid: each code's zeros (z, 64 where no one is left) and its bits
// from its one on (t). A code's value is its zeros shifted up by k plus the k bits after its one.
struct Rice_Four {
    uint64_t z1, z2, z3, z4, t1, t2, t3, t4;
    // All four within the 57 bits, none an escape: then they take used() of them.
    [[gnu::always_inline]] bool four_fit(uint64_t k1) const {
        return used(k1) <= 57 && (z1 | z2 | z3 | z4) < 32;
    }
    [[gnu::always_inline]] uint64_t used(uint64_t k1) const { return z1 + z2 + z3 + z4 + 4 * k1; }
    // The first two within the 57 bits (zmax = 27 - k), each at most 28 bits long.
    [[gnu::always_inline]] bool two_fit(uint64_t zmax) const { return (z1 | z2) <= zmax; }
};

[[gnu::always_inline]] inline Rice_Four rice_four(uint64_t bits, uint64_t k1) {
    Rice_Four f;
    f.z1 = uint64_t(std::countr_zero(bits)), f.t1 = bits >> (f.z1 & 63);
    const uint64_t b1 = f.t1 >> k1;
    f.z2 = uint64_t(std::countr_zero(b1)), f.t2 = b1 >> (f.z2 & 63);
    const uint64_t b2 = f.t2 >> k1;
    f.z3 = uint64_t(std::countr_zero(b2)), f.t3 = b2 >> (f.z3 & 63);
    const uint64_t b3 = f.t3 >> k1;
    f.z4 = uint64_t(std::countr_zero(b3)), f.t4 = b3 >> (f.z4 & 63);
    return f;
}

// One code's value from its zeros and its bits from its one on (mask: k ones).
[[gnu::always_inline]] inline uint64_t rice_value(uint64_t z, uint64_t t, uint64_t k,
                                                  uint64_t mask) {
    return (z << k) + ((t >> 1) & mask);
}

// Passes over runs of codes, run i being ns[i] codes of parameter ks[i], as rice_skip on each
// run in turn would (a block's positions, document after document).
void pos_skip_runs(Bit_Reader& r, const uint8_t* ks, const uint32_t* ns, uint32_t runs);
// Decodes up to n codes as running sums into out (positions from their steps), the first
// code added to start; stops at an error. Returns how many were written.
uint32_t pos_sums(Bit_Reader& r, int k, uint32_t n, uint32_t* out, uint32_t start = 0);

} // namespace content
