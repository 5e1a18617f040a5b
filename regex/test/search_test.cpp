// The search driver's other questions: is_match, find_line and the tools' record entries.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "regex/test/helpers.h"

using namespace regex;
using regex_test::Compiled_Rx;
using regex_test::opts;

namespace {

std::string line_text(Line l) {
    if (!l.found) return "none";
    return std::to_string(l.start) + ".." + std::to_string(l.end);
}

struct Line_Case {
    uint16_t flags;
    const char* pattern;
    std::string text;
    int64_t start;
    uint8_t sep;
    const char* want;
};

TEST(FindLine, Cases) {
    const std::string pad(700, 'x');
    const Line_Case cases[] = {
        {0, "bar", "foo\nbar\n", 0, '\n', "4..7"},
        {0, "bar", "foo\nbar", 0, '\n', "4..7"},
        {0, "bar", "bar\nbar", 5, '\n', "none"},
        {0, "bar", "bar\nbar", 4, '\n', "4..7"},
        {Multiline, "o$", "foo\nbar", 0, '\n', "0..3"},
        {0, "o$", "foo\nbar", 0, '\n', "0..3"},
        {0, "x|y", "a\nxb\nc", 0, '\n', "2..4"},
        {0, "^$", "abc\n", 0, '\n', "none"},
        {0, "^$", "abc\n\n", 0, '\n', "4..4"},
        {0, "", "", 0, '\n', "none"},
        {0, "", "a", 0, '\n', "0..1"},
        {0, "", "a\n", 2, '\n', "none"},
        {0, "a\nb", "xa\nb\n", 0, '\n', "none"},
        {0, "b", std::string("a\0b\0", 4), 0, 0, "2..3"},
        {0, "b\\w+", "xx\nabc\nbz", 0, '\n', "3..6"},
        {Icase, "BC", "xx\nabc\nbz", 0, '\n', "3..6"},
        {0, "^b", "ab\nbz", 0, '\n', "3..5"},
        {0, "\\Ab", "ab\nbz", 0, '\n', "3..5"},
        {0, "c\\z", "abc\nc", 0, '\n', "0..3"},
        {0, "[0-9]{3}", pad + "\n12\n123\n", 0, '\n', "704..707"},
        {0, "ab(?=c)", "abd\nabc\n", 0, '\n', "4..7"},
        {0, "\xC3\xA9t\xC3\xA9", "ete\n\xC3\xA9t\xC3\xA9\n", 0, '\n', "4..9"},
        {0, "a.c",
         "ab\nc\na\xC3\xA9"
         "c",
         0, '\n', "5..9"},
        {0, "a$", "ba;a", 0, ';', "0..2"},
        {0, "a$", "ab;ba", 0, ';', "3..5"},
        {Bytes, "\\xE9", "ab\n\xE9\n", 0, '\n', "3..4"},
        // Lines found by the literals that begin every match: a line with one of them and no
        // match, a match on a later line, one at the text's end without a separator.
        {0, "(foo|zz)[a-m]+ [0-9]+ ", pad + " foo 1 \nzz\nfoob 12 \n", 0, '\n', "711..719"},
        {0, "(foo|zz)[a-m]+ [0-9]+ ", "zzq 1 \nfooa 2 ", 0, '\n', "7..14"},
        {0, "(foo|zz)[a-m]+ [0-9]+ ", "zzq 1 \nfooa 2 ", 8, '\n', "none"},
        {0, "(ab|cd)x", "cd\nab\nabx", 0, '\n', "6..9"},
    };
    for (const Line_Case& lc : cases) {
        SCOPED_TRACE(std::string(lc.pattern) + " on " + lc.text.substr(0, 30));
        Compiled_Rx rx(lc.pattern, opts(0, lc.flags));
        ASSERT_TRUE(rx.ok()) << rx.error();
        EXPECT_EQ(line_text(find_line(rx.m, lc.text, lc.start, lc.sep)), lc.want);
        EXPECT_EQ(line_text(rx_find_line(rx.m, lc.text, lc.start, lc.sep)), lc.want)
            << "automaton-first entry";
    }
}

// Literals so thick that the line search walks the automaton instead, and sparse again later:
// the same lines either way.
TEST(FindLine, LeadSetDenseAndSparse) {
    std::string text;
    for (int i = 0; i < 400; i++) text += "zz foo zz\n"; // candidates, no match
    text += "fooab 7 \n";
    const int64_t first = int64_t(text.size()) - 9;
    text += std::string(5000, 'x') + "\nzzm 42 \n";
    const int64_t second = int64_t(text.size()) - 8;
    Compiled_Rx rx("(foo|zz)[a-m]+ [0-9]+ ", opts(0, 0));
    ASSERT_TRUE(rx.ok());
    ASSERT_NE(rx.c.regex->lead_set, nullptr);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        Line a = rx_find_line(rx.m, text, 0, '\n');
        EXPECT_EQ(line_text(a), std::to_string(first) + ".." + std::to_string(first + 8));
        Line b = rx_find_line(rx.m, text, first + 9, '\n');
        EXPECT_EQ(line_text(b), std::to_string(second) + ".." + std::to_string(second + 7));
        EXPECT_EQ(line_text(rx_find_line(rx.m, text, second + 8, '\n')), "none");
    }
}

