// The bounded byte reader: reads in both byte orders, sub-readers, and failures that stick.
#include "base/reader.h"

#include <gtest/gtest.h>

namespace {

// Nine bytes, one more than the widest read takes, and all different, so a swapped byte order or a
// wrong start changes the value.
const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(ByteReader, ReadsInTheOrderAsked) {
    static const struct {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, and widening each value
        // to uint64_t lets one table hold reads of every width. They dereference unchecked, which
        // holds because each row reads from the start of nine bytes.
        uint64_t (*read)(base::Byte_Reader&);
        uint64_t value;
        size_t pos;
    } cases[] = {
        {"u8", [](base::Byte_Reader& r) { return uint64_t(*base::read_u8(r)); }, 0x01, 1},
        {"be16", [](base::Byte_Reader& r) { return uint64_t(*base::read_be16(r)); }, 0x0102, 2},
        {"be24", [](base::Byte_Reader& r) { return uint64_t(*base::read_be24(r)); }, 0x010203, 3},
        {"be32", [](base::Byte_Reader& r) { return uint64_t(*base::read_be32(r)); }, 0x01020304, 4},
        {"be64", [](base::Byte_Reader& r) { return *base::read_be64(r); }, 0x0102030405060708, 8},
        {"le16", [](base::Byte_Reader& r) { return uint64_t(*base::read_le16(r)); }, 0x0201, 2},
        {"le24", [](base::Byte_Reader& r) { return uint64_t(*base::read_le24(r)); }, 0x030201, 3},
        {"le32", [](base::Byte_Reader& r) { return uint64_t(*base::read_le32(r)); }, 0x04030201, 4},
        {"le64", [](base::Byte_Reader& r) { return *base::read_le64(r); }, 0x0807060504030201, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader for each row, so pos afterwards equals the width of that one read.
        base::Byte_Reader r = base::byte_reader(std::span(bytes));
        EXPECT_EQ(c.read(r), c.value);
        EXPECT_EQ(r.pos, c.pos);
        EXPECT_FALSE(r.failed);
    }
}

TEST(ByteReader, ShortDataFailsAndTheFailureSticks) {
    base::Byte_Reader r = base::byte_reader(std::span(bytes, 3));
    EXPECT_EQ(*base::read_be16(r), 0x0102);
    auto v = base::read_be32(r); // two bytes short
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), base::Decode_Error::Truncated);
    EXPECT_EQ(r.pos, 2u); // nothing taken
    // A read that would fit on its own fails too: the reader stays failed.
    EXPECT_FALSE(base::read_u8(r));
    // The failure is also visible without another read: the status is an error, and a failed
    // reader does not count as done.
    EXPECT_FALSE(base::reader_status(r));
    EXPECT_FALSE(base::reader_done(r));
    // The first reason stays.
    EXPECT_EQ(base::reader_fail(r, base::Decode_Error::Too_Large).error,
              base::Decode_Error::Truncated);
}

// With pos at 4 of 9 bytes, five are left, so 6 is the smallest length that must fail. The huge
// ones catch a check that adds first: 4 + SIZE_MAX wraps to 3 and 4 + (SIZE_MAX - 2) to 1, both
// below 9.
TEST(ByteReader, LengthsNearTheLimitsOfSizeT) {
    base::Byte_Reader r = base::byte_reader(std::span(bytes));
    ASSERT_TRUE(base::read_skip(r, 4));
    for (size_t n : {SIZE_MAX, SIZE_MAX - 2, size_t(6)}) {
        // Failures stick, so each call gets its own copy of r; otherwise the second and third
        // would fail whatever their length.
        base::Byte_Reader t = r;
        SCOPED_TRACE(n);
        EXPECT_FALSE(base::read_bytes(t, n));
        t = r;
        EXPECT_FALSE(base::read_sub(t, n));
        t = r;
        EXPECT_FALSE(base::read_skip(t, n));
    }
    EXPECT_FALSE(base::read_seek(r, 10));
    base::Byte_Reader t = base::byte_reader(std::span(bytes));
    // Position 9 is just past the last byte: a valid place to seek to, and the one where the
    // reader is done.
    EXPECT_TRUE(base::read_seek(t, 9));
    EXPECT_TRUE(base::reader_done(t));
}

TEST(ByteReader, SubReadersAndTextStayInsideTheirBytes) {
    // The length 7 is given because the text starts with a NUL, which would end a C string at
    // once. The literal is split so that the a, b and c are not read as more hex digits of \x03.
    base::Byte_Reader r = base::byte_reader(std::string_view("\x00\x03"
                                                             "abcXY",
                                                             7));
    uint16_t n = *base::read_be16(r);
    // Taking the sub-reader moves r past its three bytes, so r goes on at X, and a later failure
    // in the sub-reader does not reach r.
    auto sub = base::read_sub(r, n);
    ASSERT_TRUE(sub);
    EXPECT_EQ(*base::read_text(*sub, 3), "abc");
    EXPECT_TRUE(base::reader_done(*sub));
    EXPECT_FALSE(base::read_u8(*sub)); // past the sub-reader's end, though "X" follows
    EXPECT_EQ(*base::read_text(r, 2), "XY");
    EXPECT_TRUE(base::reader_done(r));
    // A caller's own check fails the reader with its reason.
    base::Byte_Reader c = base::byte_reader(std::span(bytes));
    // What reader_fail returns converts to a Result of another value type, so a decoding function
    // can return it directly.
    base::Result<int, base::Decode_Error> refused =
        base::reader_fail(c, base::Decode_Error::Too_Large);
    EXPECT_EQ(refused.error(), base::Decode_Error::Too_Large);
    EXPECT_EQ(base::reader_status(c).error(), base::Decode_Error::Too_Large);
}

} // namespace
