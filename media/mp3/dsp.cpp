// The formula tables of media/mp3/dsp.h, computed in double precision and stored as floats,
// behind a run-once guard. Covered by media/mp3/test/tables_test.cpp.
#include "media/mp3/dsp.h"

#include "media/mp3/lists.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace mp3 {

// Fills the single process-wide table store that the decoder reads through tables(). tables_init
// runs build under a once flag; build computes the formula tables, then unpacks the listed ones,
// and ends with build_huffman, which packs the big-value code tables into one shared array. The
// store has static storage, so an entry that no loop writes stays zero. tables() checks nothing,
// so tables_init has to return before the first read.
Mp3_Tables detail::table_store;

namespace {

std::once_flag built_once;
std::atomic<int> builds{0};

constexpr double pi = std::numbers::pi;

struct Code_Table {
    int number;
    const uint32_t* codes; // [x][y][length, word]
    int side;
};

// Lays out every big-value code table as a first-level lookup of huff_first_bits bits with
// second-level tables for the longer codes that share a first-level prefix.
void build_huffman(Mp3_Tables& t) {
    static const Code_Table codes[] = {
        {1, lists::huffman_table_1, 2},    {2, lists::huffman_table_2, 3},
        {3, lists::huffman_table_3, 3},    {5, lists::huffman_table_5, 4},
        {6, lists::huffman_table_6, 4},    {7, lists::huffman_table_7, 6},
        {8, lists::huffman_table_8, 6},    {9, lists::huffman_table_9, 6},
        {10, lists::huffman_table_10, 8},  {11, lists::huffman_table_11, 8},
        {12, lists::huffman_table_12, 8},  {13, lists::huffman_table_13, 16},
        {15, lists::huffman_table_15, 16}, {16, lists::huffman_table_16, 16},
        {24, lists::huffman_table_24, 16}};
    constexpr int first = Mp3_Tables::huff_first_bits;
    int used = 0, start_of[32];
    // -1 marks a table number that gets no lookup of its own.
    for (int& s : start_of) s = -1;
    for (const Code_Table& c : codes) {
        const int base = used;
        // The 256 first-level entries are reserved before any second-level table, so base + prefix
        // stays valid while used grows.
        used += 1 << first;
        start_of[c.number] = base;
        // The longest code under each first-level prefix sizes its second-level table.
        int longest[1 << first] = {};
        // Codes lie row by row, so i = x * side + y: with side 16, i = 35 is x = 2, y = 3.
        for (int i = 0; i < c.side * c.side; ++i) {
            const uint32_t len = c.codes[2 * i], word = c.codes[2 * i + 1];
            if (int(len) > first) {
                const uint32_t prefix = word >> (len - first);
                longest[prefix] = std::max(longest[prefix], int(len) - first);
            }
        }
        // Pointers must all be in place before the leaf pass below, which reads them back to find
        // each second-level table.
        for (int p = 0; p < (1 << first); ++p)
            if (longest[p]) {
                t.huff[base + p] = 0x80000000u | uint32_t(longest[p]) << 24 | uint32_t(used);
                used += 1 << longest[p];
            }
        for (int i = 0; i < c.side * c.side; ++i) {
            const uint32_t len = c.codes[2 * i], word = c.codes[2 * i + 1];
            const uint32_t leaf = len | uint32_t(i / c.side) << 8 | uint32_t(i % c.side) << 16;
            if (int(len) <= first) {
                // A short code owns every index that begins with it: length 3, word 1 fills the 32
                // entries 32..63, whatever the five bits after it.
                const uint32_t from = word << (first - len);
                for (uint32_t k = 0; k < (1u << (first - len)); ++k) t.huff[base + from + k] = leaf;
            } else {
                const uint32_t ptr = t.huff[base + (word >> (len - first))];
                // Codes shorter than the longest under their prefix are repeated likewise: with
                // sub = 4, a 10-bit code has rest = 2 and fills 4 entries.
                const int sub = int(ptr >> 24 & 31), rest = int(len) - first;
                const uint32_t from = (word & ((1u << rest) - 1)) << (sub - rest);
                for (uint32_t k = 0; k < (1u << (sub - rest)); ++k)
                    t.huff[(ptr & 0xFFFFFF) + from + k] = leaf;
            }
        }
    }
    for (int n = 0; n < 32; ++n) {
        // Several table numbers can share one lookup and differ only in linbits.
        t.huff_start[n] = start_of[lists::huffman_table_of[n]];
        t.huff_linbits[n] = lists::huffman_linbits[n];
    }
    // These three have no code words, so their start is -1 whatever the list maps them to.
    t.huff_start[0] = t.huff_start[4] = t.huff_start[14] = -1;
    t.huff_used = used;
}

void build(Mp3_Tables& t) {
    for (int i = 0; i < 8207; ++i) t.pow43[i] = float(std::pow(double(i), 4.0 / 3.0));
    // Index 400 is unity gain and four steps double it: 404 gives 2, 396 gives 0.5.
    for (int i = 0; i < 512; ++i) t.gain_pow2[i] = float(std::exp2((i - 400) / 4.0));
    for (int i = 0; i < 18; ++i)
        for (int k = 0; k < 20; ++k)
            t.imdct36_cos[i][k] = k < 18 ? float(std::cos(pi * (2 * i + 1) * (2 * k + 1) / 72)) : 0;
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 12; ++k)
            t.imdct12_cos[i][k] = float(std::cos(pi * (2 * i + 1) * (2 * k + 7) / 24));

