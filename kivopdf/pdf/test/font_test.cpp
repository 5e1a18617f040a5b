// Font records: outline cache, chain advances and cell metrics.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <vector>

#include "kivopdf/pdf/cff.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/test/font_builder.h"

using namespace pdf;
using namespace fontkit;

namespace {

const Contour square = {{0, 0, true}, {100, 0, true}, {100, 100, true}, {0, 100, true}};

// A parsed font and its record, freed together.
struct Loaded {
    fontkit::Bytes bytes;
    TT_Font* tt = nullptr;
    Font* font = nullptr;
    explicit Loaded(fontkit::Bytes b) : bytes(std::move(b)) {
        tt = tt_parse(bytes).value_or(nullptr);
        font = font_from_tt(tt);
    }
    ~Loaded() {
        font_free(font);
        tt_free(tt);
    }
};

fontkit::Bytes font_with(std::vector<std::pair<uint16_t, uint16_t>> map, std::vector<uint16_t> adv,
                         int16_t ascent = 800, int16_t descent = -200) {
    std::vector<fontkit::Bytes> glyphs(adv.size(), simple_glyph({square}));
    glyphs[0] = {}; // glyph 0 and glyph 1 (a space) without outline
    if (glyphs.size() > 1) glyphs[1] = {};
    auto [glyf, loca] = glyf_loca(glyphs, false);
    return sfnt({{"head", head_table(1000, 0)},
                 {"hhea", hhea_table(ascent, descent, (uint16_t)adv.size())},
                 {"maxp", maxp_table((uint16_t)adv.size())},
                 {"cmap", cmap_table({{3, 1, cmap_format4(map)}})},
                 {"hmtx", hmtx_table(adv)},
                 {"loca", loca},
                 {"glyf", glyf}});
}

} // namespace

TEST(FontMetrics, Table) {
    Loaded flat(font_with({{'M', 2}}, {0, 250, 600}, 0, 0));
    Loaded no_m(font_with({{'A', 2}}, {500, 250, 600}));
    Loaded no_m_zero(font_with({{'A', 2}}, {0, 250, 600}));
    Loaded normal(font_with({{'M', 2}}, {0, 250, 600}));
    struct Case {
        const char* name;
        const Font* chain;
        float px, factor;
        Font_Metrics want;
    } cases[] = {
        {"no font", nullptr, 12, 1, {12, 7, 12, 10, 1, 11}},
        {"tiny size works as 4 px", nullptr, 2, 1, {4, 2, 4, 3, 1, 3}},
        {"zero ascender and descender", flat.font, 12, 1, {12, 7, 1, 1, 1, 0}},
        {"no M: advance of glyph 0", no_m.font, 20, 1, {20, 10, 20, 16, 1, 18}},
        {"no M and glyph 0 has no width", no_m_zero.font, 20, 1, {20, 12, 20, 16, 1, 18}},
        {"line height factor", normal.font, 20, 1.5, {20, 12, 30, 21, 1, 23}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Font_Metrics m = font_metrics(c.chain, c.px, c.factor);
        EXPECT_EQ(m.px, c.want.px);
        EXPECT_EQ(m.cell_w, c.want.cell_w);
        EXPECT_EQ(m.cell_h, c.want.cell_h);
        EXPECT_EQ(m.baseline, c.want.baseline);
        EXPECT_EQ(m.thickness, c.want.thickness);
        EXPECT_EQ(m.underline, c.want.underline);
    }
    // The record keeps its defaults for a font without ascender and descender.
    EXPECT_FLOAT_EQ(flat.font->ascent, 0.9f);
    EXPECT_FLOAT_EQ(flat.font->descent, -0.2f);
    EXPECT_FLOAT_EQ(normal.font->ascent, 0.8f);
}

TEST(Font, ChainAdvance) {
    Loaded latin(font_with({{'A', 2}}, {0, 250, 600}));
    Loaded cjk(font_with({{0x4E00, 3}}, {0, 250, 600, 1000}));
    latin.font->next = cjk.font;
    auto a = font_chain_advance(latin.font, 0x4E00);
    EXPECT_EQ(a.owner, cjk.font);
    EXPECT_EQ(a.gid, 3u);
    EXPECT_DOUBLE_EQ(a.advance, 1.0);
    auto b = font_chain_advance(latin.font, 'A');
    EXPECT_EQ(b.owner, latin.font);
    EXPECT_DOUBLE_EQ(b.advance, 0.6);
    auto none = font_chain_advance(latin.font, 'Z');
    EXPECT_EQ(none.owner, latin.font);
    EXPECT_EQ(none.gid, 0u);
    EXPECT_EQ(tt_advance_units(cjk.font, 3), 1000);
    latin.font->next = nullptr;
}

TEST(Font, GlyphCacheAndIds) {
    Loaded one(font_with({{'A', 2}, {' ', 1}}, {0, 250, 600}));
    Loaded two(font_with({{'A', 2}}, {0, 250, 600}));
    EXPECT_EQ(two.font->id, one.font->id + 1);
    EXPECT_EQ(one.font->glyph_matrix[0], 0.001);
    const Glyph* a = font_glyph(one.font, 2, 'A');
    EXPECT_EQ(font_glyph(one.font, 2, 0), a);
    EXPECT_FALSE(a->empty);
    EXPECT_DOUBLE_EQ(a->path.bounds.x1, 0.1);
    const Glyph* space = font_glyph(one.font, 1, ' ');
    EXPECT_TRUE(space->empty);
    EXPECT_TRUE(std::isinf(space->path.bounds.x0));
    EXPECT_GT(space->path.bounds.x0, space->path.bounds.x1);
    EXPECT_EQ(font_glyph(one.font, 9999, 0)->path.verbs.len, 0);
    EXPECT_EQ(one.font->doc->lock_depth, 0);
    EXPECT_EQ(one.font->doc->lock_owner.load(), 0);
}

TEST(Font, GlyphsFromManyThreads) {
    std::vector<uint16_t> adv(200, 500);
    Loaded f(font_with({{'A', 2}}, adv));
    std::vector<const Glyph*> seen[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t g = 0; g < 200; ++g) seen[t].push_back(font_glyph(f.font, g, 0));
        });
    for (auto& th : threads) th.join();
    for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
}

