// What every stemmer shares: the word as code points, suffix matching in the two styles the
// stemmers use, coded suffix tables, and regions. Internal to the stemmers.
// Covered by kivofind/content/test/stem_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace content {

using Word = std::u32string;
using W = std::u32string_view;

struct Match {
    int index = -1; // list index, or a table's code
    int start = -1;
};

inline int len(const Word& w) { return int(w.size()); }
inline void cut(Word& w, int n) { w.resize(size_t(n)); }
inline void append_str(Word& w, W s) { w.append(s); }
inline void replace_tail(Word& w, int at, W s) {
    cut(w, at);
    w.append(s);
}
inline bool ends_with(const Word& w, W s) {
    // The last letters differ for most suffixes tried: test them before the whole suffix.
    if (s.size() > w.size() || (!s.empty() && s.back() != w.back())) return false;
    return std::char_traits<char32_t>::compare(w.data() + (w.size() - s.size()), s.data(),
                                               s.size()) == 0;
}
// The first n code points end with s.
inline bool ends_at(const Word& w, int n, W s) {
    return n >= 0 && size_t(n) <= w.size() && s.size() <= size_t(n) &&
           W(w).substr(size_t(n) - s.size(), s.size()) == s;
}
inline bool starts_with(const Word& w, W s) { return W(w).substr(0, s.size()) == s; }
inline bool in_set(char32_t c, W set) {
    for (char32_t x : set)
        if (x == c) return true;
    return false;
}
// The same over a literal, whose length is then known without a search for its end: the
// stemmers' vowel tests ask for every letter of a word.
template <size_t N>
inline bool in_set(char32_t c, const char32_t (&set)[N]) {
    for (size_t i = 0; i + 1 < N; ++i)
        if (set[i] == c) return true;
    return false;
}
// A set of letters below U+0100 as bits, made at compile time: the vowel tests run for every
// letter of every word the stem cache misses, and searching a set's list of up to 26 letters
// was a fifth of a Romance stemmer's time. A letter from U+0100 on indexes past the bits, which
// stops the compiler.
struct Latin_Set {
    uint64_t bits[4] = {};
    constexpr explicit Latin_Set(W set) {
        for (char32_t c : set) bits[c >> 6] |= uint64_t(1) << (c & 63);
    }
    constexpr bool has(char32_t c) const { return c < 256 && (bits[c >> 6] >> (c & 63) & 1); }
};

// The first text in list order that the word ends with.
Match match_first(const Word& w, std::span<const W> list);
// The longest text starting at or after limit that the word ends with; earlier wins ties.
Match match_longest(const Word& w, std::span<const W> list, int limit = 0);
// The same over a braced list; hot lists are better static arrays, which are not copied to
// the stack at every call.
inline Match match_first(const Word& w, std::initializer_list<W> list) {
    return match_first(w, std::span<const W>(list.begin(), list.size()));
}
inline Match match_longest(const Word& w, std::initializer_list<W> list, int limit = 0) {
    return match_longest(w, std::span<const W>(list.begin(), list.size()), limit);
}

// A list's indices grouped by their suffix's last letter, in list order, so that a word is
// tried against the suffixes that end in its own last letter alone: most of a long list is
// passed over on that letter, one entry at a time, at every word the stem cache misses. Made
// once per list; a list with an empty suffix, one ending past ASCII or over 64 entries is
// searched whole.
struct Suffix_Index {
    std::span<const W> list;
    bool whole = false;
    uint8_t first[129] = {}; // the suffixes ending in c: order[first[c]] up to order[first[c + 1]]
    uint8_t order[64] = {};
};
Suffix_Index suffix_index(std::span<const W> list);
// match_longest and match_first over the indexed list: the same results.
Match match_longest(const Word& w, const Suffix_Index& ix, int limit = 0);
Match match_first(const Word& w, const Suffix_Index& ix);

struct Sfx_Group {
    const char* text; // UTF-8, suffixes separated by spaces
    int code;
};
struct Sfx_Entry {
    Word suffix;
    int code;
    char32_t last; // the suffix's last letter: most entries are passed over on it alone
};
using Sfx_Table = std::vector<Sfx_Entry>;
Sfx_Table sfx_table(std::initializer_list<Sfx_Group> groups);
// As match_longest over the entries; index is the winning entry's code.
Match match_table(const Word& w, const Sfx_Table& t, int limit = 0);

Word u32(std::string_view utf8);

// Start of the region after s: past the first vowel at or after s and the non-vowel after it;
// the word length when either is missing.
template <class Is_Vowel>
int region_after(const Word& w, int s, Is_Vowel is_vowel) {
    int n = len(w), i = s;
    while (i < n && !is_vowel(w[size_t(i)])) ++i;
    if (i >= n) return n;
    while (i < n && is_vowel(w[size_t(i)])) ++i;
    return i >= n ? n : i + 1;
}

void stem_english(Word& w);
void stem_german(Word& w);
void stem_dutch(Word& w);
void stem_swedish(Word& w);
void stem_norwegian(Word& w);
void stem_danish(Word& w);
void stem_french(Word& w);
void stem_spanish(Word& w);
void stem_italian(Word& w);
void stem_portuguese(Word& w);
void stem_finnish(Word& w);
void stem_russian(Word& w);

} // namespace content

namespace content {

// RV of the Romance stemmers: after the next vowel from 2 when the second code point is a
// consonant, after the next consonant from 2 when the first two are vowels, else 3; the word
// length when the needed letter is missing or the word is too short.
template <class Is_Vowel>
int romance_rv(const Word& w, Is_Vowel is_vowel) {
    const int n = len(w);
    if (n < 2) return n;
    if (!is_vowel(w[1])) {
        for (int i = 2; i < n; ++i)
            if (is_vowel(w[i])) return i + 1;
        return n;
    }
    if (is_vowel(w[0])) {
        for (int i = 2; i < n; ++i)
            if (!is_vowel(w[i])) return i + 1;
        return n;
    }
    return n >= 3 ? 3 : n;
}

} // namespace content
