// The bidi algorithm on small paragraphs: class and mirror look-ups, paragraph levels,
// nesting past the deepest level, isolates, bracket pairs and their stack's limit, the line
// rule and the visual order. The conformance files run in the bidicheck program.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/utf8.h"

#include "shape/bidi.h"

using bidi::Class;
using bidi::Direction;

namespace {

// Levels and paragraph level of a paragraph given as classes (and code points).
struct Resolved {
    uint8_t para;
    std::vector<uint8_t> levels;
};
Resolved resolve(const std::vector<Class>& classes, Direction d, uint8_t default_level = 0,
                 const std::vector<uint32_t>& cps = {}) {
    Resolved r;
    r.levels.assign(classes.size(), 0);
    r.para = bidi::resolve_paragraph(classes, cps, d, default_level, r.levels);
    return r;
}

// A paragraph of code points with their classes.
Resolved resolve_text(const std::u32string& text, Direction d) {
    std::vector<Class> classes;
    std::vector<uint32_t> cps;
    for (char32_t c : text) {
        cps.push_back((uint32_t)c);
        classes.push_back(bidi::class_of((uint32_t)c));
    }
    return resolve(classes, d, 0, cps);
}

} // namespace

TEST(Bidi, ClassesAndMirrors) {
    const struct {
        uint32_t cp;
        Class c;
    } classes[] = {
        {'a', Class::L},      {0x5D0, Class::R},      {0x627, Class::AL},   {'7', Class::EN},
        {0x663, Class::AN},   {'+', Class::ES},       {'$', Class::ET},     {',', Class::CS},
        {0x300, Class::NSM},  {0x200B, Class::BN},    {'\n', Class::B},     {'\t', Class::S},
        {' ', Class::WS},     {'(', Class::ON},       {0x202A, Class::LRE}, {0x202E, Class::RLO},
        {0x2068, Class::FSI}, {0x2069, Class::PDI},   {0x5FF, Class::R},   // unassigned Hebrew
        {0x8FF, Class::NSM},  {0xFDD0, Class::BN},    {0x20C5, Class::ET}, // unassigned currency
        {0x110000, Class::L}, {0xFFFFFFFF, Class::L},
    };
    for (const auto& c : classes) EXPECT_EQ(bidi::class_of(c.cp), c.c) << std::hex << c.cp;
    const uint32_t mirrors[][2] = {{'(', ')'},         {')', '('},       {'<', '>'},
                                   {0x2329, 0x232A},   {0xFF62, 0xFF63}, {'a', 'a'},
                                   {0x1D6DB, 0x1D6DB}, {0, 0},           {0x10FFFF, 0x10FFFF}};
    for (const auto& m : mirrors) EXPECT_EQ(bidi::mirror_of(m[0]), m[1]) << std::hex << m[0];
}

TEST(Bidi, ParagraphLevels) {
    // Empty: the level at once; Auto without a strong class: the default level.
    EXPECT_EQ(resolve({}, Direction::Auto, 1).para, 1);
    EXPECT_EQ(resolve({}, Direction::RTL).para, 1);
    EXPECT_EQ(resolve({Class::L, Class::L, Class::L}, Direction::Auto, 1).para, 0);
    EXPECT_EQ(resolve({Class::EN, Class::EN, Class::EN}, Direction::Auto, 1).para, 1);
    // The first strong class outside isolates decides; an unclosed isolate hides the rest.
    EXPECT_EQ(resolve({Class::LRI, Class::L, Class::PDI, Class::AL}, Direction::Auto).para, 1);
    EXPECT_EQ(resolve({Class::RLI, Class::L}, Direction::Auto, 0).para, 0);
    // Only embedding controls: every character removed.
    Resolved controls = resolve({Class::LRE, Class::PDF, Class::RLE}, Direction::Auto);
    EXPECT_EQ(controls.levels, (std::vector<uint8_t>{255, 255, 255}));
}

TEST(Bidi, NestingStopsAtTheDeepestLevel) {
    // 100 RLEs in a left-to-right paragraph: 63 levels pushed (1, 3, ... 125), 37 counted; the
    // first 37 PDFs only drain the count, so after 37 PDFs an R is still at level 125, and
    // after 37 + 62 of them at level 1.
    std::vector<Class> c(100, Class::RLE);
    c.push_back(Class::R);
    EXPECT_EQ(resolve(c, Direction::LTR).levels.back(), 125);
    c.pop_back();
    c.insert(c.end(), 37, Class::PDF);
    c.push_back(Class::L);
    EXPECT_EQ(resolve(c, Direction::LTR).levels.back(), 126); // L at the odd level 125 goes up
    c.pop_back();
    c.insert(c.end(), 62, Class::PDF);
    c.push_back(Class::L);
    EXPECT_EQ(resolve(c, Direction::LTR).levels.back(), 2);
    // 130 isolates: the ones past the depth are counted and their PDIs only drain the count.
    std::vector<Class> iso(130, Class::RLI);
    iso.push_back(Class::L);
    iso.insert(iso.end(), 130, Class::PDI);
    iso.push_back(Class::R);
    Resolved r = resolve(iso, Direction::LTR);
    EXPECT_EQ(r.levels[130], 126);
    EXPECT_EQ(r.levels.back(), 1);
}

