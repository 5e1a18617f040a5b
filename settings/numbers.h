// Number readers shared by the value checks and the descriptor table's set procedures (whole
// numbers are read by base::parse_int).
// Covered by settings/test/values_test.cpp and src/app/settings/test/table_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace settings {

// A finite decimal number: optional sign, digits with an optional point and fraction, optional
// exponent. Infinity and not-a-number are refused; a value too small for a double reads as 0.
bool parse_finite(std::string_view text, double* out);

} // namespace settings