// Hostile fonts, kept as seeds of the font fuzzer. Set KIVO_WRITE_SEEDS=1 to rewrite them from
// the builders below.
namespace {

// A simple glyph that claims 65,534 points (two bytes of flags per 256 of them, no coordinate
// bytes) and draws nothing: its first contour ends past its last point.
fontkit::Bytes huge_empty_glyph() {
    fontkit::Bytes g;
    put16(g, 2); // two contours
    for (int i = 0; i < 4; ++i) put16(g, 0);
    put16(g, 0xFFFE); // first contour's end, beyond the last point
    put16(g, 0xFFFD); // last point: 65,534 points
    put16(g, 0);      // no instructions
    // On curve, repeated, x and y unchanged: 256 points per flag and count.
    for (int left = 0xFFFE; left > 0; left -= 256) {
        g.push_back(0x01 | 0x08 | 0x10 | 0x20);
        g.push_back((uint8_t)(left >= 256 ? 255 : left - 1));
    }
    return g;
}

// Glyph 3 visits 16 composites of 64 components each, every one the huge glyph.
fontkit::Bytes hostile_composite_font() {
    std::vector<Component> leaves(64, Component{0, 1, 0, 0, {}});
    std::vector<Component> middle(16, Component{0, 2, 0, 0, {}});
    return tt_font({{}, huge_empty_glyph(), composite_glyph(leaves), composite_glyph(middle)},
                   {{'A', 3}});
}

// A small CFF font whose charstrings are huge: 100 glyphs that each call a global subroutine
// drawing 24 lines and calling itself four times, and one that calls a subroutine doing the
// same without drawing (hints only).
fontkit::Bytes hostile_charstring_font() {
    Cff_Input input;
    input.charstrings = {cs({op(14)})};
    for (int g = 0; g < 100; ++g)
        input.charstrings.push_back(cs({0, 0, op(21), -107, op(29), op(14)}));
    input.charstrings.push_back(cs({-106, op(29), op(14)}));
    fontkit::Bytes draws, hints;
    for (int i = 0; i < 24; ++i) append(draws, cs({1, 0}));
    append(draws, cs({op(5)}));
    for (int i = 0; i < 24; ++i) append(hints, cs({1, 2}));
    append(hints, cs({op(1)}));
    for (int i = 0; i < 4; ++i) {
        append(draws, cs({-107, op(29)}));
        append(hints, cs({-106, op(29)}));
    }
    append(draws, cs({op(11)}));
    append(hints, cs({op(11)}));
    input.global_subrs = {draws, hints};
    return sfnt({{"head", head_table(1000, 0)}, {"CFF ", cff_table(input)}});
}

fontkit::Bytes seed(const char* name, const fontkit::Bytes& built) {
    std::string path = std::string("test/fuzz/font_fuzz/") + name;
    const char* write = std::getenv("KIVO_WRITE_SEEDS");
    if (write && std::string(write) == "1") {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(built.data()), (std::streamsize)built.size());
    }
    std::ifstream in(path, std::ios::binary);
    return fontkit::Bytes(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(Font, HostileFontsCostLittle) {
    // The seeds are what the builders make (so the fuzzer starts from these very fonts).
    Loaded composite(seed("hostile-composite.ttf", hostile_composite_font()));
    EXPECT_EQ(composite.bytes, hostile_composite_font());
    ASSERT_TRUE(composite.font);
    // Each of the 1,008 visits would decode 65,534 points; the first is refused unread.
    const Glyph* g = font_glyph(composite.font, 3, 'A');
    Outline_Work w = tt_last_work();
    EXPECT_TRUE(g->empty);
    EXPECT_EQ(w.decoded_points, 0);
    EXPECT_LE(w.components, 64);
    // A real glyph still decodes, components and all.
    Loaded plain(font_with({{'A', 2}}, {0, 250, 600}));
    font_glyph(plain.font, 2, 'A');
    EXPECT_EQ(tt_last_work().decoded_points, 4);

    Loaded cff(seed("hostile-charstrings.otf", hostile_charstring_font()));
    EXPECT_EQ(cff.bytes, hostile_charstring_font());
    ASSERT_TRUE(cff.font);
    // Drawing subroutines stop at the point budget, long before the token budget.
    for (uint32_t gid = 1; gid <= 100; ++gid) {
        const Glyph* drawn = font_glyph(cff.font, gid, 0);
        ASSERT_LE(drawn->path.points.len, glyph_max_points);
        ASSERT_GT(drawn->path.points.len, glyph_max_points - 64);
    }
    EXPECT_LT(tt_last_work().tokens, cff_max_tokens / 2);
    // 100 such glyphs cost what their points cost, about 9 bytes each.
    EXPECT_LT(cff.font->doc->outline_bytes, 100 * (glyph_max_points * 9 + 1024));
    // The one that only runs hints stops at the token budget.
    EXPECT_TRUE(font_glyph(cff.font, 101, 0)->empty);
    EXPECT_EQ(tt_last_work().tokens, cff_max_tokens + 1);
}

TEST(Font, OutlineBudget) {
    // Past the budget new glyphs come back empty, the same record every time; cached ones
    // stay as they were.
    Loaded cff(hostile_charstring_font());
    cff.font->doc->outline_budget = 4 * glyph_max_points * 9;
    const Glyph* first = font_glyph(cff.font, 1, 0);
    int64_t drawn = 0;
    for (uint32_t gid = 1; gid <= 100; ++gid) drawn += !font_glyph(cff.font, gid, 0)->empty;
    EXPECT_GE(drawn, 3);
    EXPECT_LE(drawn, 5);
    EXPECT_EQ(font_glyph(cff.font, 1, 0), first);
    EXPECT_FALSE(first->empty);
    const Glyph* late = font_glyph(cff.font, 100, 0);
    EXPECT_TRUE(late->empty);
    EXPECT_EQ(font_glyph(cff.font, 100, 0), late);
    EXPECT_LT(cff.font->doc->outline_bytes,
              cff.font->doc->outline_budget + glyph_max_points * 9 + 1024);
}
