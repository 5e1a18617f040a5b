// Code-point widths, the grapheme pool and cell text.
#include <gtest/gtest.h>

#include <string>

#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

TEST(Cell, Widths) {
    static const struct {
        uint32_t cp;
        int width;
    } cases[] = {
        {0x0041, 1},  {0x4E00, 2},   {0x0301, 0},  {0x200D, 0},  {0x1F600, 2}, {0x1F3FB, 0},
        {0x00AD, 1},  {0x1160, 0},   {0x20000, 2}, {0x2E5E, 1},  {0x0000, 0},  {0x001F, 0},
        {0x007F, 0},  {0x009F, 0},   {0x00A0, 1},  {0x11FF, 0},  {0xD7B0, 0},  {0xD7FF, 0},
        {0x200C, 0},  {0x200B, 0},   {0x2060, 0},  {0xFEFF, 0},  {0xFE0F, 0},  {0xE0020, 0},
        {0xE0100, 0}, {0x1F1E6, 2},  {0x1F1FF, 2}, {0x1100, 2},  {0x115F, 2},  {0x3040, 1},
        {0x3041, 2},  {0x303F, 1},   {0xA48D, 2},  {0xFAFF, 2},  {0xFF61, 1},  {0x3FFFD, 2},
        {0x3FFFE, 1}, {0x10FFFF, 1}, {0x1F3FF, 0}, {0x1F400, 2}, {0x1F441, 1}, {0x0E31, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
        EXPECT_EQ(codepoint_width(c.cp), c.width);
        EXPECT_EQ(codepoint_width_cached(c.cp), c.width);
        EXPECT_EQ(codepoint_width_cached(c.cp), c.width); // from the cache this time
    }
    EXPECT_EQ(codepoint_width_cached(0x110000), 1);
    EXPECT_EQ(codepoint_width_cached(0x7FFFFFFF), 1);
}

TEST(Cell, Text) {
    Grapheme_Pool pool;
    char buf[8];
    EXPECT_EQ(cell_text_utf8(0, pool, buf, sizeof buf), "");
    EXPECT_EQ(cell_text_utf8('A', pool, buf, sizeof buf), "A");
    EXPECT_EQ(cell_text_utf8(0x4E00, pool, buf, sizeof buf), "\xe4\xb8\x80");
    EXPECT_EQ(cell_text_utf8(0xD800, pool, buf, sizeof buf), "\xef\xbf\xbd");
    EXPECT_EQ(cell_text_utf8(0x110000, pool, buf, sizeof buf), "\xef\xbf\xbd");
    EXPECT_EQ(cell_text_utf8(0x1F600, pool, buf, 3), ""); // does not fit
    uint32_t index;
    ASSERT_TRUE(grapheme_intern(pool, "e\xcc\x81", 3, &index));
    int32_t v = pool_cell_value(index);
    EXPECT_EQ(cell_text_utf8(v, pool, buf, sizeof buf), "e\xcc\x81");
    EXPECT_EQ(cell_base_codepoint(v, pool), 0x65u);
    EXPECT_EQ(cell_text_utf8(pool_cell_value(70000), pool, buf, sizeof buf), "");
    EXPECT_EQ(cell_base_codepoint(pool_cell_value(70000), pool), 0x20u);
    EXPECT_EQ(cell_base_codepoint(pool_cell_value(5000), pool), 0x20u); // page never made
    EXPECT_EQ(cell_base_codepoint(0, pool), 0u);
    EXPECT_EQ(cell_base_codepoint(0x1F600, pool), 0x1F600u);
}

TEST(Cell, BaseCodepointOfSlots) {
    static const struct {
        std::string bytes;
        uint32_t want;
    } cases[] = {
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d", 0x1F468},
        {"\xe4\xb8\x80\xcc\x81", 0x4E00},
        {"\xc3\xa9\xcc\x81", 0xE9},
        {"\x80\x80", 0xFFFD},
        {"\xf0\x9f", 0xFFFD},
        {"", 0x20},
    };
    Grapheme_Pool pool;
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        uint32_t index;
        ASSERT_TRUE(grapheme_intern(pool, c.bytes.data(), c.bytes.size(), &index));
        EXPECT_EQ(cell_base_codepoint(pool_cell_value(index), pool), c.want);
    }
}

TEST(Cell, PoolSharesAndCutsAndFills) {
    Grapheme_Pool pool;
    uint32_t a, b;
    ASSERT_TRUE(grapheme_intern(pool, "ab", 2, &a));
    ASSERT_TRUE(grapheme_intern(pool, "ab", 2, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(pool.count, 1u);
    std::string long_key(40, 'x');
    ASSERT_TRUE(grapheme_intern(pool, long_key.data(), long_key.size(), &a));
    EXPECT_EQ(grapheme_slot(pool, a)[0], 31);
    ASSERT_TRUE(grapheme_intern(pool, long_key.data(), 31, &b));
    EXPECT_EQ(a, b); // the cut key is the same key
    for (uint32_t i = pool.count; i < pool_max; ++i) {
        char key[8] = {'k', (char)(i & 0xFF), (char)(i >> 8), 0};
        ASSERT_TRUE(grapheme_intern(pool, key, 3, &a));
        ASSERT_EQ(a, i);
    }
    EXPECT_FALSE(grapheme_intern(pool, "new", 3, &a));
    EXPECT_EQ(a, 0u);
    ASSERT_TRUE(grapheme_intern(pool, "ab", 2, &a)); // existing clusters still found
    EXPECT_EQ(a, 0u);
    grapheme_pool_free(pool);
    EXPECT_EQ(pool.count, 0u);
    EXPECT_EQ(grapheme_slot(pool, 0), nullptr);
}
