// Recovery codes: the base32 text and its groups, normalising what was typed, matching one
// group, and the recovery key against Debian's argon2 command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kivocloud/crypto.h"
#include "kivocloud/recovery.h"

namespace kivocloud {
namespace {

TEST(RecoveryTest, CodeText) {
    // 15 bytes are 120 bits, which make exactly 24 base32 characters of 5 bits with no padding.
    // The bytes 00 01 02 begin with the groups 0, 0, 0 and 16, hence "AAAQ".
    uint8_t bytes[15];
    for (int i = 0; i < 15; ++i) bytes[i] = uint8_t(i);
    // Python's base64.b32encode(bytes(range(15))) is AAAQEAYEAUDAOCAJBIFQYDIO.
    EXPECT_EQ(recovery_code_text(bytes), "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO");
    // With every bit set each group is 31, the last character of the alphabet.
    std::memset(bytes, 0xff, 15);
    EXPECT_EQ(recovery_code_text(bytes), "7777-7777-7777-7777-7777-7777");
    // The codes made here differ from run to run, so only their form is checked: 24 characters and
    // 5 hyphens make 29.
    for (int n = 0; n < 20; ++n) {
        std::string code;
        ASSERT_TRUE(recovery_code_make(&code));
        ASSERT_EQ(code.size(), 29u);
        for (size_t i = 0; i < code.size(); ++i) {
            // Hyphens stand at 4, 9, 14, 19 and 24, with none at the end.
            if (i % 5 == 4) EXPECT_EQ(code[i], '-') << code;
            else
                EXPECT_TRUE((code[i] >= 'A' && code[i] <= 'Z') ||
                            (code[i] >= '2' && code[i] <= '7'))
                    << code;
        }
        bool valid = false;
        EXPECT_EQ(recovery_code_normalise(code, &valid).size(), 24u);
        EXPECT_TRUE(valid);
    }
}

TEST(RecoveryTest, Normalise) {
    struct Case {
        std::string typed;
        const char* want;
        bool valid;
    };
    const Case cases[] = {
        {"abcd efgh-ijkl mnop qrst uv23", "ABCDEFGHIJKLMNOPQRSTUV23", true},
        {"ABCD-EFGH-IJKL-MNOP-QRST-UV2", "ABCDEFGHIJKLMNOPQRSTUV2", false},
        {"ABCD-EFGH-IJKL-MNOP-QRST-UV233", "ABCDEFGHIJKLMNOPQRSTUV233", false},
        {"ABCD-EFGH-IJKL-MNOP-QRST-UV29", "ABCDEFGHIJKLMNOPQRSTUV29", false},
        {"ABCD-EFGH-IJKL-MNOP-QRST-UV2\n", "ABCDEFGHIJKLMNOPQRSTUV2\n", false},
        {"o0i1", "OOII", false},
        {"8b", "BB", false},
        {"\tA B-C", "ABC", false},
        {"ABCD\xe2\x80\x93"
         "EFGH\xe2\x80\x93IJKL\xe2\x80\x93MNOP\xe2\x80\x93QRST\xe2\x80\x93UV23",
         "ABCD\xe2\x80\x93"
         "EFGH\xe2\x80\x93IJKL\xe2\x80\x93MNOP\xe2\x80\x93QRST\xe2\x80\x93UV23",
         false}, // en dashes stay
        {"abcd\xc2\xa0"
         "efghijklmnopqrstuv23",
         "ABCD\xc2\xa0"
         "EFGHIJKLMNOPQRSTUV23",
         false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so the test also fails if the function
        // leaves it unset.
        bool valid = !c.valid;
        EXPECT_EQ(recovery_code_normalise(c.typed, &valid), c.want) << c.typed;
        EXPECT_EQ(valid, c.valid) << c.typed;
    }
}

TEST(RecoveryTest, GroupMatches) {
    const std::string code = "ABCD-EFGH-IJKL-MNOP-QRST-UV23";
    struct Case {
        std::string code;
        int n;
        const char* typed;
        bool match;
    };
    // Groups count from 1 to 6, so 0 and 7 match nothing. The typed text is normalised first and
    // must be the whole group: "UV2" does not match "UV23". The code itself must have its full
    // hyphenated form; in the last four cases group 1 would fit, but the code is too short, too
    // long or without hyphens.
    const Case cases[] = {
        {code, 6, "uv 23", true},
        {code, 6, "UV2", false},
        {code, 7, "uv23", false},
        {code, 0, "abcd", false},
        {code, 1, "a-b c d", true},
        {code, 2, "efgh", true},
        {code, 3, "1jkl", true}, // a one read as I
        {"ABCD-EFGH-IJKL-MNOP-QRST", 1, "abcd", false},
        {"ABCD-EFGH-IJKL-MNOP-QRST-UV23-", 1, "abcd", false},
        {"ABCD-EFGH-IJKL-MNOP-QRST-UV233", 1, "abcd", false},
        {"ABCDEFGHIJKLMNOPQRSTUV23", 1, "abcd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recovery_group_matches(c.code, c.n, c.typed), c.match)
            << c.code << " group " << c.n << " typed " << c.typed;
}

// The raw hash in hexadecimal from the argon2 command, with the same parameters.
std::string argon2_command(const std::string& password, const std::string& salt) {
    // printf %s adds no newline, which would otherwise be hashed as part of the password. Neither
    // argument may contain a single quote, as both are put in the shell command between such
    // quotes. -m 18 means 2^18 KiB, or 256 MiB, of memory, and -l 32 gives 64 hex digits.
    std::string cmd =
        "printf %s '" + password + "' | argon2 '" + salt + "' -id -t 3 -m 18 -p 1 -l 32 -r";
    FILE* p = popen(cmd.c_str(), "r");
    char line[128] = {};
    // This text can never equal a hash, so the test fails rather than passes when the command
    // gives nothing.
    if (!p || !std::fgets(line, sizeof line, p)) return "<no output>";
    pclose(p);
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += {d[p[i] >> 4], d[p[i] & 15]};
    return out;
}

TEST(RecoveryTest, KeyAgreesWithArgon2Command) {
    struct Case {
        const char* typed;
        const char* email;
        const char* salt; // what the command is given
    };
    // The salt is a fixed prefix and the address in lower case, beyond ASCII too: c3 84 becomes c3
    // a4. Both typed forms normalise to the same code, so the two keys differ only through the
    // address.
    const Case cases[] = {
        {"abcd-efgh ijkl-mnop-qrst-uv23", "Alice@Example.COM",
         "zephyrs/wrapkeys:alice@example.com"},
        {"ABCD-EFGH-IJKL-MNOP-QRST-UV23", "\xc3\x84LICE@\xc3\x9c.DE",
         "zephyrs/wrapkeys:\xc3\xa4lice@\xc3\xbc.de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email);
        bool valid = false;
        // The key is made from the normalised code, without hyphens, and the same text is the
        // command's password.
        std::string code = recovery_code_normalise(c.typed, &valid);
        ASSERT_TRUE(valid);
        uint8_t key[32];
        ASSERT_TRUE(recovery_key(code, c.email, key));
        EXPECT_EQ(hex(key, 32), argon2_command(code, c.salt));
    }
}

} // namespace
} // namespace kivocloud
