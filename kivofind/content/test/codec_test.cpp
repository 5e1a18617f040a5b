// Varints, bit streams, Rice and gamma codes, packed blocks and CRC-32C: the byte forms every
// content-index file is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "kivofind/content/bitpack.h"
#include "kivofind/content/posread.h"
#include "kivofind/content/varint.h"

namespace content {
namespace {

TEST(Varint, BytesAndFailures) {
    struct Case {
        uint64_t v;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {~uint64_t(0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        Bytes out;
        put_uvarint(out, c.v);
        EXPECT_EQ(out, c.bytes);
        size_t pos = 0;
        uint64_t back = 0;
        ASSERT_TRUE(get_uvarint(out, &pos, &back));
        EXPECT_EQ(back, c.v);
        EXPECT_EQ(pos, out.size());
        // Cut short anywhere: a failure that leaves the position alone.
        for (size_t n = 0; n < out.size(); ++n) {
            size_t p = 0;
            EXPECT_FALSE(get_uvarint(Slice(out.data(), n), &p, &back));
            EXPECT_EQ(p, 0u);
        }
    }
    Bytes eleven(10, 0x80);
    eleven.push_back(0x01);
    size_t pos = 0;
    uint64_t v;
    EXPECT_FALSE(get_uvarint(eleven, &pos, &v)) << "a tenth byte with its top bit set";
}

// The bits a writer produced, as '0'/'1' in stream order.
std::string bit_string(const Bytes& b, size_t nbits) {
    std::string s;
    for (size_t j = 0; j < nbits; ++j) s += (b[j / 8] >> (j % 8) & 1) ? '1' : '0';
    return s;
}

TEST(BitCodes, KnownBitPatterns) {
    struct Case {
        const char* what;
        void (*put)(Bit_Writer&);
        std::string bits;
    };
    const Case cases[] = {
        {"rice k0 of 0", [](Bit_Writer& w) { rice_put(w, 0, 0); }, "1"},
        {"rice k0 of 31", [](Bit_Writer& w) { rice_put(w, 31, 0); }, std::string(31, '0') + "1"},
        {"rice k0 of 32 escapes", [](Bit_Writer& w) { rice_put(w, 32, 0); },
         std::string(32, '0') + "1" + "00000100000000000000000000000000"},
        {"rice k31 of 2^32-1", [](Bit_Writer& w) { rice_put(w, 0xFFFFFFFFu, 31); },
         "01" + std::string(31, '1')},
        {"gamma 1", [](Bit_Writer& w) { gamma_put(w, 1); }, "1"},
        {"gamma 2", [](Bit_Writer& w) { gamma_put(w, 2); }, "010"},
        {"gamma 3", [](Bit_Writer& w) { gamma_put(w, 3); }, "011"},
        {"unary 40", [](Bit_Writer& w) { bw_unary(w, 40); }, std::string(40, '0') + "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        Bit_Writer w = bw_on(out);
        c.put(w);
        bw_finish(w);
        ASSERT_EQ(out.size(), (c.bits.size() + 7) / 8);
        EXPECT_EQ(bit_string(out, c.bits.size()), c.bits);
        for (size_t j = c.bits.size(); j < out.size() * 8; ++j)
            EXPECT_EQ(out[j / 8] >> (j % 8) & 1, 0) << "padding bit " << j;
    }
    Bytes out;
    Bit_Writer w = bw_on(out);
    bw_finish(w);
    EXPECT_TRUE(out.empty()) << "no pending bits, no bytes";
    bw_bits(w, 5, 3);
    bw_finish(w);
    EXPECT_EQ(out, Bytes{5});
}

TEST(BitCodes, RandomRoundTripsAndTruncation) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 200; ++round) {
        struct Item {
            int kind, k;
            uint32_t v;
        };
        std::vector<Item> items;
        Bytes out;
        Bit_Writer w = bw_on(out);
        int n = int(rng() % 300) + 1;
        for (int i = 0; i < n; ++i) {
            Item it{int(rng() % 3), int(rng() % 32), 0};
            if (i > 0 && rng() % 2) it = {0, items.back().k % 32, 0}; // runs of one parameter
            int bits = int(rng() % 33);
            it.v = bits == 0 ? 0 : uint32_t(rng() >> (64 - bits));
            if (it.kind == 1 && it.v == 0) it.v = 1;
            if (it.kind == 2) it.k = int(rng() % 33);
            items.push_back(it);
            if (it.kind == 0) rice_put(w, it.v, it.k);
            else if (it.kind == 1) gamma_put(w, it.v);
            else bw_bits(w, it.v, it.k);
        }
        bw_finish(w);
        Bit_Reader r = br_on(out);
        for (const Item& it : items) {
            uint32_t got = it.kind == 0   ? rice_get(r, it.k)
                           : it.kind == 1 ? gamma_get(r)
                                          : br_bits(r, it.k);
            uint32_t want = it.kind == 2 && it.k < 32 ? it.v & ((1u << it.k) - 1) : it.v;
            ASSERT_FALSE(r.error);
            ASSERT_EQ(got, want) << "kind " << it.kind << " k " << it.k;
        }
        // Passing over runs of rice codes, or decoding them as running sums, leaves the reader
        // where decoding them one by one would.
        Bit_Reader rs = br_on(out);
        for (size_t i = 0; i < items.size();) {
            size_t j = i;
            while (j < items.size() && items[j].kind == 0 && items[j].k == items[i].k) ++j;
            if (j > i && i % 2) {
                rice_skip(rs, items[i].k, uint32_t(j - i));
                i = j;
                continue;
            }
            if (j > i) {
                std::vector<uint32_t> sums(j - i);
                ASSERT_EQ(pos_sums(rs, items[i].k, uint32_t(j - i), sums.data()), j - i);
                uint32_t sum = 0;
                for (size_t m = i; m < j; ++m) {
                    sum += items[m].v;
                    ASSERT_EQ(sums[m - i], sum);
                }
                i = j;
                continue;
            }
            const Item& it = items[i++];
            const uint32_t got = it.kind == 1 ? gamma_get(rs) : br_bits(rs, it.k);
            ASSERT_EQ(got, it.kind == 2 && it.k < 32 ? it.v & ((1u << it.k) - 1) : it.v);
        }
        ASSERT_FALSE(rs.error);
        // The same stream cut short must end in the error flag, never a read past the end.
        Bytes cut(out.begin(), out.begin() + out.size() / 2);
        Bit_Reader rc = br_on(cut);
        for (const Item& it : items) {
            if (it.kind == 0) (void)rice_get(rc, it.k);
            else if (it.kind == 1) (void)gamma_get(rc);
            else (void)br_bits(rc, it.k);
            if (rc.error) break;
        }
        if (out.size() >= 2) { EXPECT_TRUE(rc.error); }
    }
    Bytes zeros(5, 0);
    Bit_Reader r = br_on(zeros);
    (void)rice_get(r, 0);
    EXPECT_TRUE(r.error) << "more than 32 zeros";
}

// A reader's refills near the end of its data: streams of 1 to 17 bytes, each in a block of
// exactly its size (a read past it is an error under the address checker), read from every
// bit in fields of every width against the bits one by one, up to the end's error.
TEST(BitCodes, FieldsFromEveryBitOfShortStreams) {
    std::mt19937_64 rng(11);
    for (size_t size = 1; size <= 17; ++size) {
        std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t(rng());
        auto bit = [&](uint64_t i) { return uint32_t(data[i >> 3] >> (i & 7) & 1); };
        const uint64_t bits = 8 * size;
        for (int width = 1; width <= 32; ++width) {
            for (uint64_t start = 0; start <= bits; ++start) {
                SCOPED_TRACE(testing::Message()
                             << size << " bytes, " << width << " bits from " << start);
                Bit_Reader r = br_on(Slice(data.get(), size));
                br_set_bit_pos(r, start);
                uint64_t at = start;
                for (; at + uint64_t(width) <= bits; at += uint64_t(width)) {
                    uint32_t want = 0;
                    for (int b = 0; b < width; ++b) want |= bit(at + uint64_t(b)) << b;
                    ASSERT_EQ(br_bits(r, width), want);
                    ASSERT_FALSE(r.error);
                    ASSERT_EQ(br_bit_pos(r), at + uint64_t(width));
                }
                (void)br_bits(r, width);
                EXPECT_TRUE(r.error);
            }
        }
    }
}

// Runs like a document's positions (small quotients, one parameter, hundreds of codes) go
// through the readers' fast loops, which read eight bytes at a time while eight remain: the
// values, the place they stop and the end of the data must come out as code by code.
TEST(BitCodes, LongRiceRunsAndTheirEnds) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 300; ++round) {
        // Large parameters and quotients too: codes near the 57 bits one load is sure to hold,
        // and escapes.
        const int k = round % 3 ? int(rng() % 12) : int(rng() % 32);
        const size_t n = size_t(rng() % 700) + 1;
        std::vector<uint32_t> v(n);
        Bytes out;
        Bit_Writer w = bw_on(out);
        for (uint32_t& x : v) {
            const uint64_t q = rng() % 4 == 0 ? rng() % 36 : rng() % 4;
            const uint64_t low = k ? rng() & ((uint64_t(1) << k) - 1) : 0;
            x = uint32_t(std::min<uint64_t>((q << k) | low, 0xFFFFFFFFu));
            rice_put(w, x, k);
        }
        const uint32_t tail = uint32_t(rng());
        bw_bits(w, tail, 32);
        bw_finish(w);
        // Skip a first part, decode the rest as sums, then the raw word after them.
        const size_t first = size_t(rng() % (n + 1));
        Bit_Reader r = br_on(out);
        rice_skip(r, k, uint32_t(first));
        std::vector<uint32_t> sums(n - first);
        ASSERT_EQ(pos_sums(r, k, uint32_t(n - first), sums.data()), n - first);
        uint32_t sum = 0;
        for (size_t i = first; i < n; ++i) {
            sum += v[i];
            ASSERT_EQ(sums[i - first], sum) << "round " << round << " code " << i;
        }
        ASSERT_EQ(br_bits(r, 32), tail);
        ASSERT_FALSE(r.error);
        // Cut anywhere: never a read past the end (the sanitizers watch), the error flag set
        // when codes are missing, and every value before the cut right.
        const size_t cut = size_t(rng() % out.size());
        std::vector<uint8_t> part(out.begin(), out.begin() + int64_t(cut));
        Bit_Reader rc = br_on({part.data(), part.size()});
        std::vector<uint32_t> got(n);
        const uint32_t m = pos_sums(rc, k, uint32_t(n), got.data());
        sum = 0;
        for (uint32_t i = 0; i < m; ++i) {
            sum += v[i];
            ASSERT_EQ(got[i], sum);
        }
        EXPECT_EQ(rc.error, m < n);
        Bit_Reader rk = br_on({part.data(), part.size()});
        rice_skip(rk, k, uint32_t(n));
        EXPECT_EQ(rk.error, m < n);
    }
}

// The walk that hands each value to a caller and may be stopped after any code, against the
// plain code-by-code decoder: every parameter, values of every bit width (escapes included),
// streams whose end falls at every byte of the last eight-byte load, and stops anywhere. The
// reader must be left where rice_get would leave it after the same codes.
TEST(BitCodes, RiceWalkAsCodeByCode) {
    std::mt19937_64 rng(23);
    for (int k = 0; k < 32; ++k)
        for (int width = 0; width <= 32; ++width)
            for (int extra = 0; extra < 8; ++extra) {
                SCOPED_TRACE("k " + std::to_string(k) + " width " + std::to_string(width) +
                             " extra " + std::to_string(extra));
                const size_t n = size_t(rng() % 40) + 1;
                std::vector<uint32_t> v(n);
                Bytes out;
                Bit_Writer w = bw_on(out);
                for (uint32_t& x : v) {
                    x = width == 0 ? 0 : uint32_t(rng() >> (64 - width));
                    if (rng() % 3 == 0) x >>= rng() % 33 % 32; // some short ones among them
                    rice_put(w, x, k);
                }
                bw_bits(w, 0x2B, 6);
                for (int i = 0; i < extra; ++i) bw_bits(w, 0xFF, 8);
                bw_finish(w);
                const size_t stop = size_t(rng() % n); // f says stop after this code
                Bit_Reader r = br_on(out);
                std::vector<uint32_t> got;
                const uint32_t taken = rice_walk(r, k, uint32_t(n), [&](uint32_t x) {
                    got.push_back(x);
                    return got.size() <= stop;
                });
                ASSERT_EQ(taken, stop + 1);
                ASSERT_FALSE(r.error);
                Bit_Reader plain = br_on(out);
                for (size_t i = 0; i <= stop; ++i) ASSERT_EQ(got[i], rice_get(plain, k)) << i;
                ASSERT_EQ(br_bit_pos(r), br_bit_pos(plain));
                // The rest through the walk to the end, then what was written after the codes.
                const uint32_t rest = rice_walk(r, k, uint32_t(n - stop - 1), [&](uint32_t x) {
                    got.push_back(x);
                    return true;
                });
                ASSERT_EQ(rest, n - stop - 1);
                ASSERT_EQ(got, v);
                EXPECT_EQ(br_bits(r, 6), 0x2Bu);
                EXPECT_FALSE(r.error);
                // Cut inside the codes: the values before the cut, then the error flag.
                const size_t cut = size_t(rng() % out.size());
                Bit_Reader rc = br_on({out.data(), cut});
                Bit_Reader pc = br_on({out.data(), cut});
                uint32_t m = rice_walk(rc, k, uint32_t(n), [&](uint32_t x) {
                    EXPECT_EQ(x, rice_get(pc, k));
                    return true;
                });
                if (m < n) {
                    EXPECT_TRUE(rc.error);
                    (void)rice_get(pc, k);
                    EXPECT_TRUE(pc.error) << "the plain decoder fails at the same code";
                }
            }
}

// A postings tail's pairs of Rice and gamma codes read at once, against rice_get and
// gamma_get in turn: every parameter, values of every bit width on both sides, escapes, the
// end of the data at every byte of the last load, and cuts anywhere.
TEST(BitCodes, RiceGammaPairsAsCodeByCode) {
    std::mt19937_64 rng(29);
    for (int k = 0; k < 32; ++k)
        for (int width = 0; width <= 32; ++width) {
            SCOPED_TRACE("k " + std::to_string(k) + " width " + std::to_string(width));
            const uint32_t n = uint32_t(rng() % 140) + 1;
            std::vector<uint32_t> rv(n), gv(n);
            Bytes out;
            Bit_Writer w = bw_on(out);
            for (uint32_t i = 0; i < n; ++i) {
                rv[i] = width == 0 ? 0 : uint32_t(rng() >> (64 - width));
                if (rng() % 3 == 0) rv[i] >>= rng() % 32;
                const int gw = rng() % 4 ? int(rng() % 4) + 1 : int(rng() % 32) + 1;
                gv[i] = uint32_t(rng() >> (64 - gw)) | (uint32_t(1) << (gw - 1));
                rice_put(w, rv[i], k);
                gamma_put(w, gv[i]);
            }
            bw_bits(w, 0x15, 5);
            const int extra = int(rng() % 9);
            for (int i = 0; i < extra; ++i) bw_bits(w, 0xA5, 8);
            bw_finish(w);
            std::vector<uint32_t> ro(n), go(n);
            Bit_Reader r = br_on(out);
            ASSERT_EQ(rice_gamma_pairs(r, k, n, ro.data(), go.data()), n);
            EXPECT_EQ(ro, rv);
            EXPECT_EQ(go, gv);
            EXPECT_EQ(br_bits(r, 5), 0x15u);
            EXPECT_FALSE(r.error);
            // Cut inside: the pairs before the cut, then the error flag where the plain
            // decoders fail.
            const size_t cut = size_t(rng() % out.size());
            Bit_Reader rc = br_on({out.data(), cut});
            const uint32_t m = rice_gamma_pairs(rc, k, n, ro.data(), go.data());
            Bit_Reader pc = br_on({out.data(), cut});
            for (uint32_t i = 0; i < m; ++i) {
                ASSERT_EQ(ro[i], rice_get(pc, k));
                ASSERT_EQ(go[i], gamma_get(pc));
            }
            ASSERT_FALSE(pc.error);
            if (m < n) {
                EXPECT_TRUE(rc.error);
                (void)rice_get(pc, k);
                (void)gamma_get(pc);
                EXPECT_TRUE(pc.error);
            } else {
                EXPECT_FALSE(rc.error);
            }
        }
}

// Passing over a block's positions document after document, each with its own parameter, in
// one pass, against rice_skip on each run: every parameter, empty runs, escapes, the end of
// the data at every byte of the last load, and cuts anywhere (the error flag where rice_skip
// on the runs in turn sets it).
TEST(BitCodes, RiceSkipRunsAsRunByRun) {
    std::mt19937_64 rng(31);
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint32_t runs = uint32_t(rng() % 130);
        std::vector<uint8_t> ks(runs);
        std::vector<uint32_t> ns(runs);
        Bytes out;
        Bit_Writer w = bw_on(out);
        for (uint32_t i = 0; i < runs; ++i) {
            ks[i] = uint8_t(round % 4 ? rng() % 12 : rng() % 32);
            ns[i] = rng() % 8 == 0 ? 0 : uint32_t(rng() % (rng() % 5 == 0 ? 200 : 6)) + 1;
            for (uint32_t j = 0; j < ns[i]; ++j) {
                const int width = rng() % 6 == 0 ? int(rng() % 33) : ks[i] + int(rng() % 3);
                const uint32_t v = width == 0 ? 0 : uint32_t(rng() >> (64 - std::min(width, 32)));
                rice_put(w, v, ks[i]);
            }
        }
        bw_bits(w, 0x1D, 5);
        const int extra = int(rng() % 9);
        for (int i = 0; i < extra; ++i) bw_bits(w, 0x5A, 8);
        bw_finish(w);
        Bit_Reader r = br_on(out);
        pos_skip_runs(r, ks.data(), ns.data(), runs);
        ASSERT_FALSE(r.error);
        Bit_Reader one = br_on(out);
        for (uint32_t i = 0; i < runs; ++i) rice_skip(one, ks[i], ns[i]);
        ASSERT_EQ(br_bit_pos(r), br_bit_pos(one));
        EXPECT_EQ(br_bits(r, 5), 0x1Du);
        const size_t cut = out.empty() ? 0 : size_t(rng() % out.size());
        Bit_Reader rc = br_on({out.data(), cut});
        pos_skip_runs(rc, ks.data(), ns.data(), runs);
        Bit_Reader oc = br_on({out.data(), cut});
        for (uint32_t i = 0; i < runs; ++i) rice_skip(oc, ks[i], ns[i]);
        EXPECT_EQ(rc.error, oc.error);
        if (!rc.error) { EXPECT_EQ(br_bit_pos(rc), br_bit_pos(oc)); }
    }
}

