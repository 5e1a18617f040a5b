// The boolean decoder against the test's encoder and a bit-at-a-time reference, its start and
// its reading past the end; and macroblock headers: segments, the 4 × 4 modes' contexts, the
// neighbours' vectors, clamping, new and split vectors, read from bits the test encodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "media/vp8/internal.h"
#include "media/vp8/test/writer.h"

namespace {

using vp8_test::Bool_Encoder;

// Advances the caller's state in place, so the same seed repeats the same run of pictures,
// probabilities and bits. The seed must not be zero: shifts and XORs of zero give zero for ever.
uint64_t xorshift(uint64_t& seed) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
}

// The decoder of RFC 6386 as written there, a bit at a time, counting the bits it takes.
struct Reference_Decoder {
    // Held by reference, so the byte vector must outlive the decoder and keep its contents while
    // bits are read.
    const std::vector<uint8_t>& in;
    size_t pos = 0;
    // The upper byte of the 16-bit window in value is weighed against split; the lower byte holds
    // bits waiting to be shifted up.
    uint32_t value = 0, range = 255;
    int bit_count = 0;
    // Counts the shifts made since the start. The two bytes loaded at the start do not count until
    // they are shifted out, which lets the total be compared with the input's length in bits.
    int64_t bits_used = 0;
    explicit Reference_Decoder(const std::vector<uint8_t>& b) : in(b) {
        value = uint32_t(byte() << 8 | byte());
    }
    // Past the end this yields zeros and pos stays put, so overrun shows in bits_used and not in
    // pos.
    uint32_t byte() { return pos < in.size() ? in[pos++] : 0; }
    int bit(int prob) {
        // With range 128 to 255 and prob 1 to 255, split lies from 1 to range - 1, so both
        // outcomes keep a non-empty part. Range 255 and prob 128 give 1 + (254 * 128 >> 8) = 128.
        const uint32_t split = 1 + (((range - 1) * uint32_t(prob)) >> 8);
        // Moves split up to the byte of the window it is compared with.
        const uint32_t big = split << 8;
        int r;
        if (value >= big) {
            r = 1;
            range -= split;
            value -= big;
        } else {
            r = 0;
            range = split;
        }
        // Doubles range until it is at least 128 again, taking one input bit per doubling: a range
        // of 30 takes three, to 240. After eight shifts the low byte is empty, and the next input
        // byte goes there.
        while (range < 128) {
            value <<= 1;
            range <<= 1;
            ++bits_used;
            if (++bit_count == 8) {
                bit_count = 0;
                value |= byte();
            }
        }
        return r;
    }
};

// Pins the state right after bool_init: overrun is the number of the eight starting bytes the
// input could not supply, 8 for an empty input and 8 - 5 = 3 for five bytes.
TEST(Vp8Bool, StartsWithEightBytesAndZerosPastTheEnd) {
    vp8::Bool_Decoder b;
    // A real array gives the call a valid pointer even though the size passed is 0.
    const uint8_t none[1] = {0};
    vp8::bool_init(b, none, 0);
    EXPECT_EQ(b.overrun, 8);
    EXPECT_EQ(b.count, 56);
    // Zero input keeps the decoder's value below every split, so each decision is 0 whatever its
    // probability; here they run from 1 to 200.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(b.bit(int(1 + i % 255)), 0);
    const uint8_t five[5] = {0x9a, 0x31, 0x7f, 0xe0, 0x05};
    // The same object is started again after 200 decisions, so bool_init has to reset all the
    // state that reading changed.
    vp8::bool_init(b, five, 5);
    EXPECT_EQ(b.overrun, 3);
    // Read to the end and far beyond: as if zero bytes followed.
    std::vector<uint8_t> padded(five, five + 5);
    // This copy holds the zeros as real bytes, so the short input and the padded one must give
    // equal decisions.
    padded.resize(400, 0);
    vp8::Bool_Decoder p;
    vp8::bool_init(p, padded.data(), int64_t(padded.size()));
    uint64_t seed = 5;
    for (int i = 0; i < 2000; ++i) {
        const int prob = int(1 + xorshift(seed) % 255);
        ASSERT_EQ(b.bit(prob), p.bit(prob)) << "decision " << i;
    }
}

