// The font bytes reader: fields at and across the data's edges, and the table directory of
// fonts whose header, records or tables are cut short or point outside the data.
#include "base/sfnt.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using base::Font_Bytes;

TEST(Sfnt, FieldsOutsideTheDataReadAsZero) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9a};
    const Font_Bytes d(bytes);
    struct Case {
        int64_t at;
        uint32_t u8, u16, u24, u32;
    } cases[] = {
        {0, 0x12, 0x1234, 0x123456, 0x12345678},
        {1, 0x34, 0x3456, 0x345678, 0x3456789a},
        {2, 0x56, 0x5678, 0x56789a, 0},
        {3, 0x78, 0x789a, 0, 0},
        {4, 0x9a, 0, 0, 0},
        {5, 0, 0, 0, 0},
        {-1, 0, 0, 0, 0},
        {INT64_MAX - 1, 0, 0, 0, 0},
        {INT64_MIN, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(base::font_u8(d, c.at), c.u8);
        EXPECT_EQ(base::font_u16(d, c.at), c.u16);
        EXPECT_EQ(base::font_u24(d, c.at), c.u24);
        EXPECT_EQ(base::font_u32(d, c.at), c.u32);
    }
    EXPECT_EQ(base::font_i16(d, 3), int16_t(0x789a));
    EXPECT_EQ(base::font_i16(d, 4), 0);
    EXPECT_TRUE(base::font_has(d, 5, 0));
    EXPECT_FALSE(base::font_has(d, 0, -1));
    EXPECT_FALSE(base::font_has(d, 6, 0));
    EXPECT_EQ(base::font_tag("OS/2"), 0x4f532f32u);
}

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x >> 16);
    put16(v, x & 0xffff);
}

// A font at `at` (after that many zeros) whose directory lists the tables given.
std::vector<uint8_t> font(int64_t at, const std::vector<base::Sfnt_Record>& tables, int64_t count) {
    std::vector<uint8_t> v(size_t(at), 0);
    put32(v, 0x00010000);
    put16(v, uint32_t(count));
    put16(v, 0), put16(v, 0), put16(v, 0);
    for (const base::Sfnt_Record& t : tables) {
        put32(v, t.tag);
        put32(v, t.checksum);
        put32(v, uint32_t(t.off));
        put32(v, uint32_t(t.len));
    }
    return v;
}

TEST(Sfnt, DirectoryRecordsAndTables) {
    const uint32_t head = base::font_tag("head"), cmap = base::font_tag("cmap"),
                   glyf = base::font_tag("glyf"), name = base::font_tag("name");
    // 12 + 3 * 16 = 60 bytes of directory, then 40 bytes of tables.
    std::vector<uint8_t> d = font(0, {{head, 7, 60, 20}, {cmap, 8, 80, 20}, {glyf, 9, 90, 20}}, 3);
    d.resize(100, 0);

    auto h = base::sfnt_header(d, 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->version, 0x00010000u);
    EXPECT_EQ(h->count, 3);
    EXPECT_EQ(h->records, 3);
    const base::Sfnt_Record r = base::sfnt_record(d, *h, 1);
    EXPECT_EQ(r.tag, cmap);
    EXPECT_EQ(r.checksum, 8u);
    EXPECT_EQ(r.off, 80);
    EXPECT_EQ(r.len, 20);
    struct Find {
        uint32_t tag;
        int64_t off, len;
    } finds[] = {
        {head, 60, 20},
        {cmap, 80, 20}, // ends at the data's end
        {glyf, 0, 0},   // runs 10 bytes past it
        {name, 0, 0},   // not listed
    };
    for (const Find& f : finds) {
        const base::Sfnt_Record got = base::sfnt_find(d, *h, f.tag);
        EXPECT_EQ(got.off, f.off) << f.tag;
        EXPECT_EQ(got.len, f.len) << f.tag;
    }

    // The directory of a font that begins later in the data (a collection's second font).
    std::vector<uint8_t> later = font(40, {{name, 0, 0, 4}}, 1);
    auto h2 = base::sfnt_header(later, 40);
    ASSERT_TRUE(h2);
    EXPECT_EQ(base::sfnt_find(later, *h2, name).len, 4);
    EXPECT_FALSE(base::sfnt_header(later, int64_t(later.size()) - 11));
}

TEST(Sfnt, DirectoriesCutShort) {
    const uint32_t head = base::font_tag("head"), cmap = base::font_tag("cmap");
    const std::vector<uint8_t> whole = font(0, {{head, 0, 0, 1}, {cmap, 0, 0, 1}}, 2);
    struct Case {
        const char* what;
        size_t size;
        int64_t at;
        bool header;
        int64_t records;
    } cases[] = {
        {"whole", whole.size(), 0, true, 2},
        {"the last record one byte short", whole.size() - 1, 0, true, 1},
        {"only the header", 12, 0, true, 0},
        {"the header one byte short", 11, 0, false, 0},
        {"a header before the data", whole.size(), -1, false, 0},
        {"a header past the data", whole.size(), int64_t(whole.size()), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = base::sfnt_header(Font_Bytes(whole.data(), c.size), c.at);
        ASSERT_EQ(bool(h), c.header);
        if (!h) {
            EXPECT_EQ(h.error(), base::Decode_Error::Truncated);
            continue;
        }
        EXPECT_EQ(h->count, 2);
        EXPECT_EQ(h->records, c.records);
        // A record the data does not hold is never found.
        EXPECT_EQ(base::sfnt_find(Font_Bytes(whole.data(), c.size), *h, cmap).len,
                  c.records == 2 ? 1 : 0);
    }
    // A count the data cannot hold: the records that fit, none past them.
    std::vector<uint8_t> many = font(0, {{head, 0, 0, 0}}, 65535);
    auto h = base::sfnt_header(many, 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->count, 65535);
    EXPECT_EQ(h->records, 1);
}

} // namespace
