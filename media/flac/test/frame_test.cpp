// The pieces of a FLAC frame on their own: the checksums against bitwise references, stereo
// decorrelation in 32 and 64 bits, fixed and linear prediction against plain sums, and the
// subframe and residual decoders on hand-made bit strings with every refusal they make.
#include <gtest/gtest.h>

#include <random>

#include "media/flac/flac.h"
#include "media/flac/frame.h"
#include "media/flac/test/flac_writer.h"

namespace {

using audio::Error;
using flac_test::Bit_Writer;

const uint8_t* u8p(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint16_t crc16_bitwise(const std::string& s) {
    unsigned c = 0;
    for (unsigned char byte : s) {
        c ^= unsigned(byte) << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1 ^ 0x8005) & 0xFFFF : c << 1 & 0xFFFF;
    }
    return uint16_t(c);
}

TEST(FlacFrame, Checksums) {
    EXPECT_EQ(flac::crc16(u8p("123456789"), 9), 0xFEE8);
    EXPECT_EQ(flac::crc16(nullptr, 0), 0);
    EXPECT_EQ(flac::crc8(u8p("123456789"), 9), 0xF4);
    // Eight bytes a step equals the bitwise CRC for every length and alignment of the tail.
    std::mt19937 rng(3);
    for (size_t len = 0; len < 80; ++len) {
        std::string s;
        for (size_t i = 0; i < len; ++i) s.push_back(char(rng()));
        EXPECT_EQ(flac::crc16(u8p(s), int64_t(len)), crc16_bitwise(s)) << len;
    }
}

TEST(FlacFrame, Decorrelate) {
    static const struct {
        int assignment;
        int32_t a, b;        // planes 0 and 1 as decoded
        int32_t left, right; // after
    } rows[] = {
        {8, 100, 30, 100, 70},                   // left/side
        {9, 30, 70, 100, 70},                    // side/right
        {10, 0, -1, 0, 1},                       // mid/side: mid 0, side -1
        {10, 85, 30, 100, 70},                   // mid = (100 + 70) >> 1, side 30
        {10, -86, -31, -101, -70},               // negative, odd side
        {1, 5, 6, 5, 6},                         // independent: unchanged
        {8, INT32_MIN, 1, INT32_MIN, INT32_MAX}, // wraps in 32 bits
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.assignment);
        int32_t p0[3] = {r.a, r.a, r.a}, p1[3] = {r.b, r.b, r.b};
        flac::decorrelate_fast(p0, 3, p1, 3, r.assignment);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p0[i], r.left);
            EXPECT_EQ(p1[i], r.right);
        }
    }
}

// 32-bit audio whose side channel leaves the 32-bit range: exact left and right from the wide
// plane, for each assignment and each place of the side channel.
TEST(FlacFrame, DecorrelateWide) {
    const int32_t left[4] = {INT32_MAX, INT32_MIN, 123456789, -1};
    const int32_t right[4] = {INT32_MIN, INT32_MAX, -987654321, 0};
    flac::Flac_Decoder d;
    int32_t p0[4], p1[4];
    int64_t w0[4], w1[4];
    d.planes[0] = p0;
    d.planes[1] = p1;
    d.wide_planes[0] = w0;
    d.wide_planes[1] = w1;
    for (int assignment : {8, 9, 10}) {
        SCOPED_TRACE(assignment);
        for (int i = 0; i < 4; ++i) {
            int64_t l = left[i], r = right[i], side = l - r;
            if (assignment == 8) p0[i] = left[i], w1[i] = side;
            if (assignment == 9) w0[i] = side, p1[i] = right[i];
            if (assignment == 10) p0[i] = int32_t((l + r) >> 1), w1[i] = side;
        }
        flac::decorrelate(d, assignment, 4, assignment == 9 ? 0 : 1);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(p0[i], left[i]) << i;
            EXPECT_EQ(p1[i], right[i]) << i;
        }
    }
}

