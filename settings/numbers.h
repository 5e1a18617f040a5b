// Number readers shared by the value checks and the descriptor table's set procedures.
// Covered by settings/test/values_test.cpp and src/app/test/settings_table_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace settings {

// A signed 64-bit integer: optional sign; an optional base prefix "0b", "0o", "0d", "0z" or
// "0x" (bases 2, 8, 10, 12, 16), taken only when more than two characters follow the sign if
// prefix_needs_digits is set; digits of the base in either case, "_" skipped after the prefix.
// The whole text must be used, hold at least one digit and fit in 64 bits.
bool parse_int64(std::string_view text, int64_t* out, bool prefix_needs_digits);

// A finite decimal number: optional sign, digits with an optional point and fraction, optional
// exponent. Infinity and not-a-number are refused; a value too small for a double reads as 0.
bool parse_finite(std::string_view text, double* out);

} // namespace settings
