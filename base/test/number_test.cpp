// The whole-number reader: prefixes, separators, signs and the edges of the 64-bit range.
#include "base/number.h"

#include <gtest/gtest.h>

namespace {

using base::Number_Error;

// Sends each row's text through parse_int and uses Want to choose which side of the result to
// check. The limits are not symmetric: 9223372036854775808 is out of range, yet with a minus sign
// it is INT64_MIN, so the sign has to count in the range check.
TEST(ParseInt, Syntax) {
    enum Want { Ok, Nan, Range };
    static const struct {
        const char* text;
        Want want;
        // Compared for Ok rows only; the 0 in the other rows is filler.
        int64_t value;
    } cases[] = {
        {"0", Ok, 0},
        {"42", Ok, 42},
        {"+42", Ok, 42},
        {"-42", Ok, -42},
        {"1_000_000", Ok, 1000000},
        {"_1_", Ok, 1},
        {"0b1010", Ok, 10},
        {"0o17", Ok, 15},
        {"0d19", Ok, 19},
        {"0z1b", Ok, 23},
        {"0xff", Ok, 255},
        {"0xFF", Ok, 255},
        {"-0x10", Ok, -16},
        {"0x_f", Ok, 15},
        {"007", Ok, 7},
        {"0X10", Nan, 0}, // the prefix letter is lower case
        {"0x", Nan, 0},
        {"0b", Nan, 0},
        {"0b2", Nan, 0},
        {"0o8", Nan, 0},
        {"", Nan, 0},
        {"-", Nan, 0},
        {"_", Nan, 0},
        {"+-1", Nan, 0},
        {" 1", Nan, 0},
        {"1 ", Nan, 0},
        {"12a", Nan, 0},
        {"9223372036854775807", Ok, INT64_MAX},
        {"-9223372036854775808", Ok, INT64_MIN},
        {"0x7fffffffffffffff", Ok, INT64_MAX},
        {"-0x8000000000000000", Ok, INT64_MIN},
        {"9223372036854775808", Range, 0},
        {"-9223372036854775809", Range, 0},
        {"0x10000000000000000", Range, 0},
        {"99999999999999999999999999", Range, 0},
        {"99999999999999999999999999x", Nan, 0}, // not a number, however long
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = base::parse_int(c.text);
        switch (c.want) {
        case Ok:
            // The assertion has to come before *r, since taking the value of a failed result ends
            // the program. It also leaves the test, so later rows do not run.
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.value);
            break;
        case Nan:
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), Number_Error::Not_A_Number);
            break;
        // Bad syntax outranks size: 26 nines are Out_Of_Range, but the same digits followed by x
        // are Not_A_Number, so overflow alone cannot settle the answer before the rest of the text
        // is read.
        case Range:
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), Number_Error::Out_Of_Range);
            break;
        }
    }
}

// Decimal only: what parse_int takes as prefixes and separators is no number here.
TEST(ParseDecimal, Syntax) {
    static const struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"+42", true, 42},
        {"-42", true, -42},
        {"007", true, 7},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"1_000", false, 0},
        {"0x10", false, 0},
        {"0d19", false, 0},
        {"0b1", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {" 1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -1, so a parse that reports success without storing its number is caught.
        int64_t v = -1;
        EXPECT_EQ(base::parse_decimal(c.text, &v), c.ok);
        if (c.ok) { EXPECT_EQ(v, c.value); }
    }
    // Without an output pointer the result carries the reason: twenty nines are all digits but
    // exceed the 19-digit INT64_MAX, while 1e5 breaks off at a letter.
    EXPECT_EQ(base::parse_decimal("99999999999999999999").error(), Number_Error::Out_Of_Range);
    EXPECT_EQ(base::parse_decimal("1e5").error(), Number_Error::Not_A_Number);
}

} // namespace
