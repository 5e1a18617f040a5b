// FLAC streams built by hand (media/flac/test/flac_writer.h) for what encoders never write:
// refused and odd metadata, trailing bytes, block sizes at their limits, variable blocking,
// frames larger than the window, scanning past damage, and seeks whose table is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/flac/flac.h"
#include "media/flac/test/flac_writer.h"
#include "media/ogg/ogg.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using flac_test::Frame_Plan;
using flac_test::Stream_Plan;
using media_test::Bytes_Out;

// The tests read the base's stream and error directly. d() is an unchecked downcast, valid because
// flac::open_source made the stream, so assert error is None before calling it.
struct Opened : media_test::Opened {
    explicit Opened(std::string b) : media_test::Opened(flac::open_source, std::move(b)) {}
    flac::Flac_Decoder& d() { return *static_cast<flac::Flac_Decoder*>(stream); }
};

// frames fixed-blocking ramp frames of `block` samples of 2 channels.
std::string ramp_frames(int frames, int64_t block = 4096, int channels = 2) {
    std::string out;
    // A fixed-blocking header carries the frame's index, not its first sample, so frame i is
    // numbered i while its samples start at i * block.
    for (int i = 0; i < frames; ++i)
        out += flac_test::ramp_frame(block, channels, i * block, uint64_t(i));
    return out;
}

// Sample i of channel c of a ramp stream.
int32_t ramp(int64_t i, int c) { return int32_t((i + 1000 * c) & 0x7FFF); }

std::vector<int32_t> read_all(audio::Audio_Stream* s, Error* end) {
    // 999 does not divide the 4096-sample blocks, so reads end at shifting places inside frames
    // and cross their boundaries.
    return media_test::read_all_i32(s, 999, end);
}

// Samples are interleaved: value i is channel i % channels of sample from + i / channels. With
// from 5000 and two channels, v[3] must be ramp(5001, 1) = 6001. An empty vector passes, so a
// caller that depends on the count must check the size as well. The 15-bit mask in ramp() matches
// ramp_frame at 16 bits only.
bool is_ramp(const std::vector<int32_t>& v, int channels, int64_t from = 0) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != ramp(from + int64_t(i) / channels, int(i % size_t(channels)))) return false;
    return true;
}

TEST(FlacStream, RefusedAtOpen) {
    Stream_Plan ok;
    std::string info = flac_test::streaminfo_body(ok);
    // Both variants are well-formed 34-byte bodies with one bad value, and they are refused with
    // different errors: a rate of 0 is a bad header, 3 bits an unsupported layout.
    Stream_Plan rate0 = ok, bits3 = ok;
    rate0.rate = 0;
    bits3.bits = 3;
    // Eight zero bytes are a valid comment block, vendor length 0 and comment count 0, so the row
    // using it is refused for the order of its blocks and not for their content.
    static const std::string comment = std::string(8, '\0');
    // Starting at 1 leaves room for STREAMINFO: with it the stream holds exactly
    // max_metadata_blocks blocks, none of them flagged as last.
    std::string many_padding;
    for (int i = 1; i < flac::max_metadata_blocks; ++i)
        many_padding += flac_test::block(1, "", false);
    // Two rows differ only in what follows the overrun. A padding header claiming 0x1000 bytes
    // with nothing behind it is passed over, and the missing next header gives Truncated. A
    // STREAMINFO that is both last and cut (30 of 42 bytes kept) leaves no header to look for, so
    // what fails is the absence of any STREAMINFO.
    const media_test::Refusal_Row rows[] = {
        {"no magic", "fLaX" + flac_test::block(0, info, true), Error::Not_Recognised},
        {"comment first",
         "fLaC" + flac_test::block(4, comment, false) + flac_test::block(0, info, true),
         Error::Bad_Header},
        {"STREAMINFO of 33 bytes", "fLaC" + flac_test::block(0, info.substr(0, 33), true),
         Error::Bad_Header},
        {"rate 0", flac_test::file(rate0, {}, ""), Error::Bad_Header},
        {"3 bits", flac_test::file(bits3, {}, ""), Error::Unsupported_Layout},
        {"a second STREAMINFO",
         "fLaC" + flac_test::block(0, info, false) + flac_test::block(0, info, true),
         Error::Bad_Header},
        {"4096 blocks without the last", "fLaC" + flac_test::block(0, info, false) + many_padding,
         Error::Too_Large},
        {"a block past the end, then no header",
         "fLaC" + flac_test::block(0, info, false) + std::string("\x01\x00\x10\x00", 4),
         Error::Truncated},
        {"the only block, STREAMINFO, cut: no STREAMINFO read",
         ("fLaC" + flac_test::block(0, info, true)).substr(0, 30), Error::Bad_Header},
        {"no last block", "fLaC" + flac_test::block(0, info, false), Error::Truncated},
        {"block type 127",
         "fLaC" + flac_test::block(0, info, false) + flac_test::block(127, "", true),
         Error::Bad_Header},
    };
    media_test::check_refusals(flac::open_source, rows);
}