TEST(FlacFrame, FixedRestore) {
    int32_t short_block[3] = {1, 2, 3};
    flac::restore_fixed(short_block, 3, 4);
    EXPECT_EQ(short_block[2], 3);
    std::mt19937 rng(5);
    for (int order = 0; order <= 4; ++order) {
        std::vector<int32_t> x(50), want(50);
        for (auto& v : x) v = int32_t(rng() % 2001) - 1000;
        want = x;
        for (size_t i = size_t(order); i < want.size(); ++i) {
            static const int k[5][4] = {{0}, {1}, {2, -1}, {3, -3, 1}, {4, -6, 4, -1}};
            int64_t p = 0;
            for (int j = 0; j < order; ++j) p += int64_t(k[order][j]) * want[i - 1 - size_t(j)];
            want[i] = int32_t(want[i] + p);
        }
        flac::restore_fixed(x.data(), 50, order);
        EXPECT_EQ(x, want) << order;
    }
}

// Every order, including the zero-padded kernels, against the plain 64-bit sum; blocks from
// the order itself (no predicted sample) to past the padded length.
TEST(FlacFrame, LpcRestoreEqualsPlainSum) {
    std::mt19937 rng(11);
    for (int order = 1; order <= 32; ++order)
        for (int64_t n : {int64_t(order), int64_t(order) + 1, int64_t(33), int64_t(100)}) {
            if (n < order) continue;
            SCOPED_TRACE(::testing::Message() << "order " << order << " n " << n);
            int32_t coef[32] = {};
            for (int j = 0; j < order; ++j) coef[j] = int32_t(rng() % 32768) - 16384;
            int shift = int(rng() % 16);
            std::vector<int32_t> x((size_t(n))), want;
            for (auto& v : x) v = int32_t(rng() % 65536) - 32768;
            want = x;
            for (int64_t i = order; i < n; ++i) {
                int64_t s = 0;
                for (int j = 0; j < order; ++j) s += int64_t(coef[j]) * want[size_t(i - order + j)];
                want[size_t(i)] = int32_t(uint32_t(want[size_t(i)]) + uint32_t(s >> shift));
            }
            flac::lpc_restore(x.data(), n, coef, order, shift);
            ASSERT_EQ(x, want);
        }
}

// Rice values in the FLAC residual coding.
void rice(Bit_Writer& w, int64_t v, int k) {
    uint64_t u = v < 0 ? uint64_t(-v) * 2 - 1 : uint64_t(v) * 2;
    w.unary(u >> k);
    if (k) w.put(u & ((uint64_t(1) << k) - 1), k);
}

// A fixed-predictor subframe of order `order` with verbatim warm-up and one Rice partition set.
std::string fixed_subframe(int order, int bits, const std::vector<int64_t>& warm,
                           const std::vector<int64_t>& residual, int k, int partition_order) {
    Bit_Writer w;
    w.put(0, 1).put(uint64_t(8 + order), 6).put(0, 1);
    for (int64_t v : warm) w.put(uint64_t(v), bits);
    w.put(0, 2).put(uint64_t(partition_order), 4);
    int64_t parts = int64_t(1) << partition_order;
    int64_t per = (int64_t(warm.size() + residual.size())) / parts;
    size_t at = 0;
    for (int64_t p = 0; p < parts; ++p) {
        w.put(uint64_t(k), 4);
        int64_t count = per - (p == 0 ? order : 0);
        for (int64_t i = 0; i < count; ++i) rice(w, residual[at++], k);
    }
    w.align().put(0, 32); // room after the subframe, as a frame's footer gives
    return w.bytes;
}

