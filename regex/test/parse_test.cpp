// Both parsers: syntax errors with their kind, offset and message, and the trees of the
// constructs whose reading is easy to get wrong.
#include <gtest/gtest.h>

#include <string>

#include "regex/regex.h"
#include "regex/test/helpers.h"

using namespace regex;
using regex_test::Compiled_Rx;
using regex_test::opts;

namespace {

// One pattern that must be refused, with the whole report expected for it. The pattern is an
// owning string because some rows are built at run time by nest or by repeating a star, unlike
// Tree_Case, whose rows are plain literals.
struct Error_Case {
    // 0 is the Perl-style syntax, 1 POSIX basic and 2 POSIX extended, in both case tables. The
    // choice decides the answer as well as the wording: "a)" is an error under 0 but compiles
    // under 2.
    uint8_t syntax;
    uint16_t flags;
    std::string pattern;
    // Perl-style rows use just two kinds, Syntax and Too_Big, so there the message tells errors
    // apart. POSIX rows have a kind for each sort of error, such as Badbr for bad counts and
    // Subreg for a bad back reference.
    Error_Kind kind;
    // Byte offset where reading stopped, which need not be where the faulty construct begins:
    // "\p{Foo}" reports 7, past its closing brace, while "x{2,1}" reports 1, the opening brace.
    // Errors found by the compiler carry 0, so "(a)\2" gives 0 in Perl-style syntax but 3 in POSIX
    // extended, where the parser itself refuses it.
    int64_t offset;
    const char* msg;
};

// Wraps inner in n copies of open and close, so nest(2, "(", "a", ")") is "((a))"; with n of 0 it
// returns inner alone. The closing text is repeated as it stands, not mirrored.
std::string nest(int n, std::string_view open, std::string_view inner, std::string_view close) {
    std::string s;
    for (int i = 0; i < n; i++) s += open;
    s += inner;
    for (int i = 0; i < n; i++) s += close;
    return s;
}

TEST(Parse, Errors) {
    // Limits are pinned from both sides together with AcceptedAtTheLimits. Perl-style nesting
    // fails at 200 groups and passes at 199; POSIX extended fails at 201 and passes at 200. For
    // nest(200, ...) the offset 200 is the byte just after the last open parenthesis, and for "a"
    // with 200 stars the offset 201 is just after the last star. "(a){1000}{1000}" has bounds that
    // are each allowed, but stacked they ask for 1000 * 1000 copies, which the compiler refuses.
    const Error_Case cases[] = {
        // Perl-style syntax.
        {0, 0, "a)", Error_Kind::Syntax, 1, "unmatched close parenthesis"},
        {0, 0, "a)b", Error_Kind::Syntax, 1, "unmatched close parenthesis"},
        {0, 0, "(?i)a)", Error_Kind::Syntax, 5, "unmatched close parenthesis"},
        {0, 0, "(a", Error_Kind::Syntax, 2, "end pattern with unmatched parenthesis"},
        {0, 0, "(?i:a", Error_Kind::Syntax, 5, "end pattern with unmatched parenthesis"},
        {0, 0, "*a", Error_Kind::Syntax, 0, "target of repeat operator is not specified"},
        {0, 0, "a|*b", Error_Kind::Syntax, 2, "target of repeat operator is not specified"},
        {0, 0, "(?:+)", Error_Kind::Syntax, 3, "target of repeat operator is not specified"},
        {0, 0, "{2}", Error_Kind::Syntax, 0, "target of repeat operator is not specified"},
        {0, 0, "(?#note)*", Error_Kind::Syntax, 8, "target of repeat operator is not specified"},
        {0, 0, "a(?#note)*", Error_Kind::Syntax, 9, "target of repeat operator is not specified"},
        {0, 0, "a+(?#x)?", Error_Kind::Syntax, 7, "target of repeat operator is not specified"},
        {0, 0, "x{2,1}", Error_Kind::Syntax, 1, "upper is smaller than lower in repeat range"},
        {0, 0, "x{100001}", Error_Kind::Syntax, 1, "too big number for repeat range"},
        {0, 0, "x{1,100001}", Error_Kind::Syntax, 1, "too big number for repeat range"},
        {0, 0, "^*", Error_Kind::Syntax, 2, "target of repeat operator is invalid"},
        {0, 0, "\\K+", Error_Kind::Syntax, 3, "target of repeat operator is invalid"},
        {0, 0, "(*", Error_Kind::Syntax, 1, "invalid callout name"},
        {0, 0, "(?", Error_Kind::Syntax, 2, "end pattern in group"},
        {0, 0, "(?#abc", Error_Kind::Syntax, 6, "end pattern in group"},
        {0, 0, "(?i", Error_Kind::Syntax, 3, "end pattern in group"},
        {0, 0, "(?z)", Error_Kind::Syntax, 3, "undefined group option"},
        {0, 0, "(?i-q:x)", Error_Kind::Syntax, 5, "undefined group option"},
        {0, 0, "(?<abc", Error_Kind::Syntax, 6, "invalid group name <>"},
        {0, 0, "(?<>x)", Error_Kind::Syntax, 4, "group name is empty"},
        {0, 0, "(?<1a>x)", Error_Kind::Syntax, 6, "invalid group name <1a>"},
        {0, 0, "(?'a-b'x)", Error_Kind::Syntax, 7, "invalid group name <a-b>"},
        {0, 0, "(?<=a|bc)", Error_Kind::Syntax, 9, "invalid pattern in look-behind"},
        {0, 0, "(?<!(?:ab|c))", Error_Kind::Syntax, 13, "invalid pattern in look-behind"},
        {0, 0, "ab\\", Error_Kind::Syntax, 3, "end pattern at escape"},
        {0, 0, "\\k<abc", Error_Kind::Syntax, 2, "invalid backref number/name"},
        {0, 0, "\\x{110000}", Error_Kind::Syntax, 9, "too big wide-char value"},
        {0, 0, "\\x{}", Error_Kind::Syntax, 3, "invalid code point value"},
        {0, 0, "\\x{12", Error_Kind::Syntax, 5, "invalid code point value"},
        {0, 0, "\\x{1g}", Error_Kind::Syntax, 4, "invalid code point value"},
        {0, 0, "\\pL", Error_Kind::Syntax, 2, "invalid character property name {}"},
        {0, 0, "\\p{Foo}", Error_Kind::Syntax, 7, "invalid character property name {Foo}"},
        {0, 0, "\\P{^Foo bar}", Error_Kind::Syntax, 12,
         "invalid character property name {^Foo bar}"},
        {0, 0, "[]", Error_Kind::Syntax, 2, "empty char-class"},
        {0, 0, "[]a", Error_Kind::Syntax, 3, "premature end of char-class"},
        {0, 0, "[abc", Error_Kind::Syntax, 4, "premature end of char-class"},
        {0, 0, "[a\\", Error_Kind::Syntax, 3, "end pattern at escape"},
        {0, 0, "[z-a]", Error_Kind::Syntax, 4, "empty range in char class"},
        {0, 0, "[[:foo:]]", Error_Kind::Syntax, 1, "invalid POSIX bracket type"},
        {0, 0, "x[[:word:]", Error_Kind::Syntax, 10, "premature end of char-class"},
        {0, 0, "a" + std::string(200, '*') + "b", Error_Kind::Too_Big, 201, "too deep nesting"},
        {0, 0, nest(200, "(", "a", ")"), Error_Kind::Too_Big, 200, "too deep nesting"},
        // Found by the compiler.
        {0, 0, "(a)\\2", Error_Kind::Too_Big, 0, "invalid backref number/name"},
        {0, 0, "(a)\\k<x>", Error_Kind::Too_Big, 0, "undefined name <x> reference"},
        {0, 0, "(a){1000}{1000}", Error_Kind::Too_Big, 0, "too big number for repeat range"},
        // POSIX basic (1) and extended (2).
        {1, 0, "a\\{3,2\\}", Error_Kind::Badbr, 8, "Invalid content of \\{\\}"},
        {2, 0, "a{3,2}", Error_Kind::Badbr, 6, "Invalid content of \\{\\}"},
        {1, 0, "a\\{x\\}", Error_Kind::Badbr, 3, "Invalid content of \\{\\}"},
        {1, 0, "a\\{2", Error_Kind::Brace, 4, "Unmatched \\{"},
        {1, 0, "a\\{40000\\}", Error_Kind::Esize, 10, "Regular expression too big"},
        {1, 0, "a\\)", Error_Kind::Rparen, 1, "Unmatched ) or \\)"},
        {1, 0, "\\1\\(a\\)", Error_Kind::Subreg, 0, "Invalid back reference"},
        {1, 0, "\\(a\\1\\)", Error_Kind::Subreg, 3, "Invalid back reference"},
        {2, 0, "(a)\\2", Error_Kind::Subreg, 3, "Invalid back reference"},
        {2, 0, "x(a", Error_Kind::Paren, 1, "Unmatched ( or \\("},
        {1, 0, "\\(a", Error_Kind::Paren, 0, "Unmatched ( or \\("},
        {2, 0, "[a", Error_Kind::Brack, 0, "Unmatched [, [^, [:, [., or [="},
        {2, 0, "x[[:alpha", Error_Kind::Brack, 1, "Unmatched [, [^, [:, [., or [="},
        {2, 0, "[[.ab.]]", Error_Kind::Brack, 0, "Unmatched [, [^, [:, [., or [="},
        {2, 0, "[[:foo:]]", Error_Kind::Ctype, 8, "Invalid character class name"},
        {2, 0, "[[:word:]]", Error_Kind::Ctype, 9, "Invalid character class name"},
        {2, 0, "[z-a]", Error_Kind::Range, 4, "Invalid range end"},
        {2, 0, "[:space:]", Error_Kind::Class_Syntax, 1,
         "character class syntax is [[:space:]], not [:space:]"},
        {1, 0, "[^:alpha:]", Error_Kind::Class_Syntax, 2,
         "character class syntax is [[:space:]], not [:space:]"},
        {2, 0, "a\\", Error_Kind::Escape, 1, "Trailing backslash"},
        {1, 0, "\\{1\\}a", Error_Kind::Badrpt, 0, "Invalid preceding regular expression"},
        {2, 0, nest(201, "(", "a", ")"), Error_Kind::Esize, 201, "Regular expression too big"},
        {1, 0, "a" + std::string(200, '*') + "b", Error_Kind::Esize, 201,
         "Regular expression too big"},
    };
    for (const Error_Case& ec : cases) {
        // The cut to 60 bytes keeps the nested rows, about 400 bytes long, from flooding a failure
        // report. to_string widens the uint8_t to int, so the syntax shows as a digit and not as a
        // control character.
        SCOPED_TRACE("syntax " + std::to_string(ec.syntax) + ": " + ec.pattern.substr(0, 60));
        Compiled_Rx rx(ec.pattern, opts(ec.syntax, ec.flags));
        // A pattern that compiles has no error to compare, so this assertion ends the whole test
        // at that row. The checks below it are EXPECTs, and a wrong message, kind or offset still
        // lets later rows run.
        ASSERT_FALSE(rx.ok());
        EXPECT_EQ(rx.error(), ec.msg);
        EXPECT_EQ(int(rx.c.error.kind), int(ec.kind));
        EXPECT_EQ(rx.c.error.offset, ec.offset);
    }
}

// The accepted neighbours of rows in Errors, so that a limit moved by one in either direction
// fails one of the two tests. Some rows mark a boundary of syntax instead of size: "(?<=ab|cd)x"
// passes because both alternatives are two wide, where "(?<=a|bc)" is refused, and "{x}" is
// literal text because it does not read as a count, where "{2}" is a repeat without a target.
TEST(Parse, AcceptedAtTheLimits) {
    const std::pair<uint8_t, std::string> cases[] = {
        {0, "x{100000}"},
        {0, nest(199, "(", "a", ")")},
        {0, "a" + std::string(199, '*') + "b"},
        {0, "(?<=ab|cd)x"},
        {0, "(?<=a+)x"},
        {0, "{x}"},
        {0, "{,3}"},
        {1, "a\\{32767\\}"},
        {2, nest(200, "(", "a", ")")},
        {2, "a)"},
        // A bracket of one colon: its colon is not also the one of ":]".
        {2, "[:]"},
        {1, "[^:]"},
    };
    for (const auto& [syntax, pattern] : cases) {
        SCOPED_TRACE(pattern.substr(0, 60));
        Compiled_Rx rx(pattern, opts(syntax));
        // The error text is streamed so that an unexpected refusal shows its reason in the report.
        EXPECT_TRUE(rx.ok()) << rx.error();
    }
}

// With default options 65536 bytes is the longest pattern accepted, and one byte more is refused.
// The refusal concerns the pattern as a whole, hence the offset 0.
TEST(Parse, PatternLength) {
    std::string p(65536, 'a');
    Compiled_Rx ok(p);
    EXPECT_TRUE(ok.ok());
    p += 'a';
    Compiled_Rx bad(p);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "pattern is too long");
    EXPECT_EQ(int(bad.c.error.kind), int(Error_Kind::Too_Big));
    EXPECT_EQ(bad.c.error.offset, 0);
    Regex_Options o;
    // The limit can be lowered for a single compile: five bytes against a maximum of four.
    o.max_pattern = 4;
    Compiled_Rx limited("abcde", o);
    EXPECT_FALSE(limited.ok());
}

