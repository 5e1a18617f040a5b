// Canonical prefix codes: sorting with the Kraft test, bit reversal and the two-level tables.
// Covered by flate/test/inflate_test.cpp and through every decoder that builds its codes here.
#include "flate/huffman.h"

#include <cstring>

namespace flate {

Code_Shape sort_code(const uint8_t* lengths, int n, uint16_t count[16], uint16_t* sorted) {
    std::memset(count, 0, 16 * sizeof(uint16_t));
    for (int i = 0; i < n; ++i) count[lengths[i]]++;
    count[0] = 0;
    uint16_t start[16];
    start[1] = 0;
    for (int len = 1; len < 15; ++len) start[len + 1] = uint16_t(start[len] + count[len]);
    int used = 0;
    for (int i = 0; i < n; ++i)
        if (lengths[i]) {
            sorted[start[lengths[i]]++] = uint16_t(i);
            used++;
        }
    if (used == 0) return Code_Shape::Empty;
    if (used == 1) return Code_Shape::Single;
    // Code space left at each length, in units of the length's codes.
    int64_t left = 1;
    for (int len = 1; len <= max_code_bits; ++len) {
        left = (left << 1) - count[len];
        if (left < 0) return Code_Shape::Over_Subscribed;
    }
    return left == 0 ? Code_Shape::Complete : Code_Shape::Incomplete;
}

namespace {

struct Reversal {
    uint8_t r[256];
};
constexpr Reversal make_reversal() {
    Reversal t{};
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 8; ++k) t.r[i] |= uint8_t(((i >> k) & 1) << (7 - k));
    return t;
}
constexpr Reversal reversal = make_reversal();

} // namespace

uint32_t reverse_bits(uint32_t code, int len) {
    const uint32_t r = uint32_t(reversal.r[code & 255]) << 8 | reversal.r[(code >> 8) & 255];
    return r >> (16 - len);
}

base::Result<const uint32_t*, base::Decode_Error> huff_build(const uint8_t* lengths, int n,
                                                             int root_bits, base::Arena& arena) {
    if (n > max_alphabet || root_bits > max_root_bits)
        return base::decode_fail(base::Decode_Error::Bad_Data);
    uint16_t count[16], sorted[max_alphabet];
    const Code_Shape shape = sort_code(lengths, n, count, sorted);
    const uint32_t root_size = 1u << root_bits;
    if (shape == Code_Shape::Single) {
        uint32_t* t = base::arena_array<uint32_t>(arena, root_size);
        if (!t) return base::decode_fail(base::Decode_Error::No_Memory);
        for (uint32_t j = 0; j < root_size; ++j) t[j] = uint32_t(sorted[0]) << 16;
        return t;
    }
    if (shape != Code_Shape::Complete) return base::decode_fail(base::Decode_Error::Bad_Data);

    // Codes longer than the root, in canonical order, share their first root_bits bits in runs;
    // each run gets a second-level table as wide as its longest code's remaining bits (the last
    // of the run, canonical order being by length).
    uint8_t sub_bits[1u << max_root_bits];
    uint32_t size = root_size;
    int64_t prefix = -1;
    canonical_codes(count, max_code_bits, [&](int, int len, uint32_t code) {
        if (len <= root_bits) return;
        const uint32_t p = code >> (len - root_bits);
        if (int64_t(p) != prefix) {
            if (prefix >= 0) size += 1u << sub_bits[prefix];
            prefix = p;
        }
        sub_bits[p] = uint8_t(len - root_bits);
    });
    if (prefix >= 0) size += 1u << sub_bits[prefix];

    uint32_t* t = base::arena_array<uint32_t>(arena, size);
    if (!t) return base::decode_fail(base::Decode_Error::No_Memory);
    uint32_t next = root_size, sub = 0;
    prefix = -1;
    canonical_codes(count, max_code_bits, [&](int i, int len, uint32_t code) {
        const uint32_t sym = sorted[i];
        if (len <= root_bits) {
            const uint32_t e = sym << 16 | uint32_t(len);
            for (uint32_t j = reverse_bits(code, len); j < root_size; j += 1u << len) t[j] = e;
            return;
        }
        const uint32_t p = code >> (len - root_bits);
        const int width = sub_bits[p];
        if (int64_t(p) != prefix) {
            prefix = p;
            sub = next;
            next += 1u << width;
            t[reverse_bits(p, root_bits)] = sub << 16 | huff_link | uint32_t(width);
        }
        const int rest = len - root_bits;
        const uint32_t e = sym << 16 | uint32_t(rest);
        for (uint32_t j = reverse_bits(code, rest); j < (1u << width); j += 1u << rest)
            t[sub + j] = e;
    });
    return t;
}

} // namespace flate
