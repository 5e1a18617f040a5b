// LZ4 blocks made by liblz4 decode exactly; hand-made blocks cover the faults and edge cases.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <string>
#include <vector>

#include "flate/test/codec_corpus.h"
#include "lz4/lz4.h"

namespace {

using Bytes = std::vector<uint8_t>;

using base::Decode_Error;

struct Out {
    bool ok;
    Bytes bytes;
    Decode_Error error = Decode_Error::Bad_Data; // when not ok
};

Out decode(const Bytes& src, int64_t dst_len) {
    lz4::Decoded d = lz4::decompress_alloc(src, dst_len, base::heap_allocator());
    if (!d) return Out{false, {}, d.error()};
    Out o{true, Bytes(d->data, d->data + d->len)};
    base::array_free(*d);
    return o;
}

TEST(Lz4, DecodesLiblz4Blocks) {
    for (size_t size :
         {size_t(0), size_t(1), size_t(15), size_t(16), size_t(300), size_t(100000)}) {
        for (const auto& s : codec_test::corpus(size, 21)) {
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(s.name + " " + std::to_string(size) + " mode " + std::to_string(mode));
                Bytes c(LZ4_compressBound(int(size)) + 1);
                const char* in = reinterpret_cast<const char*>(s.bytes.data());
                char* out = reinterpret_cast<char*>(c.data());
                int n = mode == 0   ? LZ4_compress_default(in, out, int(size), int(c.size()))
                        : mode == 1 ? LZ4_compress_fast(in, out, int(size), int(c.size()), 20)
                                    : LZ4_compress_HC(in, out, int(size), int(c.size()), 12);
                ASSERT_GT(n, 0);
                c.resize(size_t(n));
                Out o = decode(c, int64_t(size));
                ASSERT_TRUE(o.ok);
                EXPECT_EQ(o.bytes, s.bytes);
                // One byte more or less expected than the block holds fails.
                EXPECT_EQ(decode(c, int64_t(size) + 1).error, Decode_Error::Truncated);
                if (size > 0) {
                    EXPECT_EQ(decode(c, int64_t(size) - 1).error, Decode_Error::Bad_Data);
                }
            }
        }
    }
}

TEST(Lz4, EdgeCasesAndFaults) {
    struct Case {
        const char* name;
        Bytes block;
        int64_t dst_len;
        bool ok;
        Decode_Error error = Decode_Error::Bad_Data;
    };
    // "a", then a match of offset 1 and length 19 (nibble 15 extended by 0), then 1 literal.
    Bytes run = {0x1F, 'a', 0x01, 0x00, 0x00, 0x10, 'b'};
    const Decode_Error cut = Decode_Error::Truncated;
    const Case cases[] = {
        {"one zero token, empty output", {0x00}, 0, true},
        {"empty input", {}, 0, false, cut},
        {"run of 19 from offset 1", run, 21, true},
        {"offset 0", {0x14, 'a', 0x00, 0x00, 0x00}, 10, false},
        {"offset before start", {0x14, 'a', 0x02, 0x00, 0x00}, 10, false},
        {"ends after a match", {0x10, 'a', 0x01, 0x00}, 5, false},
        {"ends after a match short of the size", {0x10, 'a', 0x01, 0x00}, 6, false, cut},
        {"literal run past input", {0x50, 'a', 'b'}, 5, false, cut},
        {"literal run past output", {0x30, 'a', 'b', 'c'}, 2, false},
        {"input ends inside length run", {0xF0, 0xFF}, 600, false, cut},
        {"offset cut short", {0x10, 'a', 0x01}, 5, false, cut},
        {"match past output", {0x1F, 'a', 0x01, 0x00, 0x00, 0x10, 'b'}, 20, false},
        {"negative size", {0x00}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Out o = decode(c.block, c.dst_len);
        EXPECT_EQ(o.ok, c.ok);
        if (!c.ok) { EXPECT_EQ(o.error, c.error); }
    }
    Out o = decode(run, 21);
    EXPECT_EQ(std::string(o.bytes.begin(), o.bytes.end()), std::string(20, 'a') + "b");

    // Literal run of 15 + 255 + 255 + 10 = 535 bytes across three extension bytes.
    Bytes lit = {0xF0, 0xFF, 0xFF, 0x0A};
    for (int i = 0; i < 535; ++i) lit.push_back(uint8_t(i));
    o = decode(lit, 535);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.bytes.size(), 535u);
    EXPECT_EQ(o.bytes[534], uint8_t(534));
}

