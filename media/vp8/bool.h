// The boolean entropy decoder every VP8 partition is read with: a 64-bit window over the
// partition, refilled seven bytes at a time, zero bytes supplied (and counted) past its end.
// Entry points: bool_init, Bool_Decoder::bit and the readers built on it (tree, literal, signed).
// Covered by media/vp8/test/modes_test.cpp (against the test encoder and a bit-at-a-time
// reference).
#pragma once

#include <cstdint>
#include <cstring>

namespace vp8 {

struct Bool_Decoder {
    const uint8_t* data = nullptr; // the partition (borrowed from the frame)
    const uint8_t* end = nullptr;
    const uint8_t* pos = nullptr; // next byte to load
    // The window: count + 8 significant bits, the top 8 of them compared by the next decision.
    uint64_t value = 0;
    int count = -8;
    // The range as the last decision left it (1 to 255), brought back to 128 or more only by the
    // next one: its multiply by the probability then starts at once, beside the count of the
    // doublings, rather than after them (the split of each decision waits on the one before).
    uint32_t range = 255;
    int64_t overrun = 0; // zero bytes supplied because the partition had run out
    // A coefficient larger than encoders write was read from here, or the data starts where no
    // encoder's does (watched for still pictures only; see Decoder::watch_encoders).
    bool beyond = false;

    void load() {
        if (end - pos >= 8) {
            // Seven bytes at once, most significant first: value holds fewer than 8 bits here.
            uint64_t w;
            std::memcpy(&w, pos, 8);
            value = (value << 56) | (__builtin_bswap64(w) >> 8);
            pos += 7;
            count += 56;
            return;
        }
        while (count <= 40) {
            uint64_t b = 0;
            if (pos < end) b = *pos++;
            else ++overrun; // past the end: zeros
            value = (value << 8) | b;
            count += 8;
        }
    }
    // Tops value up with as many whole bytes as it has room for, without a branch on how many:
    // done before each block, it leaves the reloads within decisions rare (a block seldom reads
    // more than 48 bits), where otherwise each would be a mispredicted branch.
    void fill() {
        if (end - pos < 8) return;
        const int k = (56 - count) >> 3; // count is 0 to 56 between decisions: 0 to 7 bytes
        uint64_t w;
        std::memcpy(&w, pos, 8);
        value = (value << (8 * k)) | ((__builtin_bswap64(w) >> 8) >> (56 - 8 * k));
        pos += k;
        count += 8 * k;
    }
    // How many times the range doubles to reach 128 or more: 7 less the index of its top bit
    // (never above 7, as the range stays below 256).
    static int doublings(uint32_t r) { return 7 ^ (31 ^ __builtin_clz(r)); }
    // The split of a decision of probability prob, from the range as left: that of the range
    // brought up to 128 or more (full), (full - 1) * prob / 256, with the multiply done first.
    struct Split {
        uint32_t full, split;
    };
    [[gnu::always_inline]] Split split(uint32_t prob) {
        const int shift = doublings(range);
        const uint32_t scaled = range * prob;
        count -= shift;
        if (count < 0) load();
        return {range << shift, ((scaled << shift) - prob) >> 8};
    }
    [[gnu::always_inline]] int bit(int prob) {
        const auto [full, split_at] = split(uint32_t(prob));
        const uint32_t top = uint32_t(value >> count);
        int r;
        if (top > split_at) {
            range = full - split_at - 1;
            value -= uint64_t(split_at + 1) << count;
            r = 1;
        } else {
            range = split_at + 1;
            r = 0;
        }
        return r;
    }
    // A decision without a branch, for those whose outcome only adds to a value (the low bits
    // of a coefficient): no branch to mispredict on them.
    [[gnu::always_inline]] int bit_value(int prob) {
        const auto [full, split_at] = split(uint32_t(prob));
        const uint64_t big = uint64_t(split_at + 1) << count;
        const uint64_t one = uint64_t(0) - uint64_t(value >= big); // all ones or zero
        value -= big & one;
        range = split_at + 1 + ((full - 2 * split_at - 2) & uint32_t(one));
        return int(one & 1);
    }
    // v or -v on an even-chance bit, without a branch: coefficient signs are as good as random,
    // and a branch on them would be mispredicted half the time.
    [[gnu::always_inline]] int with_sign(int v) {
        const int shift = doublings(range);
        count -= shift;
        if (count < 0) load();
        const uint32_t full = range << shift;
        const uint32_t split_at = (full - 1) >> 1;
        const uint64_t big = uint64_t(split_at + 1) << count;
        const uint64_t negative = uint64_t(0) - uint64_t(value >= big); // all ones or zero
        value -= big & negative;
        // full - split - 1 is split for an odd full range, split + 1 for an even one.
        range = split_at + 1 - (full & 1 & uint32_t(negative));
        return (v ^ int(negative)) - int(negative);
    }
    // n bits at probability 128, most significant first.
    uint32_t literal(int n) {
        uint32_t v = 0;
        while (n--) v = (v << 1) | uint32_t(bit(128));
        return v;
    }
    // A flag, then (when set) an n-bit magnitude and a sign bit (1 = negative).
    int signed_value(int n) {
        if (!bit(128)) return 0;
        int v = int(literal(n));
        return bit(128) ? -v : v;
    }
    // A tree of signed bytes (leaves are 0 or negative: -value), probabilities by node pair.
    int tree(const int8_t* t, const uint8_t* probs) {
        int i = 0;
        while ((i = t[i + bit(probs[i >> 1])]) > 0) {}
        return -i;
    }
    // Bits read beyond the partition's end (negative while inside it): of the 8 × (loaded bytes)
    // bits, all but the count below the top 8 are used, counting the doublings still pending.
    int64_t bits_past_end() const { return 8 * overrun - (count - doublings(range)) - 8; }
};

// Starts a decoder over count bytes (0 is allowed) and loads its first 8 bytes, zeros (counted in
// overrun) standing in for those a shorter partition lacks.
inline void bool_init(Bool_Decoder& b, const uint8_t* bytes, int64_t count) {
    b.data = bytes;
    b.pos = bytes;
    b.end = bytes + count;
    b.value = 0;
    b.count = -8;
    b.range = 255;
    b.overrun = 0;
    // The coder's value starts below its range, 255: an encoder's first byte is never 0xFF.
    // From such a start the value stays outside the range, where decoders part ways.
    b.beyond = count > 0 && bytes[0] == 0xFF;
    for (int i = 0; i < 8; ++i) {
        uint64_t v = 0;
        if (b.pos < b.end) v = *b.pos++;
        else ++b.overrun;
        b.value = (b.value << 8) | v;
    }
    b.count = 56;
}

} // namespace vp8
