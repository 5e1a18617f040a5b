// Cinepak: ffmpeg's encoder's AVI files decoded frame for frame as ffmpeg's decoder does, and
// the decoder's own rules on hand-made chunks (sizes, strips, codebooks, colours, clipping, key
// frames), and where a seek in an AVI file of such chunks starts decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/cinepak/cinepak.h"
#include "media/test/avi_chunks.h"
#include "media/test/md5.h"
#include "media/test/media_test.h"

namespace {

using media_test::Bytes_Out;

// Runs the Cinepak decoder on real AVI files and on chunks built by hand. The real files are
// checked by an MD5 of every whole frame; the hand-made chunks are put together from codebook
// entries, chunks, strips and a frame header, then judged by single pixels, codebook entries or
// the key frame answer. State owns one decoder state for its lifetime, so what one chunk leaves in
// the frame and codebooks is there for the next, and tests with independent cases make a new State
// for each. The seek test packs such chunks into an AVI file in memory and asks where decoding
// would start.
struct State {
    // The braces matter: the codebooks have no initialiser of their own, and the decoder expects a
    // zeroed state, in which an entry never loaded draws black.
    cinepak::Cinepak_State s{};
    State() = default;
    // A copy would hold the same frame pointer, and both destructors would then destroy it.
    State(const State&) = delete;
    ~State() { cinepak::destroy(s); }
    bool decode(const std::string& chunk) {
        return cinepak::decode(s, {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()});
    }
    // Valid only once a decode has set the frame and its width. At width 8, px(4, 0) is byte 16,
    // the first pixel of the second block.
    const uint8_t* px(int64_t x, int64_t y) const { return s.frame + 4 * (y * s.width + x); }
};

bool key(const std::string& chunk) {
    return cinepak::is_key_frame({reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()});
}

TEST(Cinepak, MatchesFfmpegFrameForFrame) {
    for (const char* name :
         {"cvid-96x64.avi", "cvid-strips.avi", "cvid-gray.avi", "cvid-skip-empty.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = media_test::fixture(name);
        const media_test::Avi_Video v = media_test::avi_video(path);
        ASSERT_FALSE(v.chunks.empty());
        ASSERT_EQ(v.stream.handler, avi::fourcc("cvid"));
        const std::vector<std::string> want = media_test::ffmpeg_frame_md5s(path, "rgba");
        // One picture is expected for each chunk; the loop below indexes both lists with the same
        // i, so a mismatch has to stop the test here.
        ASSERT_EQ(want.size(), v.chunks.size());
        // One state serves the whole file, because inter frames draw over what the chunks before
        // them left.
        State st;
        for (size_t i = 0; i < v.chunks.size(); ++i) {
            ASSERT_TRUE(st.decode(v.chunks[i])) << "chunk " << i;
            // The hash covers the alpha bytes too, so a wrong alpha fails as surely as a wrong
            // colour.
            EXPECT_EQ(media_test::md5_hex(st.s.frame, size_t(4 * st.s.width * st.s.height)),
                      want[i])
                << "frame " << i;
        }
        EXPECT_TRUE(key(v.chunks[0]));
    }
}

// Hand-made chunks: codebook and vector chunks go into strips, strips into a frame.
std::string chunk(uint16_t id, const std::string& body) {
    Bytes_Out o;
    // The size field counts its own 4 header bytes: one 6-byte entry gives 10, a full codebook of
    // 256 entries 1540. It has 16 bits, so a body must stay below 65532 bytes.
    o.be16(id).be16(uint16_t(4 + body.size())).str(body);
    return o.b;
}
std::string strip(uint16_t height, const std::string& chunks) {
    Bytes_Out o;
    // The 12 header bytes count in the strip's size. The top coordinate is always 0, even for a
    // second strip, so a frame of several strips relies on the decoder stacking them downwards.
    o.be16(0x1000).be16(uint16_t(12 + chunks.size())).be16(0).be16(0).be16(height).be16(0);
    return o.b + chunks;
}
std::string frame(int flags, int w, int h, const std::vector<std::string>& strips) {
    std::string body;
    for (const std::string& s : strips) body += s;
    Bytes_Out o;
    // The three bytes after the flags stay 0 whatever the body's length, and the tests expect such
    // chunks to decode. With the strip count the header is 10 bytes, which the offsets in
    // RefusedChunks build on.
    o.u8(unsigned(flags)).u8(0).be16(0).be16(unsigned(w)).be16(unsigned(h));
    o.be16(unsigned(strips.size()));
    return o.b + body;
}
std::string entry(int y0, int y1, int y2, int y3, int u, int v) {
    Bytes_Out o;
    o.u8(unsigned(y0)).u8(unsigned(y1)).u8(unsigned(y2)).u8(unsigned(y3));
    // Negative chroma wraps to its two's complement byte: -3 is written as 253.
    o.u8(unsigned(uint8_t(u))).u8(unsigned(uint8_t(v)));
    return o.b;
}
// A V1 codebook of one colour entry and V1 vectors (no flags) naming entry 0 everywhere.
std::string flat_strip(uint16_t height, int blocks, int luma) {
    // Four equal lumas and zero chroma make each block one flat grey, so a pixel reads back as
    // luma itself. Each block then takes one index byte, here 0.
    std::string v1 = chunk(0x2200, entry(luma, luma, luma, luma, 0, 0));
    return strip(height, v1 + chunk(0x3200, std::string(size_t(blocks), '\0')));
}

TEST(Cinepak, RefusedChunks) {
    // 38 bytes: 10 of frame header, 12 of strip header, 10 of codebook chunk and 6 of vectors for
    // two blocks.
    const std::string good = frame(0, 8, 4, {flat_strip(4, 2, 50)});
    struct Case {
        const char* name;
        std::string chunk;
    };
    // Each case breaks one rule and keeps the rest in order. Width 8193 comes with 2049 blocks,
    // since 8193 / 4 rounds up to that, so only the size limit can refuse it. The vectors that run
    // out hold one index for two blocks, and the flags that run out hold 2 bytes of a 4-byte word.
    const Case cases[] = {
        {"9 bytes", good.substr(0, 9)},
        {"width 8193", frame(0, 8193, 4, {flat_strip(4, 2049, 50)})},
        {"height 0", frame(0, 8, 0, {flat_strip(4, 2, 50)})},
        {"no strips", frame(0, 8, 4, {})},
        {"33 strips", frame(0, 8, 4, std::vector<std::string>(33, flat_strip(4, 2, 50)))},
        {"strip header cut", good.substr(0, 10 + 11)},
        {"strip size below 12",
         [&] {
             std::string c = good;
             // Bytes 10 and 11 are the strip's id, 12 and 13 its size, which becomes one less than
             // the strip header itself.
             c[12] = 0, c[13] = 11;
             return c;
         }()},
        {"chunk size below 4", frame(0, 8, 4, {strip(4, std::string("\x22\x00\x00\x03", 4))})},
        {"vectors run out", frame(0, 8, 4, {strip(4, chunk(0x3200, std::string(1, '\0')))})},
        {"flags run out", frame(0, 8, 4, {strip(4, chunk(0x3000, std::string(2, '\0')))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State st;
        EXPECT_FALSE(st.decode(c.chunk));
    }
    // The unbroken chunk has to decode, or the refusals above would prove nothing about the rules
    // they name.
    State st;
    EXPECT_TRUE(st.decode(good));
}

TEST(Cinepak, ASecondSizeIsRefusedAndLeavesTheFrame) {
    State st;
    ASSERT_TRUE(st.decode(frame(0, 8, 4, {flat_strip(4, 2, 50)})));
    // This chunk is sound by itself: one block for a 4 by 4 frame. Only the size fixed by the
    // first chunk makes it fail.
    EXPECT_FALSE(st.decode(frame(0, 4, 4, {flat_strip(4, 1, 200)})));
    EXPECT_EQ(st.s.width, 8);
    EXPECT_EQ(st.px(0, 0)[0], 50);
}

TEST(Cinepak, Colours) {
    struct Case {
        const char* name;
        uint16_t book;
        std::string entry;
        uint8_t r, g, b;
    };
    // The expected values follow R = Y + 2V, G = Y - U/2 - V, B = Y + 2U. With U -3 the half is
    // -1, so G is 101, where rounding down would give 102. In the last case R is 250 - 256 = -6,
    // cut to 0, and G is 250 - 50 + 128 = 328, cut to 255. The grey book's entries are 4 bytes,
    // without U and V.
    const Case cases[] = {
        {"grey entry", 0x2600, std::string("\x64\x64\x64\x64", 4), 100, 100, 100},
        {"U -3 truncates toward zero", 0x2200, entry(100, 100, 100, 100, -3, 0), 100, 101, 94},
        {"V 10", 0x2200, entry(100, 100, 100, 100, 0, 10), 120, 90, 100},
        {"clamped high and low", 0x2200, entry(250, 250, 250, 250, 100, -128), 0, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State st;
        ASSERT_TRUE(st.decode(frame(
            0, 4, 4, {strip(4, chunk(c.book, c.entry) + chunk(0x3200, std::string(1, '\0')))})));
        const uint8_t* p = st.px(3, 3);
        EXPECT_EQ(p[0], c.r);
        EXPECT_EQ(p[1], c.g);
        EXPECT_EQ(p[2], c.b);
        // Drawing writes no alpha, so this is still the opaque value the frame began with.
        EXPECT_EQ(p[3], 255);
    }
}

TEST(Cinepak, PartialCodebookMaskWords) {
    // Mask 0x80000001: entries 0 and 31, then a new mask word for entry 32 (its top bit set).
    Bytes_Out body;
    body.be32(0x80000001u).str(entry(10, 10, 10, 10, 0, 0)).str(entry(31, 31, 31, 31, 0, 0));
    body.be32(0x80000000u).str(entry(32, 32, 32, 32, 0, 0));
    State st;
    // Before: every V1 entry 200 (a full codebook of 256).
    std::string full;
    for (int i = 0; i < 256; ++i) full += entry(200, 200, 200, 200, 0, 0);
    ASSERT_TRUE(st.decode(frame(0, 4, 4,
                                {strip(4, chunk(0x2200, full) + chunk(0x2300, body.b) +
                                              chunk(0x3200, std::string(1, '\0')))})));
    // Strip 0, book 0 is V1. The entries are read directly because the vectors name only entry 0.
    // Those whose mask bit is clear take no bytes from the chunk and keep their 200.
    const uint8_t(*v1)[6] = st.s.codebooks[0][0];
    EXPECT_EQ(v1[0][0], 10);
    EXPECT_EQ(v1[1][0], 200);
    EXPECT_EQ(v1[30][0], 200);
    EXPECT_EQ(v1[31][0], 31);
    EXPECT_EQ(v1[32][0], 32);
    EXPECT_EQ(v1[33][0], 200);
}

TEST(Cinepak, BlocksPastTheRightEdgeAreClipped) {
    // 6 pixels wide: the second block column has 2 columns; V4 quarters get their own entries.
    std::string v4;
    // Each luma tells its entry and its place in it: 33 can only be the fourth value of entry 3.
    for (int i = 0; i < 4; ++i) v4 += entry(10 * i, 10 * i + 1, 10 * i + 2, 10 * i + 3, 0, 0);
    // A V4 block takes four indices, one for each 2 by 2 quarter: top left, top right, bottom
    // left, bottom right. The second block lists them in reverse, so its visible left quarters use
    // entries 3 and 1, while the right ones fall on columns 6 and 7, outside the frame. Their
    // indices must still be present.
    std::string indices = std::string("\x00\x01\x02\x03", 4) + std::string("\x03\x02\x01\x00", 4);
    Bytes_Out flags;
    flags.be32(0xC0000000u); // both blocks V4
    State st;
    ASSERT_TRUE(st.decode(
        frame(0, 6, 4, {strip(4, chunk(0x2000, v4) + chunk(0x3000, flags.b + indices))})));
    EXPECT_EQ(st.px(0, 0)[0], 0);
    EXPECT_EQ(st.px(1, 0)[0], 1);
    EXPECT_EQ(st.px(0, 1)[0], 2);
    EXPECT_EQ(st.px(3, 3)[0], 33);
    EXPECT_EQ(st.px(4, 0)[0], 30); // second block, top-left quarter: entry 3
    EXPECT_EQ(st.px(5, 1)[0], 33);
}

TEST(Cinepak, InterVectorsKeepUncodedBlocks) {
    State st;
    ASSERT_TRUE(st.decode(frame(0, 8, 4, {flat_strip(4, 2, 50)})));
    // Coded bit 0 for the first block, then coded 1 and type 0 (V1) for the second.
    Bytes_Out flags;
    flags.be32(0x40000000u);
    const std::string v1 = chunk(0x2200, entry(90, 90, 90, 90, 0, 0));
    // One index byte is enough for two blocks: the block that is not coded has neither a type bit
    // nor an index.
    ASSERT_TRUE(
        st.decode(frame(0, 8, 4, {strip(4, v1 + chunk(0x3100, flags.b + std::string(1, '\0')))})));
    // Entry 0 is now 90, but a changed codebook does not repaint blocks drawn earlier from it.
    EXPECT_EQ(st.px(0, 0)[0], 50);
    EXPECT_EQ(st.px(4, 0)[0], 90);
}

TEST(Cinepak, StripsShareCodebooksUnlessFlagged) {
    // Two strips of 4 rows; the second has vectors only: with flag bit 0 clear it starts from the
    // first strip's codebooks, with it set from its own (still empty) ones.
    const std::string second = strip(4, chunk(0x3200, std::string(1, '\0')));
    for (int flags : {0, 1}) {
        SCOPED_TRACE(flags);
        State st;
        ASSERT_TRUE(st.decode(frame(flags, 4, 8, {flat_strip(4, 1, 77), second})));
        // Row 7 belongs to the second strip, which has no codebook chunk, so its colour shows
        // which books the strip started from.
        EXPECT_EQ(st.px(0, 7)[0], flags ? 0 : 77);
    }
}

TEST(Cinepak, KeyFrames) {
    // Full here means the chunk kind that loads entries from 0 on without a mask. One entry is
    // enough to count; all 256 are not needed.
    const std::string full =
        chunk(0x2000, entry(1, 1, 1, 1, 0, 0)) + chunk(0x2200, entry(1, 1, 1, 1, 0, 0));
    // A flag word of 0 makes the block V1, and one index byte follows. The inter chunk below has
    // the same zero word, which there means that no block is coded.
    const std::string intra = chunk(0x3000, std::string(4, '\0') + std::string(1, '\0'));
    const std::string inter = chunk(0x3100, std::string(4, '\0'));
    struct Case {
        const char* name;
        std::string chunk;
        bool key;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"full codebooks and intra vectors",
         frame(1, 4, 8, {strip(4, full + intra), strip(4, full + intra)}), true},
        {"grey full codebooks, V1 vectors",
         frame(1, 4, 4,
               {strip(4, chunk(0x2400, "\1\1\1\1") + chunk(0x2600, "\1\1\1\1") +
                             chunk(0x3200, std::string(1, '\0')))}),
         true},
        {"an inter vector chunk", frame(1, 4, 8, {strip(4, full + intra), strip(4, full + inter)}),
         false},
        {"flag clear: later strips borrow",
         frame(0, 4, 8, {strip(4, full + intra), strip(4, intra)}), true},
        {"flag set: later strips need their own",
         frame(1, 4, 8, {strip(4, full + intra), strip(4, intra)}), false},
        {"first strip lacks a codebook",
         frame(0, 4, 4, {strip(4, chunk(0x2000, entry(1, 1, 1, 1, 0, 0)) + intra)}), false},
        {"partial codebook only",
         frame(0, 4, 4, {strip(4, chunk(0x2100, "") + chunk(0x2300, "") + intra)}), false},
        {"strip without vectors", frame(0, 4, 4, {strip(4, full)}), false},
        {"no strips", frame(0, 4, 4, {}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key(c.chunk), c.key);
    }
}

TEST(Cinepak, UnknownChunksArePassedOver) {
    State st;
    const std::string v1 = chunk(0x2200, entry(60, 60, 60, 60, 0, 0));
    // The first unknown chunk is 7 bytes long, so the next begins at an odd offset: chunks follow
    // each other without padding.
    ASSERT_TRUE(
        st.decode(frame(0, 4, 4,
                        {strip(4, chunk(0x1234, "xyz") + chunk(0x2001, entry(9, 9, 9, 9, 0, 0)) +
                                      v1 + chunk(0x3200, std::string(1, '\0')))})));
    EXPECT_EQ(st.px(0, 0)[0], 60);
}

// A seek in a file of 600 chunks: key frames by their data at `data_keys`, flagged as key
// frames in the index at `flagged`, empty chunks at `empty`; the rest are inter frames.
TEST(Cinepak, SeekStart) {
    const std::string full =
        chunk(0x2000, entry(1, 1, 1, 1, 0, 0)) + chunk(0x2200, entry(1, 1, 1, 1, 0, 0));
    const std::string key_chunk =
        frame(0, 4, 4, {strip(4, full + chunk(0x3000, std::string(5, '\0')))});
    const std::string inter_chunk = frame(0, 4, 4, {strip(4, chunk(0x3100, std::string(4, '\0')))});
    ASSERT_TRUE(key(key_chunk));
    ASSERT_FALSE(key(inter_chunk));
    struct Case {
        const char* name;
        std::vector<int> data_keys, flagged, empty;
        int64_t n, want;
        int unreadable = -1; // a chunk whose index entry points past the end of the file
    };
    // A search from 340 reads chunks 340 down to 100 and finds the key frame; from 341 it stops at
    // 101 and falls back on the flag at 50. In the last case it meets chunk 150 before it gets to
    // 100, so the flag decides again.
    const Case cases[] = {
        {"the chunk sought", {100}, {50}, {}, 100, 100},
        {"240 back", {100}, {50}, {}, 340, 100},
        {"241 back is not read: the index's flag", {100}, {50}, {}, 341, 50},
        {"a nearer key frame by data", {100, 300}, {50}, {}, 341, 300},
        {"from the first chunk", {0}, {}, {}, 240, 0},
        {"neither: 0", {}, {}, {}, 599, 0},
        {"a flag at 0 counts as 0", {}, {0}, {}, 10, 0},
        {"flags after n do not count", {}, {50, 400}, {}, 399, 50},
        {"empty chunks do not end the search", {100}, {}, {101, 102}, 102, 100},
        {"past the last chunk", {599}, {}, {}, 1000, 599},
        {"below 0", {0}, {}, {}, -5, 0},
        {"an unreadable chunk ends the search", {100}, {50}, {}, 200, 50, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> chunks(600, inter_chunk);
        std::vector<bool> flags(600, false);
        for (int i : c.data_keys) chunks[size_t(i)] = key_chunk;
        for (int i : c.flagged) flags[size_t(i)] = true;
        for (int i : c.empty) chunks[size_t(i)].clear();
        Bytes_Out format;
        // A 40-byte bitmap header: its own size, width 4, height 4, one plane, 24 bits, the
        // codec's code, and 20 zero bytes for the remaining fields.
        format.le32(40).le32(4).le32(4).le16(1).le16(24).str("cvid").zeros(20);
        const std::string file =
            media_test::avi_picture_file("cvid", format.b, 4, 4, chunks, flags);
        audio::Source src = audio::source_from_memory(file.data(), int64_t(file.size()));
        avi::Avi_File f;
        avi::open(f, src, base::heap_allocator());
        ASSERT_EQ(f.streams.len, 1);
        avi::Avi_Stream& st = f.streams.data[0];
        ASSERT_EQ(st.chunks.len, 600);
        // Changed in the parsed index after opening, so the file itself stays well formed and only
        // reading this chunk fails.
        if (c.unreadable >= 0) st.chunks.data[c.unreadable].offset = int64_t(file.size());
        base::Array<uint8_t> buf;
        EXPECT_EQ(cinepak::seek_start(f, st, c.n, buf), c.want);
        base::array_free(buf);
        avi::destroy(f);
        audio::source_destroy(src);
    }
}

} // namespace
