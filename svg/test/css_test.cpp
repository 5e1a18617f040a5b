// Style sheets: selectors, specificity and source order, !important against the style
// attribute and presentation attributes, inheritance, currentColor and media conditions, as
// computed styles of named elements; and hostile sheets that must stay bounded.
#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>
#include <iterator>

#include "css/tokenizer.h"
#include "image/image.h"
#include "svg/internal.h"
#include "svg/test/support.h"
#include "test/support/scratch.h"

namespace svg::testing {
namespace {

// The fill colour (r,g,b 0..255) of the element with id "t" after the cascade.
std::string fill_of(const std::string& sheet, const std::string& body, double width = 100,
                    bool dark = false) {
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='" +
                       std::to_string(int(width)) + "' height='100'><style>" + sheet + "</style>" +
                       body + "</svg>";
    Document doc;
    if (!xml_parse(text, false, doc.xml)) return "unparsed";
    for (int32_t i = 0; i < int32_t(doc.xml.elements.size()); ++i)
        if (has_attr(doc.xml, i, prop::id)) doc.ids.emplace(attr(doc.xml, i, prop::id), i);
    doc.vw = width;
    doc.vh = 100;
    doc.options.dark = dark;
    sheets_read(doc);
    auto it = doc.ids.find("t");
    if (it == doc.ids.end()) return "no t";
    const Style* st = style_for(doc, it->second);
    if (st->fill.kind == Paint_None) return "none";
    const float* c = st->fill.current_color ? st->color : st->fill.color;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d,%d,%d", int(c[0] * 255 + .5f), int(c[1] * 255 + .5f),
                  int(c[2] * 255 + .5f));
    return buf;
}

// The stroke width of the element with id "t" after the cascade.
double stroke_width_of(const std::string& body) {
    std::string text =
        "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>" + body + "</svg>";
    Document doc;
    if (!xml_parse(text, false, doc.xml)) return -1;
    for (int32_t i = 0; i < int32_t(doc.xml.elements.size()); ++i)
        if (has_attr(doc.xml, i, prop::id)) doc.ids.emplace(attr(doc.xml, i, prop::id), i);
    doc.vw = doc.vh = 100;
    sheets_read(doc);
    auto it = doc.ids.find("t");
    return it == doc.ids.end() ? -1 : style_for(doc, it->second)->stroke_width;
}

// Font-relative lengths take the element's own final font size, whatever the written order,
// and each element its own: one run of the program measures many sizes.
TEST(Css, FontRelativeLengthsFollowEachFontSize) {
    struct Case {
        std::string body;
        double want;
    };
    const Case cases[] = {
        {"<rect id='t' style='stroke-width: 1em; font-size: 20px'/>", 20},
        {"<rect id='t' style='font-size: 30px; stroke-width: 1em'/>", 30},
        {"<g font-size='12'><rect id='t' stroke-width='2em'/></g>", 24},
        {"<rect id='t' font-size='40' stroke-width='1ex'/>", 20},
        {"<rect id='t' font-size='10' stroke-width='3ch'/>", 15},
        {"<rect id='t' stroke-width='1em'/>", 16},
        {"<rect id='t' font-size='50' stroke-width='1rem'/>", 16},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(stroke_width_of(c.body), c.want) << c.body;
}

TEST(Css, Cascade) {
    struct Case {
        std::string sheet, body, want;
    };
    const std::string red = "255,0,0", lime = "0,255,0", blue = "0,0,255";
    // U+00A0, U+3000, U+2029 and U+00E9 in UTF-8.
    const std::string nbsp = "\xc2\xa0", ideographic = "\xe3\x80\x80", paragraph = "\xe2\x80\xa9",
                      e_acute = "\xc3\xa9";
    const Case cases[] = {
        {"rect { fill: lime }", "<rect id='t' fill='red'/>", lime}, // any rule beats an attribute
        // A style element is read when its type is text/css in any case, or empty.
        {"", "<style type='TEXT/CSS'>rect { fill: lime }</style><rect id='t' fill='red'/>", lime},
        {"", "<style type=''>rect { fill: lime }</style><rect id='t' fill='red'/>", lime},
        {"", "<style type='text/plain'>rect { fill: red }</style><rect id='t' fill='lime'/>", lime},
        {"", "<style type=' text/css'>rect { fill: red }</style><rect id='t' fill='lime'/>", lime},
        {"* { fill: lime }", "<rect id='t' fill='red'/>", lime},
        {"rect { fill: red }", "<rect id='t' style='fill: lime'/>", lime},
        {"rect { fill: lime !important }", "<rect id='t' style='fill: red'/>", lime},
        {"rect { fill: red !important }", "<rect id='t' style='fill: lime !important'/>", lime},
        {".a { fill: lime } rect { fill: red }", "<rect id='t' class='a'/>", lime}, // specificity
        {"rect { fill: red } rect { fill: lime }", "<rect id='t'/>", lime},         // source order
        {"#t { fill: lime } .a.b { fill: red }", "<rect id='t' class='a b'/>",
         lime}, // id > classes
        {"RECT { fill: lime }", "<rect id='t'/>", lime},
        {".A { fill: red }", "<rect id='t' class='a' fill='lime'/>", lime},
        // Class lists split at Unicode white space, both where a rule is looked up by its
        // class and where a compound selector tests one; other characters do not split.
        {".b { fill: lime }", "<rect id='t' class='a" + nbsp + "b' fill='red'/>", lime},
        {"rect.b { fill: lime }", "<rect id='t' class='b" + ideographic + "a' fill='red'/>", lime},
        {".a.b { fill: lime }", "<rect id='t' class='a" + paragraph + "b' fill='red'/>", lime},
        {".b { fill: red }", "<rect id='t' class='a" + e_acute + "b' fill='lime'/>", lime},
        {"#T { fill: red }", "<rect id='t' fill='lime'/>", lime},
        {"g rect { fill: lime }", "<g><g><rect id='t'/></g></g>", lime},
        {"svg > rect { fill: red }", "<g><rect id='t' fill='lime'/></g>", lime},
        {"g > rect { fill: lime }", "<g><rect id='t'/></g>", lime},
        {"circle + rect { fill: lime }", "<circle/><rect id='t'/>", lime},
        {"circle ~ rect { fill: lime }", "<circle/><path/><rect id='t'/>", lime},
        {"circle + rect { fill: red }", "<circle/><path/><rect id='t' fill='lime'/>", lime},
        {"rect:first-child { fill: lime }", "<g>text<rect id='t'/></g>", lime},
        {"rect:first-child { fill: red }", "<g><path/><rect id='t' fill='lime'/></g>", lime},
        {"rect:last-child { fill: lime }", "<g><path/><rect id='t'/></g>", lime},
        {"rect:nth-child(2n) { fill: lime }", "<g><path/><rect id='t'/></g>", lime},
        {"rect:not(.x) { fill: lime }", "<rect id='t' class='y'/>", lime},
        {"rect:not(.y) { fill: red }", "<rect id='t' class='y' fill='lime'/>", lime},
        {"[data-k] { fill: lime }", "<rect id='t' data-k='1'/>", lime},
        {"[data-k='v w'] { fill: lime }", "<rect id='t' data-k='v w'/>", lime},
        {"[data-k~='w'] { fill: lime }", "<rect id='t' data-k='v w'/>", lime},
        {"[data-k^='ab'] { fill: lime }", "<rect id='t' data-k='abc'/>", lime},
        {"[data-k$='bc' i] { fill: lime }", "<rect id='t' data-k='ABC'/>", lime},
        {":root rect { fill: lime }", "<rect id='t'/>", lime},
        {"rect:empty { fill: lime }", "<rect id='t'/>", lime},
        {"rect:empty { fill: lime }", "<rect id='t'><!-- a note --></rect>", lime},
        // Text an element does not keep is no child of it; a text run is.
        {"rect:empty { fill: lime }", "<rect id='t'> </rect>", lime},
        {"text:empty { fill: red }", "<text id='t' fill='lime'> </text>", lime},
        {"rect:empty { fill: red }", "<rect id='t' fill='lime'><title/></rect>", lime},
        {"rect:hover { fill: red }", "<rect id='t' fill='lime'/>", lime},
        {"rect::before { fill: red }", "<rect id='t' fill='lime'/>", lime},
        // Inheritance and the current colour.
        {"g { fill: lime }", "<g><rect id='t'/></g>", lime},
        {"g { color: blue } rect { fill: currentColor }", "<g><rect id='t'/></g>", blue},
        {"rect { color: lime; fill: currentColor }", "<g color='red'><rect id='t'/></g>", lime},
        {"g { --c: lime } rect { fill: var(--c) }", "<g><rect id='t'/></g>", lime},
        // A custom property whose own reference fails stands as nothing in the value.
        {"rect { --a: var(--nope); fill: var(--a) blue }", "<rect id='t' fill='lime'/>", blue},
        {"rect { fill: var(--nope) blue }", "<rect id='t' fill='lime'/>", lime},
        // Media conditions against the viewport and the colour scheme.
        {"@media (min-width: 100px) { rect { fill: lime } }", "<rect id='t' fill='red'/>", lime},
        {"@media (min-width: 101px) { rect { fill: red } }", "<rect id='t' fill='lime'/>", lime},
        {"@media print { rect { fill: red } }", "<rect id='t' fill='lime'/>", lime},
        {"@media screen and (max-width: 200px), print { rect { fill: lime } }", "<rect id='t'/>",
         lime},
        {"@supports (display: grid) { rect { fill: lime } }", "<rect id='t'/>", lime},
        {"@import url(http://example.com/x.css); rect { fill: lime }", "<rect id='t'/>", lime},
        // Comments, broken rules and declarations the renderer has no property for.
        {"/* rect { fill: red } */ rect { fill: lime }", "<rect id='t'/>", lime},
        {"rect { x: 5; foo: 1 } rect{fill:lime}", "<rect id='t'/>", lime},
        {"rect { fill: lime; } } rect { fill red }", "<rect id='t'/>", lime},
        {"rect[ { fill: red } rect { fill: lime }", "<rect id='t'/>",
         "0,0,0"}, // '[' runs to the end
        // Braces and semicolons inside strings and url(), comments anywhere, escapes in names,
        // !important spelled apart, a string broken by a line end, wrappers and stray braces.
        {"rect[data-x='}{;'] { fill: lime }", "<rect id='t' data-x='}{;' fill='red'/>", lime},
        {"rect { mask: url(a;b}c); fill: lime }", "<rect id='t' fill='red'/>", lime},
        {"rect { fill: /* ; } */ lime }", "<rect id='t' fill='red'/>", lime},
        {"/* } */ rect { fill: lime }", "<rect id='t' fill='red'/>", lime},
        {".\\61 { fill: lime }", "<rect id='t' class='a' fill='red'/>", lime},
        {"rect { fill: lime ! IMPORTANT } rect { fill: red }", "<rect id='t'/>", lime},
        {"rect { x: 'a\n; } rect { fill: lime }", "<rect id='t' fill='red'/>", lime},
        {"@media (min-width: 50px) { @supports (x: y) { rect { fill: lime } } }",
         "<rect id='t' fill='red'/>", lime},
        {"<![CDATA[<!-- rect { fill: lime } -->]]>", "<rect id='t' fill='red'/>", lime},
        {"rect { fill: lime } } rect { fill: red", "<rect id='t'/>", lime},
        {"", "<rect id='t'/>", "0,0,0"},
        {"rect { fill: none }", "<rect id='t' fill='red'/>", "none"},
        {"rect { fill: red }",
         "<style type='text/plain'>rect { fill: red }</style><rect id='t' fill='lime'/>", red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet + " | " + c.body);
        EXPECT_EQ(fill_of(c.sheet, c.body), c.want);
    }
    EXPECT_EQ(fill_of("@media (prefers-color-scheme: dark) { rect { fill: lime } }",
                      "<rect id='t' fill='red'/>", 100, true),
              "0,255,0");
}

// Style rules nested in style rules (with "&", a leading combinator or the implicit parent,
// whose specificity is the parent list's highest), group rules inside them, and the at-rules
// that stand or are dropped with their rules.
TEST(Css, NestedRulesAndAtRules) {
    struct Case {
        std::string sheet, body, want;
    };
    const std::string lime = "0,255,0";
    const Case cases[] = {
        {"g { rect { fill: lime } }", "<g><rect id='t' fill='red'/></g>", lime},
        {"g { rect { fill: red } }", "<rect id='t' fill='lime'/>", lime},
        {"g { & > rect { fill: lime } }", "<g><rect id='t' fill='red'/></g>", lime},
        {"g { > rect { fill: red } }", "<g><a><rect id='t' fill='lime'/></a></g>", lime},
        {"g { + rect { fill: lime } }", "<g/><rect id='t' fill='red'/>", lime},
        {"rect { &.a { fill: lime } }", "<rect id='t' class='a' fill='red'/>", lime},
        {"rect { &.b { fill: red } }", "<rect id='t' class='a' fill='lime'/>", lime},
        {"rect { .a & { fill: lime } }", "<g class='a'><rect id='t' fill='red'/></g>", lime},
        {"g, #x { rect { fill: lime } } g rect.q { fill: red }", "<g><rect id='t' class='q'/></g>",
         lime}, // (1,0,1) from the parent list's #x
        {"g { rect { fill: red } } g rect { fill: lime }", "<g><rect id='t'/></g>", lime},
        {"g rect { fill: red } g { rect { fill: lime } }", "<g><rect id='t'/></g>", lime},
        {"g { g { rect { fill: lime } } }", "<g><g><rect id='t' fill='red'/></g></g>", lime},
        {"g { g { rect { fill: red } } }", "<g><rect id='t' fill='lime'/></g>", lime},
        {"rect { fill: lime; g & { fill: red } }", "<rect id='t'/>", lime},
        {"rect { @font-face { } fill: lime }", "<rect id='t' fill='red'/>", lime},
        {"rect { --x: {fill: red} c; fill: lime }", "<rect id='t' fill='red'/>", lime},
        {"g { foo: 1 {fill: red} }", "<g><rect id='t' fill='lime'/></g>", lime},
        {"rect { fill: lime", "<rect id='t' fill='red'/>", lime},
        // The declarations after a nested rule and those of a nested group rule stand in no
        // style rule of their own and are not filed.
        {"rect { g & { } fill: red }", "<rect id='t' fill='lime'/>", lime},
        {"rect { @media print { } fill: red }", "<rect id='t' fill='lime'/>", lime},
        {"rect { @media (min-width: 50px) { fill: red } }", "<rect id='t' fill='lime'/>", lime},
        {"g { @media (min-width: 50px) { rect { fill: lime } } }",
         "<g><rect id='t' fill='red'/></g>", lime},
        {"g { @media (min-width: 500px) { rect { fill: red } } }",
         "<g><rect id='t' fill='lime'/></g>", lime},
        {"g { @supports (x: y) { & rect { fill: lime } } }", "<g><rect id='t' fill='red'/></g>",
         lime},
        // At-rules: which stand and which are dropped with their rules.
        {"& rect { fill: red }", "<rect id='t' fill='lime'/>", lime}, // top-level "&": scope
        {"@layer a { rect { fill: lime } }", "<rect id='t' fill='red'/>", lime},
        {"@layer { rect { fill: lime } }", "<rect id='t' fill='red'/>", lime},
        {"@layer a.b { rect { fill: red } }", "<rect id='t' fill='lime'/>", lime},
        {"@layer a, b; rect { fill: lime }", "<rect id='t' fill='red'/>", lime},
        {"@starting-style { rect { fill: lime } }", "<rect id='t' fill='red'/>", lime},
        {"@container (min-width: 1px) { rect { fill: lime } }", "<rect id='t' fill='red'/>", lime},
        {"@scope (g) { rect { fill: lime } }", "<rect id='t' fill='red'/>", lime},
        {"@supports { rect { fill: red } }", "<rect id='t' fill='lime'/>", lime},
        {"@font-face { rect { fill: red } }", "<rect id='t' fill='lime'/>", lime},
        {"@keyframes k { from { fill: red } }", "<rect id='t' fill='lime'/>", lime},
        {"@document url(x) { rect { fill: red } }", "<rect id='t' fill='lime'/>", lime},
        {"@media print; rect { fill: lime }", "<rect id='t' fill='red'/>", lime},
        {"@import 'x.css'; rect { fill: lime }", "<rect id='t' fill='red'/>", lime},
        {"@MEDIA all { rect { fill: lime } }", "<rect id='t' fill='red'/>", lime},
        {"rect; circle { fill: red } rect { fill: lime }", "<circle id='t' fill='lime'/>",
         lime}, // a top-level ';' belongs to the prelude
        {"--x: 1 { rect { fill: red } } rect { fill: lime }", "<rect id='t'/>", lime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet + " | " + c.body);
        EXPECT_EQ(fill_of(c.sheet, c.body), c.want);
    }
}

// Media queries against the renderer's screen: a viewport of the given width and 100 high,
// 1 dppx, a fine pointer that hovers, 8 bits a colour, scripting on, no preferences.
TEST(Css, MediaQueries) {
    struct Case {
        const char* query;
        double width;
        bool holds;
    };
    const Case cases[] = {
        {"screen, print", 100, true},
        {"print, speech", 100, false},
        {", screen", 100, true},
        {"not print", 100, true},
        {"not screen", 100, false},
        {"not tty", 100, false},
        {"tty", 100, false},
        {"only screen and (color)", 100, true},
        {"only (color)", 100, false},
        {"(min-width: 100px)", 100, true},
        {"(width: 100.05px)", 100, true},
        {"(width: 101px)", 100, false},
        {"(100px <= width <= 200px)", 100, true},
        {"(100px <= width <= 200px)", 200, true},
        {"(100px <= width <= 200px)", 201, false},
        {"(100px < width <= 200px)", 100, false},
        {"(200px >= width > 50px)", 60, true},
        {"(100px <= width >= 50px)", 100, false}, // the two must point the same way
        {"(width >= 50px)", 60, true},
        {"(50px < width)", 60, true},
        {"(width > 6.25em)", 100, false},
        {"(max-width: 1in)", 96, true},
        {"(max-width: 100.1px)", 100.1, true},
        {"(10px <= min-width)", 100, true}, // the prefix is ignored with the value first
        {"(aspect-ratio: 16/9)", 177.7778, true},
        {"(min-aspect-ratio: 2)", 177.7778, false},
        {"(max-aspect-ratio: 2/1)", 177.7778, true},
        {"(aspect-ratio: 1/0)", 100, false},
        {"(orientation: portrait)", 100, true},
        {"(orientation: landscape)", 101, true},
        {"(resolution: 96dpi)", 100, true},
        {"(min-resolution: 2dppx)", 100, false},
        {"(-webkit-min-device-pixel-ratio: 1)", 100, true},
        {"(hover)", 100, true},
        {"(hover: hover) and (pointer: fine)", 100, true},
        {"(pointer: coarse)", 100, false},
        {"(min-hover: hover)", 100, false},
        {"(color)", 100, true},
        {"(min-color: 8)", 100, true},
        {"(monochrome)", 100, false},
        {"(grid)", 100, false},
        {"(grid: 0)", 100, true},
        {"(prefers-color-scheme: light)", 100, true},
        {"(prefers-reduced-motion: reduce)", 100, false},
        {"(prefers-reduced-motion: no-preference)", 100, true},
        {"(scripting: enabled)", 100, true},
        {"(update: fast)", 100, true},
        {"(display-mode: browser)", 100, true},
        {"(color-gamut: p3)", 100, false},
        {"(color-gamut: srgb)", 100, true},
        {"(foo(bar)) or (color)", 100, true},
        {"(color) or (foo: bar)", 100, true},
        {"(color) and (foo: bar)", 100, false},
        {"not (foo: bar)", 100, false},
        {"not (monochrome)", 100, true},
        {"(color) and (hover) or (grid)", 100, false}, // mixed connectives
        {"screen and (color) or (grid)", 100, false},  // no "or" after a media type
        {"((color) or (grid)) and (hover)", 100, true},
        {"(color)and (hover)", 100, true},
        {"(color) and(hover)", 100, false},
        {"(width: 50%)", 100, false},
        {"(width: 100px) garbage", 100, false},
        {"SCREEN AND (MIN-WIDTH: 10PX)", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string sheet =
            std::string("<![CDATA[@media ") + c.query + " { rect { fill: lime } }]]>";
        EXPECT_EQ(fill_of(sheet, "<rect id='t' fill='red'/>", c.width),
                  c.holds ? "0,255,0" : "255,0,0");
    }
    // Parentheses nested past the limit make the query undecided, without deep recursion.
    std::string deep = std::string(100000, '(') + "color" + std::string(100000, ')');
    EXPECT_EQ(fill_of("@media " + deep + " { rect { fill: red } }", "<rect id='t' fill='lime'/>"),
              "0,255,0");
}

// The tokenizer: kinds, extents, flags, links and values of each token of small texts.
// Which of the six shapes of a picture 60 x 10 are green: one letter a shape, L for green.
std::string painted(const uint8_t* rgba, int64_t width) {
    std::string out;
    for (int i = 0; i < 6; ++i) out += rgba[(5 * width + i * 10 + 5) * 4 + 1] >= 250 ? 'L' : '.';
    return out;
}

// Selectors and at-rules in a drawing: which of six shapes a rule paints, against rsvg-convert's
// picture of the same document and against lxml with cssselect (svg/test/css_reference.py), where
// each understands the selector; the expectation is checked by every reference a row names. Rows
// that neither reads (the "of" lists, :dir(), namespace prefixes) stand on the matching tests
// of css/test/match_test.cpp. :lang() matches nothing here on purpose: the renderer gives no
// element a language, where rsvg-convert reads xml:lang.
TEST(Css, SelectorsAgainstReferences) {
    // Shape i is 10 wide at x = 10 i; each has its own fill, so no rule reaches it by
    // inheritance from a group.
    const std::string shapes =
        "<g class='g1'><rect x='0' width='10' height='10' class='c0' fill='#000'/>"
        "<circle cx='15' cy='5' r='5' class='c1' fill='#000'/>"
        "<rect x='20' width='10' height='10' class='c1' fill='#000'/></g>"
        "<g><rect x='30' width='10' height='10' class='c1' fill='#000'/>"
        "<rect x='40' width='10' height='10' class='c3' xml:lang='en-GB' fill='#000'/>"
        "<rect x='50' width='10' height='10' fill='#000'/></g>";
    enum : unsigned { Rsvg = 1, Python = 2 };
    struct Case {
        const char* sheet; // the rule's selector, or a whole sheet when it holds a "{"
        const char* want;  // L: painted
        unsigned refs;
    };
    const Case cases[] = {
        {"rect:nth-of-type(2)", "..L.L.", Rsvg | Python},
        {"rect:nth-last-of-type(1)", "..L..L", Rsvg | Python},
        {"rect:nth-child(2)", "....L.", Rsvg | Python},
        {"rect:only-of-type", "......", Rsvg | Python},
        {"rect + rect", "....LL", Rsvg | Python},
        {"circle ~ rect", "..L...", Rsvg | Python},
        {".g1 > :last-child", "..L...", Rsvg | Python},
        {"g > :first-child:not(.c0)", "...L..", Rsvg | Python},
        {":not(rect)", ".L....", Rsvg | Python},
        {"*|rect", "L.LLLL", Rsvg},
        {":is(.c0, .c3)", "L...L.", Python},
        {"g:has(.c3) rect", "...LLL", Python},
        {"g:has(> circle) > *", "LLL...", Python},
        {"rect:nth-child(2 of .c1)", "..L...", 0},
        {":nth-child(odd of rect)", "L..L.L", 0},
        {"@namespace svg url(http://www.w3.org/2000/svg); svg|rect { fill: #0f0 }", "L.LLLL", 0},
        {"rect:dir(ltr)", "L.LLLL", 0},
        {"rect:lang(en)", "......", 0},
        // At-rules: statements and blocks that hold no style rules are passed over, and the
        // rules after them apply; an import after a style rule is dropped alone. Group rules
        // apply their rules here; rsvg-convert reads none of them.
        {"@import url(x.css); .c1 { fill: #0f0 }", ".LLL..", Rsvg},
        {"@charset 'x'; .c1 { fill: #0f0 }", ".LLL..", Rsvg},
        {"@namespace url(http://www.w3.org/2000/svg); .c1 { fill: #0f0 }", ".LLL..", Rsvg},
        {"@font-face { font-family: x } .c1 { fill: #0f0 }", ".LLL..", Rsvg},
        {"@font-face { .c1 { fill: #0f0 } }", "......", Rsvg},
        {"@keyframes k { from { fill: red } } .c1 { fill: #0f0 }", ".LLL..", Rsvg},
        {"@page { margin: 1in } .c1 { fill: #0f0 }", ".LLL..", Rsvg},
        {"@import 'x.css'; .c0 { fill: #0f0 } @import 'y.css'; .c1 { fill: #0f0 }", "LLLL..", Rsvg},
        {"@media screen { .c1 { fill: #0f0 } }", ".LLL..", 0},
        {"@media print { .c1 { fill: #0f0 } }", "......", 0},
        {"@supports (display: grid) { .c1 { fill: #0f0 } }", ".LLL..", 0},
        {"@layer a { .c1 { fill: #0f0 } } @layer b, c;", ".LLL..", 0},
        {".c1 { @media screen { fill: #0f0 } }", "......", 0},
    };
    kivo_test::Temp_Dir dir;
    int reference_rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        std::string sheet = c.sheet;
        if (sheet.find('{') == std::string::npos) sheet += " { fill: #0f0 }";
        std::string doc = "<svg xmlns='http://www.w3.org/2000/svg' width='60' height='10'><style>" +
                          sheet + "</style>" + shapes + "</svg>";
        Picture ours = render_bytes(doc);
        ASSERT_TRUE(ours.ok);
        EXPECT_EQ(painted(ours.rgba.data(), ours.width), c.want);
        if (c.refs & Rsvg) {
            std::string file = dir.path + "/sel.svg", png = dir.path + "/sel.png";
            FILE* f = std::fopen(file.c_str(), "w");
            ASSERT_TRUE(f);
            std::fputs(doc.c_str(), f);
            std::fclose(f);
            ASSERT_EQ(std::system(("rsvg-convert -o '" + png + "' '" + file + "'").c_str()), 0);
            std::ifstream in(png, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
            auto ref = image::decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                     base::heap_allocator());
            ASSERT_TRUE(ref && ref->width == 60);
            EXPECT_EQ(painted(ref->pixels.data, ref->width), c.want) << "rsvg-convert";
            base::array_free(ref->pixels);
            ++reference_rows;
        }
        if (c.refs & Python) {
            std::string cmd = "/usr/bin/python3 " KIVO_SOURCE_DIR "/svg/test/css_reference.py \"" +
                              std::string(c.sheet) + "\" \"" + shapes + "\"";
            FILE* p = popen(cmd.c_str(), "r");
            ASSERT_TRUE(p);
            char line[64] = {};
            bool read = std::fgets(line, sizeof line, p) != nullptr;
            ASSERT_EQ(pclose(p), 0) << "css_reference.py (python3-cssselect)";
            ASSERT_TRUE(read);
            EXPECT_EQ(std::string(line), std::string(c.want) + "\n") << "lxml with cssselect";
            ++reference_rows;
        }
    }
    EXPECT_GE(reference_rows, 23); // the references really ran
}

TEST(Css, Tokens) {
    using K = css::Token_Kind;
    struct Case {
        std::string text;
        std::string want; // per token: kind:value, with +flags and >link for openers
    };
    auto kind_name = [](K k) {
        static const char* const names[] = {
            "Eof",   "Ident", "Function", "At",  "Hash", "String", "BadString", "Url",   "BadUrl",
            "Delim", "Num",   "Pct",      "Dim", "WS",   "Cdo",    "Cdc",       "Colon", "Semi",
            "Comma", "[",     "]",        "(",   ")",    "{",      "}"};
        return std::string(names[int(k)]);
    };
    auto show = [&](const std::string& text) {
        css::Tokens t = css::tokenize(text);
        std::string out;
        for (size_t i = 0; i < t.size(); ++i) {
            std::string store;
            K k = t.kinds[i];
            out += (i ? " " : "") + kind_name(k);
            if (k == K::Number || k == K::Percentage || k == K::Dimension) {
                char num[64];
                std::snprintf(num, sizeof num, "=%.17g", css::number_value(t, i));
                out += num;
            }
            if (k != K::Eof && k != K::Whitespace && k != K::Number && k != K::Percentage)
                out += ":" + std::string(css::token_value(text, t, i, store));
            uint8_t f = t.flags[i];
            if (f & css::Needs_Decode) out += "+d";
            if (f & css::Hash_Id) out += "+id";
            if (f & css::Integer) out += "+int";
            if (f & css::Signed) out += "+sign";
            if (f & css::Unterminated) out += "+open";
            if (k == K::Function || k == K::Open_Paren || k == K::Open_Square || k == K::Open_Curly)
                out += ">" + std::to_string(t.extra[i]);
            if (k == K::Eof) out += "@" + std::to_string(t.starts[i]);
        }
        return out;
    };
    const Case cases[] = {
        {"", "Eof@0"},
        {"\xef\xbb\xbf", "Eof@3"},
        {"a{b:c}", "Ident:a {:{>5 Ident:b Colon:: Ident:c }:} Eof@6"},
        {"f(a", "Function:f>2 Ident:a Eof@3"},
        {"( ]", "(:(>3 WS ]:] Eof@3"},
        {"'abc", "String:abc+open Eof@4"},
        {"'ab\nc'", "BadString:ab WS Ident:c String:+open Eof@6"},
        {"'a\\\nb'", "String:ab+d Eof@6"},
        {"/* x", "Eof@4"},
        {"a/**/b", "Ident:a Ident:b Eof@6"},
        {"#123 #a1 #", "Hash:123 WS Hash:a1+id WS Delim:# Eof@10"},
        {"--> <!-- <!-", "Cdc:--> WS Cdo:<!-- WS Delim:< Delim:! Delim:- Eof@12"},
        {"--x -5 +.5 -0 -0.0",
         "Ident:--x WS Num=-5+int+sign WS Num=0.5+sign WS Num=0+int+sign WS Num=-0+sign Eof@18"},
        {"12px 50% 1e 1em 1e3",
         "Dim=12:px+int WS Pct=50+int WS Dim=1:e+int WS Dim=1:em+int WS Num=1000 Eof@19"},
        {"1e400 1e309 2e308 1e-400 1e-310",
         "Num=1.7976931348623157e+308 WS Num=1.7976931348623157e+308 WS "
         "Num=1.7976931348623157e+308 WS Num=0 WS Num=0 Eof@31"},
        {"12345678901234567890123", "Num=1.2345678901234568e+22+int Eof@23"},
        {"url( x ) url( 'x') url(a b) url(a'b) URL(x)",
         "Url:x WS Function:url>5 WS String:x ):) WS BadUrl:url(a b) WS BadUrl:url(a'b) WS "
         "Url:x Eof@43"},
        {"U+0-7F", "Ident:U Num=0+int+sign Dim=-7:F+int+sign Eof@6"},
        {std::string("\0a", 2) + " \x80 \x01", "Ident:\xef\xbf\xbd"
                                               "a+d WS Ident:\x80 WS Delim:\x01 Eof@6"},
        {"\\\nx \\", "Delim:\\ WS Ident:x WS Ident:\xef\xbf\xbd+d Eof@5"},
        // Values: escapes, code points out of range, a raw NUL in a string, URL whitespace.
        {"\\41 b \\0 x \\110000 \\D800",
         // A space after six hex digits belongs to the escape, so the last two are one name.
         "Ident:Ab+d WS Ident:\xef\xbf\xbdx+d WS Ident:\xef\xbf\xbd\xef\xbf\xbd+d Eof@24"},
        {std::string("'a\0b' 'x\\", 9), "String:a\xef\xbf\xbd"
                                        "b WS String:x+d+open Eof@9"},
        {"url() url(   ) url(x", "Url: WS Url: WS Url:x Eof@20"},
        {"url(a\\ )", "Url:a +d Eof@8"},
        {"@media #x rgb(", "At:media WS Hash:x+id WS Function:rgb>5 Eof@14"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(c.text), c.want) << c.text;
    std::string text = "IMPORTANT \\49mportant 'important' importan";
    css::Tokens t = css::tokenize(text);
    EXPECT_TRUE(css::token_is(text, t, 0, "important"));
    EXPECT_TRUE(css::token_is(text, t, 2, "important"));
    EXPECT_FALSE(css::token_is(text, t, 4, "important"));
    EXPECT_FALSE(css::token_is(text, t, 6, "important"));
}

// Hostile sheets: deep selector nesting and exponential descendant chains stay bounded.
TEST(Css, HostileSheetsStayBounded) {
    std::string deep_not = "rect";
    for (int i = 0; i < 200; ++i) deep_not = ":not(" + deep_not + ")";
    std::string chain;
    for (int i = 0; i < 60; ++i) chain += "g ";
    std::string body;
    for (int i = 0; i < 100; ++i) body += "<g>";
    body += "<rect id='t' fill='lime'/>";
    EXPECT_EQ(fill_of(deep_not + " { fill: red } " + chain + "circle { fill: red } " + chain +
                          "rect { fill: lime }",
                      body),
              "0,255,0");
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "g .c" + std::to_string(i) + " rect, ";
    many += "x { fill: red }";
    EXPECT_EQ(fill_of(many, body), "0,255,0");
    // Rules nested past the limit are dropped; at every level four "&" name the parent list,
    // which is shared, not copied, so neither the sheet nor a match grows with 4^depth.
    std::string nested, closes;
    for (int i = 0; i < 40; ++i) {
        nested += "& & & & g { fill: red; ";
        closes += "}";
    }
    EXPECT_EQ(fill_of("g {" + nested + closes + "}", "<g><g><rect id='t' fill='lime'/></g></g>"),
              "0,255,0");
    std::string blocks(100000, '{');
    EXPECT_EQ(fill_of("rect " + blocks, "<rect id='t' fill='lime'/>"), "0,255,0");
}

} // namespace
} // namespace svg::testing