    auto long_slope = [](int i) { return std::sin(pi * (i + 0.5) / 36); };
    auto short_slope = [](int i, int s) { return std::sin(pi * (i + 0.5 - s) / 12); };
    // Types 1 and 3 mirror each other: 18 long-slope values, 6 ones, 6 short-slope values and 6
    // zeros, in reverse order for type 3.
    for (int i = 0; i < 36; ++i) {
        t.block_window[0][i] = float(long_slope(i));
        t.block_window[1][i] = float(i < 18   ? long_slope(i)
                                     : i < 24 ? 1
                                     : i < 30 ? short_slope(i, 18)
                                              : 0);
        t.block_window[2][i] = 0;
        t.block_window[3][i] = float(i < 6    ? 0
                                     : i < 12 ? short_slope(i, 6)
                                     : i < 18 ? 1
                                              : long_slope(i));
    }
    for (int i = 0; i < 12; ++i) t.short_window[i] = float(std::sin(pi * (i + 0.5) / 12));

    for (int i = 0; i < 8; ++i) {
        const double c = lists::alias_c[i];
        // Dividing by d makes cs² + ca² = 1, so each butterfly is a rotation and keeps the energy
        // of its pair.
        const double d = std::sqrt(1 + c * c);
        t.alias_cs[i] = float(1 / d);
        t.alias_ca[i] = float(c / d);
    }
    for (int row = 0; row < 4; ++row) {
        // Each row serves a transform half as long as the row before: 16 factors for 32 points
        // down to 2 for 4 points.
        const int n = 16 >> row, denominator = 64 >> row;
        for (int i = 0; i < 16; ++i)
            t.dct_coef[row][i] =
                i < n ? float(1 / (2 * std::cos((2 * i + 1) * pi / denominator))) : 0;
    }
    // The two factors sum to 1; k = 3 gives tan = 1 and 0.5 for each side.
    for (int k = 0; k < 6; ++k) {
        double r = std::tan(k * pi / 12);
        t.is_ratio[k][0] = float(r / (1 + r));
        t.is_ratio[k][1] = float(1 / (1 + r));
    }
    // Position 6 would need tan(pi / 2), which is unbounded, so its limit is written directly.
    t.is_ratio[6][0] = 1;
    t.is_ratio[6][1] = 0;
    for (int i = 0; i < 64; ++i) t.l12_scale[i] = float(std::exp2(1 - i / 3.0));
    static const int steps[17] = {3,   5,    7,    9,    15,   31,    63,    127,  255,
                                  511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
    for (int i = 0; i < 17; ++i) t.l12_step[i] = float(1.0 / steps[i]);

    for (int scale = 0; scale < 2; ++scale)
        for (int pos = 0; pos < 32; ++pos) {
            // Odd positions lower the left channel, even ones the right, by steps of 2^(-1/4)
            // (scale 0) or 2^(-1/2) (scale 1).
            const double k = std::exp2(-(pos + 1) / 2 * (scale ? 0.5 : 0.25));
            // The integer division in k truncates toward zero, so positions 1 and 2 share one step
            // and 3 and 4 share two: position 3 at scale 0 gives 2^(-1/2) on the left.
            t.lsf_is_ratio[scale][pos][0] = float(pos & 1 ? k : 1);
            t.lsf_is_ratio[scale][pos][1] = float(pos & 1 || pos == 0 ? 1 : k);
        }
    for (int i = 0; i < 64; ++i) {
        t.count1a_lookup[i] = 0;
        // A code matches each index whose top len bits equal it: 0101 matches 20..23. The shift
        // requires len to be at most 6.
        for (int sym = 0; sym < 16; ++sym) {
            const uint32_t len = lists::count1_table_a[2 * sym],
                           code = lists::count1_table_a[2 * sym + 1];
            if (uint32_t(i) >> (6 - len) == code) t.count1a_lookup[i] = uint8_t(len * 16 + sym);
        }
    }
    // Starts are running sums of the widths, so a band's width is the difference of two
    // neighbours.
    for (int r = 0; r < 9; ++r) {
        t.sfb_long[r][0] = t.sfb_short[r][0] = 0;
        for (int b = 0; b < 22; ++b)
            t.sfb_long[r][b + 1] = int16_t(t.sfb_long[r][b] + lists::sfb_long_widths[r * 22 + b]);
        for (int b = 0; b < 13; ++b)
            t.sfb_short[r][b + 1] =
                int16_t(t.sfb_short[r][b] + lists::sfb_short_widths[r * 13 + b]);
    }
    for (int i = 0; i < 512; ++i) t.synth_window[i] = float(lists::synth_window[i] / 65536.0);
    build_huffman(t);
}

} // namespace

void tables_init() {
    // Counting inside the guarded call ties the counter to real builds, not to calls of
    // tables_init.
    std::call_once(built_once, [] {
        build(detail::table_store);
        builds.fetch_add(1);
    });
}

int tables_builds() { return builds.load(); }

} // namespace mp3
