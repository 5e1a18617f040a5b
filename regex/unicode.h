// Unicode character tests of the engine: the 47 class properties, simple case mappings, the
// case fold used by case-insensitive matching and the word-character test of all matchers.
// Tables are generated into regex/unicode_tables.cpp by scripts/gen-unicode.
// Covered by regex/test/class_test.cpp.
#pragma once

#include <cstdint>

#include "regex/types.h"

namespace regex {

// ---- generated tables -----------------------------------------------------------------------
struct Case_Pair {
    int32_t lower, upper; // deltas to the simple lower-case and upper-case mappings
};
extern const int32_t ucd_block_shift;
extern const int32_t ucd_case_limit;
extern const uint16_t ucd_prop_stage1[];
extern const uint8_t ucd_prop_stage2[];
extern const uint16_t ucd_case_stage1[];
extern const uint8_t ucd_case_stage2[];
extern const Case_Pair ucd_case_pairs[];

enum Ucd_Bit : uint8_t {
    Ucd_Letter = 1,
    Ucd_Nd = 2,
    Ucd_Number = 4,
    Ucd_Punct = 8,
    Ucd_Symbol = 16,
    Ucd_Graphic = 32,
    Ucd_Upper = 64,
    Ucd_Lower = 128,
};

inline uint8_t ucd_bits(int32_t c) {
    if (c < 0 || c > 0x10FFFF) return 0;
    int32_t mask = (1 << ucd_block_shift) - 1;
    return ucd_prop_stage2[(int32_t(ucd_prop_stage1[c >> ucd_block_shift]) << ucd_block_shift) +
                           (c & mask)];
}

inline const Case_Pair& ucd_case(int32_t c) {
    if (c < 0 || c >= ucd_case_limit) return ucd_case_pairs[0];
    int32_t mask = (1 << ucd_block_shift) - 1;
    return ucd_case_pairs[ucd_case_stage2[(int32_t(ucd_case_stage1[c >> ucd_block_shift])
                                           << ucd_block_shift) +
                                          (c & mask)]];
}

// ---- case -----------------------------------------------------------------------------------
inline int32_t simple_lower(int32_t c) {
    if (c < 128) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return c + ucd_case(c).lower;
}
inline int32_t simple_upper(int32_t c) {
    if (c < 128) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return c + ucd_case(c).upper;
}

int32_t fold_slow(int32_t c);

// The fold every case-insensitive comparison uses: two characters match when their folds are
// equal.
inline int32_t fold(int32_t c) {
    if (c < 128) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return fold_slow(c);
}

// Whether a character has a case variant, so that a case-insensitive pattern must fold it.
bool has_case_variant(int32_t c);

// ---- properties -----------------------------------------------------------------------------
bool prop_has(Prop p, int32_t c);
bool is_space(int32_t c);
bool is_currency(int32_t c);
bool is_math(int32_t c);
bool is_connector(int32_t c);

// Word characters of \b, \w and the automata: ASCII letters, digits and "_"; beyond ASCII,
// letters, decimal digits, five blocks of combining marks and connector punctuation, unless
// ascii_word.
bool is_word_char_slow(int32_t c);
inline bool is_word_char(int32_t c, bool ascii_word) {
    if (c < 128) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_';
    }
    return !ascii_word && is_word_char_slow(c);
}

// Names of the properties, for dumps.
const char* prop_name(Prop p);

} // namespace regex