TEST(Parse, LongMessageIsCut) {
    std::string name(200, 'n');
    Compiled_Rx rx("(a)\\k<" + name + ">");
    ASSERT_FALSE(rx.ok());
    // The fixed start "undefined name <" takes 16 bytes, so 96 of the 200 n's fit in the 112 and
    // the closing "> reference" is lost. A test of such a message must therefore compare its
    // start, not its end.
    EXPECT_EQ(rx.c.error.msg_len, 112);
    EXPECT_EQ(rx.error(), ("undefined name <" + name).substr(0, 112));
}

// Stacked counted repeats escape the per-atom repeat limit; the tree height still is bounded.
TEST(Parse, DeepTreesAreRefused) {
    std::string p = "a";
    // Each {1} wraps the tree so far in one more repeat node, giving a height of about 5000. The
    // pattern is only 15001 bytes long, far below the length limit, so it is the height that gets
    // it refused. The length error has the same kind, Too_Big, which is why the message is checked
    // too.
    for (int i = 0; i < 5000; i++) p += "{1}";
    Compiled_Rx rx(p);
    ASSERT_FALSE(rx.ok());
    EXPECT_EQ(rx.error(), "too deep nesting");
    EXPECT_EQ(int(rx.c.error.kind), int(Error_Kind::Too_Big));
}

