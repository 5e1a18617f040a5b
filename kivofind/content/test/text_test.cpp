// Folding, character classes and the tokenizer: the cases the rules single out, and every code
// point's class, base letter and digit value against values derived from the Unicode files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kivofind/content/text.h"
#include "kivofind/content/tokenize.h"

namespace content {
namespace {

// Advances by the decoded length. An invalid byte decodes as U+FFFD with length 1, so it cannot
// stall the loop.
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
    // Each row gives the input, its fold without marks and its fold with them. Some folds hold in
    // both modes: ß to "ss", ς to σ, digits of other scripts to ASCII. The row "ǽ" pins that plain
    // folding strips a letter once and does not fold the result again: it gives "æ", while a plain
    // "æ" gives "ae".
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
    // A surrogate and the first value past U+10FFFF each come out as U+FFFD, the bytes EF BF BD.
    append_utf8(s, 0xD800);
    append_utf8(s, 0x110000);
    EXPECT_EQ(s, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Fold, MarksAndPlainWords) {
    for (const char* t : {"hello", "x1 y2", ""}) EXPECT_FALSE(has_marks(t)) << t;
    for (const char* t : {"café", "Straße", "łódź", "\xcc\x81", "Æ"})
        EXPECT_TRUE(has_marks(t)) << t;
    // A plain word needs two letters and no digit at all: "ab3" fails on its last character, and
    // "日本" fails because ideographs do not count as letters.
    for (const char* t : {"a", "x1", "2fa", "ab3", "日本"}) EXPECT_FALSE(is_plain_word(t)) << t;
    for (const char* t : {"ab", "été", "Ελλάς"}) EXPECT_TRUE(is_plain_word(t)) << t;
}

// Holds its own copy of the text, since a token carries only byte offsets into the input.
struct Got {
    std::string text;
    uint32_t pos;
    Token_Kind kind;
};

// Collects the tokens of s; a negative stop_after runs to the end. The limit is tested after a
// token is stored, so 0 would still collect one.
std::vector<Got> tokens(std::string_view s, int stop_after = -1) {
    struct Ctx {
        std::string_view s;
        std::vector<Got> out;
        int stop;
    } ctx{s, {}, stop_after};
    // The callback captures nothing: its state travels through the user pointer, and ctx outlives
    // the call that uses it.
    tokenize(s, &ctx, [](void* u, const Token& t) {
        auto* c = static_cast<Ctx*>(u);
        c->out.push_back(
            {std::string(c->s.substr(size_t(t.start), size_t(t.end - t.start))), t.pos, t.kind});
        return c->stop < 0 || int(c->out.size()) < c->stop;
    });
    return ctx.out;
}

// Writes tokens as text@position, with P after a pair, S after a single ideograph and nothing
// after a word, so "東京" reads "東京@0P 京@1S".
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
    // Exactly at the blob limits: 3 + 58 + 3 = 64 bytes, with the two upper-case letters B and C
    // and the two digits 3 and 9. Removing one byte makes it an ordinary word, which a case below
    // relies on.
    const std::string blob = "aB3" + std::string(58, 'x') + "Cd9";
    // As long as a blob but without upper-case letters or digits, so it must stay a word.
    const std::string lower_run(64, 'q');
    struct Case {
        std::string in;
        std::string want;
    };
    // Positions tell the two kinds of dropped text apart: a blob uses one up, so "b" after it is
    // at 2, while a word of 256 bytes uses none, so "next" is at 0. For connectors the characters
    // on both sides decide: in "12.5.x" the first dot stands between digits and joins, the second
    // stands between a digit and a letter and ends the word.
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
        // Blobs with their letters and digits counted 16 bytes at a time: the needed two of
        // each lying only past the first 16, the run's end inside a block or at the text's end,
        // and one byte short.
        {"a " + std::string(40, 'x') + "+/=AB12cd" + std::string(15, 'y') + " b", "a@0 b@2"},
        {"a " + std::string(63, 'x') + "A1B2" + "/" + std::string(20, 'z'), "a@0"},
        {"a " + blob.substr(1) + " b", "a@0 " + blob.substr(1) + "@1 b@2"},
        {"a " + lower_run + "12 AB" + std::string(16, ' ') + "z", // AB is past the run
         "a@0 " + lower_run + "12@1 AB@2 z@3"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(tokens(c.in)), c.want) << c.in;
    EXPECT_EQ(tokens("one two three", 1).size(), 1u) << "a false answer stops at once";
}

// A plain reference of the word rules, character by character, against which the tokenizer's
// byte-table fast paths are checked.
std::vector<Got> reference_tokens(std::string_view s) {
    // The class of the character at i, with its length and value. The underscore counts as a
    // letter, and an invalid byte is Other whatever class U+FFFD has.
    auto cls = [&](size_t i, uint32_t* len, uint32_t* cp) {
        const Decoded d = decode_utf8(s, i);
        *len = d.len;
        *cp = d.cp;
        if (!d.ok) return Class::Other;
        return d.cp == '_' ? Class::Letter : class_of(d.cp);
    };
    // Setting bit 0x20 maps A-Z onto a-z; bytes from 0x80 on stay above 'z' and so never match.
    auto b64 = [](uint8_t b) {
        return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '+' ||
               b == '/' || b == '=';
    };
    std::vector<Got> out;
    uint32_t p = 0, len, cp;
    size_t i = 0;
    while (i < s.size()) {
        const Class c = cls(i, &len, &cp);
        if (c == Class::Other || c == Class::Mark) {
            i += len;
            continue;
        }
        // The limits 64, 4096 and 255 are written out in this function, where the tokenizer has
        // blob_min_bytes, max_ideo_run and max_token_bytes: a change to one of those must be
        // repeated here. A blob is looked for only where a word starts, not at every byte.
        if (cp < 0x80 && s.size() - i >= 64) {
            size_t j = i;
            int up = 0, lo = 0, dg = 0;
            for (; j < s.size() && b64(uint8_t(s[j])); ++j) {
                up += s[j] >= 'A' && s[j] <= 'Z';
                lo += s[j] >= 'a' && s[j] <= 'z';
                dg += s[j] >= '0' && s[j] <= '9';
            }
            if (j - i >= 64 && up >= 2 && lo >= 2 && dg >= 2) {
                i = j;
                // The blob yields no token but takes a position, which keeps the words on either
                // side of it from being neighbours.
                ++p;
                continue;
            }
        }
        if (c == Class::Ideo) {
            std::vector<size_t> run;
            size_t j = i;
            uint32_t l2, c2;
            while (j < s.size() && run.size() < 4096 && cls(j, &l2, &c2) == Class::Ideo) {
                run.push_back(j);
                j += l2;
                // Marks after an ideograph belong to it: they lengthen its bytes without adding an
                // entry to the run.
                while (j < s.size() && uint8_t(s[j]) >= 0x80 && cls(j, &l2, &c2) == Class::Mark)
                    j += l2;
            }
            // Each ideograph starts one token, and the pairs overlap. For three characters at
            // offsets 0, 3 and 6 with the run ending at 9, the tokens are the pairs 0-6 and 3-9
            // and the single 6-9.
            for (size_t k = 0; k < run.size(); ++k) {
                const size_t e = k + 2 < run.size() ? run[k + 2] : j;
                const bool pair = k + 1 < run.size();
                out.push_back({std::string(s.substr(run[k], e - run[k])), p++,
                               pair ? Token_Kind::Pair : Token_Kind::Single});
            }
            i = j;
            continue;
        }
        const size_t start = i;
        Class kind = c;
        i += len;
        while (i < s.size()) {
            uint32_t l2, c2, l3, c3;
            const Class k2 = cls(i, &l2, &c2);
            if (k2 == Class::Letter || k2 == Class::Digit || k2 == Class::Mark) {
                // A mark leaves kind alone, so a connector after "e" plus a combining accent still
                // sees a letter before it.
                if (k2 != Class::Mark) kind = k2;
                i += l2;
                continue;
            }
            const bool apos = c2 == '\'' || c2 == 0x2019;
            // A connector at the very end of the text has nothing to join and is left out of the
            // word.
            if ((apos || c2 == '.' || c2 == ',') && i + l2 < s.size()) {
                const Class k3 = cls(i + l2, &l3, &c3);
                if (((apos || c2 == '.') && kind == Class::Letter && k3 == Class::Letter) ||
                    ((c2 == '.' || c2 == ',') && kind == Class::Digit && k3 == Class::Digit)) {
                    // Only the connector is taken here. The next turn takes the character after it
                    // and updates kind, which is how "ver1.2.3" goes on: its first dot follows the
                    // digit 1, not the letters.
                    i += l2;
                    continue;
                }
            }
            break;
        }
        // An overlong word is dropped whole and p stays as it was, unlike after a blob.
        if (i - start <= 255) out.push_back({std::string(s.substr(start, i - start)), p++});
    }
    return out;
}

// Text made of the fragments where the rules decide something (connectors, marks, blobs' bytes,
// ideographs, invalid bytes, paths), and real text files of the system, give the reference's
// tokens.
TEST(Tokenize, AgreesWithAPlainReference) {
    const char* const fragments[] = {
        "a",
        "Z",
        "7",
        "_",
        ".",
        ",",
        "'",
        "\xe2\x80\x99",
        " ",
        "-",
        "+",
        "/",
        "=",
        "\n",
        "é",
        "\xcc\x81",
        "東",
        "京",
        "\xe3\x82\x99",
        "я",
        "٣",
        "\xff",
        "\xc3",
        "Q9x",
        "AbC123defGHI456jkl",
        "0123456789",
        "                 ",
        "abcdefghijklmnopq",
    };
    // A fixed seed: the standard defines this generator's output, so a failing text comes back on
    // the next run.
    std::mt19937 rng(7);
    std::vector<std::string> texts;
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        // From 0 to 119 fragments, so the empty text can occur too.
        const int parts = int(rng() % 120);
        for (int k = 0; k < parts; ++k)
            t += fragments[rng() % (sizeof fragments / sizeof *fragments)];
        texts.push_back(t);
    }
    // Paths, "key=value" runs and blobs: long runs of Base64 bytes in which a word after a "/"
    // may or may not start a blob.
    const char* const path_parts[] = {"usr",
                                      "share",
                                      "doc",
                                      "aB3dE",
                                      "9f",
                                      "QWERTYUIOPASDFGH",
                                      "0123456789abcdef",
                                      "x",
                                      "/",
                                      "/",
                                      "+",
                                      "=",
                                      " ",
                                      "-",
                                      "_",
                                      "."};
    for (int n = 0; n < 2000; ++n) {
        std::string t;
        const int parts = int(rng() % 60);
        for (int k = 0; k < parts; ++k)
            t += path_parts[rng() % (sizeof path_parts / sizeof *path_parts)];
        texts.push_back(t);
    }
    for (const char* path :
         {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
          KIVO_SOURCE_DIR "/kivofind/content/tokenize.cpp"}) {
        // A file that cannot be opened is passed over, so the test also runs on systems without
        // these licenses.
        if (FILE* f = std::fopen(path, "rb")) {
            std::string t;
            char buf[4096];
            for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) t.append(buf, got);
            std::fclose(f);
            texts.push_back(t);
        }
    }
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.substr(0, 200));
        // The shown form covers text, position and kind at once. The first text that differs ends
        // the test, with its first 200 bytes in the trace.
        ASSERT_EQ(show(tokens(t)), show(reference_tokens(t)));
    }
}

