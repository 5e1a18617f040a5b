// Recovery code text and key; see recovery.h. Every buffer that held a code, a typed group or a
// key is wiped before it is freed. Covered by kivocloud/test/recovery_test.cpp.
#include "kivocloud/recovery.h"

#include <argon2.h>

#include <cstring>

#include "base/utf8.h"
#include "kivocloud/crypto.h"
#include "regex/unicode.h"

namespace kivocloud {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr uint32_t argon2_passes = 3, argon2_memory_kib = 262144, argon2_lanes = 1;

bool in_alphabet(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

} // namespace

std::string lower_text(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        // Unicode's simple lower case from the program's own table, never the C library's
        // locale: every computer of an account must make the same salt from its address.
        if (d.valid) base::utf8_append(out, uint32_t(regex::simple_lower(int32_t(d.cp))));
        else out.append(s.substr(i, d.len)); // ill-formed bytes as they are
        i += d.len;
    }
    return out;
}

std::string recovery_code_text(const uint8_t bytes[15]) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < recovery_code_bytes; ++i) {
        acc = (acc << 8) | bytes[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            if (out.size() % 5 == 4) out += '-';
            out += alphabet[(acc >> bits) & 31];
        }
    }
    wipe(&acc, sizeof acc);
    return out;
}

bool recovery_code_make(std::string* shown) {
    uint8_t bytes[recovery_code_bytes];
    bool ok = random_bytes(bytes, sizeof bytes);
    if (ok) *shown = recovery_code_text(bytes);
    wipe(bytes, sizeof bytes);
    return ok;
}

std::string recovery_code_normalise(std::string_view typed, bool* valid) {
    std::string out;
    out.reserve(typed.size()); // one buffer: no partial copy of a code is left behind
    for (char c : typed) {
        if (c == '\t' || c == ' ' || c == '-') continue;
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        else if (c == '0') c = 'O';
        else if (c == '1') c = 'I';
        else if (c == '8') c = 'B';
        out += c; // bytes of other characters pass unchanged
    }
    bool ok = out.size() == recovery_code_chars;
    for (char c : out) ok = ok && in_alphabet(c);
    if (valid) *valid = ok;
    return out;
}

bool recovery_code_groups(std::string_view code, std::string_view groups[6]) {
    size_t at = 0;
    for (int g = 0; g < 6; ++g) {
        size_t dash = code.find('-', at);
        std::string_view part = code.substr(at, dash == std::string_view::npos ? dash : dash - at);
        if (part.size() != 4 || (g < 5) == (dash == std::string_view::npos)) return false;
        groups[g] = part;
        at = dash + 1;
    }
    return true;
}

bool recovery_group_matches(std::string_view code, int n, std::string_view typed) {
    std::string_view groups[6];
    if (!recovery_code_groups(code, groups) || n < 1 || n > 6) return false;
    std::string got = recovery_code_normalise(typed, nullptr);
    bool same = got == groups[n - 1];
    wipe(got);
    return same;
}

bool recovery_key(std::string_view code, std::string_view email, uint8_t key[32]) {
    std::string salt(recovery_salt_label);
    salt += lower_text(email);
    int rc = argon2id_hash_raw(argon2_passes, argon2_memory_kib, argon2_lanes, code.data(),
                               code.size(), salt.data(), salt.size(), key, 32);
    if (rc != ARGON2_OK) wipe(key, 32);
    return rc == ARGON2_OK;
}

} // namespace kivocloud
