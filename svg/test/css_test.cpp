// Style sheets: selectors, specificity and source order, !important against the style
// attribute and presentation attributes, inheritance, currentColor and media conditions, as
// computed styles of named elements; and hostile sheets that must stay bounded.
#include <gtest/gtest.h>

#include <cstdio>

#include "svg/internal.h"
#include "svg/test/support.h"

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

TEST(Css, Cascade) {
    struct Case {
        std::string sheet, body, want;
    };
    const std::string red = "255,0,0", lime = "0,255,0", blue = "0,0,255";
    const Case cases[] = {
        {"rect { fill: lime }", "<rect id='t' fill='red'/>", lime}, // any rule beats an attribute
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
        {"rect:hover { fill: red }", "<rect id='t' fill='lime'/>", lime},
        {"rect::before { fill: red }", "<rect id='t' fill='lime'/>", lime},
        // Inheritance and the current colour.
        {"g { fill: lime }", "<g><rect id='t'/></g>", lime},
        {"g { color: blue } rect { fill: currentColor }", "<g><rect id='t'/></g>", blue},
        {"rect { color: lime; fill: currentColor }", "<g color='red'><rect id='t'/></g>", lime},
        {"g { --c: lime } rect { fill: var(--c) }", "<g><rect id='t'/></g>", lime},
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
}

} // namespace
} // namespace svg::testing
