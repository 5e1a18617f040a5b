// The sheet parser and the at-rules: each sheet's rule array as dump_sheet prints it (rules in
// pre-order, indented under their parents, with selectors, media lists, names, offsets and
// declarations), fed whole; and the value-keyword index.
#include <gtest/gtest.h>

#include "css/css.h"

namespace css {
namespace {

TEST(Sheet, RulesAndAtRules) {
    struct Case {
        const char* sheet;
        const char* dump;
    };
    static const Case cases[] = {
        {"a{color:red}", "style [type(a)] 0,0,1 key-type a { color:red }\n"},
        {"a { color: red; b { x: 1 } y: 2 }",
         "style [type(a)] 0,0,1 key-type a { color:red }\n  style [type(b) descendant is([type(a)] 0,0,1 key-type a)] 0,0,2 key-type b { x:1 }\n  decls { y:2 }\n"}, // declarations after a nested rule: a Nested_Decls child after it
        {"a { b {} c: 1; d {} e: 2 }",
         "style [type(a)] 0,0,1 key-type a\n  style [type(b) descendant is([type(a)] 0,0,1 key-type a)] 0,0,2 key-type b\n  decls { c:1 }\n  style [type(d) descendant is([type(a)] 0,0,1 key-type a)] 0,0,2 key-type d\n  decls { e:2 }\n"}, // the first run is placed before the rule that follows it
        {"@keyframes spin { from {} 50% {} to {} 150% {} FROM, 25% {} }",
         "keyframes spin\n  keyframe 0\n  keyframe 0.5\n  keyframe 1\n  keyframe 0,0.25\n"}, // 150%
                                                                                             // is
                                                                                             // dropped
        {"a { --x: {b} c; color: red !IMPORTANT }",
         "style [type(a)] 0,0,1 key-type a { --x:{b} c; color:red! }\n"},
        {"a { color: red ! important; fill: blue!important; x: !important }",
         "style [type(a)] 0,0,1 key-type a { color:red!; fill:blue!; x:! }\n"},
        {"a { foo: 1 {b} }", "style [type(a)] 0,0,1 key-type a\n"}, // reread as a rule, which fails
        {"--x: 1 {} b{}",
         "style [type(b)] 0,0,1 key-type b\n"}, // a custom-property look-alike at the top level
        {"a { --x: 1 {} ; b {} }",
         "style [type(a)] 0,0,1 key-type a { --x:1 {} }\n  style [type(b) descendant is([type(a)] 0,0,1 key-type a)] 0,0,2 key-type b\n"},
        {"@font-face { a {} }", "font-face\n"}, // a font-face block takes no rules
        {"a { color: red",
         "style [type(a)] 0,0,1 key-type a { color:red }\n"}, // an unclosed block keeps what it
                                                              // holds
        {"} a {} b{}", "style [type(b)] 0,0,1 key-type b\n"}, // a stray "}" joins the next prelude
        {"@MEDIA screen { a {} }", "media [screen]\n  style [type(a)] 0,0,1 key-type a\n"},
        {"@media screen; b {}",
         "style [type(b)] 0,0,1 key-type b\n"}, // a group rule without a block
        {"@media { a {} }", "media\n  style [type(a)] 0,0,1 key-type a\n"}, // no media list
        {"a { @media print { color: red } }",
         "style [type(a)] 0,0,1 key-type a\n  media [print] { color:red }\n"}, // inside a style
                                                                               // rule a group rule
                                                                               // holds declarations
        {"@import url(x.css) layer(base) supports(display:grid) print;", "import [print]\n"},
        {"@import 'x.css'; @import url('y.css') screen, print; @import x;",
         "import\nimport [screen, print]\n"},
        {"a {} @import 'x.css'; @namespace b url(c);",
         "style [type(a)] 0,0,1 key-type a\n"}, // too late after a rule
        {"@layer a; @import 'x.css'; @namespace svg url(urn:a); @namespace 'urn:b';",
         "layer-names a\nimport\nnamespace svg urn:a\nnamespace - urn:b\n"},
        {"@namespace url(\"urn:c\") x; @namespace p; @namespace p url();", "namespace p \n"},
        {"@layer a.b, c;", "layer-names a.b,c\n"},
        {"@layer a.b { } @layer x { } @layer { } @layer a, ; @layer a b;", "layer x\nlayer -\n"},
        {"@keyframes none {} @keyframes INHERIT {} @keyframes unset {} @keyframes 'none' {} @-webkit-keyframes k {} @keyframes a b {}",
         "keyframes none\nkeyframes k\n"},
        {"@property --x { syntax: '*' } @property x {} @counter-style thumbs { symbols: a }",
         "property --x { syntax:'*' }\ncounter-style thumbs { symbols:a }\n"},
        {"@page :first { margin: 1in; @top-left { content: 'a' } a {} } @top-left {}",
         "page (:first) { margin:1in }\n  margin-box { content:'a' }\n"},
        {"@font-face {} @font-face x {} a { @font-face {} }",
         "font-face\nstyle [type(a)] 0,0,1 key-type a\n"},
        {"@media print { @font-face {} @keyframes k { to {} } }",
         "media [print]\n  font-face\n  keyframes k\n    keyframe 1\n"},
        {"@scope { @font-face; } @scope (a) to (b) { c {} }",
         "scope\nscope ((a) to (b))\n  style [type(c)] 0,0,1 key-type c\n"},
        {"@supports (display: grid) { a {} } @supports { b {} } @container card (min-width: 1px) { c {} }",
         "supports ((display: grid))\n  style [type(a)] 0,0,1 key-type a\ncontainer (card (min-width: 1px))\n  style [type(c)] 0,0,1 key-type c\n"},
        {"@starting-style { a { b {} } } a { @starting-style { fill: red } }",
         "starting-style\n  style [type(a)] 0,0,1 key-type a\n    style [type(b) descendant is([type(a)] 0,0,1 key-type a)] 0,0,2 key-type b\nstyle [type(a)] 0,0,1 key-type a\n  starting-style { fill:red }\n"},
        {"a { @layer x { fill: red } @layer y; @import \"z\"; }",
         "style [type(a)] 0,0,1 key-type a\n  layer x { fill:red }\n"}, // a layer statement only in
                                                                        // group rules
        {"@charset \"utf-8\"; @document url(x) { a {} } b {}",
         "style [type(b)] 0,0,1 key-type b\n"}, // unrecognised at-rules
        {"<!-- a {} --> b {}",
         "style [type(a)] 0,0,1 key-type a\nstyle [type(b)] 0,0,1 key-type b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        EXPECT_EQ(dump_sheet(*parse_sheet(c.sheet)), c.dump);
    }
}

// The records behind the dump: pre-order ends and parents once a run of declarations is moved
// in among the rules, the owning rule of each selector, and what value and value2 hold.
// Media lists are read once into trees: the shape each prelude gives (connectives nest to the
// left, a part that does not read is a "never" node, units become px or dppx).
TEST(Sheet, MediaQueryTrees) {
    struct Case {
        const char* list;
        const char* tree;
    };
    static const Case cases[] = {
        {", screen", "never, screen"},
        {"not screen, not tty, not foo", "not screen, not never, never"},
        {"only screen and (color), only (color)", "(screen and (color)), never"},
        {"SCREEN AND (MIN-WIDTH: 10PX)", "(screen and (width >= 10))"},
        {"screen and (color) or (hover)", "never"},
        {"(color) and (hover) or (grid)", "never"},
        {"(color) and (hover) and (grid)", "(((color) and (hover)) and (grid))"},
        {"(color)and(hover)", "never"},
        {"(color) or (foo: bar)", "((color) or never)"},
        {"(100px <= width <= 200px), (100px < width > 50px), (100px <= width)",
         "(100 <= width <= 200), never, (width >= 100)"},
        {"(width: 6.25em), (width: 1vw), (resolution: 96dpi)",
         "(width = 100), never, (resolution = 1)"},
        {"(aspect-ratio: 16 / 9), (aspect-ratio: 16 / x)", "(aspect-ratio = 16/9), never"},
        {"(min-hover), (min-hover: hover), (min-width >= 10px), (10px <= max-width)",
         "never, (hover >= hover), (width >= 10), (width >= 10)"},
        {"foo(bar) or (color)", "(never or (color))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::string sheet = std::string("@media ") + c.list + " {}";
        EXPECT_EQ(dump_sheet(*parse_sheet(sheet)), std::string("media [") + c.tree + "]\n");
    }
}

TEST(Sheet, RecordsStayConsistent) {
    auto s = parse_sheet("a { b {} c: 1; d { e {} f: 2 } g: 3 } @layer x, y.z; h {}");
    ASSERT_EQ(s->rules.size(), 9u);
    const Rule_Kind kinds[] = {
        Rule_Kind::Style,        Rule_Kind::Style,           Rule_Kind::Nested_Decls,
        Rule_Kind::Style,        Rule_Kind::Style,           Rule_Kind::Nested_Decls,
        Rule_Kind::Nested_Decls, Rule_Kind::Layer_Statement, Rule_Kind::Style};
    const int32_t parents[] = {-1, 0, 0, 0, 3, 3, 0, -1, -1};
    const uint32_t ends[] = {7, 2, 3, 6, 5, 6, 7, 8, 9};
    for (size_t r = 0; r < s->rules.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(s->rules[r].kind, kinds[r]);
        EXPECT_EQ(s->rules[r].parent, parents[r]);
        EXPECT_EQ(s->rules[r].end, ends[r]);
        if (s->rules[r].kind == Rule_Kind::Style) {
            const Span& l = s->selector_lists[size_t(s->rules[r].selectors)];
            for (uint32_t k = l.first; k < l.first + l.count; ++k)
                EXPECT_EQ(s->selectors[k].rule, int32_t(r)); // moved with their rule
        }
    }
    const Rule& names = s->rules[7];
    ASSERT_EQ(names.value2, 2);
    EXPECT_EQ(s->strings[s->layer_names[size_t(names.value)]], "x");
    EXPECT_EQ(s->strings[s->layer_names[size_t(names.value) + 1]], "y.z");
    EXPECT_EQ(s->rules[0].start_token, -1);
    EXPECT_TRUE(s->rules[0].flags & Has_Block);
    EXPECT_FALSE(names.flags & Has_Block);
}

TEST(Sheet, EscapedNamesAreDecodedOnce) {
    // Equal texts share one string; decoded ones are the sheet's own copies. An escaped "none"
    // is refused as a keyframes name like the plain one.
    auto s = parse_sheet("@namespace \\73vg 'u'; .x, .\\78, #x {} @keyframes \\6e one {}");
    EXPECT_EQ(dump_sheet(*s), "namespace svg u\nstyle [class(x)] 0,1,0 key-class x, [class(x)] "
                              "0,1,0 key-class x, [id(x)] 1,0,0 key-id x\n");
    EXPECT_EQ(s->owned_strings.size(), 2u); // "svg" and "none"
}

TEST(Sheet, DeepNestingIsDropped) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "a { ";
    std::string list = "b:is(";
    for (int i = 0; i < 5000; ++i) list += ":not(";
    std::string text = deep + " } " + list + " {} c {}";
    auto s = parse_sheet(text);
    ASSERT_FALSE(s->rules.empty());
    EXPECT_LT(s->rules.size(), 100u);
    std::string text2 = list + ") {} c {}";
    std::string tail = dump_sheet(*parse_sheet(text2));
    EXPECT_EQ(tail, ""); // the selector list too deep, and the rule that swallowed "c {}"
}

TEST(Keywords, Index) {
    struct Case {
        const char* text;
        uint16_t want;
    };
    static const Case cases[] = {
        {"INHERIT", 258},      {"Inherit", 258},     {"initial", 259}, {"revert", 472},
        {"revert-layer", 473}, {"revert-rule", 474}, {"unset", 655},   {"none", 384},
        {"a98-rgb", 1},        {"zoom-out", 705},    {"foo", 0},       {"", 0},
        {"inherit ", 0},       {"inheri", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(keyword_index(c.text), c.want);
    }
}

} // namespace
} // namespace css
