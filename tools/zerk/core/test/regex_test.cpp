// Patterns: the machine's cache (one compile per pattern, flags and line mode), results equal
// to the engine's own search over the Part's examples, and patterns that would backtrack
// without end answering at once. The messages and results of the built-ins are in
// cases/patterns.cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/regex.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/regex.h"
#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

TEST(Patterns, TheCacheCompilesEachPatternOnce) {
    testing::Test_Vm t;
    Vm* vm = t.get();
    Compiled_Pattern a, b, c, d, e;
    ASSERT_TRUE(re_compile(vm, "t", "a+b", "", &a));
    ASSERT_TRUE(re_compile(vm, "t", "a+b", "", &b));
    EXPECT_EQ(a.program, b.program);
    EXPECT_EQ(pattern_cache_size(vm), 1);
    ASSERT_TRUE(re_compile(vm, "t", "a+b", "i", &c));
    ASSERT_TRUE(re_compile(vm, "t", "a+b", "m", &d));
    ASSERT_TRUE(re_compile(vm, "t", "a+b", "ii", &e));
    EXPECT_NE(c.program, a.program);
    EXPECT_NE(d.program, a.program);
    EXPECT_EQ(e.program, c.program); // a letter given twice is the same flag
    EXPECT_EQ(pattern_cache_size(vm), 3);
    EXPECT_FALSE(re_compile(vm, "t", "(", "", &a)); // failures are not kept
    EXPECT_EQ(pattern_cache_size(vm), 3);
    // A loop of calls with one pattern compiles it once.
    testing::Ran r = testing::run_source(
        "var n = 0\nfor i in 0..1000 { if re_test(\"x{i}y\", r\"x(\\d+)y\") { n += 1 } }\nprint(n)");
    EXPECT_EQ(r.out, "1000\n");
}

TEST(Patterns, MatchesAreTheEnginesOwn) {
    struct Case {
        const char* pattern;
        const char* subject;
    };
    static const Case cases[] = {
        {R"((\d+)\.(\d+)\.(\d+))", "v 0.1.0"},
        {"(x)?b", "b"},
        {R"(\w+@(\w+)\.com)", "mail bob@example.com now"},
        {R"((?<y>\d{4})-(?<m>\d\d))", "on 2024-05 and 2025-06"},
        {R"(\bé\w*)", "café élan"},
        {"(a|ab)(c|bcd)(d*)", "abcd"},
        {R"((?i)straße)", "STRASSE Straße"},
        {R"(\s*[,;]\s*)", "a , b;c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        testing::Test_Vm t;
        Vm* vm = t.get();
        Compiled_Pattern p;
        ASSERT_TRUE(re_compile(vm, "t", c.pattern, "", &p));
        regex::Compiled direct = regex::compile(c.pattern, regex::Regex_Options{});
        ASSERT_NE(direct.regex, nullptr);
        regex::Matcher m;
        regex::matcher_init(m, direct.regex);
        std::string_view s = c.subject;
        for (int64_t start = 0; start <= static_cast<int64_t>(s.size()); ++start) {
            std::vector<int64_t> ours(2 * (p.groups + 1)), theirs(ours.size());
            bool found = false;
            ASSERT_TRUE(re_search(vm, "t", p, s, start, ours.data(), &found));
            regex::Find f = regex::find_at(m, s, start, theirs);
            ASSERT_EQ(found, f.found) << start;
            if (found) { EXPECT_EQ(ours, theirs) << start; }
        }
        regex::matcher_destroy(m);
        regex::destroy(direct.regex);
    }
}

TEST(Patterns, PatternsThatWouldBacktrackWithoutEndAnswerAtOnce) {
    // Nested repeats over a long run that does not match: either the answer or the message that
    // the pattern is too costly, never a search that runs on.
    std::string src =
        "let s = \"a\".repeat(20000) + \"!\"\n"
        "print(re_test(s, \"^(a+)+$\"), re_test(s, \"(a|a)*b\"), re_test(s, \"(a*)*c\"))\n"
        "print(len(re_find_all(s, \"(a|aa)+\")), len(re_split(s, \"(a?)+b\")))";
    testing::Ran r = testing::run_source(src);
    if (r.ok) EXPECT_EQ(r.out, "false false false\n1 1\n");
    else
        EXPECT_NE(r.error.find("the pattern is too costly for this text"), std::string::npos)
            << r.error;
}

} // namespace
} // namespace zerk_core
