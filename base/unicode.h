// Sorted code-point range tables, as written by scripts/gen-unicode; the tables every program
// reads alike (wide characters, emoji properties: unicode_tables.cpp, generated), and the
// White_Space property. Covered by base/test/utf8_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

struct Unicode_Range {
    uint32_t lo, hi; // inclusive
};

// Binary search of a sorted, non-overlapping table.
inline bool in_ranges(const Unicode_Range* table, size_t n, uint32_t cp) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cp < table[mid].lo) hi = mid;
        else if (cp > table[mid].hi) lo = mid + 1;
        else return true;
    }
    return false;
}

template <size_t N>
bool in_ranges(const Unicode_Range (&table)[N], uint32_t cp) {
    return in_ranges(table, N, cp);
}

// Generated (unicode_tables.cpp). Wide: East Asian Width W and F, with runs of unassigned code
// points between two wide runs counted as wide; the terminal shows these in two columns and
// every program that measures text for it counts them so.
extern const Unicode_Range wide_ranges[];
extern const size_t wide_count;
extern const Unicode_Range emoji_ranges[];
extern const size_t emoji_count;
extern const Unicode_Range emoji_presentation_ranges[];
extern const size_t emoji_presentation_count;
extern const Unicode_Range emoji_modifier_base_ranges[];
extern const size_t emoji_modifier_base_count;

// Unicode's White_Space property (25 code points: tab to carriage return, space, U+0085,
// no-break spaces, the typographic spaces of U+2000-200A, line and paragraph separators,
// U+205F and the ideographic space).
inline bool is_white_space(uint32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace base
