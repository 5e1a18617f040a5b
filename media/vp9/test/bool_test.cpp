// The readers: the boolean decoder's start, refill and damage measure at the end of its data,
// against a boolean encoder written here from the arithmetic's definition; the bit reader's
// f(n) and su(n).
#include <gtest/gtest.h>

#include <vector>

#include "media/vp9/bool.h"
#include "media/vp9/test/writer.h"

namespace vp9 {
namespace {

TEST(Bool_Decoder, StartOnShortData) {
    struct Case {
        std::vector<uint8_t> data;
        int64_t past_end;
    };
    const Case cases[] = {{{}, 8}, {{0x00, 0x00, 0x00}, 5}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        Bool_Decoder d;
        EXPECT_TRUE(bool_init(d, c.data.data(), int64_t(c.data.size())));
        EXPECT_EQ(d.past_end, c.past_end);
    }
    Bool_Decoder d;
    ASSERT_TRUE(bool_init(d, nullptr, 0));
    // The marker bit of probability 128 leaves the window as it was: the measure is 8.
    EXPECT_EQ(bool_damage(d), 8);
    EXPECT_EQ(bool_read_literal(d, 8), 0u);
}

TEST(Bool_Decoder, SetMarkerBitReported) {
    const uint8_t data[] = {0x80, 0, 0, 0};
    Bool_Decoder d;
    EXPECT_FALSE(bool_init(d, data, 4));
}

TEST(Bool_Decoder, DamageCrossesTheLimitAfterSixtyFourBitsPastTheEnd) {
    // With probability 128 and a zero window every read consumes exactly one bit.
    for (int size : {0, 1, 5, 16}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> data(size, 0);
        Bool_Decoder d;
        ASSERT_TRUE(bool_init(d, data.data(), size));
        int real_bits = 8 * size; // the marker bit of an even chance shifts nothing out
        for (int i = 0; i < real_bits + 64; ++i) bool_read(d, 128);
        EXPECT_EQ(bool_damage(d), 72);
        bool_read(d, 128);
        EXPECT_EQ(bool_damage(d), 73);
    }
}

TEST(Bool_Decoder, RoundTripsAnEncodedSequence) {
    // Mixed probabilities and literals, encoded by the test's own encoder.
    std::vector<std::pair<int, int>> symbols; // (probability, bit)
    uint32_t seed = 12345;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245 + 12345;
        int prob = 1 + int((seed >> 8) % 255);
        int bit = ((seed >> 20) % 256) >= uint32_t(prob) ? 1 : 0;
        symbols.push_back({prob, bit});
    }
    test::Bool_Writer w;
    w.put(0, 128); // marker
    for (auto [p, b] : symbols) w.put(b, p);
    std::vector<uint8_t> bytes = w.finish();
    Bool_Decoder d;
    ASSERT_TRUE(bool_init(d, bytes.data(), int64_t(bytes.size())));
    for (size_t i = 0; i < symbols.size(); ++i) {
        ASSERT_EQ(bool_read(d, symbols[i].first), symbols[i].second) << "symbol " << i;
        if (i % 7 == 0) bool_refill(d); // an early top-up changes nothing
    }
    EXPECT_LT(bool_damage(d), bool_damage_limit);
}

TEST(Bool_Decoder, TreeLeavesAreNegated) {
    // A three-leaf tree: 0 -> leaf 0; 1 then 0 -> leaf 1; 1 then 1 -> leaf 2.
    const int8_t tree[4] = {0, 2, -1, -2};
    const uint8_t probs[2] = {100, 200};
    test::Bool_Writer w;
    w.put(0, 128);
    for (int leaf : {2, 0, 1, 2}) {
        if (leaf == 0) w.put(0, probs[0]);
        else {
            w.put(1, probs[0]);
            w.put(leaf == 2, probs[1]);
        }
    }
    std::vector<uint8_t> bytes = w.finish();
    Bool_Decoder d;
    ASSERT_TRUE(bool_init(d, bytes.data(), int64_t(bytes.size())));
    for (int leaf : {2, 0, 1, 2}) EXPECT_EQ(bool_read_tree(d, tree, probs), leaf);
}

TEST(Bit_Reader, FixedAndSignedFields) {
    const uint8_t data[] = {0b00010110, 0b10100000};
    Bit_Reader r{data, 2, 0, 0};
    EXPECT_EQ(bits_read(r, 0), 0u);
    EXPECT_EQ(r.pos, 0);
    // 000101 then sign 1: -5.
    EXPECT_EQ(bits_read_signed(r, 6), -5);
    EXPECT_EQ(r.overrun, 0);

    Bit_Reader tail{data, 2, 13, 0};
    // Three real bits (000) then thirteen zeros, and the overrun is recorded.
    EXPECT_EQ(bits_read(tail, 16), 0u);
    EXPECT_EQ(tail.overrun, 1);
    EXPECT_EQ(tail.pos, 29);

    Bit_Reader three{data + 1, 1, 0, 0};
    EXPECT_EQ(bits_read(three, 3), 0b101u);
    EXPECT_EQ(bits_read(three, 16), 0u);
    EXPECT_EQ(three.overrun, 1);
}

} // namespace
} // namespace vp9
