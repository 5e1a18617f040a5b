// SHA-256 (FIPS 180-4) one block of 64 bytes at a time. Entry point in sha256.h.
#include "ctl/sha256.h"

#include <cstring>

namespace ctl {

namespace {

// Hashes a whole byte string in one call. sha256 keeps eight 32-bit state words on its stack, runs
// block over each full 64 bytes of the input in place, then over a padded copy of what remains.
// block mixes one piece into that state, so the pieces have to be fed in input order. Nothing is
// kept between calls.
constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n has to stay within 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
constexpr uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

void block(uint32_t h[8], const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
               uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
    // Each new word reaches back 16, 15, 7 and 2 places, so the loop has to run upwards.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ w[i - 15] >> 3;
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ w[i - 2] >> 10;
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                      round_constants[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order matters: each variable is read by its neighbour before it is overwritten, so e
        // takes d + t1 before d takes c.
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

} // namespace

std::array<uint8_t, 32> sha256(std::string_view bytes) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    for (; n >= 64; p += 64, n -= 64) block(h, p);
    // The tail, the 0x80 marker and the length in bits: one block, or two when the length
    // does not fit after the marker.
    uint8_t last[128] = {};
    // An empty view may hold a null pointer, which memcpy must not be given even for 0 bytes.
    if (n) std::memcpy(last, p, n);
    last[n] = 0x80;
    // A tail of 55 bytes still fits one block (55 + 1 + 8 = 64); 56 bytes need two.
    const size_t end = n + 1 + 8 <= 64 ? 64 : 128;
    const uint64_t bits = uint64_t(bytes.size()) * 8;
    // Big-endian: i = 0 puts the lowest byte last.
    for (int i = 0; i < 8; ++i) last[end - 1 - size_t(i)] = uint8_t(bits >> (8 * i));
    block(h, last);
    if (end == 128) block(h, last + 64);
    std::array<uint8_t, 32> out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[size_t(4 * i + j)] = uint8_t(h[i] >> (24 - 8 * j));
    return out;
}

} // namespace ctl
