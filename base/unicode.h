// Sorted code-point range tables, as written by scripts/gen-unicode.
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

} // namespace base