struct Is_Match_Case {
    uint8_t syntax;
    uint16_t flags;
    const char* pattern;
    std::string text;
    bool want;
};

TEST(IsMatch, Cases) {
    const std::string pad(600, 'q');
    const Is_Match_Case cases[] = {
        {0, 0, "", "", true},
        {0, 0, "", "abc", true},
        {0, 0, "abc", "xxabcxx", true},
        {0, 0, "abc", "xxabxcx", false},
        {0, Icase, "abc", "xxAbCxx", true},
        {0, 0, "a$", "a\n", true},
        {0, 0, "a$", "a\nb", false},
        {0, 0, "a\\z", "a\n", false},
        {0, 0, "foo\\d", pad + "foo1", true},
        {0, 0, "foo\\d", pad + "foo", false},
        {0, 0, "(?i)foo\\d", pad + "FOO1", true},
        {0, 0, "\\bcat\\b", "a cat", true},
        {0, 0, "\\bcat\\b", "concat", false},
        {0, 0, "(a)\\1", "xaax", true},
        {0, Not_Empty, "x*", "abc", false},
        {2, 0, "^a", "ba", false},
        {2, Multiline, "^a", "b\na", true},
        {0, Bytes, "\\xE9", pad + "\xE9", true},
        {0, 0, "\\p{Han}", pad + "\xE4\xB8\x80", true},
        {0, 0, "\\p{Han}", pad + "\xE4\xB8", false},
    };
    for (const Is_Match_Case& ic : cases) {
        SCOPED_TRACE(std::string(ic.pattern) + " on " + ic.text.substr(0, 30));
        Compiled_Rx rx(ic.pattern, opts(ic.syntax, ic.flags));
        ASSERT_TRUE(rx.ok()) << rx.error();
        EXPECT_EQ(is_match(rx.m, ic.text), ic.want);
        EXPECT_EQ(is_match(rx.m, ic.text), ic.want) << "second call, with cached states";
        EXPECT_EQ(rx_is_match(rx.m, ic.text), ic.want) << "automaton-first entry";
        EXPECT_EQ(rx.find(ic.text) != "none", ic.want) << "search";
    }
}

// A start inside a character: the automata would read its tail as invalid bytes while the
// assertions look at the whole character; the answer must not depend on the route.
TEST(Search, StartInsideACharacter) {
    const std::string text = "ab\xCE\xB1 aab" + std::string(200, 'x');
    const char* patterns[] = {"\\B", "\\b", ".", "a", "(?:)", "x+$"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        Compiled_Rx def(pattern);
        Compiled_Rx bt(pattern, opts(0, No_Automaton));
        for (int64_t start = 0; start <= 8; start++)
            EXPECT_EQ(def.find(text, start), bt.find(text, start)) << start;
    }
}