// A last block longer than the file is passed over unread: the file opens, and reading meets
// the end of the bytes where the frames would have been.
TEST(FlacStream, LastBlockPastTheEnd) {
    Stream_Plan s;
    s.total = 4096;
    // Only the four header bytes are kept: last flag, type 1, length 4096. The three bytes of
    // "cut" then stand where 4096 were promised.
    std::string padding_header = flac_test::block(1, std::string(4096, '\0'), true).substr(0, 4);
    Opened o("fLaC" + flac_test::block(0, flac_test::streaminfo_body(s), false) + padding_header +
             "cut");
    ASSERT_EQ(o.error, Error::None);
    EXPECT_EQ(o.stream->info.total_frames, 4096);
    Error end;
    EXPECT_TRUE(read_all(o.stream, &end).empty());
    EXPECT_EQ(end, Error::Truncated);
}

TEST(FlacStream, LeadingId3Tags) {
    // The explicit length 10 is needed because the literal holds NUL bytes. ID3 sizes carry seven
    // bits a byte: the final 5 here means five bytes of body, and the size bytes 00 00 01 00 in
    // the last case below mean 128, far more than the four bytes that follow.
    std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x05", 10) + "abcde";
    Stream_Plan s;
    s.total = 4096;
    Opened o(id3 + id3 + flac_test::file(s, {}, ramp_frames(1)));
    ASSERT_EQ(o.error, Error::None);
    // Two tags lead the file, yet the metadata holds the bytes of one, not both joined.
    EXPECT_EQ(o.stream->metadata.id3.view(), id3);
    Error end;
    EXPECT_TRUE(is_ramp(read_all(o.stream, &end), 2));
    EXPECT_EQ(end, Error::End_Of_Stream);
    // A tag that runs past the end of the file is a cut file.
    EXPECT_EQ(Opened(id3 + std::string("ID3\x04\x00\x00\x00\x00\x01\x00", 10) + "fLaC").error,
              Error::Truncated);
}

// A seek point is 18 bytes: sample number, byte offset counted from the first frame, and the
// samples in the target frame, here always 4096.
std::string seek_points(const std::vector<std::pair<uint64_t, uint64_t>>& points) {
    Bytes_Out o;
    for (auto [sample, offset] : points) o.be64(sample).be64(offset).be16(4096);
    return o.b;
}

TEST(FlacStream, SeekTableBlocks) {
    // A point whose sample number is all ones is a placeholder. It must be skipped before the
    // order check, since two of them in a row are equal and would otherwise fail it.
    const uint64_t none = ~uint64_t(0);
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> blocks;
        // The sample numbers left in seek_table after open. Offsets are not compared: 100 or 5
        // points at no frame here, and open still keeps the table.
        std::vector<uint64_t> samples;
    } rows[] = {
        {"placeholders dropped",
         {{3, seek_points({{0, 0}, {4096, 100}, {none, 0}, {none, 0}})}},
         {0, 4096}},
        {"not ascending: dropped", {{3, seek_points({{0, 0}, {8192, 1}, {4096, 2}})}}, {}},
        {"equal samples: dropped", {{3, seek_points({{0, 0}, {0, 1}})}}, {}},
        {"later table replaces",
         {{3, seek_points({{0, 0}})}, {3, seek_points({{4096, 5}, {8192, 9}})}},
         {4096, 8192}},
        {"later table dropped: the earlier stays",
         {{3, seek_points({{0, 0}, {4096, 5}})}, {3, seek_points({{8192, 9}, {4096, 5}})}},
         {0, 4096}},
        {"length not a multiple of 18", {{3, seek_points({{0, 0}}) + "x"}}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Opened o(flac_test::file(Stream_Plan{}, r.blocks, ramp_frames(1)));
        // A bad table does not refuse the file. The open succeeds with the table dropped, and
        // seeking has to manage without it.
        ASSERT_EQ(o.error, Error::None);
        std::vector<uint64_t> got;
        for (const flac::Seek_Point& p : o.d().seek_table) got.push_back(p.sample);
        EXPECT_EQ(got, r.samples);
    }
}

