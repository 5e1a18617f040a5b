// The result type: values and errors passed up, one type on both sides, move-only values,
// Result<void>, and taking the wrong side ending the program.
#include "base/result.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

enum class Parse_Error { Empty, Bad_Digit };

// Looks at the first character only. The empty check must come first: s[0] of an empty string is a
// NUL, which would be reported as Bad_Digit.
base::Result<int, Parse_Error> parse_digit(const std::string& s) {
    if (s.empty()) return base::err(Parse_Error::Empty);
    if (s[0] < '0' || s[0] > '9') return base::err(Parse_Error::Bad_Digit);
    return s[0] - '0';
}

base::Result<int, Parse_Error> twice(const std::string& s) {
    auto d = parse_digit(s);
    // The error is wrapped again with err, because a bare value would be taken for the success
    // side.
    if (!d) return base::err(d.error());
    return *d * 2;
}

TEST(Result, ValueAndErrorPassUp) {
    EXPECT_EQ(*twice("4"), 8);
    EXPECT_EQ(twice("").error(), Parse_Error::Empty);
    EXPECT_EQ(twice("x").error(), Parse_Error::Bad_Digit);
    EXPECT_EQ(twice("x").value_or(-1), -1);
}

// With int on both sides the type cannot tell them apart; only the err wrapper makes 4 an error.
TEST(Result, SameTypeForValueAndError) {
    base::Result<int, int> ok = 3, bad = base::err(4);
    EXPECT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 3);
    EXPECT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), 4);
}

TEST(Result, MoveOnlyValuesAndCopies) {
    base::Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(7);
    auto moved = std::move(r);
    ASSERT_TRUE(moved);
    // The first star takes the pointer out of the result, the second reads the int.
    EXPECT_EQ(**moved, 7);

    base::Result<std::string, std::string> a = std::string("value");
    base::Result<std::string, std::string> b = base::err(std::string("error"));
    // Assignment has to change sides here, from error to value; the next one goes the other way,
    // from a temporary.
    b = a;
    EXPECT_EQ(*b, "value");
    a = base::Result<std::string, std::string>(base::err(std::string("again")));
    EXPECT_EQ(a.error(), "again");
}

TEST(Result, Void) {
    // With no value to give, default construction means success.
    base::Result<void, int> ok;
    base::Result<void, int> bad = base::err(5);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), 5);
}

TEST(ResultDeath, WrongSideAborts) {
    base::Result<int, int> bad = base::err(1);
    // EXPECT_DEATH runs the statement in a child process, so the test itself goes on; the empty
    // pattern accepts any output.
    EXPECT_DEATH((void)bad.value(), "");
    base::Result<int, int> ok = 1;
    EXPECT_DEATH((void)ok.error(), "");
}

} // namespace