// One pattern and the dump of its parse tree. The pattern is a C string and ends at its first zero
// byte, so a zero character has to be written as an escape, as in the row with \0.
struct Tree_Case {
    uint8_t syntax;
    uint16_t flags;
    const char* pattern;
    // In the dump, cat is a sequence, alt a choice, and rep{lo,hi} a repeat with no upper bound
    // when hi is blank. A ? or + right after the bounds marks it lazy or possessive, and /i marks
    // a node that ignores case. Characters without case never get /i: "k\x{212A}1" under Icase
    // gives 'k'/i twice, the Kelvin sign folding to k, and then a bare '1'.
    const char* tree;
};

TEST(Parse, Trees) {
    // Similar text can give different trees. In Perl-style syntax "a{2}?" is one lazy repeat, but
    // "a{2}+" is a + around the counted repeat, since counts take no possessive mark. POSIX
    // extended has no marks, so "a+?" is an optional repeat around a+. In POSIX basic, ^ and $ are
    // anchors only at the edges of an expression or group, so "a^b$c" is five literals. Without
    // Dotall, POSIX negated sets also exclude newline: "[^a]" dumps as [^a \x{A}].
    const Tree_Case cases[] = {
        {0, 0, "abc", "cat{'a' 'b' 'c'}"},
        {0, 0, "a|b|c", "alt{'a'|'b'|'c'}"},
        {0, 0, "a{2}?", "rep{2,2}?{'a'}"},
        {0, 0, "a*+", "rep{0,}+{'a'}"},
        {0, 0, "a{2}+", "rep{1,}{rep{2,2}{'a'}}"},
        {0, 0, "a**", "rep{0,}{rep{0,}{'a'}}"},
        {0, 0, "(a(?i)b|c)d", "cat{group1{cat{'a' group{alt{'b'/i|'c'/i}}}} 'd'}"},
        {0, 0, "a(?i)b|c", "cat{'a' group{alt{'b'/i|'c'/i}}}"},
        {0, 0, "(a(?i)bc|BB)x",
         "cat{group1{cat{'a' group{alt{cat{'b'/i 'c'/i}|cat{'b'/i 'b'/i}}}}} 'x'}"},
        {0, 0, "a(?i)(?-i)b", "cat{'a' group{group{'b'}}}"},
        {0, 0, "a(?i)b*", "cat{'a' group{rep{0,}{'b'/i}}}"},
        {0, 0, "\\Qa.b\\E+", "rep{1,}{cat{'a' '.' 'b'}}"},
        {0, 0, "\\Q\\E", "empty"},
        {0, Extended, "a b # c", "cat{'a' 'b'}"},
        {0, Extended, "a +", "rep{1,}{'a'}"},
        // A mark stands right after its operator: after a blank it is the next repeat.
        {0, Extended, "a+ ?", "rep{0,1}{rep{1,}{'a'}}"},
        {0, Extended, "a* +", "rep{1,}{rep{0,}{'a'}}"},
        {0, Extended, "a{2} +", "rep{1,}{rep{2,2}{'a'}}"},
        {0, 0, "(a)\\10", "cat{group1{'a'} ref1 '0'}"},
        {0, 0, "\\xg", "cat{'\\x{0}' 'g'}"},
        {0, 0, "\\x41\\x{263A}\\07\\0", "cat{'A' '\\x{263A}' '\\x{7}' '\\x{0}'}"},
        {0, 0, "{x}{,3}", "cat{'{' 'x' '}' '{' ',' '3' '}'}"},
        {0, 0, "\\k<1>\\kx", "cat{ref1 'k' 'x'}"},
        {0, 0, "\\E\\c\\h", "cat{'E' 'c' 'h'}"},
        {0, 0, "(?=a)(?!b)(?<=c)(?<!d)(?>e)",
         "cat{look={'a'} look!{'b'} look<={'c'} look<!{'d'} atomic{'e'}}"},
        {0, 0, "^$\\A\\z\\Z\\b\\B\\G",
         "cat{Text_Start Text_End_Nl Text_Start Text_End Text_End_Nl Word_Boundary "
         "Not_Word_Boundary Search_Start}"},
        {0, Multiline, "^$", "cat{Line_Start Line_End}"},
        {0, Icase, "k\\x{212A}1", "cat{'k'/i 'k'/i '1'}"},
        {0, Icase | Bytes, "a\\xE9", "cat{'a'/i '\\x{E9}'}"},
        {0, 0, "\\d\\W\\p{Lu}\\P{^Greek}", "cat{[Digit] [^Word] [Lu] [Greek]}"},
        {0, 0, "[]a]", "[] a]"},
        {0, 0, "[^]a]", "[^] a]"},
        {0, 0, "[a-][-a]", "cat{[a -] [- a]}"},
        {0, 0, "[a-\\d][\\d-a]", "cat{[a - Digit] [Digit - a]}"},
        {0, 0, "[\\x41-\\x43\\n-\\r]", "[A-C \\x{A}-\\x{D}]"},
        {0, 0, "[[:alpha:][:^digit:]]", "[Alpha !Digit]"},
        {0, Icase, "[k\\p{Lu}]", "[k Lu]/i"},
        {0, 0, "[\\b\\w-]", "[\\x{8} Word -]"},
        {0, 0, "\\R",
         "atomic{alt{cat{'\\x{D}' '\\x{A}'}|[\\x{A}-\\x{D} \\x{85} \\x{2028}-\\x{2029}]}}"},
        // POSIX basic (1) and extended (2).
        {1, 0, "a\\{2,3\\}", "rep{2,3}{'a'}"},
        {1, 0, "a{2}", "cat{'a' '{' '2' '}'}"},
        {2, 0, "a{2}", "rep{2,2}{'a'}"},
        {2, 0, "a{,3}", "rep{0,3}{'a'}"},
        {2, 0, "a{,}", "rep{0,}{'a'}"},
        {2, 0, "a{}", "cat{'a' '{' '}'}"},
        {2, 0, "a{x}", "cat{'a' '{' 'x' '}'}"},
        {1, 0, "*a", "cat{'*' 'a'}"},
        {1, 0, "^*a", "cat{Text_Start '*' 'a'}"},
        {1, Multiline, "^*a$", "cat{Line_Start_Any '*' 'a' Line_End}"},
        {1, 0, "a^b$c", "cat{'a' '^' 'b' '$' 'c'}"},
        {1, 0, "\\(^a$\\)", "group1{cat{Text_Start 'a' Text_End}}"},
        {2, 0, "a^b", "cat{'a' Text_Start 'b'}"},
        {2, 0, "a)", "cat{'a' ')'}"},
        {1, 0, "a|b", "cat{'a' '|' 'b'}"},
        {1, 0, "a\\|b", "alt{'a'|'b'}"},
        {2, 0, "a|b", "alt{'a'|'b'}"},
        {2, 0, "a+?", "rep{0,1}{rep{1,}{'a'}}"},
        {1, 0, "a**", "rep{0,}{rep{0,}{'a'}}"},
        {1, 0, "a\\+\\?", "rep{0,1}{rep{1,}{'a'}}"},
        {1, 0, "\\(a\\)\\1", "cat{group1{'a'} ref1}"},
        {2, 0, "\\n\\t", "cat{'n' 't'}"},
        {2, Gnu_Ops, "\\n\\t", "cat{'\\x{A}' '\\x{9}'}"},
        {2, 0, "\\<\\>\\b\\B\\`\\'",
         "cat{Word_Start Word_End Word_Boundary Not_Word_Boundary Buf_Start Buf_End}"},
        {2, 0, "\\0\\.\\*\\[\\)\\|\\}", "cat{'0' '.' '*' '[' ')' '|' '}'}"},
        {2, Icase, "\xff", "byte '\\x{FF}'"},
        {2, 0, "\\w\\W", "cat{[Word] [^Word \\x{A}]}"},
        {2, Dotall, "\\S", "[!Space]"},
        {2, 0, "[^a]", "[^a \\x{A}]"},
        {2, Dotall, "[^a]", "[^a]"},
        {2, 0, "[[.a.]-c][[=b=]]", "cat{[a-c] [b]}"},
        {2, 0, "[\\]", "[\\x{5C}]"},
        {2, 0, "x[:space:]", "cat{'x' [: s p a c e :]}"},
    };
    for (const Tree_Case& tc : cases) {
        SCOPED_TRACE(std::string("syntax ") + std::to_string(tc.syntax) + ": " + tc.pattern);
        EXPECT_EQ(dump_pattern(tc.pattern, opts(tc.syntax, tc.flags)), tc.tree);
    }
}