std::string comment_block(const std::string& vendor, const std::vector<std::string>& comments,
                          uint32_t count = ~0u) {
    Bytes_Out o;
    // Comment blocks use little-endian lengths, unlike the big-endian fields elsewhere in FLAC. A
    // count of ~0u stands for the true number of comments; any other value is written as given, so
    // a block can claim more than it holds.
    o.le32(uint32_t(vendor.size()))
        .str(vendor)
        .le32(count == ~0u ? uint32_t(comments.size()) : count);
    for (const std::string& c : comments) o.le32(uint32_t(c.size())).str(c);
    return o.b;
}

std::string picture_block(const std::string& data, uint32_t claimed_len) {
    Bytes_Out o;
    // The lengths 9 and 4 must match "image/png" and "desc", or the fields after them shift. The
    // data length is a separate argument so that it can disagree with the data.
    o.be32(3).be32(9).str("image/png").be32(4).str("desc").be32(10).be32(20).be32(24).be32(0);
    o.be32(claimed_len).str(data);
    return o.b;
}

TEST(FlacStream, CommentsAndPictures) {
    // A comment splits at its first equals sign, so ARTIST keeps "A=B". An empty key or a missing
    // sign drops the comment, while an empty value is kept. Tags from several blocks add up in
    // file order, and the block claiming five comments still yields the two it has.
    std::vector<std::pair<int, std::string>> blocks = {
        {4, comment_block(std::string(70000, 'v'),
                          {"ARTIST=A=B", "=nameless", "no equals sign", "TITLE=", "X=1"})},
        {4, comment_block("second vendor", {"ALBUM=two"})},
        {4, comment_block("v", {"A=1", "B=2"}, 5)}, // claims more comments than it holds
    };
    // The bad picture comes first on purpose: pictures[0] is later expected to hold "PNGDATA",
    // which shows that it took no slot. The ten good ones that follow are kept only up to
    // ogg::max_pictures.
    blocks.push_back({6, picture_block("PNG", 100)}); // data length past the block
    for (int i = 0; i < 10; ++i) blocks.push_back({6, picture_block("PNGDATA", 7)});
    Opened o(flac_test::file(Stream_Plan{}, blocks, ramp_frames(1)));
    ASSERT_EQ(o.error, Error::None);
    const audio::Metadata& m = o.stream->metadata;
    EXPECT_EQ(m.vendor.len, audio::max_vendor);
    std::vector<std::string> tags;
    for (const audio::Metadata_Tag& t : m.tags)
        tags.push_back(std::string(t.key.view()) + "|" + std::string(t.value.view()));
    EXPECT_EQ(tags,
              (std::vector<std::string>{"ARTIST|A=B", "TITLE|", "X|1", "ALBUM|two", "A|1", "B|2"}));
    ASSERT_EQ(m.pictures.len, ogg::max_pictures);
    const audio::Metadata_Picture& p = m.pictures[0];
    EXPECT_EQ(p.picture_type, 3u);
    EXPECT_EQ(p.mime.view(), "image/png");
    EXPECT_EQ(p.description.view(), "desc");
    EXPECT_EQ(p.width, 10u);
    EXPECT_EQ(p.height, 20u);
    EXPECT_EQ(p.depth, 24u);
    EXPECT_EQ(p.data.view(), "PNGDATA");
}