TEST(FlacSubframe, RiceResidualsAcrossRefills) {
    // Large values make long unary codes, so some cross the cache and take the slow path.
    std::mt19937 rng(9);
    for (int k : {0, 1, 5, 14}) {
        SCOPED_TRACE(k);
        std::vector<int64_t> residual;
        for (int i = 0; i < 4095; ++i) residual.push_back(int64_t(rng() % 3001) - 1500);
        std::string s = fixed_subframe(1, 16, {7}, residual, k, 0);
        flac::Flac_Bits b = flac::bits_over(u8p(s), int64_t(s.size()));
        std::vector<int32_t> x(4096);
        ASSERT_EQ(flac::decode_subframe(b, x.data(), 4096, 16), Error::None);
        int64_t v = 7;
        EXPECT_EQ(x[0], 7);
        for (int i = 1; i < 4096; ++i) {
            v += residual[size_t(i - 1)];
            ASSERT_EQ(x[size_t(i)], int32_t(v)) << i;
        }
        EXPECT_FALSE(b.overrun);
    }
}

TEST(FlacSubframe, Cases) {
    struct Row {
        const char* what;
        std::string bits;
        int64_t n;
        int width;
        Error want;
        std::vector<int32_t> samples; // when None: the first values
    };
    std::vector<Row> rows;
    {
        // Predictor order equal to the block: warm-up is the whole block, no residual values.
        std::string s = fixed_subframe(4, 16, {1, 2, 3, 4}, {}, 0, 0);
        rows.push_back({"order equals block", s, 4, 16, Error::None, {1, 2, 3, 4}});
    }
    {
        // 4096 samples in 4096 partitions of one; the first holds none after the warm-up.
        std::vector<int64_t> r(4095, 1);
        rows.push_back({"partition order 12",
                        fixed_subframe(1, 16, {10}, r, 2, 12),
                        4096,
                        16,
                        Error::None,
                        {10, 11, 12, 13}});
    }
    {
        Bit_Writer w; // escaped partition of width 0: all zeros, no sample bits
        w.put(0, 1).put(9, 6).put(0, 1).put(5, 16).put(0, 2).put(0, 4).put(15, 4).put(0, 5);
        w.align().put(0, 32);
        rows.push_back({"escape width 0", w.bytes, 4, 16, Error::None, {5, 5, 5, 5}});
    }
    {
        Bit_Writer w; // escaped partition of width 3, signed values
        w.put(0, 1).put(8, 6).put(0, 1).put(0, 2).put(0, 4).put(15, 4).put(3, 5);
        w.put(3, 3).put(7, 3).put(4, 3).put(1, 3).align().put(0, 32);
        rows.push_back({"escape width 3", w.bytes, 4, 16, Error::None, {3, -1, -4, 1}});
    }
    {
        Bit_Writer w; // wasted bits 31 in a 32-bit channel: one coded bit
        w.put(0, 1).put(0, 6).put(1, 1).unary(30).put(1, 1).align().put(0, 32);
        rows.push_back({"wasted 31 of 32", w.bytes, 2, 32, Error::None, {INT32_MIN, INT32_MIN}});
    }
    {
        Bit_Writer w;
        w.put(0, 1).put(0, 6).put(1, 1).unary(31).put(0, 32);
        rows.push_back({"wasted 32 of 32", w.bytes, 2, 32, Error::Corrupt, {}});
    }
    {
        Bit_Writer w; // verbatim 8-bit values with 2 wasted bits
        w.put(0, 1).put(1, 6).put(1, 1).unary(1).put(0x3F, 6).put(0x20, 6).align().put(0, 32);
        rows.push_back({"verbatim wasted 2", w.bytes, 2, 8, Error::None, {-4, -128}});
    }
    auto header_only = [](int first, int type) {
        Bit_Writer w;
        w.put(uint64_t(first), 1).put(uint64_t(type), 6).put(0, 1).put(0, 32).put(0, 32);
        return w.bytes;
    };
    rows.push_back({"padding bit set", header_only(1, 0), 4, 16, Error::Corrupt, {}});
    for (int type : {2, 7, 13, 31})
        rows.push_back({"reserved type", header_only(0, type), 4, 16, Error::Corrupt, {}});
    rows.push_back({"fixed order above block",
                    fixed_subframe(4, 16, {1, 2, 3, 4}, {}, 0, 0),
                    3,
                    16,
                    Error::Corrupt,
                    {}});
    {
        Bit_Writer w; // coding method 2
        w.put(0, 1).put(8, 6).put(0, 1).put(2, 2).put(0, 32);
        rows.push_back({"residual method 2", w.bytes, 4, 16, Error::Corrupt, {}});
    }
    {
        Bit_Writer w; // partition order 2 on a block of 6
        w.put(0, 1).put(8, 6).put(0, 1).put(0, 2).put(2, 4).put(0, 32);
        rows.push_back({"partitions do not divide", w.bytes, 6, 16, Error::Corrupt, {}});
    }
    {
        Bit_Writer w; // order 2, partition order 2 on 4 samples: partitions of 1 < order
        w.put(0, 1).put(10, 6).put(0, 1).put(1, 16).put(2, 16).put(0, 2).put(2, 4).put(0, 32);
        rows.push_back({"partition below order", w.bytes, 4, 16, Error::Corrupt, {}});
    }
    auto lpc = [](int precision_code, int shift) {
        Bit_Writer w;
        w.put(0, 1).put(31 + 1, 6).put(0, 1).put(100, 16).put(uint64_t(precision_code), 4);
        w.put(uint64_t(shift) & 31, 5).put(1, 12).put(0, 2).put(0, 4).put(0, 4);
        for (int i = 0; i < 3; ++i) w.put(1, 1);
        return w.align().put(0, 32).bytes;
    };
    rows.push_back({"lpc order 1", lpc(11, 0), 4, 16, Error::None, {100, 100, 100, 100}});
    rows.push_back({"lpc precision code 15", lpc(15, 0), 4, 16, Error::Corrupt, {}});
    rows.push_back({"lpc negative shift", lpc(11, -1), 4, 16, Error::Corrupt, {}});
    {
        std::vector<int64_t> r(15, 3);
        std::string s = fixed_subframe(1, 16, {0}, r, 2, 0);
        s.resize(8); // the residual runs out
        rows.push_back({"residual cut", s, 16, 16, Error::Truncated, {}});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        flac::Flac_Bits b = flac::bits_over(u8p(r.bits), int64_t(r.bits.size()));
        std::vector<int32_t> x(size_t(r.n));
        ASSERT_EQ(flac::decode_subframe(b, x.data(), r.n, r.width), r.want);
        if (r.want != Error::None) continue;
        EXPECT_FALSE(b.overrun);
        for (size_t i = 0; i < r.samples.size(); ++i) EXPECT_EQ(x[i], r.samples[i]) << i;
        // The wide variant decodes the same bits to the same values.
        flac::Flac_Bits b2 = flac::bits_over(u8p(r.bits), int64_t(r.bits.size()));
        std::vector<int64_t> y(size_t(r.n));
        ASSERT_EQ(flac::decode_subframe_wide(b2, y.data(), r.n, r.width), Error::None);
        for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(int32_t(y[i]), x[i]) << i;
    }
}

// A 33-bit side channel: fixed order 2 over values beyond 32 bits, and a verbatim one.
TEST(FlacSubframe, WideValues) {
    const std::vector<int64_t> warm = {(int64_t(1) << 32) - 5, -(int64_t(1) << 32)};
    std::vector<int64_t> r = {3, -7};
    std::string s = fixed_subframe(2, 33, warm, r, 3, 0);
    flac::Flac_Bits b = flac::bits_over(u8p(s), int64_t(s.size()));
    int64_t y[4];
    ASSERT_EQ(flac::decode_subframe_wide(b, y, 4, 33), Error::None);
    int64_t want[4] = {warm[0], warm[1], 0, 0};
    want[2] = 2 * want[1] - want[0] + 3;
    want[3] = 2 * want[2] - want[1] - 7;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(y[i], want[i]) << i;
}

} // namespace
