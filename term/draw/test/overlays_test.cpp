// The layers of the drawing pass that come from the window rather than the screen: find
// matches on the rows (spans, the current match), the span under the pointer, secret masking,
// the keyboard scroll-back cursor, newly tinted rows fading in, and the edge row of smooth
// scrolling; over a real terminal fed text, drawn into a batch and read back by colour. And the
// current match's shadow: its rectangles, cuts, layers and colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/draw/pass.h"
#include "term/draw/test/draw_fixture.h"

namespace {

using termdraw::Find_Match;
using termdraw::Term_View;

// A screen of 20 x 6 without glyphs, its accent magenta.
struct Split : drawtest::Split {
    Split() : drawtest::Split(20, 6, 10, false) { v.colours.accent = {1, 0, 1, 1}; }
    // Bounding boxes of the plain triangles of one colour, in drawing order of their quads.
    std::vector<drawtest::Box> boxes(render::UI_Rgba8 c) const {
        std::vector<drawtest::Box> out_boxes;
        for (int64_t i = 0; i + 5 < out.verts.len; i += 6) {
            bool all = true;
            drawtest::Box b{1e9f, 1e9f, -1e9f, -1e9f};
            for (int k = 0; k < 6; ++k) {
                const render::UI_Vertex& v = out.verts[i + k];
                all = all && v.color.r == c.r && v.color.g == c.g && v.color.b == c.b &&
                      v.color.a == c.a;
                b.x0 = std::min(b.x0, v.pos.x), b.y0 = std::min(b.y0, v.pos.y);
                b.x1 = std::max(b.x1, v.pos.x), b.y1 = std::max(b.y1, v.pos.y);
            }
            if (all) out_boxes.push_back(b);
        }
        return out_boxes;
    }
};

const render::UI_Rgba8 accent{255, 0, 255, 255};

} // namespace

TEST(ViewOverlays, MarksOnALine) {
    const Find_Match m[] = {
        {2, 0, 3, false}, {5, 1, 4, false}, {5, 8, 8, false}, {6, 0, 2, true}, {9, 4, 6, false}};
    struct Case {
        int64_t line, current;
        std::vector<std::vector<int>> want; // first, last, current
    } cases[] = {
        {5, -1, {{1, 3, 0}, {8, 8, 0}}}, // an empty match still marks one column
        {5, 2, {{1, 3, 0}, {8, 8, 1}}},
        {6, 2, {{0, 1, 1}}}, // the continuation on the next line is current too
        {6, 1, {{0, 1, 0}}},
        {7, 0, {}},
        {9, 4, {{4, 5, 1}}},
    };
    base::Array<termdraw::Mark_Span> spans;
    for (const Case& c : cases) {
        termdraw::marks_on(m, c.line, c.current, spans);
        ASSERT_EQ(spans.len, int64_t(c.want.size())) << c.line;
        for (int64_t i = 0; i < spans.len; ++i) {
            EXPECT_EQ(int(spans[i].first), c.want[size_t(i)][0]);
            EXPECT_EQ(int(spans[i].last), c.want[size_t(i)][1]);
            EXPECT_EQ(int(spans[i].current), c.want[size_t(i)][2]);
        }
    }
    base::array_free(spans);
}

TEST(ViewOverlays, FindMatchesRebuildOnlyTheirRows) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split sp;
    sp.feed("one two\r\nthree two\r\nfour");
    sp.draw();
    sp.draw();
    EXPECT_EQ(sp.v.built, 0);
    uint64_t top = sp.snap.top_line;
    std::vector<Find_Match> matches = {{int64_t(top), 4, 7, false},
                                       {int64_t(top) + 1, 6, 9, false}};
    sp.place.matches = matches;
    sp.place.current_match = 1;
    sp.draw();
    EXPECT_EQ(sp.v.built, 2) << "the two rows with matches";
    sp.place.current_match = 0;
    sp.draw();
    EXPECT_EQ(sp.v.built, 2) << "the current match moved from one row to the other";
    sp.place.matches = {};
    sp.draw();
    EXPECT_EQ(sp.v.built, 0) << "rows without matches are cached still";
}

