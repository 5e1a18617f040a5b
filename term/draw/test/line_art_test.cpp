// Line art in a 9 x 18 cell with underline thickness 1, and the other characters: one glyph, or
// text (clusters, emoji, wide symbols) fitted into the cell and told to the text hook. The weights
// of every box-drawing character are read independently from the character names of Debian's
// UnicodeData.txt
// ("BOX DRAWINGS DOWN LIGHT AND RIGHT HEAVY", ...) and compared with what is drawn: which rows
// (or columns) a line covers in each half of the cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/utf8.h"
#include "kivopdf/pdf/truetype.h"
#include "render/ui/text/ui_text.h"
#include "term/draw/test/draw_fixture.h"

namespace {

using drawtest::Coverage;

constexpr const char* unicode_data = "/usr/share/unicode/UnicodeData.txt";

struct Named {
    int weight[4] = {0, 0, 0, 0}; // up, right, down, left: 0 none, 1 light, 2 heavy, 3 double
    int dashes = 0;
};

// Reads the weights from a character name; false for arcs and diagonals.
bool parse_name(const std::string& name, Named* out) {
    std::istringstream in(name);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.size() < 3 || w[0] != "BOX" || w[1] != "DRAWINGS") return false;
    w.erase(w.begin(), w.begin() + 2);
    for (const std::string& t : w)
        if (t == "ARC" || t == "DIAGONAL") return false;
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i + 1] == "DASH") {
            out->dashes = w[i] == "DOUBLE" ? 2 : w[i] == "TRIPLE" ? 3 : 4;
            w.erase(w.begin() + long(i), w.begin() + long(i) + 2);
            break;
        }
    std::map<std::string, int> weights = {{"LIGHT", 1}, {"SINGLE", 1}, {"HEAVY", 2}, {"DOUBLE", 3}};
    std::map<std::string, std::vector<int>> dirs = {{"UP", {0}},          {"RIGHT", {1}},
                                                    {"DOWN", {2}},        {"LEFT", {3}},
                                                    {"VERTICAL", {0, 2}}, {"HORIZONTAL", {1, 3}}};
    int prefix = 0;
    std::vector<int> pending;
    for (const std::string& t : w) {
        if (t == "AND") continue;
        if (weights.count(t)) {
            if (!pending.empty()) {
                for (int d : pending) out->weight[d] = weights[t];
                pending.clear();
            } else {
                prefix = weights[t];
            }
            continue;
        }
        if (!dirs.count(t)) return false;
        for (int d : dirs[t]) {
            if (prefix) out->weight[d] = prefix;
            else pending.push_back(d);
        }
    }
    return pending.empty();
}

std::map<uint32_t, Named> box_names() {
    std::map<uint32_t, Named> r;
    std::ifstream f(unicode_data);
    for (std::string line; std::getline(f, line);) {
        size_t a = line.find(';'), b = line.find(';', a + 1);
        uint32_t cp = uint32_t(std::stoul(line.substr(0, a), nullptr, 16));
        if (cp < 0x2500 || cp > 0x257F) continue;
        Named n;
        if (parse_name(line.substr(a + 1, b - a - 1), &n)) r[cp] = n;
    }
    return r;
}

render::UI_Batch draw(uint32_t cp, float w = 9, uint32_t colour = 0xFFFFFF) {
    termdraw::Term_View v;
    drawtest::view_9x18(v);
    render::UI_Batch b;
    render::ui_batch_reset(b, render::ui_no_clip, render::ui_no_clip);
    term::Cell cell;
    cell.cp = int32_t(cp);
    termdraw::box_draw(v, b, termdraw::Grid_Data{}, cell, 0, w, termdraw::unpack_rgb(colour));
    return b;
}

// The rows (for horizontal halves) or columns (vertical halves) a half of the cell has ink in,
// looked at away from the centre, where the crossing lines lie.
std::set<int> half_ink(const Coverage& c, int dir) {
    std::set<int> r;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            if (!c.at(x, y)) continue;
            if (dir == 1 && x >= 6) r.insert(y);
            if (dir == 3 && x < 3) r.insert(y);
            if (dir == 0 && y < 7) r.insert(x);
            if (dir == 2 && y >= 10) r.insert(x);
        }
    return r;
}