// Checks three ways at once: the decoder's bits against those written, against the bit-at-a-time
// reference, and the count of bits read past the end against the reference's.
TEST(Vp8Bool, MatchesTheEncoderAndTheReference) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Decisions of every kind of probability, skewed and even; a few long literals.
        const int n = int(1 + xorshift(seed) % 400);
        std::vector<std::pair<int, bool>> decisions;
        for (int i = 0; i < n; ++i) {
            const int prob = round % 3 == 0 ? 128 : int(1 + xorshift(seed) % 255);
            // prob is the chance of a 0 in 256ths, so larger values make a 1 rarer. The 1 taken
            // off in most rounds cannot wrap, since prob is at least 1; with prob 1 the threshold
            // becomes 0 and the bit is surely 1.
            const bool bit = xorshift(seed) % 256 >= uint64_t(prob) - (round % 5 == 0 ? 0 : 1);
            decisions.push_back({prob, bit});
        }
        Bool_Encoder e;
        for (auto [prob, bit] : decisions) e.put(prob, bit);
        std::vector<uint8_t> bytes = e.finish();
        // A cut partition too: the decisions after the cut read zero bytes alike.
        if (round % 4 == 1) bytes.resize(bytes.size() / 2);
        vp8::Bool_Decoder b;
        vp8::bool_init(b, bytes.data(), int64_t(bytes.size()));
        Reference_Decoder ref(bytes);
        for (size_t i = 0; i < decisions.size(); ++i) {
            const int got = b.bit(decisions[i].first);
            ASSERT_EQ(got, ref.bit(decisions[i].first)) << "decision " << i;
            // After a cut the bits read no longer have to be those written, so in those rounds the
            // two decoders are compared with each other only.
            if (round % 4 != 1) { ASSERT_EQ(got, int(decisions[i].second)) << "decision " << i; }
            // Past the end the two counts agree; inside it both are negative.
            const int64_t past = ref.bits_used - 8 * int64_t(bytes.size());
            // The clamp folds all negative counts into -1, as the two may differ inside the input.
            // Zero, where the last bit has just been used, must still match exactly.
            ASSERT_EQ(std::max<int64_t>(b.bits_past_end(), -1), std::max<int64_t>(past, -1))
                << "decision " << i;
        }
    }
}

