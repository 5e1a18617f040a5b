// The standard's list tables of media/mp3/lists.h against the published SHA-256 of each (the
// digest of its values written as decimals joined by commas), and the facts the decoder leans
// on: every Huffman table is a complete prefix code, the band rows sum to a granule, the short
// bands of 11025 and 12000 Hz. Covers media/mp3/lists.cpp (scripts/gen-mp3-tables).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/mp3/lists.h"

namespace {

using namespace mp3::lists;

// Row i is checked against entry i of directory, by name as well as by digest, so a new table has
// to go at the same position in both.
struct Digest_Row {
    const char* name;
    const char* sha256;
};

// From the tables' README: the SHA-256 of each table's values.
const Digest_Row digests[] = {
    {"huffman_table_1", "6f39a555562fbf07419c3bd5e1fafde33db078edcd9fd1a36e6e9619ec2e755f"},
    {"huffman_table_2", "d2ada5ed63c6f15f090f884792887fc779f470d5a4491a76b7e21b8ec1114fa3"},
    {"huffman_table_3", "454d9ff0af702c97da16eb9ac55dd637ebbeca967a56f444f1b66d4b971051f5"},
    {"huffman_table_5", "b684cd2936a86aa3e74888f78d80b1c44efd3c96c40618aa3c29d013f264dd85"},
    {"huffman_table_6", "ea072537361b781b5949ca35904036d83637ba140546aeab79a91a4073691d38"},
    {"huffman_table_7", "a4fbf456e7595a4df444649e4988f1aa687bcae29ce859f57ba7464afb509dcf"},
    {"huffman_table_8", "74fac7875c5feab07358257ba73a60e02bce08ed288ba360f613d8bc119cefa9"},
    {"huffman_table_9", "2e9275b35a6f2c8e30936c74ec7d318ddf8d2dbe272ef5def8c50a73a85c25d9"},
    {"huffman_table_10", "1402bc505767ee15a781c60961a7ab7ab62518bceb51c874427ddca0424ba86e"},
    {"huffman_table_11", "2ebb1c931b4fbd985a5cb36c124b0527a7f5a6ae5ad979fda499114b7ba9b8c7"},
    {"huffman_table_12", "1d54ec4e4115026387ad3c16d93e415a0a78719d7080297e0ca511da32c473ff"},
    {"huffman_table_13", "462710d69baca851311c2a8075cbef52997a6fd5aacad45dce88314215cacd65"},
    {"huffman_table_15", "9d50c0a9a4187e38561ddd4a29decd469369f8e39786d511c78c09ce8e851b7f"},
    {"huffman_table_16", "732e6856fad2e6f9a8076260ce935adf63a7f1e5ec59b1a8bac020b5e78e4134"},
    {"huffman_table_24", "ae1db211cf191442531a5c8e250e1aee7f944889a949b82b3ea39a5e793db96c"},
    {"huffman_linbits", "fdad5f7ce4565fc67748e99920cce0465e03806eef386d27367aee61b5d34f3f"},
    {"huffman_table_of", "f2ea347cbfe2cbb415ed03ce6b97b886b7f7de7797debdb399eb5b64aa18deff"},
    {"count1_table_a", "80f6c37b5338fc378b5e8415b97422fc05a739044ec972a44b8b6e0abbbdd6b5"},
    {"count1_table_b", "959ed13db05028ee6abfa91465c07b3b09696003250544bbc5908e430352b8b4"},
    {"sfb_long_widths", "d1b52501cd0ad8ad0d2a44c54663c2621547371c31cf59862f4b496374c5f740"},
    {"sfb_short_widths", "9419e8ec884419a23908cae397254b4be408dcf61091fcfcd44d023fbe47768d"},
    {"pretab", "bbf71e3b1683ca28eb1a46e17f34fb57ae545cd5a0f9212a7e6522f2b237b88b"},
    {"synth_window", "a567a4f187fdd4476f578fcdff2b9a1176850c776accddc8097c99e98efb39d9"},
    {"bitrate_kbps", "0affdbf6c974c44f229d1ce2e8ae86e3eb8646b6597e8a86f9c1bc1518cef071"},
    {"sample_rates", "f30fc31ecddb03a49080a3675b0ee8986c324cce18eeac85eb7e44a4ed1db8a0"},
    {"l2_sblimit", "d50ece72b6cc9d0b971c47b38a913d40f382cf8a5af6121715bbcb61c4cf8f83"},
    {"l2_nbal_a", "8303535c6022b96c28637d9fc43fff57b39fee2d3c36c86dd590563e5c689784"},
    {"l2_quant_class_a", "08db8133072368312ef3b392ed765c09621c18b68362a0eb561317e423c1a4a8"},
    {"l2_nbal_b", "3130b359639025dc043fac683dfe82061a990ec8457b71d3b3f74a7829b6f7b3"},
    {"l2_quant_class_b", "123a1862fdce55df583ce82cabd4ec3ee49d6bda89360bdd0c54bd1f8a6522cb"},
    {"l2_nbal_c", "7de461e8bf739b774b674e615b938b668a06bea8e8532486e23674027f3cadfb"},
    {"l2_quant_class_c", "dc62c248e3f8f0764a2d5b8bf7fba5bb86a0a060605b57446059b45b337ec21b"},
    {"l2_nbal_d", "6234c4c103c3b53b9020b6a0450559786dfe192b934b273af5a6c1e10bd503ec"},
    {"l2_quant_class_d", "d73abe8af37c4598231443be01b96f84dc760fa5a350dd2bdb03371c99abc9c2"},
    {"l2_nbal_lsf", "217ef7feef6c202b0931aa40615a14252897e01f8727b5680d9b751f9a7f82f4"},
    {"l2_quant_class_lsf", "f0a14901c118ae2cc952e22dd3c811db891cbb6889bef8445eff6dadd572f663"},
    {"l2_table_select", "243ea466bc2c9c9d0ac6186b588736a1f02e355dcbd96573cd3bd254c8c0d3fc"},
    {"l2_quant_levels", "c9034be8e60cc1b4401d741dc85523ca3679d5c5161db7b6f213106ff55bdb50"},
    {"l2_quant_grouping", "966b3ebadc3e305706443b5dbff9abd9ce7a9b07d028e63f600545d701ca6d61"},
    {"l2_quant_bits", "50e7cb43302c4af81352b4a354b27afe31f3ba69a1f58f19ea764ef107ffede4"},
    {"l2_quant_c", "77ee570d48af60ce68ae0dae254c3f1cb789766c29d24051440899f3f13cee22"},
    {"l2_quant_d", "e37816494e9087f564cb9707597c5bf9126f8bb1fe7af18ed6ecb16695a9ca56"},
    {"scalefac_compress_slen", "2c6dc853f3267c695e83b59eba86fb76be6622d5f8a3ffe8c7b335fbf5dc3aa1"},
    {"scfsi_band_starts", "df0ee8c5b54273f37d10cbd3c3a0361266ff4e9812a5805c9d359031aa786821"},
    {"lsf_nr_of_sfb", "64e69a457892f5040768a93edee91f1085d03044a6f9708a8663c8b73a33211e"},
    {"alias_c", "b8b22a739fc6af2ed867bb60bcc6a39c55bf3c1ae7e57af18119ef09e75b9cfc"},
};

// A double as the shortest decimal that reads back the same, in the digest's form: exponent
// notation below 1e-4 and from 1e16, else positional with at least one decimal.
std::string shortest(double v) {
    char buf[64];
    // Without a precision argument to_chars gives the fewest digits that read back to the same
    // double, whatever the locale. The 64 bytes are ample: such a text has at most 24 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    const size_t e = s.find('e');
    std::string digits = s.substr(0, e);
    // stoi accepts the sign and the leading zero, so e-05 gives -5.
    const int exp = std::stoi(s.substr(e + 1));
    const bool negative = digits[0] == '-';
    if (negative) digits.erase(0, 1);
    // With the point gone, digits is the bare run of significant digits, and its value has the
    // point after the first one, scaled by exp. The branches below only decide where to put the
    // point back.
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ex[16];
        // The exponent has a sign and at least two digits, as in 6.103515625e-05.
        std::snprintf(ex, sizeof ex, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        out += ex;
    } else if (exp < 0) {
        // For 0.0037 the digits are 37 and exp is -3, so two zeros go between the point and the
        // digits.
        out = "0." + std::string(size_t(-exp - 1), '0') + digits;
    } else {
        // For 100 the digits are just 1 with exp 2, so two zeros are added to reach the units
        // place. The fraction is then empty and gets a single 0, giving 100.0.
        if (digits.size() <= size_t(exp) + 1)
            digits += std::string(size_t(exp) + 1 - digits.size(), '0');
        out = digits.substr(0, size_t(exp) + 1) + ".";
        out += digits.size() > size_t(exp) + 1 ? digits.substr(size_t(exp) + 1) : "0";
    }
    return negative ? "-" + out : out;
}

// The commas and the number format are part of what is hashed, so a change here breaks the digests
// although the tables are the same.
std::string text_of(const List_Entry& e) {
    std::string t;
    for (int i = 0; i < e.count; ++i) {
        if (i) t += ',';
        // kind must name the real element type, because values is cast to it unchecked. The 8-bit
        // types are promoted to int by to_string, so they come out as numbers and not as
        // characters.
        switch (e.kind) {
        case List_U8: t += std::to_string(static_cast<const uint8_t*>(e.values)[i]); break;
        case List_I8: t += std::to_string(static_cast<const int8_t*>(e.values)[i]); break;
        case List_U16: t += std::to_string(static_cast<const uint16_t*>(e.values)[i]); break;
        case List_I16: t += std::to_string(static_cast<const int16_t*>(e.values)[i]); break;
        case List_U32: t += std::to_string(static_cast<const uint32_t*>(e.values)[i]); break;
        case List_I32: t += std::to_string(static_cast<const int32_t*>(e.values)[i]); break;
        case List_F64: t += shortest(static_cast<const double*>(e.values)[i]); break;
        }
    }
    return t;
}

std::string hex_sha256(const std::string& s) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    std::string h;
    char b[3];
    // The loop variable is unsigned so that a byte from 0x80 up is not sign-extended and prints as
    // two digits; b has room for those and the NUL. The lower-case form has to match the digests
    // above.
    for (unsigned char c : d) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

TEST(Mp3Lists, EveryTableHasItsPublishedDigest) {
    // The loop indexes both arrays with the same i, so unequal sizes must stop the test here.
    ASSERT_EQ(std::size(digests), std::size(directory));
    for (size_t i = 0; i < std::size(digests); ++i) {
        SCOPED_TRACE(digests[i].name);
        // Both sides are char pointers, so EXPECT_EQ would compare addresses. In the next check
        // one side is a std::string and the contents are compared.
        EXPECT_STREQ(directory[i].name, digests[i].name);
        EXPECT_EQ(hex_sha256(text_of(directory[i])), digests[i].sha256);
    }
}

// The values reach each branch of shortest. 0.0001220703125 has exponent -4, the last one written
// positionally, while 6.103515625e-05 has -5 and keeps the exponent form; 2.0 needs its added
// zero.
TEST(Mp3Lists, DigestTextOfDecimals) {
    EXPECT_EQ(shortest(0.5), "0.5");
    EXPECT_EQ(shortest(-0.0037), "-0.0037");
    EXPECT_EQ(shortest(6.103515625e-05), "6.103515625e-05");
    EXPECT_EQ(shortest(0.0001220703125), "0.0001220703125");
    EXPECT_EQ(shortest(1.3333333333333333), "1.3333333333333333");
    EXPECT_EQ(shortest(2.0), "2.0");
}

// Kraft's sum of a code with lengths `len` is 1 exactly, and no code word is a prefix of another.
void check_prefix_code(const uint32_t* t, int n) {
    double kraft = 0;
    // t holds pairs, the length at 2 * i and the code word after it. Lengths 1, 2, 3, 3 give 1/2 +
    // 1/4 + 1/8 + 1/8 = 1; a smaller sum would leave bit patterns that decode to nothing. The cast
    // to int comes before the minus, since negating the unsigned length would wrap.
    for (int i = 0; i < n; ++i) kraft += std::ldexp(1.0, -int(t[2 * i]));
    EXPECT_EQ(kraft, 1.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Only a code no longer than the other can be its prefix. Pairs of equal length are
            // kept, so a duplicated code word is caught too.
            if (i == j || t[2 * i] > t[2 * j]) continue;
            // Cuts code j down to the length of code i: 0110 shifted right by 4 - 2 is 01, which
            // would clash with a two-bit code 01.
            EXPECT_NE(t[2 * j + 1] >> (t[2 * j] - t[2 * i]), t[2 * i + 1]) << i << " " << j;
        }
}

TEST(Mp3Lists, HuffmanTablesArePrefixCodes) {
    // side is the number of values each of the two coded numbers can take, so a table has side *
    // side codes: 4 for table 1, 256 for table 13. A wrong side would read a wrong number of
    // pairs.
    const struct {
        const uint32_t* t;
        int side;
    } codes[] = {{huffman_table_1, 2},   {huffman_table_2, 3},   {huffman_table_3, 3},
                 {huffman_table_5, 4},   {huffman_table_6, 4},   {huffman_table_7, 6},
                 {huffman_table_8, 6},   {huffman_table_9, 6},   {huffman_table_10, 8},
                 {huffman_table_11, 8},  {huffman_table_12, 8},  {huffman_table_13, 16},
                 {huffman_table_15, 16}, {huffman_table_16, 16}, {huffman_table_24, 16}};
    for (const auto& c : codes) check_prefix_code(c.t, c.side * c.side);
    // These code four values of 0 or 1 at once, hence 16 entries and no side.
    check_prefix_code(count1_table_a, 16);
    check_prefix_code(count1_table_b, 16);
}

TEST(Mp3Lists, BandRowsFillAGranule) {
    // Each of the nine rows has 22 long and 13 short widths, stored end to end. A short row sums
    // to 192 because three short windows share the 576 lines of a granule.
    for (int r = 0; r < 9; ++r) {
        int l = 0, s = 0;
        for (int b = 0; b < 22; ++b) l += sfb_long_widths[r * 22 + b];
        for (int b = 0; b < 13; ++b) s += sfb_short_widths[r * 13 + b];
        EXPECT_EQ(l, 576) << r;
        EXPECT_EQ(s, 192) << r;
    }
    // 11025 and 12000 Hz take the long widths of 22050 Hz, but their short widths are those of
    // 16000 Hz, not of 22050 Hz.
    const uint16_t short_low[13] = {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18};
    // Rows 6 and 7 are 11025 and 12000 Hz, and row 3 is 22050 Hz. The short widths are compared
    // with literal numbers, so copying the short row of 22050 Hz along with its long one would
    // fail.
    for (int r : {6, 7}) {
        for (int b = 0; b < 22; ++b)
            EXPECT_EQ(sfb_long_widths[r * 22 + b], sfb_long_widths[3 * 22 + b]);
        for (int b = 0; b < 13; ++b) EXPECT_EQ(sfb_short_widths[r * 13 + b], short_low[b]);
    }
}

} // namespace
