// The substring finder for fixed byte strings: a needle prepared once and searched in many
// lines, records or buffers, exactly or without ASCII case. It screens sixteen positions at a
// time on the two needle bytes rarest in text (by a fixed table) and compares the whole needle
// only where both agree. Covered by tools/cmd/test/finder_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace kt {

// A prepared needle. It borrows the needle's bytes, which must outlive it. With `fold` the
// needle is given upper-cased (a lower-case letter left in it never matches).
struct Finder {
    const char* needle = nullptr;
    int64_t len = 0;
    bool fold = false;
    int64_t rare1 = 0, rare2 = 0; // the screened positions, rare1 <= rare2
};

Finder finder_make(std::string_view needle, bool fold);
// The leftmost occurrence at or after `start` (0 <= start <= haystack size), or -1.
int64_t finder_find(const Finder& f, std::string_view haystack, int64_t start);
// How common a byte is in text: larger is more common.
int finder_rank(uint8_t b);

} // namespace kt