// Values carry no markers in the stream, so they must be read back in the order and with the
// widths and probabilities they were written with. The trees are walked to every leaf: ten modes
// and eight short magnitudes.
TEST(Vp8Bool, LiteralsSignedValuesAndTrees) {
    Bool_Encoder e;
    e.literal(0x5A, 7);
    e.signed_value(-13, 4);
    e.signed_value(0, 6);
    e.signed_value(9, 6);
    for (int mode = 0; mode < 10; ++mode) e.tree(vp8::bmode_tree, vp8::bmode_prob, mode);
    // A component's probabilities are laid out as the long-form flag at 0, the sign at 1, the
    // seven nodes of the short tree at 2 to 8, and the ten magnitude bits of the long form from 9
    // on.
    for (int v = 0; v < 8; ++v) e.tree(vp8::short_mv_tree, vp8::default_mv_prob[0] + 2, v);
    const std::vector<uint8_t> bytes = e.finish();
    vp8::Bool_Decoder b;
    vp8::bool_init(b, bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(b.literal(7), 0x5Au);
    EXPECT_EQ(b.signed_value(4), -13);
    EXPECT_EQ(b.signed_value(6), 0);
    EXPECT_EQ(b.signed_value(6), 9);
    for (int mode = 0; mode < 10; ++mode) EXPECT_EQ(b.tree(vp8::bmode_tree, vp8::bmode_prob), mode);
    for (int v = 0; v < 8; ++v)
        EXPECT_EQ(b.tree(vp8::short_mv_tree, vp8::default_mv_prob[0] + 2), v);
}

// A motion-vector component written as the reader takes it.
void put_mv_component(Bool_Encoder& e, const uint8_t* p, int v) {
    const int x = v < 0 ? -v : v;
    if (x < 8) {
        e.put(p[0], false);
        e.tree(vp8::short_mv_tree, p + 2, x);
    } else {
        e.put(p[0], true);
        // Magnitudes have ten bits, so x may be at most 1023. Bits 0 to 2 go first, then 9 down to
        // 4, and bit 3 last.
        for (int i = 0; i < 3; ++i) e.put(p[9 + i], x >> i & 1);
        for (int i = 9; i > 3; --i) e.put(p[9 + i], x >> i & 1);
        // The long form means x is at least 8, so when bits 4 to 9 are clear bit 3 must be set and
        // is left out. For 9 it is omitted; for 23 (binary 10111) it is written, as 0.
        if (x > 15) e.put(p[9 + 3], x >> 3 & 1);
    }
    // The sign follows the magnitude, and zero has none; writing one would shift every later
    // decision.
    if (x) e.put(p[1], v < 0);
}

// The values sit on both sides of the format's borders: 7 and 8 for short and long form, 15 and 16
// for bit 3 implied and written, 23 and 24 for that bit clear and set, and 1023 as the largest.
TEST(Vp8Modes, MotionVectorComponents) {
    const int values[] = {0, 1, -1, 7, -7, 8, 9, -15, 16, 17, 23, 24, 1023, -1000, 512};
    Bool_Encoder e;
    for (int v : values) put_mv_component(e, vp8::default_mv_prob[1], v);
    const std::vector<uint8_t> bytes = e.finish();
    vp8::Bool_Decoder b;
    vp8::bool_init(b, bytes.data(), int64_t(bytes.size()));
    for (int v : values) EXPECT_EQ(vp8::read_mv_component(b, vp8::default_mv_prob[1]), v);
    // Long form with bits 4 to 9 clear: bit 3 is not read, and taken as 1.
    Bool_Encoder f;
    const uint8_t* p = vp8::default_mv_prob[0];
    f.put(p[0], true);
    f.put(p[9], true), f.put(p[10], false), f.put(p[11], false); // x = 1
    for (int i = 9; i > 3; --i) f.put(p[9 + i], false);
    f.put(p[1], false); // positive
    f.put(128, true);   // the next decision, read right after
    const std::vector<uint8_t> g = f.finish();
    vp8::bool_init(b, g.data(), int64_t(g.size()));
    // The bits read give 1, and the implied bit 3 adds 8. Had the reader taken a bit for it, the
    // decision checked next would be out of step.
    EXPECT_EQ(vp8::read_mv_component(b, p), 9);
    EXPECT_EQ(b.bit(128), 1);
}

// A decoder record over a grid of macroblocks, for reading one macroblock's header.
struct Grid {
    vp8::Decoder d;
    std::vector<vp8::Mb_Info> mbs;
    std::vector<uint8_t> bytes;
    // Takes columns before rows, while at, read and inter_neighbour take the row first. Grid(1, 2,
    // ...) is one column of two macroblocks.
    Grid(int cols, int rows, bool key) : mbs(size_t(cols * rows)) {
        d.mb_cols = cols;
        d.mb_rows = rows;
        // The record points into mbs, so the vector must not be resized while the Grid is in use.
        d.mb_info = mbs.data();
        d.key_frame = key;
        std::memcpy(d.probs.y_mode, vp8::default_y_mode_prob, 4);
        std::memcpy(d.probs.uv_mode, vp8::default_uv_mode_prob, 3);
        std::memcpy(d.probs.mv, vp8::default_mv_prob, sizeof d.probs.mv);
        // The tests write headers with these same fields of d, so writer and reader stay in step
        // if the numbers change.
        d.prob_intra = 100;
        d.prob_last = 120;
        d.prob_golden = 140;
    }
    vp8::Mb_Info& at(int row, int col) { return mbs[size_t(row * d.mb_cols + col)]; }
    // Finishes the encoder, so a header must be complete before this call. The result is a
    // reference into the grid, where a later read of the same position would change it.
    const vp8::Mb_Info& read(Bool_Encoder& e, int row, int col) {
        bytes = e.finish();
        vp8::Bool_Decoder b;
        vp8::bool_init(b, bytes.data(), int64_t(bytes.size()));
        vp8::read_mb_modes(d, b, row, col);
        return at(row, col);
    }
    // Sets the reference, vector and mode and leaves sub_mvs as they were; a test that needs a
    // split neighbour's block vectors fills them itself.
    void inter_neighbour(int row, int col, uint8_t ref, vp8::Mv mv, uint8_t mode = vp8::New_Mv) {
        vp8::Mb_Info& m = at(row, col);
        m.ref_frame = ref;
        m.mv = mv;
        m.y_mode = mode;
    }
};

// A stale segment 2 is planted before the read, which shows whether the reader resets it or keeps
// it when the header carries no segment.
TEST(Vp8Modes, SegmentsWithoutAMapUpdate) {
    for (bool key : {true, false}) {
        SCOPED_TRACE(key ? "key frame: segment 0" : "inter frame: segment kept");
        Grid g(1, 1, key);
        g.at(0, 0).segment = 2;
        Bool_Encoder e;
        if (key) {
            e.tree(vp8::kf_ymode_tree, vp8::kf_ymode_prob, vp8::DC_Pred);
            e.tree(vp8::uv_mode_tree, vp8::kf_uv_mode_prob, vp8::DC_Pred);
        } else {
            // A 0 here marks the macroblock as intra. Key frames have no such flag, and use other
            // trees and probabilities for the modes.
            e.put(g.d.prob_intra, false);
            e.tree(vp8::ymode_tree, vp8::default_y_mode_prob, vp8::DC_Pred);
            e.tree(vp8::uv_mode_tree, vp8::default_uv_mode_prob, vp8::DC_Pred);
        }
        EXPECT_EQ(g.read(e, 0, 0).segment, key ? 0 : 2);
    }
    // With a map update the segment is read with the tree probabilities.
    Grid g(1, 1, true);
    g.d.update_segment_map = true;
    const uint8_t probs[3] = {30, 200, 90};
    std::memcpy(g.d.segment_tree_probs, probs, 3);
    Bool_Encoder e;
    // The segment comes before the modes in the header, and three probabilities are enough for a
    // tree of four segments.
    e.tree(vp8::segment_tree, probs, 3);
    e.tree(vp8::kf_ymode_tree, vp8::kf_ymode_prob, vp8::H_Pred);
    e.tree(vp8::uv_mode_tree, vp8::kf_uv_mode_prob, vp8::V_Pred);
    const vp8::Mb_Info& m = g.read(e, 0, 0);
    EXPECT_EQ(m.segment, 3);
    EXPECT_EQ(m.y_mode, vp8::H_Pred);
    EXPECT_EQ(m.uv_mode, vp8::V_Pred);
    for (uint8_t s : m.sub_modes) EXPECT_EQ(s, vp8::B_HE); // implied by H_PRED
}

// A 4 × 4 mode is coded with probabilities chosen by the modes above and to the left, so a wrong
// context would throw the decoding off.
TEST(Vp8Modes, SubBlockModesOfKeyFramesReadWithTheirNeighbours) {
    // The macroblock at (1, 1): above and left macroblocks with known 4 × 4 modes.
    Grid g(2, 2, true);
    for (int i = 0; i < 16; ++i) {
        g.at(0, 1).sub_modes[i] = uint8_t(i % 10);
        g.at(1, 0).sub_modes[i] = uint8_t((i * 3) % 10);
    }
    uint8_t want[16];
    uint64_t seed = 11;
    for (uint8_t& w : want) w = uint8_t(xorshift(seed) % 10);
    // The corner is read first and writes its own modes at (0, 0). The second pass needs (0, 1)
    // and (1, 0) still holding the modes set above.
    for (int pos : {0, 1}) {
        SCOPED_TRACE(pos ? "inside the frame" : "top-left corner: B_DC_PRED contexts");
        const int row = pos, col = pos;
        Bool_Encoder e;
        e.tree(vp8::kf_ymode_tree, vp8::kf_ymode_prob, vp8::B_Pred);
        for (int i = 0; i < 16; ++i) {
            const int bx = i & 3, by = i >> 2;
            const int edge = vp8::B_DC;
            // The top row of blocks looks at the bottom row of the macroblock above (12 to 15),
            // the left column at the right column of the one to the left (3, 7, 11, 15). For block
            // 0 at (1, 1) these are modes 12 % 10 = 2 and 3 * 3 % 10 = 9.
            const int above = by > 0 ? want[i - 4] : pos ? g.at(0, 1).sub_modes[12 + bx] : edge;
            const int left = bx > 0 ? want[i - 1] : pos ? g.at(1, 0).sub_modes[4 * by + 3] : edge;
            e.tree(vp8::bmode_tree, vp8::kf_bmode_prob[above][left], want[i]);
        }
        e.tree(vp8::uv_mode_tree, vp8::kf_uv_mode_prob, vp8::TM_Pred);
        const vp8::Mb_Info& m = g.read(e, row, col);
        EXPECT_EQ(m.y_mode, vp8::B_Pred);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m.sub_modes[i], want[i]) << "sub-block " << i;
        EXPECT_EQ(m.uv_mode, vp8::TM_Pred);
    }
}

