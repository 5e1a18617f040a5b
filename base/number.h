// The programs' one reader of whole numbers in text: an optional "+" or "-", an optional base
// prefix ("0b", "0o", "0d", "0z" or "0x": bases 2, 8, 10, 12 and 16), digits of that base
// (letters in either case above 9) with "_" passed over wherever it stands, using the whole
// text; and the same without prefixes or "_" for fields that hold only decimal digits. Entry
// points: parse_int, parse_decimal. Covered by base/test/number_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace base {

enum class Number_Error : uint8_t {
    Not_A_Number, // empty, a byte that is no digit of the base, or no digit at all
    Out_Of_Range, // a number, but outside the signed 64-bit range
};

// A number outside the 64-bit range is refused, never wrapped or clamped: callers that clamp
// do so on the value they get, so "99999999999999999999" is no more a count than "x" is.
Result<int64_t, Number_Error> parse_int(std::string_view text);
// The same as a test: true, with *out set, for a number in range.
inline bool parse_int(std::string_view text, int64_t* out) {
    auto r = parse_int(text);
    if (r) *out = *r;
    return bool(r);
}

// An optional "+" or "-" and the digits 0 to 9, the whole text, within the signed 64-bit range:
// for numbers in files, fields and sequences that never hold anything else.
Result<int64_t, Number_Error> parse_decimal(std::string_view text);
inline bool parse_decimal(std::string_view text, int64_t* out) {
    auto r = parse_decimal(text);
    if (r) *out = *r;
    return bool(r);
}

} // namespace base
