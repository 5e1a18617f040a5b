// MS-RLE (BI_RLE8): ImageMagick's run-length pictures decoded as ffmpeg decodes them, alone and
// as the chunks of an AVI file (with delta frames drawn over them) that ffmpeg's msrle decoder
// plays; the format's palette rules, the coding's rules on hand-made chunks, and where a seek in
// an AVI file starts decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "media/msrle/msrle.h"
#include "media/test/avi_chunks.h"
#include "media/test/md5.h"
#include "media/test/media_test.h"

namespace {

using media_test::Bytes_Out;

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct State {
    msrle::Msrle_State s{};
    State() = default;
    State(const State&) = delete;
    ~State() { msrle::destroy(s); }
    void init(const std::string& format, int64_t w, int64_t h) {
        msrle::init(s, bytes(format), w, h, base::heap_allocator());
    }
    bool decode(const std::string& chunk) { return msrle::decode(s, bytes(chunk)); }
    std::string rgba_md5() const {
        auto px = msrle::to_rgba(s, base::heap_allocator());
        std::string md5 = media_test::md5_hex(px->data, size_t(px->len));
        base::array_free(*px);
        return md5;
    }
    std::vector<int> row(int64_t y) const { // top to bottom
        return std::vector<int>(s.frame + y * s.width, s.frame + (y + 1) * s.width);
    }
};

// A BMP file's format (header and palette), size and pixel data.
struct Bmp {
    std::string format, pixels;
    int64_t width = 0, height = 0;
};
Bmp read_bmp(const std::string& file) {
    Bmp b;
    if (file.size() < 54) return b;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
    const uint32_t offset = base::load_le32(p + 10);
    b.width = int32_t(base::load_le32(p + 18));
    b.height = int32_t(base::load_le32(p + 22));
    b.format = file.substr(14, offset - 14);
    b.pixels = file.substr(offset);
    return b;
}

const char* const pictures[] = {"msrle-a.bmp", "msrle-b.bmp", "msrle-c.bmp", "msrle-noise.bmp",
                                "msrle-bars.bmp"};

TEST(Msrle, PicturesMatchFfmpeg) {
    for (const char* name : pictures) {
        SCOPED_TRACE(name);
        const std::string path = media_test::fixture(name);
        const Bmp bmp = read_bmp(media_test::read_file(path));
        ASSERT_GT(bmp.width, 0);
        const std::vector<std::string> want = media_test::ffmpeg_frame_md5s(path, "rgba");
        ASSERT_EQ(want.size(), 1u);
        State st;
        st.init(bmp.format, bmp.width, bmp.height);
        ASSERT_TRUE(st.s.ready);
        ASSERT_TRUE(st.decode(bmp.pixels));
        EXPECT_EQ(st.rgba_md5(), want[0]);
    }
    // Where we differ on purpose: a run past the right edge breaks the coding, and the chunk is
    // refused (ffmpeg clips it); ImageMagick writes one on every line of an odd-width picture.
    const Bmp odd = read_bmp(media_test::read_file(media_test::fixture("msrle-odd-width.bmp")));
    ASSERT_EQ(odd.width, 61);
    State st;
    st.init(odd.format, odd.width, odd.height);
    EXPECT_FALSE(st.decode(odd.pixels));
}

// Chunks as pairs of bytes.
std::string pairs(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += char(uint8_t(v));
    return s;
}

TEST(Msrle, AviStreamMatchesFfmpegFrameForFrame) {
    // Three full pictures of one size, each followed by a delta chunk drawing a few runs over it.
    std::vector<std::string> chunks;
    std::string format;
    int64_t w = 0, h = 0;
    for (const char* name : {"msrle-a.bmp", "msrle-b.bmp", "msrle-c.bmp"}) {
        const Bmp bmp = read_bmp(media_test::read_file(media_test::fixture(name)));
        ASSERT_GT(bmp.width, 0);
        if (format.empty()) format = bmp.format, w = bmp.width, h = bmp.height;
        chunks.push_back(bmp.pixels);
        // Skip 3 lines and 5 pixels, a run of 9, a literal run of 3 (padded), the next line,
        // a skip to the right, a run, the end of the bitmap.
        chunks.push_back(
            pairs({0, 2, 5, 3, 9, 17, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 40, 0, 4, 60, 0, 1}));
    }
    chunks.push_back(""); // a dropped frame repeats the last picture
    const std::string avi = media_test::avi_picture_file("\0\0\0\0", format, w, h, chunks);
    char path[] = "/tmp/msrle_test_XXXXXX.avi";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, avi.data(), avi.size()), ssize_t(avi.size()));
    close(fd);
    const std::vector<std::string> want = media_test::ffmpeg_frame_md5s(path, "rgba");
    // The stream as the AVI reader gives it: its format and size set the decoder up.
    media_test::Avi_Video v = media_test::avi_video(path);
    unlink(path);
    ASSERT_TRUE(v.found);
    ASSERT_EQ(v.chunks, chunks);
    State st;
    msrle::init(st.s, v.with_format(), base::heap_allocator());
    EXPECT_EQ(st.s.width, w);
    EXPECT_EQ(st.s.height, h);
    std::vector<std::string> got;
    for (const std::string& c : v.chunks)
        if (st.decode(c)) got.push_back(st.rgba_md5());
    // ffmpeg leaves the empty chunk out.
    ASSERT_EQ(got.size(), chunks.size());
    got.pop_back();
    EXPECT_EQ(got, want);
}

