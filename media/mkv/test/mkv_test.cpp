// The Matroska reader on hand-made files, one rule a row (doc types, track defaults, lacing,
// zlib and header stripping, unknown sizes, seeking by cues and by clusters), and seeks in
// files made by ffmpeg and mkvmerge whose cues name the picture track only.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "media/mkv/mkv.h"
#include "media/test/media_test.h"

namespace {

std::string el(uint32_t id, const std::string& body, bool unknown = false) {
    return media_test::ebml(id, body, unknown);
}
std::string uint_el(uint32_t id, uint64_t v) { return media_test::ebml_uint(id, v); }
std::string header(const std::string& doc = "webm") { return el(0x1A45DFA3, el(0x4282, doc)); }
std::string track(uint64_t number, uint8_t type, const std::string& extra = "") {
    return el(0xAE, uint_el(0xD7, number) + uint_el(0x83, type) + el(0x86, "A_OPUS") + extra);
}
// A SimpleBlock of track n at relative time rel: flags, then the lace bytes.
std::string simple(uint64_t n, int16_t rel, uint8_t flags, const std::string& rest) {
    std::string b;
    b += char(0x80 | n);
    b += char(uint16_t(rel) >> 8);
    b += char(rel & 0xFF);
    b += char(flags);
    return el(0xA3, b + rest);
}
std::string cluster(uint64_t time, const std::string& blocks, bool unknown = false) {
    return el(0x1F43B675, uint_el(0xE7, time) + blocks, unknown);
}
std::string file(const std::string& tracks, const std::string& rest,
                 const std::string& doc = "webm") {
    return header(doc) + el(0x18538067, el(0x1654AE6B, tracks) + rest);
}

struct Frame {
    uint64_t track;
    int64_t timestamp;
    int64_t duration;
    bool key;
    std::string data;
    bool operator==(const Frame&) const = default;
};

struct Opened_Mkv {
    std::string bytes;
    audio::Source src;
    mkv::Mkv_File f;
    audio::Error error;
    explicit Opened_Mkv(std::string b) : bytes(std::move(b)) {
        src = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
        error = mkv::open_inner(f, src, base::heap_allocator());
    }
    ~Opened_Mkv() {
        if (error == audio::Error::None) mkv::destroy(f);
    }
    std::vector<Frame> frames(audio::Error* end = nullptr) {
        std::vector<Frame> out;
        mkv::Block_Frame fr;
        audio::Error e;
        while ((e = mkv::next_frame(f, &fr)) == audio::Error::None)
            out.push_back({fr.track, fr.timestamp, fr.duration, fr.keyframe,
                           std::string(reinterpret_cast<const char*>(fr.data), size_t(fr.size))});
        if (end) *end = e;
        return out;
    }
};

TEST(Mkv, OpeningRules) {
    struct Case {
        const char* name;
        std::string bytes;
        audio::Error want;
    };
    const Case cases[] = {
        {"webm followed by NUL bytes", file(track(1, 2), "", std::string("webm\0\0", 6)),
         audio::Error::None},
        {"matroska", file(track(1, 2), "", "matroska"), audio::Error::None},
        {"another doc type", file(track(1, 2), "", "mkv"), audio::Error::Not_Recognised},
        {"no doc type", el(0x1A45DFA3, "") + el(0x18538067, el(0x1654AE6B, track(1, 2))),
         audio::Error::Not_Recognised},
        {"no EBML magic", "RIFF....", audio::Error::Not_Recognised},
        {"no Segment", header() + el(0x1654AE6B, track(1, 2)), audio::Error::Bad_Header},
        {"no track", file("", ""), audio::Error::Bad_Header},
        {"an EBML header child that cannot be read", el(0x1A45DFA3, std::string("\x42\x82\x00", 3)),
         audio::Error::Bad_Header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened_Mkv m(c.bytes);
        EXPECT_EQ(m.error, c.want);
    }
}

// Block times are ticks of the Info's TimecodeScale; a scale of 0, or one past 2^43 - 1 ns (about
// 2.4 hours a tick, where a time of a few ticks no longer fits in nanoseconds), leaves 1 ms.
TEST(Mkv, TimecodeScaleRows) {
    struct Case {
        uint64_t scale;
        int64_t want_ns; // the block at tick 2 + 1
    };
    const Case cases[] = {
        {500, 1500},
        {0, 3000000},
        {(uint64_t(1) << 43) - 1, 3 * ((int64_t(1) << 43) - 1)},
        {uint64_t(1) << 43, 3000000},
        {UINT64_MAX, 3000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        Opened_Mkv m(header() + el(0x18538067, el(0x1549A966, uint_el(0x2AD7B1, c.scale)) +
                                                   el(0x1654AE6B, track(1, 2)) +
                                                   cluster(2, simple(1, 1, 0x80, "x"))));
        ASSERT_EQ(m.error, audio::Error::None);
        std::vector<Frame> got = m.frames();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].timestamp, c.want_ns);
    }
}

// A Tracks element whose size is written too long runs into the first Cluster's identifier:
// the walk ends at the place it lost, with the tracks read before it and no frames.
TEST(Mkv, SizeWrittenTooLongEndsTheWalk) {
    const std::string clusters =
        cluster(0, simple(1, 0, 0x80, "a")) + cluster(5, simple(1, 0, 0, "b"));
    for (int slip : {1, 2, 8}) {
        SCOPED_TRACE(slip);
        std::string bytes = file(track(1, 2), clusters);
        // The last byte of the Tracks size: after the EBML header, the Segment's identifier and
        // size, and the Tracks identifier with its first seven size bytes.
        const size_t at = header().size() + 12 + 4 + 7;
        bytes[at] = char(uint8_t(bytes[at]) + slip);
        Opened_Mkv m(bytes);
        ASSERT_EQ(m.error, audio::Error::None);
        ASSERT_EQ(m.f.tracks.len, 1);
        audio::Error end;
        EXPECT_TRUE(m.frames(&end).empty());
        EXPECT_EQ(end, audio::Error::End_Of_Stream);
    }
}

// A Tracks of unknown size ends where the Segment ends: its tracks are read and the clusters
// inside it are passed over with it.
TEST(Mkv, UnknownSizeTracksRunsToTheSegmentEnd) {
    Opened_Mkv m(header() + el(0x18538067, el(0x1654AE6B, track(1, 2), true) +
                                               cluster(0, simple(1, 0, 0x80, "a"))));
    ASSERT_EQ(m.error, audio::Error::None);
    EXPECT_EQ(m.f.tracks.len, 1);
    audio::Error end;
    EXPECT_TRUE(m.frames(&end).empty());
    EXPECT_EQ(end, audio::Error::End_Of_Stream);
}

TEST(Mkv, TrackDefaults) {
    Opened_Mkv m(file(
        track(1, 2, el(0xE1, "")) + track(2, 1) + track(3, 2, el(0xE1, uint_el(0x9F, 300))), ""));
    ASSERT_EQ(m.error, audio::Error::None);
    ASSERT_EQ(m.f.tracks.len, 3);
    EXPECT_EQ(m.f.tracks[0].channels, 1u);
    EXPECT_EQ(m.f.tracks[0].sample_rate, 8000.0);
    EXPECT_EQ(m.f.tracks[1].channels, 0u);
    EXPECT_EQ(m.f.tracks[1].sample_rate, 0.0);
    EXPECT_EQ(m.f.tracks[2].channels, 255u);
    EXPECT_EQ(m.f.tracks[0].language.view(), "eng");
    EXPECT_TRUE(m.f.tracks[0].default_flag);
}

std::string zlib_frame(const std::string& s) {
    uLongf n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
             uLong(s.size()));
    out.resize(n);
    return out;
}

