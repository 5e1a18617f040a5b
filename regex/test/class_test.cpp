// Character properties, the case fold and class membership as patterns see them.
#include <gtest/gtest.h>

#include <string>

#include "regex/regex.h"
#include "regex/test/helpers.h"
#include "regex/unicode.h"

using namespace regex;
using regex_test::Compiled_Rx;
using regex_test::opts;

namespace {

// One row: the answer expected from prop_has for a single code point. Rows often come in pairs
// that pin the edge of a range, such as 0x20C0 inside Sc and 0x20C1 just outside it.
struct Prop_Case {
    Prop prop;
    // A plain code point, not encoded text, so a row can name 0xD800, a surrogate that valid UTF-8
    // cannot carry.
    int32_t cp;
    bool has;
};

// Calls prop_has directly with no pattern in between, so no syntax or flag can change an answer
// here.
TEST(Unicode, Properties) {
    // Related properties are set against each other, because they overlap without being equal. '$'
    // is in Punct and Symbol but not in P; 0x1C5 is in Lt but not in Upper; 0x663 counts as Digit,
    // Word and Alnum, while 0xB2 is in Number but not in Digit. The last two rows pass raw numbers
    // as Prop and expect a plain false.
    const Prop_Case cases[] = {
        {Prop::Space, 0x200B, true},
        {Prop::Space, 0xFEFF, true},
        {Prop::Space, 0x2028, true},
        {Prop::Space, 0x85, true},
        {Prop::Space, 0x200C, false},
        {Prop::Space, 'a', false},
        {Prop::Blank, 0x85, false},
        {Prop::Blank, 0x2028, false},
        {Prop::Blank, 0x3000, true},
        {Prop::Blank, '\t', true},
        {Prop::Blank, '\n', false},
        {Prop::Upper, 0x1C5, false},
        {Prop::Lt, 0x1C5, true},
        {Prop::Upper, 'A', true},
        {Prop::Upper, 0x24B6, true},
        {Prop::Lu, 0x1F88, false},
        {Prop::Lower, 0xAA, false},
        {Prop::Lo, 0xAA, true},
        {Prop::Ll, 0xBA, false},
        {Prop::Lower, 0xDF, true},
        {Prop::Lo, 0x4E00, true},
        {Prop::Lo, 'a', false},
        {Prop::Lm, 0x2B0, true},
        {Prop::Lo, 0x2B0, false},
        {Prop::Sc, 0x20C0, true},
        {Prop::Sc, 0x20C1, false},
        {Prop::Sc, '$', true},
        {Prop::Sm, 0x2AFF, true},
        {Prop::Sm, 0x2B00, false},
        {Prop::Sm, '+', true},
        {Prop::Sk_So, 0xA9, true},
        {Prop::Sk_So, '$', false},
        {Prop::Symbol, '$', true},
        {Prop::Word, 0x203F, true},
        {Prop::Word, 0x301, true},
        {Prop::Word, 0xB7, false},
        {Prop::Word, '_', true},
        {Prop::Word, 0x663, true},
        {Prop::Word, 0x2460, false},
        {Prop::Mark, 0x483, false},
        {Prop::Mark, 0x301, true},
        {Prop::Mark, 0x2FF, false},
        {Prop::Digit, 0x663, true},
        {Prop::Digit, 0xB2, false},
        {Prop::Nd, '7', true},
        {Prop::Number, 0xB2, true},
        {Prop::Nl_No, 0xB2, true},
        {Prop::Nl_No, '7', false},
        {Prop::Punct, '$', true},
        {Prop::Punct, '`', true},
        {Prop::Punct, 0xA7, true},
        {Prop::Punct, 0xA9, false},
        {Prop::P, '$', false},
        {Prop::P, '!', true},
        {Prop::Cntrl, 0x9F, true},
        {Prop::Cntrl, 0xA0, false},
        {Prop::Cc, 0x7F, true},
        {Prop::Print, 0xA0, true},
        {Prop::Graph, 0xA0, false},
        {Prop::Graph, '~', true},
        {Prop::Print, ' ', true},
        {Prop::Graph, ' ', false},
        {Prop::Print, 0x378, false},
        {Prop::Xdigit, 'F', true},
        {Prop::Xdigit, 'g', false},
        {Prop::Xdigit, 0xFF21, false},
        {Prop::Ascii, 127, true},
        {Prop::Ascii, 128, false},
        {Prop::Any, 0x10FFFF, true},
        {Prop::Alpha, 0xE9, true},
        {Prop::Alnum, 0x663, true},
        {Prop::Letter, '1', false},
        {Prop::Sep, 0x2028, true},
        {Prop::Zs, 0x2028, false},
        {Prop::Zs, 0x3000, true},
        {Prop::Other, 0xD800, true},
        {Prop::Other, 0xE000, false},
        {Prop::Greek, 0x3B1, true},
        {Prop::Greek, 0x2126, true},
        {Prop::Latin, 0xE9, true},
        {Prop::Cyrillic, 0x416, true},
        {Prop::Han, 0x20000, true},
        {Prop::Hiragana, 0x3042, true},
        {Prop::Katakana, 0x30A2, true},
        {Prop::Hangul, 0xAC00, true},
        {Prop::Arabic, 0x605, false},
        {Prop::Hebrew, 0x5D0, true},
        {Prop::Thai, 0xE3F, false},
        {Prop::Armenian, 0x531, true},
        {Prop::Georgian, 0x10D0, true},
        {Prop::Devanagari, 0x951, false},
        {Prop(47), 'a', false},
        {Prop(200), 'a', false},
    };
    for (const Prop_Case& pc : cases) {
        // The trace prints the code point in decimal, so a failure on 0x200B shows as 8203.
        // prop_name also runs for the raw values 47 and 200, so it must return something a
        // std::string can be built from for those too.
        SCOPED_TRACE(std::string(prop_name(pc.prop)) + " " + std::to_string(pc.cp));
        EXPECT_EQ(prop_has(pc.prop, pc.cp), pc.has);
    }
}

// Fold maps the case forms of a character to one representative, so two characters are equal
// without case when their folds are equal. 'K', 'k' and 0x212A all give 'k', and a representative
// gives itself.
TEST(Unicode, Fold) {
    // Input first, expected fold second, in mixed decimal and hex. 837, 8126 and 0x399 meet at
    // 953, and 8491 meets 0xC5 at 229, which is 0xE5. 304 and 305, the dotted capital and dotless
    // small i, stay themselves and so never equal a plain 'i'.
    const std::pair<int32_t, int32_t> cases[] = {
        {'K', 'k'},   {'k', 'k'},     {0x212A, 'k'}, {0x17F, 's'},   {181, 956},
        {0x39C, 956}, {304, 304},     {305, 305},    {837, 953},     {8126, 953},
        {0x399, 953}, {962, 963},     {7835, 7777},  {8486, 969},    {8491, 229},
        {0xC5, 0xE5}, {0x1E9E, 0xDF}, {0xDF, 0xDF},  {0x1C5, 0x1C6}, {0x10400, 0x10428},
        {'1', '1'},
    };
    for (const auto& [c, f] : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(fold(c), f);
    }
    // 0x212A and 181 fold to another character, so each has at least one variant; a digit and a
    // Han ideograph have none.
    EXPECT_TRUE(has_case_variant(0x212A));
    EXPECT_TRUE(has_case_variant(181));
    EXPECT_FALSE(has_case_variant('1'));
    EXPECT_FALSE(has_case_variant(0x4E00));
}

// One pattern tried against one short text, which it must cover from end to end.
struct Member_Case {
    // 0 is the Perl syntax and gets the grouped wrapper below; any other value takes the POSIX
    // branch.
    uint8_t syntax;
    uint16_t flags;
    // Written without anchors, since the test adds them. In a POSIX row it must stay a single
    // item: with no group around it, a|b would become ^a|b$ and each anchor would bind to one side
    // only.
    const char* pattern;
    // Ends at the first NUL, so a row cannot test the NUL character itself. The \X row holds two
    // code points that form one user-perceived character.
    const char* text; // one character
    bool matches;
};

TEST(Classes, Membership) {
    // Icase widens a property inside brackets but not a bare one: \p{Lu} rejects "a" while
    // [\p{Lu}] accepts it. In syntax 2 a negated class leaves out the newline unless Dotall is
    // set, yet \S rejects it even then, because newline is a space. Under Bytes, "\xE9" is one raw
    // byte and not a word character, whereas without it "\xC3\xA9" is a letter.
    const Member_Case cases[] = {
        {0, 0, "[]a]", "]", true},
        {0, 0, "[]a]", "a", true},
        {0, 0, "[^]a]", "]", false},
        {0, 0, "[^]a]", "a", false},
        {0, 0, "[^]a]", "b", true},
        {0, 0, "[a-]", "-", true},
        {0, 0, "[-a]", "-", true},
        {0, 0, "[a-\\d]", "5", true},
        {0, 0, "[a-\\d]", "b", false},
        {0, 0, "[\\d-a]", "-", true},
        {0, 0, "[\\x41-\\x43]", "B", true},
        {0, 0, "[\\x41-\\x43]", "D", false},
        // Octal escapes: \0 and up to two more digits, also as range ends, where an escape
        // names the same character as it does as a member; \1 to \7 are the digits.
        {0, 0, "[\\000-\\037]", "\x1f", true},
        {0, 0, "[\\000-\\037]", "0", false},
        {0, 0, "[\\000-\\037]", " ", false},
        {0, 0, "[\\001-\\037]", "\x05", true},
        {0, 0, "[\\001-\\037]", "7", false},
        {0, 0, "[\\0123]", "\n", true}, // \012, then the 3
        {0, 0, "[\\0123]", "3", true},
        {0, 0, "[\\12]", "1", true},
        {0, 0, "[\\12]", "\n", false},
        {0, 0, "[\\1]", "1", true},
        {0, 0, "[\\1]", "\x01", false},
        {0, 0, "[\\1-\\3]", "2", true},
        {0, 0, "[\\8]", "8", true},
        {0, 0, "[\\a-\\e]", "\x0b", true}, // 7 to 27 at both ends
        {0, 0, "[\\a-\\e]", "e", false},
        {0, 0, "[a-\\x{63}]", "b", true},
        {0, 0, "[\\cA]", "c", true},             // \c is a plain letter here
        {0, Icase, "[k]", "\xE2\x84\xAA", true}, // Kelvin sign
        {0, Icase, "[K]", "\xC5\xBF", false},    // long s is not k
        {0, Icase, "[s]", "\xC5\xBF", true},
        {0, Icase, "\\p{Lu}", "a", false},
        {0, Icase, "[\\p{Lu}]", "a", true},
        {0, Icase | Bytes, "[a]", "A", true},
        {0, Bytes, "[\\W]", "\xE9", true},
        {0, Bytes, "[\\w]", "\xE9", false},
        {0, Bytes, "[\\x80-\\xff]", "\xE9", true},
        {0, 0, "\\p{Lu}", "A", true},
        {0, 0, "\\p{Uppercase_Letter}", "A", true},
        {0, 0, "\\p{uppercase-letter}", "a", false},
        {0, 0, "\\p{^L}", "1", true},
        {0, 0, "\\P{L}", "1", true},
        {0, 0, "\\P{^L}", "x", true},
        {0, 0, "\\p{Mn}", "\xCC\x81", true},
        {0, 0, "\\p{Me}", "\xCC\x81", true},
        {0, 0, "\\w", "\xC3\xA9", true},
        {0, Ascii, "\\w", "\xC3\xA9", false},
        {0, Ascii, "\\W", "\xC3\xA9", true},
        {0, Ascii, "[[:alpha:]]", "\xC3\xA9", false},
        {0, 0, "[[:alpha:]]", "\xC3\xA9", true},
        {0, 0, "\\s", "\xE2\x80\x8B", true},
        {0, 0, "\\d", "\xD9\xA3", true},
        {0, 0, "[^a]", "\n", true},
        {2, 0, "[^a]", "\n", false},
        {2, Dotall, "[^a]", "\n", true},
        {2, 0, "\\W", "\n", false},
        {2, 0, "\\S", "\n", false},
        {2, Dotall, "\\S", "\n", false},
        {2, 0, "[[:upper:]]", "A", true},
        {2, Icase, "[[:upper:]]", "a", true},
        {2, 0, "[[.a.]-c]", "b", true},
        {2, 0, "[\\n]", "n", true},
        {2, 0, "[\\n]", "\\", true},
        {0, 0, "[\\p{Greek}\\d]", "\xCE\xB1", true},
        {0, 0, "[^\\p{Greek}\\d]", "\xCE\xB1", false},
        {0, 0, "[[:^digit:]]", "5", false},
        {0, 0, "\\X", "e\xCC\x81", true},
    };
    for (const Member_Case& mc : cases) {
        SCOPED_TRACE(std::string(mc.pattern) + " on " + mc.text);
        // The anchors make the class consume the whole text: if it took only the first byte of
        // "\xC3\xA9", $ would fail. The group keeps both anchors tied to the entire pattern.
        Compiled_Rx rx(std::string("^(?:") + mc.pattern + ")$", opts(mc.syntax, mc.flags));
        if (mc.syntax != 0) {
            // POSIX has no (?:); anchor with its own syntax.
            Compiled_Rx px(std::string("^") + mc.pattern + "$", opts(mc.syntax, mc.flags));
            // An assertion, not an expectation: a pattern that does not compile ends the test with
            // its error text, while a wrong membership answer lets the later rows run.
            ASSERT_TRUE(px.ok()) << px.error();
            EXPECT_EQ(px.find(mc.text) != "none", mc.matches);
            // Skips the checks on rx, whose (?:) wrapper is meant for the Perl syntax only.
            continue;
        }
        ASSERT_TRUE(rx.ok()) << rx.error();
        // Only the presence of a match is compared, as the anchors already fix its span.
        EXPECT_EQ(rx.find(mc.text) != "none", mc.matches);
    }
}

} // namespace
