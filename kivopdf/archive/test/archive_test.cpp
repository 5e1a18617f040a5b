// The raw-DEFLATE stream: hand-made bit streams for each outcome the stream reports, and
// zlib's own output read back in steps of several sizes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "kivopdf/archive/archive.h"

namespace {

// Takes the digits two at a time and stops at the terminator, so a lone last digit is dropped;
// "0300" gives the bytes 3 and 0. The result may hold zero bytes, so its size counts, not a
// terminator.
std::string unhex(const char* h) {
    std::string out;
    for (; h[0] && h[1]; h += 2) out += char(std::stoi(std::string(h, 2), nullptr, 16));
    return out;
}

struct Read_Out {
    std::string bytes;
    archive::Error error = archive::Error::None;
};

// Reads to the first error or to the end, `step` bytes a call.
Read_Out read_all(const std::string& in, int64_t step) {
    archive::Reader* r = archive::inflate_make(reinterpret_cast<const uint8_t*>(in.data()),
                                               int64_t(in.size()), base::heap_allocator());
    Read_Out o;
    std::vector<uint8_t> buf(static_cast<size_t>(step));
    // step must be above zero: with 0, got < step could not hold and a good stream would loop
    // forever. When the output is an exact multiple of step, one more call that returns 0 bytes
    // ends the loop.
    for (;;) {
        int64_t got = 0;
        o.error = r->read_proc(r, buf.data(), step, &got);
        // Appended before the error is looked at, because a failing call can still deliver bytes.
        o.bytes.append(reinterpret_cast<char*>(buf.data()), size_t(got));
        if (o.error != archive::Error::None || got < step) break;
    }
    r->free_proc(r);
    return o;
}

TEST(Inflate, OutcomesOfHandMadeStreams) {
    struct Case {
        const char* name;
        const char* hex;
        std::string want;
        archive::Error error;
    };
    // In ab180500 the low three bits of ab open a final block with fixed codes; then 10101000 is
    // 'x', 11000101 is symbol 285 (length 258, no extra bits), 00000 is distance 1 and seven zero
    // bits end the block: 1 + 258 = 259 bytes.
    const Case cases[] = {
        {"empty stored block, then a final fixed block with only the end code", "000000ffff0300",
         "", archive::Error::None},
        {"stored block whose NLEN is not the complement of LEN, after a good one",
         "000300fcff6162630102000000", "abc", archive::Error::Corrupt},
        {"distance 1 with length 258 repeats the last byte", "ab180500", std::string(259, 'x'),
         archive::Error::None},
        {"a distance reaching before the first byte", "030200", "", archive::Error::Corrupt},
        {"distance code 30", "ab003e00", "x", archive::Error::Corrupt},
        {"reserved block type 3", "07", "", archive::Error::Corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Step 1 splits the 258-byte match over many calls, so the stream has to carry the rest of
        // a match from one read to the next; 16384 takes each case in a single call.
        for (int64_t step : {1, 7, 16384}) {
            Read_Out o = read_all(unhex(c.hex), step);
            EXPECT_EQ(o.bytes, c.want);
            EXPECT_EQ(o.error, c.error);
        }
    }
}

TEST(Inflate, CutStreamGivesItsGoodBytesThenTruncated) {
    // A stored block "abc", then a final stored block of ten bytes cut after five.
    std::string cut = unhex("000300fcff616263010a00f5ff3031323334");
    for (int64_t step : {1, 5, 4096}) {
        Read_Out o = read_all(cut, step);
        EXPECT_EQ(o.error, archive::Error::Truncated);
        // substr clamps to the eight good bytes, so output longer than that fails here too, while
        // a shorter prefix passes as long as the complete first block is in it.
        EXPECT_EQ(o.bytes, std::string("abc01234").substr(0, o.bytes.size()));
        EXPECT_GE(o.bytes.size(), 3u);
    }
}

TEST(Inflate, ZeroLengthReadAndReadsAfterTheEnd) {
    std::string in = unhex("ab180500");
    archive::Reader* r = archive::inflate_make(reinterpret_cast<const uint8_t*>(in.data()),
                                               int64_t(in.size()), base::heap_allocator());
    uint8_t buf[512];
    // Starts at a value the call has to overwrite: a zero-length read still stores 0.
    int64_t got = 9;
    EXPECT_EQ(archive::inflate_read(r, buf, 0, &got), archive::Error::None);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(archive::inflate_read(r, buf, 512, &got), archive::Error::None);
    EXPECT_EQ(got, 259);
    EXPECT_EQ(archive::inflate_read(r, buf, 512, &got), archive::Error::None);
    EXPECT_EQ(got, 0);
    archive::inflate_free(r);
}

std::string raw_deflate(const std::string& in, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    // Window bits of -15 make zlib write raw DEFLATE without header or checksum, the form
    // inflate_make takes.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound leaves room for the whole output, so one Z_FINISH call completes it; total_out
    // then trims the spare bytes.
    std::string out(deflateBound(&z, uLong(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Inflate, ZlibOutputReadBackInSteps) {
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < 300000) {
        const char* words[] = {"frame ", "cluster ", "block ", "lace ", "track "};
        text += words[rng() % 5];
        if (rng() % 9 == 0) text += char(rng());
    }
    for (int level : {0, 1, 9}) {
        SCOPED_TRACE(level);
        std::string z = raw_deflate(text, level);
        // The text is longer than the 64 KiB ring, which therefore wraps several times; 1 << 20
        // exceeds the text, so one call has to run many passes.
        for (int64_t step : {1000, 16384, 1 << 20}) {
            Read_Out o = read_all(z, step);
            EXPECT_EQ(o.error, archive::Error::None);
            EXPECT_TRUE(o.bytes == text);
        }
    }
}

// Whatever the bits past a cut would have read as (a code-length code, a repeat, a symbol),
// a stream that ends early is missing data, not broken data.
TEST(Inflate, EveryCutOfAGoodStreamIsTruncated) {
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < 3000) text += "lace " + std::to_string(rng() % 1000) + char(rng() % 7);
    struct Kind {
        const char* name;
        int level, strategy;
    } kinds[] = {{"stored", 0, Z_DEFAULT_STRATEGY},
                 {"fixed codes", 6, Z_FIXED},
                 {"dynamic codes", 9, Z_DEFAULT_STRATEGY},
                 {"dynamic codes, literals only", 6, Z_HUFFMAN_ONLY}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        std::string z = raw_deflate(text, k.level, k.strategy);
        // cut stays below z.size(), so at least the last byte is missing, and the stream needs
        // bits from it. At cut 0 even the block header is read from invented zero bits.
        for (size_t cut = 0; cut < z.size(); ++cut) {
            SCOPED_TRACE(cut);
            Read_Out o = read_all(z.substr(0, cut), 4096);
            ASSERT_EQ(o.error, archive::Error::Truncated);
            ASSERT_EQ(o.bytes, text.substr(0, o.bytes.size()));
        }
    }
}

} // namespace
