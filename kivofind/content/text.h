// Folding of code points into index terms (case, compatibility forms, digits, diacritics) and
// the character classes that decide where words begin and end, over Unicode 16.0 tables.
// Pure functions of constant tables; any thread may call them.
// Entry points: fold_into, append_utf8, class_of, base_letter, digit_value, has_marks,
// is_plain_word, case_fold, decode_utf8. Covered by kivofind/content/test/text_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace content {

enum class Class : uint8_t { Other = 0, Letter = 1, Digit = 2, Mark = 3, Ideo = 4 };

// Appends the folded form of cp; keep_marks keeps diacritics and the ligatures æ and œ.
void fold_into(std::string& out, uint32_t cp, bool keep_marks);
// UTF-8 of cp; surrogates and values past U+10FFFF as U+FFFD.
void append_utf8(std::string& out, uint32_t cp);
Class class_of_table(uint32_t cp);
inline Class class_of(uint32_t cp) {
    if (cp < 0x80) {
        if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') return Class::Letter;
        if (cp >= '0' && cp <= '9') return Class::Digit;
        return Class::Other;
    }
    return class_of_table(cp);
}
uint32_t base_letter(uint32_t cp);
// 0-9 for a decimal digit outside ASCII, else -1.
int digit_value(uint32_t cp);
// Lower case of the upper case by the simple mappings (no table lookup for ASCII).
uint32_t case_fold(uint32_t cp);
bool has_marks(std::string_view text);
bool is_plain_word(std::string_view text);

// One code point of s at i: its value and byte length, or ok false for a byte that does not
// start a valid UTF-8 sequence (length 1).
struct Decoded {
    uint32_t cp;
    uint32_t len;
    bool ok;
};
Decoded decode_utf8_slow(std::string_view s, size_t i);
// Inline for ASCII and two-byte sequences (Latin, Greek, Cyrillic, Hebrew, Arabic): the
// analyzer decodes every character several times.
inline Decoded decode_utf8(std::string_view s, size_t i) {
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) return {b, 1, true};
    if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size()) {
        const uint8_t c = uint8_t(s[i + 1]);
        if ((c & 0xC0) == 0x80) return {uint32_t(b & 0x1F) << 6 | (c & 0x3F), 2, true};
    }
    return decode_utf8_slow(s, i);
}

} // namespace content
