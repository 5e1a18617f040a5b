// What the subtitle parsers share: decimal whole numbers, complete decimal numbers, ASCII case
// folding, the cue sort. Used by text.cpp, ass.cpp and cue.cpp; covered through
// media/subtitle/test/text_test.cpp and media/subtitle/test/ass_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "media/subtitle/subtitle.h"

namespace subtitle {

// Sizes a style or an override may set, exclusive: past them a value is taken for damage.
inline constexpr float max_font_size = 10000;
inline constexpr float max_outline = 1000; // outline width and shadow depth

// An optional sign and decimal digits ("_" passed over), the whole text, in the 64-bit range.
bool decimal_int(std::string_view s, int64_t* out);
// A finite decimal number ("+" allowed, no hexadecimal), the whole text.
bool parse_number(std::string_view s, float* out);

inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
bool iequals(std::string_view a, std::string_view b);
// Case-insensitive search of a lower-case needle; npos when absent.
size_t ifind(std::string_view hay, std::string_view lower_needle);

// The legacy SSA alignment as a keypad position: the two low bits give the column (0 counts as
// 2), bit 2 the top row, bit 3 the middle row.
uint8_t legacy_alignment(int64_t n);

// Cues in start order, equal starts in the order they came.
void sort_cues(Subtitle& s);

} // namespace subtitle
