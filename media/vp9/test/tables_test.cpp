// The generated constant tables: each table's values, written as comma-separated decimals,
// have the SHA-256 that the shared table file's README gives for them, and the probability
// image the decoder starts every context from is laid out as its record.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "media/vp9/internal.h"
#include "media/vp9/tables.h"

namespace vp9 {
namespace {

std::string sha256_hex(const std::string& text) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

int64_t value_at(const tables::Table_Entry& t, int64_t i) {
    if (t.element_size == 1)
        return t.is_signed ? int64_t(static_cast<const int8_t*>(t.values)[i])
                           : int64_t(static_cast<const uint8_t*>(t.values)[i]);
    return t.is_signed ? int64_t(static_cast<const int16_t*>(t.values)[i])
                       : int64_t(static_cast<const uint16_t*>(t.values)[i]);
}

TEST(Tables, EveryTableHasItsPublishedHash) {
    EXPECT_EQ(sizeof tables::all / sizeof tables::all[0], 94u);
    for (const tables::Table_Entry& t : tables::all) {
        SCOPED_TRACE(t.name);
        std::string text;
        for (int64_t i = 0; i < t.count; ++i) {
            if (i) text += ',';
            text += std::to_string(value_at(t, i));
        }
        EXPECT_EQ(sha256_hex(text), t.sha256);
    }
}

TEST(Tables, DefaultProbabilitiesFillTheirRecord) {
    Vp9_Probs p;
    default_probs(p);
    EXPECT_EQ(std::memcmp(p.coef_probs, tables::default_coef_probs, sizeof p.coef_probs), 0);
    EXPECT_EQ(
        std::memcmp(p.partition_probs, tables::default_partition_probs, sizeof p.partition_probs),
        0);
    EXPECT_EQ(std::memcmp(p.mv_hp_prob, tables::default_mv_hp_prob, sizeof p.mv_hp_prob), 0);
    EXPECT_EQ(p.skip_prob[0], tables::default_skip_prob[0]);
}

} // namespace
} // namespace vp9
