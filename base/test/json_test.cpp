// JSON string quoting, with python's json module as the reader that must accept every result.
#include "base/json.h"

#include <cstdio>
#include <gtest/gtest.h>

#include "test/support/scratch.h"

namespace {

TEST(JsonQuote, Escapes) {
    static const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"", "\"\""},
        {"plain / text", "\"plain / text\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\n\r", "\"\\t\\n\\r\""},
        {"\x1b[0m\x08\x0c", "\"\\u001b[0m\\u0008\\u000c\""},
        {std::string_view("\0", 1), "\"\\u0000\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\""},
        // Ill-formed UTF-8: one replacement per bad sequence.
        {"a\xFF"
         "b",
         "\"a\\ufffdb\""},
        {"\xE2\x9C", "\"\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // a surrogate is three bad bytes
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(base::json_quote(c.in), c.out);
    }
    std::string out = "x=";
    base::json_quote(out, "y");
    EXPECT_EQ(out, "x=\"y\"");
}

// Every byte value, alone and after a lead byte, makes a literal a strict JSON reader takes.
TEST(JsonQuote, EveryByteGivesValidJson) {
    std::string doc = "[";
    for (int a = 0; a < 256; ++a) {
        for (int b : {0x41, 0x80, 0xBF, 0xC3}) {
            if (doc.size() > 1) doc += ',';
            std::string in = {char(a), char(b)};
            base::json_quote(doc, in);
        }
    }
    doc += "]";
    kivo_test::Temp_Dir dir;
    std::string path = dir.path + "/doc.json";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
    std::string cmd = "/usr/bin/python3 -c 'import json,sys; "
                      "d=json.load(open(sys.argv[1],encoding=\"utf-8\")); assert len(d)==1024' " +
                      path;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

} // namespace
