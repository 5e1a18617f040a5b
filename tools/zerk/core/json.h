// JSON in and out: the writer under to_json (and under the bus's event data), the reader under
// from_json (and under the bus's event frames), and the two built-ins.
// Covered by tools/zerk/core/test/reference_test.cpp (python3's json as the reference),
// tools/zerk/core/test/cases/json.cases and the fuzz target tools/zerk/core/test/json_fuzz.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Values nest at most this deep in JSON, both ways: a list holding itself is refused here.
inline constexpr int k_json_max_depth = 512;
// A number in JSON text is at most this long; a longer one is refused rather than read.
inline constexpr int64_t k_json_max_number = 4096;
// to_json indents at most this many spaces a level.
inline constexpr int64_t k_json_max_indent = 8;

// Appends the JSON form of v; false with the pending error set when v has none.
bool json_write(Vm* vm, std::string& out, Value v, int64_t indent, int depth);
// Appends a text as a JSON string after checking that it is UTF-8; false with the error set.
bool json_text(Vm* vm, std::string& out, std::string_view bytes);

struct Json_Reader {
    Vm* vm;
    std::string_view text;
    int64_t pos = 0;
    bool failed = false;
    std::string message; // the first failure: "line L, column C: what"
};

// Reads one value at the reader's position (after white space); nil once the reader failed.
Value json_parse_value(Json_Reader& r, int depth);
// A whole text as one value, nothing but white space after it; false with r.message set.
bool json_parse(Json_Reader& r, Value* out);

} // namespace zerk_core
