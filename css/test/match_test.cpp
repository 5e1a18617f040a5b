// Selector matching over a small tree through the adaptor: each selector against every element,
// the matching ones listed (structural pseudo-classes, the nth family with "of", :not, :is,
// :has with its relative combinators, attribute tests, :lang, :dir), and the depth cap.
#include <gtest/gtest.h>

#include "css/css.h"

namespace css {
namespace {

// One element of a flat tree, where a node's position in the vector is its element number. The
// parent member holds the parent's position, or -1 for the root. Siblings must appear in document
// order, since sibling() and first_child() rely on position alone. Class names in cls are
// separated by one space.
struct Node {
    const char* name;
    int parent;
    const char* id;
    const char* cls;
    const char* lang;
    bool rtl;
    std::vector<std::pair<std::string, std::string>> attrs;
};

// 0 svg
//   1 g#g1          2 rect.a (en-GB)  3 circle.b  4 rect.a.b [data-k, data-d]  5 rect
//   6 g             7 text.a (EN, rtl)            9 rect.c
//                     8 tspan (english)
const std::vector<Node> k_tree = {
    {"svg", -1, "", "", "", false, {}},
    {"g", 0, "g1", "", "", false, {}},
    {"rect", 1, "", "a", "en-GB", false, {}},
    {"circle", 1, "", "b", "", false, {}},
    {"rect", 1, "", "a b", "", false, {{"data-k", "x y"}, {"data-d", "en-US"}}},
    {"rect", 1, "", "", "", false, {}},
    {"g", 0, "", "", "", false, {}},
    {"text", 6, "", "a", "EN", true, {}},
    {"tspan", 7, "", "", "english", false, {}},
    {"rect", 6, "", "c", "", false, {}},
};

// The adaptor hands its user pointer back to each callback, so that pointer must address a
// std::vector<Node>. This lets DepthCap reuse the same callbacks on another tree.
const std::vector<Node>& tree(const void* u) { return *static_cast<const std::vector<Node>*>(u); }

// Walks the vector from e in the direction of step and returns the nearest node with the same
// parent, passing over nodes that belong elsewhere. From 1 with step 1 it skips 2 to 5, whose
// parent is 1, and returns 6. A step of 0 would return e itself.
uint32_t sibling(const void* u, uint32_t e, int step) {
    const auto& t = tree(u);
    // The index is signed so that stepping back from 0 gives -1 and ends the loop instead of
    // wrapping around.
    for (int i = int(e) + step; i >= 0 && i < int(t.size()); i += step)
        if (t[size_t(i)].parent == t[e].parent) return uint32_t(i);
    return No_Element;
}
uint32_t parent(const void* u, uint32_t e) {
    int p = tree(u)[e].parent;
    return p < 0 ? No_Element : uint32_t(p);
}
uint32_t prev(const void* u, uint32_t e) {
    return tree(u)[e].parent < 0 ? No_Element : sibling(u, e, -1);
}
uint32_t next(const void* u, uint32_t e) {
    return tree(u)[e].parent < 0 ? No_Element : sibling(u, e, 1);
}
// The lowest position with this parent is the first child, because siblings are stored in document
// order.
uint32_t first_child(const void* u, uint32_t e) {
    const auto& t = tree(u);
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].parent == int(e)) return uint32_t(i);
    return No_Element;
}
bool is_type(const void* u, uint32_t e, std::string_view n) { return n == tree(u)[e].name; }
bool has_id(const void* u, uint32_t e, std::string_view n) { return n == tree(u)[e].id; }
// Compares whole names, not substrings. For "a b" the first pass tests "a" and moves i to 2, the
// second tests "b" and moves i to 4, which ends the loop. An empty cls never enters it.
bool has_class(const void* u, uint32_t e, std::string_view n) {
    std::string_view c = tree(u)[e].cls;
    for (size_t i = 0; i < c.size();) {
        size_t sp = c.find(' ', i);
        // The last name has no space after it, so it runs to the end of the string.
        if (sp == std::string_view::npos) sp = c.size();
        if (c.substr(i, sp - i) == n) return true;
        i = sp + 1;
    }
    return false;
}
bool get_attr(const void* u, uint32_t e, std::string_view n, std::string_view* v) {
    // The binding is by reference so that the view stored in *v points into the tree's own string.
    // A copied pair would leave it dangling on return. When no name matches, *v is left as it was.
    for (const auto& [k, val] : tree(u)[e].attrs)
        if (k == n) return *v = val, true;
    return false;
}
// Only these two states are modelled, and the rest report false, which is why :hover matches
// nothing. Nodes carry no text, so an element counts as empty when it has no child element.
bool state(const void* u, uint32_t e, Pseudo_Class pc) {
    if (pc == Pseudo_Class::Root) return tree(u)[e].parent < 0;
    if (pc == Pseudo_Class::Empty) return first_child(u, e) == No_Element;
    return false;
}
bool same_type(const void* u, uint32_t a, uint32_t b) {
    return std::string_view(tree(u)[a].name) == tree(u)[b].name;
}
// Returns the node's own value without looking at its ancestors, as rtl() does. Element 8 is
// therefore listed under :dir(ltr) although its parent 7 is rtl.
std::string_view lang(const void* u, uint32_t e) { return tree(u)[e].lang; }
bool rtl(const void* u, uint32_t e) { return tree(u)[e].rtl; }

// Members are filled by position, and several callbacks share one signature, so swapping prev and
// next, or has_id and has_class, would still compile and only show up as wrong matches.
const Element_Adaptor k_adaptor{&k_tree,   parent, prev,      next,      first_child,
                                is_type,   has_id, has_class, get_attr,  state,
                                same_type, lang,   rtl,       No_Element};

