// Test-only writers of Vorbis bit strings (least significant bit first) and of identification
// and setup headers piece by piece, so each refusal of the setup parser can be reached with a
// header that is valid up to the field under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorbis_test {

struct Bits_Out {
    std::string bytes;
    int used = 8; // bits used of the last byte
    Bits_Out& put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            if (used == 8) bytes.push_back('\0'), used = 0;
            if (v >> i & 1) bytes.back() = char(uint8_t(bytes.back()) | 1 << used);
            ++used;
        }
        return *this;
    }
};

inline std::string ident(int channels, uint32_t rate, int exp0 = 8, int exp1 = 11,
                         uint32_t version = 0, int framing = 1) {
    std::string s = "\x01vorbis";
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
    };
    le32(version);
    s.push_back(char(channels));
    le32(rate);
    le32(0), le32(128000), le32(0);
    s.push_back(char(exp0 | exp1 << 4));
    s.push_back(char(framing));
    return s;
}

// A codebook of the given lengths (0 = unused entry, written sparse when any is 0), without
// vectors or with lookup type 1 over `values` 1-bit multiplicands.
inline void codebook(Bits_Out& w, int dimensions, const std::vector<int>& lengths,
                     int lookup_type = 0, int sequence = 0) {
    w.put(0x564342, 24).put(uint64_t(dimensions), 16).put(lengths.size(), 24);
    bool sparse = false;
    for (int l : lengths) sparse = sparse || l == 0;
    w.put(0, 1).put(sparse ? 1 : 0, 1);
    for (int l : lengths) {
        if (sparse) w.put(l ? 1 : 0, 1);
        if (l) w.put(uint64_t(l - 1), 5);
    }
    w.put(uint64_t(lookup_type), 4);
    if (lookup_type == 0) return;
    // minimum 0, delta 1 (mantissa 1, exponent 788): each value is its multiplicand.
    w.put(0, 32).put(uint64_t(788) << 21 | 1, 32).put(3, 4).put(uint64_t(sequence), 1);
    int64_t lookups = 0;
    int64_t entries = int64_t(lengths.size());
    if (lookup_type == 2) {
        lookups = entries * dimensions;
    } else {
        while (true) {
            int64_t p = 1;
            for (int i = 0; i < dimensions; ++i) p *= lookups + 1;
            if (p > entries) break;
            ++lookups;
        }
    }
    for (int64_t i = 0; i < lookups; ++i) w.put(uint64_t(i % 16), 4);
}

// The parts after the codebooks, each a writer of its own so a test can replace one.
struct Setup_Parts {
    int codebooks = 1;
    int channels = 1;
    int modes = 1;
    bool coupling = false;
    uint32_t floor_type = 1, residue_type = 0, mapping_type = 0;
    int floor1_range_bits = 8;
    std::vector<int> floor1_extra_x; // X values of one partition of class 0 (dimension = size)
    int framing = 1;
    // Floor 0 instead of floor 1 when set.
    bool floor0 = false;
    int floor0_amplitude_bits = 8;
};

inline std::string setup(const Setup_Parts& p) {
    Bits_Out w;
    for (char c : std::string("\x05vorbis")) w.put(uint8_t(c), 8);
    w.put(uint64_t(p.codebooks - 1), 8);
    for (int i = 0; i < p.codebooks; ++i) codebook(w, 1, {1, 1}, 1);
    w.put(0, 6).put(0, 16); // one time placeholder
    w.put(0, 6);            // one floor
    if (p.floor0) {
        w.put(0, 16).put(4, 8).put(8000, 16).put(64, 16);
        w.put(uint64_t(p.floor0_amplitude_bits), 6).put(100, 8).put(0, 4).put(0, 8);
    } else {
        w.put(p.floor_type, 16);
        if (p.floor_type == 1) {
            // Partitions of 8 X values (class 0), the rest in one of class 1; no books.
            size_t n = p.floor1_extra_x.size(), full = n / 8, rest = n % 8;
            w.put(full + (rest ? 1 : 0), 5);
            for (size_t i = 0; i < full; ++i) w.put(0, 4);
            if (rest) w.put(1, 4);
            if (n) w.put(7, 3).put(0, 2).put(0, 8);
            if (rest) w.put(rest - 1, 3).put(0, 2).put(0, 8);
            w.put(0, 2).put(uint64_t(p.floor1_range_bits), 4);
            for (int x : p.floor1_extra_x) w.put(uint64_t(x), p.floor1_range_bits);
        }
    }
    w.put(0, 6); // one residue
    w.put(p.residue_type, 16);
    w.put(0, 24).put(0, 24).put(0, 24).put(0, 6).put(0, 8).put(0, 3).put(0, 1);
    w.put(0, 6); // one mapping
    w.put(p.mapping_type, 16).put(0, 1);
    int width = 0;
    while ((1 << width) < p.channels) ++width;
    w.put(p.coupling ? 1 : 0, 1);
    if (p.coupling) w.put(0, 8).put(0, width).put(p.channels > 1 ? 1 : 0, width);
    w.put(0, 2).put(0, 8).put(0, 8).put(0, 8);
    w.put(uint64_t(p.modes - 1), 6);
    for (int i = 0; i < p.modes; ++i) w.put(0, 1).put(0, 16).put(0, 16).put(0, 8);
    w.put(uint64_t(p.framing), 1);
    return w.bytes;
}

} // namespace vorbis_test
