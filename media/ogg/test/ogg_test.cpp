// The Ogg layer: hand-made pages for the search, checksum, packet joining and gap rules; the
// Vorbis comment block with its caps and pictures; the stream probe; and the granule searches
// on files made by oggenc, opusenc and ffmpeg, checked against ffprobe's stream lengths and
// against a walk over every page.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "media/ogg/ogg.h"
#include "media/test/media_test.h"

namespace {

using media_test::Bytes_Out;

using media_test::ogg_page;

// One packet as next_packet reported it. The bytes are a copy, because the reader's view lasts
// only until the next call.
struct Packet_Row {
    std::string bytes;
    int64_t granule;
    bool last;
    // Lets whole vectors of rows be compared in one EXPECT_EQ.
    bool operator==(const Packet_Row&) const = default;
};

// Collects the packets of one serial from the start of the file without a probe, so the pages need
// no first-page flag. The loop stops at the first result other than None, which is left in *end;
// that includes Too_Large, after which the reader itself could go on.
std::vector<Packet_Row> packets(const std::string& file, uint32_t serial, audio::Error* end) {
    audio::Source s = audio::source_from_memory(file.data(), int64_t(file.size()));
    auto r = std::make_unique<ogg::Reader>();
    ogg::reader_init(*r, s, base::heap_allocator());
    ogg::reader_restart(*r, serial, 0);
    std::vector<Packet_Row> out;
    std::string_view p;
    int64_t g;
    bool last;
    while ((*end = ogg::next_packet(*r, &p, &g, &last)) == audio::Error::None)
        out.push_back({std::string(p), g, last});
    ogg::reader_destroy(*r);
    return out;
}

TEST(Ogg, PagesAndPackets) {
    // Cut below into 255, 255 and 90 bytes, one segment on each of three pages.
    std::string big(600, 'x');
    // It has the same sequence number, 1, as the good page placed after it, so passing it over
    // leaves no gap between pages 0 and 1. With one segment the body starts at byte 27 + 1 = 28,
    // the byte changed on the next line.
    std::string bad = ogg_page(1, 1, 0, 5, {1}, "B");
    bad[28] ^= 1; // the body no longer matches the checksum
    struct Case {
        const char* name;
        std::string file;
        std::vector<Packet_Row> want;
    };
    // The arguments of ogg_page are serial, sequence, flags, granule, lacing values and body. In
    // the gap case the sequence jumps from 0 to 2: the 255 bytes of 'p' are dropped as unfinished,
    // the ten of 'q' are skipped as the tail of a lost packet, and "N" is the first to come out.
    const Case cases[] = {
        {"two packets end on one page: -1, then the page granule",
         ogg_page(1, 0, 2, 9, {1, 2}, "abc") + ogg_page(1, 1, 4, 12, {1}, "d"),
         {{"a", -1, false}, {"bc", 9, false}, {"d", 12, true}}},
        {"a packet over three pages takes the granule of the page it ends on",
         ogg_page(1, 0, 2, -1, {255}, big.substr(0, 255)) +
             ogg_page(1, 1, 1, -1, {255}, big.substr(255, 255)) +
             ogg_page(1, 2, 5, 77, {90}, big.substr(510)),
         {{big, 77, true}}},
        {"a page with a wrong checksum is skipped",
         ogg_page(1, 0, 2, 1, {1}, "A") + bad + ogg_page(1, 1, 4, 7, {1}, "C"),
         {{"A", 1, false}, {"C", 7, true}}},
        {"pages of another serial are passed over",
         ogg_page(1, 0, 2, 1, {1}, "A") + ogg_page(2, 0, 2, 1, {1}, "Z") +
             ogg_page(1, 1, 4, 2, {1}, "B"),
         {{"A", 1, false}, {"B", 2, true}}},
        {"after a gap the first packet is the first that starts after it",
         ogg_page(1, 0, 2, -1, {1, 255}, "A" + std::string(255, 'p')) +
             ogg_page(1, 2, 1, 5, {10, 1}, std::string(10, 'q') + "N") +
             ogg_page(1, 3, 4, 6, {1}, "M"),
         {{"A", -1, false}, {"N", 5, false}, {"M", 6, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio::Error end;
        EXPECT_EQ(packets(c.file, 1, &end), c.want);
        // A gap, a bad checksum or a foreign serial is not reported as an error by next_packet;
        // the result is still a plain end of stream.
        EXPECT_EQ(end, audio::Error::End_Of_Stream);
    }
}

TEST(Ogg, CapturePatternAcrossTheSearchWindow) {
    // Junk so that "OggS" starts 2 bytes before the end of the first 64 KiB window.
    std::string file = std::string(65534, 'j') + ogg_page(3, 0, 6, 4, {2}, "hi");
    audio::Error end;
    // The first window holds only "Og" at its end. The second begins at 65533, three bytes before
    // the first one's end, and so has the whole word at index 1. Flags 6 make the page both first
    // and last, hence last is true.
    EXPECT_EQ(packets(file, 3, &end), (std::vector<Packet_Row>{{"hi", 4, true}}));
}

TEST(Ogg, PacketSizeCap) {
    // A packet of 32 MiB + 1 byte: 131073 segments of 255 (the last page ends it with 1).
    std::string file;
    // One byte over the cap is the smallest packet that must be refused.
    int64_t left = ogg::max_packet + 1, seq = 0;
    std::string seg(255, 's');
    while (left > 0) {
        std::vector<uint8_t> lacing;
        std::string body;
        // A page holds at most 255 lacing values, so the packet is spread over pages of up to
        // 65025 bytes.
        while (lacing.size() < 255 && left > 0) {
            int v = left >= 255 ? 255 : int(left);
            lacing.push_back(uint8_t(v));
            body.append(seg, 0, size_t(v));
            left -= v;
        }
        // A packet whose length divides evenly by 255 needs a closing 0, or it would run on into
        // the next page.
        if (left == 0 && lacing.back() == 255) lacing.push_back(0);
        // Pages after the first carry flag 1, since the packet continues on them. The granule
        // stays -1 until the page on which the packet ends.
        file += ogg_page(1, uint32_t(seq), seq ? 1 : 2, left ? -1 : 1, lacing, body);
        ++seq;
    }
    file += ogg_page(1, uint32_t(seq), 4, 2, {1}, "z");
    audio::Error end;
    std::vector<Packet_Row> got = packets(file, 1, &end);
    EXPECT_EQ(end, audio::Error::Too_Large);
    // No part of the oversized packet is handed out. The "z" packet is missing as well, because
    // packets() stops at the first error.
    EXPECT_TRUE(got.empty());
}

// Builds a comment block in its little-endian layout: vendor, count, then each comment behind its
// length. A nonzero claimed replaces the real count, so that a block can promise more comments
// than it holds.
std::string comment_block(const std::vector<std::string>& comments, uint32_t claimed = 0) {
    Bytes_Out o;
    o.le32(6).str("vendor").le32(claimed ? claimed : uint32_t(comments.size()));
    for (const std::string& c : comments) o.le32(uint32_t(c.size())).str(c);
    return o.b;
}

// The picture layout shared with FLAC, whose numbers are big-endian, unlike those of the comment
// block around it. In order: type 3, MIME type, description, width 2, height 3, depth 24, no
// palette, then the data behind its length.
std::string picture_block(const std::string& data) {
    return Bytes_Out()
        .be32(3)
        .be32(9)
        .str("image/png")
        .be32(5)
        .str("cover")
        .be32(2)
        .be32(3)
        .be32(24)
        .be32(0)
        .be32(uint32_t(data.size()))
        .str(data)
        .b;
}

TEST(Ogg, CommentBlocks) {
    // Picture blocks travel inside a comment as base64 text, as comment values are text.
    std::string pic = base::base64_encode(picture_block("PNGDATA"));
    struct Case {
        const char* name;
        std::string block;
        std::vector<std::string> tags;
        int pictures;
    };
    // 4100 is above the cap of 4096, and the count claimed for it, 10000, is higher still, so it
    // is the cap that ends the parse and not the count or the end of the block.
    std::vector<std::string> many(4100, "K=v");
    const Case cases[] = {
        {"NAME=value split at the first =",
         comment_block({"TITLE=a=b", "artist=x"}),
         {"TITLE=a=b", "artist=x"},
         0},
        {"a comment without = or starting with = adds nothing",
         comment_block({"=x", "plain", "A=1"}),
         {"A=1"},
         0},
        {"the picture key in lower case is a picture",
         comment_block({"metadata_block_picture=" + pic}),
         {},
         1},
        {"a base64 value holding * adds no picture",
         comment_block({"METADATA_BLOCK_PICTURE=" + pic.substr(0, 8) + "*" + pic.substr(8)}),
         {},
         0},
        {"a block claiming 10000 comments gives at most 4096", comment_block(many, 10000), {}, 0},
        {"a comment length past the block stops the parse",
         comment_block({"A=1"}) + Bytes_Out().le32(1000).str("B=2").b,
         {"A=1"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio::Metadata m;
        audio::metadata_init(m, base::heap_allocator());
        ogg::read_comments(c.block, m, false);
        EXPECT_EQ(m.vendor.view(), "vendor");
        // Picks out the block of 4100 comments: at 7 bytes each they take 28700 bytes, while the
        // other blocks are far smaller. Its tags are only counted, and the empty list in its row
        // is not compared.
        if (c.block.size() > 20000) {
            EXPECT_EQ(m.tags.len, 4096);
        } else {
            std::vector<std::string> tags;
            for (const audio::Metadata_Tag& t : m.tags)
                tags.push_back(std::string(t.key.view()) + "=" + std::string(t.value.view()));
            EXPECT_EQ(tags, c.tags);
        }
        // Must stop the test on a mismatch, because pictures[0] is read just below.
        ASSERT_EQ(m.pictures.len, c.pictures);
        if (c.pictures) {
            EXPECT_EQ(m.pictures[0].mime.view(), "image/png");
            EXPECT_EQ(m.pictures[0].description.view(), "cover");
            // The data comes back as the bytes given to picture_block, so the base64 layer has
            // been undone.
            EXPECT_EQ(m.pictures[0].data.view(), "PNGDATA");
            EXPECT_EQ(m.pictures[0].width, 2u);
            EXPECT_EQ(m.pictures[0].picture_type, 3u);
        }
        audio::metadata_destroy(m);
    }
}

TEST(Ogg, ChainedFileKeepsTheFirstVendor) {
    // Both links' comment packets into one Metadata: the vendor stays the first link's (oggenc's,
    // not ffmpeg's that follows), while the tags of both are kept.
    const int64_t second = int64_t(media_test::read_file(media_test::fixture("vorbis.ogg")).size());
    const std::string bytes = media_test::read_file(media_test::fixture("chained.ogg"));
    audio::Source s = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
    auto r = std::make_unique<ogg::Reader>();
    ogg::reader_init(*r, s, base::heap_allocator());
    audio::Metadata all;
    audio::metadata_init(all, base::heap_allocator());
    std::vector<std::string> vendors;
    int64_t tags = 0;
    for (int64_t link : {int64_t(0), second}) {
        SCOPED_TRACE(link);
        ogg::Page p;
        // The serial of each link is not known beforehand, so it is read from the link's first
        // page. The offset check then proves that a page begins exactly there; for the second
        // link, that the chained file opens with as many bytes as vorbis.ogg has.
        ASSERT_EQ(ogg::read_page(*r, link, &p), audio::Error::None);
        ASSERT_EQ(p.offset, link);
        // read_page has used the reader's body buffer, so the packet walk starts afresh at the
        // link.
        ogg::reader_restart(*r, p.serial, link);
        std::string_view packet;
        int64_t granule;
        bool last;
        // A Vorbis stream opens with its identification packet and then its comment packet; after
        // two calls the view holds the second.
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(ogg::next_packet(*r, &packet, &granule, &last), audio::Error::None);
        // The length is given so that the comparison covers exactly the type byte 3 and "vorbis",
        // the seven bytes cut off before the parse.
        ASSERT_EQ(packet.substr(0, 7), std::string_view("\x03vorbis", 7));
        audio::Metadata own;
        audio::metadata_init(own, base::heap_allocator());
        // The same packet is parsed twice, first into a fresh Metadata to learn this link's own
        // vendor and tag count, then into the shared one. Both parses come before the next
        // next_packet call, which would end the view.
        ogg::read_comments(packet.substr(7), own, false);
        vendors.push_back(std::string(own.vendor.view()));
        tags += own.tags.len;
        audio::metadata_destroy(own);
        ogg::read_comments(packet.substr(7), all, false);
    }
    // If both links named the same vendor, the check below could not tell which one was kept.
    ASSERT_NE(vendors[0], vendors[1]);
    EXPECT_EQ(all.vendor.view(), vendors[0]);
    EXPECT_EQ(all.tags.len, tags);
    // Keeps the comparison of tag counts from passing as 0 against 0.
    EXPECT_GT(tags, 0);
    audio::metadata_destroy(all);
    ogg::reader_destroy(*r);
}

TEST(Ogg, StreamProbe) {
    // The third page lacks the first-page flag, which ends the probe with two streams found. Each
    // header body is as long as its lacing value says: 8 + 11 = 19 and 7 + 23 = 30.
    std::string opus_first = ogg_page(7, 0, 2, 0, {19}, "OpusHead" + std::string(11, '\1')) +
                             ogg_page(8, 0, 2, 0, {30}, "\x01vorbis" + std::string(23, '\0')) +
                             ogg_page(7, 1, 0, 0, {1}, "x");
    std::string many;
    // One page more than the 64 streams the probe takes, so it has to stop by its limit and not at
    // the end of the file. The NUL is added separately because a string made from a literal stops
    // at the first one.
    for (uint32_t i = 0; i < 65; ++i)
        many += ogg_page(100 + i, 0, 2, 0, {8}, "fishead" + std::string(1, '\0'));
    struct Case {
        const char* name;
        std::string file;
        audio::Error want;
        int count;
        // The codec expected for infos[1]; it is looked at only when at least two streams were
        // found.
        ogg::Codec second;
    };
    // The text of the last row is longer than 27 bytes, so find_capture really searches it and
    // does not give up on size alone.
    const Case cases[] = {
        {"Opus then Vorbis", opus_first, audio::Error::None, 2, ogg::Codec::Vorbis},
        {"65 first pages give 64 streams", many, audio::Error::None, 64, ogg::Codec::Skeleton},
        {"a first page without its flag", ogg_page(1, 0, 0, 0, {1}, "x"),
         audio::Error::Not_Recognised, 0, ogg::Codec::Other},
        {"no page", "not ogg at all, not at all, at all", audio::Error::Not_Recognised, 0,
         ogg::Codec::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio::Source s = audio::source_from_memory(c.file.data(), int64_t(c.file.size()));
        auto r = std::make_unique<ogg::Reader>();
        ogg::reader_init(*r, s, base::heap_allocator());
        ogg::Stream_Info infos[ogg::max_streams];
        // Starts at a value the probe never gives, so an expected 0 shows that the probe wrote it.
        int count = -1;
        EXPECT_EQ(ogg::streams_probe(*r, infos, &count), c.want);
        EXPECT_EQ(count, c.count);
        if (count > 1) { EXPECT_EQ(infos[1].codec, c.second); }
        ogg::reader_destroy(*r);
    }
}

// Asks ffprobe for one field of the first audio stream, giving an outside value to compare with.
// The text keeps its newline, which std::stoll ignores. If ffprobe prints nothing the result is
// empty, and std::stoll throws on it.
std::string ffprobe_value(const std::string& path, const std::string& entry) {
    std::string cmd = "ffprobe -v quiet -select_streams a:0 -show_entries stream=" + entry +
                      " -of default=nw=1:nk=1 '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[64] = {};
    if (p) {
        if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
        pclose(p);
    }
    return buf;
}

// Every page of a serial that carries a granule: (offset, granule), in file order.
std::vector<std::pair<int64_t, int64_t>> granule_pages(ogg::Reader& r, uint32_t serial) {
    std::vector<std::pair<int64_t, int64_t>> v;
    ogg::Page p;
    // Steps from the end of each page to the next with no bisection, so it serves as the slow
    // reference that bisect_granule is compared with.
    for (int64_t at = 0; ogg::read_page(r, at, &p) == audio::Error::None; at = p.offset + p.size)
        if (p.serial == serial && p.granule != -1) v.push_back({p.offset, p.granule});
    return v;
}

TEST(Ogg, GranuleSearchesOnEncodedFiles) {
    // Each file is tried with each amount of junk, with a new reader every time, because pages_end
    // is remembered in the reader and would carry over.
    for (const char* name : {"vorbis.ogg", "opus.ogg", "ogg-second.ogg"}) {
        // Bytes after the last page: none, 100 KiB of junk (the 128 KiB window finds the
        // length), and 40 MiB of zeros (windows past the largest, 16 MiB, step back over them).
        for (int64_t junk : {0, 100 * 1024, 40 << 20}) {
            SCOPED_TRACE(std::string(name) + " + " + std::to_string(junk) + " junk bytes");
            std::string path = media_test::fixture(name);
            const std::string clean = media_test::read_file(path);
            std::string bytes = clean + std::string(size_t(junk), junk > (1 << 20) ? '\0' : 'j');
            // Fails when the fixture came back empty, before anything is read from it.
            ASSERT_GT(bytes.size(), size_t(junk));
            audio::Source s = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
            auto r = std::make_unique<ogg::Reader>();
            ogg::reader_init(*r, s, base::heap_allocator());
            ogg::Stream_Info infos[ogg::max_streams];
            int count;
            ASSERT_EQ(ogg::streams_probe(*r, infos, &count), audio::Error::None);
            uint32_t serial = infos[0].serial;
            int64_t last;
            // Has to run before the bisections: it sets pages_end, which bisect_granule takes as
            // its upper bound in place of the file size. ffprobe is given the fixture itself,
            // without the junk.
            ASSERT_TRUE(ogg::last_granule(*r, serial, &last));
            // ffprobe's stream length in samples is the last granule (Opus's pre-skip included).
            EXPECT_EQ(last, std::stoll(ffprobe_value(path, "duration_ts")));
            // Where the pages end, and the junk after them to be told as damage.
            EXPECT_EQ(r->pages_end, int64_t(clean.size()));
            // With no junk the pages end at the file size and junk_after stays -1; otherwise it is
            // the offset at which the junk begins.
            EXPECT_EQ(r->junk_after, junk ? int64_t(clean.size()) : -1);
            auto pages = granule_pages(*r, serial);
            // The targets below use pages[1], so a file with too few pages must stop the test
            // here.
            ASSERT_GT(pages.size(), 3u);
            EXPECT_EQ(pages.back().second, last);
            // Every target: the last page whose granule is at most it.
            for (int64_t target : {int64_t(-5), int64_t(0), pages[1].second, pages[1].second + 1,
                                   last / 2, last - 1, last, last + 1000}) {
                SCOPED_TRACE(target);
                // What the bisection gives when no page qualifies, as for target -5: the start of
                // the stream and granule -1.
                std::pair<int64_t, int64_t> want{infos[0].offset, -1};
                // The pages are in file order, so the last match wins. Where several pages share a
                // granule, the one furthest into the file is wanted.
                for (auto& pg : pages)
                    if (pg.second <= target) want = pg;
                int64_t at, g;
                ogg::bisect_granule(*r, serial, infos[0].offset, target, &at, &g);
                EXPECT_EQ(at, want.first);
                EXPECT_EQ(g, want.second);
            }
            ogg::reader_destroy(*r);
        }
    }
}

} // namespace
