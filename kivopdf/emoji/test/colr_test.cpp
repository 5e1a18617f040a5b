// COLR colour glyphs: version 0 against FreeType's own drawing (FT_LOAD_COLOR, through
// ft_colr.py), the foreground colour, a paint graph that leads back to itself, gradients,
// rotation, colour lines and composite modes.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kivopdf/emoji/test/emoji_fixture.h"

using namespace emoji;
using namespace emoji_test;

namespace {

// Glyphs by id, in the order make_fonts.py gives them.
Emoji_Picture render_glyph(const Emoji_Face& f, uint16_t glyph, int64_t px, uint8_t r = 0,
                           uint8_t g = 0, uint8_t b = 0) {
    Emoji_Scratch s;
    return cluster_render(f, s, {glyph}, px, r, g, b);
}

const uint8_t* at(const Emoji_Picture& p, int64_t x, int64_t y) {
    return p.rgba.data() + 4 * (y * p.width + x);
}

} // namespace

// colr0.ttf glyph ids: sq 1, ring 2, smile 3, fg 4, fg_layer 5, left 6, right 7, pair 8, past 9.
// FreeType's drawing of a code point of colr0.ttf, placed by its bearings.
struct Reference {
    int w = 0, h = 0, left = 0, top = 0;
    std::vector<uint8_t> rgba;
    int at(int64_t x, int64_t y, int c) const {
        int64_t fx = x - left, fy = top - y;
        if (fx < 0 || fy < 0 || fx >= w || fy >= h) return 0;
        return rgba[size_t(4 * (fy * w + fx) + c)];
    }
};
static Reference freetype_colr(uint32_t cp, int px) {
    char cmd[512];
    snprintf(cmd, sizeof cmd,
             "/usr/bin/python3 %s/kivopdf/emoji/test/ft_colr.py %s/kivopdf/emoji/test/fonts/"
             "colr0.ttf 0x%X %d",
             KIVO_SOURCE_DIR, KIVO_SOURCE_DIR, cp, px);
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd, "r"), pclose);
    Reference r;
    if (!p || fscanf(p.get(), "%d %d %d %d", &r.w, &r.h, &r.left, &r.top) != 4) return r;
    r.rgba.resize(size_t(r.w * r.h * 4));
    for (uint8_t& v : r.rgba) {
        unsigned x;
        if (fscanf(p.get(), "%2x", &x) != 1) return Reference{};
        v = uint8_t(x);
    }
    return r;
}

static int ours_at(const Emoji_Picture& p, int64_t x, int64_t y, int c) {
    int64_t ox = x - int64_t(p.bearing_x), oy = int64_t(p.bearing_y) - y;
    if (ox < 0 || oy < 0 || ox >= p.width || oy >= p.height) return 0;
    return at(p, ox, oy)[c];
}

TEST(EmojiColr, Version0MatchesFreeType) {
    Open_Face f(fixture("colr0.ttf"));
    ASSERT_TRUE(f.face);
    struct Case {
        uint16_t glyph;
        uint32_t cp;
        int worst, mean_x100; // largest channel difference; mean difference x 100
        int opaque;           // pixels at least this many fully covered
    };
    // Straight edges: within 2/255 everywhere. Curves are flattened to chords that stray at
    // most 0.15 px inside the curve, so their edge pixels may lose some coverage.
    for (Case c : {Case{8, 0x1F602, 2, 10, 900}, Case{10, 0x1F604, 40, 60, 450}}) {
        SCOPED_TRACE(c.glyph);
        Emoji_Picture ours = render_glyph(*f.face, c.glyph, 64);
        ASSERT_GT(ours.width, 0);
        Reference ft = freetype_colr(c.cp, 64);
        ASSERT_GT(ft.w, 0) << "python3-freetype is needed (scripts/deps)";
        int worst = 0, opaque = 0;
        int64_t total = 0, n = 0, wx = 0, wy = 0;
        for (int64_t y = -80; y < 80; ++y)
            for (int64_t x = -10; x < 80; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    int d = std::abs(ours_at(ours, x, y, ch) - ft.at(x, y, ch));
                    if (d > worst) worst = d, wx = x, wy = y;
                    total += d, ++n;
                    opaque += ch == 3 && ours_at(ours, x, y, 3) == 255;
                }
        EXPECT_LE(worst, c.worst) << "at (" << wx << ", " << wy << ")";
        EXPECT_LE(total * 100 / n, c.mean_x100);
        EXPECT_GT(opaque, c.opaque);
    }
}

