// Pictures in the drawing pass of a real terminal fed kitty graphics commands: where a placement
// lands (cells, offsets, a changed text size, a source rectangle of a reduced picture), the
// three layers by z order among backgrounds and glyphs, at most two new textures per pass, and
// the ageing that retires unused textures and lets go of their pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "render/soft/renderer.h"
#include "render/ui/recorder.h"
#include "term/draw/pass.h"
#include "term/draw/pictures.h"
#include "term/draw/test/draw_fixture.h"

namespace {

using termdraw::Term_View;

// A kitty command that transmits a w x h RGBA picture of one colour and places it at the cursor.
std::string kitty_picture(int id, int w, int h, int z, uint32_t rgba) {
    std::vector<uint8_t> px;
    for (int i = 0; i < w * h; ++i)
        for (int k = 0; k < 4; ++k) px.push_back(uint8_t(rgba >> (24 - 8 * k)));
    return "\x1b_Ga=T,f=32,q=2,s=" + std::to_string(w) + ",v=" + std::to_string(h) +
           ",i=" + std::to_string(id) + ",z=" + std::to_string(z) + ";" +
           base::base64_encode(std::string_view((const char*)px.data(), px.size())) + "\x1b\\";
}

// A screen of 40 x 10 whose pictures get textures from a renderer without a drawing thread.
struct Split : drawtest::Split {
    render::Renderer r;

    Split() : drawtest::Split(40, 10, 0, true) { place.renderer = &r; }
    ~Split() {
        termdraw::pictures_textures_drop(r);
        render::renderer_destroy(r);
    }
    int64_t images() const {
        int64_t n = 0;
        for (const render::UI_Cmd& c : out.cmds) n += c.texture != nullptr;
        return n;
    }
};

} // namespace

