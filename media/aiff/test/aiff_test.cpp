// AIFF and AIFF-C header walks over hand-made files: every refusal of the header table, the
// compression table, the 80-bit rate, COMM frame counts against SSND, data announced past the
// end, text tags. Files made by ffmpeg and sox are read in media/audiofile/test/audiofile_test.cpp.
#include <cmath>
#include <gtest/gtest.h>
#include <string>

#include "media/aiff/aiff.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using media_test::Bytes_Out;
using media_test::chunk_be;

// An 80-bit extended number; `sign` sets the sign bit.
std::string ext80(double v, bool sign = false) {
    // Zero needs its own case: frexp returns exponent 0 for it, which would be written as a biased
    // 16382 instead of ten zero bytes.
    if (v == 0) return std::string(10, '\0');
    int e = 0;
    // frexp gives m from 0.5 up to 1, while the stored significand counts from 1 up to 2, hence
    // the e - 1. Scaling m by 2^64 puts its leading bit on top. For 44100 e is 16 and the exponent
    // field 16398.
    double m = std::frexp(v, &e);
    return Bytes_Out()
        .be16((sign ? 0x8000u : 0) | unsigned(16383 + e - 1))
        .be64(uint64_t(std::ldexp(m, 64)))
        .b;
}

// Builds the 18-byte body only; chunk_be or head puts the chunk header before it.
std::string comm(unsigned ch, uint32_t frames, unsigned bits, double rate) {
    return Bytes_Out().be16(ch).be32(frames).be16(bits).str(ext80(rate)).b;
}
std::string comm_c(unsigned ch, uint32_t frames, unsigned bits, const char* type,
                   double rate = 44100) {
    // After the type comes a name with its length byte, 5 bytes in all, and a zero that makes it
    // even. The body is 28 bytes, so these files also show that a COMM longer than 22 is accepted.
    return comm(ch, frames, bits, rate) + type + std::string("\x04name", 5) + std::string(1, '\0');
}
// The body starts with the offset and a second 32-bit field left at zero, which the walk reads
// past. `offset` bytes of padding then stand before the samples.
std::string ssnd(const std::string& samples, uint32_t offset = 0) {
    return Bytes_Out().be32(offset).be32(0).zeros(offset).str(samples).b;
}
// Writes a header with whatever size is asked for, independent of what follows. That is how the
// tests announce more data than the file holds.
std::string head(const char* id, uint32_t size) { return Bytes_Out().str(id).be32(size).b; }
// The size covers the form type and the chunks given here. Anything a test appends afterwards lies
// outside it, which is harmless to these tests since the walk doesn't use this field.
std::string form(const std::string& chunks, const char* type = "AIFF") {
    return Bytes_Out().str("FORM").be32(uint32_t(chunks.size() + 4)).str(type).str(chunks).b;
}

// Ties the shared fixture to aiff::parse, so a test only has to pass the file's bytes.
struct Opened : media_test::Opened {
    explicit Opened(const std::string& bytes) : media_test::Opened(aiff::parse, bytes) {}
};

