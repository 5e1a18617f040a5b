// Base64 (RFC 4648) encoding, and decoding in the forms our inputs come in: strict, loose
// (blanks and padding anywhere, either alphabet) and the skip-anything form of terminal
// clipboard requests. Entry points: base64_encode, base64_decode, base64_decoded_max.
// Covered by base/test/base64_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/decode_error.h"

namespace base {

enum class Base64_Alphabet : uint8_t {
    Standard, // "+/" with "=" padding
    Url,      // "-_" without padding
};

enum class Base64_Mode : uint8_t {
    // The standard alphabet only; "=" only at the end, completing the last group of four
    // (its absence is accepted); a lone last symbol is refused. Any other byte is refused.
    Strict,
    // Both alphabets; white space (tab, line feed, carriage return, space) and "=" are passed
    // over wherever they stand; any other byte, or a lone last symbol, is refused.
    Loose,
    // As Loose, but a lone last symbol (six bits, no whole byte) is dropped.
    Loose_Tail_Dropped,
    // The standard alphabet only; "=" is passed over wherever it stands; any other byte, white
    // space included, is refused; a lone last symbol is dropped.
    Padding_Anywhere,
    // Both alphabets; every other byte is passed over, and output past the limit is dropped
    // instead of refused (what terminals do with clipboard data).
    Skip_Junk,
};

struct Base64_Error {
    Decode_Error why; // Bad_Data (byte at `at`), Truncated (a lone last symbol), Too_Large
    size_t at = 0;    // offset in the text of the byte refused
};

// Bytes `text_len` symbols decode to at the most.
inline size_t base64_decoded_max(size_t text_len) { return text_len / 4 * 3 + 3; }

// Appends the encoding of `bytes` to `out`.
void base64_encode(std::string& out, std::string_view bytes,
                   Base64_Alphabet alphabet = Base64_Alphabet::Standard);
std::string base64_encode(std::string_view bytes,
                          Base64_Alphabet alphabet = Base64_Alphabet::Standard);

// Decodes into out[0..cap) and gives the number of bytes written. Output past `cap` is
// Too_Large (dropped in Skip_Junk mode). `out` may be null when `cap` is 0.
Result<size_t, Base64_Error> base64_decode(std::string_view text, Base64_Mode mode, uint8_t* out,
                                           size_t cap);
// Appends the decoded bytes to `out`, at most `max_out` of them; on failure `out` is as it was.
Result<void, Base64_Error> base64_decode(std::string& out, std::string_view text, Base64_Mode mode,
                                         size_t max_out = SIZE_MAX);

} // namespace base
