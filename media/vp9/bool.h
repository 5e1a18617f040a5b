// The two readers of the decoder: the plain bit reader of the uncompressed frame header and the
// boolean (arithmetic) decoder of the compressed header and the tiles. Neither fails: past the
// end of its data each reads zeros and records how far it went. Covered by test/bool_test.cpp.
#pragma once

#include <cstdint>

namespace vp9 {

struct Bool_Decoder {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t pos = 0;      // next byte to load into the window
    uint64_t value = 0;   // top 8 bits are compared; further bits follow below them
    int64_t count = 0;    // valid bits below the top 8; negative means a refill is due
    uint32_t range = 0;   // 128..255 after every read
    int64_t past_end = 0; // zero bytes supplied after the data ran out
};

struct Bit_Reader {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t pos = 0;     // bit position, most significant bit of each byte first
    uint8_t overrun = 0; // a bit beyond the data was asked for
};

// Starts the decoder and reads the marker bit; true when it is 0, as it must be.
bool bool_init(Bool_Decoder& d, const uint8_t* data, int64_t size);
// Tops the window up whenever 48 or fewer bits wait below the compared byte: whole bytes, as
// many as fit above the bits still waiting, zeros past the end of the data. Inline, so that a
// reader working on a local copy keeps the whole state in registers.
inline void bool_refill(Bool_Decoder& d) {
    int64_t shift = 48 - d.count;
    if (shift < 0) return;
    const int64_t bytes = (shift >> 3) + 1; // 1..7
    if (d.pos + 8 <= d.size) {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word = word << 8 | d.data[d.pos + i];
        d.value |= (word >> (64 - 8 * bytes)) << (shift - 8 * (bytes - 1));
        d.pos += bytes;
        d.count += 8 * bytes;
        return;
    }
    while (shift >= 0) {
        uint64_t byte = 0;
        if (d.pos < d.size) byte = d.data[d.pos++];
        else ++d.past_end;
        d.value |= byte << shift;
        shift -= 8;
        d.count += 8;
    }
}

// 8 × past_end − count: the zeros from past the data that have reached the compared byte (the
// byte itself and what was shifted out of it) once the data is all loaded; 73 or more means
// more than 64 bits past the data were shifted out.
inline int64_t bool_damage(const Bool_Decoder& d) { return 8 * d.past_end - d.count; }
// The damage measure at which a reader's data counts as too short.
inline constexpr int64_t bool_damage_limit = 73;
// Whether the decoder has taken any bit from past the end of its data. Encoders flush enough
// bits after a partition's last boolean for it to be read from the data alone (and the
// reference decoder refuses a partition that needs more), so one that did is short or not
// what was coded.
inline bool bool_past_data(const Bool_Decoder& d) { return d.pos >= d.size && bool_damage(d) > 0; }

// The split of a range (1..255) for a probability: 1 + (range − 1) · probability / 256, written
// as (range · probability + 256 − probability) / 256, whose second term is ready before the
// range is.
inline uint32_t bool_split(uint32_t range, int probability) {
    return (range * uint32_t(probability) + (256u - uint32_t(probability))) >> 8;
}
// The shift that brings a range of 1..255 back to 128..255: its leading zeros as a 32-bit
// number less 24, written as 7 less the index of its top bit, which the bit-scan instruction
// gives with one step fewer.
inline int bool_norm(uint32_t range) { return 7 - (31 ^ __builtin_clz(range)); }

// One boolean whose chance of being 0 is probability / 256 (probability 1..255).
inline int bool_read(Bool_Decoder& d, int probability) {
    if (d.count < 0) bool_refill(d);
    const uint32_t split = bool_split(d.range, probability);
    uint64_t bigsplit = uint64_t(split) << 56;
    int bit;
    if (d.value < bigsplit) {
        d.range = split;
        bit = 0;
    } else {
        d.range -= split;
        d.value -= bigsplit;
        bit = 1;
    }
    int shift = bool_norm(d.range);
    d.range <<= shift;
    d.value <<= shift;
    d.count -= shift;
    return bit;
}

// The same as bool_read, without a branch on the value read: for booleans whose value only
// feeds arithmetic (signs, extra bits), where a branch would be mispredicted half the time.
inline int bool_read_flat(Bool_Decoder& d, int probability) {
    if (d.count < 0) bool_refill(d);
    const uint32_t split = bool_split(d.range, probability);
    const uint64_t bigsplit = uint64_t(split) << 56;
    const int bit = d.value >= bigsplit;
    const uint32_t mask = 0u - uint32_t(bit);
    const uint32_t range = split + ((d.range - 2 * split) & mask);
    const uint64_t value = d.value - (bigsplit & (uint64_t(0) - uint64_t(bit)));
    const int shift = bool_norm(range);
    d.range = range << shift;
    d.value = value << shift;
    d.count -= shift;
    return bit;
}

// Whether every bit the decoder has not yet taken into its compared byte, to the end of its
// data, is 0: an encoder pads each partition with zeros after its last boolean, so other bits
// there mean the data is not what was coded (or its size is wrong).
bool bool_padding_zero(const Bool_Decoder& d);

// n booleans of probability 128, most significant first (L(n)).
uint32_t bool_read_literal(Bool_Decoder& d, int n);
// Tree decoding: tree entries > 0 index the next node pair, entries <= 0 are negated leaves.
inline int bool_read_tree(Bool_Decoder& d, const int8_t* tree, const uint8_t* probs) {
    int node = 0;
    do { node = tree[node + bool_read(d, probs[node >> 1])]; } while (node > 0);
    return -node;
}

// f(n): n bits, most significant first; n <= 0 gives 0.
uint32_t bits_read(Bit_Reader& r, int n);
// su(n): n magnitude bits then a sign bit (1 = negative).
int32_t bits_read_signed(Bit_Reader& r, int n);

} // namespace vp9
