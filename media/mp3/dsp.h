// The process-wide constant tables of the MPEG audio decoder: those that follow from formulas
// (the x^(4/3) powers, the gains, the IMDCT cosines and windows, the alias-reduction
// butterflies, the DCT factors of the synthesis matrixing, the intensity-stereo ratios and the
// Layer I/II scalefactor multipliers and step reciprocals) and those laid out from the
// standard's lists of media/mp3/lists.h (the Huffman lookups, the count1 table A lookup, the
// scalefactor band starts, the synthesis window). Built once, lazily, by tables_init (safe to
// call from any number of threads); read-only afterwards. Source: dsp.cpp. Covered by
// media/mp3/test/tables_test.cpp.
#pragma once

#include <cstdint>

namespace mp3 {

struct Mp3_Tables {
    float pow43[8207];         // i^(4/3)
    float gain_pow2[512];      // 2^((i - 400) / 4)
    float imdct36_cos[18][20]; // cos(pi (2i + 1)(2k + 1) / 72), 18 of 20 slots used
    float imdct12_cos[6][12];  // cos(pi (2i + 1)(2k + 7) / 24)
    float block_window[4][36]; // long-block windows by block type; row 2 (short) stays zero
    float short_window[12];    // sin(pi (i + 1/2) / 12)
    float alias_cs[8], alias_ca[8];
    float dct_coef[4][16]; // 1 / (2 cos((2i + 1) pi / 2^(6 - row))), the rest zero
    float is_ratio[7][2];  // MPEG-1 intensity positions 0..6: left and right factors
    float l12_scale[64];   // 2^(1 - i/3)
    float l12_step[17];    // 1/3, 1/5, 1/7, 1/9, 1/15, ..., 1/65535

    // MPEG-2 intensity stereo: [intensity scale][position 0..31][left, right] factors.
    float lsf_is_ratio[2][32][2];
    // Index: the next 6 bits; entry: code length x 16 + symbol of count1 table A.
    uint8_t count1a_lookup[64];
    int16_t sfb_long[9][23];  // long-block band starts by rate index, 576 at the end
    int16_t sfb_short[9][14]; // short-block band starts (lines of one window), 192 at the end
    float synth_window[512];  // D[i]

    // Big-value Huffman lookups: per table, huff_first entries indexed by the next huff_first_bits
    // bits; a leaf holds the code length (bits 0..7), x (bits 8..11) and y (bits 16..19); an entry
    // with bit 31 set points at a second-level table (bits 0..23: its start, bits 24..28: the
    // bits it is indexed by, taken after the first ones).
    static constexpr int huff_first_bits = 8;
    static constexpr int huff_size = 8192;
    uint32_t huff[huff_size];
    int32_t huff_start[32]; // first-level table of each table number (-1: no code words)
    uint8_t huff_linbits[32];
    int huff_used; // entries of huff filled
};

// Builds the tables the first time it is called; later and concurrent callers wait for that
// one build and return.
void tables_init();
namespace detail {
extern Mp3_Tables table_store;
}
// The tables; tables_init must have run. Inline: the filter banks reach them on every call.
inline const Mp3_Tables& tables() { return detail::table_store; }
// How many times the tables have been built in this process (1 after any number of calls).
int tables_builds();

} // namespace mp3
