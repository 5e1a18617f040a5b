// Patterns and pathname expansion: the POSIX matcher against a slow reference on generated
// inputs, bracket expressions, quote masks, the extended forms and their step cap, and the
// folder walk with its byte order, hidden names, literal segments and options.
#include <gtest/gtest.h>

#include <cstring>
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

// A backslash the expander left unquoted (from an expansion: `v='a\*'; case x in $v)`) quotes
// the unquoted byte after it, as a backslash in plain pattern text does; before a quoted byte and
// at the end it is an ordinary byte. Masks: 0 unquoted, 1 quoted.
TEST(Glob, UnquotedBackslashInAMaskedPattern) {
    struct Case {
        const char* pat;
        const char* quoted; // one 0 or 1 per pattern byte; empty: none quoted
        const char* text;
        bool want;
    };
    static const Case cases[] = {
        {"a\\*b", "", "a*b", true},
        {"a\\*b", "", "axb", false},
        {"a\\*b", "", "a\\*b", false},
        {"*\\*.txt", "", "a*.txt", true},
        {"*\\*.txt", "", "ab.txt", false},
        {"\\a*", "", "abc", true},
        {"a\\\\b", "", "a\\b", true}, // an escaped backslash
        {"a\\", "", "a\\", true},     // a last backslash is itself
        {"\\*", "01", "\\*", true},   // before a quoted byte, itself
        {"\\*", "01", "*", false},
        {"[\\]z]", "", "]", true}, // escaped inside brackets
        {"[\\]z]", "", "\\", false},
        {"[\\!a]", "", "!", true}, // an escaped `!` does not negate
        {"\\?", "", "?", true},
        {"\\?", "", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pat) + " ~ " + c.text);
        std::string mask(strlen(c.pat), '\0');
        for (size_t k = 0; c.quoted[k]; ++k) mask[k] = char(c.quoted[k] - '0');
        EXPECT_EQ(glob_match(c.pat, mask, c.text), c.want);
        EXPECT_EQ(ext_match(c.pat, mask, c.text, {}), c.want);
    }
    // Only unescaped pattern characters make a field a pattern.
    EXPECT_FALSE(has_glob_chars("a\\*b", std::string(4, '\0')));
    EXPECT_TRUE(has_glob_chars("\\a*", std::string(3, '\0')));
    EXPECT_FALSE(has_glob_chars("[\\]", std::string(3, '\0')));
}

// Patterns take bytes, in every locale: `?` and a bracket expression match one byte of the
// simple matcher, and classes are ASCII's, so bytes from 128 up are in none; the extended
// matcher's `?` alone takes a whole UTF-8 character. "\xC3\xA9" is é, "\xE9" a lone byte.
TEST(Glob, BytesNotCharacters) {
    struct Case {
        const char* pat;
        const char* text;
        bool simple, extended;
    };
    static const Case cases[] = {
        {"?", "\xC3\xA9", false, true},
        {"??", "\xC3\xA9", true, false},
        {"a?b",
         "a\xC3\xA9"
         "b",
         false, true},
        {"a??b",
         "a\xC3\xA9"
         "b",
         true, false},
        {"?", "\xE9", true, true},                // a byte that starts no character is one
        {"??", "\xC3\xC3", true, true},           // as is a lead byte without its continuation
        {"[\xC3\xA9]", "\xC3\xA9", false, false}, // a bracket takes one byte of it
        {"[\xC3\xA9][\xC3\xA9]", "\xC3\xA9", true, true},
        {"[\xC3]?", "\xC3\xA9", true, true}, // (the extended `?` takes the lone byte)
        {"*?", "\xC3\xA9", true, true},
        {"[a-\xC3]\xA9", "\xC3\xA9", true, true}, // ranges by byte value
        {"[[:alpha:]]", "\xC3\xA9", false, false},
        {"[[:alpha:]]?", "\xC3\xA9", false, false},
        {"[![:alpha:]][![:print:]]", "\xC3\xA9", true, true}, // in no class
        {"[[:alpha:]]", "\xE9", false, false},
        {"\xE2\x82\xAC?", "\xE2\x82\xAC\xE2\x82\xAC", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pat) + " ~ " + c.text);
        EXPECT_EQ(glob_match(c.pat, "", c.text), c.simple);
        EXPECT_EQ(ext_match(c.pat, "", c.text, {}), c.extended);
    }
    // Without case, ASCII letters alone fold.
    EXPECT_TRUE(ext_match("[A-C]x", "", "bX", {false, false, true}));
    EXPECT_FALSE(ext_match("\xC3\x89", "", "\xC3\xA9", {false, false, true})); // É, é
}

// A generated pattern as its pieces, and a reference matcher over them: `*` any bytes, `?` one
// byte (or by the extended rules one UTF-8 character), `[!a]` one byte other than `a`, every
// other piece its bytes.
std::vector<std::string> pieces_of(std::string_view s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        size_t len = s[i] == '[' ? s.find(']', i) + 1 - i : 1;
        out.emplace_back(s.substr(i, len));
        i += len;
    }
    return out;
}
bool slow_piece_match(const std::vector<std::string>& p, size_t pi, std::string_view t, size_t ti,
                      bool extended) {
    if (pi == p.size()) return ti == t.size();
    if (p[pi] == "*")
        return slow_piece_match(p, pi + 1, t, ti, extended) ||
               (ti < t.size() && slow_piece_match(p, pi, t, ti + 1, extended));
    if (ti == t.size()) return false;
    size_t len = 1;
    bool one = p[pi] == "?" || (p[pi] == "[!a]" && t[ti] != 'a') || p[pi][0] == t[ti];
    if (p[pi] == "?" && extended) len = char_len(t, ti);
    return one && slow_piece_match(p, pi + 1, t, ti + len, extended);
}

TEST(Glob, Utf8TextAgreesWithAReference) {
    std::mt19937 rng(5);
    const char* pat_parts[] = {"a", "\xC3\xA9", "*", "?", "[!a]"};
    const char* text_parts[] = {"a", "\xC3\xA9", "\xA9", "\xC3"};
    for (int i = 0; i < 20000; ++i) {
        std::string p, t;
        for (int k = int(rng() % 6); k > 0; --k) p += pat_parts[rng() % 5];
        for (int k = int(rng() % 7); k > 0; --k) t += text_parts[rng() % 4];
        std::vector<std::string> pieces = pieces_of(p);
        ASSERT_EQ(glob_match(p, "", t), slow_piece_match(pieces, 0, t, 0, false))
            << p << " ~ " << t;
        ASSERT_EQ(ext_match(p, "", t, {}), slow_piece_match(pieces, 0, t, 0, true))
            << p << " ~ " << t;
    }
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
        // The folder itself is named once with its slash, also under the folders-only rule.
        {bit(Shopt::Globstar), "echo p/**/ ./p/**/", "p/ p/q/ ./p/ ./p/q/\n", "", 0},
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