// Bytes after the last frame: up to 128 of them end a stream of unknown length quietly, one
// more is a bad frame; with a known total they are never looked at.
TEST(FlacStream, TrailingBytes) {
    // A total of 0 means unknown. Two ramp frames hold 8192 samples, so the total of 8000 takes
    // 4096 from the first frame and 3904 from the second.
    const struct {
        uint64_t total;
        size_t trailing;
        Error want;
        int64_t frames;
    } rows[] = {
        {0, 128, Error::End_Of_Stream, 8192},
        {0, 129, Error::Corrupt, 8192},
        {8192, 5000, Error::End_Of_Stream, 8192},
        {8000, 0, Error::End_Of_Stream, 8000}, // the last frame cut to the total
        {9000, 0, Error::Truncated, 8192},     // frames end before the total
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.total << " " << r.trailing);
        Stream_Plan s;
        s.total = r.total;
        // The filler 'x' is not 0xFF, so it cannot be taken for the start of a frame's sync code.
        Opened o(flac_test::file(s, {}, ramp_frames(2) + std::string(r.trailing, 'x')));
        ASSERT_EQ(o.error, Error::None);
        Error end;
        std::vector<int32_t> got = read_all(o.stream, &end);
        EXPECT_EQ(end, r.want);
        // r.frames counts samples per channel and got holds both channels, hence the factor 2.
        EXPECT_EQ(int64_t(got.size()), 2 * r.frames);
        EXPECT_TRUE(is_ramp(got, 2));
    }
}

std::vector<std::vector<int64_t>> constant_values(int channels, int64_t v) {
    // One single-value list per channel, the form flac_test::frame expects for constant subframes.
    return std::vector<std::vector<int64_t>>(size_t(channels), std::vector<int64_t>{v});
}

// Frame headers at their limits, read strictly after one good frame.
TEST(FlacStream, FrameHeaders) {
    // Codes 6 and 7 store the block size less one in 8 or 16 bits: 17 is written as 16, and 65536
    // as 0xFFFF. The header can therefore express 65536, and the decoder has to refuse it itself.
    auto constant = [](int64_t block, int size_code, int assignment, int block_code = -1) {
        Frame_Plan f;
        f.constant = true;
        f.block = block;
        f.size_code = size_code;
        f.assignment = assignment;
        f.block_code = block_code;
        f.number = 1;
        f.samples = constant_values(assignment >= 8 ? 2 : assignment + 1, 77);
        return flac_test::frame(f);
    };
    // The last byte belongs to the footer's CRC-16. The header and its CRC-8 stay valid, so the
    // frame fails only at its end.
    std::string spoiled_crc = constant(4096, 4, 1);
    spoiled_crc.back() ^= 1;
    const struct {
        const char* what;
        std::string frame;
        Error want;
        int64_t samples;
        // The values expected from independent channels that both hold 77. The mid/side row
        // overrides them: the odd side restores mid's lost low bit, 2 * 77 + 1 = 155, giving left
        // (155 + 77) / 2 = 116 and right (155 - 77) / 2 = 39.
        int32_t left = 77, right = 77;
    } rows[] = {
        {"size code 0 takes the stream's", constant(4096, 0, 1), Error::None, 4096},
        {"8 bits in a 16-bit stream", constant(4096, 1, 1), Error::Corrupt, 0},
        {"one channel in a stereo stream", constant(4096, 4, 0), Error::Corrupt, 0},
        {"block of 65535", constant(65535, 4, 1, 7), Error::None, 65535},
        {"block of 65536", constant(65536, 4, 1, 7), Error::Corrupt, 0},
        {"odd block of 17 (8-bit code)", constant(17, 4, 1, 6), Error::None, 17},
        {"footer checksum wrong", spoiled_crc, Error::Crc_Mismatch, 0},
        {"mid 77, side 77", constant(300, 4, 10), Error::None, 300, 116, 39},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The total is unknown, so the ramp frame behind matters: a refused constant frame is only
        // a few bytes long, and with 128 or fewer bytes left the stream could end quietly instead
        // of reporting the error.
        Opened o(flac_test::file(Stream_Plan{}, {}, ramp_frames(1) + r.frame + ramp_frames(1)));
        ASSERT_EQ(o.error, Error::None);
        flac::Flac_Decoder& d = o.d();
        // A scan limit of 0 makes next_frame strict: a frame must start exactly at the window's
        // position.
        ASSERT_EQ(flac::next_frame(d, 0), Error::None);
        ASSERT_EQ(flac::next_frame(d, 0), r.want);
        if (r.want != Error::None) {
            // The window stays put: the same bytes fail again.
            EXPECT_EQ(flac::next_frame(d, 0), r.want);
            continue;
        }
        EXPECT_EQ(d.frame_samples, r.samples);
        // Still 4096 for blocks of 17 and 65535, so the position is not the header's number times
        // the frame's own block size.
        EXPECT_EQ(d.frame_first, 4096);
        // STREAMINFO announces blocks of at most 4096, yet 65535 is accepted, so the planes must
        // have grown to hold it.
        EXPECT_GE(d.plane_capacity, r.samples);
        EXPECT_EQ(d.planes[0][r.samples - 1], r.left);
        EXPECT_EQ(d.planes[1][0], r.right);
    }
}

