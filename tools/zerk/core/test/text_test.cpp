// The text built-ins over a table of cases (characters counted as UTF-8 code points, a stray
// byte as one), and grapheme clusters against the Unicode data's own break tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "simdscan/simdscan.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/test/support.h"
#include "tools/zerk/core/text.h"

namespace zerk_core {
namespace {

// The text built-ins are tested from two sides. A table runs them from script source and compares
// what is printed or the message of the failure. The other tests mostly call the b_ functions
// directly, with an array of Values and its length, which lets them look at cached counts, the
// heap's objects and the resulting lists. Their expected results come from plain std::string
// searches or from the Unicode data file, so the code under test isn't compared with itself.
struct Text_Case {
    const char* expr;
    const char* printed; // nullptr: it fails with message
    const char* message;
};

// Positions and lengths count characters, not bytes. The first text has 8 letters, a space, 2
// characters, a space and a face: 13 in all, with the face at 12 and slice(9, 11) giving the two
// in the middle. Some literals are cut in two after a hex escape because C++ would read a
// following A or b as more digits of it.
TEST(Text, BuiltinsTable) {
    // Neighbouring cases mark differences that are easy to lose. count takes 1.0 and 1 as equal,
    // while index_of and contains don't. split without a separator drops empty pieces, but split
    // at ',' keeps them. lines gives no extra line after a final line end. repeat('ab', 536870913)
    // would be 1073741826 bytes, 2 over the limit. find clamps a start before the text to 0 and
    // gives -1 for one past its end.
    static const Text_Case cases[] = {
        {"len('G\xc3\xb6teborg \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x99\x82')", "13", ""},
        {"'G\xc3\xb6teborg \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x99\x82'.find('\xf0\x9f\x99\x82')",
         "12", ""},
        {"'G\xc3\xb6teborg \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x99\x82'.slice(9, 11)",
         "\xe6\x9d\xb1\xe4\xba\xac", ""},
        {"len(\"\\x80\\xffA\")", "3", ""},
        {"len(chars(\"\\x80\\xffA\"))", "3", ""},
        {"ord(\"\\x80\\xffA\"[0])", "128", ""},
        {"upper(\"\\x80\\xffA\") == \"\\u{fffd}\\u{fffd}A\"", "true", ""},
        {"len('e\\u0301')", "2", ""},
        {"len(graphemes('e\\u0301'))", "1", ""},
        {"width('\xe6\x9d\xb1\xe4\xba\xac')", "4", ""},
        {"width('abc')", "3", ""},
        {"len(5)", nullptr, "an int has no length"},
        {"len([1, 2]) + len({a: 1})", "3", ""},
        {"byte_len('\xc3\xa9')", "2", ""},
        {"bytes('\xc3\xa9"
         "A')",
         "[195, 169, 65]", ""},
        {"chars('h\xc3\xa9')", "[\"h\", \"\xc3\xa9\"]", ""},
        {"chars(5)", nullptr, "chars needs a text, not an int"},
        {"find('abc', '')", "0", ""},
        {"find('abc', '', 3)", "3", ""},
        {"find('abc', 'b', 4)", "-1", ""},
        {"find('abc', 'c', -1)", "2", ""},
        {"find('abc', 'a', -10)", "0", ""},
        {"find('abc', 'b', nil)", nullptr, "find needs a whole number here, not nil"},
        {"find(1, 2)", nullptr, "find needs a text here, not an int"},
        {"find(1, 'a')", nullptr, "find needs a text here, not an int"},
        {"rfind('abcabc', 'b')", "4", ""},
        {"rfind('abc', '')", "3", ""},
        {"rfind('\xc3\xa9\xc3\xa9x\xc3\xa9', '\xc3\xa9')", "3", ""},
        {"index_of([1.0], 1)", "-1", ""},
        {"index_of(['a', 'b'], 'b')", "1", ""},
        {"index_of('hello', 'l')", "2", ""},
        {"index_of('hello', 1)", nullptr, "find needs a text here, not an int"},
        {"index_of(5, 1)", nullptr, "index_of needs a list or a text, not an int"},
        {"index_of([[1]], [\"a\"])", nullptr, "an int and a text can't be compared"},
        {"contains([1.0], 1)", "false", ""},
        {"contains('hello', 'ell')", "true", ""},
        {"contains('hello', '')", "true", ""},
        {"contains(1, 2)", nullptr, "contains needs a text here, not an int"},
        {"starts_with('abc', 'ab') && ends_with('abc', 'bc') && starts_with('a', '')", "true", ""},
        {"starts_with('a', 'ab')", "false", ""},
        {"count([1.0], 1)", "1", ""},
        {"count([1, 'a'], 'a')", "1", ""},
        {"count('aaaa', 'aa')", "2", ""},
        {"count('abc', '')", nullptr, "count: there is nothing to count (the part is empty)"},
        {"split(' x  y ')", "[\"x\", \"y\"]", ""},
        {"split('a b  c ', nil, 2)", "[\"a\", \"b  c \"]", ""},
        {"split('', ',')", "[\"\"]", ""},
        {"split('a,b,', ',')", "[\"a\", \"b\", \"\"]", ""},
        {"'A1 LOGIN a b'.split(' ', 3)", "[\"A1\", \"LOGIN\", \"a b\"]", ""},
        {"split('   ')", "[]", ""},
        {"split('a', '')", nullptr, "split needs something to split at"},
        {"split('a', nil, 0)", nullptr,
         "split's count is how many pieces at most: 1 or more, not 0"},
        {"split(1)", nullptr, "split needs a text here, not an int"},
        {"lines('x\\ny\\n')", "[\"x\", \"y\"]", ""},
        {"lines('a\\r\\nb\\r')", "[\"a\", \"b\"]", ""},
        {"lines('')", "[]", ""},
        {"lines('\\n')", "[\"\"]", ""},
        {"[1, 'a', [2]].join('-')", "1-a-[2]", ""},
        {"join([], ',')", "", ""},
        {"join(['a', 'b'])", "ab", ""},
        {"join('ab')", nullptr, "join needs a list here, not a text"},
        {"join(['a'], nil)", nullptr, "join needs a text here, not nil"},
        {"replace('a.b.c', '.', '--')", "a--b--c", ""},
        {"replace('aaa', 'aa', 'b')", "ba", ""},
        {"replace('abc', '', 'x')", nullptr, "replace: there is nothing to replace (old is empty)"},
        {"'-'.repeat(5)", "-----", ""},
        {"repeat('ab', 0)", "", ""},
        {"repeat('ab', 536870913)", nullptr,
         "repeat: the count is 0 or more and the result at most 1 GB, not 536870913 times 2 bytes"},
        {"repeat('ab', -1)", nullptr,
         "repeat: the count is 0 or more and the result at most 1 GB, not -1 times 2 bytes"},
        {"trim(' \\t x \\n')", "x", ""},
        {"trim_end('x \\r\\n')", "x", ""},
        {"trim_start('  x  ') + '|'", "x  |", ""},
        {"'--x-+'.trim('+-')", "x", ""},
        {"trim('\\u{3000}x\\u{a0}')", "x", ""},
        {"trim('\xc3\xa9x\xc3\xa9', '\xc3\xa9')", "x", ""},
        {"'7'.pad_start(3, '0')", "007", ""},
        {"'\xe6\x9d\xb1'.pad_end(4) + '|'", "\xe6\x9d\xb1  |", ""},
        {"'abcd'.pad_start(2)", "abcd", ""},
        {"pad_start('x', 3, '\xe6\x9d\xb1')", nullptr,
         "pad_start's fill is one character one column wide, not \"\xe6\x9d\xb1\""},
        {"pad_start('x', 3, '')", nullptr,
         "pad_start's fill is one character one column wide, not \"\""},
        {"pad_start('x', 2000000)", nullptr,
         "pad_start: a width of at most 1048576 columns, not 2000000"},
        {"'hello'.slice(-3)", "llo", ""},
        {"'hello'.slice(3, 1) + '|'", "|", ""},
        {"[1, 2, 3].slice(1, 99)", "[2, 3]", ""},
        {"slice(5, 1)", nullptr, "slice needs a text or a list, not an int"},
        {"slice('abc', nil)", nullptr, "slice needs a whole number here, not nil"},
        {"upper('stra\xc3\x9f\xc3\xa9 \xce\xb1')", "STRA\xc3\x9f\xc3\x89 \xce\x91", ""},
        {"lower('\xc3\x89T\xc3\x89')", "\xc3\xa9t\xc3\xa9", ""},
        {"reverse('ab\xc3\xa9')",
         "\xc3\xa9"
         "ba",
         ""},
        {"reverse([1, 2, 3])", "[3, 2, 1]", ""},
        {"reverse(5)", nullptr, "reverse needs a list here, not an int"},
        {"ord('\xc3\xa9')", "233", ""},
        {"ord('ab')", nullptr, "ord needs a text of one character, not \"ab\""},
        {"ord(5)", nullptr, "ord needs a text of one character, not 5"},
        {"chr(233) + chr(65)",
         "\xc3\xa9"
         "A",
         ""},
        {"len(chr(0))", "1", ""},
        {"chr(55296)", nullptr,
         "55296 is not a character's number (0 to 1114111, without 55296 to 57343)"},
        {"chr(-1)", nullptr,
         "-1 is not a character's number (0 to 1114111, without 55296 to 57343)"},
        {"chr(1.0)", nullptr, "chr needs a whole number here, not a float"},
        {"graphemes('a\\u{1F1F8}\\u{1F1EA}b')",
         "[\"a\", \"\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA\", \"b\"]", ""},
        {"width('\\u{1F1F8}\\u{1F1EA}')", "2", ""},
        {"width('\\u{1F468}\\u200D\\u{1F469}\\u200D\\u{1F467}')", "2", ""},
        {"len(graphemes('\\u{1F468}\\u200D\\u{1F469}\\u200D\\u{1F467}'))", "1", ""},
        {"width('\\u2764\\uFE0F')", "2", ""},
        {"width('a\\tb')", "2", ""},
    };
    for (const Text_Case& c : cases) {
        SCOPED_TRACE(c.expr);
        // The expression becomes the return value of a function, so a failure must come out of a
        // call, and a result is checked in the form print gives it.
        std::string src = std::string("fn f() {\n  return ") + c.expr + "\n}\nprint(f())\n";
        testing::Ran r = testing::run_source(src);
        // Wrong arguments in the table must fail while running, not while compiling. A compile
        // error here ends the whole table.
        ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
        if (c.printed) {
            EXPECT_TRUE(r.ok) << r.error;
            // Escapes in the expected text are written as the script would write them.
            testing::Ran want = testing::run_source(std::string("print(\"") + c.printed + "\")");
            // Expected text with a quote in it, such as a printed list of texts, would end the
            // script's literal early, so it is compared as it stands with a line end added.
            // Without quotes the output of the small print script is used: 13 becomes "13" and a
            // line end.
            std::string expected =
                want.errors.empty() && std::string(c.printed).find('"') == std::string::npos
                    ? want.out
                    : std::string(c.printed) + "\n";
            EXPECT_EQ(r.out, expected);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.message);
        }
    }
}

TEST(Text, CharacterCountsAreCachedAndKeptByJoining) {
    testing::Test_Vm t;
    Vm* vm = t.get();
    Value a = text_new(vm, "\xc3\xa9t\xc3\xa9");
    // count1 holds the count plus one, so 0 can mean not counted yet even for an empty text. These
    // 3 characters in 5 bytes are stored as 4. The first check must come before text_count, which
    // fills the field in.
    EXPECT_EQ(as_text(a)->count1, 0u);
    EXPECT_EQ(text_count(as_text(a)), 3);
    EXPECT_EQ(as_text(a)->count1, 4u);
    // Two characters of one byte each and two of two bytes: the joined text has 6 bytes but a
    // length of 4.
    testing::Ran r =
        testing::run_source("let a = 'ab'\nlet b = '\xc3\xa9\xc3\xa9'\nprint(len(a + b))");
    EXPECT_EQ(r.out, "4\n");
}

TEST(Text, SplitSizesItsListOnceAndSharesShortPieces) {
    // Splitting into one-byte or empty pieces makes the list and nothing else: one object and
    // one item array, whatever the number of pieces.
    testing::Test_Vm t;
    Vm* vm = t.get();
    std::string text;
    // A thousand times "a," splits into 1000 pieces "a" and an empty one after the last comma,
    // which makes the 1001 below.
    for (int i = 0; i < 1000; ++i) text += "a,";
    Value args[2] = {text_new(vm, text), text_new(vm, ",")};
    // Walks the heap's linked list of objects. The arguments are made before the first count, so
    // they don't show in the difference.
    auto objects = [&] {
        int n = 0;
        for (Obj* o = vm->heap.objects; o; o = o->link) ++n;
        return n;
    };
    char_text(vm, "a", 1); // the shared one-byte text exists before the count
    int before = objects();
    Value pieces = b_split(vm, args, 2);
    ASSERT_TRUE(is_list(pieces));
    List_Obj* l = as_list(pieces);
    EXPECT_EQ(l->len, 1001);
    // No spare room: the list was made at its final size.
    EXPECT_EQ(l->cap, 1001);
    EXPECT_EQ(objects() - before, 2); // the list, and the one empty text of the last piece
    // The first and the last "a" are the same Value, one shared text. The empty piece is
    // items[1000].
    EXPECT_EQ(l->items[0], l->items[999]);
}

// find, contains, split and lines run on the byte scanner's widest variant: a needle or a line
// end at every place of texts up to a few vector blocks long, beside near misses (the first and
// last bytes right, the middle wrong), give what a plain search gives.
TEST(Text, SearchesAgreeWithAPlainSearchAtEveryPlace) {
    simdscan::choose();
    testing::Test_Vm t;
    Vm* vm = t.get();
    // Copies a list's texts into strings, so that lists compare by content with the plain result.
    auto texts = [&](Value v) {
        std::vector<std::string> out;
        for (int64_t i = 0; i < as_list(v)->len; ++i)
            out.emplace_back(text_view(as_list(v)->items[i]));
        return out;
    };
    for (const std::string needle : {"x", "xy", "xqy", "xqqqqy"}) {
        for (size_t n = 0; n <= 140; ++n) {
            // Short texts try each place; from 40 bytes on the step grows, to 4 at 140 bytes.
            // Adding the needle's size to at, instead of taking it from n, keeps the unsigned
            // numbers from wrapping when the text is shorter than the needle.
            for (size_t at = 0; at + needle.size() <= n; at += 1 + n / 40) {
                SCOPED_TRACE(needle + " in " + std::to_string(n) + " at " + std::to_string(at));
                std::string hay(n, 'a');
                // A near miss first, then the needle itself.
                if (needle.size() > 2 && at >= needle.size()) {
                    // For "xqqqqy" at 10 in 20 bytes the text becomes "xaaaay", four a, the needle
                    // and four a, and find must pass over the first and give 10.
                    hay[0] = needle.front();
                    hay[needle.size() - 1] = needle.back();
                }
                hay.replace(at, needle.size(), needle);
                Value args[3] = {text_new(vm, hay), text_new(vm, needle), make_small_int(0)};
                // The texts are ASCII, so the character position from b_find equals the byte
                // position from std::string. The call passes 2 arguments, which leaves the third
                // out.
                EXPECT_EQ(int_of(b_find(vm, args, 2)), int64_t(hay.find(needle)));
                // The search now starts one past the needle's first byte. No second needle
                // follows, so the expected answer is -1. For a one-byte needle at the very end the
                // start equals the length of the text.
                args[2] = make_small_int(int64_t(at) + 1);
                size_t later = hay.find(needle, at + 1);
                EXPECT_EQ(int_of(b_find(vm, args, 3)),
                          later == std::string::npos ? -1 : int64_t(later));
                EXPECT_EQ(b_contains(vm, args, 2), k_true);
                std::vector<std::string> pieces;
                // The plain split: it stops after the piece that has no needle behind it, so a
                // needle at the very end still adds an empty last piece. "aaxy" split at "xy"
                // gives "aa" and "".
                for (size_t b = 0;;) {
                    size_t e = hay.find(needle, b);
                    pieces.push_back(hay.substr(b, e == std::string::npos ? e : e - b));
                    if (e == std::string::npos) break;
                    b = e + needle.size();
                }
                EXPECT_EQ(texts(b_split(vm, args, 2)), pieces);
                // The same text with line ends where the needle's bytes were.
                std::string lined = hay;
                // The near miss starts with x as well, so where there is one the text now begins
                // with a line end and its first line is empty.
                std::replace(lined.begin(), lined.end(), 'x', '\n');
                std::vector<std::string> lines;
                // Unlike the split above, this ends once b reaches the end of the text, so a final
                // line end adds no empty line: "aa" with a line end gives one line.
                for (size_t b = 0; b < lined.size();) {
                    size_t e = lined.find('\n', b);
                    lines.push_back(lined.substr(b, e == std::string::npos ? e : e - b));
                    if (e == std::string::npos) break;
                    b = e + 1;
                }
                Value l = text_new(vm, lined);
                EXPECT_EQ(texts(b_lines(vm, &l, 1)), lines);
            }
        }
    }
    // The text ends in x, three q and y, and the needle has four q. From the x at 100 the needle
    // would need 106 bytes, and the text has 105.
    Value miss[2] = {text_new(vm, std::string(100, 'a') + "xqqqy"), text_new(vm, "xqqqqy")};
    EXPECT_EQ(b_contains(vm, miss, 2), k_false);
}

// GraphemeBreakTest.txt: each line is a string of code points with ÷ (break) and × (no break)
// between them.
TEST(Text, GraphemeClustersMatchTheUnicodeBreakTests) {
    std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
    if (!in) GTEST_SKIP() << "no Unicode data";
    testing::Test_Vm t;
    Vm* vm = t.get();
    std::string line;
    int checked = 0, failed = 0;
    while (std::getline(in, line)) {
        // What follows # is a remark. Without one, hash is npos and substr takes the whole line.
        size_t hash = line.find('#');
        std::string body = line.substr(0, hash);
        // Lines with no break sign, such as the remarks at the top, hold no test.
        if (body.find("\xc3\xb7") == std::string::npos) continue;
        std::string text, expected;
        std::istringstream words(body);
        std::string w;
        std::string cluster;
        std::vector<std::string> clusters;
        while (words >> w) {
            // A break closes the cluster gathered so far; the sign that opens a line finds none
            // and adds nothing. "÷ 0061 × 0301 ÷ 0062 ÷" gives two clusters, a with its accent and
            // b. The last one is stored by the sign that ends the line.
            if (w == "\xc3\xb7") {
                if (!cluster.empty()) clusters.push_back(cluster);
                cluster.clear();
            } else if (w != "\xc3\x97") {
                uint32_t cp = static_cast<uint32_t>(std::stoul(w, nullptr, 16));
                std::string enc;
                base::utf8_append(enc, cp);
                text += enc;
                cluster += enc;
            }
        }
        Value arg = text_new(vm, text);
        Value got = b_graphemes(vm, &arg, 1);
        ASSERT_TRUE(is_list(got));
        List_Obj* l = as_list(got);
        std::vector<std::string> ours;
        for (int64_t i = 0; i < l->len; ++i) ours.emplace_back(text_view(l->items[i]));
        ++checked;
        // Each mismatch is counted, but only the first five are printed, so one wrong rule doesn't
        // flood the output.
        if (ours != clusters && ++failed <= 5) ADD_FAILURE() << body;
    }
    // Without this a file that is empty or of another form would pass with nothing checked.
    EXPECT_GT(checked, 500);
    EXPECT_EQ(failed, 0);
}

} // namespace
} // namespace zerk_core
