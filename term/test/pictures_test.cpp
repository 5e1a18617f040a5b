// Inline pictures: the kitty graphics protocol (replies byte for byte, chunks, compression,
// puts and deletes), iTerm2 inline files and sixel strings, the store's reduction and budget,
// and placements moving, scrolling away and being erased with the text. Picture files are
// decoded by the picture library; a PNG shipped by Debian is one of the inputs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "image/image.h"
#include "term/session/picture_file.h"
#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

namespace {

std::unique_ptr<Terminal> pic_term(int64_t cols = 80, int64_t rows = 24, int64_t cw = 10,
                                   int64_t ch = 20, int64_t sb_lines = 100) {
    auto t = make_term(cols, rows, sb_lines);
    t->cell_px.w = cw;
    t->cell_px.h = ch;
    t->pictures.decoder = picture_file_decode;
    return t;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string apc(std::string_view keys, std::string_view payload = {}) {
    std::string s = "\033_G" + std::string(keys);
    if (!payload.empty()) s += ";" + base64(payload);
    return s + "\033\\";
}

std::string kitty_reply(std::string_view ids, std::string_view msg) {
    return "\033_G" + std::string(ids) + ";" + std::string(msg) + "\033\\";
}

std::string take_replies(Terminal& t) {
    std::string r = t.outbox.replies;
    t.outbox.replies.clear();
    return r;
}

// A PNG of w x h pixels from the picture library's writer.
std::string png(int64_t w, int64_t h) {
    std::vector<uint8_t> px((size_t)(w * h * 4), 0x80);
    image::Bytes_Result r = image::png_encode_rgba(px, w, h, base::heap_allocator());
    if (!r) return {};
    std::string out(reinterpret_cast<const char*>(r->data), (size_t)r->len);
    base::array_free(*r);
    return out;
}

std::string debian_logo() {
    std::ifstream f("/usr/share/pixmaps/debian-logo.png", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string zlib(std::string_view data) {
    uLongf n = compressBound(data.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
              data.size(), 9);
    out.resize(n);
    return out;
}

const Placement& last_placement(Terminal& t) {
    return t.pictures.placements[t.pictures.placements.len - 1];
}

} // namespace

TEST(Kitty, Replies) {
    const std::string six(6, '\x7f');
    const std::string bad_keys = "EINVAL:unknown keys";
    static const struct {
        std::string input;
        std::string replies;
        int64_t placements;
    } cases[] = {
        {apc("a=T,f=24,s=2,v=1,i=7", six), kitty_reply("i=7", "OK"), 1},
        {apc("a=T,f=24,s=2,v=1", six), "", 1},
        {apc("a=T,f=24,s=2,v=1,i=7,q=1", six), "", 1},
        {apc("a=T,f=7,s=2,v=1,i=7,q=1", six), kitty_reply("i=7", "EINVAL:unknown format"), 0},
        {apc("a=T,f=7,s=2,v=1,i=7,q=2", six), "", 0},
        // A picture known by its number alone is answered by that number: its id is the
        // terminal's own, never told.
        {apc("a=t,f=24,s=2,v=1,I=3", six), kitty_reply("I=3", "OK"), 0},
        {apc("a=T,f=24,s=2,v=1,I=13", six), kitty_reply("I=13", "OK"), 1},
        {apc("a=T,f=24,s=2,v=1,I=13,q=1", six), "", 1},
        {apc("a=t,f=24,s=2,v=1,I=3", six) + apc("a=p,I=3"),
         kitty_reply("I=3", "OK") + kitty_reply("I=3", "OK"), 1},
        // Both an id and a number: the picture is stored under the id and answered with both;
        // a put looks the id up.
        {apc("a=t,f=24,s=2,v=1,I=3,i=4", six), kitty_reply("i=4,I=3", "OK"), 0},
        {apc("a=T,f=24,s=2,v=1,I=3,i=4", six), kitty_reply("i=4,I=3", "OK"), 1},
        {apc("a=p,I=3,i=4"), kitty_reply("i=4,I=3", "ENOENT:no such image"), 0},
        {apc("a=t,f=24,s=2,v=1,I=3,i=4", six) + apc("a=p,i=4") + apc("a=p,I=3"),
         kitty_reply("i=4,I=3", "OK") + kitty_reply("i=4", "OK") + kitty_reply("I=3", "OK"), 2},
        {apc("a=q,f=24,s=2,v=1,i=1", six), kitty_reply("i=1", "OK"), 0},
        {apc("a=q,f=24,s=3,v=1,i=1", six),
         kitty_reply("i=1", "EINVAL:the size does not match the data, or is too large"), 0},
        {apc("a=T,f=24,s=2,v=1,i=7,t=f", six),
         kitty_reply("i=7", "EINVAL:only direct transmission (t=d) is supported"), 0},
        {apc("a=T,f=24,s=2,v=1,i=7,U=1", six),
         kitty_reply("i=7", "EINVAL:Unicode placeholders are not supported"), 0},
        {apc("a=T,f=24,s=2,v=1,i=7,o=x", six), kitty_reply("i=7", "EINVAL:unknown compression"), 0},
        {apc("a=T,f=24,s=0,v=1,i=7,o=z", six), kitty_reply("i=7", "EINVAL:bad size"), 0},
        {apc("a=T,f=24,s=2,v=1,i=7,o=z", six),
         kitty_reply("i=7", "EINVAL:the compressed data could not be read"), 0},
        {apc("a=T,f=24,s=2,v=1,i=7,o=z", zlib(six)), kitty_reply("i=7", "OK"), 1},
        {"\033_Ga=T,f=24,s=2,v=1,i=7;@@@@\033\\",
         kitty_reply("i=7", "EINVAL:the data is not base64, or too much of it"), 0},
        {apc("a=T,f=100,i=7", "not a picture"),
         kitty_reply("i=7", "EBADPNG:the picture could not be read"), 0},
        {apc("a=p,i=9"), kitty_reply("i=9", "ENOENT:no such image"), 0},
        {apc("a=p,I=9"), kitty_reply("I=9", "ENOENT:no such image"), 0},
        {apc("a=p,i=9,p=4"), kitty_reply("i=9,p=4", "ENOENT:no such image"), 0},
        {apc("a=Z,i=9"), kitty_reply("i=9", "EINVAL:unknown action"), 0},
        {apc("a=a,i=9"), kitty_reply("i=9", "OK"), 0},
        {apc("i=2,ab=1"), kitty_reply("i=2", bad_keys), 0},
        {apc("i=2,f=x"), kitty_reply("i=2", bad_keys), 0},
        {apc("i=2,a=pp"), kitty_reply("i=2", bad_keys), 0},
        {apc("i=2,f=4294967296"), kitty_reply("i=2", bad_keys), 0},
        {apc("i=2,a=p,k=5"), kitty_reply("i=2", "ENOENT:no such image"), 0},
        {apc("a=d,d=a,i=2"), "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.input.substr(0, 60)));
        auto t = pic_term();
        feed(*t, c.input);
        EXPECT_EQ(hex(take_replies(*t)), hex(c.replies));
        EXPECT_EQ(t->pictures.placements.len, c.placements);
    }
}

TEST(Kitty, TransmitPutAndPixels) {
    auto t = pic_term();
    // 2 x 1 pixels, 32-bit: the colour is premultiplied by alpha.
    feed(*t, apc("a=T,f=32,s=2,v=1,i=7", std::string("\xff\x00\x00\x80\x10\x20\x30\xff", 8)));
    ASSERT_EQ(t->pictures.placements.len, 1);
    const Placement& pl = last_placement(*t);
    EXPECT_EQ(pl.kind, Placement_Kind::Kitty);
    EXPECT_EQ(pl.image_id, 7u);
    EXPECT_EQ(pl.columns, 1);
    EXPECT_EQ(pl.rows, 1);
    const uint8_t* px = pl.picture->pixels;
    EXPECT_EQ(std::vector<int>(px, px + 8), (std::vector<int>{128, 0, 0, 128, 16, 32, 48, 255}));
    // The cursor stands just right of the picture on its last row.
    EXPECT_EQ(t->cursor.x, 1);
    EXPECT_EQ(t->cursor.y, 0);

    // A put with c=10 on a 100 x 50 picture with 10 x 20 cells: 10 columns, 3 rows, 100 x 50.
    std::string big(100 * 50 * 3, '\x40');
    feed(*t, "\r\n" + apc("a=t,f=24,s=100,v=50,i=8", big) + apc("a=p,i=8,c=10,C=1"));
    const Placement& p2 = last_placement(*t);
    EXPECT_EQ(p2.columns, 10);
    EXPECT_EQ(p2.rows, 3);
    EXPECT_EQ(p2.display_w, 100);
    EXPECT_EQ(p2.display_h, 50);
    EXPECT_EQ(t->cursor.y, 1); // C=1 leaves the cursor
    EXPECT_EQ(t->cursor.x, 0);
    // A source rectangle outside the picture.
    take_replies(*t);
    feed(*t, apc("a=p,i=8,x=100"));
    EXPECT_EQ(take_replies(*t),
              kitty_reply("i=8", "EINVAL:the part asked for is outside the image"));
    feed(*t, apc("a=p,i=8,x=10,y=5,w=20,h=5,X=3,Y=50"));
    EXPECT_EQ(take_replies(*t), kitty_reply("i=8", "OK"));
    const Placement& p3 = last_placement(*t);
    EXPECT_EQ(p3.source_x, 10);
    EXPECT_EQ(p3.source_w, 20);
    EXPECT_EQ(p3.offset_x, 3);
    EXPECT_EQ(p3.offset_y, 19);
    EXPECT_EQ(p3.columns, 3); // ceil((20 + 3) / 10)
    EXPECT_EQ(p3.rows, 3);    // ceil((5 + 50) / 20)
}

TEST(Kitty, ChunksAndLimits) {
    auto t = pic_term();
    std::string data = base64(std::string(12, '\x11')); // 2 x 2 pixels of 24 bits
    feed(*t, "\033_Ga=T,f=24,s=2,v=2,i=3,m=1;" + data.substr(0, 4) + "\033\\");
    feed(*t, "\033_Gm=1;" + data.substr(4, 8) + "\033\\");
    EXPECT_EQ(t->pictures.placements.len, 0);
    feed(*t, "\033_Gm=0;" + data.substr(12) + "\033\\");
    EXPECT_EQ(take_replies(*t), kitty_reply("i=3", "OK"));
    EXPECT_EQ(t->pictures.images.len, 1);
    EXPECT_EQ(t->pictures.placements.len, 1);
    // A middle chunk with bad Base64 ends the transfer with the error and no image.
    feed(*t, "\033_Ga=t,f=24,s=2,v=2,i=4,m=1;" + data.substr(0, 4) + "\033\\\033_Gm=1;%%%%\033\\");
    EXPECT_EQ(take_replies(*t),
              kitty_reply("i=4", "EINVAL:the data is not base64, or too much of it"));
    EXPECT_FALSE(t->pictures.chunk_pending);
    EXPECT_EQ(t->pictures.images.len, 1);
    // Compressed data that inflates past the expected size.
    std::string four_million(4000001, '\0');
    feed(*t, "\033_Ga=t,f=32,s=1000,v=1000,o=z,i=5;" + base64(zlib(four_million)) + "\033\\");
    EXPECT_EQ(take_replies(*t), kitty_reply("i=5", "EINVAL:the compressed data could not be read"));
    // A stream of chunks that never ends is dropped at the data limit, before decoding.
    base::Array<uint8_t> buf;
    ASSERT_TRUE(base::array_resize(buf, picture_data_max - 3));
    EXPECT_TRUE(b64_append(buf, "AAAA"));
    EXPECT_EQ(buf.len, picture_data_max);
    EXPECT_FALSE(b64_append(buf, "AA=="));
    EXPECT_FALSE(b64_append(buf, std::string(1 << 20, 'A')));
    EXPECT_EQ(buf.len, picture_data_max);
    base::array_free(buf);
}

TEST(Kitty, Base64) {
    static const struct {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"YWJj", true, "abc"},
        {"YW Jj\r\nZA==", true, "abcd"},
        {"-_8=", true, "\xfb\xff"},
        {"+/8", true, "\xfb\xff"},
        {"Y", false, ""},
        {"YW*j", false, ""},
    };
    for (const auto& c : cases) {
        base::Array<uint8_t> buf;
        EXPECT_EQ(b64_append(buf, c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::string((const char*)buf.data, (size_t)buf.len), c.bytes) << c.text;
        }
        base::array_free(buf);
    }
}

TEST(Kitty, ReplaceAndDelete) {
    auto t = pic_term();
    std::string px(12, '\x22');
    feed(*t, apc("a=T,f=24,s=2,v=2,i=5,q=2", px) + apc("a=p,i=5,q=2") +
                 apc("a=T,f=24,s=2,v=2,i=6,q=2", px));
    EXPECT_EQ(t->pictures.placements.len, 3);
    // Transmitting id 5 again removes every placement of the first image.
    feed(*t, apc("a=t,f=24,s=2,v=2,i=5,q=2", px));
    EXPECT_EQ(t->pictures.placements.len, 1);
    EXPECT_EQ(t->pictures.images.len, 2);
    feed(*t, apc("a=p,i=5,q=2") + apc("a=p,i=5,q=2"));
    EXPECT_EQ(t->pictures.placements.len, 3);
    // d=i removes the placements of image 5 and keeps the image; d=I frees it too.
    feed(*t, apc("a=d,d=i,i=5"));
    EXPECT_EQ(t->pictures.placements.len, 1);
    EXPECT_EQ(t->pictures.images.len, 2);
    feed(*t, apc("a=p,i=5,q=2") + apc("a=d,d=I,i=5"));
    EXPECT_EQ(t->pictures.placements.len, 1);
    EXPECT_EQ(t->pictures.images.len, 1);
    // Placements by position: p covers the cell at column x, row y counted from 1.
    feed(*t, "\033[5;10H" + apc("a=p,i=6,q=2"));
    EXPECT_EQ(t->pictures.placements.len, 2);
    feed(*t, apc("a=d,d=p,x=11,y=5"));
    EXPECT_EQ(t->pictures.placements.len, 2);
    feed(*t, apc("a=d,d=p,x=10,y=5"));
    EXPECT_EQ(t->pictures.placements.len, 1);
    // d=A removes every placement on screen and every image no placement shows.
    feed(*t, apc("a=d,d=A"));
    EXPECT_EQ(t->pictures.placements.len, 0);
    EXPECT_EQ(t->pictures.images.len, 0);
    EXPECT_EQ(take_replies(*t), "");
}

TEST(Kitty, PictureFilesThroughTheDecoder) {
    std::string logo = debian_logo();
    ASSERT_FALSE(logo.empty());
    image::Image_Result decoded =
        image::decode(std::span((const uint8_t*)logo.data(), logo.size()), base::heap_allocator());
    ASSERT_TRUE(decoded);
    image::Decoded_Image& want = *decoded;
    auto t = pic_term();
    feed(*t, apc("a=T,f=100,i=1", logo));
    EXPECT_EQ(take_replies(*t), kitty_reply("i=1", "OK"));
    ASSERT_EQ(t->pictures.placements.len, 1);
    const Picture& p = *last_placement(*t).picture;
    EXPECT_EQ(p.width, want.width);
    EXPECT_EQ(p.height, want.height);
    EXPECT_EQ(0, std::memcmp(p.pixels, want.pixels.data, (size_t)want.pixels.len));
    base::array_free(want.pixels);
    // Without a decoder no file decodes.
    auto u = pic_term();
    u->pictures.decoder = nullptr;
    feed(*u, apc("a=T,f=100,i=1", logo));
    EXPECT_EQ(take_replies(*u), kitty_reply("i=1", "EBADPNG:the picture could not be read"));
}

// Files larger than the protocols accept are refused on their header's size: no pixel memory is
// asked for, and the program gets the protocol's error.
TEST(Kitty, OversizedFilesRefusedBeforeDecoding) {
    struct Counting {
        size_t asked = 0;
    } count;
    base::Allocator counting{
        [](void* state, void* old, size_t old_size, size_t new_size, size_t align) -> void* {
            static_cast<Counting*>(state)->asked += new_size;
            return base::heap_allocator().resize(nullptr, old, old_size, new_size, align);
        },
        &count};
    struct Case {
        int64_t w, h;
        bool decoded;
    } cases[] = {
        {decoded_side_max, 1, true},
        {decoded_side_max + 1, 1, false},
        {1, decoded_side_max + 1, false},
        {8000, 5001, false}, // 40,008,000 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w * 100000 + c.h);
        std::string file = png(c.w, c.h);
        ASSERT_FALSE(file.empty());
        count.asked = 0;
        uint8_t* px = nullptr;
        int64_t w = 0, h = 0;
        bool ok =
            picture_file_decode({(const uint8_t*)file.data(), file.size()}, counting, &px, &w, &h);
        EXPECT_EQ(ok, c.decoded);
        if (ok) base::mem_free(counting, px, size_t(w * h * 4));
        else EXPECT_EQ(count.asked, 0u);
        auto t = pic_term();
        feed(*t, apc("a=T,f=100,i=3", file));
        EXPECT_EQ(take_replies(*t),
                  kitty_reply("i=3", c.decoded ? "OK" : "EBADPNG:the picture could not be read"));
    }
}

TEST(Iterm, InlineFiles) {
    std::string pic = png(200, 100);
    static const struct {
        std::string args;
        int64_t cols, cw, ch;
        int64_t w, h, columns, rows; // 0 columns: nothing shown
        int64_t pw = 200, ph = 100;  // the picture's size
    } cases[] = {
        {"inline=0", 80, 10, 20, 0, 0, 0, 0},
        {"name=eA==", 80, 10, 20, 0, 0, 0, 0},
        {"inline=1", 80, 10, 20, 200, 100, 20, 5},
        {"inline=1;width=50%", 80, 10, 20, 400, 200, 40, 10},
        {"inline=1;width=10;height=10", 80, 10, 20, 100, 50, 10, 3},
        {"inline=1;width=10;height=10;preserveAspectRatio=0", 80, 10, 20, 100, 200, 10, 10},
        {"inline=1;height=40px", 80, 10, 20, 80, 40, 8, 2},
        {"inline=1;width=bogus;height=auto", 80, 10, 20, 200, 100, 20, 5},
        // Wider than the terminal: scaled down to its width.
        {"inline=1", 10, 10, 20, 100, 50, 10, 3},
        {"inline=1;width=1px", 80, 10, 20, 1, 1, 1, 1},
        // Both given: the side that limits the scale keeps its size exactly.
        {"inline=1;width=23;height=100", 80, 10, 20, 230, 230, 23, 12, 7, 7},
        {"inline=1;width=100;height=23", 80, 20, 10, 230, 230, 12, 23, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto t = pic_term(c.cols, 24, c.cw, c.ch);
        std::string file = c.pw == 200 && c.ph == 100 ? pic : png(c.pw, c.ph);
        feed(*t, "\033]1337;File=" + c.args + ":" + base64(file) + "\a");
        if (c.columns == 0) {
            EXPECT_EQ(t->pictures.placements.len, 0);
            continue;
        }
        ASSERT_EQ(t->pictures.placements.len, 1);
        const Placement& pl = last_placement(*t);
        EXPECT_EQ(pl.kind, Placement_Kind::Iterm);
        EXPECT_EQ(pl.display_w, c.w);
        EXPECT_EQ(pl.display_h, c.h);
        EXPECT_EQ(pl.columns, c.columns);
        EXPECT_EQ(pl.rows, c.rows);
        EXPECT_EQ(t->cursor.y, c.rows); // below the picture, at its first column
        EXPECT_EQ(t->cursor.x, 0);
        EXPECT_EQ(t->outbox.replies, "");
    }
}

TEST(Iterm, MultipartAndBadData) {
    std::string logo = debian_logo();
    std::string b = base64(logo);
    auto t = pic_term();
    feed(*t, "\033]1337;MultipartFile=inline=1\a");
    for (size_t i = 0; i < b.size(); i += 400)
        feed(*t, "\033]1337;FilePart=" + b.substr(i, 400) + "\a");
    EXPECT_EQ(t->pictures.placements.len, 0);
    feed(*t, "\033]1337;FileEnd\a");
    ASSERT_EQ(t->pictures.placements.len, 1);
    EXPECT_FALSE(t->pictures.multipart_active);
    // A bad part abandons the transfer.
    feed(*t, "\033]1337;MultipartFile=inline=1\a\033]1337;FilePart=" + b.substr(0, 400) +
                 "\a\033]1337;FilePart=!!\a\033]1337;FileEnd\a");
    EXPECT_EQ(t->pictures.placements.len, 1);
    // Bad Base64, a file that does not decode, no colon: nothing.
    feed(*t, "\033]1337;File=inline=1:%%%\a\033]1337;File=inline=1:" + base64("junk") +
                 "\a\033]1337;File=inline=1\a");
    EXPECT_EQ(t->pictures.placements.len, 1);
}

TEST(Sixel, Pictures) {
    static const struct {
        std::string params, data;
        int64_t w, h;         // 0: nothing shown
        uint32_t first_pixel; // RGB of pixel (0, 0)
    } cases[] = {
        {"", "#1;2;100;0;0~", 1, 6, 0xFF0000},
        {"", "#1;2;100;0;0", 0, 0, 0},
        {"", "\"1;1;2000;2000#1;2;0;100;0~~~~~~~~~~", 10, 6, 0x00FF00},
        {"", "\"1;1;20;12~", 20, 12, 0x000000},
        {"", "\"1;1;20;12$--#2~", 20, 18, 0xFAF9F5},
        {"", "#1030~", 1, 6, 0xCCCC33},
        {"", "#1030;2;0;0;100!5~", 5, 6, 0x0000FF},
        {"", "#5;1;0;50;100~", 1, 6, 0x0000FF}, // hue 0 + 240: blue
        {"", "#5;1;120;50;100~", 1, 6, 0xFF0000},
        {"", "#5;1;0;50;0~", 1, 6, 0x808080},
        {"", "!0@", 1, 6, 0x000000},
        // A small string asking for a huge canvas does not get it.
        {"", "\"1;1;10000;4000~", 1, 6, 0x000000},
        {"", "\"1;1;10001;1~", 0, 0, 0},
        // Overdrawing without repeats is painted whole: the last colour wins.
        {"", "#1;2;100;0;0#2;2;0;100;0" + repeat("~$", 200) + "#2~", 1, 6, 0x00FF00},
        // Repeats that repaint the canvas over and over are refused once they spent the
        // painting allowed (four paints a pixel beyond six a byte): the green never comes.
        {"", "#1;2;100;0;0" + repeat("!4000~$", 2000) + "#2;2;0;100;0!4000~", 4000, 6, 0xFF0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 60));
        auto t = pic_term();
        feed(*t, "\033P" + c.params + "q" + c.data + "\033\\");
        if (c.w == 0) {
            EXPECT_EQ(t->pictures.placements.len, 0);
            continue;
        }
        ASSERT_EQ(t->pictures.placements.len, 1);
        const Placement& pl = last_placement(*t);
        EXPECT_EQ(pl.kind, Placement_Kind::Sixel);
        EXPECT_EQ(pl.picture->width, c.w);
        EXPECT_EQ(pl.picture->height, c.h);
        const uint8_t* px = pl.picture->pixels;
        EXPECT_EQ((uint32_t)(px[0] << 16 | px[1] << 8 | px[2]), c.first_pixel);
        EXPECT_EQ(px[3], 255);
    }
    // Transparent background; a 7-pixel-high picture on 20-pixel cells covers one row.
    auto t = pic_term();
    feed(*t, "\033P0;1q~-@\033\\");
    const Placement& pl = last_placement(*t);
    EXPECT_EQ(pl.picture->height, 12);
    EXPECT_EQ(pl.picture->pixels[7 * 4 + 3], 0); // row 7 was never painted
    EXPECT_EQ(pl.rows, 1);
    EXPECT_EQ(t->cursor.y, 1);
}

TEST(Pictures, StoreReducesLargePictures) {
    // The long side becomes 4096 exactly, the other side in proportion, rounded down; sizes
    // whose ratio is not exact in floating point (4237, 4430) included.
    struct Case {
        int64_t w, h, stored_w, stored_h;
    };
    for (const Case& c : {Case{10000, 100, 4096, 40}, Case{4237, 10, 4096, 9},
                          Case{100, 4430, 92, 4096}, Case{4097, 1, 4096, 1}}) {
        SCOPED_TRACE(c.w * 100000 + c.h);
        auto* px = base::mem_alloc_array<uint8_t>(base::Allocator{}, (size_t)(c.w * c.h * 4));
        for (int64_t i = 0; i < c.w * c.h; ++i) {
            px[i * 4] = (uint8_t)(i % 2 ? 200 : 100);
            px[i * 4 + 1] = px[i * 4 + 2] = 0;
            px[i * 4 + 3] = 255;
        }
        Picture* p = picture_make(px, c.w, c.h, base::Allocator{});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->width, c.stored_w);
        EXPECT_EQ(p->height, c.stored_h);
        EXPECT_EQ(p->source_width, c.w);
        EXPECT_EQ(p->source_height, c.h);
        if (c.w == 10000) {
            EXPECT_EQ(p->pixels[0], 150); // the box of columns 0-1 averaged
        }
        picture_release(p);
    }
}

TEST(Pictures, BudgetEvictsUnshownImagesThenOldestPlacements) {
    auto t = pic_term();
    // Pictures of 2048 x 2048 (16 MiB): 20 fit the 320 MiB budget.
    auto make = [&]() {
        auto* px = base::mem_alloc_array<uint8_t>(t->alloc, (size_t)2048 * 2048 * 4);
        return picture_make(px, 2048, 2048, t->alloc);
    };
    Placement templ;
    templ.columns = templ.rows = 1;
    std::vector<Picture*> placed;
    for (int i = 0; i < 19; ++i) {
        templ.picture = make();
        place_at_cursor(*t, templ, 0);
        placed.push_back(templ.picture);
        picture_release(templ.picture);
    }
    Kitty_Image im;
    im.id = 1;
    im.picture = make();
    ASSERT_TRUE(base::array_push(t->pictures.images, im));
    // The same picture in the table and a placement counts once.
    templ.picture = placed[3];
    place_at_cursor(*t, templ, 0);
    pics_make_room(*t, 0);
    EXPECT_EQ(t->pictures.bytes_in_use, 20ll * 2048 * 2048 * 4);
    // One more: the image no placement shows goes first.
    pics_make_room(*t, 2048ll * 2048 * 4);
    EXPECT_EQ(t->pictures.images.len, 0);
    EXPECT_EQ(t->pictures.placements.len, 20);
    // Two more: then the oldest placement.
    pics_make_room(*t, 2 * 2048ll * 2048 * 4);
    EXPECT_EQ(t->pictures.placements.len, 19);
    EXPECT_EQ(t->pictures.placements[0].picture, placed[1]);
    EXPECT_LE(t->pictures.bytes_in_use + 2 * 2048ll * 2048 * 4, picture_budget);
}

TEST(Pictures, PlacementsFollowTheText) {
    const std::string px(12, '\x22');
    const std::string pic = apc("a=T,f=24,s=2,v=2,i=5,q=2,c=1,r=3", px);
    // Rule 1 with 3 rows: the cursor ends two rows lower, just right of the picture; at the
    // bottom of the screen the text scrolls instead.
    auto t = pic_term(20, 4);
    feed(*t, "\033[2;5H" + pic);
    EXPECT_EQ(t->cursor.y, 3);
    EXPECT_EQ(t->cursor.x, 5);
    feed(*t, "\033[4;1H" + pic);
    EXPECT_EQ(t->cursor.y, 3);
    EXPECT_EQ(t->scrollback.next_line, 2);
    EXPECT_EQ(last_placement(*t).row, 3); // an absolute line: the scroll leaves it

    // Main-screen pictures scroll into the scroll-back and go when their lines are dropped.
    auto u = pic_term(20, 3, 10, 20, 2);
    feed(*u, pic);
    EXPECT_EQ(u->pictures.placements[0].row, 0);
    feed(*u, "\r\n\r\n\r\n");
    EXPECT_EQ(u->pictures.placements.len, 1);
    feed(*u, "\r\n\r\n\r\n");
    EXPECT_EQ(u->pictures.placements.len, 0);

    // Alternate-screen pictures go when the program leaves it.
    auto v = pic_term(20, 6);
    feed(*v, "\033[?1049h" + pic);
    EXPECT_TRUE(v->pictures.placements[0].alternate);
    feed(*v, "\033[?1049l");
    EXPECT_EQ(v->pictures.placements.len, 0);

    // Inserting lines moves pictures inside the region; one pushed out of it goes.
    auto w = pic_term(20, 6);
    feed(*w, "\033[3;1H" + pic + "\033[1;1H\033[2L");
    EXPECT_EQ(w->pictures.placements[0].row, 4);
    feed(*w, "\033[2L");
    EXPECT_EQ(w->pictures.placements.len, 0);

    // Erasing (a one-row picture on row 3): ED 2 removes all, ED 0 and 1 keep pictures on the
    // cursor's row, a selective erase removes none.
    static const struct {
        std::string erase;
        int64_t left;
    } erases[] = {{"\033[2J", 0},         {"\033[3;1H\033[0J", 1}, {"\033[2;1H\033[0J", 0},
                  {"\033[?2J", 1},        {"\033[3;1H\033[1J", 1}, {"\033[4;1H\033[1J", 0},
                  {"\033[3;1H\033[2K", 1}};
    for (const auto& e : erases) {
        auto x = pic_term(20, 6);
        feed(*x, "\033[3;1H" + apc("a=T,f=24,s=2,v=2,i=5,q=2,c=1,r=1", px) + e.erase);
        EXPECT_EQ(x->pictures.placements.len, e.left) << hex(e.erase);
    }

    // A full reset drops everything; REP after it repeats nothing.
    auto y = pic_term(20, 6);
    feed(*y, pic + "A\033c\033[5b");
    EXPECT_EQ(y->pictures.placements.len, 0);
    EXPECT_EQ(y->pictures.images.len, 0);
    EXPECT_EQ(screen(*y), "\n\n\n\n\n\n");
}