// px_notes is a bit set recording which operators stood where they had nothing to repeat: 1 for *,
// 2 for +, 4 for ? and 8 for a count. The start of the pattern, of an alternative and of a group
// all qualify, and "a*" sets nothing. POSIX extended accepts these patterns, while the Perl-style
// parser refuses "*a" and "a|*b".
TEST(Parse, ExtendedSyntaxNotes) {
    const std::pair<const char*, uint8_t> cases[] = {
        {"*a", 1}, {"+a", 2}, {"?a", 4}, {"{2}a", 8}, {"a|*b", 1}, {"(+a)", 2}, {"a*", 0},
    };
    for (const auto& [pattern, notes] : cases) {
        SCOPED_TRACE(pattern);
        Compiled_Rx rx(pattern, opts(2));
        // The regex is read next, so a failed compile must end the test here.
        ASSERT_TRUE(rx.ok());
        EXPECT_EQ(rx.c.regex->px_notes, notes);
    }
}

// Both spellings, (?<y>...) and (?'n'...), name a group. The names are indexed by group number
// with 0 for the whole match, so three groups make four entries, and an unnamed group holds an
// empty name instead of being left out.
TEST(Parse, GroupNames) {
    Compiled_Rx rx("(?<y>a)(b)(?'n'c)");
    ASSERT_TRUE(rx.ok());
    // Index 3 is read below, so a wrong group count has to stop the test first.
    ASSERT_EQ(rx.c.regex->ngroups, 3);
    EXPECT_EQ(rx.c.regex->group_names[0].view(), "");
    EXPECT_EQ(rx.c.regex->group_names[1].view(), "y");
    EXPECT_EQ(rx.c.regex->group_names[2].view(), "");
    EXPECT_EQ(rx.c.regex->group_names[3].view(), "n");
}