// The elements the sheet's last style rule's first selector matches, as "2 4 5".
std::string matching(const std::string& sheet_text) {
    std::string text = sheet_text + " {}"; // the sheet refers to its text
    auto s = parse_sheet(text);
    // A dropped rule gives "unparsed", which keeps it apart from the empty string of a selector
    // that parses but matches nothing, such as :is(1a).
    if (s->rules.empty() || s->rules.back().kind != Rule_Kind::Style) return "unparsed";
    // Selectors after the first in a comma list are not tested.
    uint32_t sel = s->selector_lists[size_t(s->rules.back().selectors)].first;
    std::string out;
    for (uint32_t e = 0; e < k_tree.size(); ++e)
        if (selector_matches(*s, k_adaptor, sel, e))
            out += (out.empty() ? "" : " ") + std::to_string(e);
    return out;
}

TEST(Match, Selectors) {
    struct Case {
        const char* selector;
        const char* want;
    };
    // Positions for the nth family count from 1 among siblings, and the root counts as position 1.
    // Under element 1, elements 2 to 5 take positions 1 to 4, so 2n+1 picks 2 and 4 there. With "2
    // of .a" only 2 and 4 are counted, which makes 4 the second.
    static const Case cases[] = {
        {"rect", "2 4 5 9"},
        {"*", "0 1 2 3 4 5 6 7 8 9"},
        {"g > rect", "2 4 5 9"},
        {"svg > rect", ""},
        {"svg rect", "2 4 5 9"},
        {"#g1 rect", "2 4 5"},
        {"circle ~ rect", "4 5"},
        {"circle + rect", "4"},
        {"rect + rect", "5"},
        {"svg g + g tspan", "8"},
        {".a", "2 4 7"},
        {".a.b", "4"},
        {"[data-k]", "4"},
        {"[data-k~=y]", "4"},
        {"[data-k~=xx]", ""},
        {"[data-k~='']", ""},
        {"[data-d|=en]", "4"},
        {"[data-d|=e]", ""},
        {"[data-k='X Y' i]", "4"},
        {"[data-k='X Y']", ""},
        {"[data-k='X Y' s]", ""},
        {"[data-k^='']", ""},
        {"[data-k$='']", ""},
        {"[data-k*='']", ""},
        {"[data-k^=x]", "4"},
        {"[data-k$=Y i]", "4"},
        {"[data-k*=' ']", "4"},
        {":nth-child(2n+1)", "0 1 2 4 7 8"},
        {":nth-child(-n+3)", "0 1 2 3 4 6 7 8 9"},
        {":nth-child(n+3)", "4 5"},
        {":nth-last-child(1)", "0 5 6 8 9"},
        {":nth-child(0)", ""},
        {":nth-child(even)", "3 5 6 9"},
        {":nth-child(2 of .a)", "4"},
        {":nth-last-child(1 of rect)", "5 9"},
        {"rect:nth-of-type(2)", "4"},
        {"rect:nth-last-of-type(1)", "5 9"},
        {":nth-of-type(2n)", "4 6"},
        {"rect:first-of-type", "2 9"},
        {"rect:last-of-type", "5 9"},
        {":only-of-type", "0 3 7 8 9"},
        {":first-child", "0 1 2 7 8"},
        {":last-child", "0 5 6 8 9"},
        {":only-child", "0 8"},
        {":not(.a, .b)", "0 1 5 6 8 9"},
        {":is(circle, tspan)", "3 8"},
        {":where(circle)", "3"},
        {":is(.x, :is(.c))", "9"},
        {":has(> .a)", "1 6"},
        {":has(.a)", "0 1 6"},
        {":has(+ .b)", "2 3"},
        {":has(~ rect.c)", "7"},
        {":has(> g > .c)", "0"},
        {"g:has(.c) rect", "9"},
        {"g:has(tspan, .b)", "1 6"},
        {":not(:has(*))", "2 3 4 5 8 9"},
        {":lang(en)", "2 7"},
        {":lang('*')", "2 7 8"}, // a bare * is a Delim, which :lang() does not take
        {":lang(*)", "unparsed"},
        {":lang(en-gb)", "2"},
        {":lang(eng)", ""},
        {":dir(rtl)", "7"},
        {":dir(ltr)", "0 1 2 3 4 5 6 8 9"},
        {":root", "0"},
        {":empty", "2 3 4 5 8 9"},
        {":hover", ""},
        {":scope", ""},
        {"& rect", ""},
        {":is(1a)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(matching(c.selector), c.want);
    }
}

// A chain of 300 elements: a selector whose matching needs more than 200 active calls fails.
TEST(Match, DepthCap) {
    std::vector<Node> chain;
    // Element 299 is the only b, and its 299 ancestors are all a.
    for (int i = 0; i < 300; ++i)
        chain.push_back({i == 299 ? "b" : "a", i - 1, "", "", "", false, {}});
    Element_Adaptor a = k_adaptor;
    // Only the tree changes. The chain has to outlive the calls below because the adaptor holds a
    // bare pointer to it.
    a.user = &chain;
    // The chain has enough a ancestors for both lengths, so without the cap both would match. The
    // 250 case can fail only because of the depth limit.
    for (int n : {150, 250}) {
        std::string sel;
        for (int i = 0; i < n; ++i) sel += "a ";
        sel += "b {}";
        auto s = parse_sheet(sel);
        // Makes index 0 below valid, and stops the test if the long selector was dropped.
        ASSERT_EQ(s->selectors.size(), 1u);
        EXPECT_EQ(selector_matches(*s, a, 0, 299), n == 150) << n;
    }
}

} // namespace
} // namespace css
