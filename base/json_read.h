// The programs' one JSON reader: the whole text becomes a tree of values, each remembering
// where it stands in the text. Callers that only need the top level can leave deeper values
// checked but unbuilt. Entry points: Json, json_read, Json::member.
// Covered by base/test/json_read_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct Json_Member;

struct Json {
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool flag = false;
    bool integral = false; // a number without fraction or exponent that fits 64 bits
    int64_t integer = 0;
    std::string text; // a string's value; a number as it was written
    std::vector<Json> items;
    // An object's members in their order. A named record rather than std::pair: a pair of an
    // incomplete Json cannot be instantiated here under every standard library.
    std::vector<Json_Member> members;
    // The bytes [at, at + size) of the text this value was read from, as written.
    size_t at = 0, size = 0;
    // The first member of that name; null when there is none or this is not an object.
    const Json* member(std::string_view name) const;
};

struct Json_Member {
    std::string name;
    Json value;
};

struct Json_Options {
    // Deeper nesting is refused: the reader recurses once per level.
    int max_depth = 64;
    // Arrays and objects nested deeper than this are checked but keep no items or members;
    // their place in the text is all a caller gets (the top level is depth 0).
    int build_depth = 1 << 30;
    // A \u escape of half a surrogate pair on its own: read as U+FFFD, or refused.
    bool lone_surrogates = true;
};

// The text as one JSON value with nothing but white space around it; false when it is not.
bool json_read(std::string_view text, Json* out, const Json_Options& options = {});

} // namespace base
