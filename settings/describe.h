// Describing settings: one line for people and JSON objects for programs, read from the
// registry under its lock. Covered by settings/test/describe_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "settings/settings.h"

namespace settings {

// One line ("padding (int): a whole number, ..."); not found for an unknown or hidden key.
Found_Text describe(Registry& r, std::string_view key);
// One object of the row_json form with the value; not found like describe.
Found_Text describe_json(Registry& r, std::string_view key);
// {"key":...,"value":...,"default":...,"source":"default"|"file"}; hidden settings answer too.
Found_Text get_json(Registry& r, std::string_view key);
// {"schema":1,"settings":[...]} over every setting that passes the filters.
std::string list_json(Registry& r, std::string_view section, bool include_hidden,
                      std::string_view page);

// Appends one setting's object. asked_key empty: the setting's own key.
void row_json(Registry& r, std::string& out, const Setting& s, bool with_value,
              std::string_view asked_key, const Alias* alias);
// Appends a value in the JSON form of the setting's kind (items are used for List).
void json_value(std::string& out, const Setting& s, std::string_view text, const Text_List& items);
// Appends a JSON string literal (base/json.h).
inline void json_string(std::string& out, std::string_view text) { base::json_quote(out, text); }

} // namespace settings
