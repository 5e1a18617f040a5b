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

// The forms a writer's format may fix, each bit alone and together.
TEST(JsonQuote, Forms) {
    using namespace base;
    static const struct {
        unsigned form;
        std::string_view in;
        const char* out;
    } cases[] = {
        {Json_Escape_Del, "a\x7f", "\"a\\u007f\""},
        {Json_Cr_As_Code, "a\r\n", "\"a\\u000d\\n\""},
        {Json_Bytes_As_Is, "\xc3\x28\xff\x7f", "\"\xc3\x28\xff\x7f\""},
        {Json_Bytes_As_Is, "\t\"\x01\\\n\r\xc3\xa9\x7f",
         "\"\\t\\\"\\u0001\\\\\\n\\r\xc3\xa9\x7f\""},
        {Json_Bytes_As_Is | Json_Cr_As_Code, "\t\"\x01\r\\\x7f\xc3\xa9",
         "\"\\t\\\"\\u0001\\u000d\\\\\x7f\xc3\xa9\""},
        {Json_Bytes_As_Is | Json_Escape_Del, "\x7f\xc3\x28", "\"\\u007f\xc3\x28\""},
        // One replacement per bad byte, against one per bad sequence.
        {Json_Bad_Byte_Each, "\xE2\x9C", "\"\\ufffd\\ufffd\""},
        {0, "\xE2\x9C", "\"\\ufffd\""},
        {Json_Bad_Byte_Each | Json_Escape_Del, "\xc3\x28\xef\xbf\xbd\x1f",
         "\"\\ufffd(\xef\xbf\xbd\\u001f\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " form " + std::to_string(c.form));
        std::string out;
        base::json_quote(out, c.in, c.form);
        EXPECT_EQ(out, c.out);
    }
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
