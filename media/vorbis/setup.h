// What a Vorbis setup header becomes: the codebooks with their decoding tables, the floors,
// residues, mappings and modes, checked against the program's limits and with the per-setup
// work done once (codewords, vectors, bark maps, floor 1 order and neighbours). Also the
// packet bit reader (least significant bit first) and the codebook lookup that the setup and
// the audio packets share. Sources: setup.cpp (parse_setup, floors, residues, mappings, modes),
// codebook.cpp (codebooks, codewords, lookup). Covered by media/vorbis/test/setup_test.cpp.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/mem.h"
#include "media/audio/audio.h"

namespace vorbis {

// The values of the identification header the setup and the decoder read.
struct Vorbis_Ident {
    int64_t channels = 0; // 1..64
    uint32_t rate = 0;
    int32_t bitrate_max = 0, bitrate_nominal = 0, bitrate_min = 0;
    int64_t blocksize_0 = 0, blocksize_1 = 0; // powers of two, 64..8192
};

inline constexpr int64_t max_channels = 64;
// Caps on what one setup header may claim: entries of all codebooks, and their vector values.
inline constexpr int64_t max_entries_total = 4194304;
inline constexpr int64_t max_vector_values_total = 8388608;

// Parses an identification header packet (at least 30 bytes). On failure *out is zeroed.
audio::Error parse_ident(const uint8_t* p, int64_t len, Vorbis_Ident* out);

// The packet bit reader: bits least significant first, a 64-bit window, zeros past the end.
// `left` counts the packet's bits not yet consumed and goes negative past the end.
struct Vorbis_Bits {
    const uint8_t* data = nullptr;
    int64_t len = 0;
    int64_t pos = 0;     // next byte not yet in the window
    uint64_t window = 0; // the next unread bit in bit 0
    int valid = 0;       // valid bits in window
    int64_t left = 0;
};

inline Vorbis_Bits bits_over(const uint8_t* data, int64_t len) {
    Vorbis_Bits b;
    b.data = data;
    b.len = len;
    b.left = len * 8;
    return b;
}

inline void bits_refill(Vorbis_Bits& b) {
    if (b.pos + 8 <= b.len) {
        b.window |= base::load_le64(b.data + b.pos) << b.valid;
        b.pos += (63 - b.valid) / 8;
        b.valid |= 56;
        return;
    }
    while (b.valid <= 56) {
        uint64_t byte = b.pos < b.len ? b.data[b.pos] : 0;
        b.window |= byte << b.valid;
        ++b.pos;
        b.valid += 8;
    }
}

inline void bits_consume(Vorbis_Bits& b, int n) {
    b.window = n >= 64 ? 0 : b.window >> n;
    b.valid -= n;
    b.left -= n;
}

// n bits, 0 <= n <= 32, the first bit read the least significant.
inline uint32_t read_bits(Vorbis_Bits& b, int n) {
    if (n == 0) return 0;
    if (b.valid < n) bits_refill(b);
    uint32_t v = uint32_t(b.window & ((uint64_t(1) << n) - 1));
    bits_consume(b, n);
    return v;
}

// The number of bits needed to write v (0 for 0).
inline int ilog(uint64_t v) { return v ? 64 - __builtin_clzll(v) : 0; }

struct Vorbis_Codebook {
    int64_t dimensions = 0;
    int64_t entries = 0;
    uint8_t lookup_type = 0; // 0 no vectors, 1 lattice, 2 one value per scalar
    int64_t used_entries = 0;
    int64_t single_entry = -1;            // the one used entry of a one-entry code
    uint8_t* lengths = nullptr;           // entries; 0 = unused
    int32_t* fast_table = nullptr;        // 1024 slots: entry * 64 + length, 0 = not resolved
    uint32_t* sorted_codewords = nullptr; // used_entries, left-aligned, ascending
    int32_t* sorted_entries = nullptr;    // used_entries
    float* vq_values = nullptr;           // entries * dimensions
};

inline constexpr int fast_bits = 10;

// Reads one codebook at the reader. totals[0] counts entries, totals[1] vector values of the
// setup header so far; both rise only on success.
audio::Error codebook_read(Vorbis_Bits& b, Vorbis_Codebook& cb, int64_t totals[2],
                           const base::Allocator& a);
// Assigns the canonical codewords from the lengths and builds the decoding tables.
audio::Error codebook_codewords(Vorbis_Codebook& cb, const base::Allocator& a);
// Sorts n entry numbers by the codewords they index, ascending and stably.
void radix_sort_by_word(int32_t* entries, int64_t n, const uint32_t* codewords,
                        const base::Allocator& a);
void codebook_destroy(Vorbis_Codebook& cb, const base::Allocator& a);
float float32_unpack(uint32_t v);
int64_t lookup1_values(int64_t entries, int64_t dimensions);
// The next entry of the packet, or -1 for a bit pattern that is no codeword (nothing consumed).
int64_t codebook_decode(const Vorbis_Codebook& cb, Vorbis_Bits& b);

struct Vorbis_Floor {
    uint8_t floor_type = 0;
    // Floor 1.
    int64_t partitions = 0;
    uint8_t partition_class[31] = {};
    uint8_t class_dimensions[16] = {};
    uint8_t class_subclasses[16] = {};
    uint8_t class_masterbook[16] = {};
    int16_t subclass_books[16][8] = {};
    int64_t multiplier = 0;
    int64_t range_bits = 0;
    int64_t x_count = 0;
    uint16_t x_list[65] = {};
    uint8_t sort_order[65] = {};
    uint8_t low_neighbour[65] = {};
    uint8_t high_neighbour[65] = {};
    // Floor 0.
    int64_t order = 0;
    int64_t rate = 0;
    int64_t bark_map_size = 0;
    int64_t amplitude_bits = 0;
    int64_t amplitude_offset = 0;
    int64_t book_count = 0;
    uint8_t books[16] = {};
    int32_t* bark_map[2] = {}; // short and long blocks: blocksize / 2 + 1 values, -1 last
    int64_t bark_map_len[2] = {};
};

struct Vorbis_Residue {
    uint8_t residue_type = 0;
    int64_t begin = 0, end = 0;
    int64_t partition_size = 0;
    int64_t classifications = 0;
    int64_t classbook = 0;
    int16_t books[64][8] = {};
    uint8_t stage_used[8] = {};
};

struct Vorbis_Mapping {
    int64_t submaps = 0;
    int64_t coupling_steps = 0;
    uint8_t magnitude[256] = {};
    uint8_t angle[256] = {};
    uint8_t mux[64] = {};
    uint8_t submap_floor[16] = {};
    uint8_t submap_residue[16] = {};
};

struct Vorbis_Mode {
    uint8_t block_flag = 0;
    uint8_t mapping = 0;
};

struct Vorbis_Setup {
    Vorbis_Codebook* codebooks = nullptr;
    int64_t codebook_count = 0;
    Vorbis_Floor floors[64];
    int64_t floor_count = 0;
    Vorbis_Residue residues[64];
    int64_t residue_count = 0;
    Vorbis_Mapping mappings[64];
    int64_t mapping_count = 0;
    Vorbis_Mode modes[64];
    int64_t mode_count = 0;
    int64_t mode_bits = 0;
};

// Parses the third header packet into a zero-filled setup. On an error the setup may hold
// parts and must be released with setup_destroy.
audio::Error parse_setup(const uint8_t* p, int64_t len, const Vorbis_Ident& ident,
                         Vorbis_Setup& setup, const base::Allocator& a);
// Frees what the setup owns and zero-fills it; harmless on a zero-filled setup or twice.
void setup_destroy(Vorbis_Setup& setup, const base::Allocator& a);

} // namespace vorbis
