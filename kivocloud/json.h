// The JSON the cloud code reads and writes: the shared reader's values, compact text of a value,
// escaping of text put between quotes, and the member readers the answer handlers use.
// Entry points: json_parse, json_text, json_escape, json_str, json_int, json_bytes.
// Covered by kivocloud/test/request_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_read.h"

namespace kivocloud {

using Json = base::Json;

// False when the text is not one JSON value.
bool json_parse(std::string_view text, Json* out);
// The value as compact JSON text (members in their order, no white space).
std::string json_text(const Json& v);
// Text that can stand between double quotes: TAB, LF, CR, '"' and '\' escaped, other bytes below
// 0x20 as \u00xx, UTF-8 as it is (an ill-formed sequence as \ufffd). No quotes added.
void json_escape(std::string& out, std::string_view text);
std::string json_escape(std::string_view text);

// Members of an object (v may be null): a string member's text, else empty; a number member
// (a fraction truncated), else -1; a non-empty string member's standard Base64 decoding, else
// empty (also when it does not decode).
std::string json_str(const Json* v, std::string_view key);
int64_t json_int(const Json* v, std::string_view key);
std::string json_bytes(const Json* v, std::string_view key);

} // namespace kivocloud