TEST(Vp8Modes, SubBlockModesOfInterFramesUseFixedProbabilities) {
    Grid g(2, 2, false);
    // Neighbours are filled with B_HU, not the default, so a reader that took contexts from them
    // would pick other probabilities than the fixed ones written below.
    for (vp8::Mb_Info& m : g.mbs) std::memset(m.sub_modes, vp8::B_HU, 16);
    Bool_Encoder e;
    e.put(g.d.prob_intra, false);
    e.tree(vp8::ymode_tree, vp8::default_y_mode_prob, vp8::B_Pred);
    // Steps of 7 modulo 10 pass through all ten modes in the first ten blocks.
    for (int i = 0; i < 16; ++i) e.tree(vp8::bmode_tree, vp8::bmode_prob, (i * 7) % 10);
    e.tree(vp8::uv_mode_tree, vp8::default_uv_mode_prob, vp8::DC_Pred);
    const vp8::Mb_Info& m = g.read(e, 1, 1);
    EXPECT_EQ(m.ref_frame, vp8::Intra_Frame);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.sub_modes[i], (i * 7) % 10);
}

// Writes an inter macroblock's header up to its mode, with the mode probabilities of the
// counts the test expects.
void put_inter(Bool_Encoder& e, const Grid& g, uint8_t ref, const int cnt[4], uint8_t mode) {
    e.put(g.d.prob_intra, true);
    // The reference takes one bit for last, and a second to tell golden from altref.
    e.put(g.d.prob_last, ref != vp8::Last_Frame);
    if (ref != vp8::Last_Frame) e.put(g.d.prob_golden, ref == vp8::Altref_Frame);
    const int depth = mode == vp8::Zero_Mv      ? 0
                      : mode == vp8::Nearest_Mv ? 1
                      : mode == vp8::Near_Mv    ? 2
                      : mode == vp8::New_Mv     ? 3
                                                : 4;
    // The mode is a run of ones ended by a zero: ZEROMV is 0, NEARMV 110, and SPLITMV 1111 with no
    // zero, as four bits is the limit. Bit i has its probability from row cnt[i], column i, so {0,
    // 3, 2, 0} uses rows 0, 3 and 2 for NEARMV.
    for (int i = 0; i < 4 && i <= depth; ++i) e.put(vp8::mode_contexts[cnt[i]][i], i < depth);
}

