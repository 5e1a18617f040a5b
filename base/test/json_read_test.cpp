// The JSON reader: values dumped back as text, refusals, the options, and each value's place in
// the text.
#include "base/json_read.h"

#include <gtest/gtest.h>

namespace {

using base::Json;

// A value as compact text: strings bracketed by < >, integral numbers marked with #.
std::string dump(const Json& v) {
    switch (v.kind) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return v.flag ? "true" : "false";
    case Json::Kind::Number: return v.integral ? "#" + std::to_string(v.integer) : v.text;
    case Json::Kind::String: return "<" + v.text + ">";
    case Json::Kind::Array: {
        std::string out = "[";
        for (const Json& e : v.items) out += (out.size() > 1 ? "," : "") + dump(e);
        return out + "]";
    }
    case Json::Kind::Object: {
        std::string out = "{";
        for (const auto& m : v.members)
            out += (out.size() > 1 ? "," : "") + m.name + ":" + dump(m.value);
        return out + "}";
    }
    }
    return "?";
}

TEST(JsonRead, ValuesAndRefusals) {
    static const struct {
        std::string_view text;
        const char* dump; // null: refused
    } cases[] = {
        {" {\"a\": [1, -2.5, true, null], \"b\": \"x\"} ", "{a:[#1,-2.5,true,null],b:<x>}"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "<\"\\/\b\f\n\r\t>"},
        {"\"\\u00e9\\ud83d\\ude00\"", "<\xc3\xa9\xf0\x9f\x98\x80>"},
        {"\"\\ud800\"", "<\xef\xbf\xbd>"}, // half a pair on its own
        {"\"\\udc00x\"", "<\xef\xbf\xbdx>"},
        // Whole numbers are integral while they fit 64 bits.
        {"9223372036854775807", "#9223372036854775807"},
        {"-9223372036854775808", "#-9223372036854775808"},
        {"9223372036854775808", "9223372036854775808"},
        {"1e3", "1e3"},
        {"-0", "#0"},
        // Duplicate names are kept in their order.
        {"{\"k\":1,\"k\":2}", "{k:#1,k:#2}"},
        {"", nullptr},
        {"[1,]", nullptr},
        {"{\"a\" 1}", nullptr},
        {"01", nullptr},
        {"1.", nullptr},
        {"-", nullptr},
        {"\"a\nb\"", nullptr},
        {"\"\\x\"", nullptr},
        {"\"\\u12\"", nullptr},
        {"\"\\ud800\\u0041\"", nullptr}, // a high half followed by no low half
        {"tru", nullptr},
        {"[1] 2", nullptr},
        {"\"open", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        Json v;
        bool ok = base::json_read(c.text, &v);
        EXPECT_EQ(ok, c.dump != nullptr);
        if (ok && c.dump) { EXPECT_EQ(dump(v), c.dump); }
    }
}

TEST(JsonRead, Options) {
    Json v;
    base::Json_Options strict;
    strict.lone_surrogates = false;
    EXPECT_FALSE(base::json_read("[\"\\ud800\"]", &v, strict));
    EXPECT_FALSE(base::json_read("\"\\udfff\"", &v, strict));
    EXPECT_TRUE(base::json_read("\"\\ud83d\\ude00\"", &v, strict));

    // Depth: the top level is 0; one level more than allowed is refused.
    base::Json_Options shallow;
    shallow.max_depth = 2;
    EXPECT_TRUE(base::json_read("[[1]]", &v, shallow));
    EXPECT_FALSE(base::json_read("[[[1]]]", &v, shallow));
    EXPECT_FALSE(base::json_read(std::string(100, '[') + std::string(100, ']'), &v));

    // Unbuilt containers are still checked, and say where they are.
    base::Json_Options top;
    top.build_depth = 1;
    const std::string_view text = "{\"s\":\"a\\nb\", \"d\": {\"x\": [1, 2]}, \"n\": 7}";
    ASSERT_TRUE(base::json_read(text, &v, top));
    EXPECT_EQ(dump(v), "{s:<a\nb>,d:{},n:#7}");
    const Json* d = v.member("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text.substr(d->at, d->size), "{\"x\": [1, 2]}");
    EXPECT_EQ(text.substr(v.member("s")->at, v.member("s")->size), "\"a\\nb\"");
    EXPECT_FALSE(base::json_read("{\"d\": {\"x\": [1, ]}}", &v, top));
}

TEST(JsonRead, MemberFindsTheFirst) {
    Json v;
    ASSERT_TRUE(base::json_read("{\"a\": 1, \"b\": 2, \"a\": 3}", &v));
    ASSERT_NE(v.member("a"), nullptr);
    EXPECT_EQ(v.member("a")->integer, 1);
    EXPECT_EQ(v.member("c"), nullptr);
    ASSERT_TRUE(base::json_read("[1]", &v));
    EXPECT_EQ(v.member("a"), nullptr);
}

} // namespace