TEST(LineArt, BoxDrawingMatchesTheCharacterNames) {
    std::map<uint32_t, Named> names = box_names();
    if (names.empty()) GTEST_SKIP() << unicode_data << " is not installed";
    // Every character but the four arcs and three diagonals is named by its lines.
    EXPECT_EQ(names.size(), 128u - 7u);
    const std::set<int> horizontal[4] = {{}, {8}, {8, 9}, {7, 9}};
    const std::set<int> vertical[4] = {{}, {4}, {3, 4}, {3, 5}};
    for (const auto& [cp, n] : names) {
        render::UI_Batch b = draw(cp);
        Coverage c = drawtest::rasterise(b, 9, 18);
        for (int d = 0; d < 4; ++d) {
            const std::set<int>& want =
                (d == 1 || d == 3) ? horizontal[n.weight[d]] : vertical[n.weight[d]];
            EXPECT_EQ(half_ink(c, d), want) << std::hex << "U+" << cp << " direction " << d;
        }
        if (n.dashes) {
            // Two lines (one per half), each of n dashes, each dash a rectangle of 6 vertices.
            EXPECT_EQ(b.verts.len, 2 * n.dashes * 6) << std::hex << "U+" << cp;
        }
        render::ui_batch_free(b);
    }
}

// Exact places of the characters the view's users meet most.
TEST(LineArt, ExactLines) {
    struct Case {
        uint32_t cp;
        float width;
        std::vector<std::pair<int, int>> inked, blank; // pixels
    };
    const Case cases[] = {
        // Light cross: a vertical line at x = 4 over the full height, a horizontal at y = 8.
        {0x253C, 9, {{4, 0}, {4, 17}, {0, 8}, {8, 8}}, {{3, 0}, {5, 17}, {0, 7}, {8, 9}}},
        // Heavy horizontal: rows 8 and 9, centred on its own thickness.
        {0x2501, 9, {{0, 8}, {8, 9}}, {{0, 7}, {8, 10}}},
        // Double horizontal: rows 7 and 9.
        {0x2550, 9, {{0, 7}, {8, 9}}, {{0, 8}, {4, 8}}},
        // A wide diagonal cross reaches both columns of a wide cell.
        {0x2573, 18, {{0, 0}, {17, 0}, {0, 17}, {17, 17}, {9, 9}}, {{9, 0}, {0, 9}}},
        // Block elements.
        {0x2580, 9, {{0, 0}, {8, 8}}, {{0, 9}}},
        {0x2584, 9, {{0, 9}, {8, 17}}, {{0, 8}}},
        {0x258C, 9, {{0, 0}, {3, 17}}, {{5, 0}}},
        {0x2590, 9, {{5, 0}, {8, 17}}, {{3, 0}}},
        {0x2594, 9, {{0, 0}, {8, 1}}, {{0, 3}}},
        {0x2595, 9, {{8, 0}, {8, 17}}, {{7, 0}}},
        {0x2598, 9, {{0, 0}}, {{8, 0}, {0, 17}, {8, 17}}},
        {0x259F, 9, {{8, 0}, {0, 17}, {8, 17}}, {{0, 0}}},
    };
    for (const Case& k : cases) {
        render::UI_Batch b = draw(k.cp, k.width);
        Coverage c = drawtest::rasterise(b, int(k.width), 18);
        for (auto [x, y] : k.inked)
            EXPECT_TRUE(c.at(x, y)) << std::hex << k.cp << " " << x << "," << y;
        for (auto [x, y] : k.blank)
            EXPECT_FALSE(c.at(x, y)) << std::hex << k.cp << " " << x << "," << y;
        render::ui_batch_free(b);
    }
}

