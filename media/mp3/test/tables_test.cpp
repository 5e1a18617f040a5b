// The formula tables: values the standard's definitions give at chosen points, the window
// shapes at their joints, and one build for any number of threads. Covers media/mp3/dsp.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "media/mp3/dsp.h"
#include "media/mp3/lists.h"

namespace {

// Pins the decoder's precomputed tables, first against closed formulas at hand-picked entries,
// then by decoding code words the way a bit reader would. Each test calls tables_init() itself
// before it looks at the shared tables, so the tests run alone or in any order. Exact comparisons
// expect an entry to be the double result rounded once to float; the tolerant ones compare with
// decimal constants or with sums that round again.
TEST(Mp3Tables, Values) {
    mp3::tables_init();
    const mp3::Mp3_Tables& t = mp3::tables();
    EXPECT_EQ(t.pow43[0], 0.0f);
    EXPECT_EQ(t.pow43[1], 1.0f);
    EXPECT_EQ(t.pow43[8], 16.0f);
    EXPECT_EQ(t.pow43[27], 81.0f);
    // 8206 is the largest magnitude a big value can reach: 15 from the code word plus 8191 from 13
    // linbits.
    EXPECT_NEAR(t.pow43[8206], 165516.8, 0.1);
    // Entry i holds 2^((i - 400) / 4), so four steps double the gain and 400 is unity.
    EXPECT_EQ(t.gain_pow2[400], 1.0f);
    EXPECT_EQ(t.gain_pow2[404], 2.0f);
    EXPECT_EQ(t.gain_pow2[396], 0.5f);
    EXPECT_EQ(t.imdct36_cos[0][0], float(std::cos(M_PI / 72)));
    // The transform has 18 terms, so column 19 is padding and must stay zero.
    EXPECT_EQ(t.imdct36_cos[17][19], 0.0f);
    EXPECT_EQ(t.imdct12_cos[0][0], float(std::cos(7 * M_PI / 24)));
    EXPECT_EQ(t.block_window[1][18], 1.0f);
    EXPECT_EQ(t.block_window[1][35], 0.0f);
    EXPECT_EQ(t.block_window[3][0], 0.0f);
    EXPECT_EQ(t.block_window[3][12], 1.0f);
    EXPECT_EQ(t.block_window[0][17], float(std::sin(M_PI * 17.5 / 36)));
    EXPECT_EQ(t.block_window[1][24], float(std::sin(M_PI * 6.5 / 12)));
    // Block type 2 is the short block; its window is short_window, and this row stays empty.
    for (float w : t.block_window[2]) EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(t.short_window[0], float(std::sin(M_PI * 0.5 / 12)));
    EXPECT_NEAR(t.alias_cs[0], 0.857492925712, 1e-7);
    EXPECT_NEAR(t.alias_ca[0], -0.514495755427, 1e-7);
    EXPECT_NEAR(t.alias_ca[7], -0.003699974674, 1e-9);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(t.alias_cs[i] * t.alias_cs[i] + t.alias_ca[i] * t.alias_ca[i], 1.0, 1e-6);
    // Row s serves a transform of 32 >> s points and fills 16 >> s entries, the rest being zero:
    // row 3 has 4 points, two entries, and angle 3 * pi / 8 at entry 1.
    EXPECT_EQ(t.dct_coef[0][0], float(1 / (2 * std::cos(M_PI / 64))));
    EXPECT_EQ(t.dct_coef[3][1], float(1 / (2 * std::cos(3 * M_PI / 8))));
    EXPECT_EQ(t.dct_coef[3][2], 0.0f);
    EXPECT_EQ(t.dct_coef[1][8], 0.0f);
    EXPECT_EQ(t.is_ratio[0][0], 0.0f);
    EXPECT_EQ(t.is_ratio[0][1], 1.0f);
    EXPECT_NEAR(t.is_ratio[3][0], 0.5, 1e-7); // tan(pi/4) = 1
    // Position 6 is tan(pi/2), which has no finite value, so the limits 1 and 0 are wanted
    // exactly.
    EXPECT_EQ(t.is_ratio[6][0], 1.0f);
    EXPECT_EQ(t.is_ratio[6][1], 0.0f);
    // Entry i is 2^(1 - i / 3): entry 63 gives 2^-20.
    EXPECT_EQ(t.l12_scale[0], 2.0f);
    EXPECT_EQ(t.l12_scale[3], 1.0f);
    EXPECT_EQ(t.l12_scale[63], float(std::exp2(-20.0)));
    EXPECT_EQ(t.l12_step[0], float(1.0 / 3));
    EXPECT_EQ(t.l12_step[16], float(1.0 / 65535));
}

// Every code word of every big-value table, followed by any bits, looks up to its own length
// and values; the count1 table A lookup and the band starts at their ends.
TEST(Mp3Tables, LookupsFromTheLists) {
    mp3::tables_init();
    const mp3::Mp3_Tables& t = mp3::tables();
    // Tables 16 to 23 share one code list and 24 to 31 another, differing only in linbits; 23 and
    // 31 check that the sharing reaches the last number of each group.
    const struct {
        int number;
        const uint32_t* codes;
        int side;
    } tables[] = {{1, mp3::lists::huffman_table_1, 2},    {2, mp3::lists::huffman_table_2, 3},
                  {3, mp3::lists::huffman_table_3, 3},    {5, mp3::lists::huffman_table_5, 4},
                  {6, mp3::lists::huffman_table_6, 4},    {7, mp3::lists::huffman_table_7, 6},
                  {8, mp3::lists::huffman_table_8, 6},    {9, mp3::lists::huffman_table_9, 6},
                  {10, mp3::lists::huffman_table_10, 8},  {11, mp3::lists::huffman_table_11, 8},
                  {12, mp3::lists::huffman_table_12, 8},  {13, mp3::lists::huffman_table_13, 16},
                  {15, mp3::lists::huffman_table_15, 16}, {16, mp3::lists::huffman_table_16, 16},
                  {24, mp3::lists::huffman_table_24, 16}, {23, mp3::lists::huffman_table_16, 16},
                  {31, mp3::lists::huffman_table_24, 16}};
    for (const auto& c : tables) {
        SCOPED_TRACE(c.number);
        ASSERT_GE(t.huff_start[c.number], 0);
        for (int i = 0; i < c.side * c.side; ++i) {
            const uint32_t len = c.codes[2 * i], word = c.codes[2 * i + 1];
            for (uint32_t tail : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
                // The code word is left-aligned in 32 bits and the tail fills what follows, as in
                // a bit reservoir.
                const uint32_t w = word << (32 - len) | (tail >> len);
                uint32_t e = t.huff[t.huff_start[c.number] + (w >> 24)];
                // A set top bit marks a link for codes longer than 8 bits: the low 24 bits locate
                // the second level and bits 24 to 28 say how many more bits index it. With 3, (w
                // << 8) >> 29 picks the ninth to eleventh bits.
                if (e & 0x80000000u)
                    e = t.huff[(e & 0xFFFFFF) + ((w << 8) >> (32 - int(e >> 24 & 31)))];
                EXPECT_EQ(e & 0xFF, len) << i;
                EXPECT_EQ(int(e >> 8 & 15), i / c.side) << i;
                EXPECT_EQ(int(e >> 16 & 15), i % c.side) << i;
            }
        }
    }
    EXPECT_LE(t.huff_used, mp3::Mp3_Tables::huff_size);
    // Table 0 codes nothing and the standard defines no tables 4 and 14, so -1 marks them.
    EXPECT_EQ(t.huff_start[0], -1);
    EXPECT_EQ(t.huff_start[4], -1);
    EXPECT_EQ(t.huff_start[14], -1);
    EXPECT_EQ(t.huff_linbits[23], 13);
    // An entry is length * 16 + value, indexed by six bits; the one-bit code 1 therefore fills the
    // whole upper half.
    for (int i = 32; i < 64; ++i) EXPECT_EQ(t.count1a_lookup[i], 1 * 16 + 0) << i; // 1xxxxx
    EXPECT_EQ(t.count1a_lookup[0], 6 * 16 + 11);                                   // 000000
    for (int r = 0; r < 9; ++r) {
        EXPECT_EQ(t.sfb_long[r][22], 576);
        EXPECT_EQ(t.sfb_short[r][13], 192);
    }
    EXPECT_EQ(t.sfb_short[6][3], 12); // 11025 Hz: the short widths 4, 4, 4, 6, ...
    EXPECT_EQ(t.sfb_short[6][4], 18);
    EXPECT_EQ(t.synth_window[0], 0.0f);
    EXPECT_EQ(t.synth_window[256], float(75038 / 65536.0));
    EXPECT_EQ(t.lsf_is_ratio[0][0][0], 1.0f);
    // Odd positions attenuate the first channel and even ones the second, by sqrt(0.5) per step in
    // this set.
    EXPECT_EQ(t.lsf_is_ratio[1][1][0], float(std::sqrt(0.5)));
    EXPECT_EQ(t.lsf_is_ratio[1][1][1], 1.0f);
    EXPECT_EQ(t.lsf_is_ratio[1][2][1], float(std::sqrt(0.5)));
}

TEST(Mp3Tables, BuiltOnceForManyThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { mp3::tables_init(); });
    for (std::thread& t : threads) t.join();
    mp3::tables_init();
    // The count is for the whole process, so it stays 1 even when earlier tests have built the
    // tables.
    EXPECT_EQ(mp3::tables_builds(), 1);
}

} // namespace
