// The AVI reader on hand-made files: the strh and strf rules, the OpenDML indexes (a standard
// index shared by two streams read once, entries past the end falling back to idx1), idx1 at
// either base, the movi scan and its keyframes, the chunk reading limits. ffmpeg's files are
// compared with ffprobe by media/tools/test/packets_test.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/avi/avi.h"
#include "media/test/media_test.h"

namespace {

using media_test::Bytes_Out;
using media_test::chunk_le;

std::string list(const std::string& type, const std::string& body) {
    return chunk_le("LIST", type + body);
}
std::string strh(const std::string& type, const std::string& handler, size_t len = 48) {
    Bytes_Out o;
    o.str(type).str(handler).zeros(12).le32(1).le32(25).le32(0).le32(100).zeros(8).le32(0);
    return chunk_le("strh", o.b.substr(0, len));
}
std::string strf_video(const std::string& compression) {
    return chunk_le("strf", Bytes_Out()
                                .le32(40)
                                .le32(64)
                                .le32(uint32_t(-48))
                                .le16(1)
                                .le16(24)
                                .str(compression)
                                .zeros(20)
                                .b);
}
std::string strf_audio() {
    return chunk_le("strf", Bytes_Out().le16(1).le16(2).le32(22050).le32(88200).le16(4).le16(16).b);
}
// Stream 0 video (compression given), stream 1 sound; extra strl chunks per stream.
std::string hdrl(const std::string& compression, const std::string& extra0 = "",
                 const std::string& extra1 = "") {
    return list("hdrl",
                chunk_le("avih", Bytes_Out().le32(40000).zeros(12).le32(3).zeros(35).b) +
                    list("strl", strh("vids", compression) + strf_video(compression) + extra0) +
                    list("strl", strh("auds", "\0\0\0\0") + strf_audio() + extra1));
}
std::string riff(const std::string& body) { return chunk_le("RIFF", "AVI " + body); }

struct Chunk_Row {
    int64_t offset;
    uint32_t size;
    bool key;
    bool operator==(const Chunk_Row&) const = default;
};

struct Opened_Avi {
    std::string bytes;
    audio::Source src;
    avi::Avi_File f;
    explicit Opened_Avi(std::string b) : bytes(std::move(b)) {
        src = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
        avi::open(f, src, base::heap_allocator());
    }
    ~Opened_Avi() { avi::destroy(f); }
    std::vector<Chunk_Row> chunks(int s) {
        std::vector<Chunk_Row> v;
        for (const avi::Avi_Chunk& c : f.streams[s].chunks)
            v.push_back({c.offset, c.size, c.keyframe});
        return v;
    }
};

// movi: 00dc "abcd", 01wb "xy", 00dc "" (a dropped frame), 01wb "" , 00dc "efgh".
std::string movi_body() {
    return chunk_le("00dc", "abcd") + chunk_le("01wb", "xy") + chunk_le("00dc", "") +
           chunk_le("01wb", "") + chunk_le("00dc", "efgh");
}

TEST(Avi, HeaderLists) {
    Opened_Avi m(riff(hdrl("MJPG") + list("movi", "")));
    ASSERT_EQ(m.f.streams.len, 2);
    const avi::Avi_Stream& v = m.f.streams[0];
    EXPECT_EQ(v.kind, 1);
    EXPECT_EQ(v.rate, 25u);
    EXPECT_EQ(v.length, 100u);
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.height, 48);
    EXPECT_EQ(v.compression, avi::fourcc("MJPG"));
    const avi::Avi_Stream& a = m.f.streams[1];
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.sample_rate, 22050u);
    EXPECT_EQ(a.block_align, 4u);
    EXPECT_EQ(m.f.frame_count, 3u);
    EXPECT_EQ(m.f.usec_per_frame, 40000u);
    // A 40-byte strh still gives kind, handler, scale, rate, start and length.
    Opened_Avi s(riff(list("hdrl", list("strl", strh("vids", "XVID", 40)))));
    ASSERT_EQ(s.f.streams.len, 1);
    EXPECT_EQ(s.f.streams[0].rate, 25u);
    EXPECT_EQ(s.f.streams[0].length, 100u);
    EXPECT_EQ(s.f.streams[0].sample_size, 0u);
    // Of two strf chunks the later one is the format.
    Opened_Avi twice(riff(list(
        "hdrl", list("strl", strh("vids", "XVID") + strf_video("XVID") + strf_video("cvid")))));
    ASSERT_EQ(twice.f.streams.len, 1);
    EXPECT_EQ(twice.f.streams[0].compression, avi::fourcc("cvid"));
}

