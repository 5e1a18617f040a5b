// Inflate against zlib's output at every level and strategy, plus the fault and edge cases:
// truncation, corrupt headers, output limits, implicit zero bytes behind the input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "flate/inflate.h"
#include "flate/test/codec_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// zlib's output; window_bits -15 for raw DEFLATE, 15 for a zlib stream.
Bytes zlib_deflate(const Bytes& in, int level, int strategy, int window_bits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Raw {
    bool ok;
    Bytes bytes;
};

Raw inflate_raw(const Bytes& in, int64_t max_out, const Bytes& prefix = {}) {
    flate::Byte_Buf out = flate::byte_buf_make(flate::heap_allocator(), 16);
    flate::byte_buf_append(out, prefix.data(), int64_t(prefix.size()));
    bool ok = flate::inflate_raw_into(in, out, max_out);
    Raw r{ok, Bytes(out.data, out.data + out.len)};
    flate::byte_buf_free(out);
    return r;
}

Raw inflate_z(const Bytes& in, int64_t max_out = 1 << 28) {
    flate::Inflate_Result r = flate::inflate_zlib(in, max_out, flate::heap_allocator());
    Raw out{r.ok, Bytes(r.bytes.data, r.bytes.data + r.bytes.len)};
    flate::byte_buf_free(r.bytes);
    return out;
}

Bytes hex(const char* s) {
    Bytes b;
    for (; s[0] && s[1]; s += 2) {
        while (*s == ' ') ++s;
        b.push_back(uint8_t(std::stoi(std::string(s, 2), nullptr, 16)));
    }
    return b;
}

TEST(Inflate, DecodesZlibOutputAtEveryLevelAndStrategy) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (size_t size : {size_t(0), size_t(1), size_t(100), size_t(70000)}) {
        for (const auto& s : codec_test::corpus(size, 7)) {
            for (int level = 0; level <= 9; ++level) {
                for (int strategy : strategies) {
                    if (strategy != Z_DEFAULT_STRATEGY && level != 6) continue;
                    SCOPED_TRACE(s.name + " size " + std::to_string(size) + " level " +
                                 std::to_string(level) + " strategy " + std::to_string(strategy));
                    Bytes z = zlib_deflate(s.bytes, level, strategy, 15);
                    Raw r = inflate_z(z);
                    ASSERT_TRUE(r.ok);
                    ASSERT_EQ(r.bytes, s.bytes);
                }
            }
        }
    }
}

TEST(Inflate, LargeStreamThroughFastAndCarefulPaths) {
    // Large enough that the fast loop runs, with an output limit of exactly the size.
    Bytes in = codec_test::sample("source", 3 << 20, 3);
    Bytes raw = zlib_deflate(in, 6, Z_DEFAULT_STRATEGY, -15);
    Raw r = inflate_raw(raw, int64_t(in.size()));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, in);
    EXPECT_FALSE(inflate_raw(raw, int64_t(in.size()) - 1).ok);
}

TEST(Inflate, TruncatedStreamsFail) {
    Bytes in = codec_test::sample("text", 20000, 5);
    for (int level : {0, 1, 9}) {
        Bytes raw = zlib_deflate(in, level, Z_DEFAULT_STRATEGY, -15);
        for (size_t cut : {size_t(0), size_t(1), raw.size() / 3, raw.size() / 2, raw.size() - 8}) {
            SCOPED_TRACE("level " + std::to_string(level) + " cut " + std::to_string(cut));
            Bytes t(raw.begin(), raw.begin() + cut);
            EXPECT_FALSE(inflate_raw(t, 1 << 20).ok);
        }
    }
}

TEST(Inflate, CorruptStreamsNeverCrashAndMostlyFail) {
    Bytes in = codec_test::sample("records", 30000, 9);
    Bytes raw = zlib_deflate(in, 6, Z_DEFAULT_STRATEGY, -15);
    uint32_t x = 12345;
    for (int i = 0; i < 200; ++i) {
        Bytes c = raw;
        x = x * 1103515245 + 12345;
        c[(x >> 8) % c.size()] ^= uint8_t(1 + (x >> 24) % 255);
        Raw r = inflate_raw(c, 1 << 20);
        if (r.ok) { EXPECT_LE(r.bytes.size(), size_t(1 << 20)); }
    }
}

struct Case {
    const char* name;
    const char* stream; // hex of a raw DEFLATE stream
    bool ok;
    const char* expect; // expected output as text, when ok
    int64_t max_out;
};

