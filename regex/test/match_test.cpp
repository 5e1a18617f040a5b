// Matching: spans and captures of the default route, checked on the backtracker alone and on
// the Pike VM (forced by a one-step budget) as well; budgets and the stopped flag.
#include <gtest/gtest.h>

#include <string>

#include "regex/regex.h"
#include "regex/test/helpers.h"

using namespace regex;
using regex_test::Compiled_Rx;
using regex_test::opts;

namespace {

// Which engines a row is checked on besides the default route.
enum Routes : uint8_t { Default = 0, Bt = 1, Pk = 2, All = Bt | Pk };

struct Match_Case {
    uint8_t syntax;
    uint16_t flags;
    const char* pattern;
    std::string text;
    int64_t start;
    const char* want;
    uint8_t routes;
};

std::string find_with(const Match_Case& mc, uint16_t extra, int64_t max_steps, bool* skipped) {
    Regex_Options o = opts(mc.syntax, mc.flags | extra);
    o.max_steps = max_steps;
    Compiled_Rx rx(mc.pattern, o);
    if (!rx.ok()) return "error: " + rx.error();
    *skipped = max_steps == 1 && !rx.c.regex->pike_prog;
    return rx.find(mc.text, mc.start);
}

TEST(Match, Table) {
    const std::string pad(300, 'x');
    const Match_Case cases[] = {
        // Leftmost-first and leftmost-longest.
        {0, 0, "a|ab", "ab", 0, "0-1", All},
        {0, Longest, "a|ab", "ab", 0, "0-2", All},
        {0, Longest, "a|ab", "abc", 0, "0-2", All},
        {0, 0, "ab|a", "ab", 0, "0-2", All},
        {0, 0, "(a)|b", "b", 0, "0-1 -", All},
        {0, 0, "(a|ab)(c|bcd)(d*)", "abcd", 0, "0-4 0-1 1-4 4-4", All},
        {0, Longest, "(a|ab)(c|bcd)(d*)", "abcd", 0, "0-4 0-1 1-4 4-4", All},
        {0, 0, "a*", "bbb", 0, "0-0", All},
        {0, 0, "x*", "xxx", 3, "3-3", All},
        {0, 0, "x*", "xxx", 4, "none", All},
        {0, 0, "", "", 0, "0-0", All},
        {0, 0, "a*", "", 0, "0-0", All},
        {0, 0, "a", "", 0, "none", All},
        {0, 0, "a||b", "x", 0, "0-0", All},
        {0, 0, "a+?", "aaa", 0, "0-1", All},
        {0, 0, "a{2,3}?", "aaa", 0, "0-2", All},
        {0, 0, "(a+)(a*)", "aaa", 0, "0-3 0-3 3-3", All},
        {0, 0, "(a+?)(a*)", "aaa", 0, "0-3 0-1 1-3", All},
        {0, 0, "(a|(b))+", "ba", 0, "0-2 1-2 0-1", All},
        {0, 0, "(?:(a)|b)*", "ab", 0, "0-2 0-1", All},
        // Anchors and the end of the text.
        {0, 0, "abc$", "abc\n", 0, "0-3", All},
        {0, 0, "abc\\z", "abc\n", 0, "none", All},
        {0, 0, "^abc", "xabc", 0, "none", All},
        {0, 0, "^abc", "abcabc", 1, "none", All},
        {0, Multiline, "^b$", "a\nb\nc", 0, "2-3", All},
        {0, Multiline, "^", "a\n", 2, "none", All},
        {2, Multiline, "^", "a\n", 2, "2-2", All},
        {0, 0, "\\Ga", "aab", 1, "1-2", Bt},
        {0, 0, "\\Gb", "aab", 1, "none", Bt},
        {0, 0, "a.c", "a\nc", 0, "none", All},
        {0, Dotall, "a.c", "a\nc", 0, "0-3", All},
        // Word boundaries.
        {0, 0, "\\bfoo\\b", "a foo b", 0, "2-5", All},
        {0, 0, "\\bfoo\\b", "afoo", 0, "none", All},
        {0, 0, "\\b\xC3\xA9", " \xC3\xA9", 0, "1-3", All},
        {0, Ascii, "\\b\xC3\xA9", " \xC3\xA9", 0, "none", All},
        {0, 0, "\\Bo\\B", "foo", 0, "1-2", All},
        {2, 0, "\\<b", "ab b", 0, "3-4", All},
        {2, 0, "a\\>", "ab a", 0, "3-4", All},
        // Look-around, atomic groups, \K.
        {0, 0, "ab\\Kc", "abc", 0, "2-3", Bt},
        {0, 0, "a(?=bc\\K)", "abc", 0, "1-1", Bt},
        {0, Longest, "a(?=bc\\K)|x", "abc", 0, "1-1", Bt},
        {0, 0, "(?=(a))a", "a", 0, "0-1 0-1", Bt},
        {0, 0, "(?!(a))b", "b", 0, "0-1 -", Bt},
        {0, 0, "(?<=ab)c", "abc", 0, "2-3", Bt},
        {0, 0, "(?<=ab)c", "xbc", 0, "none", Bt},
        {0, 0, "(?<=x+)y", "xxxy", 0, "3-4", Bt},
        {0, 0, "(?<=(x+))y", "xxxy", 0, "3-4 2-3", Bt},
        {0, 0, "(?<=abc)d", "bcd", 0, "none", Bt},
        {0, 0, "(?<!a)b", "ab cb", 0, "4-5", Bt},
        {0, 0, "(?<=\xC3\xA9)x", "\xC3\xA9x", 0, "2-3", Bt},
        {0, 0, "(?>a*)a", "aaa", 0, "none", Bt},
        {0, 0, "a*+a", "aaa", 0, "none", Bt},
        {0, 0, "a++b", "aaab", 0, "0-4", Bt},
        {0, 0, "(?>(a))b", "ab", 0, "0-2 0-1", Bt},
        {0, 0, "(?:(?=(a))a)*b", "aab", 0, "0-3 1-2", Bt},
        // Back-references.
        {0, 0, "\\1(a)", "aa", 0, "none", Bt},
        {0, 0, "(a)\\1", "xaa", 0, "1-3 1-2", Bt},
        {0, 0, "(?i)(k)\\1", "kK", 0, "0-2 0-1", Bt},
        {0, 0, "(?i)(k)\\1", "k\xE2\x84\xAA", 0, "0-4 0-1", Bt},
        {0, 0, "(?<x>a)\\k<x>", "aa", 0, "0-2 0-1", Bt},
        {0, 0, "(?<n>a)|(?<n>b)\\k<n>", "bb", 0, "0-2 - 0-1", Bt},
        {0, 0, "(a*)\\1b", "aaaab", 0, "0-5 0-2", Bt},
        {0, 0, "(a)?\\1", "b", 0, "none", Bt},
        {0, 0, "()\\1x", "x", 0, "0-1 0-0", Bt},
        {1, 0, "\\(a\\)\\1", "aa", 0, "0-2 0-1", Bt},
        {1, Icase, "\\(a\\)\\1", "aA", 0, "0-2 0-1", Bt},
        // Case-insensitive and Unicode.
        {0, Icase, "\xCF\x83", "\xCF\x82", 0, "0-2", All},
        {0, Icase, "K", "\xE2\x84\xAA", 0, "0-3", All},
        {0, Icase,
         "stra\xC3\x9F"
         "e",
         "STRA\xC3\x9F"
         "E",
         0, "0-7", All},
        {0, Icase | Bytes, "k",
         "\xE2\x84\xAA"
         "K",
         0, "3-4", All},
        {0, 0, "\\p{Greek}+", "ab\xCE\xB1\xCE\xB2g", 0, "2-6", All},
        {0, 0, "\\xE9", "\xC3\xA9", 0, "0-2", All},
        {0, Bytes, "\\xE9", "\xC3\xA9\xE9", 0, "2-3", All},
        {0, 0, "\\R", "\r\n", 0, "0-2", Bt},
        {0, 0, "\\R\\n", "\r\n", 0, "none", Bt},
        {0, 0, "\\X", "e\xCC\x81x", 0, "0-3", Bt},
        // Invalid UTF-8 in the text: one character per bad byte.
        {0, 0, "a.c",
         "a\xFF"
         "c",
         0, "0-3", All},
        {0, 0, "a[^x]c",
         "a\xFF"
         "c",
         0, "0-3", All},
        {0, 0, "\\xFF", "\xFF", 0, "none", All},
        {2, 0, "\xFF", "a\xFF", 0, "1-2", All},
        // Not_Empty.
        {0, Not_Empty, "a*", "bbb", 0, "none", Bt},
        {0, Not_Empty, "a*", "baa", 0, "1-3", Bt},
        {0, Not_Empty, "a*?", "aa", 0, "0-1", Bt},
        {0, Not_Empty, "\\Kb|x", "b", 0, "0-1", Bt},
        // POSIX, leftmost-longest.
        {2, Longest, "a|ab", "abc", 0, "0-2", All},
        {2, Longest, "(a|ab)(c|bcd)(d*)", "abcd", 0, "0-4 0-1 1-4 4-4", All},
        {2, Longest, "(a*)*b", "aab", 0, "0-3 2-2", Default},
        {1, Longest, "x*\\(ab\\|abcd\\)", "xabcd", 0, "0-5 1-5", All},
        {2, Longest, "(wee|week)(knights|night)", "weeknights", 0, "0-10 0-3 3-10", All},
        // Long texts go through the pre-scan automaton.
        {0, 0, "needle", pad + "needle" + pad, 0, "300-306", All},
        {0, 0, "(a|b)c", pad + "bc" + pad, 0, "300-302 300-301", All},
        {0, 0, "\\d+", pad + "123" + pad, 0, "300-303", All},
        {0, 0, "x+y", pad + "y", 0, "0-301", All},
        {0, 0, "(?i)NEEDLE", pad + "needle" + pad, 0, "300-306", All},
        {0, Longest, "a|ab", pad + "ab", 0, "300-302", All},
        {0, 0, "z|x+$", pad + "\n", 0, "0-300", All},
        {0, 0, "y$", pad + "y\n", 0, "300-301", All},
        // Former bugs.
        // (?i) takes the rest of its group, later alternatives included, after the a.
        {0, 0, "(a(?i)bc|BB)x", "BBx", 0, "none", All},
        {0, 0, "(a(?i)bc|BB)x", "aBBx", 0, "0-4 0-3", All},
        {0, 0, "(a(?i)bc|BB)x", "aBcx", 0, "0-4 0-3", All},
        {0, 0, "a(?i)b|c", "C", 0, "none", All},
        {0, 0, "a(?i)b|c", "xaC", 0, "1-3", All},
        {0, 0, "(a(?i)b|c)d", "aCD", 0, "none", All},
        // A required pass that matched nothing does not end the repeat: an optional pass takes
        // the b, and the group keeps the empty text of the required one.
        {0, 0, "(?:(c*)|b)+?(?<=b)b", "bb", 0, "0-2 0-0", Bt},
        {0, 0, "(?:(c*)|b)+?x", "bx", 0, "0-2 0-0", All},
    };
    for (const Match_Case& mc : cases) {
        SCOPED_TRACE(std::string(mc.pattern) + " on " + mc.text.substr(0, 40) + " from " +
                     std::to_string(mc.start));
        bool skipped = false;
        EXPECT_EQ(find_with(mc, 0, 0, &skipped), mc.want) << "default route";
        if (mc.routes & Bt) {
            EXPECT_EQ(find_with(mc, No_Automaton, 0, &skipped), mc.want) << "backtracker alone";
        }
        if (mc.routes & Pk) {
            std::string got = find_with(mc, 0, 1, &skipped);
            if (!skipped) { EXPECT_EQ(got, mc.want) << "Pike VM"; }
        }
    }
}

TEST(Match, FindAll) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"a*", "baaa", "0-0,1-4,4-4"}, {"\\w+", "ab cd  e", "0-2,3-5,7-8"}, {"x", "", "none"},
        {"", "ab", "0-0,1-1,2-2"},     {"\\b", "ab cd", "0-0,2-2,3-3,5-5"},
    };
    for (const auto& [pattern, text, want] : cases) {
        SCOPED_TRACE(pattern);
        Compiled_Rx rx(pattern);
        EXPECT_EQ(rx.find_all(text), want);
    }
}

