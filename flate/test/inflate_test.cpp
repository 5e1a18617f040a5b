// Inflate against zlib's output at every level and strategy, plus the fault and edge cases:
// truncation, corrupt streams judged against zlib, output limits, implicit zero bytes behind the
// input, and the shared bit reader and canonical code builder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "flate/bits.h"
#include "flate/huffman.h"
#include "flate/inflate.h"
#include "flate/test/codec_corpus.h"

namespace {

using base::Decode_Error;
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
    Decode_Error error = Decode_Error::Bad_Data; // when not ok
};

Raw to_raw(const flate::Inflate_Status& st, base::Array<uint8_t>& out) {
    Raw r{bool(st), Bytes(out.data, out.data + out.len)};
    if (!st) r.error = st.error();
    base::array_free(out);
    return r;
}

Raw inflate_raw(const Bytes& in, int64_t max_out, const Bytes& prefix = {}) {
    base::Array<uint8_t> out{};
    EXPECT_TRUE(base::array_append(out, prefix.data(), int64_t(prefix.size())));
    flate::Inflate_Status st = flate::inflate_raw_into(in, out, max_out);
    return to_raw(st, out);
}

Raw inflate_z(const Bytes& in, int64_t max_out = 1 << 28) {
    base::Array<uint8_t> out{};
    flate::Inflate_Status st = flate::inflate_zlib(in, out, max_out);
    return to_raw(st, out);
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
            Raw r = inflate_raw(t, 1 << 20);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, Decode_Error::Truncated);
        }
    }
}

// zlib's verdict on a raw stream: its output, whether it reached the end of the final block,
// and its message when it refused the stream.
struct Verdict {
    int rc;
    Bytes bytes;
    std::string msg;
};

Verdict zlib_inflate(const Bytes& in, size_t limit) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Verdict v;
    v.bytes.resize(limit);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = v.bytes.data();
    z.avail_out = uInt(limit);
    v.rc = inflate(&z, Z_FINISH);
    v.bytes.resize(z.total_out);
    if (z.msg) v.msg = z.msg;
    inflateEnd(&z);
    return v;
}

// A byte of a zlib-made stream changed at random, 300 times: zlib's verdict is the control.
// What zlib decodes must come out the same; a stream zlib finds cut short must be Truncated (or
// decode, from the zero bytes the format lets a final block end in); a stream zlib refuses must
// fail as Bad_Data, or as Truncated where decoding went past the end. zlib refuses incomplete
// and over-subscribed codes and runs of lengths past the end, which this decoder accepts as
// long as no missing code is met: for those its verdict is not the control.
TEST(Inflate, CorruptStreamsAgreeWithZlib) {
    Bytes in = codec_test::sample("records", 30000, 9);
    Bytes raw = zlib_deflate(in, 6, Z_DEFAULT_STRATEGY, -15);
    const char* tolerated[] = {"invalid code lengths set", "invalid bit length repeat",
                               "invalid literal/lengths set", "invalid distances set",
                               "invalid code -- missing end-of-block"};
    uint32_t x = 12345;
    int agreed = 0;
    for (int i = 0; i < 300; ++i) {
        Bytes c = raw;
        x = x * 1103515245 + 12345;
        c[(x >> 8) % c.size()] ^= uint8_t(1 + (x >> 24) % 255);
        SCOPED_TRACE("case " + std::to_string(i));
        const size_t limit = 1 << 20;
        Verdict z = zlib_inflate(c, limit);
        Raw r = inflate_raw(c, int64_t(limit));
        if (z.rc == Z_STREAM_END) {
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.bytes, z.bytes);
            ++agreed;
            continue;
        }
        bool lenient = false;
        for (const char* t : tolerated) lenient |= z.msg == t;
        if (lenient) continue;
        ++agreed;
        // Both decoders produce the same bytes up to where zlib stopped.
        ASSERT_GE(r.bytes.size(), z.bytes.size());
        EXPECT_TRUE(std::equal(z.bytes.begin(), z.bytes.end(), r.bytes.begin()));
        if (z.rc == Z_BUF_ERROR) {
            if (!r.ok) { EXPECT_EQ(r.error, Decode_Error::Truncated); }
        } else {
            ASSERT_EQ(z.rc, Z_DATA_ERROR) << z.msg;
            EXPECT_FALSE(r.ok) << z.msg;
            EXPECT_TRUE(r.error == Decode_Error::Bad_Data || r.error == Decode_Error::Truncated)
                << z.msg;
            if (r.error == Decode_Error::Truncated) { EXPECT_GE(r.bytes.size(), z.bytes.size()); }
        }
    }
    // The control decided most cases.
    EXPECT_GT(agreed, 200);
}

struct Case {
    const char* name;
    const char* stream; // hex of a raw DEFLATE stream
    bool ok;
    const char* expect; // expected output as text, when ok
    int64_t max_out;
    Decode_Error error = Decode_Error::Bad_Data; // when not ok
};

