// Help texts joined at compile time from blocks several commands print alike, so one block is
// written once and the printed text stays what each command showed. Used by chmod, chown and
// chgrp (tools/cmd/kt/lib/attr.h); their help is compared in tools/cmd/test/owner_test.cpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace kt {

// A text of N - 1 characters and its closing NUL, held by value in read-only data.
template <size_t N>
struct Help_Text {
    char text[N] = {};
    constexpr operator std::string_view() const { return {text, N - 1}; }
};

// The parts one after another (each a string literal or another Help_Text's `text`).
template <size_t... N>
constexpr Help_Text<(N + ...) - sizeof...(N) + 1> help_join(const char (&... parts)[N]) {
    Help_Text<(N + ...) - sizeof...(N) + 1> out;
    size_t at = 0;
    auto put = [&](const char* p, size_t n) {
        for (size_t i = 0; i + 1 < n; i++) out.text[at++] = p[i];
    };
    (put(parts, N), ...);
    return out;
}

} // namespace kt
