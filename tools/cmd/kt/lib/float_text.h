// Number text of the formatting commands (printf now, awk later): the number at the start of a
// text as awk reads it, and the %f, %e and %g digit texts of a 64-bit float, correctly rounded
// from its exact binary value with halfway cases to even, every digit written however many are
// asked for. Covered by tools/cmd/test/printf_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kt {

struct Num_Prefix {
    size_t len = 0; // bytes of the number, 0 when the text starts with none
    double value = 0;
};

// Blanks, an optional sign, then digits with an optional point and exponent; after an explicit
// sign also "inf", "infinity" or "nan" in any case. Hexadecimal forms are not read.
Num_Prefix aw_parse_num(std::string_view text);

// %f: `precision` digits after the point (none and no point for 0); a negative precision gives
// the shortest text that reads back as the same value.
std::string aw_float_fixed(double v, int64_t precision);
// %e: d.ddde+XX with at least two exponent digits; a negative precision gives the shortest.
std::string aw_float_exp(double v, int64_t precision, bool upper);
// %g: the shorter of the two by C's rule; `alt` keeps the trailing zeros (and so the point when
// digits follow it; a point with none after it is added only to a zero, "0.").
std::string aw_float_general(double v, int64_t precision, bool alt, bool upper);
// The alternate form's point of %f ("#" with precision 0): a digit text without a point gets
// one, before the exponent when there is one ("3" becomes "3.").
void aw_keep_point(std::string& digits);

} // namespace kt