TEST(ViewOverlays, HoverSecretsKeyCursorAndScrolling) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split sp;
    sp.feed("  hunter2\r\nvisible\x1b[?25l");
    // The span under the pointer: from row 0 column 2 to row 1 column 3 (exclusive).
    sp.place.hover_first_row = 0, sp.place.hover_first_col = 2;
    sp.place.hover_last_row = 1, sp.place.hover_last_col = 3;
    sp.draw();
    std::vector<drawtest::Box> under = sp.boxes(accent);
    ASSERT_EQ(under.size(), 2u);
    EXPECT_FLOAT_EQ(under[0].x0, 8 + 2 * 9);
    EXPECT_FLOAT_EQ(under[0].x1, 8 + 20 * 9) << "to the end of the first row";
    EXPECT_FLOAT_EQ(under[1].x0, 8);
    EXPECT_FLOAT_EQ(under[1].x1, 8 + 3 * 9);
    EXPECT_LT(under[1].y1, 8 + 2 * 18) << "inside row 1";
    EXPECT_GT(under[1].y0, 8 + 18);
    sp.place.hover_first_row = -1;

    // A secret row: its text from the first to the last mark covered in the ground colour.
    std::vector<uint8_t> secrets = {1, 0};
    sp.place.secret_rows = secrets;
    sp.draw();
    const render::UI_Rgba8 ground = sp.out.verts[0].color; // the split's ground comes first
    std::vector<drawtest::Box> cover = sp.boxes(ground);
    ASSERT_GE(cover.size(), 2u) << "the split's ground, then the mask";
    EXPECT_FLOAT_EQ(cover.back().x0, 8 + 2 * 9);
    EXPECT_FLOAT_EQ(cover.back().x1, 8 + 9 * 9);
    EXPECT_FLOAT_EQ(cover.back().y0, 8);
    sp.place.revealed_row = 0;
    sp.draw();
    EXPECT_EQ(sp.boxes(ground).size(), 1u) << "revealed: only the ground";
    sp.place.secret_rows = {};

    // The keyboard scroll-back cursor: four bars around its cell.
    sp.place.key_row = 1, sp.place.key_col = 4;
    sp.draw();
    std::vector<drawtest::Box> ring = sp.boxes(accent);
    ASSERT_EQ(ring.size(), 4u);
    drawtest::Box all{1e9f, 1e9f, -1e9f, -1e9f};
    for (const drawtest::Box& b : ring) {
        all.x0 = std::min(all.x0, b.x0), all.y0 = std::min(all.y0, b.y0);
        all.x1 = std::max(all.x1, b.x1), all.y1 = std::max(all.y1, b.y1);
    }
    EXPECT_FLOAT_EQ(all.x0, 8 + 4 * 9);
    EXPECT_FLOAT_EQ(all.y0, 8 + 18);
    EXPECT_FLOAT_EQ(all.x1, 8 + 5 * 9);
    EXPECT_FLOAT_EQ(all.y1, 8 + 2 * 18);
    sp.place.key_row = -1;

    // Smooth scrolling half a row down: the text moves 9 pixels and, with a line above the
    // view, that line is drawn in the gap.
    sp.feed("\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6");
    sp.snap.above.present = false;
    sp.draw();
    int64_t rows_plain = sp.v.rows_drawn.len;
    sp.place.scroll_px = 9;
    sp.draw();
    EXPECT_EQ(sp.v.rows_drawn.len, rows_plain) << "no line above: nothing more";
    term::Edge_Row& above = sp.snap.above;
    above.present = true;
    ASSERT_TRUE(base::array_resize(above.cells, sp.snap.cols));
    for (term::Cell& c : above.cells) c = term::Cell{};
    above.cells[0].cp = 'E';
    sp.draw();
    ASSERT_EQ(sp.v.rows_drawn.len, rows_plain + 1);
    EXPECT_FLOAT_EQ(sp.v.rows_y[0], 8 + 9 - 18) << "the line above, over the gap";
    EXPECT_FLOAT_EQ(sp.v.rows_y[1], 8 + 9);
}

TEST(ViewOverlays, NewTintFadesIn) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Split sp;
    sp.feed("a\r\nb\r\nc\r\nd");
    for (int64_t r = 0; r < 4; ++r) sp.snap.row_mark[r] = term::Mark_Error;
    sp.v.colours.ansi[1] = {1, 0, 0, 1};
    sp.place.tint_error = 0.5f;
    sp.place.tint_new_row = 2;
    sp.place.tint_progress = 0.5f;
    sp.draw();
    // One band for the rows seen before at the full amount, one for the new rows at half of it.
    std::vector<float> alphas;
    for (int64_t i = 0; i < sp.out.verts.len; ++i) {
        const render::UI_Vertex& v = sp.out.verts[i];
        if (v.color.r == 255 && v.color.g == 0 && v.color.b == 0 &&
            (alphas.empty() || alphas.back() != v.color.a))
            alphas.push_back(v.color.a);
    }
    ASSERT_EQ(alphas.size(), 2u);
    EXPECT_NEAR(alphas[0], 128, 1);
    EXPECT_NEAR(alphas[1], 64, 1);
}