TEST(Inflate, EdgeCases) {
    static const Case cases[] = {
        {"empty input", "", false, "", 100},
        {"final empty stored block", "01 00 00 ff ff", true, "", 100},
        {"empty stored then fixed", "00 00 00 ff ff 4b 04 00", true, "a", 100},
        {"stored with bad complement", "01 03 00 fc fe 61 62 63", false, "", 100},
        {"stored abc", "01 03 00 fc ff 61 62 63", true, "abc", 100},
        {"stored abc at exact limit", "01 03 00 fc ff 61 62 63", true, "abc", 3},
        {"stored abc over the limit", "01 03 00 fc ff 61 62 63", false, "", 2},
        {"reserved block type", "07", false, "", 100},
        // Fixed block "a" then end-of-block cut short: zero bits behind the input end it.
        {"fixed block ends in implicit zeros", "4b 04", true, "a", 100},
        {"fixed literal at limit", "4b 4c 02 00", true, "ab", 2},
        {"fixed literal over limit", "4b 4c 02 00", false, "", 1},
        // 'a', then length 258 distance 1 (symbol 285, distance code 0).
        {"distance 1 length 258", "4b 1c 05 00", true, nullptr, 1000},
        {"distance before start", "4b 1c 85 00", false, "", 1000},
        // zlib trailer (even a wrong one) behind the final block is ignored.
        {"bytes behind final block", "4b 04 00 de ad be ef", true, "a", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw r = inflate_raw(hex(c.stream), c.max_out);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok && c.expect) { EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), c.expect); }
    }
    Raw run = inflate_raw(hex("4b 1c 05 00"), 1000);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.bytes, Bytes(259, 'a'));
    // The same match just over the limit fails, for matches as for literals.
    EXPECT_FALSE(inflate_raw(hex("4b 1c 05 00"), 258).ok);
    EXPECT_TRUE(inflate_raw(hex("4b 1c 05 00"), 259).ok);
}

TEST(Inflate, DynamicHeaderLimits) {
    // Dynamic block headers: BFINAL 1, BTYPE 2, then HLIT, HDIST, HCLEN.
    auto header = [](int hlit, int hdist) {
        uint32_t v = 1 | (2 << 1) | (hlit << 3) | (hdist << 8) | (15 << 13);
        return Bytes{uint8_t(v), uint8_t(v >> 8), 0, 0, 0, 0, 0, 0, 0, 0};
    };
    EXPECT_FALSE(inflate_raw(header(30, 0), 100).ok);
    EXPECT_FALSE(inflate_raw(header(0, 30), 100).ok);
    // zlib itself writes HDIST 29 (30 distance codes) streams; a long varied input has them.
    Bytes in = codec_test::sample("records", 200000, 2);
    Raw r = inflate_raw(zlib_deflate(in, 9, Z_DEFAULT_STRATEGY, -15), 1 << 20);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, in);
}

// Matches of every short distance (patterns written from one word, 8- and 16-byte pieces), with
// runs ending at every alignment.
TEST(Inflate, RepeatedPatternsOfEveryShortPeriod) {
    uint32_t x = 99;
    for (int period = 1; period <= 20; ++period) {
        SCOPED_TRACE("period " + std::to_string(period));
        Bytes in;
        for (int run = 0; run < 60; ++run) {
            Bytes pattern;
            for (int i = 0; i < period; ++i) {
                x = x * 1103515245 + 12345;
                pattern.push_back(uint8_t(x >> 24));
            }
            for (int i = 0; i < 3 + run * 7; ++i) in.push_back(pattern[size_t(i % period)]);
        }
        Bytes raw = zlib_deflate(in, 9, Z_DEFAULT_STRATEGY, -15);
        Raw r = inflate_raw(raw, int64_t(in.size()));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, in);
    }
}

TEST(Inflate, BackReferencesReachBytesAlreadyInTheArray) {
    // Fixed block: length 3, distance 3, end — copies the three bytes held before the call.
    Raw r = inflate_raw(hex("03 22 00"), 100, Bytes{'x', 'y', 'z'});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "xyzxyz");
    // max_out counts the bytes held before the call.
    EXPECT_FALSE(inflate_raw(hex("03 22 00"), 5, Bytes{'x', 'y', 'z'}).ok);
}

TEST(Inflate, ZlibHeaderRule) {
    Bytes z = zlib_deflate(Bytes{'h', 'i'}, 6, Z_DEFAULT_STRATEGY, 15);
    Raw r = inflate_z(z);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "hi");
    // FDICT set: 4 more header bytes skipped (the dictionary itself is not used).
    Bytes d = {0x78, 0xBB, 1, 2, 3, 4};
    Bytes raw = zlib_deflate(Bytes{'o', 'k'}, 6, Z_DEFAULT_STRATEGY, -15);
    d.insert(d.end(), raw.begin(), raw.end());
    r = inflate_z(d);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "ok");
    // No zlib header: decoded as raw DEFLATE.
    r = inflate_z(raw);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "ok");
    // A bomb: 64 MiB of zeros in ~64 KiB stays bounded by the limit.
    Bytes bomb = zlib_deflate(Bytes(64 << 20, 0), 9, Z_DEFAULT_STRATEGY, 15);
    r = inflate_z(bomb, 1 << 20);
    EXPECT_FALSE(r.ok);
    EXPECT_LE(r.bytes.size(), size_t(1 << 20));
}

} // namespace
