// Test-only writers: a bit writer for uncompressed headers and a boolean encoder, written from
// the arithmetic the decoder's boolean reader inverts. Used by the readers' and frames' tests.
#pragma once

#include <cstdint>
#include <vector>

namespace vp9::test {

struct Bit_Writer {
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void put_signed(int32_t value, int n) {
        put(uint32_t(value < 0 ? -value : value), n);
        put(value < 0, 1);
    }
};

// The classic carry-propagating boolean encoder, one bit of normalisation at a time.
struct Bool_Writer {
    std::vector<uint8_t> out;
    uint32_t bottom = 0, range = 255;
    int bit_count = 24;
    void put(int bit, int probability) {
        uint32_t split = 1 + (((range - 1) * uint32_t(probability)) >> 8);
        if (bit) {
            bottom += split;
            range -= split;
        } else {
            range = split;
        }
        while (range < 128) {
            range <<= 1;
            if (bottom & (1u << 31)) {
                int x = int(out.size()) - 1;
                while (x >= 0 && out[x] == 0xff) out[x--] = 0;
                if (x >= 0) ++out[x];
            }
            bottom <<= 1;
            if (!--bit_count) {
                out.push_back(uint8_t(bottom >> 24));
                bottom &= (1u << 24) - 1;
                bit_count = 8;
            }
        }
    }
    void put_literal(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) put((v >> i) & 1, 128);
    }
    // Pushes every pending bit out with zeros behind it.
    std::vector<uint8_t> finish() {
        for (int i = 0; i < 32; ++i) put(0, 128);
        return out;
    }
};

} // namespace vp9::test