TEST(ViewOverlays, CurrentMatchRects) {
    // Lines 10 to 13 on screen from top line 10; the current match (item 1) runs over lines 11
    // and 12, the one after it starts anew.
    const Find_Match m[] = {{10, 0, 2, false},
                            {11, 5, 20, false},
                            {12, 0, 3, true},
                            {13, 1, 2, false},
                            {40, 0, 1, false}};
    base::Array<termdraw::Match_Rect> out;
    termdraw::current_rects(m, 1, 10, 4, 8, 8, 9, 18, out);
    ASSERT_EQ(out.len, 2);
    EXPECT_EQ(out[0].x0, 8 + 5 * 9);
    EXPECT_EQ(out[0].y0, 8 + 18);
    EXPECT_EQ(out[0].x1, 8 + 20 * 9);
    EXPECT_EQ(out[1].y1, 8 + 3 * 18);
    termdraw::current_rects(m, 4, 10, 4, 8, 8, 9, 18, out); // off screen
    EXPECT_EQ(out.len, 0);
    termdraw::current_rects(m, 7, 10, 4, 8, 8, 9, 18, out); // no such match
    EXPECT_EQ(out.len, 0);
    base::array_free(out);
}

TEST(ViewOverlays, ShadowCuts) {
    float cuts[8];
    // Match and shadow share their edges: each edge appears once, with the blur either side.
    ASSERT_EQ(termdraw::shadow_cuts(10, 20, 10, 20, 2, cuts), 6);
    const float want[] = {8, 10, 12, 18, 20, 22};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cuts[i], want[i]);
    // A blur under a quarter pixel folds the cuts round each edge into one.
    ASSERT_EQ(termdraw::shadow_cuts(10, 20, 10, 20, 0.1f, cuts), 2);
    EXPECT_FLOAT_EQ(cuts[0], 9.9f);
    EXPECT_FLOAT_EQ(cuts[1], 19.9f);
    // Moved down: eight cuts.
    EXPECT_EQ(termdraw::shadow_cuts(10, 20, 12, 22, 1, cuts), 8);
}

TEST(ViewOverlays, MatchShadowLayersAndColour) {
    struct Case {
        const char* what;
        uint8_t style;
        float ground;               // grey level of the ground
        float reach_up, reach_down; // how far the shadow reaches past the match (pixels)
        render::UI_Rgba8 colour;
    };
    const render::UI_Rgba8 black{0, 0, 0, 0}, warm{20, 18, 14, 0};
    const Case cases[] = {
        {"off", 0, 0.9f, 0, 0, black},
        {"faint: 1 down, blur 2", 1, 0.9f, 1, 3, warm},
        {"soft: 1.5 down, blur 4", 2, 0.9f, 2.5f, 5.5f, warm},
        {"lifted: 2 down, blur 7", 3, 0.9f, 5, 9, warm},
        // Luminance 0.285 is below the warm shadow's ground, 0.303 above it.
        {"a darker ground: black", 2, 0.57f, 2.5f, 5.5f, black},
        {"just light enough", 2, 0.586f, 2.5f, 5.5f, warm},
    };
    const termdraw::Match_Rect r{100, 50, 160, 70};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        render::UI_Batch b;
        termdraw::match_shadow_draw(b, r, c.style, 1, {c.ground, c.ground, c.ground, 1});
        if (c.style == 0) {
            EXPECT_EQ(b.verts.len, 0);
            render::ui_batch_free(b);
            continue;
        }
        ASSERT_GT(b.verts.len, 0);
        const drawtest::Box box = drawtest::mesh_bounds(b);
        EXPECT_NEAR(box.y0, r.y0 - c.reach_up, 0.01);
        EXPECT_NEAR(box.y1, r.y1 + c.reach_down, 0.01);
        float most = 0;
        for (int64_t i = 0; i < b.verts.len; ++i) {
            const render::UI_Vertex& v = b.verts[i];
            EXPECT_EQ(v.color.r, c.colour.r);
            EXPECT_EQ(v.color.g, c.colour.g);
            EXPECT_EQ(v.color.b, c.colour.b);
            most = std::max(most, float(v.color.a));
        }
        EXPECT_GT(most, 0);
        // Nothing of it lies under the match itself.
        for (int64_t i = 0; i + 2 < b.verts.len; i += 3) {
            float cx = 0, cy = 0;
            for (int k = 0; k < 3; ++k)
                cx += b.verts[i + k].pos.x / 3, cy += b.verts[i + k].pos.y / 3;
            EXPECT_FALSE(cx > r.x0 && cx < r.x1 && cy > r.y0 && cy < r.y1) << cx << " " << cy;
        }
        render::ui_batch_free(b);
    }
}
