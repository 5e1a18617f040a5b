// The character model of texts: UTF-8 decoded strictly, a byte that does not start a valid
// sequence counting as one character; the count cached in the text. Used by the text built-ins
// (text.cpp), the interpreter (t[i], for c in t) and the compiler (constant texts).
// Covered by tools/zerk/core/test/text_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/unicode.h"
#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Bytes of the character at p[0..n): 1 to 4 for a well-formed sequence, else 1. n >= 1.
size_t char_len(const unsigned char* p, size_t n);
// The character's number, U+FFFD for a byte that starts no valid sequence.
uint32_t char_code(const unsigned char* p, size_t n, size_t len);

// Characters in the bytes.
int64_t count_chars(const char* p, size_t n);
// The text's character count, counted on first need and kept when it fits.
int64_t text_count(Text_Obj* t);
// Sets the cached count of a text made by the caller (when it is known); the field holds the count
// plus one in 32 bits, so a larger count is counted again when asked.
inline void set_text_count(Text_Obj* t, int64_t count) {
    if (count >= 0 && count < int64_t(UINT32_MAX))
        cache_count1(t, static_cast<uint32_t>(count + 1));
}
// Byte offset of character k (0 <= k <= count).
int64_t char_to_byte(Text_Obj* t, int64_t k);

// Whether the character has Unicode's White_Space property.
using base::is_white_space;

// A text of one character; a single ASCII byte gives the machine's shared text.
Value char_text(Vm* vm, const char* p, size_t len);

// The line of s that starts at byte b, as `lines` gives it (without its line feed and a carriage
// return before that), into r[0]; r[2] becomes the byte after the line feed, or the end.
void take_line(Vm* vm, std::string_view s, size_t b, bool one_byte, Value* r);

} // namespace zerk_core
