// Opening colour-emoji fonts: the five refusal messages from fixture fonts, collections, the
// units-per-em range, the character map and outlines. Fixtures: kivopdf/emoji/test/fonts/
// (made by kivopdf/emoji/test/make_fonts.py).
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "kivopdf/emoji/test/emoji_fixture.h"

using namespace emoji;
using namespace emoji_test;

TEST(EmojiFace, OpensOrGivesItsMessage) {
    struct Case {
        const char* file;
        int error; // -1: opens
        uint8_t formats;
        const char* message;
    };
    static const Case cases[] = {
        {"colr0.ttf", -1, colr_v0, ""},
        {"colr1.ttf", -1, colr_v1, ""},
        {"cbdt.ttf", -1, cbdt, ""},
        {"sbix.ttf", -1, sbix, ""},
        {"not_opentype.bin", int(Open_Error::Not_Opentype), 0,
         "The emoji font file is not an OpenType font, or it is damaged."},
        {"colr0.woff", int(Open_Error::Woff), 0,
         "The emoji font is packed as WOFF or WOFF2, which KivoPDF does not read for emoji."},
        {"upem15.ttf", int(Open_Error::Damaged), 0,
         "The emoji font is damaged: a table it needs is missing or cut short."},
        {"plain.ttf", int(Open_Error::No_Colour), 0,
         "The font has no colour emoji tables (COLR, CBDT or sbix)."},
        {"cff_colr.otf", int(Open_Error::Cff), 0,
         "The emoji font draws its shapes with CFF outlines, which KivoPDF does not read for "
         "colour emoji."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        auto r = face_open(bytes.data(), int64_t(bytes.size()));
        if (c.error < 0) {
            ASSERT_TRUE(r.has_value()) << open_error_text(r.error());
            EXPECT_EQ((*r)->formats, c.formats);
            EXPECT_EQ((*r)->family, "Fixture Emoji");
            face_close(*r);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(int(r.error()), c.error);
            EXPECT_STREQ(open_error_text(r.error()), c.message);
        }
    }
}

TEST(EmojiFace, CollectionsAndUnitsPerEm) {
    std::vector<uint8_t> sfnt = fixture("colr0.ttf");
    struct Case {
        uint32_t fonts;
        bool opens;
    };
    for (Case c : {Case{1, true}, Case{4096, true}, Case{0, false}, Case{4097, false}}) {
        SCOPED_TRACE(c.fonts);
        Open_Face f(as_collection(sfnt, c.fonts));
        EXPECT_EQ(f.face != nullptr, c.opens);
        if (f.face) { EXPECT_EQ(f.face->font_offset, 16); }
    }
    int64_t head = table_offset(sfnt, "head");
    ASSERT_GT(head, 0);
    for (auto [upem, opens] : {std::pair{16, true}, {16384, true}, {15, false}, {16385, false}}) {
        SCOPED_TRACE(upem);
        std::vector<uint8_t> b = sfnt;
        base::store_be16(b.data() + head + 18, uint16_t(upem));
        auto r = face_open(b.data(), int64_t(b.size()));
        EXPECT_EQ(r.has_value(), opens);
        if (r) {
            face_close(*r);
        } else {
            EXPECT_EQ(r.error(), Open_Error::Damaged);
        }
    }
    // a table record running past the end leaves the table absent: head is required
    std::vector<uint8_t> b = sfnt;
    int n = base::load_be16(b.data() + 4);
    for (int i = 0; i < n; ++i)
        if (std::memcmp(b.data() + 12 + 16 * i, "head", 4) == 0)
            base::store_be32(b.data() + 12 + 16 * i + 12, uint32_t(b.size()));
    auto r = face_open(b.data(), int64_t(b.size()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Open_Error::Damaged);
}

TEST(EmojiFace, CharacterMapAndOutlines) {
    Open_Face f(fixture("colr0.ttf"));
    ASSERT_TRUE(f.face);
    EXPECT_EQ(f.face->cmap_format, 12) << "format 12 is preferred to format 4";
    EXPECT_EQ(cmap_lookup(*f.face, 0x1F600), 3);
    EXPECT_EQ(cmap_lookup(*f.face, 0x1F5FF), 0);
    Open_Face noto(read_file(noto_color_emoji()));
    if (noto.face) {
        EXPECT_EQ(noto.face->cmap_format, 12);
        EXPECT_NE(cmap_lookup(*noto.face, 0x1F600), 0);
        EXPECT_EQ(cmap_lookup(*noto.face, 0x41), 0);
    }
    // glyph 1 "sq": one contour of four on-curve points; glyph 2 "ring": four off-curve points
    Emoji_Outline o;
    ASSERT_TRUE(simple_glyph(*f.face, 1, Emoji_Affine{}, o, 0));
    ASSERT_EQ(o.points.size(), 4u);
    EXPECT_EQ(o.ends, std::vector<int64_t>{4});
    ASSERT_TRUE(simple_glyph(*f.face, 2, Emoji_Affine{2, 0, 0, 2, 10, 0}, o, 0));
    ASSERT_EQ(o.points.size(), 8u);
    EXPECT_EQ(o.ends, (std::vector<int64_t>{4, 8}));
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(o.on_curve[i], 0);
    EXPECT_FLOAT_EQ(o.points[4][0], 2 * 800 + 10); // (cx + r, cy) scaled and moved
    EXPECT_FALSE(simple_glyph(*f.face, 999, Emoji_Affine{}, o, 0));
    EXPECT_FALSE(simple_glyph(*f.face, 1, Emoji_Affine{}, o, 9)) << "past the depth limit";
}

TEST(EmojiFace, BadEndPointsLeaveTheOutlineAsItWas) {
    std::vector<uint8_t> b = fixture("colr0.ttf");
    Open_Face probe(b);
    ASSERT_TRUE(probe.face);
    Glyph_Range r = glyph_range(*probe.face, 1);
    ASSERT_TRUE(r.found);
    // make "sq" two contours whose end points do not increase: endPts (3, 2) would need the
    // header count 2, so write count 2 and endPts 3, 2 over the first bytes of the glyph
    std::vector<uint8_t> bad = b;
    base::store_be16(bad.data() + r.start, 2);
    base::store_be16(bad.data() + r.start + 10, 3);
    base::store_be16(bad.data() + r.start + 12, 2);
    Open_Face f(bad);
    ASSERT_TRUE(f.face);
    Emoji_Outline o;
    ASSERT_TRUE(simple_glyph(*f.face, 2, Emoji_Affine{}, o, 0));
    Emoji_Outline before = o;
    EXPECT_FALSE(simple_glyph(*f.face, 1, Emoji_Affine{}, o, 0));
    EXPECT_EQ(o.points, before.points);
    EXPECT_EQ(o.on_curve, before.on_curve);
    EXPECT_EQ(o.ends, before.ends);
}

TEST(EmojiFace, NameStrings) {
    // a name table of (3,1,0x0407) "De" and, optionally, (3,1,0x0409) "En" for ID 1
    auto table = [](bool english, bool surrogate) {
        std::vector<uint8_t> t(6 + 12 * 2 + 8);
        int n = english ? 2 : 1;
        base::store_be16(t.data() + 2, uint16_t(n));
        base::store_be16(t.data() + 4, uint16_t(6 + 12 * n));
        auto rec = [&](int i, uint16_t lang, uint16_t off) {
            uint8_t* r = t.data() + 6 + 12 * i;
            base::store_be16(r, 3), base::store_be16(r + 2, 1), base::store_be16(r + 4, lang);
            base::store_be16(r + 6, 1), base::store_be16(r + 8, 4), base::store_be16(r + 10, off);
        };
        rec(0, 0x0407, 0);
        if (english) rec(1, 0x0409, 4);
        uint8_t* s = t.data() + 6 + 12 * n;
        const uint8_t de[4] = {0, 'D', 0, 'e'}, en[4] = {0, 'E', 0, 'n'},
                      sur[4] = {0xD8, 0x3D, 0xDE, 0x00};
        std::memcpy(s, surrogate ? sur : de, 4);
        if (english) std::memcpy(s + 4, en, 4);
        t.resize(6 + 12 * n + 4 * n);
        return t;
    };
    auto name = [](const std::vector<uint8_t>& t) {
        return name_string(t.data(), int64_t(t.size()), 0, int64_t(t.size()), 1);
    };
    EXPECT_EQ(name(table(false, false)), "De");
    EXPECT_EQ(name(table(true, false)), "En");
    EXPECT_EQ(name(table(false, true)), "??");
}
