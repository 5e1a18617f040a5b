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

// Text other people wrote (messages, names, a service's words) as a control answer shows it to
// a terminal: every control character (C0, DEL, C1) and every byte of an ill-formed UTF-8
// sequence as \xHH, a backslash as \\, so nothing in it can move the cursor, clear a screen or
// colour it, or be taken for a field or a line of the answer.
std::string shown(std::string_view text);
// The same text as a JSON string literal, quotes included, with C1 controls and DEL escaped
// too (\u00XX) besides what JSON asks for.
std::string shown_json(std::string_view text);
// JSON text (well-formed, as the client's events carry it) with the C1 controls and DEL its
// strings hold escaped likewise.
std::string shown_json_text(std::string_view json);

} // namespace kivocloud