TEST(EmojiColr, ForegroundAndPaletteEdges) {
    Open_Face f(fixture("colr0.ttf"));
    ASSERT_TRUE(f.face);
    Emoji_Picture fg = render_glyph(*f.face, 4, 32, 0, 200, 0);
    ASSERT_GT(fg.width, 0);
    EXPECT_TRUE(fg.foreground_used);
    const uint8_t* mid = at(fg, fg.width / 2, fg.height / 2);
    EXPECT_EQ(mid[0], 0);
    EXPECT_EQ(mid[1], 200);
    EXPECT_EQ(mid[3], 255);
    Emoji_Picture red = render_glyph(*f.face, 3, 32);
    EXPECT_FALSE(red.foreground_used);
    // palette index 3 == the palette's size paints nothing
    Emoji_Picture past = render_glyph(*f.face, 9, 32);
    for (size_t i = 3; i < past.rgba.size(); i += 4) ASSERT_EQ(past.rgba[i], 0);
}

// colr1.ttf glyph ids: sq 1, loop 2, grad 3, rot 4.
TEST(EmojiColr, Version1Paints) {
    Open_Face f(fixture("colr1.ttf"));
    ASSERT_TRUE(f.face);
    // a paint graph that refers back to itself draws its square once and stops
    Emoji_Picture loop = render_glyph(*f.face, 2, 32);
    ASSERT_GT(loop.width, 0);
    const uint8_t* c = at(loop, loop.width / 2, loop.height / 2);
    EXPECT_EQ(c[0], 255);
    EXPECT_EQ(c[3], 255);
    // linear gradient from red at the left to blue at the right
    Emoji_Picture g = render_glyph(*f.face, 3, 64);
    ASSERT_GT(g.width, 4);
    const uint8_t *l = at(g, 1, g.height / 2), *r = at(g, g.width - 2, g.height / 2);
    EXPECT_GT(l[0], 200);
    EXPECT_LT(l[2], 60);
    EXPECT_GT(r[2], 200);
    EXPECT_LT(r[0], 60);
    // a quarter turn about (500, 400) maps the square 100..900 x 0..800 onto itself: the same
    // 50 px picture (give or take a row of rounding), still filled at the centre
    Emoji_Picture rot = render_glyph(*f.face, 4, 64);
    EXPECT_NEAR(rot.width, 51, 1);
    EXPECT_NEAR(rot.height, 51, 1);
    EXPECT_EQ(at(rot, rot.width / 2, rot.height / 2)[0], 255);
}

TEST(EmojiColr, ColourLines) {
    auto stop = [](float o, float r) { return Emoji_Stop{o, Colour{r, 0, 0, 1}}; };
    std::vector<Emoji_Stop> line{stop(0.25f, 0.1f), stop(0.75f, 0.9f)};
    struct Case {
        uint8_t extend;
        float t, red;
    };
    static const Case cases[] = {
        {2, 1.25f, 0.1f}, {2, 1.75f, 0.9f}, {1, 1.25f, 0.1f}, {1, 1.75f, 0.1f},
        {0, -3.0f, 0.1f}, {0, 3.0f, 0.9f},  {0, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.extend) << " at " << c.t);
        EXPECT_NEAR(colour_at(line, c.extend, false, c.t)[0], c.red, 1e-5);
    }
    // two stops at one offset make a hard edge; the later one colours the shared offset
    std::vector<Emoji_Stop> hard{stop(0, 0.1f), stop(0.5f, 0.2f), stop(0.5f, 0.8f), stop(1, 0.9f)};
    EXPECT_NEAR(colour_at(hard, 0, false, 0.5f)[0], 0.8f, 1e-5);
    EXPECT_NEAR(colour_at(hard, 0, false, 0.49999f)[0], 0.2f, 1e-3);
    EXPECT_EQ(colour_at(line, 0, false, NAN)[3], 0);
}

TEST(EmojiColr, CompositeModes) {
    Emoji_Scratch s;
    scratch_begin(s, 1, 1);
    struct Case {
        uint8_t mode;
        float src, dst, want;
    };
    static const Case cases[] = {
        {13, 0.5f, 0.5f, 0.75f}, // screen
        {23, 0.5f, 0.5f, 0.25f}, // multiply
        {12, 0.8f, 0.7f, 1.0f},  // plus never exceeds 1
        {3, 0.5f, 0.25f, 0.5f},  // source over an opaque source
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        scratch_begin(s, 1, 1);
        Emoji_Layer* back = layer_push(s);
        Emoji_Layer* src = layer_push(s);
        back->px[0] = {c.dst, c.dst, c.dst, 1};
        back->dirty = {0, 0, 1, 1};
        src->px[0] = {c.src, c.src, c.src, 1};
        src->dirty = {0, 0, 1, 1};
        composite(*src, *back, c.mode, 1);
        EXPECT_NEAR(back->px[0][0], c.want, 1e-5);
    }
    scratch_begin(s, 1, 1);
    Emoji_Layer* back = layer_push(s);
    Emoji_Layer* src = layer_push(s);
    back->px[0] = {1, 1, 1, 1};
    back->dirty = {0, 0, 1, 1};
    composite(*src, *back, 30, 1); // an unknown mode acts as clear
    EXPECT_EQ(back->px[0][3], 0);
    EXPECT_TRUE(box_empty(back->dirty));
}