// Every code point's class, base letter and digit value against the Unicode 16.0 files.
TEST(Unicode, EveryCodePointAgreesWithTheUnicodeFiles) {
    // A writable array, because mkstemp puts the real name in place of the X's.
    char path[] = "/tmp/kfucdXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so the fclose below closes both and writes out what is
    // buffered before the script reads the file.
    FILE* f = fdopen(fd, "w");
    // One line per code point, surrogates included: value, class number, base letter and digit
    // value. "A" gives "41 1 41 -1"; the ASCII digit 5 gives "35 2 35 -1", as digit_value answers
    // only for digits outside ASCII.
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp)
        std::fprintf(f, "%X %d %X %d\n", cp, int(class_of(cp)), base_letter(cp), digit_value(cp));
    std::fclose(f);
    std::string cmd = std::string("/usr/bin/python3 ") + KIVO_SOURCE_DIR +
                      "/kivofind/content/test/check_unicode.py " + path;
    int rc = std::system(cmd.c_str());
    // system() returns once the script has ended, so the file is no longer needed, whatever the
    // result.
    unlink(path);
    // Exit status 77 is the script's sign that it could not compare, which is kept apart from a
    // mismatch.
    if (WEXITSTATUS(rc) == 77) GTEST_SKIP() << "the Unicode 16.0 files cannot be had here";
    EXPECT_EQ(WEXITSTATUS(rc), 0);
}

} // namespace
} // namespace content
