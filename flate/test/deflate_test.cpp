// Our encoder's output read back by zlib (single and multi-chunk), the fixed edge cases of the
// format and the Adler-32 combination.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sched.h>

#include <string>
#include <thread>
#include <vector>

#include "base/arena.h"
#include "flate/deflate.h"
#include "flate/inflate.h"
#include "flate/test/codec_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes take(flate::Deflated z) {
    EXPECT_TRUE(z);
    if (!z) return {};
    Bytes out(z->data, z->data + z->len);
    base::array_free(*z);
    return out;
}

Bytes compress(const Bytes& in) {
    Bytes out = take(flate::zlib_compress(in, base::heap_allocator()));
    base::arena_reset(base::scratch());
    return out;
}

bool zlib_roundtrip(const Bytes& z, const Bytes& expect) {
    Bytes out(expect.size() + 1);
    uLongf n = out.size();
    if (uncompress(out.data(), &n, z.data(), uLong(z.size())) != Z_OK) return false;
    out.resize(n);
    return out == expect;
}

TEST(Deflate, ZlibReadsOurOutput) {
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(1000), size_t(100000)}) {
        for (const auto& s : codec_test::corpus(size, 11)) {
            SCOPED_TRACE(s.name + " " + std::to_string(size));
            Bytes z = compress(s.bytes);
            EXPECT_TRUE(zlib_roundtrip(z, s.bytes));
            // Our decoder reads it too.
            base::Array<uint8_t> out{};
            EXPECT_TRUE(flate::inflate_zlib(z, out, int64_t(s.bytes.size())));
            EXPECT_EQ(Bytes(out.data, out.data + out.len), s.bytes);
            base::array_free(out);
        }
    }
}

TEST(Deflate, FixedOutputs) {
    EXPECT_EQ(compress({}), (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    // 300 equal bytes: a literal, a match of 258 and one of 41, both at distance 1.
    Bytes run(300, 'x');
    Bytes raw = take(flate::deflate_raw(run, true, base::heap_allocator()));
    // literal 'x' (8 bits) + (285: 8 bits, dist 5 bits) + (length 41 = sym 274: 7 bits + 3 extra,
    // dist 5 bits) + end (7 bits) = 43 bits after the 3-bit header: 6 bytes.
    EXPECT_EQ(raw.size(), 6u);
    base::Array<uint8_t> out{};
    EXPECT_TRUE(flate::inflate_raw_into(raw, out, 300));
    EXPECT_EQ(Bytes(out.data, out.data + out.len), run);
    base::array_free(out);
    // A non-final block ends with an empty stored block, byte-aligned.
    raw = take(flate::deflate_raw(Bytes{'a', 'b'}, false, base::heap_allocator()));
    ASSERT_GE(raw.size(), 4u);
    EXPECT_EQ(Bytes(raw.end() - 4, raw.end()), (Bytes{0, 0, 0xFF, 0xFF}));
}

TEST(Deflate, ParallelChunksMakeOneValidStream) {
    // 5 MiB: five chunks when five CPUs are usable; the Adler-32 equals a one-pass run's.
    Bytes in = codec_test::sample("text", 5 << 20, 4);
    Bytes z = compress(in);
    EXPECT_TRUE(zlib_roundtrip(z, in));
    uint32_t a = uint32_t(adler32(1, in.data(), uInt(in.size())));
    Bytes tail(z.end() - 4, z.end());
    EXPECT_EQ(tail, (Bytes{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}));
    // Just under 2 MiB is one chunk.
    Bytes small = codec_test::sample("records", (2 << 20) - 1, 4);
    EXPECT_TRUE(zlib_roundtrip(compress(small), small));
}

TEST(Deflate, OneUsableCpuCompressesOnTheCallingThread) {
    // A thread pinned to one CPU sees one usable CPU and still makes a valid stream.
    int cpus = -1;
    bool valid = false;
    std::thread t([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        cpus = flate::usable_cpus();
        Bytes in = codec_test::sample("records", 3 << 20, 8);
        valid = zlib_roundtrip(compress(in), in);
    });
    t.join();
    EXPECT_EQ(cpus, 1);
    EXPECT_TRUE(valid);
}

TEST(Deflate, Adler32MatchesZlibAndCombines) {
    Bytes a = codec_test::sample("noise", 100000, 1);
    Bytes b = codec_test::sample("text", 70000, 1);
    uint32_t ours = flate::adler32(1, a);
    EXPECT_EQ(ours, uint32_t(adler32(1, a.data(), uInt(a.size()))));
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(flate::adler32_combine(ours, flate::adler32(1, b), int64_t(b.size())),
              flate::adler32(1, ab));
    EXPECT_GE(flate::usable_cpus(), 1);
}

} // namespace
