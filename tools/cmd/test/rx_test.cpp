// The tool's pattern layer: error codes and texts, warnings, the single-step form, the literal
// facts and capture slots. The commands' rows (grep_test.cpp, sed_test.cpp) show the dialects.
#include <gtest/gtest.h>

#include <string>

#include "tools/cmd/kt/rx/rx.h"

namespace {

using namespace kt::rx;

// Compiles small patterns and inspects the compiled form directly: error code, warnings, steps,
// literal facts and capture offsets. Owned ties a compiled pattern to a scope, compiling in its
// constructor and destroying in its destructor, also when the compile failed and rx is null. Many
// checks use a temporary Owned, which lives until the end of the full expression, so whatever is
// read through rx must be used within that expression. A check that needs the pattern in several
// statements names the object instead.
struct Owned {
    Compiled c;
    explicit Owned(std::string_view p, Syntax s = Syntax::Basic, bool icase = false,
                   bool utf8 = false, Whole w = Whole::Any, uint8_t mode = 0)
        : c(compile(p, s, icase, utf8, w, mode, {})) {}
    ~Owned() { destroy(c.rx); }
};

// Code 0 marks a pattern that must compile. The last two rows use it to show that an extended
// pattern accepts a lone ')' and a leading '+'.
TEST(Rx, ErrorCodesAndTexts) {
    struct Case {
        const char* pattern;
        Syntax syntax;
        uint8_t mode;
        uint8_t code;
    };
    const Case cases[] = {
        {"a\\{1", Syntax::Basic, 0, 5},
        {"[[:foo:]]", Syntax::Basic, 0, 10},
        {"[:space:]", Syntax::Basic, 0, 2},
        {"(", Syntax::Extended, 0, 3},
        {"\\)", Syntax::Basic, 0, 4},
        {"[a", Syntax::Basic, 0, 1},
        {"[b-a]", Syntax::Basic, 0, 9},
        {"a\\", Syntax::Basic, 0, 8},
        {"\\1", Syntax::Basic, 0, 7},
        {"a{1,0}", Syntax::Extended, 0, 6},
        {"a{65536}", Syntax::Extended, 0, 12},
        {"a[", Syntax::Basic, 0, 1},
        // A basic interval with nothing before it repeats nothing.
        {"\\{1\\}a", Syntax::Basic, 0, 11},
        {"x\\(\\{1\\}a\\)", Syntax::Basic, 0, 11},
        {"a)", Syntax::Extended, 0, 0},
        {"+a", Syntax::Extended, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Owned o(c.pattern, c.syntax, false, false, Whole::Any, c.mode);
        EXPECT_EQ(o.c.error, c.code);
        // Ties the two results together: rx is null exactly when there is an error code, so a
        // caller may test either.
        EXPECT_EQ(o.c.rx == nullptr, c.code != 0);
    }
    EXPECT_EQ(error_text(5), "Unmatched \\{");
    EXPECT_EQ(error_text(14), "Invalid regular expression");
    EXPECT_EQ(error_text(0), "");

    // A Perl-like syntax error keeps the engine's own words for this thread.
    Owned perl("(", Syntax::Perl);
    EXPECT_EQ(perl.c.error, Error_Engine);
    EXPECT_FALSE(error_text(Error_Engine).empty());
    EXPECT_NE(error_text(Error_Engine), "Invalid regular expression");
}

// Each check compares the whole warnings value, so it also fails when a second flag is set.
TEST(Rx, WarningsForLeadingRepetitions) {
    EXPECT_EQ(Owned("*a", Syntax::Extended).c.warnings, Star_At_Start);
    EXPECT_EQ(Owned("+a", Syntax::Extended).c.warnings, Plus_At_Start);
    // The start of an alternative counts as a start: the '?' follows '|', not the beginning of the
    // pattern.
    EXPECT_EQ(Owned("a|?b", Syntax::Extended).c.warnings, Quest_At_Start);
    EXPECT_EQ(Owned("{1}a", Syntax::Extended).c.warnings, Brace_At_Start);
    // In a basic pattern a leading star is a plain character.
    EXPECT_EQ(Owned("*a", Syntax::Basic).c.warnings, 0);
}

TEST(Rx, SingleStepForms) {
    // Lists the members of the first step in ascending byte order, so expected strings must be
    // sorted that way: 'X' (88) comes before 'x' (120), giving "Xx". The counter is wider than a
    // byte because a uint8_t would wrap at 255 and never end the loop.
    auto set_of = [](const Rx& rx) {
        std::string s;
        for (unsigned b = 0; b < 256; b++)
            if (rx.steps[0].has(uint8_t(b))) s += char(b);
        return s;
    };
    {
        Owned o("x", Syntax::Basic, true);
        // ASSERT, because the steps are indexed right after. One set plus the closing Match step
        // makes 2.
        ASSERT_EQ(o.c.rx->nsteps, 2);
        EXPECT_EQ(o.c.rx->steps[0].kind, Step_Kind::Byte_Set);
        EXPECT_EQ(set_of(*o.c.rx), "Xx");
        EXPECT_EQ(o.c.rx->steps[1].kind, Step_Kind::Match);
    }
    // "s" folds to the long s in Unicode: a byte set only when the pattern reads bytes.
    EXPECT_EQ(Owned("s", Syntax::Basic, true, true).c.rx->nsteps, 0);
    EXPECT_EQ(set_of(*Owned("s", Syntax::Basic, true, false).c.rx), "Ss");
    EXPECT_EQ(set_of(*Owned("[a-c]").c.rx), "abc");
    // When the pattern reads UTF-8, a character other than 'a' may take several bytes, which one
    // byte set can't express; nsteps 0 says there is no single-step form.
    EXPECT_EQ(Owned("[^a]", Syntax::Basic, false, true).c.rx->nsteps, 0);
    EXPECT_EQ(set_of(*Owned("[^a]").c.rx).size(), 254u); // nor the newline
    EXPECT_EQ(set_of(*Owned(".").c.rx).size(), 255u);    // all but the newline
    EXPECT_EQ(Owned("^").c.rx->steps[0].kind, Step_Kind::Start_Anchor);
    EXPECT_EQ(Owned("$").c.rx->steps[0].kind, Step_Kind::End_Anchor);
    // Neither a second byte nor a capture group fits the form, even where the group holds a single
    // byte.
    EXPECT_EQ(Owned("ab").c.rx->nsteps, 0);
    EXPECT_EQ(Owned("\\(a\\)").c.rx->nsteps, 0);
}

TEST(Rx, LiteralFacts) {
    {
        Owned o("hello");
        EXPECT_TRUE(o.c.rx->pure_literal);
        EXPECT_EQ(o.c.rx->literal, "hello");
    }
    {
        Owned o("hello", Syntax::Basic, false, false, Whole::Line);
        // Finding the text isn't enough when the whole line must match, so the literal is still
        // recorded but no longer stands for the entire pattern.
        EXPECT_FALSE(o.c.rx->pure_literal);
        EXPECT_EQ(o.c.rx->literal, "hello");
    }
    {
        Owned o("a.b\\.c", Syntax::Basic);
        EXPECT_FALSE(o.c.rx->pure_literal);
        // The unescaped dot splits the pattern into "a" and "b.c", and the longer piece is the one
        // recorded. The escaped dot belongs to it as a plain character.
        EXPECT_EQ(o.c.rx->literal, "b.c");
    }
    // With case ignored no literal is recorded, though "yz" is plain text: an exact search for it
    // would miss "YZ".
    EXPECT_EQ(Owned("x[0-9]*yz", Syntax::Basic, true).c.rx->literal, "");
    EXPECT_TRUE(Owned("a\\.b").c.rx->pure_literal);
    EXPECT_TRUE(Owned("\\(a\\)\\1").c.rx->backrefs);
    // Nested groups count by their opening parentheses: a, the one around b, and c make 3.
    EXPECT_EQ(Owned("\\(a\\)\\(b\\(c\\)\\)").c.rx->groups, 3);
}

TEST(Rx, CaptureSlots) {
    Owned o("\\(a\\)\\(b\\)\\(c\\)", Syntax::Basic);
    // Filled with a value no match can give, so a slot left unwritten would show.
    int64_t two[2] = {-9, -9};
    ASSERT_TRUE(find_caps(*o.c.rx, "xxabc", 0, two));
    EXPECT_EQ(two[0], 2);
    EXPECT_EQ(two[1], 5);
    // Four pairs of start and end: the whole match in slots 0 and 1, then group k in 2k and 2k +
    // 1. Group 3 is the 'c' at 4 to 5, hence slots 6 and 7. The two-slot call above shows that a
    // caller may ask for fewer.
    int64_t all[8];
    ASSERT_TRUE(find_caps(*o.c.rx, "xxabc", 0, all));
    EXPECT_EQ(all[6], 4);
    EXPECT_EQ(all[7], 5);
    // Starting at 3 leaves just "bc" to search, so the match at 2 is out of reach.
    EXPECT_FALSE(find_caps(*o.c.rx, "xxabc", 3, all));
    EXPECT_TRUE(is_match(*o.c.rx, "abc"));
    EXPECT_FALSE(is_match(*o.c.rx, "ab"));
}

} // namespace
