// Table reader and TrueType outlines over small fonts made in memory.
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "kivopdf/pdf/cff.h"
#include "kivopdf/pdf/test/font_builder.h"
#include "kivopdf/pdf/truetype.h"

using namespace pdf;
using namespace fontkit;

namespace {

// A parsed font that keeps its bytes alive.
struct Parsed {
    std::unique_ptr<fontkit::Bytes> bytes;
    TT_Font* tt = nullptr;
    Parsed(fontkit::Bytes b, int64_t base = -1) : bytes(new fontkit::Bytes(std::move(b))) {
        auto r = base < 0 ? tt_parse(*bytes) : tt_parse_at(*bytes, base);
        tt = r.value_or(nullptr);
    }
    Parsed(Parsed&& o) : bytes(std::move(o.bytes)), tt(o.tt) { o.tt = nullptr; }
    ~Parsed() { tt_free(tt); }
    TT_Font* get() const { return tt; }
    TT_Font* operator->() const { return tt; }
    explicit operator bool() const { return tt != nullptr; }
};

Parsed parse(fontkit::Bytes b) { return Parsed(std::move(b)); }

std::string dump(const Path& p) { return path_dump(p); }

std::string outline(const fontkit::Bytes& font, uint32_t gid, Matrix m = identity_matrix) {
    auto tt = parse(font);
    Path p;
    tt_glyph(tt.get(), gid, p, m, 0);
    return dump(p);
}

const Contour square = {{0, 0, true}, {100, 0, true}, {100, 100, true}, {0, 100, true}};

} // namespace

TEST(TtParse, UnitsPerEmOnlyInRange) {
    struct Case {
        uint16_t upem;
        double want;
    } cases[] = {{8, 1000}, {16, 16}, {2048, 2048}, {16384, 16384}, {16385, 1000}, {20000, 1000}};
    for (auto c : cases) {
        SCOPED_TRACE(c.upem);
        auto tt = parse(tt_font({simple_glyph({square})}, {{'A', 0}}, c.upem));
        ASSERT_TRUE(tt);
        EXPECT_EQ(tt->units_per_em, c.want);
    }
}