// Blocks long enough for the short-sequence path, with its faults and a long match that ends
// too near the output's end for wide copies; liblz4 gives the expected outcome.
TEST(Lz4, ShortSequencePathAgreesWithLiblz4) {
    auto block = [](const Bytes& middle, int tail_literals) {
        Bytes b = {0xF0, 85}; // 100 literals, then a match of 4 from offset 1
        for (int i = 0; i < 100; ++i) b.push_back(uint8_t('a' + i % 26));
        b.insert(b.end(), {0x01, 0x00});
        b.insert(b.end(), middle.begin(), middle.end());
        b.push_back(uint8_t(tail_literals < 15 ? tail_literals << 4 : 0xF0));
        if (tail_literals >= 15) b.push_back(uint8_t(tail_literals - 15));
        for (int i = 0; i < tail_literals; ++i) b.push_back(uint8_t('A' + i));
        return b;
    };
    // A match of 15 + 17 * 255 + 9 + 4 = 4363 bytes from offset 3 behind a 2-literal sequence.
    Bytes long_match = {0x2F, 'x', 'y', 0x03, 0x00};
    for (int i = 0; i < 17; ++i) long_match.push_back(255);
    long_match.push_back(9);
    const int64_t long_len = 104 + 2 + 4363 + 10;
    struct Case {
        const char* name;
        Bytes block;
        int64_t dst_len;
        bool ok;
    };
    // liblz4 takes offset 0 as offset 0; the format forbids it and we refuse it.
    const char* const differs = "offset 0";
    const Case cases[] = {
        {"offset 0", block({0x00, 0x00, 0x00, 0x10, 'q', 0x05, 0x00}, 64), 104 + 4 + 5 + 64, false},
        {"offset before start", block({0x00, 0x00, 0x7F}, 64), 104 + 4 + 64, false},
        {"short matches from offsets 1 to 32",
         block({0x13, 'z',  0x01, 0x00, 0x05, 0x02, 0x00, 0x0C, 0x03, 0x00, 0x0A, 0x05, 0x00,
                0x0E, 0x07, 0x00, 0x0D, 0x09, 0x00, 0x0B, 0x0F, 0x00, 0x0C, 0x10, 0x00, 0x4E,
                'c',  'd',  'e',  'f',  0x20, 0x00, 0x0C, 0x04, 0x00, 0x09, 0x06, 0x00},
               60),
         104 + 8 + 9 + 16 + 14 + 18 + 17 + 15 + 16 + 4 + 18 + 16 + 13 + 60, true},
        {"long match ends near the output end", block(long_match, 10), long_len, true},
        {"long match one byte too long for the output", block(long_match, 10), long_len - 11,
         false},
        {"long match leaves the output one byte short", block(long_match, 10), long_len + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ref(size_t(c.dst_len) + 1);
        int r = LZ4_decompress_safe(reinterpret_cast<const char*>(c.block.data()),
                                    reinterpret_cast<char*>(ref.data()), int(c.block.size()),
                                    int(c.dst_len));
        if (std::string(c.name) != differs) { EXPECT_EQ(r == c.dst_len, c.ok); }
        Out o = decode(c.block, c.dst_len);
        EXPECT_EQ(o.ok, c.ok);
        if (o.ok) {
            ref.resize(size_t(c.dst_len));
            EXPECT_EQ(o.bytes, ref);
        }
    }
}

TEST(Lz4, SizeLimitBeforeAllocating) {
    EXPECT_EQ(decode({0x00}, lz4::max_block + 1).error, Decode_Error::Too_Large);
    // Exactly 1 GiB is attempted (and fails here because the block is too short).
    EXPECT_EQ(decode({0x00}, lz4::max_block).error, Decode_Error::Truncated);
}

} // namespace
