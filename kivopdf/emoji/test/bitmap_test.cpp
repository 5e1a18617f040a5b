// Bitmap emoji: strike choice, CBLC/CBDT and sbix look-ups (with dupe chains), picture decoding
// into linear premultiplied light, and the drawn size.
#include <gtest/gtest.h>

#include "kivopdf/emoji/test/emoji_fixture.h"

using namespace emoji;
using namespace emoji_test;

TEST(EmojiBitmap, StrikeChoice) {
    struct Case {
        std::vector<uint16_t> ppem;
        int64_t px;
        std::vector<int> order; // strikes in the order they are searched
    };
    static const Case cases[] = {
        {{20, 64, 136}, 48, {1, 2, 0}}, {{20, 64, 136}, 200, {2, 1, 0}},
        {{20, 64, 136}, 64, {1, 2, 0}}, {{20, 64, 136}, 10, {0, 1, 2}},
        {{64, 64}, 48, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.px);
        bool tried[64] = {};
        std::vector<int> got;
        for (int p; (p = strike_pick(c.ppem.data(), tried, int(c.ppem.size()), c.px)) >= 0;) {
            tried[p] = true;
            got.push_back(p);
        }
        EXPECT_EQ(got, c.order);
    }
}

// cbdt.ttf: e1 (glyph 1) in strikes 20 (red), 64 (green), 136 (blue); e2 (glyph 2) only in 136.
TEST(EmojiBitmap, CbdtGlyphs) {
    Open_Face f(fixture("cbdt.ttf"));
    ASSERT_TRUE(f.face);
    struct Case {
        uint16_t glyph;
        int64_t px;
        float strike;
    };
    for (Case c : {Case{1, 48, 64}, Case{1, 200, 136}, Case{1, 16, 20}, Case{2, 48, 136}}) {
        SCOPED_TRACE(testing::Message() << c.glyph << " at " << c.px);
        Emoji_Bitmap_Glyph g;
        ASSERT_TRUE(cbdt_glyph(*f.face, c.glyph, g, c.px));
        EXPECT_EQ(g.strike, c.strike);
        EXPECT_EQ(g.format, tag_png);
        EXPECT_EQ(g.bottom_origin, 0);
        int64_t w, h;
        picture_size(g, w, h);
        EXPECT_EQ(w, int64_t(c.strike));
        EXPECT_EQ(h, int64_t(c.strike));
    }
    // drawn at 48 pixels from the 64 strike: green, area-averaged to 48 x 48
    Emoji_Scratch s;
    Emoji_Picture p = cluster_render(*f.face, s, {1}, 48, 0, 0, 0);
    EXPECT_EQ(p.width, 48);
    EXPECT_EQ(p.height, 49) << "the canvas runs from the floor to the ceiling of the box";
    const uint8_t* mid = p.rgba.data() + 4 * (24 * 48 + 24);
    EXPECT_EQ(mid[0], 0);
    EXPECT_EQ(mid[1], 255);
    EXPECT_EQ(mid[3], 255);
    // 16 pixels from the 20 strike
    Emoji_Picture up = cluster_render(*f.face, s, {1}, 16, 0, 0, 0);
    EXPECT_EQ(up.width, 16);
}

// sbix.ttf: glyph 1 a 32 px picture, 2 -> 1, 3 -> 2 -> 1, 4 -> 3 -> 2 -> 1.
TEST(EmojiBitmap, SbixDupeChains) {
    Open_Face f(fixture("sbix.ttf"));
    ASSERT_TRUE(f.face);
    for (uint16_t glyph : {1, 2, 3}) {
        SCOPED_TRACE(glyph);
        Emoji_Bitmap_Glyph g;
        ASSERT_TRUE(cbdt_glyph(*f.face, glyph, g, 32));
        EXPECT_EQ(g.format, tag_png);
        EXPECT_EQ(g.bottom_origin, 1);
        EXPECT_EQ(g.strike, 32);
    }
    Emoji_Bitmap_Glyph g;
    EXPECT_FALSE(cbdt_glyph(*f.face, 4, g, 32)) << "a third redirection is not followed";
}

TEST(EmojiBitmap, PictureDecoding) {
    Open_Face f(fixture("cbdt.ttf"));
    ASSERT_TRUE(f.face);
    Emoji_Bitmap_Glyph g;
    ASSERT_TRUE(cbdt_glyph(*f.face, 2, g, 136)); // yellow at alpha 128
    Emoji_Bitmap b;
    ASSERT_EQ(picture_decode(g, b), 0);
    EXPECT_EQ(b.width, 136);
    EXPECT_NEAR(b.px[0][0], 128.0f / 255, 1e-4); // 255 x alpha 128/255
    EXPECT_NEAR(b.px[0][2], 0, 1e-6);
    EXPECT_NEAR(b.px[0][3], 128.0f / 255, 1e-6);
    // a header claiming 1025 pixels fails before decoding; an unknown tag fails
    std::vector<uint8_t> png(g.data, g.data + g.len);
    png[16] = 0, png[17] = 0, png[18] = 4, png[19] = 1; // width 1025
    Emoji_Bitmap_Glyph big = g;
    big.data = png.data();
    EXPECT_EQ(picture_decode(big, b), 9);
    EXPECT_EQ(b.width, 0);
    Emoji_Bitmap_Glyph tiff = g;
    tiff.format = 0x74696666;
    EXPECT_EQ(picture_decode(tiff, b), 9);
    Emoji_Bitmap_Glyph cut = g;
    cut.len = 30;
    EXPECT_EQ(picture_decode(cut, b), 9);
}