TEST(Inflate, EdgeCases) {
    static const Case cases[] = {
        {"empty input", "", false, "", 100, Decode_Error::Truncated},
        {"final empty stored block", "01 00 00 ff ff", true, "", 100},
        {"empty stored then fixed", "00 00 00 ff ff 4b 04 00", true, "a", 100},
        {"stored with bad complement", "01 03 00 fc fe 61 62 63", false, "", 100},
        {"stored abc", "01 03 00 fc ff 61 62 63", true, "abc", 100},
        {"stored abc at exact limit", "01 03 00 fc ff 61 62 63", true, "abc", 3},
        {"stored abc over the limit", "01 03 00 fc ff 61 62 63", false, "", 2,
         Decode_Error::Too_Large},
        {"reserved block type", "07", false, "", 100},
        // Fixed block "a" then end-of-block cut short: zero bits behind the input end it.
        {"fixed block ends in implicit zeros", "4b 04", true, "a", 100},
        {"fixed literal at limit", "4b 4c 02 00", true, "ab", 2},
        {"fixed literal over limit", "4b 4c 02 00", false, "", 1, Decode_Error::Too_Large},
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
        if (!c.ok) { EXPECT_EQ(r.error, c.error); }
    }
    Raw run = inflate_raw(hex("4b 1c 05 00"), 1000);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.bytes, Bytes(259, 'a'));
    // The same match just over the limit fails, for matches as for literals.
    EXPECT_EQ(inflate_raw(hex("4b 1c 05 00"), 258).error, Decode_Error::Too_Large);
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
    EXPECT_EQ(r.error, Decode_Error::Too_Large);
    EXPECT_LE(r.bytes.size(), size_t(1 << 20));
}

// An allocator that refuses to grow past a size: the decoder reports No_Memory and keeps what it
// decoded.
TEST(Inflate, AllocationFailureIsAnError) {
    static constexpr size_t limit = 64 << 10;
    auto refuse = [](void*, void* old, size_t, size_t size, size_t) -> void* {
        if (size == 0) {
            std::free(old);
            return nullptr;
        }
        return size > limit ? nullptr : std::realloc(old, size);
    };
    base::Array<uint8_t> out{};
    out.alloc = base::Allocator{refuse, nullptr};
    Bytes z = zlib_deflate(codec_test::sample("text", 1 << 20, 3), 6, Z_DEFAULT_STRATEGY, 15);
    flate::Inflate_Status st = flate::inflate_zlib(z, out, 1 << 24);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), Decode_Error::No_Memory);
    EXPECT_GT(out.len, 0);
    EXPECT_LE(size_t(out.cap), limit);
    base::array_free(out);
}

// The bit reader counts the zero bytes it supplies past the end, and the canonical code builder
// tells the shapes of codes apart.
TEST(CodecPrimitives, BitReaderAndCodeShapes) {
    const Bytes in = {0xA5, 0x0F};
    flate::Bit_Reader b = flate::bit_reader(in);
    EXPECT_EQ(flate::read(b, 4), 0x5u);
    EXPECT_EQ(flate::read(b, 8), 0xFAu);
    EXPECT_EQ(flate::consumed_bits(b), 12);
    EXPECT_EQ(flate::align_to_byte(b), 0u);
    EXPECT_FALSE(flate::overrun(b));
    EXPECT_EQ(flate::read(b, 8), 0u);
    EXPECT_TRUE(flate::overrun(b));
    EXPECT_FALSE(flate::overrun(b, 1));

    struct Shape_Case {
        std::vector<uint8_t> lengths;
        flate::Code_Shape shape;
    };
    const Shape_Case cases[] = {
        {{0, 0, 0}, flate::Code_Shape::Empty},           {{0, 3, 0}, flate::Code_Shape::Single},
        {{1, 2, 2}, flate::Code_Shape::Complete},        {{1, 2, 0}, flate::Code_Shape::Incomplete},
        {{1, 1, 1}, flate::Code_Shape::Over_Subscribed},
    };
    for (const Shape_Case& c : cases) {
        uint16_t count[16], sorted[8];
        EXPECT_EQ(flate::sort_code(c.lengths.data(), int(c.lengths.size()), count, sorted),
                  c.shape);
    }
    // Lengths 2, 1, 3, 3 for symbols 0..3: codes 10, 0, 110, 111 (RFC 1951's example order).
    const uint8_t lengths[4] = {2, 1, 3, 3};
    uint16_t count[16], sorted[4];
    ASSERT_EQ(flate::sort_code(lengths, 4, count, sorted), flate::Code_Shape::Complete);
    std::vector<std::pair<int, uint32_t>> codes;
    flate::canonical_codes(count, 15, [&](int i, int len, uint32_t code) {
        codes.push_back({sorted[i], code | uint32_t(len) << 8});
    });
    EXPECT_EQ(codes, (std::vector<std::pair<int, uint32_t>>{
                         {1, 0x100}, {0, 0x202}, {2, 0x306}, {3, 0x307}}));
    // A two-level table with a 1-bit root decodes the same codes read least significant first:
    // 0 | 01 | 011 | 111 (each code's bits reversed) packed from bit 0.
    base::Arena arena;
    auto table = flate::huff_build(lengths, 4, 1, arena);
    ASSERT_TRUE(table);
    const Bytes bits = {0b11011010, 0b00000001};
    flate::Bit_Reader r = flate::bit_reader(bits);
    std::vector<uint32_t> symbols;
    for (int i = 0; i < 4; ++i) {
        flate::refill(r);
        symbols.push_back(flate::huff_decode(r, *table, 1));
    }
    EXPECT_EQ(symbols, (std::vector<uint32_t>{1, 0, 2, 3}));
    const uint8_t incomplete[3] = {1, 2, 0};
    EXPECT_EQ(flate::huff_build(incomplete, 3, 1, arena).error(), Decode_Error::Bad_Data);
}

} // namespace