TEST(BitCodes, RiceParameter) {
    struct Case {
        uint64_t span, count;
        int k;
    };
    const Case cases[] = {
        {10, 2, 1}, {4, 1, 1},    {6, 2, 1},
        {0, 0, 0},  {1, 0, 0},    {2, 0, 0},
        {6, 1, 2},  {1000, 1, 9}, {uint64_t(1) << 40, 1, 31},
        {16, 3, 2},
    };
    for (const Case& c : cases) {
        // Brute force: the largest k with 4·max(C,1)·2^k <= 3·A.
        int k = 0;
        uint64_t cc = 4 * (c.count ? c.count : 1);
        while (k < 31 && (cc << (k + 1)) <= 3 * c.span) ++k;
        if (3 * c.span < cc) k = 0;
        EXPECT_EQ(rice_param(c.span, c.count), k) << c.span << "/" << c.count;
        EXPECT_EQ(c.k, k) << c.span << "/" << c.count;
    }
}

TEST(Pack128, EveryWidthRoundTripsAndShortInputIsRefused) {
    std::mt19937 rng(3);
    for (int w = 0; w <= 32; ++w) {
        SCOPED_TRACE(w);
        uint32_t v[128];
        for (auto& x : v) x = w == 0 ? 0 : w == 32 ? rng() : rng() & ((1u << w) - 1);
        Bytes out;
        pack128(out, v, w);
        ASSERT_EQ(out.size(), 16u * w);
        if (w == 32) {
            for (int i = 0; i < 128; ++i)
                EXPECT_EQ(uint32_t(out[4 * i] | out[4 * i + 1] << 8 | out[4 * i + 2] << 16 |
                                   uint32_t(out[4 * i + 3]) << 24),
                          v[i]);
        }
        uint32_t back[128];
        for (auto& x : back) x = 0xDEADBEEF;
        unpack128(out, w, back); // exactly 16·w bytes: the padded path
        for (int i = 0; i < 128; ++i) ASSERT_EQ(back[i], v[i]) << i;
        Bytes roomy = out;
        roomy.resize(out.size() + 600, 0xFF);
        unpack128(roomy, w, back);
        for (int i = 0; i < 128; ++i) ASSERT_EQ(back[i], v[i]) << i;
        if (w > 0) {
            uint32_t untouched[128] = {};
            unpack128(Slice(out.data(), out.size() - 1), w, untouched);
            for (uint32_t x : untouched) ASSERT_EQ(x, 0u);
        }
    }
    uint32_t untouched[128] = {};
    Bytes big(1024, 0xFF);
    unpack128(big, 33, untouched);
    EXPECT_EQ(untouched[0], 0u) << "width above 32";
}

TEST(Crc32c, KnownValuesAndSplitUpdates) {
    const char* s = "123456789";
    EXPECT_EQ(crc32c(reinterpret_cast<const uint8_t*>(s), 9), 0xE3069283u);
    Bytes zeros(32, 0);
    EXPECT_EQ(crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);
    std::mt19937 rng(1);
    Bytes data(1000);
    for (auto& b : data) b = uint8_t(rng());
    uint32_t whole = crc32c(data.data(), data.size());
    for (size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u}) {
        uint32_t st = crc32c_update(crc32c_init, data.data(), cut);
        st = crc32c_update(st, data.data() + cut, data.size() - cut);
        EXPECT_EQ(crc32c_final(st), whole) << cut;
    }
}

} // namespace
} // namespace content
