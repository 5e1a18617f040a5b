// The one or two letters on a person's round avatar, from a name or a mail address: Latin and
// other left-to-right names give the first letters of the first and last words, addresses those
// of the first two parts of the local part, CJK names one character, right-to-left names two
// initials set apart by a space. Entry points: initials_of, initial_put.
// Covered by avatar/test/avatar_test.cpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace avatar {

inline constexpr size_t initials_capacity = 16;

// Writes the initials as UTF-8 into out (at most `capacity` bytes, 16 for the callers) and gives
// their length, at least 1 ("?" when the text holds no name).
size_t initials_of(std::string_view text, char* out, size_t capacity);
// Appends the upper-case form of cp at *at when it fits in the capacity; surrogates and values
// past U+10FFFF become U+FFFD. False, with nothing changed, when it does not fit.
bool initial_put(char* out, size_t capacity, size_t* at, char32_t cp);

} // namespace avatar