// The expansion procedure replaces non-ASCII literals of Perl-style patterns.
TEST(Parse, Expand) {
    Regex_Options o;
    // The return value is the number of code points written to out, which has room for eight. Zero
    // drops the character, and a negative value is a separate case, checked by the last
    // expectation.
    o.expand = [](void*, int32_t cp, int32_t out[8]) -> int {
        if (cp == 0xDF) { // sharp s
            out[0] = 's';
            out[1] = 's';
            return 2;
        }
        if (cp == 0x200B) return 0; // zero-width space: nothing
        if (cp == 0x2060) return -1;
        // Returning the same code point as a single result leaves an ordinary literal, with no
        // inner sequence around it.
        out[0] = cp;
        return 1;
    };
    // The bytes decode to a, U+00DF, U+200B and U+00E9, one for each non-negative path of the
    // callback. Two results become a nested cat, so the sharp s stays a single item of the outer
    // sequence; zero results leave an empty node in its place; one result is a plain literal.
    EXPECT_EQ(dump_pattern("a\xC3\x9F\xE2\x80\x8B\xC3\xA9", o),
              "cat{'a' cat{'s' 's'} empty '\\x{E9}'}");
    // These bytes are U+2060, for which the callback returns -1. The dump is then a cat with
    // nothing in it, not the empty node that a return of 0 leaves.
    EXPECT_EQ(dump_pattern("\xE2\x81\xA0", o), "cat{}");
}

} // namespace