TEST(TtParse, RejectsOnlyStructuralFaultsAndSaysWhy) {
    using base::Decode_Error;
    fontkit::Bytes ok = tt_font({simple_glyph({square})}, {{'A', 0}});
    EXPECT_TRUE(parse(ok));
    auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
        fontkit::Bytes b = ok;
        for (auto [at, v] : bytes) b[at] = v;
        return b;
    };
    fontkit::Bytes otto = sfnt({{"head", head_table(1000, 0)}, {"CFF ", {1, 0, 4}}});
    otto[0] = 'O', otto[1] = 'T', otto[2] = 'T', otto[3] = 'O';
    const struct {
        const char* what;
        fontkit::Bytes data;
        Decode_Error why;
    } cases[] = {
        {"11 bytes", fontkit::Bytes(11, 0), Decode_Error::Truncated},
        {"no tables", with({{4, 0}, {5, 0}}), Decode_Error::Bad_Data},
        {"201 tables", with({{4, 0}, {5, 201}}), Decode_Error::Too_Large},
        {"directory past the end", with({{4, 0}, {5, 100}}), Decode_Error::Truncated},
        {"a WOFF header alone",
         {'w', 'O', 'F', 'F', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         Decode_Error::Truncated},
        {"collection, first offset 0",
         {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
         Decode_Error::Bad_Data},
        {"collection, first offset past the data",
         {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 99},
         Decode_Error::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Font_Result r = tt_parse(c.data);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.why);
    }
    // A font with no outlines it can read still parses, whatever its sfnt version says; its
    // glyphs are empty.
    const struct {
        const char* what;
        fontkit::Bytes data;
    } outlineless[] = {
        {"no outline table", sfnt({{"head", head_table(1000, 0)}})},
        {"unknown version", with({{0, 'a'}})},
        {"Type 1 in an sfnt", with({{0, 't'}, {1, 'y'}, {2, 'p'}, {3, '1'}})},
        {"CFF outlines unreadable", otto},
    };
    for (const auto& c : outlineless) {
        SCOPED_TRACE(c.what);
        auto tt = parse(c.data);
        ASSERT_TRUE(tt);
        EXPECT_EQ(tt->cff, nullptr);
    }
    EXPECT_EQ(outline(sfnt({{"head", head_table(1000, 0)}}), 0), "");
    EXPECT_EQ(outline(otto, 1), "");
    // A table outside the data is left out, and the font still reads.
    fontkit::Bytes lost = ok;
    base::store_be32(&lost[12 + 8], 0x7FFFFFFF); // the first table's offset
    EXPECT_TRUE(parse(lost));
}

TEST(TtParse, CollectionIsReadAsItsFirstFont) {
    auto first = tt_font({simple_glyph({square}), simple_glyph({square})}, {{'A', 1}}, 2048);
    auto second = tt_font({simple_glyph({square})}, {{'B', 0}}, 1000);
    auto ttc = collection({first, second});
    auto tt = parse(ttc);
    ASSERT_TRUE(tt);
    EXPECT_EQ(tt->units_per_em, 2048);
    EXPECT_GT(tt->base, 0);
    EXPECT_FALSE(tt->owns_data);
    EXPECT_EQ(tt_glyph_index(tt.get(), 'A'), 1u);
    EXPECT_EQ(tt_glyph_index(tt.get(), 'B'), 0u);
    // The second entry, read directly.
    Parsed two(ttc, 12 + 8 + (int64_t)((first.size() + 3) & ~size_t(3)));
    ASSERT_TRUE(two);
    EXPECT_EQ(tt_glyph_index(two.get(), 'B'), 0u);
    EXPECT_EQ(two->units_per_em, 1000);
}

TEST(TtParse, GlyphCountFromShortLocaWithoutMaxp) {
    fontkit::Bytes loca(402, 0);
    auto tt = parse(sfnt({{"head", head_table(1000, 0)}, {"loca", loca}}));
    ASSERT_TRUE(tt);
    EXPECT_EQ(tt->num_glyphs, 200);
    auto tl = parse(sfnt({{"head", head_table(1000, 1)}, {"loca", loca}}));
    EXPECT_EQ(tl->num_glyphs, 402 / 4 - 1);
}

TEST(TtCmap, Formats) {
    struct Case {
        const char* name;
        fontkit::Bytes sub;
        uint32_t cp, want;
    } cases[] = {
        {"format 0", cmap_format0({{'A', 7}}), 'A', 7},
        {"format 0 above 255", cmap_format0({{'A', 7}}), 0x141, 0},
        {"format 4 delta", cmap_format4({{'A', 3}, {0x20AC, 9}}), 0x20AC, 9},
        {"format 4 missing", cmap_format4({{'A', 3}}), 'B', 0},
        {"format 4 above BMP", cmap_format4({{'A', 3}}), 0x1F600, 0},
        {"format 4 glyph array", cmap_format4_range(0x30, {5, 0, 7}), 0x32, 7},
        {"format 4 array zero", cmap_format4_range(0x30, {5, 0, 7}), 0x31, 0},
        {"format 6", cmap_format6(0x100, {4, 5, 6}), 0x102, 6},
        {"format 6 outside", cmap_format6(0x100, {4, 5, 6}), 0x103, 0},
        {"format 12", cmap_format12({{0x41, 0x5A, 10}, {0x1F600, 0x1F64F, 100}}), 0x1F601, 101},
        {"format 12 gap", cmap_format12({{0x41, 0x5A, 10}, {0x1F600, 0x1F64F, 100}}), 0x60, 0},
        {"format 2 unhandled", fontkit::Bytes{0, 2, 0, 0, 0, 0}, 'A', 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tt = parse(sfnt({{"cmap", cmap_table({{3, 10, c.sub}})}}));
        ASSERT_TRUE(tt);
        EXPECT_EQ(tt_glyph_index(tt.get(), c.cp), c.want);
    }
}

TEST(TtCmap, PreferenceOrderAndSymbolFallback) {
    auto bmp = cmap_format4({{'A', 1}});
    auto full = cmap_format12({{'A', 'B', 20}});
    // (3, 1) lacks 'B', (3, 10) has it: the full map answers.
    auto tt = parse(sfnt({{"cmap", cmap_table({{3, 1, bmp}, {3, 10, full}})}}));
    EXPECT_EQ(tt_glyph_index(tt.get(), 'B'), 21u);
    // Only a second (3, 1) record has it: later records of a pair are never tried.
    auto tt2 = parse(sfnt({{"cmap", cmap_table({{3, 1, bmp}, {3, 1, cmap_format4({{'B', 5}})}})}}));
    EXPECT_EQ(tt_glyph_index(tt2.get(), 'B'), 0u);
    // Unicode platform records come after Windows Unicode ones.
    auto tt3 = parse(sfnt({{"cmap", cmap_table({{0, 3, cmap_format4({{'A', 9}})}, {3, 1, bmp}})}}));
    EXPECT_EQ(tt_glyph_index(tt3.get(), 'A'), 1u);
    // Symbol encoding: the character is looked for at U+F000 + its low byte.
    auto sym = parse(sfnt({{"cmap", cmap_table({{3, 0, cmap_format4({{0xF041, 8}})}})}}));
    EXPECT_EQ(tt_glyph_index(sym.get(), 0x41), 8u);
    EXPECT_EQ(tt_glyph_index(sym.get(), 0x141), 8u);
    EXPECT_EQ(tt_glyph_index(sym.get(), 0), 0u);
    // A pair with no record is skipped; platform 1 is never used.
    auto mac = parse(sfnt({{"cmap", cmap_table({{1, 0, cmap_format0({{'A', 3}})}})}}));
    EXPECT_EQ(tt_glyph_index(mac.get(), 'A'), 0u);
}

TEST(TtCmap, OnlyFirst64RecordsAreRead) {
    std::vector<Cmap_Sub> subs;
    for (int i = 0; i < 69; ++i) subs.push_back({1, (uint16_t)i, cmap_format0({})});
    subs.push_back({3, 1, cmap_format4({{'A', 4}})}); // the 70th
    auto tt = parse(sfnt({{"cmap", cmap_table(subs)}}));
    EXPECT_EQ(tt->cmap_count, 64);
    EXPECT_EQ(tt_glyph_index(tt.get(), 'A'), 0u);
}

TEST(TtAdvance, LastMetricRepeats) {
    auto tt = parse(sfnt({{"hhea", hhea_table(800, -200, 2)}, {"hmtx", hmtx_table({300, 600})}}));
    EXPECT_EQ(tt_advance(tt.get(), 0), 300);
    EXPECT_EQ(tt_advance(tt.get(), 1), 600);
    EXPECT_EQ(tt_advance(tt.get(), 500), 600);
    auto none = parse(sfnt({{"hmtx", hmtx_table({300})}}));
    EXPECT_EQ(tt_advance(none.get(), 0), 0);
}

TEST(TtOutline, SimpleContours) {
    struct Case {
        const char* name;
        std::vector<Contour> contours;
        const char* want;
    } cases[] = {
        {"square", {square}, "M 0 0 L 100 0 L 100 100 L 0 100 L 0 0 Z"},
        {"starts at first on-curve point",
         {{{0, 100, false}, {0, 0, true}, {100, 0, true}}},
         "M 0 0 L 100 0 C 33.3333 66.6667 0 66.6667 0 0 Z"},
        {"all off-curve circle",
         {{{0, 100, false}, {100, 0, false}, {0, -100, false}, {-100, 0, false}}},
         "M -50 50 C -16.6667 83.3333 16.6667 83.3333 50 50 C 83.3333 16.6667 83.3333 -16.6667 50 -50 "
         "C 16.6667 -83.3333 -16.6667 -83.3333 -50 -50 C -83.3333 -16.6667 -83.3333 16.6667 -50 50 Z"},
        {"implied midpoint",
         {{{0, 0, true}, {0, 100, false}, {100, 100, false}, {100, 0, true}}},
         "M 0 0 C 0 66.6667 16.6667 100 50 100 C 83.3333 100 100 66.6667 100 0 L 0 0 Z"},
        {"two contours",
         {square, {{10, 10, true}, {20, 10, true}}},
         "M 0 0 L 100 0 L 100 100 L 0 100 L 0 0 Z M 10 10 L 20 10 L 10 10 Z"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline(tt_font({simple_glyph(c.contours)}, {}), 0), c.want);
    }
}

TEST(TtOutline, MatrixMapsEveryPoint) {
    EXPECT_EQ(outline(tt_font({simple_glyph({square})}, {}), 0, {0.001, 0, 0, 0.001, 0, 0}),
              "M 0 0 L 0.1 0 L 0.1 0.1 L 0 0.1 L 0 0 Z");
}

TEST(TtOutline, DamagedSimpleGlyphs) {
    auto sq = simple_glyph({square});
    // Last end point 0xFFFF: empty.
    auto huge = sq;
    huge[10] = huge[11] = 0xFF;
    EXPECT_EQ(outline(tt_font({huge}, {}), 0), "");
    // A record shorter than its header: empty.
    EXPECT_EQ(outline(tt_font({fontkit::Bytes(8, 0)}, {}), 0), "");
    // Glyph ids outside loca: nothing.
    EXPECT_EQ(outline(tt_font({sq}, {}), 5), "");
    // A repeat count larger than the points left stops at the last point: flags 0x01|0x08
    // with count 200 for a four-point contour; all x and y deltas are then 16-bit.
    fontkit::Bytes rep;
    put16(rep, 1);
    append(rep, fontkit::Bytes(8, 0));
    put16(rep, 3);
    put16(rep, 0);
    rep.push_back(0x09);
    rep.push_back(200);
    for (int v : {0, 100, 0, -100}) put16(rep, (uint16_t)(int16_t)v);
    for (int v : {0, 0, 100, 0}) put16(rep, (uint16_t)(int16_t)v);
    EXPECT_EQ(outline(tt_font({rep}, {}), 0), "M 0 0 L 100 0 L 100 100 L 0 100 L 0 0 Z");
    // Cut in the middle of the coordinates: what was read is drawn, nothing read past the end.
    auto cut = sq;
    cut.resize(cut.size() - 5);
    EXPECT_NO_FATAL_FAILURE(outline(tt_font({cut}, {}), 0));
}

TEST(TtOutline, Composites) {
    auto sq = simple_glyph({square});
    auto draw = [&](std::vector<Component> parts) {
        return outline(tt_font({sq, composite_glyph(parts)}, {}), 1, {0.001, 0, 0, 0.001, 0, 0});
    };
    const char* shifted = "M 0.1 -0.05 L 0.2 -0.05 L 0.2 0.05 L 0.1 0.05 L 0.1 -0.05 Z";
    EXPECT_EQ(draw({{0x0003, 0, 100, -50, {}}}), shifted);
    // Point-number arguments are never matched: the same shift.
    EXPECT_EQ(draw({{0x0001, 0, 100, -50, {}}}), shifted);
    // Byte arguments.
    EXPECT_EQ(draw({{0x0002, 0, 100, -50, {}}}), shifted);
    // One scale, two scales, a 2x2 matrix.
    EXPECT_EQ(draw({{0x0008, 0, 0, 0, {8192}}}), "M 0 0 L 0.05 0 L 0.05 0.05 L 0 0.05 L 0 0 Z");
    EXPECT_EQ(draw({{0x0040, 0, 0, 0, {16384, 8192}}}),
              "M 0 0 L 0.1 0 L 0.1 0.05 L 0 0.05 L 0 0 Z");
    EXPECT_EQ(draw({{0x0080, 0, 0, 0, {0, 16384, -16384, 0}}}),
              "M 0 0 L 0 0.1 L -0.1 0.1 L -0.1 0 L 0 0 Z");
    // Two components.
    EXPECT_EQ(
        draw({{0, 0, 0, 0, {}}, {0, 0, 10, 0, {}}}),
        "M 0 0 L 0.1 0 L 0.1 0.1 L 0 0.1 L 0 0 Z M 0.01 0 L 0.11 0 L 0.11 0.1 L 0.01 0.1 L 0.01 0 Z");
}

TEST(TtOutline, CompositeLimits) {
    auto sq = simple_glyph({square});
    // A glyph naming itself stops when the depth passes the limit: nothing is drawn.
    EXPECT_EQ(outline(tt_font({sq, composite_glyph({{0, 1, 0, 0, {}}})}, {}), 1), "");
    // 70 components: the first 64 are drawn.
    std::vector<Component> seventy(70, Component{0, 0, 0, 0, {}});
    auto tt = parse(tt_font({sq, composite_glyph(seventy)}, {}));
    Path p;
    tt_glyph(tt.get(), 1, p, identity_matrix, 0);
    EXPECT_EQ(p.verbs.len, 64 * 6);
    // Composites of composites: 64 per level over four levels would ask for 16 million
    // visits; the per-glyph budget stops it early with a partial outline.
    std::vector<Component> wide(64, Component{0, 0, 0, 0, {}});
    std::vector<fontkit::Bytes> glyphs = {sq};
    for (uint16_t level = 0; level < 4; ++level) {
        for (auto& c : wide) c.glyph = level;
        glyphs.push_back(composite_glyph(wide));
    }
    auto deep = parse(tt_font(glyphs, {}));
    Path q;
    tt_glyph(deep.get(), 4, q, identity_matrix, 0);
    EXPECT_GT(q.verbs.len, 0);
    EXPECT_LE(q.verbs.len, tt_max_component_visits * 6);
}

TEST(TtOutline, CffFontWithoutGlyf) {
    Cff_Input input;
    input.charstrings = {cs({op(14)}), cs({100, 200, op(21), 50, 0, op(5), op(14)})};
    auto font = sfnt({{"head", head_table(1000, 0)}, {"CFF ", cff_table(input)}});
    EXPECT_EQ(outline(font, 1, {0.5, 0, 0, 0.5, 0, 0}), "M 50 100 L 75 100 Z");
}
