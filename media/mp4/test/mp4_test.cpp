// The MP4 reader on hand-made files: the first-box and moov rules, each sample table rule
// (stz2 half-bytes, a short stsc, negative composition offsets, sync samples), fragments and
// the two shapes of the meta box. ffmpeg's files are compared with ffprobe by
// media/tools/test/packets_test.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/mp4/mp4.h"
#include "media/test/media_test.h"

namespace {

using media_test::Bytes_Out;

// The size field counts its own four bytes and the four of the type, hence the 8: box("mdat",
// "xxxx") is 12 bytes long and says 12. The type must be four characters, or the size no longer
// matches the bytes.
std::string box(const std::string& type, const std::string& body) {
    return Bytes_Out().be32(uint32_t(8 + body.size())).str(type).str(body).b;
}
// The word put before the body holds the version in its top 8 bits and the flags in the low 24, so
// 0x201 is version 0 with flags 0x201.
std::string full(const std::string& type, uint32_t version_flags, const std::string& body) {
    return box(type, Bytes_Out().be32(version_flags).str(body).b);
}
// Writes the row count, then the values of the rows end to end, each as a big-endian 32-bit word.
// table("stts", {{4, 100}}) gives the words 0, 1, 4, 100 after the box header.
std::string table(const std::string& type, const std::vector<std::vector<uint32_t>>& rows,
                  uint32_t version = 0) {
    Bytes_Out o;
    o.be32(uint32_t(rows.size()));
    for (const auto& r : rows)
        for (uint32_t v : r) o.be32(v);
    return full(type, version << 24, o.b);
}

// A sound trak with id 1 (timescale 1000) over the given sample tables.
std::string trak(const std::string& stbl, uint32_t id = 1) {
    // The 8 zero bytes stand for the two 32-bit times of version 0. The id comes right after them
    // and has to equal the one in trex and tfhd for fragments to find this track.
    std::string tkhd = full("tkhd", 0, Bytes_Out().zeros(8).be32(id).zeros(72).b);
    std::string mdhd = full("mdhd", 0, Bytes_Out().zeros(8).be32(1000).be32(0).be32(0).b);
    std::string hdlr = full("hdlr", 0, Bytes_Out().zeros(4).str("soun").zeros(12).b);
    // The entry's fields are all zero and no cookie follows: enough for the sample index, which is
    // what these tests look at.
    std::string entry = box("alac", Bytes_Out().zeros(8).zeros(20).b);
    std::string stsd = full("stsd", 0, Bytes_Out().be32(1).str(entry).b);
    // The caller's tables follow stsd inside stbl. An empty string leaves the track with its
    // description and no samples of its own.
    return box("trak", tkhd + box("mdia", mdhd + hdlr + box("minf", box("stbl", stsd + stbl))));
}
std::string ftyp() { return box("ftyp", "M4A \0\0\0\0"); }

// The fields of a sample that the table cases compare; the defaulted == lets whole vectors be
// checked in one EXPECT_EQ. The duration is not among them.
struct Sample_Row {
    int64_t offset;
    uint32_t size;
    bool sync;
    int64_t dts, pts;
    bool operator==(const Sample_Row&) const = default;
};

struct Opened_Mp4 {
    std::string bytes;
    audio::Source src;
    mp4::Mp4_File f;
    audio::Error error;
    explicit Opened_Mp4(std::string b) : bytes(std::move(b)) {
        // The source is built over the member, since the parameter has been moved from and ends
        // with the constructor.
        src = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
        error = mp4::open(f, src, base::heap_allocator());
    }
    // Runs after a failed open too, so the refusal cases rely on mp4::destroy taking a file that
    // did not open.
    ~Opened_Mp4() { mp4::destroy(f); }
    // Track t must exist, so callers first assert that the file opened.
    std::vector<Sample_Row> samples(int t = 0) {
        std::vector<Sample_Row> v;
        for (const mp4::Mp4_Sample& m : f.tracks[t].samples)
            v.push_back({m.offset, m.size, m.sync, m.dts, m.pts});
        return v;
    }
};

TEST(Mp4, OpeningRules) {
    std::string moov = box("moov", trak(table("stsz", {}) /* no samples */));
    struct Case {
        const char* name;
        std::string bytes;
        audio::Error want;
    };
    // An unknown first box gives Not_Recognised even with a sound moov behind it, and so do a lone
    // free box and no bytes at all. Once an ftyp has been seen, a missing moov or one without a
    // trak is Bad_Header instead. A track without samples is no error.
    const Case cases[] = {
        {"ftyp then moov", ftyp() + moov, audio::Error::None},
        {"mdat then moov", box("mdat", "xxxx") + moov, audio::Error::None},
        {"an unknown first box", box("junk", "") + moov, audio::Error::Not_Recognised},
        {"ftyp without moov", ftyp() + box("mdat", ""), audio::Error::Bad_Header},
        {"neither", box("free", ""), audio::Error::Not_Recognised},
        {"moov without trak", ftyp() + box("moov", ""), audio::Error::Bad_Header},
        {"empty", "", audio::Error::Not_Recognised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened_Mp4 m(c.bytes);
        EXPECT_EQ(m.error, c.want);
    }
}

// In the expected rows an offset is the chunk's offset plus the sizes of the samples before it in
// that chunk, dts is the running sum of the stts durations, and pts is dts plus the ctts offset.
// Without stss every sample is a sync sample.
TEST(Mp4, SampleTables) {
    // stsz: sizes 10, 20, 30, 40 (stsz body: sample size 0, count 4, entries).
    std::string stsz =
        full("stsz", 0, Bytes_Out().be32(0).be32(4).be32(10).be32(20).be32(30).be32(40).b);
    // One run of four samples lasting 100 ticks each: decode times 0, 100, 200, 300.
    std::string stts = table("stts", {{4, 100}});
    struct Case {
        const char* name;
        std::string stbl;
        std::vector<Sample_Row> want;
    };
    // An stsc row is first chunk, samples per chunk, description. With {1, 2, 1} the second sample
    // lies at 1000 + 10 and the fourth at 2000 + 30. The stz2 bytes 0x12 0x30 read as 1, 2, 3 and
    // a spare half-byte, giving offsets 50, 51, 53. A co64 row is the high word, then the low one.
    // 0xFFFFFC00 is -1024 as a signed word, which ctts version 1 allows. The stss entry 9 names no
    // sample of the four and changes nothing.
    const Case cases[] = {
        {"two chunks of two samples",
         stsz + table("stco", {{1000}, {2000}}) + table("stsc", {{1, 2, 1}}) + stts,
         {{1000, 10, true, 0, 0},
          {1010, 20, true, 100, 100},
          {2000, 30, true, 200, 200},
          {2030, 40, true, 300, 300}}},
        {"stz2 with 4-bit entries: the high half-byte first",
         full("stz2", 0, Bytes_Out().be32(4).be32(3).u8(0x12).u8(0x30).b) + table("stco", {{50}}) +
             table("stsc", {{1, 3, 1}}) + table("stts", {{3, 1}}),
         {{50, 1, true, 0, 0}, {51, 2, true, 1, 1}, {53, 3, true, 2, 2}}},
        {"a stsc that covers fewer chunks than the samples need keeps those with offsets",
         stsz + table("stco", {{1000}}) + table("stsc", {{1, 3, 1}}) + stts,
         {{1000, 10, true, 0, 0}, {1010, 20, true, 100, 100}, {1030, 30, true, 200, 200}}},
        {"without stsc every chunk holds one sample",
         stsz + table("stco", {{5}, {6}, {7}, {8}}) + stts,
         {{5, 10, true, 0, 0},
          {6, 20, true, 100, 100},
          {7, 30, true, 200, 200},
          {8, 40, true, 300, 300}}},
        {"a ctts offset of -1024 puts the presentation before the decode time",
         stsz + table("co64", {{0, 4096}}) + table("stsc", {{1, 4, 1}}) + stts +
             table("ctts", {{1, 0xFFFFFC00u}, {3, 0}}, 1),
         {{4096, 10, true, 0, -1024},
          {4106, 20, true, 100, 100},
          {4126, 30, true, 200, 200},
          {4156, 40, true, 300, 300}}},
        {"stss lists the sync samples",
         stsz + table("stco", {{0}}) + table("stsc", {{1, 4, 1}}) + stts +
             table("stss", {{1}, {3}, {9}}),
         {{0, 10, true, 0, 0},
          {10, 20, false, 100, 100},
          {30, 30, true, 200, 200},
          {60, 40, false, 300, 300}}},
        {"without stco and co64 there are no samples", stsz + stts, {}},
        {"a count past the file's sample budget leaves the track empty",
         full("stsz", 0, Bytes_Out().be32(1).be32(100000).b) + table("stco", {{0}}),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the budget case one constant size stands for 100000 samples, so a tiny file can claim
        // them all. The claim empties the track, yet the open still succeeds.
        Opened_Mp4 m(ftyp() + box("moov", trak(c.stbl)));
        ASSERT_EQ(m.error, audio::Error::None);
        EXPECT_EQ(m.samples(), c.want);
    }
}

// tfhd_extra must hold exactly the fields that tfhd_flags announce, in their order. The tfdt
// starts the fragment at decode time 500.
std::string traf(uint32_t tfhd_flags, const std::string& tfhd_extra, const std::string& trun) {
    return box("traf", full("tfhd", tfhd_flags, Bytes_Out().be32(1).str(tfhd_extra).b) +
                           full("tfdt", 0, Bytes_Out().be32(500).b) + trun);
}

TEST(Mp4, Fragments) {
    // The defaults for track 1: description 1, duration 10, size 4, flags 0.
    std::string mvex =
        box("mvex", full("trex", 0, Bytes_Out().be32(1).be32(1).be32(10).be32(4).be32(0).b));
    std::string moov = box("moov", trak("") + mvex);
    // trun with per-sample sizes and a data offset from the moof's start.
    std::string sized = full("trun", 0x201, Bytes_Out().be32(2).be32(100).be32(7).be32(9).b);
    // trun without per-sample fields: the default size (4 from trex, or 0 from tfhd).
    std::string bare = full("trun", 0, Bytes_Out().be32(3).b);
    struct Case {
        const char* name;
        std::string traf;
        std::vector<int64_t> sizes, dts;
    };
    // Neither trun carries durations, so the 10 from trex spaces the decode times: 500, 510, 520.
    // Flag 0x10 in tfhd announces a default size, which here replaces the 4 from trex with 0, and
    // the three samples the run declares are dropped.
    const Case cases[] = {
        {"sizes per sample", traf(0, "", sized), {7, 9}, {500, 510}},
        {"the defaults of trex", traf(0, "", bare), {4, 4, 4}, {500, 510, 520}},
        {"a default size of 0 adds no samples", traf(0x10, Bytes_Out().be32(0).b, bare), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string moof = box("moof", c.traf);
        // The sized run's offset 100 lands inside the mdat: its moof is 76 bytes and the mdat
        // header 8, so the data begins at 84. The 4000 bytes leave ample room for the samples.
        Opened_Mp4 m(ftyp() + moov + moof + box("mdat", std::string(4000, 'x')));
        ASSERT_EQ(m.error, audio::Error::None);
        EXPECT_TRUE(m.f.fragmented);
        std::vector<int64_t> sizes, dts;
        for (const mp4::Mp4_Sample& s : m.f.tracks[0].samples) {
            sizes.push_back(s.size);
            dts.push_back(s.dts);
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(dts, c.dts);
    }
}

TEST(Mp4, MetaWithAndWithoutItsVersionWord) {
    // A data box holds a type word, a locale word and the payload; type 1 marks text. In "\xA9nam"
    // the hex escape ends at the n, so the box type is four bytes.
    std::string ilst =
        box("ilst", box("\xA9nam", box("data", Bytes_Out().be32(1).be32(0).str("Song").b)) +
                        box("trkn", box("data", Bytes_Out().be32(0).be32(0).be32(7).b)));
    std::string hdlr = full("hdlr", 0, Bytes_Out().zeros(4).str("mdir").zeros(12).b);
    for (bool versioned : {true, false}) {
        SCOPED_TRACE(versioned);
        // With the version word the body starts with a zero word; without it, with the size of
        // hdlr, 32. The same items must come out of both shapes.
        std::string meta = versioned ? full("meta", 0, hdlr + ilst) : box("meta", hdlr + ilst);
        Opened_Mp4 m(ftyp() + box("moov", trak("") + box("udta", meta)));
        ASSERT_EQ(m.f.meta_items.len, 2);
        EXPECT_EQ(m.f.meta_items[0].data.view(), "Song");
        EXPECT_EQ(m.f.meta_items[0].well_known_type, 1u);
        EXPECT_EQ(m.f.meta_items[1].type, mp4::fourcc("trkn"));
    }
}

TEST(Mp4, ReadSampleRefusesWhatLiesOutsideTheFile) {
    Opened_Mp4 m(ftyp() + box("moov", trak("")));
    base::Array<uint8_t> buf;
    struct Case {
        int64_t offset;
        uint32_t size;
        bool ok;
    };
    // The first row reads the ftyp header as plain bytes, as a sample need not lie in an mdat. The
    // third starts on the last byte and runs one past the end.
    const Case cases[] = {{0, 8, true},
                          {-1, 1, false},
                          {int64_t(m.bytes.size()) - 1, 2, false},
                          {0, 67108865, false}};
    // One buffer serves all the reads, refused ones included, and is freed once after the loop.
    for (const Case& c : cases) {
        mp4::Mp4_Sample s;
        s.offset = c.offset;
        s.size = c.size;
        EXPECT_EQ(mp4::read_sample(m.f, s, buf), c.ok) << c.offset << " " << c.size;
    }
    base::array_free(buf);
}

} // namespace
