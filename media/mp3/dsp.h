// The process-wide constant tables of the MPEG audio decoder that follow from formulas: the
// x^(4/3) powers, the gains, the IMDCT cosines and windows, the alias-reduction butterflies,
// the DCT factors of the synthesis matrixing, the intensity-stereo ratios and the Layer I/II
// scalefactor multipliers and step reciprocals. Built once, lazily, by tables_init (safe to call
// from any number of threads); read-only afterwards. Source: dsp.cpp. Covered by
// media/mp3/test/tables_test.cpp.
//
// The tables the standard gives as lists (the synthesis window, the Huffman codes, the
// scalefactor band widths) belong with the frame decoder and are not part of this build.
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
};

// Builds the tables the first time it is called; later and concurrent callers wait for that
// one build and return.
void tables_init();
// The tables; tables_init must have run.
const Mp3_Tables& tables();
// How many times the tables have been built in this process (1 after any number of calls).
int tables_builds();

} // namespace mp3