// Searches that run out of steps at once get the Pike VM's answer: (a*)*[bc] on thirty a's,
// and a pattern whose repeat is too long for the automata (the Pike VM has a program of its
// own for it) on three thousand.
TEST(Budget, FallsBackToPike) {
    const std::string a30(30, 'a'), a3000(3000, 'a');
    const struct {
        const char* pattern;
        std::string text;
        const char* want;
    } cases[] = {
        {"(a*)*[bc]", a30, "none"},
        {"(a*)*[bc]", a30 + "c", "0-31 30-30"},
        {"^(x{1001}|a|aa)*$", a3000, "0-3000 2999-3000"},
        {"^(x{1001}|a|aa)*$", a3000 + "b", "none"},
        {"(x{1001}|a|aa)*b", a3000 + "b", "0-3001 2999-3000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + std::to_string(c.text.size()) + " bytes");
        Compiled_Rx rx(c.pattern);
        ASSERT_TRUE(rx.ok());
        EXPECT_EQ(rx.find(c.text), c.want);
        EXPECT_FALSE(rx.m.stopped);
    }
    EXPECT_EQ(Compiled_Rx("^(x{1001}|a|aa)*$").c.regex->auto_prog, nullptr);
}

// Without an automaton program there is no fallback: the search reports that it gave up.
TEST(Budget, StoppedWithoutAutomaton) {
    const char* patterns[] = {"(a|a)*(?=[bc])", "(a|a)*\\1[bc]", "(?>(a|a)*)[bc]x|(a|a)*[bc]x"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        Regex_Options o;
        o.max_steps = 100000;
        Compiled_Rx rx(pattern, o);
        ASSERT_TRUE(rx.ok());
        ASSERT_EQ(rx.c.regex->auto_prog, nullptr);
        EXPECT_EQ(rx.find(std::string(40, 'a')), "none");
        EXPECT_TRUE(rx.m.stopped);
        // The next search starts afresh.
        rx.find("b");
        EXPECT_FALSE(rx.m.stopped);
    }
}

// Each budget stops a search that would run past it, and the matcher says it stopped: the
// backtrack stack, look-behind starts and atomic bodies (so a pattern with neither choice points
// nor captures cannot run unbounded), the bytes a back-reference compares ((a+) as long as the
// text, repeated by \1*, is quadratic work in few steps) and the Pike VM's thread slots (with
// thousands of groups they would need gigabytes).
TEST(Budget, StopsTheSearch) {
    std::string groups;
    for (int i = 0; i < 2100; i++) groups += "(a?)";
    groups += "b";
    const struct {
        const char* what;
        int64_t max_steps, max_stack; // 0: the default
        std::string pattern, text;
        std::string then_text, then_want; // a later search with the same budget, when given
        const char* unlimited;            // what the search finds with the default budgets
    } cases[] = {
        {"stack", 0, 100, "(?=.)(?:a|b)*c", std::string(1000, 'a') + "c", "", "", "0-1001"},
        {"look-behind", 10000, 0, "(?<=a[^x]*)y", std::string(20000, 'b') + "y", "", "", nullptr},
        {"atomic", 10000, 0, "(?>[^x]*)y", "y" + std::string(20000, 'b'), "", "",
         nullptr}, // holds the literal "y"
        {"back-reference", 1000000, 0, "^(a+)\\1*$", std::string(20000, 'a') + "b",
         std::string(20000, 'a'), "0-20000 0-20000", nullptr},
        {"Pike VM slots", 1, 0, groups, "aaacb", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Regex_Options o;
        o.max_steps = c.max_steps;
        o.max_stack = c.max_stack;
        Compiled_Rx rx(c.pattern, o);
        ASSERT_TRUE(rx.ok()) << rx.error();
        EXPECT_EQ(rx.find(c.text), "none");
        EXPECT_TRUE(rx.m.stopped);
        if (!c.then_text.empty()) { EXPECT_EQ(rx.find(c.then_text), c.then_want); }
        if (c.unlimited) {
            Compiled_Rx plain(c.pattern);
            EXPECT_EQ(plain.find(c.text), c.unlimited);
            EXPECT_FALSE(plain.m.stopped);
        }
    }
}

// The budget counts the bytes a back-reference compares, not the length of one that cannot fit
// in the rest of the text: ^(a+)\1b tries every longer group first, each refused unread, and
// finds the half.
TEST(Budget, BackReferencesThatCannotFit) {
    const struct {
        const char* pattern;
        std::string text;
        const char* want;
    } cases[] = {
        {"^(a+)\\1b", std::string(6000, 'a') + "b", "0-6001 0-3000"},
        {"(?i)^(a+)\\1b", std::string(3000, 'a') + std::string(3000, 'A') + "b", "0-6001 0-3000"},
        {"^(a+)\\1b", std::string(6001, 'a') + "b", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + std::to_string(c.text.size()) + " bytes");
        Compiled_Rx rx(c.pattern);
        ASSERT_TRUE(rx.ok()) << rx.error();
        EXPECT_EQ(rx.find(c.text), c.want);
        EXPECT_FALSE(rx.m.stopped);
    }
}

// A text shorter than any match is answered without a search; what a match may leave out of
// its span (look-behind, \K) or read in fewer bytes (a folded long s) still counts.
TEST(Match, ShortTexts) {
    const struct {
        const char* pattern;
        const char* text;
        int64_t start;
        const char* want;
    } cases[] = {
        {"a{5}", "aaaa", 0, "none"},    {"a{5}", "aaaaa", 0, "0-5"},
        {"(?i)\u017F", "s", 0, "0-1"}, // the long s
        {"(?<=ab)c", "abc", 2, "2-3"},  {"x\\Ky", "xy", 0, "1-2"},
        {"(?:abc|d)e", "de", 0, "0-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Compiled_Rx rx(c.pattern);
        ASSERT_TRUE(rx.ok()) << rx.error();
        EXPECT_EQ(rx.find(c.text, c.start), c.want);
        EXPECT_EQ(is_match(rx.m, c.text), std::string(c.want) != "none" || c.start > 0);
    }
}

TEST(Captures, ThroughTheRegexOwnMatcher) {
    Compiled_Rx rx("(\\w+)@(\\w+)");
    Captures c = captures_m(rx.c.regex, "mail bob@example now", 0);
    ASSERT_TRUE(c.found);
    EXPECT_EQ(regex_test::slots_text(c.slots, c.len), "5-16 5-8 9-16");
    base::mem_free_array(base::heap_allocator(), c.slots, size_t(c.len));
    Captures none = captures_m(rx.c.regex, "nothing here", 0);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.slots, nullptr);
}

TEST(Captures, ShortSlotArrayUsesTheMatcher) {
    Compiled_Rx rx("(a)(b)");
    int64_t two[2] = {-1, -1};
    Find f = find_at(rx.m, "xab", 0, std::span<int64_t>(two, 2));
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.start, 1);
    EXPECT_EQ(f.end, 3);
    EXPECT_EQ(two[0], -1); // too short: the matcher's own slots were used
    EXPECT_EQ(regex_test::slots_text(rx.m.caps, 6), "1-3 1-2 2-3");
}

} // namespace