// The expected counts are tested through the bits: they choose the probabilities the mode is
// written with, so a reader that counts otherwise may decode another mode. The counts are for
// zero, nearest, near and split; above and left weigh 2, above-left 1.
TEST(Vp8Modes, NeighbourVectors) {
    struct Case {
        const char* name;
        int row, col;
        std::function<void(Grid&)> setup;
        uint8_t ref;
        int cnt[4];
        uint8_t mode;
        vp8::Mv want;
    };
    const Case cases[] = {
        {"top-left: no neighbours, ZEROMV at probability 7",
         0,
         0,
         [](Grid&) {},
         1,
         {0, 0, 0, 0},
         vp8::Zero_Mv,
         {0, 0}},
        {"golden neighbour with the sign bias, read for last: turned round",
         0,
         1,
         [](Grid& g) {
             g.d.sign_bias_golden = true;
             g.inter_neighbour(0, 0, vp8::Golden_Frame, {8, -12});
         },
         1,
         {0, 2, 0, 0},
         vp8::Nearest_Mv,
         {-8, 12}},
        {"the same bias: as it is",
         0,
         1,
         [](Grid& g) {
             g.d.sign_bias_golden = true;
             g.inter_neighbour(0, 0, vp8::Golden_Frame, {8, -12});
         },
         2,
         {0, 2, 0, 0},
         vp8::Nearest_Mv,
         {8, -12}},
        {"above-left equal to above: counts for nearest",
         1,
         1,
         [](Grid& g) {
             g.inter_neighbour(0, 1, 1, {4, 4});
             g.inter_neighbour(1, 0, 1, {-4, 8});
             g.inter_neighbour(0, 0, 1, {4, 4});
         },
         1,
         {0, 3, 2, 0},
         vp8::Near_Mv,
         {-4, 8}},
        {"a zero vector counts for ZEROMV, intra neighbours not at all",
         1,
         1,
         [](Grid& g) {
             g.inter_neighbour(0, 1, 1, {0, 0});
             g.at(1, 0).ref_frame = vp8::Intra_Frame;
             g.inter_neighbour(0, 0, 1, {16, 0});
         },
         1,
         {2, 1, 0, 0},
         vp8::Nearest_Mv,
         {16, 0}},
        {"left and above-left outweigh above: nearest and near swapped",
         1,
         1,
         [](Grid& g) {
             // Above puts (4, 0) first with 2. Left brings (-20, 0) with 2 and above-left raises
             // it to 3, so the two change places before the mode is read.
             g.inter_neighbour(0, 1, 1, {4, 0});
             g.inter_neighbour(1, 0, 1, {-20, 0});
             g.inter_neighbour(0, 0, 1, {-20, 0});
         },
         1,
         {0, 3, 2, 0},
         vp8::Nearest_Mv,
         {-20, 0}},
        {"the swapped near",
         1,
         1,
         [](Grid& g) {
             g.inter_neighbour(0, 1, 1, {4, 0});
             g.inter_neighbour(1, 0, 1, {-20, 0});
             g.inter_neighbour(0, 0, 1, {-20, 0});
         },
         1,
         {0, 3, 2, 0},
         vp8::Near_Mv,
         {4, 0}},
        {"split neighbours counted",
         1,
         1,
         [](Grid& g) {
             // All three neighbours share one vector and are split, so both counts reach 2 + 2 + 1
             // = 5.
             g.inter_neighbour(0, 1, 1, {4, 0}, vp8::Split_Mv);
             g.inter_neighbour(1, 0, 1, {4, 0}, vp8::Split_Mv);
             g.inter_neighbour(0, 0, 1, {4, 0}, vp8::Split_Mv);
         },
         1,
         {0, 5, 0, 5},
         vp8::Nearest_Mv,
         {4, 0}},
        {"nearest 40 pixels left of column 0: clamped to 16",
         1,
         0,
         [](Grid& g) {
             // Vectors are in quarter pixels: -160 is 40 pixels, and the bound of 16 pixels beyond
             // the edge is -64.
             g.inter_neighbour(0, 0, 1, {0, -160});
         },
         1,
         {0, 2, 0, 0},
         vp8::Nearest_Mv,
         {0, -64}},
        {"no vectors around: NEARMV is zero",
         0,
         0,
         [](Grid&) {},
         1,
         {0, 0, 0, 0},
         vp8::Near_Mv,
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid g(2, 2, false);
        c.setup(g);
        Bool_Encoder e;
        put_inter(e, g, c.ref, c.cnt, c.mode);
        const vp8::Mb_Info& m = g.read(e, c.row, c.col);
        EXPECT_EQ(m.ref_frame, c.ref);
        EXPECT_EQ(m.y_mode, c.mode);
        EXPECT_EQ(m.mv.row, c.want.row);
        EXPECT_EQ(m.mv.col, c.want.col);
        EXPECT_EQ(m.uv_mode, 0);
    }
}

// The clamp applies to the prediction and not to the sum. In row 1 the upper bound is 16 pixels to
// the frame's top plus 16 beyond it, 32 * 4 = 128 quarter pixels.
TEST(Vp8Modes, NewVectorsAddToTheClampedBestAndStayUnclamped) {
    Grid g(1, 2, false);
    g.inter_neighbour(0, 0, 1, {-400, 30}); // best: clamped to row -128 (16 pixels above)
    Bool_Encoder e;
    const int cnt[4] = {0, 2, 0, 0};
    put_inter(e, g, 1, cnt, vp8::New_Mv);
    // The row difference is coded before the column's, each with its own set of probabilities.
    put_mv_component(e, g.d.probs.mv[0], -300);
    put_mv_component(e, g.d.probs.mv[1], 5);
    const vp8::Mb_Info& m = g.read(e, 1, 0);
    EXPECT_EQ(m.y_mode, vp8::New_Mv);
    EXPECT_EQ(m.mv.row, -128 - 300); // past the bounds, as summed
    EXPECT_EQ(m.mv.col, 30 + 5);
}

TEST(Vp8Modes, SplitVectors) {
    // Left/right halves: partition 0 from a new vector, partition 1 the above neighbour's.
    Grid g(1, 2, false);
    // This neighbour is not split and its sub_mvs are not set, so its one vector has to stand for
    // all its blocks when they are used as context.
    g.inter_neighbour(0, 0, 1, {12, -8});
    Bool_Encoder e;
    const int cnt[4] = {0, 2, 0, 0};
    put_inter(e, g, 1, cnt, vp8::Split_Mv);
    e.put(vp8::split_probs[0], true);
    e.put(vp8::split_probs[1], true);
    e.put(vp8::split_probs[2], true); // left/right
    // Partition 0 (first block 0): left absent (0), above (12, -8): context 1 (left zero).
    const uint8_t* q = vp8::sub_mv_ref_prob[1];
    // The choice is again a run of bits: 0 for left, 10 for above, 110 for zero and 111 for a new
    // vector, which is followed by its difference from the best vector.
    e.put(q[0], true), e.put(q[1], true), e.put(q[2], true); // new
    put_mv_component(e, g.d.probs.mv[0], 3);
    put_mv_component(e, g.d.probs.mv[1], -2);
    // Partition 1 (first block 2): left is block 1 (best + (3, -2) = (15, -10)), above
    // (12, -8): all differ and are not zero, context 0; take above.
    q = vp8::sub_mv_ref_prob[0];
    e.put(q[0], true), e.put(q[1], false);
    const vp8::Mb_Info& m = g.read(e, 1, 0);
    ASSERT_EQ(m.y_mode, vp8::Split_Mv);
    for (int b = 0; b < 16; ++b) {
        const bool left_half = (b & 3) < 2;
        EXPECT_EQ(m.sub_mvs[b].row, left_half ? 15 : 12) << b;
        EXPECT_EQ(m.sub_mvs[b].col, left_half ? -10 : -8) << b;
    }
    // A split macroblock's own vector is that of its last block, 15, here in the right half.
    EXPECT_EQ(m.mv.row, 12);
    EXPECT_EQ(m.mv.col, -8);

    // Sixteen blocks from a split neighbour on the left: each block of the left column takes
    // the neighbour's block to its left (LEFT4X4), the others a zero vector.
    Grid h(2, 1, false);
    vp8::Mb_Info& l = h.at(0, 0);
    l.ref_frame = 1;
    l.y_mode = vp8::Split_Mv;
    // Every block gets a different vector, so taking the wrong one from the neighbour shows in the
    // result.
    for (int b = 0; b < 16; ++b) l.sub_mvs[b] = {int16_t(b), int16_t(-b)};
    l.mv = l.sub_mvs[15];
    Bool_Encoder f;
    // The left neighbour's vector (15, -15) is not zero and weighs 2 for nearest, and its split
    // mode adds 2 to the last count.
    const int cnt2[4] = {0, 2, 0, 2};
    put_inter(f, h, 1, cnt2, vp8::Split_Mv);
    f.put(vp8::split_probs[0], false); // sixteen
    vp8::Mv done[16];
    for (int b = 0; b < 16; ++b) {
        const vp8::Mv lv = (b & 3) ? done[b - 1] : l.sub_mvs[b + 3];
        const vp8::Mv av = b >= 4 ? done[b - 4] : vp8::Mv{};
        const bool lz = lv.row == 0 && lv.col == 0, az = av.row == 0 && av.col == 0;
        // The order of the tests matters: equal vectors come first, then a zero above, then a zero
        // left. Block 0 has (3, -3) left and nothing above, context 2; block 2 has zeros on both
        // sides, context 4; block 4 has (7, -7) and (3, -3), context 0.
        const int ctx = lv == av ? (az ? 4 : 3) : az ? 2 : lz ? 1 : 0;
        const uint8_t* p = vp8::sub_mv_ref_prob[ctx];
        if ((b & 3) == 0) {
            f.put(p[0], false); // left
            // Keeps the vector the reader should have by now, since later blocks take their
            // contexts from it.
            done[b] = lv;
        } else {
            f.put(p[0], true), f.put(p[1], true), f.put(p[2], false); // zero
            done[b] = {};
        }
    }
    const vp8::Mb_Info& s = h.read(f, 0, 1);
    for (int b = 0; b < 16; ++b) {
        // The left column inherits blocks 3, 7, 11 and 15 of the neighbour, whose vectors carry
        // their own block numbers.
        EXPECT_EQ(s.sub_mvs[b].row, (b & 3) == 0 ? b + 3 : 0) << b;
        EXPECT_EQ(s.sub_mvs[b].col, (b & 3) == 0 ? -(b + 3) : 0) << b;
    }
}

} // namespace