TEST(Mkv, BlocksLacingAndCompression) {
    const std::string dd = uint_el(0x23E383, 20000000); // DefaultDuration 20 ms
    const std::string zlib_enc = el(0x6D80, el(0x6240, el(0x5034, uint_el(0x4254, 0))));
    const std::string strip_enc =
        el(0x6D80, el(0x6240, el(0x5034, uint_el(0x4254, 3) + el(0x4255, "HDR"))));
    struct Case {
        const char* name;
        std::string tracks, clusters;
        std::vector<Frame> want;
    };
    const Case cases[] = {
        {"a SimpleBlock's frame has duration 0 and its keyframe flag",
         track(1, 2),
         cluster(100, simple(1, 5, 0x80, "ab") + simple(1, 6, 0, "c")),
         {{1, 105000000, 0, true, "ab"}, {1, 106000000, 0, false, "c"}}},
        {"Xiph lacing, frames spaced by DefaultDuration",
         track(1, 2, dd),
         cluster(0, simple(1, 0, 0x82, std::string("\x02\x01\x02", 3) + "abbccc")),
         {{1, 0, 20000000, true, "a"},
          {1, 20000000, 20000000, true, "bb"},
          {1, 40000000, 20000000, true, "ccc"}}},
        {"fixed lacing",
         track(1, 2),
         cluster(0, simple(1, 0, 0x84, std::string("\x01", 1) + "abcd")),
         {{1, 0, 0, true, "ab"}, {1, 0, 0, true, "cd"}}},
        {"EBML lacing: 3, then +1",
         track(1, 2),
         cluster(0, simple(1, 0, 0x86, std::string("\x02\x83\xc0", 3) + "aaabbbbcc")),
         {{1, 0, 0, true, "aaa"}, {1, 0, 0, true, "bbbb"}, {1, 0, 0, true, "cc"}}},
        {"EBML lacing whose difference makes a size negative is skipped",
         track(1, 2),
         cluster(0, simple(1, 0, 0x86, std::string("\x02\x81\x80", 3) + "abc") +
                        simple(1, 1, 0x80, "next")),
         {{1, 1000000, 0, true, "next"}}},
        {"uneven fixed lacing is skipped",
         track(1, 2),
         cluster(0, simple(1, 0, 0x84, std::string("\x01", 1) + "abc") + simple(1, 1, 0, "z")),
         {{1, 1000000, 0, false, "z"}}},
        {"a block of an undeclared track is skipped",
         track(1, 2),
         cluster(0, simple(2, 0, 0x80, "x") + simple(1, 0, 0x80, "y")),
         {{1, 0, 0, true, "y"}}},
        {"zlib frames inflate; one without a zlib header is skipped",
         track(1, 2, zlib_enc),
         cluster(0, simple(1, 0, 0x80, zlib_frame(std::string(40000, 'q'))) +
                        simple(1, 1, 0x80, "not zlib")),
         {{1, 0, 0, true, std::string(40000, 'q')}}},
        {"header stripping puts the bytes back",
         track(1, 2, strip_enc),
         cluster(0, simple(1, 0, 0x80, "body")),
         {{1, 0, 0, true, "HDRbody"}}},
        {"BlockGroup: duration, reference and discard padding",
         track(1, 2),
         cluster(0, el(0xA0, uint_el(0x9B, 7) + el(0xA1, std::string("\x81\x00\x02\x00", 4) + "g") +
                                 el(0xFB, "\x01"))),
         {{1, 2000000, 7000000, false, "g"}}},
        {"an unknown-size cluster ends at the next Cluster",
         track(1, 2),
         cluster(0, simple(1, 1, 0x80, "a"), true) + cluster(10, simple(1, 1, 0x80, "b")),
         {{1, 1000000, 0, true, "a"}, {1, 11000000, 0, true, "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened_Mkv m(file(c.tracks, c.clusters));
        ASSERT_EQ(m.error, audio::Error::None);
        audio::Error end;
        EXPECT_EQ(m.frames(&end), c.want);
        EXPECT_EQ(end, audio::Error::End_Of_Stream);
    }
}

TEST(Mkv, DiscardPaddingGoesWithTheLastFrameOfTheBlock) {
    Opened_Mkv m(file(track(1, 2),
                      cluster(0, el(0xA0, el(0xA1, std::string("\x81\x00\x00\x04\x01", 5) + "ab") +
                                              el(0x75A2, std::string("\x01\x00", 2))))));
    mkv::Block_Frame fr;
    ASSERT_EQ(mkv::next_frame(m.f, &fr), audio::Error::None);
    EXPECT_EQ(fr.discard_padding, 0);
    ASSERT_EQ(mkv::next_frame(m.f, &fr), audio::Error::None);
    EXPECT_EQ(fr.discard_padding, 256);
}

// Two tracks; clusters at 0, 1 s, 2 s, the cues naming track 1 only.
std::string cued_file(bool with_cues) {
    std::string clusters[3], cues;
    int64_t at = 0;
    std::string body;
    for (int i = 0; i < 3; ++i) {
        clusters[i] = cluster(uint64_t(i) * 1000, simple(1, 0, 0x80, "v" + std::to_string(i)) +
                                                      simple(2, 10, 0x80, "a" + std::to_string(i)));
    }
    std::string tracks = el(0x1654AE6B, track(1, 1) + track(2, 2));
    at = int64_t(tracks.size());
    for (int i = 0; i < 3; ++i) {
        cues += el(0xBB, uint_el(0xB3, uint64_t(i) * 1000) +
                             el(0xB7, uint_el(0xF7, 1) + uint_el(0xF1, uint64_t(at))));
        at += int64_t(clusters[i].size());
        body += clusters[i];
    }
    return header() + el(0x18538067, tracks + body + (with_cues ? el(0x1C53BB6B, cues) : ""));
}

TEST(Mkv, SeekLandsOnTheClusterHoldingTheTime) {
    struct Case {
        const char* name;
        bool cues;
        uint64_t time_ns;
        uint64_t track;
        std::string first; // the first frame read after the seek
    };
    const Case cases[] = {
        {"before the first cue: the first cluster", true, 0, 1, "v0"},
        {"inside the second cluster", true, 1500000000, 1, "v1"},
        {"past the last cue: the last cue's cluster", true, 99000000000ull, 1, "v2"},
        {"a track without cues of its own goes by the other track's", true, 2100000000, 2, "v2"},
        {"any track", true, 1000000000, 0, "v1"},
        {"no cues: the cluster walk", false, 1999999999, 2, "v1"},
        {"no cues, before every cluster", false, 0, 0, "v0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened_Mkv m(cued_file(c.cues));
        ASSERT_EQ(m.error, audio::Error::None);
        EXPECT_EQ(m.f.cues.len, c.cues ? 3 : 0);
        mkv::seek(m.f, c.time_ns, c.track);
        mkv::Block_Frame fr;
        ASSERT_EQ(mkv::next_frame(m.f, &fr), audio::Error::None);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(fr.data), size_t(fr.size)), c.first);
    }
}

TEST(Mkv, OnlyTrackPassesForeignBlocksUnread) {
    Opened_Mkv m(cued_file(true));
    m.f.only_track = 2;
    std::vector<Frame> got = m.frames();
    ASSERT_EQ(got.size(), 3u);
    for (const Frame& f : got) EXPECT_EQ(f.track, 2u);
}

// Cues of ffmpeg's and mkvmerge's files name the picture track only: a seek for the sound track
// lands on a cluster at or before the time, and reading on reaches the time.
TEST(Mkv, SeeksInMuxedFiles) {
    for (const char* name : {"av.webm", "no-cues.mkv"}) {
        SCOPED_TRACE(name);
        std::string bytes = media_test::read_file(media_test::fixture(name));
        ASSERT_FALSE(bytes.empty());
        for (uint64_t t : {0ull, 1234000000ull, 3000000000ull}) {
            Opened_Mkv m(bytes);
            ASSERT_EQ(m.error, audio::Error::None);
            m.f.only_track = 2;
            mkv::seek(m.f, t, 2);
            mkv::Block_Frame fr;
            ASSERT_EQ(mkv::next_frame(m.f, &fr), audio::Error::None);
            EXPECT_LE(fr.timestamp, int64_t(t) + 20000000);
            EXPECT_GE(fr.timestamp, int64_t(t) - 6000000000);
        }
    }
}

// Damage: the reader says how many stretches it met and where the first began. Inside a cluster
// it goes on at the cluster's end (a whole element that is no block of the file: at the next
// element); between clusters it answers Corrupt; with strict it stops at the first with Corrupt.
// A whole element of a kind the reader does not know is no damage: it is passed over by its size.
TEST(Mkv, DamageIsPassedOverAndCounted) {
    const std::string a = simple(1, 0, 0x80, "a"), b = simple(1, 1, 0, "b");
    const std::string junk(40, '\0');
    // After the clusters of a Segment whose size is written 20 bytes short of its end.
    const std::string left_out = el(0xEC, std::string(8, '\0'));
    struct Case {
        const char* name;
        std::string segment_rest; // after Tracks
        std::vector<std::string> want;
        int64_t damaged;
        int64_t damage_time; // of the last frame before the first stretch
        audio::Error end;
    };
    using enum audio::Error;
    const Case cases[] = {
        {"zero bytes inside a cluster: the rest of it is lost, the next cluster read",
         cluster(0, a + junk + b) + cluster(10, b),
         {"a", "b"},
         1,
         0,
         End_Of_Stream},
        {"bytes between clusters that read as an element of no Segment: Corrupt there",
         cluster(0, a) + std::string("\x42\x85\x81\x01", 4) + cluster(10, b),
         {"a"},
         1,
         0,
         Corrupt},
        {"a Void between clusters is passed over",
         cluster(0, a) + el(0xEC, "void") + cluster(10, b),
         {"a", "b"},
         0,
         -1,
         End_Of_Stream},
        {"bytes between clusters that are no element: Corrupt there",
         cluster(0, a) + junk + cluster(10, b),
         {"a"},
         1,
         0,
         Corrupt},
        {"a block of a track the file does not declare: the next block follows",
         cluster(0, a + simple(5, 1, 0x80, "x") + b),
         {"a", "b"},
         1,
         0,
         End_Of_Stream},
        {"a cluster whose size is written short: its end lands inside a block",
         [&] {
             std::string c = cluster(0, a + b);
             c[11] = char(uint8_t(c[11]) - 3); // the last byte of its 8-byte size
             return c + cluster(20, b);
         }(),
         {"a"},
         1,
         0,
         Corrupt},
        {"two damaged clusters are two stretches",
         cluster(0, a + junk) + cluster(10, b + junk) + cluster(20, a),
         {"a", "b", "a"},
         2,
         0,
         End_Of_Stream},
        {"an element of another kind in a cluster is passed over by its size",
         cluster(0, el(0xBF, "crc!") + el(0x5A5A, "xyz") + a) + cluster(10, b),
         {"a", "b"},
         0,
         -1,
         End_Of_Stream},
        {"a Segment whose size ends inside its last cluster: Corrupt at that cluster",
         cluster(0, a) + cluster(10, b) + left_out,
         {"a"},
         1,
         0,
         Corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = file(track(1, 2), c.segment_rest);
        if (c.segment_rest.ends_with(left_out)) {
            // The Segment's size leaves the Void and 3 bytes of the last cluster out.
            const size_t at = header().size() + 5; // its 7 bytes after the length marker
            uint64_t size = 0;
            for (size_t i = 0; i < 7; ++i) size = size << 8 | uint8_t(bytes[at + i]);
            size -= 20;
            for (size_t i = 0; i < 7; ++i) bytes[at + i] = char(size >> (48 - 8 * i) & 0xFF);
        }
        Opened_Mkv m(bytes);
        ASSERT_EQ(m.error, audio::Error::None);
        audio::Error end;
        std::vector<std::string> got;
        for (const Frame& f : m.frames(&end)) got.push_back(f.data);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(m.f.damaged, c.damaged);
        EXPECT_EQ(m.f.damage_time, c.damage_time);
        EXPECT_FALSE(m.f.cut_short);

        Opened_Mkv strict(bytes);
        strict.f.strict = true;
        const std::vector<Frame> before = strict.frames(&end);
        EXPECT_EQ(end, c.damaged ? Corrupt : End_Of_Stream);
        EXPECT_EQ(before.size(), c.damaged ? 1u : c.want.size());
    }
}

// A file cut inside its last cluster ends there, said as cut short, not as damage. Damaged
// Tracks still open: every TrackEntry is a track, as far as it reads.
TEST(Mkv, CutFilesAndDamagedTracks) {
    const std::string whole =
        file(track(1, 2), cluster(0, simple(1, 0, 0x80, "a")) +
                              cluster(10, simple(1, 0, 0x80, "b") + simple(1, 1, 0, "ccccc")));
    Opened_Mkv cut(whole.substr(0, whole.size() - 3));
    ASSERT_EQ(cut.error, audio::Error::None);
    audio::Error end;
    EXPECT_EQ(cut.frames(&end).size(), 2u);
    EXPECT_EQ(end, audio::Error::End_Of_Stream);
    EXPECT_TRUE(cut.f.cut_short);
    EXPECT_EQ(cut.f.damaged, 0);

    struct Case {
        const char* name;
        std::string tracks;
        std::vector<std::pair<uint64_t, uint8_t>> want; // number and type of each track
    };
    const Case cases[] = {
        {"a TrackEntry child that cannot be read ends that entry",
         el(0xAE, uint_el(0xD7, 1) + std::string(12, '\0') + uint_el(0x83, 2)),
         {{1, 0}}},
        {"an element that is no TrackEntry is passed over",
         track(1, 2) + uint_el(0xE7, 3) + track(2, 2),
         {{1, 2}, {2, 2}}},
        {"an empty TrackEntry is a track", el(0xAE, "") + track(1, 2), {{0, 0}, {1, 2}}},
        {"bytes that are no element end the list",
         track(1, 2) + std::string(20, '\0') + track(2, 2),
         {{1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened_Mkv m(file(c.tracks, cluster(0, simple(1, 0, 0x80, "a"))));
        ASSERT_EQ(m.error, audio::Error::None);
        std::vector<std::pair<uint64_t, uint8_t>> got;
        for (const mkv::Mkv_Track& t : m.f.tracks) got.emplace_back(t.number, t.type);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(m.f.tracks[0].language.view(), "eng");
        EXPECT_EQ(m.frames().size(), 1u);
    }
}

} // namespace