TEST(Bidi, FirstStrongIsolates) {
    // FSI with Arabic inside acts as RLI (content at level 1 in an LTR paragraph); with no
    // strong character as LRI (content at level 2, numbers going up from there).
    Resolved arabic = resolve({Class::FSI, Class::AL, Class::PDI}, Direction::LTR);
    EXPECT_EQ(arabic.levels, (std::vector<uint8_t>{0, 1, 0}));
    Resolved none = resolve({Class::FSI, Class::EN, Class::PDI}, Direction::LTR);
    EXPECT_EQ(none.levels, (std::vector<uint8_t>{0, 2, 0}));
    // Text after an unclosed FSI decides it up to the paragraph's end.
    Resolved open = resolve({Class::L, Class::FSI, Class::R}, Direction::LTR);
    EXPECT_EQ(open.levels, (std::vector<uint8_t>{0, 0, 1}));
}

TEST(Bidi, BracketPairs) {
    // In a right-to-left paragraph, the Latin a (b) c keeps its brackets left to right.
    Resolved latin = resolve_text(U"a (b) c", Direction::RTL);
    EXPECT_EQ(latin.levels, (std::vector<uint8_t>{2, 2, 2, 2, 2, 2, 2}));
    // Hebrew inside brackets in a left-to-right paragraph: brackets take the context's L.
    Resolved hebrew = resolve_text(U"a (\u05D0) c", Direction::LTR);
    EXPECT_EQ(hebrew.levels, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0}));
    // Without code points the brackets are plain neutrals between L and R.
    Resolved plain = resolve({Class::R, Class::ON, Class::L, Class::ON}, Direction::RTL);
    EXPECT_EQ(plain.levels, (std::vector<uint8_t>{1, 1, 2, 1}));
    // 64 opening brackets in one sequence: no pair of that sequence is resolved. The pair
    // [a] after b in a right-to-left paragraph takes L from both; unpaired, the closing
    // bracket lies between a and Hebrew and takes the paragraph's R.
    std::u32string deep = std::u32string(62, U'(') + U"b[a]\u05D0";
    EXPECT_EQ(resolve_text(deep, Direction::RTL).levels[65], 2) << "63 open brackets pair";
    deep.insert(0, U"(");
    EXPECT_EQ(resolve_text(deep, Direction::RTL).levels[66], 1) << "the 64th stops the pairing";
}

TEST(Bidi, LineLevelsAndVisualOrder) {
    // Trailing spaces of a right-to-left line end at level 1; a tab in the middle returns to
    // the paragraph's level with the spaces before it.
    std::vector<Class> c = {Class::L, Class::WS, Class::S, Class::L, Class::WS, Class::WS};
    Resolved r = resolve(c, Direction::RTL);
    std::vector<uint8_t> line(c.size());
    bidi::line_levels(c, r.levels, r.para, line);
    EXPECT_EQ(line, (std::vector<uint8_t>{2, 1, 1, 2, 1, 1}));
    const struct {
        std::vector<uint8_t> levels;
        std::vector<int32_t> order;
    } orders[] = {
        {{0, 1, 1, 0}, {0, 2, 1, 3}},
        {{1, 2, 2}, {1, 2, 0}},
        {{2, 2, 0}, {0, 1, 2}},
        {{}, {}},
        {{1, 1, 0, 3, 2}, {1, 0, 2, 3, 4}},
    };
    for (const auto& o : orders) {
        std::vector<int32_t> got(o.levels.size());
        EXPECT_TRUE(bidi::visual_order(o.levels, got));
        EXPECT_EQ(got, o.order);
    }
}

TEST(Bidi, SpotChecksAgainstFribidi) {
    // Real mixed lines (Arabic and Hebrew with Latin, digits, brackets and punctuation) give the
    // levels fribidi gives, after the line rule, in both paragraph directions.
    if (std::system("fribidi --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "fribidi (libfribidi-bin) is not installed";
    const char* lines[] = {
        "abc \xd7\x90\xd7\x91 (12) def",
        "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 world 2024",
        "git commit -m \"\xd7\xaa\xd7\x99\xd7\xa7\xd7\x95\xd7\x9f \xd7\x91\xd7\x90\xd7\x92 #42\"",
        "\xd8\xa7\xd9\x84\xd9\x85\xd9\x84\xd9\x81 report.pdf \xd9\xa1\xd9\xa2\xd9\xa3 [v1.2]",
        "price: $15.00 - \xd7\x9e\xd7\x97\xd7\x99\xd7\xa8 (\xd7\x9b\xd7\x95\xd7\x9c\xd7\x9c) 20%",
        "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 [a (b) c] 1+2=3 \xd8\xb9\xd9\x84\xd9\x8a\xd9\x83\xd9\x85",
        "/home/\xd7\x93\xd7\x95\xd7\x93/src/main.c:12:5",
    };
    for (const char* line : lines) {
        std::vector<Class> classes;
        std::vector<uint32_t> cps;
        const std::string_view text = line;
        for (size_t at = 0; at < text.size();) {
            base::Utf8_Decoded d = base::utf8_decode(text, at);
            cps.push_back(d.cp);
            classes.push_back(bidi::class_of(d.cp));
            at += d.len;
        }
        for (const char* flag : {"--ltr", "--rtl"}) {
            SCOPED_TRACE(std::string(line) + " " + flag);
            Resolved r = resolve(classes, flag[2] == 'l' ? Direction::LTR : Direction::RTL, 0, cps);
            std::vector<uint8_t> ours(classes.size());
            bidi::line_levels(classes, r.levels, r.para, ours);
            std::string cmd = std::string("printf '%s\\n' '") + line +
                              "' | fribidi --levels --novisual --nopad " + flag;
            FILE* p = popen(cmd.c_str(), "r");
            ASSERT_NE(p, nullptr);
            std::vector<uint8_t> theirs;
            int v;
            while (std::fscanf(p, "%d", &v) == 1) theirs.push_back((uint8_t)v);
            pclose(p);
            EXPECT_EQ(ours, theirs);
        }
    }
}
