// Patterns and pathname expansion: the POSIX matcher against a slow reference on generated
// inputs, bracket expressions, quote masks, the extended forms and their step cap, and the
// folder walk with its byte order, hidden names, literal segments and options.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/sh/expand.h"
#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

struct Match {
    const char* pat;
    const char* text;
    bool want;
};

TEST(Glob, SimpleMatcher) {
    static const Match cases[] = {
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*", "", true},
        {"?", "", false},
        {"??", "ab", true},
        {"[]a]", "]", true},
        {"[]a]", "a", true},
        {"[!]a]", "b", true},
        {"[!]a]", "]", false},
        {"[a-]", "-", true},
        {"[z-a]", "m", false},
        {"[z-a]", "z", false},
        {"[[:alpha:]_]*", "_x1", true},
        {"[[:nosuch:]]", "n", false},
        {"[[:alpha]", "p", true},
        {"[[:alpha]", "[", true},
        {"[[:alpha]", "x", false},
        {"[", "[", true},
        {"a[", "a[", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"*.c", ".c", true},
        {"a/*", "a/b/c", true},
        {"[[:digit:][:upper:]]", "Q", true},
        {"[^a]", "b", true},
        {"[\\]]", "]", true},
        {"x\\", "x\\", true},
        {"?", "\xC3\xA9", false},
        {"[A-C]x", "bX", false},
        {"***a", "ba", true},
    };
    for (const Match& c : cases) {
        SCOPED_TRACE(std::string(c.pat) + " ~ " + c.text);
        EXPECT_EQ(glob_match(c.pat, "", c.text), c.want);
    }
}

TEST(Glob, QuoteMaskMakesBytesLiteral) {
    // The pattern bytes \ and a quoted * match only the two-byte text \*.
    std::string pat = "\\*", mask = std::string("\0\1", 2);
    EXPECT_TRUE(glob_match(pat, mask, "\\*"));
    EXPECT_FALSE(glob_match(pat, mask, "\\x"));
    EXPECT_FALSE(glob_match(pat, mask, "*"));
    // A quoted [ opens no bracket expression.
    EXPECT_TRUE(glob_match("[a]", std::string("\1\0\0", 3), "[a]"));
    EXPECT_FALSE(glob_match("[a]", std::string("\1\0\0", 3), "a"));
}

// The reference: plain recursion over * ? and literal bytes.
bool slow_match(std::string_view p, std::string_view t) {
    if (p.empty()) return t.empty();
    if (p[0] == '*')
        return slow_match(p.substr(1), t) || (!t.empty() && slow_match(p, t.substr(1)));
    if (t.empty()) return false;
    if (p[0] == '?' || p[0] == t[0]) return slow_match(p.substr(1), t.substr(1));
    return false;
}

TEST(Glob, AgreesWithAReferenceOnGeneratedInputs) {
    std::mt19937 rng(11);
    const char alphabet[] = "ab*?";
    for (int i = 0; i < 20000; ++i) {
        std::string p, t;
        for (int k = int(rng() % 7); k > 0; --k) p += alphabet[rng() % 4];
        for (int k = int(rng() % 9); k > 0; --k) t += "ab"[rng() % 2];
        ASSERT_EQ(glob_match(p, "", t), slow_match(p, t)) << p << " ~ " << t;
        ASSERT_EQ(ext_match(p, "", t, {}), slow_match(p, t)) << p << " ~ " << t;
    }
}

TEST(Glob, ExtendedForms) {
    static const Match cases[] = {
        {"@(foo|bar).txt", "bar.txt", true},
        {"@(foo|bar).txt", "baz.txt", false},
        {"!(*.c)", "x.h", true},
        {"!(*.c)", "x.c", false},
        {"+(ab)", "abab", true},
        {"+(ab)", "", false},
        {"*(ab)", "", true},
        {"*(ab)c", "ababc", true},
        {"?(x)y", "y", true},
        {"?(x)y", "xy", true},
        {"?(x)y", "xxy", false},
        {"a@(b|c(d))e", "acde", false},
        {"?", "\xC3\xA9", true},
        {"*.@(c|h)", "main.h", true},
    };
    for (const Match& c : cases) {
        SCOPED_TRACE(std::string(c.pat) + " ~ " + c.text);
        EXPECT_EQ(ext_match(c.pat, "", c.text, {}), c.want);
    }
    EXPECT_TRUE(ext_match("[A-C]x", "", "bX", {true, false, true}));
    EXPECT_TRUE(ext_match("ABC", "", "abc", {true, false, true}));
    EXPECT_TRUE(has_extglob("@(a)", "", false));
    EXPECT_FALSE(has_extglob("@(a)", std::string("\1\0\0\0", 4), false));
    EXPECT_FALSE(has_extglob("a(b)", "", false));
}

