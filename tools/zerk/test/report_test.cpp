// Error reports: the source line with its marker, compile-error listings with their limit and
// counts, the run-time error block with its trace, and the JSON report, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tools/zerk/core/heap.h"
#include "tools/zerk/report.h"

namespace zerk {
namespace {

using zerk_core::Compile_Error;

TEST(Report, SourceLineAndMarker) {
    struct Case {
        const char* what;
        const char* source;
        int32_t line;
        int64_t column, length;
        const char* shown;
    };
    static const Case cases[] = {
        {"a tab before the column", "a\n\n\n\n\n\n\tlet x = foo(1)\n", 7, 9, 3,
         "    7 | \tlet x = foo(1)\n        \t        ^^^\n"},
        {"one letter, no length", "x", 1, 0, 0, "    1 | x\n        ^\n"},
        {"a long line number", "", 123456, 0, 1, ""},
        {"past the end of the source", "a\nb\n", 9, 0, 1, ""},
        {"carriage returns are not shown", "ab\r\ncd\r\n", 1, 1, 1, "    1 | ab\n         ^\n"},
        {"a column past the line's end", "abc\n", 1, 7, 2, "    1 | abc\n           ^\n"},
        {"multi-byte text counts bytes", "\xc3\xa9t\xc3\xa9 x\n", 1, 6, 1,
         "    1 | \xc3\xa9t\xc3\xa9 x\n              ^\n"},
        {"no column: the line alone", "a\nb", 2, -1, 0, "    2 | b\n"},
        {"a line below 1 shows the first", "first\nsecond", 0, -1, 0, "    0 | first\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        show_source(out, c.source, c.line, c.column, c.length);
        EXPECT_EQ(out, c.shown);
    }
    std::string source(123455, '\n');
    source += "z";
    std::string out;
    show_source(out, source, 123456, 0, 1);
    EXPECT_EQ(out, "123456 | z\n         ^\n");
}

std::vector<Compile_Error> numbered(int n) {
    std::vector<Compile_Error> errors;
    for (int i = 0; i < n; ++i)
        errors.push_back(
            {i + 1, 0, 1, "mistake " + std::to_string(i + 1), i == 0 ? "a hint" : "", ""});
    return errors;
}

TEST(Report, MistakesListing) {
    zerk_core::Vm vm;
    std::string source;
    for (int i = 0; i < 60; ++i) source += "x" + std::to_string(i + 1) + "\n";
    std::string one;
    print_mistakes(one, &vm, "s.zk", source, numbered(1), 10);
    EXPECT_EQ(one, "s.zk:1: mistake 1\n    1 | x1\n        ^\n  a hint\n");

    std::string twelve;
    print_mistakes(twelve, &vm, "s.zk", source, numbered(12), 10);
    EXPECT_NE(twelve.find("s.zk:10: mistake 10\n"), std::string::npos);
    EXPECT_EQ(twelve.find("mistake 11"), std::string::npos);
    EXPECT_NE(twelve.find("\n\ns.zk:2: mistake 2\n"), std::string::npos);
    std::string tail = "and 2 more: zerk check s.zk shows them all\n12 mistakes\n";
    EXPECT_EQ(twelve.substr(twelve.size() - tail.size()), tail);

    std::string fifty;
    print_mistakes(fifty, &vm, "s.zk", source, numbered(50), -1);
    std::string end = "50 mistakes\n(the rest of the file wasn't looked at)\n";
    EXPECT_EQ(fifty.substr(fifty.size() - end.size()), end);
}

TEST(Report, JsonOfAFileWithoutMistakes) {
    Report r;
    r.ok = true;
    r.file = "a \"b\".zk";
    EXPECT_EQ(report_json(r),
              "{\"ok\":true,\"file\":\"a \\\"b\\\".zk\",\"line\":0,\"column\":0,\"length\":0,"
              "\"message\":\"\",\"hint\":\"\",\"replacement\":\"\",\"stack\":[],\"exit_code\":0,"
              "\"command\":\"\",\"errors\":[]}\n");
}

TEST(Report, JsonOfCompileErrors) {
    zerk_core::Vm vm;
    Report r;
    r.file = "-e";
    std::vector<Compile_Error> errors = {
        {2, 0, 4, "there is no function called \"prnt\"", "did you mean print?", "print"},
        {3, -1, 0, "tab\there", "", ""},
    };
    fill_report(&vm, r, errors);
    EXPECT_EQ(
        report_json(r),
        "{\"ok\":false,\"file\":\"-e\",\"line\":2,\"column\":1,\"length\":4,"
        "\"message\":\"there is no function called \\\"prnt\\\"\",\"hint\":\"did you mean print?\","
        "\"replacement\":\"print\",\"stack\":[],\"exit_code\":0,\"command\":\"\",\"errors\":["
        "{\"line\":2,\"column\":1,\"length\":4,\"message\":\"there is no function called \\\"prnt\\\"\","
        "\"hint\":\"did you mean print?\",\"replacement\":\"print\"},"
        "{\"line\":3,\"column\":0,\"length\":0,\"message\":\"tab\\there\",\"hint\":\"\",\"replacement\":\"\"}]}\n");
}

// A machine with a run-time error raised `depth` calls deep.
struct Failed_Run {
    zerk_core::Vm vm;
    std::string source;
    Failed_Run(int depth, const char* extra = "") {
        zerk_core::vm_init(&vm);
        source =
            "fn f(n) {\n  if n == 0 { fail {msg: \"deep\", code: 7, cmd: \"make all\"} }\n  return f(n - 1)\n}\n";
        source += extra;
        source += "f(" + std::to_string(depth) + ")\n";
        vm.script_name = "deep.zk";
        zerk_core::Proto* top = nullptr;
        auto errors = zerk_core::compile(&vm, source, "deep.zk", &top);
        EXPECT_TRUE(errors.empty());
        EXPECT_FALSE(zerk_core::run_script(&vm, top));
    }
    ~Failed_Run() { zerk_core::vm_free(&vm); }
};

TEST(Report, RunTimeErrorText) {
    Failed_Run three(2);
    EXPECT_EQ(runtime_error_text(&three.vm, "deep.zk", three.source),
              "deep.zk:2: deep\n"
              "    2 |   if n == 0 { fail {msg: \"deep\", code: 7, cmd: \"make all\"} }\n"
              "  called from deep.zk:3 in f\n"
              "  called from deep.zk:3 in f\n"
              "  called from deep.zk:5\n");
    Failed_Run many(25); // 26 frames of f and the main body: 20 lines, then the rest counted
    std::string text = runtime_error_text(&many.vm, "deep.zk", many.source);
    EXPECT_NE(text.find("  and 6 more\n"), std::string::npos);
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, 2u + 20u + 1u);
}

TEST(Report, RunTimeErrorJson) {
    Failed_Run r(1);
    EXPECT_EQ(report_json(runtime_error_report(&r.vm, "deep.zk")),
              "{\"ok\":false,\"file\":\"deep.zk\",\"line\":2,\"column\":0,\"length\":0,"
              "\"message\":\"deep\",\"hint\":\"\",\"replacement\":\"\",\"stack\":["
              "{\"function\":\"f\",\"line\":2},{\"function\":\"f\",\"line\":3},"
              "{\"function\":\"deep.zk\",\"line\":5}],\"exit_code\":7,\"command\":\"make all\","
              "\"errors\":[]}\n");
}

TEST(Report, DeferredBlocksKeepTheFirstPlace) {
    Failed_Run r(0, "fn g() {\n  defer { print(\"cleanup\") }\n  return f(0)\n}\ng()\n");
    // The error happened in f called by g; the defer re-raised it from g.
    std::string text = runtime_error_text(&r.vm, "deep.zk", r.source);
    EXPECT_EQ(text.substr(0, text.find('\n')), "deep.zk:2: deep");
    EXPECT_NE(text.find("  called from deep.zk:7 in g\n"), std::string::npos);
    EXPECT_EQ(r.vm.out, "cleanup\n");
}

} // namespace
} // namespace zerk