// The rows sit on both sides of each limit: 1 and 2^31 are accepted, 0.5 and 2^31 + 1 give 0.
// 22050.5 against 22050.49 pins down that halves round up.
TEST(Aiff, ExtendedRates) {
    static const struct {
        std::string bytes;
        uint32_t rate;
    } rows[] = {
        {ext80(44100), 44100},
        {ext80(8000), 8000},
        {ext80(1), 1},
        {ext80(22050.5), 22051},
        {ext80(22050.49), 22050},
        {ext80(2147483648.0), 2147483648u},
        {ext80(0.5), 0},
        {ext80(2147483649.0), 0},
        {ext80(44100, true), 0},
        {ext80(0), 0},
        {std::string("\x7F\xFF\xC0\x00\x00\x00\x00\x00\x00\x00", 10), 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(aiff::extended_rate(reinterpret_cast<const uint8_t*>(r.bytes.data())), r.rate)
            << r.rate;
    }
}

TEST(Aiff, Refusals) {
    // A matching valid pair: 16 bytes hold exactly the 4 stereo 16-bit frames that COMM counts. A
    // row that swaps one of them for a broken chunk is therefore refused for that chunk.
    const std::string s = chunk_be("SSND", ssnd(std::string(16, '\0')));
    const std::string c = chunk_be("COMM", comm(2, 4, 16, 44100));
    // The expected errors also fix the order of the checks. The plain 18-byte COMM in an "AIFC"
    // form is a bad header because the type is missing, and 40 bits gives a different error with
    // and without "NONE".
    static const media_test::Refusal_Row rows[] = {
        {"eleven bytes",
         std::string("FORM\x00\x00\x00\x04"
                     "AIF",
                     11),
         Error::Not_Recognised},
        {"another form type", form(c + s, "AIFX"), Error::Not_Recognised},
        {"no COMM", form(s), Error::Bad_Header},
        {"no SSND", form(c), Error::Truncated},
        {"COMM of 16 bytes", form(chunk_be("COMM", comm(2, 4, 16, 44100).substr(0, 16)) + s),
         Error::Bad_Header},
        {"COMM cut short", form("") + head("COMM", 18) + std::string(10, '\x01'), Error::Truncated},
        {"AIFF-C COMM without its type", form(c + s, "AIFC"), Error::Bad_Header},
        {"SSND of 6 bytes", form(c + chunk_be("SSND", std::string(6, '\0'))), Error::Bad_Header},
        {"SSND cut short", form(c) + head("SSND", 8) + std::string(2, '\0'), Error::Truncated},
        {"SSND offset past its chunk",
         form(c + chunk_be("SSND", Bytes_Out().be32(9).be32(0).zeros(8).b)), Error::Bad_Header},
        {"rate 0.5", form(chunk_be("COMM", comm(2, 4, 16, 0.5)) + s), Error::Bad_Header},
        {"rate 0", form(chunk_be("COMM", comm(2, 4, 16, 0)) + s), Error::Bad_Header},
        {"zero channels", form(chunk_be("COMM", comm(0, 4, 16, 44100)) + s), Error::Bad_Header},
        {"zero sample size", form(chunk_be("COMM", comm(2, 4, 0, 44100)) + s), Error::Bad_Header},
        {"40 bits uncompressed", form(chunk_be("COMM", comm(1, 4, 40, 44100)) + s),
         Error::Bad_Header},
        {"65 channels", form(chunk_be("COMM", comm(65, 4, 16, 44100)) + s),
         Error::Unsupported_Layout},
        {"ima4", form(chunk_be("COMM", comm_c(2, 4, 16, "ima4")) + s, "AIFC"),
         Error::Unsupported_Codec},
        {"NONE with 40 bits", form(chunk_be("COMM", comm_c(1, 4, 40, "NONE")) + s, "AIFC"),
         Error::Unsupported_Layout},
        {"fl32 with 24 bits", form(chunk_be("COMM", comm_c(1, 4, 24, "fl32")) + s, "AIFC"),
         Error::Unsupported_Layout},
    };
    media_test::check_refusals(aiff::parse, rows);
}

TEST(Aiff, Formats) {
    // Eight bytes of samples: 01 02 03 04 05 06 07 08.
    const std::string s = chunk_be("SSND", ssnd("\x01\x02\x03\x04\x05\x06\x07\x08"));
    // Where COMM counts 0 frames, the expected number comes from the 8 sample bytes: 4 frames at
    // 16 bits, 2 at 24 bits with two bytes left over, and 4 for stereo "ulaw".
    static const struct {
        const char* what;
        std::string file;
        // Written as plain numbers, so a change to the constants' values fails here: container 3
        // is AIFF and 4 is AIFF-C; codec 1 is integer, 2 float, 3 mu-law and 4 A-law.
        uint8_t container, codec;
        // bits and source_bits differ where decoding changes the size: 12-bit samples report 16
        // and 12, "FL64" reports 32 and 64. tag is 0 for plain AIFF.
        uint32_t bits, source_bits, tag;
        int64_t frames;
        // Shows the byte order: 01 02 reads as 0x0102 under "twos" and 0x0201 under "sowt".
        // Unsigned "raw " bytes are centred on 128, so 1 becomes -127.
        int32_t first; // read_i32 of the first sample
    } rows[] = {
        {"16-bit", form(chunk_be("COMM", comm(1, 0, 16, 44100)) + s), 3, 1, 16, 16, 0, 4, 0x0102},
        {"12-bit", form(chunk_be("COMM", comm(1, 0, 12, 44100)) + s), 3, 1, 16, 12, 0, 4, 0x0102},
        {"8-bit", form(chunk_be("COMM", comm(1, 0, 8, 44100)) + s), 3, 1, 8, 8, 0, 8, 1},
        {"24-bit", form(chunk_be("COMM", comm(1, 0, 24, 44100)) + s), 3, 1, 24, 24, 0, 2, 0x010203},
        {"32-bit", form(chunk_be("COMM", comm(1, 0, 32, 44100)) + s), 3, 1, 32, 32, 0, 2,
         0x01020304},
        {"twos", form(chunk_be("COMM", comm_c(1, 0, 16, "twos")) + s, "AIFC"), 4, 1, 16, 16,
         0x736F7774, 4, 0x0102},
        {"sowt", form(chunk_be("COMM", comm_c(1, 0, 16, "sowt")) + s, "AIFC"), 4, 1, 16, 16,
         0x74776F73, 4, 0x0201},
        {"23ni", form(chunk_be("COMM", comm_c(1, 0, 24, "23ni")) + s, "AIFC"), 4, 1, 24, 24,
         0x696E3332, 2, 0x030201},
        {"raw 8-bit", form(chunk_be("COMM", comm_c(1, 0, 8, "raw ")) + s, "AIFC"), 4, 1, 8, 8,
         0x20776172, 8, 1 - 128},
        {"fl32", form(chunk_be("COMM", comm_c(1, 0, 32, "fl32")) + s, "AIFC"), 4, 2, 32, 32,
         0x32336C66, 2, 0},
        {"FL64", form(chunk_be("COMM", comm_c(1, 0, 64, "FL64")) + s, "AIFC"), 4, 2, 32, 64,
         0x34364C46, 1, 0},
        {"ulaw", form(chunk_be("COMM", comm_c(2, 0, 16, "ulaw")) + s, "AIFC"), 4, 3, 16, 8,
         0x77616C75, 4, -31100},
        {"ALAW", form(chunk_be("COMM", comm_c(1, 0, 8, "ALAW")) + s, "AIFC"), 4, 4, 16, 8,
         0x57414C41, 8, -5248},
        {"COMM counts fewer", form(chunk_be("COMM", comm(1, 3, 16, 44100)) + s), 3, 1, 16, 16, 0, 3,
         0x0102},
        {"COMM counts more", form(chunk_be("COMM", comm(1, 9, 16, 44100)) + s), 3, 1, 16, 16, 0, 4,
         0x0102},
        {"SSND offset",
         form(chunk_be("COMM", comm(1, 0, 16, 44100)) +
              chunk_be("SSND", ssnd("\x01\x02\x03\x04", 2))),
         3, 1, 16, 16, 0, 2, 0x0102},
        {"a later SSND ignored",
         form(chunk_be("COMM", comm(1, 0, 16, 44100)) + s + chunk_be("SSND", ssnd("ab"))), 3, 1, 16,
         16, 0, 4, 0x0102},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Opened o(r.file);
        // Has to be an ASSERT, because the stream is dereferenced right after it.
        ASSERT_EQ(o.error, Error::None) << audio::error_name(o.error);
        const audio::Audio_Info& in = o.stream->info;
        EXPECT_EQ(in.container, r.container);
        EXPECT_EQ(in.codec, r.codec);
        EXPECT_EQ(in.bits, r.bits);
        EXPECT_EQ(in.source_bits, r.source_bits);
        EXPECT_EQ(in.format_tag, r.tag);
        EXPECT_EQ(in.total_frames, r.frames);
        // Every row uses this rate, the plain ones explicitly and the AIFF-C ones through the
        // default of comm_c.
        EXPECT_EQ(in.rate, 44100u);
        EXPECT_EQ(in.channel_mask, audio::default_channel_mask(in.channels));
        // Two slots are enough because no row has more than two channels; a wider row needs a
        // larger array.
        int32_t v[2] = {};
        int64_t n = 0;
        EXPECT_EQ(audio::stream_read_i32(o.stream, v, in.channels, &n), Error::None);
        // Float rows only check that the read succeeds; the 0 in their last column is not
        // compared.
        if (in.codec != 2) { EXPECT_EQ(v[0], r.first); }
    }
}

TEST(Aiff, DataLengths) {
    // Mono 16-bit, so a frame is 2 bytes, and a count of 0 leaves the length to SSND.
    const std::string c = chunk_be("COMM", comm(1, 0, 16, 8000));
    // The cut rows announce 28 bytes, 8 of SSND fields and 20 of samples, but hold only 19 sample
    // bytes, which is 9 whole frames. With no COMM count the stream ends as truncated after 9;
    // with a count of 5 the missing byte doesn't matter and it ends normally.
    static const media_test::Length_Row rows[] = {
        {"whole", form(c + chunk_be("SSND", ssnd(std::string(20, '\x01')))), 10,
         Error::End_Of_Stream},
        {"one byte short", form(c) + head("SSND", 28) + ssnd(std::string(19, '\x01')), 9,
         Error::Truncated},
        {"cut, but COMM asks no more",
         form(chunk_be("COMM", comm(1, 5, 16, 8000))) + head("SSND", 28) +
             ssnd(std::string(19, '\x01')),
         5, Error::End_Of_Stream},
    };
    media_test::check_lengths(aiff::parse, rows);
}

TEST(Aiff, Tags) {
    // The explicit length keeps the zero bytes in the string. The header's last byte gives a tag
    // size of 1, the "z", so the whole tag is 11 bytes.
    std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x01", 10) + "z";
    // The chunks cover the tag rules in one file: "Song" loses its closing zero, "Ann" has an odd
    // length, so the next chunk is found only if the pad byte is skipped, and the ANNO of two
    // zeros gives no tag.
    std::string file = form(chunk_be("COMM", comm(1, 0, 16, 8000)) +
                            chunk_be("NAME", std::string("Song\0", 5)) + chunk_be("AUTH", "Ann") +
                            chunk_be("(c) ", "2024") + chunk_be("ANNO", std::string(2, '\0')) +
                            chunk_be("ID3 ", id3) + chunk_be("SSND", ssnd("ab")));
    Opened o(file);
    ASSERT_EQ(o.error, Error::None);
    const audio::Metadata& m = o.stream->metadata;
    // Three, not five: the empty ANNO is dropped and the ID3 chunk is kept apart from the text
    // tags. Stopping here on a mismatch also guards the indexing below.
    ASSERT_EQ(m.tags.len, 3);
    EXPECT_EQ(m.tags[0].key.view(), "NAME");
    EXPECT_EQ(m.tags[0].value.view(), "Song");
    EXPECT_EQ(m.tags[1].value.view(), "Ann");
    EXPECT_EQ(m.tags[2].key.view(), "(c) ");
    // The ID3 data is kept whole, its 10-byte header included.
    EXPECT_EQ(m.id3.view(), id3);
}

} // namespace
