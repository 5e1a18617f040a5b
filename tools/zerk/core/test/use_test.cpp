// use "path": files spliced in at the top level, each taken once, named in errors and reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

namespace fs = std::filesystem;

class Use : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zerk-use-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir + "/lib");
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
    }
    struct Result {
        std::vector<Compile_Error> errors;
        std::string out;
        std::string error;
        std::vector<std::string> files;
        Value err_map_file = k_nil;
    };
    Result run(const std::string& main_text) {
        put("main.zk", main_text);
        testing::Test_Vm t;
        Result r;
        Proto* top = nullptr;
        std::string path = dir + "/main.zk";
        t->script_name = path;
        r.errors = compile(t.get(), main_text, path, &top);
        for (auto& f : t->files) r.files.push_back(f->path.substr(dir.size() + 1));
        if (!r.errors.empty()) return r;
        bool ok = run_script(t.get(), top);
        r.out = t->out;
        if (!ok) r.error = t->message;
        return r;
    }
    std::string dir;
};

TEST_F(Use, FilesAreSplicedInOnce) {
    put("lib/a.zk", "use \"b.zk\"\nfn from_a() { return \"a\" }\nprint(\"a runs\")\n");
    put("lib/b.zk", "use \"a.zk\"\nlet b_value = 2\nprint(\"b runs\")\n");
    Result r = run(
        "use \"lib/a.zk\"; print(\"after\")\nuse \"lib/a.zk\"\nuse \"main.zk\"\nprint(from_a(), b_value)\n");
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
    EXPECT_EQ(r.out, "b runs\na runs\nafter\na 2\n");
    EXPECT_EQ(r.files, (std::vector<std::string>{"lib/a.zk", "lib/b.zk"}));
}

TEST_F(Use, OnlyAtTheTopLevelOnALineOfItsOwn) {
    put("x.zk", "print(\"x\")\n");
    struct Case {
        const char* src;
        const char* error;
    };
    static const Case cases[] = {
        {"fn f() {\n  use \"x.zk\"\n}", "\"use\" is not defined here"},
        {"if true {\n  use \"x.zk\"\n}", "\"use\" is not defined here"},
        {"print(1); use \"x.zk\"", "\"use\" is not defined here"},
        {"use \"x.zk\" + 1", "\"use\" is not defined here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Result r = run(c.src);
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0].message, c.error);
    }
}

TEST_F(Use, FailuresOfTheExpansion) {
    put("lib/bad.zk", "let s = \"open\n");
    struct Case {
        const char* src;
        std::string message;
    };
    const Case cases[] = {
        {"use \"lib/{x}.zk\"", "use takes a plain path, not a {...}"},
        {"\nuse \"lib/missing.zk\"",
         "can't read lib/missing.zk (looked for it as " + dir + "/lib/missing.zk)"},
        {"use \"lib/bad.zk\"", dir + "/lib/bad.zk: this text has no closing quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        Result r = run(c.src);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].message, c.message);
        EXPECT_EQ(r.errors[0].column, -1);
    }
    Result missing = run("\nuse \"lib/missing.zk\"");
    EXPECT_EQ(missing.errors[0].line, 2);
}

TEST_F(Use, ErrorsNameTheUsedFileAndItsLine) {
    put("one.zk", "let one = 1\n");
    put("two.zk", "\n\n\n\n\n\nprint(nothing_here)\n");
    Result r = run("use \"one.zk\"\nuse \"two.zk\"\n");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].line & 0xffffff, 7);
    EXPECT_EQ(r.errors[0].line >> 24, 2);
    EXPECT_EQ(r.errors[0].column, -1);

    put("dup.zk", "let shared = 1\nfn twice() {}\n");
    Result d = run("use \"dup.zk\"\nlet shared = 2\nfn twice() {}\n");
    ASSERT_EQ(d.errors.size(), 2u);
    EXPECT_EQ(d.errors[0].message, "\"shared\" is already declared in this block");
    EXPECT_EQ(d.errors[1].message, "twice is declared twice: rename one of them");
}

TEST_F(Use, RunTimeErrorsCarryTheFile) {
    put("lib/f.zk", "fn boom() {\n  return 1 / 0\n}\n");
    Result r = run("use \"lib/f.zk\"\ntry { boom() } catch e { print(e.line, e.file) }\n");
    ASSERT_TRUE(r.errors.empty());
    EXPECT_EQ(r.out, "2 " + dir + "/lib/f.zk\n");
    Result plain = run(
        "try { 1 / 0 } catch e { print(has_file(e)) }\nfn has_file(e) { return str(e).find(\"file\") >= 0 }\n");
    EXPECT_EQ(plain.out, "false\n");
}

} // namespace
} // namespace zerk_core
