// JSON string literals for the texts the programs write (events, reports, listings). Entry
// points: json_quote. Covered by base/test/json_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Appends `text` as a JSON string literal, quotes included: tab, line feed and carriage return
// as \t, \n and \r; a double quote and a backslash behind a backslash; other bytes below 0x20
// as \u00XX; well-formed UTF-8 as it is. Each ill-formed UTF-8 sequence becomes one \ufffd, so
// the output is always valid JSON whatever bytes came in.
void json_quote(std::string& out, std::string_view text);
std::string json_quote(std::string_view text);

// Forms that some writers' formats fix, as bits of `form` (0 is the form above).
enum Json_Form : unsigned {
    Json_Escape_Del = 1u << 0,    // the byte 0x7F as \u007f
    Json_Bytes_As_Is = 1u << 1,   // bytes from 0x80 copied unchecked
    Json_Cr_As_Code = 1u << 2,    // carriage return as \u000d
    Json_Bad_Byte_Each = 1u << 3, // one \ufffd for each byte that starts no well-formed sequence
    Json_Bad_Byte_Char = 1u << 4, // U+FFFD written as the character itself, not as \ufffd
};
void json_quote(std::string& out, std::string_view text, unsigned form);

} // namespace base