TEST(Glob, StepCapEndsHopelessMatches) {
    // Nested repetitions over a long text that cannot match: answered (as no match) quickly.
    std::string text(60, 'a');
    text += 'b';
    EXPECT_FALSE(ext_match("*(*(a)*(a))c", "", text, {}));
}

// Former bugs.
TEST(Glob, UnclosedGroupsAndLongRepeats) {
    // A star before a group without its `)` once recursed on itself without end.
    EXPECT_FALSE(ext_match("**(a|b(a|b)c@***(a|", "", "", {}));
    EXPECT_TRUE(ext_match("*(a", "", "x(a", {}));
    // One recursion per occurrence of a repeated group: a long text gives up, it does not
    // overflow the stack.
    std::string many(200000, 'a');
    EXPECT_FALSE(ext_match("+(a)", "", many, {}));
    EXPECT_TRUE(ext_match("+(a)", "", "aaaa", {}));
}

class Pathnames : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::make_temp_dir();
        for (const char* d : {"/sub", "/sub/deep", "/.hid", "/p", "/p/q"})
            mkdir((dir + d).c_str(), 0700);
        for (const char* f : {"/a", "/B", "/.h", "/c1", "/c2", "/sub/x", "/sub/deep/y", "/p/q/f",
                              "/.hid/z", "/sub/y"})
            test::write_file(dir + f, "");
        symlink("nowhere", (dir + "/sub/dangling").c_str());
    }
    void TearDown() override { test::remove_tree(dir); }
    std::string run(const std::string& cmd, Dialect mode = test::kPosix) {
        return test::run_here("cd " + dir + " && " + cmd, mode).out;
    }
    std::string dir;
};

TEST_F(Pathnames, OrderHiddenAndLiteralSegments) {
    struct Case {
        const char* cmd;
        const char* out;
    };
    static const Case cases[] = {
        {"echo *", "B a c1 c2 p sub\n"},
        {"echo .*", ".h .hid\n"},
        {"echo */ s*/d*/", "p/ sub/ sub/deep/\n"}, // a trailing slash keeps folders only
        {"echo c?  c[12] c[!1]", "c1 c2 c1 c2 c2\n"},
        {"echo sub/* sub//x*", "sub/dangling sub/deep sub/x sub/y sub/x\n"},
        {"echo s*/d*/y p/*/f", "sub/deep/y p/q/f\n"},
        {"echo s*/dangling", "sub/dangling\n"},
        {"echo nomatch* \"*\" '[a]' [a", "nomatch* * [a] [a\n"},
        {"set -f; echo *", "*\n"},
        {"echo \"$PWD\"/c* | sed \"s|$PWD|D|g\"", "D/c1 D/c2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(run(c.cmd), c.out);
    }
}

TEST_F(Pathnames, BashOptions) {
    struct Case {
        uint16_t shopts;
        const char* cmd;
        const char* out;
        const char* err;
        int64_t status;
    };
    auto bit = [](Shopt o) { return uint16_t(1u << unsigned(o)); };
    const Case cases[] = {
        {bit(Shopt::Nullglob), "echo x nomatch* y", "x y\n", "", 0},
        {bit(Shopt::Failglob), "echo nomatch*; echo no\necho next", "next\n",
         "sh: line 1: no match: nomatch*\n", 0},
        {bit(Shopt::Dotglob), "echo *", ".h .hid B a c1 c2 p sub\n", "", 0},
        {bit(Shopt::Nocaseglob), "echo b*", "B\n", "", 0},
        {bit(Shopt::Extglob), "echo @(a|c1)", "a c1\n", "", 0},
        {bit(Shopt::Globstar), "echo sub/**/y", "sub/deep/y sub/y\n", "", 0},
        {bit(Shopt::Globstar), "echo p/**", "p/ p/q p/q/f\n", "", 0},
        {0, "echo sub/**/y", "sub/deep/y\n", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        static uint16_t shopts;
        shopts = c.shopts;
        test::Ran r = test::run_here("cd " + dir + " && " + c.cmd, test::kBash,
                                     [](Shell& sh) { sh.opt.shopt = shopts; });
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

} // namespace
} // namespace kivosh