// Offsets of the movi chunks' bodies in a file laid out as riff(hdrl + movi + rest).
struct Layout {
    std::string head;
    int64_t movi_type; // the "movi" word
    int64_t body[5];   // the five chunk bodies
};
Layout layout(const std::string& compression, const std::string& extra0 = "",
              const std::string& extra1 = "") {
    Layout l;
    l.head = "RIFF....AVI " + hdrl(compression, extra0, extra1);
    l.movi_type = int64_t(l.head.size()) + 8;
    int64_t at = l.movi_type + 4;
    const int sizes[5] = {4, 2, 0, 0, 4};
    for (int i = 0; i < 5; ++i) {
        l.body[i] = at + 8;
        at += 8 + sizes[i];
    }
    return l;
}

std::string idx1(int64_t base, const Layout& l) {
    const char* ids[5] = {"00dc", "01wb", "00dc", "01wb", "00dc"};
    const uint32_t sizes[5] = {4, 2, 0, 0, 4};
    const uint32_t flags[5] = {0x10, 0x10, 0, 0x10, 0};
    Bytes_Out o;
    for (int i = 0; i < 5; ++i)
        o.str(ids[i]).le32(flags[i]).le32(uint32_t(l.body[i] - 8 - base)).le32(sizes[i]);
    return chunk_le("idx1", o.b);
}

std::string build(const Layout& l, const std::string& rest) {
    std::string body = l.head.substr(12) + list("movi", movi_body()) + rest;
    return riff(body);
}

