// Every constant table of the decoder against the SHA-256 that the table file lists for it, taken
// over its values as comma-separated decimals (converted tables shifted back first; doubles as
// their shortest round-trip text), plus the properties the decoder relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <openssl/sha.h>
#include <string>

#include "media/opus/tables.h"

namespace {

using opus::tab::Table_Kind;

// The shortest text that reads back as d, laid out as the table file writes decimals: fixed
// notation for exponents -4 to 15 (always with a fraction), else d.ddde-XX.
std::string decimal(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    const size_t e = s.find('e');
    std::string digits = s.substr(0, e);
    const int exp = std::stoi(s.substr(e + 1));
    bool negative = digits[0] == '-';
    if (negative) digits.erase(0, 1);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string out;
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out = "0." + std::string(size_t(-exp - 1), '0') + digits;
        } else if (int(digits.size()) <= exp + 1) {
            out = digits + std::string(size_t(exp + 1 - int(digits.size())), '0') + ".0";
        } else {
            out = digits.substr(0, size_t(exp + 1)) + "." + digits.substr(size_t(exp + 1));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ex[16];
        std::snprintf(ex, sizeof ex, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += ex;
    }
    return negative ? "-" + out : out;
}

std::string values_text(const opus::tab::Table_Digest& t) {
    std::string text;
    for (int i = 0; i < t.count; ++i) {
        if (i) text += ',';
        const int shift = t.shifts[i % t.period];
        int64_t v = 0;
        switch (t.kind) {
        case Table_Kind::U8: v = static_cast<const uint8_t*>(t.values)[i]; break;
        case Table_Kind::I8: v = static_cast<const int8_t*>(t.values)[i]; break;
        case Table_Kind::U16: v = static_cast<const uint16_t*>(t.values)[i]; break;
        case Table_Kind::I16: v = static_cast<const int16_t*>(t.values)[i]; break;
        case Table_Kind::U32: v = static_cast<const uint32_t*>(t.values)[i]; break;
        case Table_Kind::I32: v = static_cast<const int32_t*>(t.values)[i]; break;
        case Table_Kind::F64: text += decimal(static_cast<const double*>(t.values)[i]); continue;
        }
        for (int k = 0; k < t.patch_count; ++k)
            if (t.patches[k][0] == i) v = t.patches[k][1];
        text += std::to_string(v >> shift);
    }
    return text;
}

std::string hex_sha256(const std::string& s) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
    std::string out;
    char b[3];
    for (unsigned char c : md) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

TEST(OpusTables, DecimalTextAsTheTableFileWritesIt) {
    const struct {
        double v;
        const char* text;
    } cases[] = {{0.306640625, "0.306640625"},
                 {6.7286966e-05, "6.7286966e-05"},
                 {0.0, "0.0"},
                 {6.4375, "6.4375"},
                 {0.00060551348, "0.00060551348"},
                 {-3.0, "-3.0"},
                 {1e16, "1e+16"}};
    for (const auto& c : cases) EXPECT_EQ(decimal(c.v), c.text);
}

TEST(OpusTables, EveryTableMatchesItsDigest) {
    int checked = 0;
    for (const auto& t : opus::tab::digests) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(hex_sha256(values_text(t)), t.sha256);
        ++checked;
    }
    EXPECT_EQ(checked, 93);
}

TEST(OpusTables, PropertiesTheDecoderReliesOn) {
    using namespace opus::tab;
    EXPECT_EQ(band_edges[0], 0);
    EXPECT_EQ(band_edges[21], 100);
    for (int i = 0; i < 120; ++i) {
        const double a = overlap_window[i], b = overlap_window[119 - i];
        EXPECT_NEAR(a * a + b * b, 1.0, 1e-6);
    }
    // The coarse-energy model is stored in the decoder's scale.
    EXPECT_EQ(coarse_energy_model[0][0][0] & 127, 0);
    EXPECT_EQ(coarse_energy_model[0][0][1] & 63, 0);
    for (uint32_t k = 0; k < 53; ++k) EXPECT_EQ(odd_inverses[k] * (2 * k + 1), 1u);
    // Spreading a fill mask back doubles each of its bits (the table file had 0 and 3 at
    // entries 3 and 7).
    for (int i = 0; i < 16; ++i) {
        int want = 0;
        for (int b = 0; b < 4; ++b)
            if (i >> b & 1) want |= 3 << (2 * b);
        EXPECT_EQ(fill_spread[i], want) << i;
    }
}

} // namespace