TEST(LineArt, DashesShadesAndBraille) {
    // U+2504: three dashes in each half.
    render::UI_Batch b = draw(0x2504);
    EXPECT_EQ(b.verts.len, 6 * 6);
    render::ui_batch_free(b);
    // Shades keep the colour and multiply its alpha.
    const std::pair<uint32_t, int> shades[] = {{0x2591, 64}, {0x2592, 128}, {0x2593, 191}};
    for (auto [cp, alpha] : shades) {
        b = draw(cp);
        ASSERT_GT(b.verts.len, 0);
        for (const render::UI_Vertex& v : b.verts)
            EXPECT_NEAR(v.color.a, alpha, 1) << std::hex << cp;
        drawtest::Box box = drawtest::mesh_bounds(b);
        EXPECT_EQ(box.x1 - box.x0, 9);
        EXPECT_EQ(box.y1 - box.y0, 18);
        render::ui_batch_free(b);
    }
    // U+2801: one dot of 2 x 2 at (2, 2).
    b = draw(0x2801);
    drawtest::Box box = drawtest::mesh_bounds(b);
    EXPECT_EQ(box.x0, 2);
    EXPECT_EQ(box.y0, 2);
    EXPECT_EQ(box.x1, 4);
    EXPECT_EQ(box.y1, 4);
    render::ui_batch_free(b);
    // U+28FF: eight dots, two columns of four.
    b = draw(0x28FF);
    Coverage c = drawtest::rasterise(b, 9, 18);
    int dots = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 9; ++x)
            if (c.at(x, y) && !c.at(x - 1, y) && !c.at(x, y - 1)) ++dots;
    EXPECT_EQ(dots, 8);
    render::ui_batch_free(b);
}

TEST(LineArt, RoundedCornersMeetTheLightLines) {
    // Each arc ends on the cell edges where the light lines of its two directions run.
    struct Case {
        uint32_t cp;
        std::pair<int, int> ends[2];
    };
    const Case cases[] = {{0x256D, {{4, 17}, {8, 8}}},
                          {0x256E, {{4, 17}, {0, 8}}},
                          {0x256F, {{4, 0}, {0, 8}}},
                          {0x2570, {{4, 0}, {8, 8}}}};
    for (const Case& k : cases) {
        render::UI_Batch b = draw(k.cp);
        Coverage c = drawtest::rasterise(b, 9, 18);
        for (auto [x, y] : k.ends)
            EXPECT_TRUE(c.at(x, y)) << std::hex << k.cp << " " << x << "," << y;
        render::ui_batch_free(b);
    }
}

TEST(LineArt, PowerlineSeparators) {
    // Filled triangles span the cell. The outlines (here 4 px wide) are drawn with round ends
    // and join.
    struct Case {
        uint32_t cp;
        bool outline;
    };
    const Case cases[] = {{0xE0B0, false}, {0xE0B2, false}, {0xE0B1, true}, {0xE0B3, true}};
    for (const Case& k : cases) {
        termdraw::Term_View v;
        drawtest::view_9x18(v);
        v.metrics.thickness = 4;
        render::UI_Batch b;
        render::ui_batch_reset(b, render::ui_no_clip, render::ui_no_clip);
        term::Cell cell;
        cell.cp = int32_t(k.cp);
        termdraw::box_draw(v, b, termdraw::Grid_Data{}, cell, 0, 18,
                           termdraw::unpack_rgb(0xFFFFFF));
        drawtest::Box got = drawtest::mesh_bounds(b);
        if (k.outline) {
            // Round ends and a round join: within half the width of the three points all
            // round (a mitred point at the tip would reach 2.5 px past the cell), and round
            // enough at the ends to pass 0.45 of the width.
            EXPECT_GE(got.x0, -2.01f) << std::hex << k.cp;
            EXPECT_LE(got.x1, 20.01f) << std::hex << k.cp;
            EXPECT_LT(got.y0, -0.45f * 4) << std::hex << k.cp;
            EXPECT_GT(got.y1, 18 + 0.45f * 4) << std::hex << k.cp;
        } else {
            EXPECT_EQ(got.y0, 0) << std::hex << k.cp;
            EXPECT_EQ(got.y1, 18) << std::hex << k.cp;
            EXPECT_EQ(got.x0, 0) << std::hex << k.cp;
            EXPECT_EQ(got.x1, 18) << std::hex << k.cp;
        }
        render::ui_batch_free(b);
    }
}

// What the text hook was told about one text.
struct Heard {
    std::string text;
    float x = 0, y = 0, size = 0, advance = 0;
};