// A format of the 40-byte header with biClrUsed and the given palette bytes.
std::string format_of(uint32_t colours_used, const std::string& palette, uint32_t size = 40) {
    Bytes_Out o;
    o.le32(size).le32(4).le32(2).le16(1).le16(8).le32(1).le32(0).le32(0).le32(0);
    o.le32(colours_used).le32(0);
    return o.b + std::string(size_t(size - 40), '\0') + palette;
}
std::string grey_palette(int n) {
    std::string p;
    for (int i = 0; i < n; ++i) p += std::string(3, char(i)) + '\0';
    return p;
}

TEST(Msrle, FormatRules) {
    struct Case {
        const char* name;
        std::string format;
        int64_t w, h;
        bool ready;
        int colours; // palette entries given (the rest black)
    };
    const Case cases[] = {
        {"biClrUsed 0, 1024 palette bytes: 256 colours", format_of(0, grey_palette(256)), 4, 2,
         true, 256},
        {"biClrUsed 16: 16 colours", format_of(16, grey_palette(256)), 4, 2, true, 16},
        {"fewer palette bytes than colours", format_of(0, grey_palette(10)), 4, 2, true, 10},
        {"larger header, palette after it", format_of(0, grey_palette(20), 44), 4, 2, true, 20},
        {"39 bytes", format_of(0, "").substr(0, 39), 4, 2, false, 0},
        {"header size 39", format_of(0, "", 40).replace(0, 1, "\x27"), 4, 2, false, 0},
        {"header size past the format", format_of(0, "").replace(0, 1, "\x30"), 4, 2, false, 0},
        {"width 0", format_of(0, grey_palette(2)), 0, 2, false, 0},
        {"over 16 Mi pixels", format_of(0, grey_palette(2)), 4097, 4096, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State st;
        st.init(c.format, c.w, c.h);
        EXPECT_EQ(st.s.ready, c.ready);
        if (!c.ready) {
            EXPECT_FALSE(st.decode(pairs({1, 1})));
            continue;
        }
        for (int i = 1; i < 256; ++i)
            ASSERT_EQ(st.s.palette[i][0], i < c.colours ? i : 0) << "entry " << i;
    }
}

TEST(Msrle, Coding) {
    struct Case {
        const char* name;
        std::string chunk;
        bool picture;
        std::vector<int> top, bottom; // the 4 × 2 frame after it (indices), when a picture
    };
    const std::vector<int> zero = {0, 0, 0, 0};
    const Case cases[] = {
        {"runs and an end of line", pairs({3, 7, 0, 0, 2, 9}), true, {9, 9, 0, 0}, {7, 7, 7, 0}},
        {"a run past the right edge drops the chunk", pairs({3, 1, 2, 5}), false, {}, {}},
        {"a literal run of 3 and its padding byte",
         pairs({0, 3, 4, 5, 6, 99, 1, 8}),
         true,
         zero,
         {4, 5, 6, 8}},
        {"a literal run of 4, no padding",
         pairs({0, 4, 1, 2, 3, 4, 0, 0, 1, 9}),
         true,
         {9, 0, 0, 0},
         {1, 2, 3, 4}},
        {"a literal run past the chunk", pairs({0, 4, 1, 2}), false, {}, {}},
        {"a literal run past the right edge", pairs({1, 1, 0, 4, 1, 2, 3, 4}), false, {}, {}},
        {"delta right and up", pairs({0, 2, 2, 1, 1, 5}), true, {0, 0, 5, 0}, zero},
        {"delta to the top edge, then a run there fails", pairs({0, 2, 0, 2, 1, 5}), false, {}, {}},
        {"delta past the right edge", pairs({0, 2, 5, 0}), false, {}, {}},
        {"delta cut short", pairs({0, 2, 1}), false, {}, {}},
        {"end of bitmap stops reading", pairs({1, 3, 0, 1, 4, 4}), true, zero, {3, 0, 0, 0}},
        {"a run after the last line", pairs({0, 0, 0, 0, 1, 1}), false, {}, {}},
        {"an odd byte at the end is ignored", pairs({2, 6, 0}), true, zero, {6, 6, 0, 0}},
        {"0 bytes repeat the picture", "", true, zero, zero},
        {"1 byte repeats the picture", pairs({3}), true, zero, zero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State st;
        st.init(format_of(0, grey_palette(256)), 4, 2);
        ASSERT_TRUE(st.s.ready);
        EXPECT_EQ(st.decode(c.chunk), c.picture);
        if (c.picture) {
            EXPECT_EQ(st.row(0), c.top);
            EXPECT_EQ(st.row(1), c.bottom);
        } else {
            // A failing chunk leaves the frame as it was.
            EXPECT_EQ(st.row(0), zero);
            EXPECT_EQ(st.row(1), zero);
        }
    }
}

TEST(Msrle, FramesBuildOnEachOtherAndPixelsUseThePalette) {
    State st;
    std::string palette = grey_palette(256);
    palette.replace(4 * 7, 3, "\x30\x20\x10"); // index 7: B, G, R
    st.init(format_of(0, palette), 4, 2);
    ASSERT_TRUE(st.decode(pairs({4, 7, 0, 0, 4, 1})));
    ASSERT_TRUE(st.decode(pairs({0, 2, 1, 1, 2, 7})));
    EXPECT_EQ(st.row(0), (std::vector<int>{1, 7, 7, 1}));
    EXPECT_EQ(st.row(1), (std::vector<int>{7, 7, 7, 7}));
    auto px = msrle::to_rgba(st.s, base::heap_allocator());
    ASSERT_TRUE(px);
    ASSERT_EQ(px->len, 32);
    EXPECT_EQ(px->data[4], 0x10); // (1, 0): R, G, B of index 7
    EXPECT_EQ(px->data[5], 0x20);
    EXPECT_EQ(px->data[6], 0x30);
    EXPECT_EQ(px->data[7], 255);
    EXPECT_EQ(px->data[0], 1);
    base::array_free(*px);
}

// A seek in a file of 1,100 chunks flagged as key frames in the index at `flagged`.
TEST(Msrle, SeekStart) {
    struct Case {
        const char* name;
        std::vector<int> flagged;
        int64_t n, want;
    };
    const Case cases[] = {
        {"the chunk sought", {600}, 600, 600},
        {"300 back", {600}, 900, 600},
        {"301 back is not looked at: n itself", {600}, 1000, 1000},
        {"the nearest of two", {600, 800}, 1000, 800},
        {"flags after n do not count", {600, 950}, 900, 600},
        {"none in the first 301: 0", {}, 300, 0},
        {"a flag at 0 from 300", {0}, 300, 0},
        {"a flag at 0 is out of reach from 301", {0}, 301, 301},
        {"past the last chunk", {1099}, 5000, 1099},
        {"below 0", {}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> flags(1100, false);
        for (int i : c.flagged) flags[size_t(i)] = true;
        const std::string file =
            media_test::avi_picture_file("\0\0\0\0", format_of(0, grey_palette(2)), 4, 2,
                                         std::vector<std::string>(1100, pairs({0, 1})), flags);
        audio::Source src = audio::source_from_memory(file.data(), int64_t(file.size()));
        avi::Avi_File f;
        avi::open(f, src, base::heap_allocator());
        ASSERT_EQ(f.streams.len, 1);
        ASSERT_EQ(f.streams.data[0].chunks.len, 1100);
        EXPECT_EQ(msrle::seek_start(f.streams.data[0], c.n), c.want);
        avi::destroy(f);
        audio::source_destroy(src);
    }
}

} // namespace