// Variable blocking: the header's number is the first sample, up to 36 bits; a fixed-blocking
// header may not use the 7-byte form.
TEST(FlacStream, VariableBlocking) {
    Frame_Plan f;
    f.constant = true;
    f.block = 1000;
    f.variable = true;
    // This number needs 36 bits, the most the coded form holds: a lead byte of 0xFE and six bytes
    // of six bits each.
    f.number = (uint64_t(1) << 35) + 12345;
    f.samples = constant_values(2, 5);
    Opened o(flac_test::file(Stream_Plan{}, {}, flac_test::frame(f)));
    ASSERT_EQ(o.error, Error::None);
    ASSERT_EQ(flac::next_frame(o.d(), 0), Error::None);
    EXPECT_EQ(o.d().header_sample, int64_t(f.number));

    f.variable = false;
    std::string fixed = flac_test::frame(f); // 0xFE lead byte with fixed blocking
    // Byte 4 is where the coded number starts, after the sync and the block, rate, channel and
    // size codes.
    ASSERT_EQ(uint8_t(fixed[4]), 0xFE);
    Opened bad(flac_test::file(Stream_Plan{}, {}, fixed + ramp_frames(1)));
    ASSERT_EQ(bad.error, Error::None);
    EXPECT_EQ(flac::next_frame(bad.d(), 0), Error::Corrupt);
}

// Eight channels of 65535 32-bit samples: a 2 MiB frame the window grows to hold.
TEST(FlacStream, FrameLargerThanTheWindow) {
    Stream_Plan s;
    s.channels = 8;
    s.bits = 32;
    // Each frame is 8 * 65535 * 4 = 2097120 bytes of samples and 18 of headers and checksums,
    // slightly under 2 MiB.
    s.max_block = 65535;
    std::string frames;
    for (int i = 0; i < 2; ++i)
        frames += flac_test::ramp_frame(65535, 8, i * 65535, uint64_t(i), 32);
    Opened o(flac_test::file(s, {}, frames));
    ASSERT_EQ(o.error, Error::None);
    Error end;
    std::vector<int32_t> got = read_all(o.stream, &end);
    EXPECT_EQ(end, Error::End_Of_Stream);
    ASSERT_EQ(got.size(), size_t(8 * 2 * 65535));
    // ramp() would be wrong here: at 32 bits the writer masks with 31 bits, so values go on past
    // 0x7FFF, up to 131069 + 7000.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], int32_t(int64_t(i / 8) + 1000 * int64_t(i % 8))) << i;
    EXPECT_GE(o.d().input_cap, 2 * 1048576);
}

