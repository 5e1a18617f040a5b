// WAVE header walks over hand-made files: every refusal of the header table, the RF64 size
// table, EXTENSIBLE, wide containers, data announced past the end, chunk order, INFO tags and
// the ID3 copy. Files made by ffmpeg and sox are read in media/audiofile/test/audiofile_test.cpp.
#include <gtest/gtest.h>
#include <string>

#include "media/test/media_test.h"
#include "media/wav/wav.h"

namespace {

using audio::Error;
using media_test::Bytes_Out;
using media_test::chunk_le;

// Builds a "fmt " body of 16 bytes without the chunk header, which chunk_le or head adds. The
// fourth field is the byte rate, derived as rate times align (44100 * 4 = 176400). The parser does
// not read that field, so the rows below leave it to follow from the other arguments, even when
// these are wrong by intent.
std::string fmt(unsigned tag, unsigned ch, uint32_t rate, unsigned align, unsigned bits) {
    return Bytes_Out().le16(tag).le16(ch).le32(rate).le32(rate * align).le16(align).le16(bits).b;
}
// WAVE_FORMAT_EXTENSIBLE with the standard GUID tail unless `guid_tail` says otherwise.
std::string fmt_ext(unsigned sub, unsigned ch, unsigned align, unsigned bits, unsigned valid,
                    uint32_t mask, unsigned cb = 22,
                    const std::string& guid_tail = std::string(
                        "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14)) {
    // The body comes to 40 bytes: 16 from fmt, 2 each for cb, the valid bits and the sub-format, 4
    // for the mask and 14 for the GUID tail. That is the shortest length parse_fmt takes for this
    // tag. A cb of 10 changes just the number stored, since the same bytes follow, so such a row
    // reaches the check of cb and not the one of the length.
    return Bytes_Out()
        .str(fmt(0xFFFE, ch, 48000, align, bits))
        .le16(cb)
        .le16(valid)
        .le32(mask)
        .le16(sub)
        .str(guid_tail)
        .b;
}
// The size field counts "WAVE" and the given chunks. Tests that append more bytes to the result
// leave it too small on purpose or by the way; the walk goes by the source's own size and does not
// look at this field.
std::string wave(const std::string& chunks, const char* magic = "RIFF") {
    return Bytes_Out().str(magic).le32(uint32_t(chunks.size() + 4)).str("WAVE").str(chunks).b;
}
// A chunk header alone, for sizes that do not match what follows.
std::string head(const char* id, uint32_t size) { return Bytes_Out().str(id).le32(size).b; }
// Four bytes a frame hold for 16-bit stereo. With another format the same bytes make another
// number of frames: pcm16(2) is 8 bytes, thus 4 frames of 16-bit mono.
std::string pcm16(int frames) { return std::string(size_t(frames) * 4, '\x11'); }

// Ties the shared fixture to wav::parse, so a test hands over the bytes of a file and then looks
// at error and stream.
struct Opened : media_test::Opened {
    explicit Opened(const std::string& bytes) : media_test::Opened(wav::parse, bytes) {}
};

// Each row bends one thing in a file that would otherwise open, so the error tells which check
// refused it. The order of the checks in parse_fmt matters here: a row must get past the earlier
// ones to test the one it is named for.
TEST(Wav, Refusals) {
    const std::string data = chunk_le("data", pcm16(4));
    const std::string good_fmt = chunk_le("fmt ", fmt(1, 2, 44100, 4, 16));
    // The block align rows follow the arithmetic of parse_fmt for two channels of 16 bits: 5 is
    // not divisible by 2, 18 gives 9 bytes a sample where 8 is the most, and 2 gives 1 byte where
    // 16 bits need 2. The 65 channels come with an align of 130, which fits them, so the channel
    // limit alone is at work. Likewise 40 bits with an align of 5 agree with each other and fail
    // later, for want of an integer layout that wide.
    static const media_test::Refusal_Row rows[] = {
        {"eleven header bytes", std::string("RIFF\x04\x00\x00\x00WAV", 11), Error::Not_Recognised},
        {"no fmt", wave(data), Error::Bad_Header},
        {"no data", wave(good_fmt), Error::Truncated},
        {"fmt of 14 bytes", wave(chunk_le("fmt ", fmt(1, 2, 44100, 4, 16).substr(0, 14)) + data),
         Error::Bad_Header},
        {"fmt of 4098 bytes",
         wave(chunk_le("fmt ", fmt(1, 2, 44100, 4, 16) + std::string(4082, '\0')) + data),
         Error::Bad_Header},
        {"fmt cut short", wave("") + head("fmt ", 16) + "\x01", Error::Truncated},
        {"extensible of 18 bytes",
         wave(chunk_le("fmt ", fmt_ext(1, 2, 4, 16, 16, 3).substr(0, 18)) + data),
         Error::Bad_Header},
        {"extensible with a short extension",
         wave(chunk_le("fmt ", fmt_ext(1, 2, 4, 16, 16, 3, 10)) + data), Error::Bad_Header},
        {"extensible with a foreign GUID",
         wave(chunk_le("fmt ", fmt_ext(1, 2, 4, 16, 16, 3, 22, std::string(14, 'g'))) + data),
         Error::Unsupported_Codec},
        {"zero channels", wave(chunk_le("fmt ", fmt(1, 0, 44100, 4, 16)) + data),
         Error::Bad_Header},
        {"zero rate", wave(chunk_le("fmt ", fmt(1, 2, 0, 4, 16)) + data), Error::Bad_Header},
        {"zero bits", wave(chunk_le("fmt ", fmt(1, 2, 44100, 4, 0)) + data), Error::Bad_Header},
        {"65 channels", wave(chunk_le("fmt ", fmt(1, 65, 44100, 130, 16)) + data),
         Error::Unsupported_Layout},
        {"block align not whole samples", wave(chunk_le("fmt ", fmt(1, 2, 44100, 5, 16)) + data),
         Error::Bad_Header},
        {"block align over 8 bytes a sample",
         wave(chunk_le("fmt ", fmt(1, 2, 44100, 18, 16)) + data), Error::Bad_Header},
        {"block align under the bits", wave(chunk_le("fmt ", fmt(1, 2, 44100, 2, 16)) + data),
         Error::Bad_Header},
        {"zero block align", wave(chunk_le("fmt ", fmt(1, 2, 44100, 0, 16)) + data),
         Error::Bad_Header},
        {"40-bit integers", wave(chunk_le("fmt ", fmt(1, 1, 44100, 5, 40)) + data),
         Error::Unsupported_Layout},
        {"16-bit floats", wave(chunk_le("fmt ", fmt(3, 2, 44100, 4, 16)) + data),
         Error::Unsupported_Layout},
        {"16-bit A-law", wave(chunk_le("fmt ", fmt(6, 1, 8000, 2, 16)) + data),
         Error::Unsupported_Layout},
        {"MS ADPCM", wave(chunk_le("fmt ", fmt(2, 2, 44100, 4, 16)) + data),
         Error::Unsupported_Codec},
        {"MPEG layer III", wave(chunk_le("fmt ", fmt(0x55, 2, 44100, 4, 16)) + data),
         Error::Unsupported_Codec},
        {"RF64 without ds64", wave(good_fmt + head("data", 0xFFFFFFFF) + pcm16(4), "RF64"),
         Error::Bad_Header},
        {"ds64 of 20 bytes",
         wave(chunk_le("ds64", std::string(20, '\0')) + good_fmt + data, "RF64"),
         Error::Bad_Header},
        {"ds64 cut short", wave("", "RF64") + head("ds64", 28) + std::string(10, '\0'),
         Error::Truncated},
        {"RF64 size missing from ds64",
         wave(chunk_le("ds64", Bytes_Out().le64(0).le64(16).le64(4).le32(0).b) + good_fmt +
                  head("LIST", 0xFFFFFFFF) + data,
              "RF64"),
         Error::Bad_Header},
    };
    media_test::check_refusals(wav::parse, rows);
}

// What an opened file's head says, by case.
TEST(Wav, Formats) {
    // The frame counts expected below are these 24 bytes divided by the block align: 6 for an
    // align of 4, 3 for 8, 4 for 6, 12 for 2 and 1 for 24. The BW64 row is the exception: its ds64
    // table claims 16 of the bytes, which makes 4 frames.
    const std::string data = chunk_le("data", pcm16(6)); // 24 bytes
    // The numbers after the file stand in the order of the members. bits is the width the stream
    // reports and source_bits the precision in the file, so doubles expect 32 and 64, and A-law 16
    // and 8. Where the file gives no channel mask the default is expected, 3 for stereo and 4 for
    // mono. The tag is the one left after EXTENSIBLE is resolved: 3 for the 5.1 float row, not
    // 0xFFFE.
    static const struct {
        const char* what;
        std::string file;
        uint8_t container, codec;
        uint32_t channels, bits, source_bits, mask, tag;
        int64_t frames;
    } rows[] = {
        {"16-bit stereo", wave(chunk_le("fmt ", fmt(1, 2, 44100, 4, 16)) + data), 1, 1, 2, 16, 16,
         3, 1, 6},
        {"8-bit mono", wave(chunk_le("fmt ", fmt(1, 1, 8000, 1, 8)) + data), 1, 1, 1, 8, 8, 4, 1,
         24},
        {"24-bit in 4-byte containers", wave(chunk_le("fmt ", fmt(1, 2, 48000, 8, 24)) + data), 1,
         1, 2, 32, 24, 3, 1, 3},
        {"20 valid bits of 24", wave(chunk_le("fmt ", fmt_ext(1, 2, 6, 24, 20, 0)) + data), 1, 1, 2,
         24, 20, 3, 1, 4},
        {"valid bits past the container",
         wave(chunk_le("fmt ", fmt_ext(1, 2, 4, 16, 17, 0)) + data), 1, 1, 2, 16, 16, 3, 1, 6},
        {"extensible 5.1 float", wave(chunk_le("fmt ", fmt_ext(3, 6, 24, 32, 32, 0x3F)) + data), 1,
         2, 6, 32, 32, 0x3F, 3, 1},
        {"doubles", wave(chunk_le("fmt ", fmt(3, 1, 48000, 8, 64)) + data), 1, 2, 1, 32, 64, 4, 3,
         3},
        {"A-law", wave(chunk_le("fmt ", fmt(6, 2, 8000, 2, 8)) + data), 1, 4, 2, 16, 8, 3, 6, 12},
        {"mu-law", wave(chunk_le("fmt ", fmt(7, 1, 8000, 1, 8)) + data), 1, 3, 1, 16, 8, 4, 7, 24},
        {"fmt after data", wave(data + chunk_le("fmt ", fmt(1, 2, 44100, 4, 16))), 1, 1, 2, 16, 16,
         3, 1, 6},
        {"a second fmt is ignored",
         wave(chunk_le("fmt ", fmt(1, 2, 44100, 4, 16)) + chunk_le("fmt ", fmt(1, 1, 8000, 1, 8)) +
              data),
         1, 1, 2, 16, 16, 3, 1, 6},
        {"odd chunk padded",
         wave(chunk_le("junk", "abc") + chunk_le("fmt ", fmt(1, 2, 44100, 4, 16)) + data), 1, 1, 2,
         16, 16, 3, 1, 6},
        {"BW64 with its sizes in ds64",
         wave(
             chunk_le("ds64", Bytes_Out().le64(0).le64(16).le64(4).le32(1).str("fmt ").le64(16).b) +
                 head("fmt ", 0xFFFFFFFF) + fmt(1, 2, 44100, 4, 16) + head("data", 0xFFFFFFFF) +
                 pcm16(6),
             "BW64"),
         2, 1, 2, 16, 16, 3, 1, 4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Opened o(r.file);
        // An ASSERT leaves the test at once, which keeps the lines below from reaching through a
        // stream that was not made. The rows after a failing one are then not run.
        ASSERT_EQ(o.error, Error::None) << audio::error_name(o.error);
        const audio::Audio_Info& in = o.stream->info;
        EXPECT_EQ(in.container, r.container);
        EXPECT_EQ(in.codec, r.codec);
        EXPECT_EQ(in.channels, r.channels);
        EXPECT_EQ(in.bits, r.bits);
        EXPECT_EQ(in.source_bits, r.source_bits);
        EXPECT_EQ(in.channel_mask, r.mask);
        EXPECT_EQ(in.format_tag, r.tag);
        EXPECT_EQ(in.total_frames, r.frames);
        EXPECT_TRUE(in.total_known);
    }
}

// Reads to the end: how many frames come and what the end says.
TEST(Wav, DataLengths) {
    const std::string f = chunk_le("fmt ", fmt(1, 2, 44100, 4, 16));
    // Rows whose size field must disagree with the bytes use head and append after wave(f),
    // because chunk_le writes the true size. With 4-byte frames, 40 bytes announced and 39 present
    // give 9 whole frames and Truncated, while 42 bytes announced and present give 10 frames and a
    // normal end, the odd 2 bytes dropped. An announced size of 0xFFFFFFFF in plain RIFF counts as
    // unknown, so running out of file is no error there.
    static const media_test::Length_Row rows[] = {
        {"whole", wave(f + chunk_le("data", pcm16(10))), 10, Error::End_Of_Stream},
        {"a partial last frame", wave(f + chunk_le("data", pcm16(10) + "xy")), 10,
         Error::End_Of_Stream},
        {"1000 bytes announced, 600 there", wave(f) + head("data", 1000) + pcm16(150), 150,
         Error::Truncated},
        {"one byte short", wave(f) + head("data", 40) + pcm16(10).substr(1), 9, Error::Truncated},
        {"streamed: size unknown", wave(f) + head("data", 0xFFFFFFFF) + pcm16(7), 7,
         Error::End_Of_Stream},
        {"RF64 data size from ds64",
         wave(chunk_le("ds64", Bytes_Out().le64(0).le64(20).le64(5).le32(0).b) + f +
                  head("data", 0xFFFFFFFF) + pcm16(8),
              "RF64"),
         5, Error::End_Of_Stream},
        {"RF64 ds64 size past the end",
         wave(chunk_le("ds64", Bytes_Out().le64(0).le64(1ull << 40).le64(5).le32(0).b) + f +
                  head("data", 0xFFFFFFFF) + pcm16(8),
              "RF64"),
         8, Error::Truncated},
        {"later data ignored", wave(f + chunk_le("data", pcm16(3)) + chunk_le("data", pcm16(9))), 3,
         Error::End_Of_Stream},
    };
    media_test::check_lengths(wav::parse, rows);
}

TEST(Wav, Tags) {
    // The list is 53 bytes long. The last entry starts at 42, so after its 8-byte header 3 bytes
    // are left of the 40 it claims, and the value expected is "cut". The pad byte after "Bob" is
    // needed for the parser to find the next id on an even offset.
    std::string info = Bytes_Out()
                           .str("INFO")
                           .str("INAM")
                           .le32(8)
                           .str(std::string("Hello\0\0\0", 8))
                           .str("IART")
                           .le32(3)
                           .str("Bob")
                           .u8(0) // odd size, padded
                           .str("ICMT")
                           .le32(2)
                           .str(std::string("\0\0", 2)) // empty: no tag
                           .str("ISFT")
                           .le32(40)
                           .str("cut")
                           .b; // runs past the list
    // A 10-byte ID3v2 header whose size field says 2, then those 2 bytes. The stream must hold all
    // 12 bytes, header included.
    std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x02", 10) + "xx";
    // The second chunk, under the upper-case id, goes down the same path in the walk as the first
    // and must leave the first copy as it was. The tag chunks stand before the data here.
    std::string file =
        wave(chunk_le("fmt ", fmt(1, 1, 8000, 2, 16)) + chunk_le("LIST", info) +
             chunk_le("id3 ", id3) + chunk_le("ID3 ", "second") + chunk_le("data", pcm16(2)));
    Opened o(file);
    ASSERT_EQ(o.error, Error::None);
    const audio::Metadata& m = o.stream->metadata;
    // The count is asserted before the entries are indexed. It is 3 out of four sub-chunks, since
    // the comment that holds just zero bytes makes no tag.
    ASSERT_EQ(m.tags.len, 3);
    EXPECT_EQ(m.tags[0].key.view(), "INAM");
    EXPECT_EQ(m.tags[0].value.view(), "Hello");
    EXPECT_EQ(m.tags[1].key.view(), "IART");
    EXPECT_EQ(m.tags[1].value.view(), "Bob");
    EXPECT_EQ(m.tags[2].key.view(), "ISFT");
    EXPECT_EQ(m.tags[2].value.view(), "cut");
    EXPECT_EQ(m.id3.view(), id3);
}

// A LIST or id3 chunk that claims more than the file holds is dropped unread.
TEST(Wav, ClaimsPastTheEndTakeNoMemory) {
    // The claim of 0xF0000 is 983040 bytes, below the walk's list limit of 1048576, so the limit
    // does not turn it away; what stops it is that 4 bytes are there. Format and data come first,
    // so the walk may end at this chunk and the file still opens.
    std::string file = wave(chunk_le("fmt ", fmt(1, 1, 8000, 2, 16)) + chunk_le("data", pcm16(2))) +
                       head("LIST", 0xF0000) + "INFO";
    Opened o(file);
    ASSERT_EQ(o.error, Error::None);
    EXPECT_EQ(o.stream->metadata.tags.len, 0);
}

} // namespace
