// The tools' compiled-pattern record: three leading words (the tool's fast single-character
// matcher, its kind of pattern and the Regex), then a whole Matcher made for that Regex. The
// tools' pattern layer builds on it; rx_find_line and rx_is_match touch only the embedded
// matcher. Covered by regex/test/search_test.cpp.
#pragma once

#include <string_view>

#include "regex/regex.h"

namespace regex {

struct Rx_Pattern {
    const void* single = nullptr; // the tool's single-character matcher, when it has one
    int64_t kind = 0;             // the tool's own kind of pattern
    Regex* regex = nullptr;
    Matcher matcher;
};

// Compiles into a new record with its matcher initialised; nullptr (and *err) on failure.
Rx_Pattern* rx_compile(std::string_view pattern, const Regex_Options& opts, Regex_Error* err);
void rx_free(Rx_Pattern* rx);

// find_line and is_match, trying first the automaton walks the matcher's switches allow.
Line rx_find_line(Matcher& m, std::string_view text, int64_t start, uint8_t sep = '\n');
bool rx_is_match(Matcher& m, std::string_view text);

inline Line rx_find_line(Rx_Pattern& rx, std::string_view text, int64_t start, uint8_t sep = '\n') {
    return rx_find_line(rx.matcher, text, start, sep);
}
inline bool rx_is_match(Rx_Pattern& rx, std::string_view text) {
    return rx_is_match(rx.matcher, text);
}

} // namespace regex