// A residual whose unary code runs on for 9 MiB: no window holds the frame.
TEST(FlacStream, FrameBeyondTheLargestWindow) {
    flac_test::Bit_Writer w;
    // A mono header of 4096 16-bit samples, frame number 0. It comes to exactly 40 bits, which is
    // why the CRC-8 covers five bytes and can be pushed as a whole byte.
    w.put(0xFFF8, 16).put(12, 4).put(9, 4).put(0, 4).put(4, 3).put(0, 1).put(0, 8);
    w.bytes.push_back(char(flac::crc8(reinterpret_cast<const uint8_t*>(w.bytes.data()), 5)));
    // Fixed predictor of order 0, one partition, Rice parameter 0. The next bit begins a unary
    // code, and the zero bytes appended below never supply the 1 that would end it.
    w.put(0, 1).put(8, 6).put(0, 1).put(0, 2).put(0, 4).put(0, 4);
    Stream_Plan s;
    s.channels = 1;
    // The run has to be longer than flac::input_max, or the decoder would reach the end of the
    // file before its window was full.
    Opened o(flac_test::file(s, {}, w.bytes + std::string(9 << 20, '\0')));
    ASSERT_EQ(o.error, Error::None);
    EXPECT_EQ(flac::next_frame(o.d(), 0), Error::Too_Large);
    EXPECT_EQ(o.d().input_cap, flac::input_max);
    // The window is at its largest and the unfinished frame fills it, so no more bytes can be
    // taken in.
    EXPECT_FALSE(flac::fill_input(o.d()));
}

// Scanning from inside a frame finds the next one; a long run without any stops the scan.
TEST(FlacStream, Scanning) {
    std::string frames = ramp_frames(3);
    Opened o(flac_test::file(Stream_Plan{}, {}, frames));
    ASSERT_EQ(o.error, Error::None);
    flac::Flac_Decoder& d = o.d();
    // Dividing by 3 is exact: each frame has a one-byte number and the same count of verbatim
    // samples, so their lengths are equal.
    int64_t second = d.first_frame_offset + int64_t(frames.size() / 3);
    // Ten bytes in is past the six-byte header, among the first channel's samples. Ramp samples
    // keep their top bit clear, so no 0xFF byte there is followed by 0xF8 and the scan cannot stop
    // on a false sync.
    flac::place_window(d, d.first_frame_offset + 10);
    ASSERT_EQ(flac::next_frame(d, flac::seek_scan_limit), Error::None);
    EXPECT_EQ(d.frame_offset, second);
    EXPECT_EQ(d.header_sample, 4096);
    // From the same place without leave to scan, the bytes are simply a bad frame.
    flac::place_window(d, d.first_frame_offset + 10);
    EXPECT_EQ(flac::next_frame(d, 0), Error::Corrupt);

    // Good frames do follow the 5 MiB of zeros, but they lie beyond seek_scan_limit and are not
    // reached.
    Opened far(flac_test::file(Stream_Plan{}, {}, std::string(5 << 20, '\0') + frames));
    ASSERT_EQ(far.error, Error::None);
    EXPECT_EQ(flac::next_frame(far.d(), flac::seek_scan_limit), Error::Seek_Failed);
}

// Seeks on ramp streams of 40 frames (640 KiB, so the bisection probes), with seek tables that
// are right, point past the file, or name the wrong frame; in variable blocking with frames
// of changing sizes; and one stream of unknown length.
TEST(FlacStream, Seeks) {
    const int64_t frame_bytes = int64_t(flac_test::ramp_frame(4096, 2, 0, 0).size());
    const struct {
        const char* what;
        // Pairs of sample number and byte offset from the first frame. Sample 40960 begins frame
        // 10, so the offset of frame 11 in the last row leads to sample 45056 instead.
        std::vector<std::pair<uint64_t, uint64_t>> points;
    } rows[] = {
        {"no table", {}},
        {"right table", {{0, 0}, {40960, uint64_t(10 * frame_bytes)}}},
        {"point past the file", {{0, 0}, {40960, 100000000}}},
        {"point names another frame", {{0, 0}, {40960, uint64_t(11 * frame_bytes)}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Stream_Plan s;
        // The total ends 100 samples before the last frame does, so the final seeks also meet the
        // trimmed end.
        s.total = 40 * 4096 - 100;
        std::vector<std::pair<int, std::string>> blocks;
        if (!r.points.empty()) blocks.push_back({3, seek_points(r.points)});
        Opened o(flac_test::file(s, blocks, ramp_frames(40)));
        ASSERT_EQ(o.error, Error::None);
        // The order moves both forward and back. 45000 lies in frame 10, before 45056, so with the
        // wrong table the point lands after the target and the seek must recover from
        // overshooting. Its 100 samples also run across the boundary into frame 11.
        for (int64_t t : {int64_t(50000), int64_t(45000), int64_t(1), int64_t(163000),
                          int64_t(s.total - 1), int64_t(4096 * 39 + 5)}) {
            SCOPED_TRACE(t);
            ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(t)), Error::None);
            EXPECT_EQ(audio::stream_position(o.stream), t);
            std::vector<int32_t> buf(200);
            int64_t n = 0;
            ASSERT_EQ(audio::stream_read_i32(o.stream, buf.data(), 200, &n), Error::None);
            EXPECT_EQ(n, std::min<int64_t>(100, int64_t(s.total) - t));
            // Only n samples were written; the zeros left behind them would fail is_ramp. At the
            // last sample n is 1.
            buf.resize(size_t(2 * n));
            EXPECT_TRUE(is_ramp(buf, 2, t));
        }
    }
}

