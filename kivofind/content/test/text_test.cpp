// Folding, character classes and the tokenizer: the cases the rules single out, and every code
// point's class, base letter and digit value against values derived from the Unicode files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivofind/content/text.h"
#include "kivofind/content/tokenize.h"

namespace content {
namespace {

std::string fold(std::string_view s, bool keep) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode_utf8(s, i);
        fold_into(out, d.cp, keep);
        i += d.len;
    }
    return out;
}

TEST(Fold, Cases) {
    struct Case {
        const char* in;
        const char* plain;
        const char* exact;
    };
    const Case cases[] = {
        {"Straße", "strasse", "strasse"},
        {"ÆON", "aeon", "æon"},
        {"Œuvre", "oeuvre", "œuvre"},
        {"Ünïcödé", "unicode", "ünïcödé"},
        {"İstanbul", "istanbul", "istanbul"},
        {"ıstanbul", "istanbul", "istanbul"},
        {"ﬁle", "file", "file"},
        {"Ｆｕｌｌ１２", "full12", "full12"},
        {"٣३", "33", "33"},
        {"Ελλάς", "ελλασ", "ελλάσ"},
        {"e\xcc\x81", "e", "e\xcc\x81"},
        {"ｶ", "カ", "カ"},
        {"ǽ", "æ", "ǽ"},
        {"æ", "ae", "æ"},
        {"ĳ", "ij", "ij"},
        {"ðøþłđ", "dothld", "ðøþłđ"},
        {"שָׁלוֹם", "שלום", "שָׁלוֹם"},
        {"أحمد", "احمد", "أحمد"},
        {"KELVIN\xe2\x84\xaa", "kelvink", "kelvink"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fold(c.in, false), c.plain) << c.in;
        EXPECT_EQ(fold(c.in, true), c.exact) << c.in;
    }
    std::string s;
    append_utf8(s, 0xD800);
    append_utf8(s, 0x110000);
    EXPECT_EQ(s, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Fold, MarksAndPlainWords) {
    for (const char* t : {"hello", "x1 y2", ""}) EXPECT_FALSE(has_marks(t)) << t;
    for (const char* t : {"café", "Straße", "łódź", "\xcc\x81", "Æ"})
        EXPECT_TRUE(has_marks(t)) << t;
    for (const char* t : {"a", "x1", "2fa", "ab3", "日本"}) EXPECT_FALSE(is_plain_word(t)) << t;
    for (const char* t : {"ab", "été", "Ελλάς"}) EXPECT_TRUE(is_plain_word(t)) << t;
}

struct Got {
    std::string text;
    uint32_t pos;
    Token_Kind kind;
};

std::vector<Got> tokens(std::string_view s, int stop_after = -1) {
    struct Ctx {
        std::string_view s;
        std::vector<Got> out;
        int stop;
    } ctx{s, {}, stop_after};
    tokenize(s, &ctx, [](void* u, const Token& t) {
        auto* c = static_cast<Ctx*>(u);
        c->out.push_back(
            {std::string(c->s.substr(size_t(t.start), size_t(t.end - t.start))), t.pos, t.kind});
        return c->stop < 0 || int(c->out.size()) < c->stop;
    });
    return ctx.out;
}

std::string show(const std::vector<Got>& v) {
    std::string out;
    for (const Got& g : v) {
        if (!out.empty()) out += " ";
        out += g.text + "@" + std::to_string(g.pos) +
               (g.kind == Token_Kind::Pair     ? "P"
                : g.kind == Token_Kind::Single ? "S"
                                               : "");
    }
    return out;
}

TEST(Tokenize, Cases) {
    const std::string blob = "aB3" + std::string(58, 'x') + "Cd9";
    const std::string lower_run(64, 'q');
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"don't stop", "don't@0 stop@1"},
        {"rock 'n' roll", "rock@0 n@1 roll@2"},
        {"don’t", "don’t@0"},
        {"ver1.2.3 3.14 1,000 a,b x.", "ver1.2.3@0 3.14@1 1,000@2 a@3 b@4 x@5"},
        {"U.S.A file_name.txt __init__", "U.S.A@0 file_name.txt@1 __init__@2"},
        {"foo-bar foo/bar", "foo@0 bar@1 foo@2 bar@3"},
        {"fooBar foo_bar", "fooBar@0 foo_bar@1"},
        {"a " + blob + " b", "a@0 b@2"},
        {"a " + lower_run + " b", "a@0 " + lower_run + "@1 b@2"},
        {std::string(256, 'w') + " next", "next@0"},
        {"東京都", "東京@0P 京都@1P 都@2S"},
        {"東", "東@0S"},
        {"abc東京", "abc@0 東京@1P 京@2S"},
        {"\xcc\x81"
         "e\xcc\x81",
         "e\xcc\x81@0"},
        {"\xff\xfeok", "ok@0"},
        {"12.5.x", "12.5@0 x@1"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(tokens(c.in)), c.want) << c.in;
    EXPECT_EQ(tokens("one two three", 1).size(), 1u) << "a false answer stops at once";
}

// Every code point's class, base letter and digit value against the Unicode 16.0 files.
TEST(Unicode, EveryCodePointAgreesWithTheUnicodeFiles) {
    char path[] = "/tmp/kfucdXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp)
        std::fprintf(f, "%X %d %X %d\n", cp, int(class_of(cp)), base_letter(cp), digit_value(cp));
    std::fclose(f);
    std::string cmd = std::string("/usr/bin/python3 ") + KIVO_SOURCE_DIR +
                      "/kivofind/content/test/check_unicode.py " + path;
    int rc = std::system(cmd.c_str());
    unlink(path);
    if (WEXITSTATUS(rc) == 77) GTEST_SKIP() << "the Unicode 16.0 files cannot be had here";
    EXPECT_EQ(WEXITSTATUS(rc), 0);
}

} // namespace
} // namespace content
