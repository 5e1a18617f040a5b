// Selectors: each list compiled to steps, specificity, subject key and pseudo-element as
// dump_selector prints them (an empty dump: the list does not parse and its rule is dropped),
// with namespace prefixes, the nth family and nesting.
#include <gtest/gtest.h>

#include "css/css.h"

namespace css {
namespace {

// Returns what follows the last "style " in the dump, up to the end of that line. For nested
// sheets this is the innermost rule that survived parsing. With no style rule left the result is
// empty, which is how the tables express a rejected selector.
std::string dump_list(const std::string& sheet) {
    std::string d = dump_sheet(*parse_sheet(sheet));
    size_t start = d.rfind("style ");
    if (start == std::string::npos) return "";
    // Skips the six characters of "style ".
    d = d.substr(start + 6);
    return d.substr(0, d.find('\n'));
}

TEST(Selector, Compiled) {
    struct Case {
        const char* selector;
        const char* dump;
    };
    // Steps are listed from the subject leftwards, so "a > b" starts with b. In the last case, p,
    // div and ::before add up to 3 in the third place and .note gives 1 in the second. A list
    // inside :is() or :not() counts as its most specific entry, so :is(#a, .b) gives 1,0,0, while
    // :where() adds nothing. The nth family adds one class to that of its "of" list, hence 0,2,0
    // for "2 of .a". Bad entries inside :is() are skipped, whereas one in a top-level list rejects
    // the whole rule.
    static const Case cases[] = {
        {"a, b", "[type(a)] 0,0,1 key-type a, [type(b)] 0,0,1 key-type b"},
        {"a,", ""},
        {"a,,b", ""},
        {":is(a,,b)", "[is([type(a)] 0,0,1 key-type a, [type(b)] 0,0,1 key-type b)] 0,0,1"},
        {":is(1a)", "[never] 0,0,0"},
        {"*", "[] 0,0,0"},
        {"*|a", "[type(a)] 0,0,1 key-type a"},
        {"|a", "[type(a)] 0,0,1 key-type a"},
        {"ns|a", ""},
        {"#1x", ""},
        {"a#b#c", "[type(a) id(b) id(c)] 2,0,1 key-id c"},
        {"a.b.c", "[type(a) class(b) class(c)] 0,2,1 key-class b"},
        {".a .b", "[class(b) descendant class(a)] 0,2,0 key-class b"},
        {"a > b + c ~ d e",
         "[type(e) descendant type(d) subsequent-sibling type(c) next-sibling type(b) child type(a)] 0,0,5 key-type e"},
        {"a*", ""},
        {"a. b", ""},
        {"[href]", "[attr(href 0)] 0,1,0"},
        {"[lang|=en i]", "[attr(lang 3 i)='en'] 0,1,0"},
        {"[a='x' s]", "[attr(a 1 s)='x'] 0,1,0"},
        {"[a^=x],[a$=x],[a*=x],[a~=x]",
         "[attr(a 4)='x'] 0,1,0, [attr(a 5)='x'] 0,1,0, [attr(a 6)='x'] 0,1,0, [attr(a 2)='x'] 0,1,0"},
        {"[a=]", ""},
        {"[a x]", ""},
        {"[a='x' q]", ""},
        {"[a", ""},
        {"[*|a=b]", "[attr(a 1)='b'] 0,1,0"},
        {":before", "[] 0,0,1 ::before"},
        {"::before", "[] 0,0,1 ::before"},
        {":marker", ""},
        {"::before:hover", "[pseudo(11)] 0,1,1 ::before"},
        {"::before.a", ""},
        {"::before::after", ""},
        {"p::before span", ""},
        {"::first-line", "[] 0,0,1 ::first-line"},
        {":nth-child(2n+1)", "[nth(2n+1)] 0,1,0"},
        {":nth-child(-n + 3)", "[nth(-1n+3)] 0,1,0"},
        {":nth-child(odd)", "[nth(2n+1)] 0,1,0"},
        {":nth-child(EVEN)", "[nth(2n+0)] 0,1,0"},
        {":nth-child(+n)", "[nth(1n+0)] 0,1,0"},
        {":nth-child(n-2)", "[nth(1n-2)] 0,1,0"},
        {":nth-child(2n- 1)", "[nth(2n-1)] 0,1,0"},
        {":nth-child(-n-12)", "[nth(-1n-12)] 0,1,0"},
        {":nth-child(5)", "[nth(0n+5)] 0,1,0"},
        {":nth-child(2n + -1)", ""},
        {":nth-child(+ n)", ""},
        {":nth-child(n-a)", ""},
        {":nth-child()", ""},
        {":nth-child(2 of .a)", "[nth(0n+2 of 0)] 0,2,0"},
        {":nth-last-child(-n+2 of b, .c)", "[nth(-1n+2 last of 0)] 0,2,0"},
        {":nth-of-type(1 of a)", ""},
        {":nth-last-of-type(3n)", "[nth(3n+0 of-type last)] 0,1,0"},
        {":where(#a)", "[is-where([id(a)] 1,0,0 key-id a)] 0,0,0"},
        {":is(#a, .b)", "[is([id(a)] 1,0,0 key-id a, [class(b)] 0,1,0 key-class b)] 1,0,0"},
        {":not(.a, #b)", "[not([class(a)] 0,1,0 key-class a, [id(b)] 1,0,0 key-id b)] 1,0,0"},
        {":not(::before)", ""},
        {":is(::before)", ""},
        {":not()", ""},
        {":has(> a, + b, ~ c, d)",
         "[has([type(a) child scope-anchor] 0,0,1 key-type a, [type(b) next-sibling scope-anchor] 0,0,1 key-type b, [type(c) subsequent-sibling scope-anchor] 0,0,1 key-type c, [type(d) descendant scope-anchor] 0,0,1 key-type d)] 0,0,1"},
        {":has()", ""},
        {":has(>)", ""},
        {"& a", "[type(a) descendant pseudo(32)] 0,1,1 key-type a"},
        {":lang(en)", "[lang(en)] 0,1,0"},
        {":lang('de-CH') b", "[type(b) descendant lang(de-CH)] 0,1,1 key-type b"},
        {":dir(rtl)", "[dir(rtl)] 0,1,0"},
        {":dir(up)", ""},
        {":lang()", ""},
        {":hover:focus-within", "[pseudo(11) pseudo(15)] 0,2,0"},
        {":frob", ""},
        {":frob()", ""},
        {"div.note > p::before", "[type(p) child type(div) class(note)] 0,1,3 key-type p ::before"},
    };
    for (const Case& c : cases) {
        // Names the selector in a failure message, since the loop carries on after a mismatch.
        SCOPED_TRACE(c.selector);
        EXPECT_EQ(dump_list(std::string(c.selector) + " {}"), c.dump);
    }
}

// Covers what a selector takes from its surroundings: declared prefixes and the enclosing rule.
TEST(Selector, NamespacesAndNesting) {
    struct Case {
        const char* sheet;
        const char* dump; // of the last style rule
    };
    // Inside another rule, & becomes an is() holding the parent's whole list, and a nested
    // selector without & gets that is() as an ancestor, or after its leading combinator. An &
    // inside :is() counts as a use, so no second ancestor is added. In ".a &" under "g, #x", the
    // is() takes 1,0,0 from #x even for elements matched through g, and .a makes it 1,1,0. An
    // @media block between the two rules does not change the parent.
    static const Case cases[] = {
        {"@namespace ns url(x); ns|a {}", "[type(a)] 0,0,1 key-type a"},
        {"@namespace ns url(x); [ns|b] {}", "[attr(b 0)] 0,1,0"},
        {"@namespace ns url(x); NS|a {}", ""}, // prefixes compare byte for byte
        {"@namespace url(x); ns|a {}", ""},
        {"ul, ol { li {} }",
         "[type(li) descendant is([type(ul)] 0,0,1 key-type ul, [type(ol)] 0,0,1 key-type ol)] "
         "0,0,2 key-type li"},
        {"g { > a {} }", "[type(a) child is([type(g)] 0,0,1 key-type g)] 0,0,2 key-type a"},
        {"g { &:hover {} }", "[is([type(g)] 0,0,1 key-type g) pseudo(11)] 0,1,1"},
        {"g, #x { .a & {} }",
         "[is([type(g)] 0,0,1 key-type g, [id(x)] 1,0,0 key-id x) descendant class(a)] 1,1,0"},
        {"g { :is(&) b {} }",
         "[type(b) descendant is([is([type(g)] 0,0,1 key-type g)] 0,0,1)] 0,0,2 key-type b"},
        {"g { @media print { a {} } }",
         "[type(a) descendant is([type(g)] 0,0,1 key-type g)] 0,0,2 key-type a"},
        {"g { > {} }", "[type(g)] 0,0,1 key-type g"}, // the nested rule is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        EXPECT_EQ(dump_list(c.sheet), c.dump);
    }
}

// Each specificity count has ten bits, so the class count must stop at 1023. If 1100 classes were
// simply added, 1024 of them would carry into the id count and give 2 ids and 76 classes.
TEST(Selector, SpecificitySaturates) {
    std::string many;
    for (int i = 0; i < 1100; ++i) many += ".a";
    // The id sits above the class bits, so a carry from them would be visible in the result.
    many += "#b {}";
    // The sheet refers to the text it was parsed from, so the string stays in a named variable for
    // as long as the sheet is used.
    auto s = parse_sheet(many);
    // Stops here if the selector was dropped, before its entry is read.
    ASSERT_EQ(s->selectors.size(), 1u);
    EXPECT_EQ(s->selectors[0].specificity, (1u << 20) | (1023u << 10));
}

} // namespace
} // namespace css