// Long texts without a literal to skip to take the forward reading for the end of the
// leftmost match and the backward reading for its start: both must agree with the backtracker
// on preference between alternatives and lazy loops, on assertions that look past either end
// of the match or before the search's start, on characters read backward (wide and invalid),
// and on empty matches.
TEST(Search, LeftmostSpanAgreesWithBacktracker) {
    struct Span_Case {
        uint16_t flags;
        const char* pattern;
        std::string middle;
    };
    const Span_Case cases[] = {
        {0, "a|ab", "x ab abc"},
        {0, "ab|a", "x ab abc"},
        {0, "a(?:|b)", "ab"},
        {0, "a\\b|a.+", "a b"},
        {0, "(a|ab)(c|bcd)(d*)", "abcd abcdd"},
        {0, "a+?b*", "aaabbb"},
        {0, "(?:a|b)*?c", "ababc abc"},
        {0, "\\b\\w+nt\\b", "innocent pennant d\xC3\xA9nt \xCE\xB1nt ant\xCE\xB1"},
        {0, "\\B\\w+\\B", "word \xCE\xB1\xCE\xB2\xCE\xB3 x"},
        {Ascii, "\\b\\w+\\b", "caf\xC3\xA9 na\xC3\xAFve"},
        {Bytes, "\\b\\w+nt\\b|[\\x80-\\xFF]+x", "innocent d\xC3\xA9nt \xFF\xC3x"},
        {Multiline, "^\\w+$", "one\ntwo three\nfour\n"},
        {Multiline, "^|$", "a\nb\n"},
        {0, "\\p{Greek}+", "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82 x \xCE\xB1"},
        {0, "\\b\\p{Greek}\\B", "x\xCE\xB1y \xCE\xB1\xCE\xB2 \xCE\xB3"},
        {0, "[qz]\\w*\\b", "aqua zq\xC3\xA9 q"},
        {0, "[A-Z\xC3\x89]\\w", "x\xC3\x89t \xE2\x83\x89 Ab Z"},
        {0, "\\p{L}{3,}",
         "ab\xC3\xA9"
         "cd \xD0\x9C\xD0\xBE ab"},
        {0, "[^a ]+", "\xFF\xC3 \xE2\x82 \xE2\x82\xAC\x82 \xF0\x9F\x98"},
        {0, ".\\b.", "\xCE\xB1\xFF a\xC3"},
        {0, "x*", "axxb"},
        {0, "\\b", "ab cd"},
        {Icase, "k+", "K\xE2\x84\xAA k"},
        {Dotall, "a.*?b|c", "a\nxb c"},
        {0, "(\\d{4})-(\\d\\d)|([A-Z][a-z]+)\\s+([A-Z][a-z]+)", "In 1891-05 Irene Adler"},
    };
    const std::string pads[] = {std::string(150, ' '), std::string(150, 'x'),
                                std::string(75, '\n') + std::string(75, 'b')};
    for (const Span_Case& sc : cases) {
        Compiled_Rx def(sc.pattern, opts(0, sc.flags));
        Compiled_Rx bt(sc.pattern, opts(0, sc.flags | No_Automaton));
        ASSERT_TRUE(def.ok()) << sc.pattern;
        for (const std::string& pad : pads) {
            for (bool before : {true, false}) {
                for (bool after : {true, false}) {
                    if (!before && !after) continue;
                    const std::string text = (before ? pad : "") + sc.middle + (after ? pad : "");
                    SCOPED_TRACE(std::string(sc.pattern) + " on \"" + text + "\"");
                    EXPECT_EQ(def.find_all(text), bt.find_all(text));
                    // Starts around and inside the middle, with context before them.
                    const int64_t from = before ? int64_t(pad.size()) - 2 : 0;
                    const int64_t to = from + int64_t(sc.middle.size()) + 4;
                    for (int64_t start = from; start < to && start <= int64_t(text.size());
                         start++) {
                        if (start < int64_t(text.size()) &&
                            (uint8_t(text[size_t(start)]) & 0xC0) == 0x80)
                            continue;
                        EXPECT_EQ(def.find(text, start), bt.find(text, start)) << start;
                    }
                }
            }
        }
    }
}

TEST(Search, StartOffsets) {
    Compiled_Rx rx("x*");
    int64_t s[2];
    EXPECT_TRUE(search(rx.m, "ab", 2, s));
    EXPECT_EQ(s[0], 2);
    EXPECT_EQ(s[1], 2);
    s[0] = 99;
    EXPECT_FALSE(search(rx.m, "ab", 3, s));
    EXPECT_EQ(s[0], 99); // not written on failure
}

} // namespace

// Searches whose candidates each read far, or build states of thousands of instructions, go
// over to routes linear in the text once their checks have spent a few readings' worth; a text
// without a required literal is refused at once. Former minutes-long cases: each must end well
// inside a generous bound (sanitizer builds are slow), with the right answer.
TEST(Search, ThrashingCandidatesStayLinear) {
    auto repeat = [](std::string_view unit, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += unit;
        return s;
    };
    const std::string xs = repeat("x", 4000), as = repeat("a", 200000);
    const std::string groups100 = repeat("(a)", 100) + "b", groups1000 = repeat("(a)", 1000) + "b";
    struct Case {
        std::string pattern;
        uint16_t flags;
        std::string text;
        const char* want; // the match (group 0 only), or "none"
    } cases[] = {
        {"(?:x{1,50}){1,50}y", 0, xs, "none"},
        {"(?:x{1,50}){1,50}y", Icase, xs, "none"},
        {"(x{1,100}){1,100}y", 0, repeat("x", 1600), "none"},
        {"(?:x{1,50}){1,50}y", 0, "y" + xs, "none"}, // every literal there, no match
        {"(?:x{1,50}){1,50}y", Icase, "y" + xs, "none"},
        {"(?:x{1,50}){1,50}y", 0, xs + "y", "1500-4001"},
        {groups100, 0, as, "none"},
        {groups100, 0, as + "b", "199900-200001"},
        {groups1000, 0, repeat("a", 30000), "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40) + " on " + std::to_string(c.text.size()) + " bytes");
        Compiled_Rx rx(c.pattern, opts(0, c.flags));
        ASSERT_TRUE(rx.ok());
        auto t0 = std::chrono::steady_clock::now();
        std::vector<int64_t> s(size_t(rx.nslots()), -1);
        Find f = find_at(rx.m, c.text, 0, s);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(f.found ? regex_test::slots_text(s.data(), 2) : "none", c.want);
        EXPECT_FALSE(rx.m.stopped);
        EXPECT_LT(secs, 30.0);
    }
}