TEST(ViewPictures, Rectangles) {
    term::Picture pic;
    pic.width = pic.height = 100;
    pic.source_width = pic.source_height = 200; // stored at half its size
    struct Case {
        term::Snapshot_Picture p;
        float cell_w, cell_h;
        termdraw::Picture_Rect want;
    } cases[] = {
        // Three cells across and two down from column 2 of row 1, placed with 10 x 20 cells.
        {{&pic, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 0},
         10,
         20,
         {20, 20, 50, 60, 0, 0, 1, 1}},
        // Offsets and a drawn size in pixels, then the same at a text size twice as large.
        {{&pic, 0, 1, 1, 1, 0, 0, 0, 0, 3, 4, 16, 12, 10, 20, 0},
         10,
         20,
         {13, 4, 29, 16, 0, 0, 1, 1}},
        {{&pic, 0, 1, 1, 1, 0, 0, 0, 0, 3, 4, 16, 12, 10, 20, 0},
         20,
         40,
         {26, 8, 58, 32, 0, 0, 1, 1}},
        // The right half of the source: the stored picture's right half.
        {{&pic, 0, 0, 1, 1, 100, 0, 100, 200, 0, 0, 0, 0, 10, 20, 0},
         10,
         20,
         {0, 0, 10, 20, 0.5f, 0, 1, 1}},
        // Partly above the view.
        {{&pic, -1, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 0},
         10,
         20,
         {0, -20, 10, 20, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        termdraw::Picture_Rect r = termdraw::picture_rect(c.p, c.cell_w, c.cell_h);
        EXPECT_FLOAT_EQ(r.x0, c.want.x0);
        EXPECT_FLOAT_EQ(r.y0, c.want.y0);
        EXPECT_FLOAT_EQ(r.x1, c.want.x1);
        EXPECT_FLOAT_EQ(r.y1, c.want.y1);
        EXPECT_FLOAT_EQ(r.u0, c.want.u0);
        EXPECT_FLOAT_EQ(r.v0, c.want.v0);
        EXPECT_FLOAT_EQ(r.u1, c.want.u1);
        EXPECT_FLOAT_EQ(r.v1, c.want.v1);
    }
}

// Below the backgrounds, between backgrounds and glyphs, over the glyphs: kitty's z order.
TEST(ViewPictures, LayersByZ) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split sp;
    sp.feed("\x1b[41mbackground\x1b[0m and text\r\n");
    sp.feed(kitty_picture(1, 2, 2, -1073741825, 0xFF0000FF) + "\r\n");
    sp.feed(kitty_picture(2, 2, 2, -5, 0x00FF00FF) + "\r\n");
    sp.feed(kitty_picture(3, 2, 2, 7, 0x0000FFFF) + "\x1b[?25l"); // no cursor in the way
    ASSERT_EQ(sp.snap.pictures.size(), 3u);
    sp.draw();
    sp.draw();               // the third texture comes on the second pass
    std::vector<char> order; // g ground or background, t text, i picture
    for (const render::UI_Cmd& c : sp.out.cmds) {
        char k = c.texture ? 'i' : c.glyph ? 't' : 'g';
        if (order.empty() || order.back() != k || k == 'i') order.push_back(k);
    }
    EXPECT_EQ(std::string(order.begin(), order.end()), "gigiti") << "by z: -2^30-1, -5, 7";
}

TEST(ViewPictures, TwoNewTexturesPerPassThenAgeing) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split sp;
    for (int i = 1; i <= 3; ++i) sp.feed(kitty_picture(i, 4, 4, 0, 0x808080FF) + "\r\n");
    ASSERT_EQ(sp.snap.pictures.size(), 3u);
    term::Picture* third = sp.snap.pictures[2].picture;
    int32_t refs = third->refs.load();
    EXPECT_TRUE(sp.draw()) << "one picture waits";
    EXPECT_EQ(sp.images(), 2);
    EXPECT_FALSE(sp.draw());
    EXPECT_EQ(sp.images(), 3);
    EXPECT_EQ(third->refs.load(), refs + 1) << "the texture holds its picture";
    EXPECT_EQ(termdraw::picture_textures(), 3);
    // Used every pass, nothing goes; unused for 240 passes, everything of this renderer goes.
    for (int i = 0; i < 300; ++i) {
        sp.draw();
        termdraw::pictures_age(sp.r);
    }
    EXPECT_EQ(termdraw::picture_textures(), 3);
    // The last pass's own ageing was the first step.
    for (int i = 0; i < 238; ++i) termdraw::pictures_age(sp.r);
    EXPECT_EQ(termdraw::picture_textures(), 3);
    termdraw::pictures_age(sp.r);
    EXPECT_EQ(termdraw::picture_textures(), 0);
    EXPECT_EQ(third->refs.load(), refs);
}

TEST(ViewPictures, DroppingOneRenderersTexturesKeepsTheOthers) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split one, two; // each window its own renderer
    one.feed(kitty_picture(1, 2, 2, 0, 0xFF0000FF));
    two.feed(kitty_picture(1, 2, 2, 0, 0x00FF00FF) + "\r\n" +
             kitty_picture(2, 3, 3, 0, 0x0000FFFF));
    term::Picture* mine = one.snap.pictures[0].picture;
    const int32_t refs = mine->refs.load();
    one.draw();
    two.draw();
    ASSERT_EQ(termdraw::picture_textures(), 3);
    EXPECT_EQ(mine->refs.load(), refs + 1);
    termdraw::pictures_textures_drop(one.r);
    EXPECT_EQ(termdraw::picture_textures(), 2);
    EXPECT_EQ(mine->refs.load(), refs) << "the dropped texture let go of its picture";
    // The other window draws on with the textures it had.
    two.draw();
    EXPECT_EQ(two.images(), 2);
    EXPECT_EQ(termdraw::picture_textures(), 2);
    termdraw::pictures_textures_drop(two.r);
    EXPECT_EQ(termdraw::picture_textures(), 0);
}