TEST(FlacStream, SeeksInVariableBlocking) {
    // One round is 16359 samples and ten make 163590. No constant block size relates a frame's
    // index to its sample, so a seek has to rely on the sample numbers in the headers.
    const int64_t sizes[] = {1000, 3000, 500, 4608, 17, 2000, 4000, 1234};
    std::string frames;
    int64_t at = 0;
    for (int rep = 0; rep < 10; ++rep)
        for (int64_t b : sizes) {
            Frame_Plan f;
            f.block = b;
            f.variable = true;
            f.number = uint64_t(at);
            for (int c = 0; c < 2; ++c) {
                std::vector<int64_t> v;
                for (int64_t i = 0; i < b; ++i) v.push_back(ramp(at + i, c));
                f.samples.push_back(v);
            }
            frames += flac_test::frame(f);
            at += b;
        }
    Stream_Plan s;
    // The limits match the smallest and largest entries of sizes.
    s.min_block = 17;
    s.max_block = 4608;
    s.total = uint64_t(at);
    Opened o(flac_test::file(s, {}, frames));
    ASSERT_EQ(o.error, Error::None);
    // at / 2 is 81795, exactly five rounds, and 4500 is where the first 4608 block starts, so both
    // are first samples of a frame. 54537 falls 960 samples into a 4608 block, and at - 1 leaves a
    // single sample to read.
    for (int64_t t : {at / 2, int64_t(17), at - 1, int64_t(4500), at / 3 + 7}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(t)), Error::None);
        EXPECT_EQ(audio::stream_position(o.stream), t);
        Error end;
        // Reading on to the end checks the frames after the target too, so a wrong position or a
        // skipped block would show up in the count or the ramp.
        std::vector<int32_t> rest = read_all(o.stream, &end);
        EXPECT_EQ(end, Error::End_Of_Stream);
        EXPECT_EQ(int64_t(rest.size()), 2 * (at - t));
        EXPECT_TRUE(is_ramp(rest, 2, t));
    }
}

// Unknown length: a seek past the end fails in its final walk, hands out the rest of the last
// frame it decoded, and then reports Seek_Out_Of_Range until the next seek.
TEST(FlacStream, SeekPastTheEndOfUnknownLength) {
    Opened o(flac_test::file(Stream_Plan{}, {}, ramp_frames(3)));
    ASSERT_EQ(o.error, Error::None);
    // The stream has 3 * 4096 = 12288 samples, but its total is unknown, so the target cannot be
    // refused up front as it is when the total is known.
    EXPECT_EQ(audio::stream_seek(o.stream, 20000), Error::Seek_Out_Of_Range);
    Error end;
    std::vector<int32_t> rest = read_all(o.stream, &end);
    EXPECT_EQ(end, Error::Seek_Out_Of_Range);
    // How much is left over is not fixed. Whatever comes must be the tail of the stream, so its
    // start is worked out backwards from sample 12288.
    EXPECT_TRUE(is_ramp(rest, 2, 3 * 4096 - int64_t(rest.size()) / 2));
    // A successful seek clears the kept error: the remaining 7288 samples read normally and finish
    // with End_Of_Stream.
    ASSERT_EQ(audio::stream_seek(o.stream, 5000), Error::None);
    rest = read_all(o.stream, &end);
    EXPECT_EQ(end, Error::End_Of_Stream);
    EXPECT_TRUE(is_ramp(rest, 2, 5000));
    EXPECT_EQ(rest.size(), size_t(2 * (3 * 4096 - 5000)));
}

} // namespace
