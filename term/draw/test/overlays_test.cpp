// The layers of the drawing pass that come from the window rather than the screen: find
// matches on the rows (spans, the current match), the span under the pointer, secret masking,
// the keyboard scroll-back cursor, newly tinted rows fading in, and the edge row of smooth
// scrolling; over a real terminal fed text, drawn into a batch and read back by colour.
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
