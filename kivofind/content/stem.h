// Stemming: the language values stored in the index, and one entry point that stems a
// lower-cased word in one of twelve languages. Entry points: Lang, stem, lang_name.
// Covered by kivofind/content/test/stem_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace content {

// Stored in the index (the language set and each document's language): never renumber.
enum class Lang : uint8_t {
    None = 0,
    English = 1,
    Swedish = 2,
    German = 3,
    French = 4,
    Spanish = 5,
    Italian = 6,
    Portuguese = 7,
    Dutch = 8,
    Norwegian = 9,
    Danish = 10,
    Finnish = 11,
    Russian = 12,
};
inline constexpr int lang_count = 13;

const char* lang_name(Lang l); // "english", ... ("none")

// Appends the stem of word (lower case, U+2019 already turned into "'") to out. `points` is the
// caller's scratch, reused from word to word. Invalid UTF-8 is stemmed as U+FFFD; None and
// values above 12 leave the word as it came.
void stem(Lang lang, std::string_view word, std::string& out, std::u32string& points);

} // namespace content
