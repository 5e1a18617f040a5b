// The language guess: counts the stop words of each stemming language among the first words of
// a text and names a language only when the evidence is clear. Entry points: guess_lang,
// stop_langs. Covered by kivofind/content/test/lang_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "kivofind/content/stem.h"

namespace content {

inline constexpr size_t guess_bytes = 20000; // only the start of a text is looked at

// Bit n set when the stop-word list of Lang n holds the word (lower case, UTF-8).
uint16_t stop_langs(std::string_view word);
// Number of distinct stop words over all lists.
size_t stop_word_count();
Lang guess_lang(std::string_view text);

} // namespace content
