// Colours, cell decorations, row keys and row building of the terminal view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "term/draw/test/draw_fixture.h"
#include "term/select.h"
#include "term/test/helpers.h"

namespace {

using termdraw::Cell_Colours;
using termdraw::Grid_Data;
using termdraw::Term_View;

TEST(ViewColours, PackAndPalette) {
    EXPECT_EQ(termdraw::pack_rgb(1.2f, 0.5f, NAN), 0xFF8000u);
    EXPECT_EQ(termdraw::pack_rgb(-1, 0, 1), 0x0000FFu);
    uint32_t pal[256];
    termdraw::palette_defaults(pal, termdraw::theme_plain());
    const std::pair<int, uint32_t> entries[] = {{1, 0xCD0000},   {16, 0x000000},  {17, 0x00005F},
                                                {196, 0xFF0000}, {231, 0xFFFFFF}, {232, 0x080808},
                                                {244, 0x808080}, {255, 0xEEEEEE}};
    for (auto [i, want] : entries) EXPECT_EQ(pal[i], want) << i;
}

TEST(ViewColours, ContrastFix) {
    using termdraw::contrast_fix_2;
    using termdraw::contrast_ratio;
    const termdraw::UI_Color grey{0.5f, 0.5f, 0.5f, 1}, black{0, 0, 0, 1}, white{1, 1, 1, 1};
    // A colour that already reads stays; one that does not moves just far enough.
    termdraw::UI_Color kept = contrast_fix_2(white, black, 4.5f);
    EXPECT_EQ(kept.r, 1);
    termdraw::UI_Color grey_on_grey =
        contrast_fix_2(grey, termdraw::UI_Color{0.55f, 0.55f, 0.55f, 1}, 4.5f);
    EXPECT_GE(contrast_ratio(grey_on_grey, termdraw::UI_Color{0.55f, 0.55f, 0.55f, 1}), 4.5f);
    EXPECT_LT(grey_on_grey.r, 0.5f); // toward black on a light ground
    termdraw::UI_Color up = contrast_fix_2(termdraw::UI_Color{0.1f, 0.1f, 0.1f, 0.5f}, black, 4.5f);
    EXPECT_NEAR(contrast_ratio(up, black), 4.5f, 0.05f);
    EXPECT_EQ(up.a, 0.5f);
}

struct Colour_Case {
    const char* name;
    term::Cell cell;
    bool reverse;
    int highlight;
    uint32_t fg, bg; // packed results
    bool has_bg;
};

TEST(ViewColours, CellColours) {
    Term_View v;
    drawtest::view_9x18(v);
    v.colours.exact_colours = true; // the table is about the colour words, not the contrast fix
    uint32_t pal[256];
    termdraw::palette_defaults(pal, v.colours);
    Grid_Data g;
    g.palette = pal;
    auto cell = [](uint32_t fg, uint32_t bg, uint16_t attrs) {
        term::Cell c;
        c.cp = 'A';
        c.fg = fg, c.bg = bg, c.attrs = attrs;
        return c;
    };
    const uint32_t P3 = term::color_palette(3), P4 = term::color_palette(4);
    const Colour_Case cases[] = {
        {"plain", cell(0, 0, 0), false, 0, 0xC0C0C0, 0x000000, false},
        {"palette", cell(P3, P4, 0), false, 0, 0xCDCD00, 0x0000EE, true},
        {"bold bright", cell(P3, 0, term::Bold), false, 0, 0xFFFF00, 0x000000, false},
        {"direct", cell(term::color_direct(0x123456), term::color_direct(0x654321), 0), false, 0,
         0x123456, 0x654321, true},
        {"cube", cell(term::color_palette(196), 0, 0), false, 0, 0xFF0000, 0x000000, false},
        {"inverse", cell(0, 0, term::Inverse), false, 0, 0x000000, 0xC0C0C0, true},
        {"reverse video", cell(0, 0, 0), true, 0, 0x000000, 0xC0C0C0, true},
        // Former fault: drawn without its background, the text vanished into the reversed
        // ground.
        {"inverse under reverse video", cell(0, 0, term::Inverse), true, 0, 0xC0C0C0, 0x000000,
         true},
        {"invisible", cell(P3, P4, term::Hidden), false, 0, 0x0000EE, 0x0000EE, true},
        {"dim", cell(term::color_direct(0xFFFFFF), term::color_direct(0), term::Faint), false, 0,
         0x999999, 0x000000, true},
    };
    for (const Colour_Case& k : cases) {
        g.reverse = k.reverse;
        Cell_Colours c = termdraw::cell_colours(v, g, k.cell, k.highlight);
        EXPECT_EQ(termdraw::pack_rgb(c.fg), k.fg) << k.name;
        EXPECT_EQ(termdraw::pack_rgb(c.bg), k.bg) << k.name;
        EXPECT_EQ(c.has_bg, k.has_bg) << k.name;
    }
    // A program-set palette entry (marked) wins over the theme; the default colours too.
    pal[3] = 0x01000000 | 0x112233;
    g.reverse = false;
    EXPECT_EQ(termdraw::pack_rgb(termdraw::cell_colours(v, g, cell(P3, 0, 0), 0).fg), 0x112233u);
    g.default_fg = 0x445566;
    g.default_bg = 0x010203;
    Cell_Colours d = termdraw::cell_colours(v, g, cell(0, 0, 0), 0);
    EXPECT_EQ(termdraw::pack_rgb(d.fg), 0x445566u);
    EXPECT_EQ(termdraw::pack_rgb(d.bg), 0x010203u);
    EXPECT_FALSE(d.has_bg);
}

TEST(ViewColours, HighlightsReadWell) {
    Term_View v;
    drawtest::view_9x18(v);
    uint32_t pal[256];
    termdraw::palette_defaults(pal, v.colours);
    Grid_Data g;
    g.palette = pal;
    term::Cell c;
    c.cp = 'x';
    c.fg = term::color_palette(4); // blue on a palette background
    c.bg = term::color_palette(6);
    for (int kind : {1, 2, 3}) {
        Cell_Colours r = termdraw::cell_colours(v, g, c, kind);
        EXPECT_TRUE(r.has_bg);
        termdraw::UI_Color solid = r.bg;
        solid.a = 1;
        EXPECT_GE(termdraw::contrast_ratio(r.fg, solid), 4.49f) << kind;
        if (kind >= 2) {
            EXPECT_EQ(termdraw::pack_rgb(r.bg), termdraw::pack_rgb(v.colours.selection));
        }
    }
}

// Over a scene or a background picture only the theme's ground is see-through: a background
// the program chose (OSC 11) and the ground of reverse video are laid opaque.
TEST(ViewPass, GroundAlpha) {
    if (!drawtest::mono_font()) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    const struct {
        const char* name;
        const char* bytes;
        uint8_t alpha;
    } cases[] = {
        {"theme ground", "", 102},
        {"program background", "\x1b]11;rgb:10/20/30\x07", 255},
        {"background reset", "\x1b]111\x07", 102},
        {"reverse video", "\x1b[?5h", 255},
        {"back to the theme", "\x1b[?5l", 102},
    };
    drawtest::Split sp(4, 2, 0, false);
    sp.v.colours.ground = termdraw::unpack_rgb(0x202428); // a theme ground that is not black
    uint32_t colours[term::palette_size];
    termdraw::palette_defaults(colours, sp.v.colours);
    const uint32_t fg = termdraw::pack_rgb(sp.v.colours.fg),
                   bg = termdraw::pack_rgb(sp.v.colours.ground);
    colours[term::palette_fg] = fg;
    colours[term::palette_bg] = bg;
    colours[term::palette_cursor] = termdraw::pack_rgb(sp.v.colours.cursor);
    term::session_colors_set(*sp.s, fg, bg, colours[term::palette_cursor], colours);
    sp.place.ground_alpha = 0.4f;
    for (const auto& c : cases) {
        sp.feed(c.bytes);
        sp.draw();
        ASSERT_GE(sp.out.verts.len, 6) << c.name;
        EXPECT_EQ(sp.out.verts[0].color.a, c.alpha) << c.name;
    }
}

TEST(ViewRows, KeyHash) {
    const termdraw::Mark_Span a[] = {{3, 5, 0}}, cur[] = {{3, 5, 1}};
    termdraw::Row_Key none, sel2{2, 4, {}}, sel3{3, 4, {}}, match{-1, -1, a}, current{-1, -1, cur};
    EXPECT_EQ(termdraw::row_key_hash(77, none), 77u);
    uint64_t keys[] = {termdraw::row_key_hash(77, sel2), termdraw::row_key_hash(77, sel3),
                       termdraw::row_key_hash(77, match), termdraw::row_key_hash(77, current)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(keys[i], 77u);
        EXPECT_EQ(keys[i] & 1, 1u);
        for (int j = 0; j < i; ++j) EXPECT_NE(keys[i], keys[j]);
    }
}

TEST(ViewRows, Decorations) {
    Term_View v;
    drawtest::view_9x18(v);
    struct Case {
        uint16_t attrs;
        std::vector<drawtest::Box> rects;
    };
    const Case cases[] = {
        {term::Underline, {{0, 16, 9, 17}}},
        {term::Underline_Double, {{0, 16, 9, 17}, {0, 18, 9, 19}}},
        // Dashes of 3 pixels at 0-3 and 6-9 on a 9-pixel cell.
        {term::Underline_Dashed, {{0, 16, 3, 17}, {6, 16, 9, 17}}},
        {term::Underline_Dotted, {{0, 16, 2, 17}, {4, 16, 6, 17}, {8, 16, 9, 17}}},
        {term::Strike, {{0, 10, 9, 11}}}, // round(14 - 0.3 x 15)
        {term::Overline, {{0, 0, 9, 1}}},
    };
    for (const Case& k : cases) {
        render::UI_Batch b;
        term::Cell cell;
        cell.attrs = k.attrs;
        termdraw::cell_decorations(v, b, cell, 0, 9, termdraw::UI_Color{1, 1, 1, 1});
        ASSERT_EQ(b.verts.len, int64_t(k.rects.size() * 6)) << k.attrs;
        for (size_t i = 0; i < k.rects.size(); ++i) {
            render::UI_Batch one;
            ASSERT_TRUE(base::array_append(one.verts, b.verts.data + i * 6, 6));
            drawtest::Box r = drawtest::mesh_bounds(one);
            EXPECT_EQ(r.x0, k.rects[i].x0) << k.attrs << " " << i;
            EXPECT_EQ(r.y0, k.rects[i].y0) << k.attrs << " " << i;
            EXPECT_EQ(r.x1, k.rects[i].x1) << k.attrs << " " << i;
            EXPECT_EQ(r.y1, k.rects[i].y1) << k.attrs << " " << i;
            render::ui_batch_free(one);
        }
        render::ui_batch_free(b);
    }
    // A curly underline is one polyline below the underline offset.
    render::UI_Batch b;
    term::Cell cell;
    cell.attrs = term::Underline_Curly;
    termdraw::cell_decorations(v, b, cell, 0, 9, termdraw::UI_Color{1, 1, 1, 1});
    drawtest::Box r = drawtest::mesh_bounds(b);
    EXPECT_GE(r.y0, 15.0f);
    EXPECT_LE(r.y1, 20.5f);
    render::ui_batch_free(b);
}

TEST(ViewRows, BackgroundRunsComeFirst) {
    Term_View v;
    drawtest::view_9x18(v);
    uint32_t pal[256];
    termdraw::palette_defaults(pal, v.colours);
    Grid_Data g;
    g.palette = pal;
    term::Cell cells[10];
    for (int i = 0; i < 10; ++i) cells[i].cp = 0x2500; // line art: no glyphs, no fonts
    for (int i = 2; i < 5; ++i) cells[i].bg = term::color_palette(1);
    cells[7].bg = term::color_palette(2);
    cells[8].attrs = term::Underline;
    termdraw::Row_Batch rb;
    termdraw::Row_Key key{8, 9, {}};
    termdraw::row_build(v, rb, g, cells, 10, key);
    EXPECT_TRUE(rb.ready);
    // Runs: columns 2-4 red, 7 green, 8-9 selected: three rectangles before the rest.
    EXPECT_EQ(rb.bg_end, 1); // one mesh command holds them
    EXPECT_EQ(rb.batch.cmds[0].count, 3u * 6);
    EXPECT_GT(rb.batch.cmds.len, 1);
    render::ui_batch_free(rb.batch);
}

// Every column's background as the row's rectangles give it equals the cell's own colours
// under its highlight, looked up column by column: runs join only equal neighbours and end
// at every change of colour, selection or find mark.
TEST(ViewRows, BackgroundRunsMatchEachColumn) {
    Term_View v;
    drawtest::view_9x18(v);
    uint32_t pal[256];
    termdraw::palette_defaults(pal, v.colours);
    Grid_Data g;
    g.palette = pal;
    // Per column: '.' default, 'r'/'g' palette backgrounds, 'i' inverse, 'd' a direct colour,
    // 'b' bold on the default ground (its own style, the same background).
    struct Case {
        const char* name;
        const char* cols;
        int32_t sel_first, sel_last;
        std::vector<termdraw::Mark_Span> spans;
    };
    const Case cases[] = {
        {"plain", "..........", -1, -1, {}},
        {"runs", "..rrr..g.r", -1, -1, {}},
        {"style changes, same ground", "rrbbrr....", -1, -1, {}},
        {"inverse and direct", ".ii.dd.iid", -1, -1, {}},
        {"selection inside a run", "rrrrrrrrrr", 3, 5, {}},
        {"selection over runs", "..rrgg..ii", 1, 8, {}},
        {"marks beside a selection", "rrrr....gg", 0, 1, {{4, 5, 0}, {6, 6, 1}}},
        {"marks only", "....rr....", -1, -1, {{2, 4, 1}, {5, 8, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = int(std::strlen(c.cols));
        std::vector<term::Cell> cells(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            term::Cell& cell = cells[size_t(i)];
            cell.cp = 0x2500; // line art: no glyphs, no fonts
            switch (c.cols[i]) {
            case 'r': cell.bg = term::color_palette(1); break;
            case 'g': cell.bg = term::color_palette(2); break;
            case 'i': cell.attrs = term::Inverse; break;
            case 'd': cell.bg = term::color_direct(0x0AC81E); break;
            case 'b': cell.attrs = term::Bold; break;
            default: break;
            }
        }
        termdraw::Row_Key key{c.sel_first, c.sel_last, c.spans};
        termdraw::Row_Batch rb;
        termdraw::row_build(v, rb, g, cells.data(), n, key);
        // The columns each rectangle covers, and its colour.
        std::vector<int> covered(size_t(n), 0);
        std::vector<render::UI_Rgba8> got(size_t(n), render::UI_Rgba8{0, 0, 0, 0});
        for (int64_t k = 0; k < rb.bg_end; ++k) {
            const render::UI_Cmd& cmd = rb.batch.cmds[k];
            ASSERT_EQ(cmd.count % 6, 0u);
            for (uint32_t q = cmd.first; q < cmd.first + cmd.count; q += 6) {
                float x0 = 1e9f, x1 = -1e9f;
                for (uint32_t j = q; j < q + 6; ++j) {
                    x0 = std::min(x0, rb.batch.verts[j].pos.x);
                    x1 = std::max(x1, rb.batch.verts[j].pos.x);
                }
                for (int col = 0; col < n; ++col) {
                    const float mid = (float(col) + 0.5f) * v.metrics.cell_w;
                    if (mid > x0 && mid < x1) {
                        ++covered[size_t(col)];
                        got[size_t(col)] = rb.batch.verts[q].color;
                    }
                }
            }
        }
        for (int col = 0; col < n; ++col) {
            SCOPED_TRACE(col);
            int hl = 0;
            if (c.sel_first >= 0 && c.sel_first <= col && col <= c.sel_last) hl = 3;
            else
                for (const termdraw::Mark_Span& m : c.spans)
                    if (int(m.first) <= col && col <= int(m.last)) {
                        hl = m.current ? 2 : 1;
                        break;
                    }
            const Cell_Colours want = termdraw::cell_colours(v, g, cells[size_t(col)], hl);
            ASSERT_EQ(covered[size_t(col)], want.has_bg ? 1 : 0);
            if (!want.has_bg) continue;
            const render::UI_Rgba8 w = render::ui_pack_color(want.bg), o = got[size_t(col)];
            EXPECT_EQ(std::vector<int>({o.r, o.g, o.b, o.a}),
                      std::vector<int>({w.r, w.g, w.b, w.a}));
        }
        render::ui_batch_free(rb.batch);
    }
}

TEST(ViewRows, RightToLeftRowsInVisualOrder) {
    // Each cell's background (its own colour) and the cursor on it land at the column the bidi
    // algorithm shows it in: Hebrew runs reversed, numbers after them kept left to right, wide
    // cells two columns wide, bidi controls taking no room of their own but keeping their cell;
    // rows of only left-to-right text stay in column order.
    const struct {
        const char* name;
        std::vector<uint32_t> text; // one code point a cell; 0: the tail of the wide cell before
        std::vector<int> visual;    // the visual column of each cell but the tails
    } cases[] = {
        {"latin", {'a', 'b', ' ', 'c'}, {0, 1, 2, 3}},
        {"hebrew then digits",
         {'a', 'b', ' ', 0x5D0, 0x5D1, ' ', '1', '2'},
         {0, 1, 2, 7, 6, 5, 3, 4}},
        {"arabic word and latin", {0x627, 0x644, ' ', 'x', 'y'}, {1, 0, 2, 3, 4}},
        {"wide cell in a hebrew run", {0x5D0, 0x4E00, 0, 0x5D1}, {0, 1, 3}},
        {"override", {'a', 0x202E, 'b', 'c', 0x202C}, {0, 1, 4, 3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Term_View v;
        drawtest::view_9x18(v);
        uint32_t pal[256];
        termdraw::palette_defaults(pal, v.colours);
        Grid_Data g;
        g.palette = pal;
        std::vector<term::Cell> cells(c.text.size());
        std::vector<size_t> leads;
        for (size_t i = 0; i < c.text.size(); ++i) {
            if (c.text[i] == 0) {
                cells[i - 1].attrs |= term::Wide;
                cells[i].attrs = term::Wide_Tail;
                continue;
            }
            cells[i].cp = int32_t(c.text[i]);
            // A colour of its own per cell (the RGB's red byte its number), so that no two
            // backgrounds merge.
            cells[i].bg = term::color_direct(uint32_t(10 + leads.size()) << 16);
            leads.push_back(i);
        }
        termdraw::Row_Batch rb;
        termdraw::row_build(v, rb, g, cells.data(), int64_t(cells.size()), {});
        // Background rectangles: six vertices each, the leftmost x the cell's column.
        std::vector<int> got(leads.size(), -1);
        const render::UI_Batch& b = rb.batch;
        for (int64_t q = 0; q + 6 <= b.verts.len; q += 6) {
            float x = b.verts[q].pos.x;
            for (int k = 1; k < 6; ++k) x = std::min(x, b.verts[q + k].pos.x);
            int red = int(b.verts[q].color.r) - 10;
            if (red >= 0 && red < int(leads.size())) got[size_t(red)] = int(std::lround(x / 9));
        }
        ASSERT_EQ(c.visual.size(), leads.size());
        EXPECT_EQ(got, c.visual);
        // The cursor's column goes where its cell is shown.
        for (size_t i = 0; i < leads.size(); ++i)
            EXPECT_EQ(
                termdraw::visual_column(g, cells.data(), int64_t(cells.size()), int64_t(leads[i])),
                c.visual[i])
                << i;
        render::ui_batch_free(rb.batch);
    }
}

// A selection is made of logical columns: over an Arabic word between Latin letters its
// highlight lies where the selected letters are shown, and the copied text is the logical text
// byte for byte.
TEST(ViewRows, SelectionOverAShapedRowIsLogical) {
    const std::string word = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"; // seen, lam, alef, meem
    auto t = term_test::make_term(12, 2, 10);
    term_test::feed(*t, "ab " + word + " cd");
    const struct {
        int64_t first, last;
        std::string text;
        std::vector<int> highlighted; // visual columns
    } cases[] = {
        {3, 6, word, {3, 4, 5, 6}},
        {3, 4, "\xd8\xb3\xd9\x84", {5, 6}}, // seen, lam: the right end of the word
        {1, 3, "b \xd8\xb3", {1, 2, 6}},    // Latin, space and the word's first letter
    };
    Term_View v;
    drawtest::view_9x18(v);
    uint32_t pal[256];
    termdraw::palette_defaults(pal, v.colours);
    Grid_Data g;
    g.palette = pal;
    const std::u32string row = U"ab \u0633\u0644\u0627\u0645 cd";
    std::vector<term::Cell> cells(12);
    for (size_t i = 0; i < row.size(); ++i) cells[i].cp = int32_t(row[i]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        term::Selection s;
        s.active = true;
        s.anchor_col = c.first, s.head_col = c.last;
        EXPECT_EQ(term::selection_text(*t, s), c.text);
        termdraw::Row_Key key;
        key.sel_first = int32_t(c.first), key.sel_last = int32_t(c.last);
        termdraw::Row_Batch rb;
        termdraw::row_build(v, rb, g, cells.data(), int64_t(cells.size()), key);
        std::vector<int> got;
        const render::UI_Batch& b = rb.batch;
        // Only the selected cells have a background: one rectangle (six vertices) each.
        for (int64_t q = 0; q + 6 <= b.verts.len; q += 6) {
            float x = b.verts[q].pos.x;
            for (int k = 1; k < 6; ++k) x = std::min(x, b.verts[q + k].pos.x);
            got.push_back(int(std::lround(x / 9)));
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.highlighted);
        render::ui_batch_free(rb.batch);
    }
}

} // namespace
