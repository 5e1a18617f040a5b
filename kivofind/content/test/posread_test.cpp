// The positions' readers that take two codes from a refill, against rice_get code by code.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kivofind/content/bitpack.h"
#include "kivofind/content/posread.h"

namespace content {
namespace {

// A value of code parameter k whose unary part has about `zeros` zeros: where a pair stops
// fitting a refill (27 - k) and where the escape starts (32) are the edges that matter.
uint32_t value_near(std::mt19937_64& rng, int k, int zeros) {
    const uint64_t q = uint64_t(std::max(0, zeros + int(rng() % 3) - 1));
    const uint64_t low = k ? rng() & ((uint64_t(1) << k) - 1) : 0;
    return uint32_t(std::min<uint64_t>((q << k) | low, 0xFFFFFFFFu));
}

struct Stream {
    std::vector<uint8_t> ks;
    std::vector<uint32_t> ns;
    Bytes bytes;
};

Stream make_stream(std::mt19937_64& rng, int round) {
    Stream s;
    Bit_Writer w = bw_on(s.bytes);
    const uint32_t runs = uint32_t(rng() % 40) + 1;
    for (uint32_t i = 0; i < runs; ++i) {
        const int k = round % 4 == 0 ? int(rng() % 32) : int(rng() % 14);
        const uint32_t n = rng() % 6 == 0 ? 0 : uint32_t(rng() % (rng() % 4 == 0 ? 300 : 5)) + 1;
        s.ks.push_back(uint8_t(k));
        s.ns.push_back(n);
        for (uint32_t j = 0; j < n; ++j) {
            const int pick = int(rng() % 16);
            const int zeros = pick == 0   ? 27 - k
                              : pick == 1 ? 32
                              : pick == 2 ? int(rng() % 40)
                                          : int(rng() % 4);
            const uint32_t v = value_near(rng, k, zeros);
            rice_put(w, v, k);
        }
    }
    bw_bits(w, 0x2B, 7);
    bw_finish(w);
    return s;
}

// The reference: every run's codes through rice_get; the reader and how many codes were read
// before an error.
size_t read_one_by_one(Bit_Reader& r, const Stream& s, std::vector<uint32_t>* values) {
    size_t read = 0;
    for (size_t i = 0; i < s.ks.size(); ++i)
        for (uint32_t j = 0; j < s.ns[i]; ++j) {
            const uint32_t v = rice_get(r, s.ks[i]);
            if (r.error) return read;
            if (values) values->push_back(v);
            ++read;
        }
    return read;
}

// Where a stream of `size` bytes is cut: not at all, at every byte of the last nine, and at
// one random byte.
std::vector<size_t> cuts_of(std::mt19937_64& rng, size_t size) {
    std::vector<size_t> cuts = {size, size_t(rng() % (size + 1))};
    for (size_t back = 1; back <= 9 && back <= size; ++back) cuts.push_back(size - back);
    return cuts;
}

// Passing over runs: whole streams, and cut at every byte near the end and anywhere else (the
// error flag where the code-by-code reader sets it, and the same place when it does not).
TEST(PosRead, SkipRunsAsCodeByCode) {
    std::mt19937_64 rng(73);
    for (int round = 0; round < 800; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Stream s = make_stream(rng, round);
        const uint32_t runs = uint32_t(s.ks.size());
        const std::vector<size_t> cuts = cuts_of(rng, s.bytes.size());
        for (size_t cut : cuts) {
            SCOPED_TRACE("cut " + std::to_string(cut));
            Bit_Reader r = br_on({s.bytes.data(), cut});
            pos_skip_runs(r, s.ks.data(), s.ns.data(), runs);
            Bit_Reader ref = br_on({s.bytes.data(), cut});
            (void)read_one_by_one(ref, s, nullptr);
            ASSERT_EQ(r.error, ref.error);
            if (!r.error) {
                ASSERT_EQ(br_bit_pos(r), br_bit_pos(ref));
                if (cut == s.bytes.size()) { EXPECT_EQ(br_bits(r, 7), 0x2Bu); }
            }
        }
    }
}

// Running sums of one run from a start, whole and cut: the values written, how many, the
// reader's place after them and the error flag.
TEST(PosRead, SumsAsCodeByCode) {
    std::mt19937_64 rng(74);
    for (int round = 0; round < 800; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Stream s = make_stream(rng, round);
        // One run: the first of the stream, made at least a code long.
        s.ks.resize(1);
        s.ns.resize(1);
        if (s.ns[0] == 0) continue;
        const uint32_t n = s.ns[0];
        const uint32_t start = uint32_t(rng() % 1000);
        const std::vector<size_t> cuts = cuts_of(rng, s.bytes.size());
        for (size_t cut : cuts) {
            SCOPED_TRACE("cut " + std::to_string(cut));
            Bit_Reader r = br_on({s.bytes.data(), cut});
            std::vector<uint32_t> got(n, 0xDEADBEEF);
            const uint32_t m = pos_sums(r, s.ks[0], n, got.data(), start);
            Bit_Reader ref = br_on({s.bytes.data(), cut});
            std::vector<uint32_t> values;
            const size_t want = read_one_by_one(ref, s, &values);
            ASSERT_EQ(m, want);
            ASSERT_EQ(r.error, ref.error);
            uint32_t sum = start;
            for (uint32_t i = 0; i < m; ++i) {
                sum += values[i];
                ASSERT_EQ(got[i], sum) << "code " << i;
            }
            for (uint32_t i = m; i < n; ++i) ASSERT_EQ(got[i], 0xDEADBEEFu) << "code " << i;
            if (!r.error) { ASSERT_EQ(br_bit_pos(r), br_bit_pos(ref)); }
        }
    }
}

} // namespace
} // namespace content
