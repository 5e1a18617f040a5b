// A small JSON reader for what the crash reports read back: their own report files and the
// report server's ticket answers. The whole text becomes a tree of values.
// Entry points: Json, json_read, Json::member. Covered by crash/test/offer_test.cpp and
// crash/test/send_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crashreport {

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
    // The first member of that name; null when there is none or this is not an object.
    const Json* member(std::string_view name) const;
};

struct Json_Member {
    std::string name;
    Json value;
};

// The text as one JSON value with nothing but white space after it; false when it is not
// (nesting deeper than 64 levels is refused).
bool json_read(std::string_view text, Json* out);

} // namespace crashreport