TEST(Avi, LegacyIndexAtEitherBaseAndTheScan) {
    Layout l = layout("XVID");
    struct Case {
        const char* name;
        std::string rest;
        std::vector<Chunk_Row> video, sound;
    };
    const std::vector<Chunk_Row> indexed_video = {
        {l.body[0], 4, true}, {l.body[2], 0, false}, {l.body[4], 4, false}};
    const Case cases[] = {
        {"idx1 counted from the movi list",
         idx1(l.movi_type, l),
         indexed_video,
         {{l.body[1], 2, true}}},
        {"idx1 counted from the start of the file",
         idx1(0, l),
         indexed_video,
         {{l.body[1], 2, true}}},
        {"no index: the scan; a 0-byte video chunk counts, a 0-byte sound chunk does not",
         "",
         {{l.body[0], 4, true}, {l.body[2], 0, false}, {l.body[4], 4, false}},
         {{l.body[1], 2, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened_Avi m(build(l, c.rest));
        ASSERT_EQ(m.f.streams.len, 2);
        EXPECT_EQ(m.chunks(0), c.video);
        EXPECT_EQ(m.chunks(1), c.sound);
    }
    Layout mj = layout("MJPG");
    Opened_Avi m(build(mj, ""));
    EXPECT_EQ(m.chunks(0),
              (std::vector<Chunk_Row>{
                  {mj.body[0], 4, true}, {mj.body[2], 0, true}, {mj.body[4], 4, true}}));
}

// A super index (indx) pointing at one standard index chunk (ix00) placed after the movi list.
std::string indx(int64_t at) {
    return chunk_le("indx", Bytes_Out()
                                .le16(4)
                                .u8(0)
                                .u8(0)
                                .le32(1)
                                .str("00dc")
                                .zeros(12)
                                .le64(uint64_t(at))
                                .le32(0)
                                .le32(0)
                                .b);
}

TEST(Avi, OpenDmlIndexes) {
    // Lay the file out once to learn where the ix00 chunk lands, then again with the indexes.
    Layout probe = layout("XVID", indx(0), indx(0));
    int64_t ix_at = probe.movi_type - 8 + 12 + int64_t(movi_body().size());
    Layout l = layout("XVID", indx(ix_at), indx(ix_at));
    ASSERT_EQ(l.movi_type, probe.movi_type);
    auto ix_with_base = [&](uint64_t base) {
        return chunk_le("ix00", Bytes_Out()
                                    .le16(2)
                                    .u8(0)
                                    .u8(1)
                                    .le32(2)
                                    .str("00dc")
                                    .le64(base)
                                    .zeros(4)
                                    .le32(uint32_t(l.body[0]))
                                    .le32(4)
                                    .le32(uint32_t(l.body[4]))
                                    .le32(4 | 0x80000000u)
                                    .b);
    };
    const std::string ix = ix_with_base(0);
    Opened_Avi m(build(l, ix + idx1(l.movi_type, l)));
    ASSERT_EQ(m.f.streams.len, 2);
    // Read once although both streams list it: its entries go to the first stream naming it.
    EXPECT_EQ(m.chunks(0), (std::vector<Chunk_Row>{{l.body[0], 4, true}, {l.body[4], 4, false}}));
    EXPECT_EQ(m.chunks(1), std::vector<Chunk_Row>{});
    EXPECT_EQ(m.f.chunk_budget, 2);

    // Super index entries past the end of the file: the reader falls back to idx1.
    Layout far = layout("XVID", indx(1 << 30), "");
    Opened_Avi f(build(far, idx1(far.movi_type, far)));
    EXPECT_EQ(f.chunks(1), (std::vector<Chunk_Row>{{far.body[1], 2, true}}));

    // A 64-bit offset or base with its top bit set lies past the end, whatever its low bits
    // say: the super index entry is dropped, the standard index's entries are outside the file,
    // and idx1 is read instead.
    constexpr uint64_t top = uint64_t(1) << 63;
    const std::string high_indx = indx(int64_t(uint64_t(ix_at) | top));
    Layout high = layout("XVID", high_indx, high_indx);
    ASSERT_EQ(high.movi_type, l.movi_type);
    Opened_Avi h(build(high, ix + idx1(high.movi_type, high)));
    EXPECT_EQ(h.f.streams[0].super_index.len, 0);
    EXPECT_EQ(h.chunks(1), (std::vector<Chunk_Row>{{high.body[1], 2, true}}));
    Opened_Avi b(build(l, ix_with_base(top) + idx1(l.movi_type, l)));
    EXPECT_EQ(b.chunks(1), (std::vector<Chunk_Row>{{l.body[1], 2, true}}));
}

TEST(Avi, ReadChunkDataLimits) {
    Layout l = layout("XVID");
    Opened_Avi m(build(l, ""));
    base::Array<uint8_t> buf;
    struct Case {
        int64_t offset;
        uint32_t size;
        bool ok;
    };
    const Case cases[] = {{l.body[0], 4, true},
                          {-1, 4, false},
                          {int64_t(m.bytes.size()) - 2, 4, false},
                          {0, 134217729, false}};
    for (const Case& c : cases)
        EXPECT_EQ(avi::read_chunk_data(m.f, avi::Avi_Chunk{c.offset, c.size, true}, buf), c.ok)
            << c.offset;
    ASSERT_TRUE(avi::read_chunk_data(m.f, avi::Avi_Chunk{l.body[0], 4, true}, buf));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data), 4), "abcd");
    base::array_free(buf);
}

} // namespace
