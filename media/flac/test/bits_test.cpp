// The FLAC bit reader: fields of every width across refills, wide signed fields, long unary
// codes, the soft failure at the end of the range, and alignment.
#include <gtest/gtest.h>

#include <random>

#include "media/flac/bits.h"
#include "media/flac/test/flac_writer.h"

namespace {

using flac::Flac_Bits;
using flac_test::Bit_Writer;

Flac_Bits over(const std::string& s) {
    return flac::bits_over(reinterpret_cast<const uint8_t*>(s.data()), int64_t(s.size()));
}

// Random fields written and read back, the range ending anywhere: every refill path (whole
// words, single bytes near the end, partial bytes left in the cache) meets every width.
TEST(FlacBits, FieldsRoundTrip) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Bit_Writer w;
        struct Field {
            int kind; // 0 unsigned, 1 signed 32, 2 signed wide, 3 unary
            int n;
            uint64_t v;
        };
        std::vector<Field> fields;
        for (int i = 0; i < 60; ++i) {
            Field f{int(rng() % 4), 0, 0};
            if (f.kind == 0 || f.kind == 1) f.n = int(rng() % 32) + 1;
            if (f.kind == 2) f.n = int(rng() % 65);
            if (f.kind == 3) f.v = rng() % 4 == 0 ? rng() % 200 : rng() % 5;
            else f.v = f.n == 64 ? rng() : rng() & ((uint64_t(1) << f.n) - 1);
            if (f.kind == 3) w.unary(f.v);
            else w.put(f.v, f.n);
            fields.push_back(f);
        }
        Flac_Bits b = over(w.bytes);
        for (const Field& f : fields) {
            switch (f.kind) {
            case 0: ASSERT_EQ(flac::read_bits(b, f.n), f.v); break;
            case 1:
                ASSERT_EQ(flac::read_signed32(b, f.n),
                          int32_t(uint32_t(f.v) << (32 - f.n)) >> (32 - f.n));
                break;
            case 2: {
                int64_t want = f.n == 0    ? 0
                               : f.n == 64 ? int64_t(f.v)
                                           : int64_t(f.v << (64 - f.n)) >> (64 - f.n);
                ASSERT_EQ(flac::read_signed(b, f.n), want);
                break;
            }
            default: ASSERT_EQ(flac::read_unary(b), f.v); break;
            }
        }
        EXPECT_FALSE(b.overrun);
    }
}

TEST(FlacBits, EdgeCases) {
    // 33 one bits are -1 as a 33-bit field; n = 0 reads nothing.
    std::string ones(5, '\xFF');
    Flac_Bits b = over(ones);
    EXPECT_EQ(flac::read_signed(b, 0), 0);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(flac::read_signed(b, 33), -1);
    EXPECT_EQ(flac::read_bits(b, 7), 0x7Fu);
    EXPECT_FALSE(b.overrun);
    // One bit more than the range holds: overrun, 0, and 0 from then on.
    EXPECT_EQ(flac::read_bits(b, 1), 0u);
    EXPECT_TRUE(b.overrun);
    EXPECT_EQ(flac::read_bits(b, 8), 0u);

    // A unary code of 150 zeros across several refills, then alignment and bytes used.
    Bit_Writer w;
    w.put(5, 3).unary(150).put(0x2A, 6).align().put(0xAB, 8);
    b = over(w.bytes);
    EXPECT_EQ(flac::read_bits(b, 3), 5u);
    EXPECT_EQ(flac::read_unary(b), 150u);
    EXPECT_EQ(flac::read_bits(b, 6), 0x2Au);
    flac::bits_align(b);
    EXPECT_EQ(flac::bits_bytes_used(b), int64_t(w.bytes.size()) - 1);
    EXPECT_EQ(flac::read_bits(b, 8), 0xABu);

    // A unary code that never ends: overrun with the zeros counted.
    std::string zeros(20, '\0');
    b = over(zeros);
    EXPECT_EQ(flac::read_unary(b), 160u);
    EXPECT_TRUE(b.overrun);
}

} // namespace