// Cells drawn as text are told to the process's text hook with where they landed; cells drawn
// as one glyph are not. The text is centred in the cell and shrunk only when it is wider than
// the cell by more than half a pixel.
TEST(CellText, TextCellsAreFittedAndTold) {
    pdf::Font* font = drawtest::mono_font();
    if (!font) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    const render::Face face = render::Face::of(font);
    // Width of a text at the view's 15 px.
    auto width = [&](std::string_view t) {
        return render::ui_text_width(face, t, render::Text_Role::Prose, 15);
    };
    const std::string acute = "e\xCC\x81", flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
                      family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA7";
    struct Case {
        const char* what;
        std::string text; // more than one code point: a cluster of the pool
        float w;
        bool told;      // drawn as text
        bool shrunk;    // to the cell's width
        uint32_t asked; // a code point whose glyph the batch asks for (the mark over its base)
    };
    const float acute_w = width(acute); // e's advance: the mark takes no room
    const Case cases[] = {
        {"e and a combining acute", acute, 9, true, false, 0x301},
        {"a flag of two regional indicators", flag, 18, true, false, 0},
        {"a joined family, three letters wide", family, 18, true, true, 0},
        {"a lone emoji", "\xF0\x9F\x98\x80", 18, true, false, 0},
        {"a two-cell symbol of U+2600..U+27BF", "\xE2\x98\x95", 18, true, false, 0},
        {"0.4 px wider than the cell: kept", acute, acute_w - 0.4f, true, false, 0x301},
        {"0.6 px wider than the cell: shrunk", acute, acute_w - 0.6f, true, true, 0x301},
        {"a one-cell symbol of U+2600..U+27BF", "\xE2\x9C\x93", 9, false, false, 0},
        {"a letter", "A", 9, false, false, 0},
        {"U+1F12F, outside the emoji block", "\xF0\x9F\x84\xAF", 9, false, false, 0},
    };
    ASSERT_NEAR(acute_w, 9.03f, 0.01f);
    static std::vector<Heard> heard;
    render::Label_Host host = render::ui_label_host();
    const render::Label_Host before = host;
    host.hook = [](void*, render::UI_Batch&, std::string_view text, float x, float y, float size,
                   float advance, render::UI_Color) {
        heard.push_back({std::string(text), x, y, size, advance});
    };
    render::ui_label_host_set(host);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        heard.clear();
        termdraw::Term_View v;
        drawtest::view_9x18(v, font);
        v.glyphs = drawtest::warm_host();
        term::Grapheme_Pool pool;
        term::Cell cell;
        base::Utf8_Decoded first = base::utf8_decode(k.text, 0);
        if (first.len == k.text.size()) {
            cell.cp = int32_t(first.cp);
        } else {
            uint32_t at = 0;
            ASSERT_TRUE(term::grapheme_intern(pool, k.text.data(), k.text.size(), &at));
            cell.cp = term::pool_cell_value(at);
        }
        termdraw::Grid_Data grid;
        grid.pool = &pool;
        render::UI_Batch b;
        render::ui_batch_reset(b, render::ui_no_clip, render::ui_no_clip);
        const float x = 27;
        termdraw::box_draw(v, b, grid, cell, x, k.w, termdraw::unpack_rgb(0xFFFFFF));
        bool asked = false;
        const uint32_t mark = k.asked ? pdf::tt_glyph_index(font->tt, k.asked) : 0;
        for (const render::Glyph_Job& j : b.glyph_reqs) asked = asked || (mark && j.glyph == mark);
        EXPECT_EQ(asked, k.asked != 0);
        render::ui_batch_free(b);
        if (!k.told) {
            EXPECT_TRUE(heard.empty());
            continue;
        }
        ASSERT_EQ(heard.size(), 1u);
        const float t = width(k.text);
        const float size = k.shrunk ? k.w * 15 / t : 15;
        EXPECT_EQ(heard[0].text, k.text);
        EXPECT_EQ(heard[0].x, x + std::round((k.w - std::min(k.w, t)) * 0.5f));
        EXPECT_EQ(heard[0].y, 14);
        EXPECT_FLOAT_EQ(heard[0].size, size);
        EXPECT_NEAR(heard[0].advance, width(k.text) * size / 15, 0.01f);
    }
    render::ui_label_host_set(before);
}

} // namespace
