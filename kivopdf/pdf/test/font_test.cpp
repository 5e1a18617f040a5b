// Font records: outline cache, chain advances and cell metrics.
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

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
        tt = tt_parse(bytes);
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
