// The wire's message buffer, reader and the window's writers, byte for byte.
#include "term/host/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "term/test/helpers.h"

namespace {

// Builds messages and compares them with bytes written out by hand, or reads them back field by
// field. A helper finishes the message and copies it into a string, so the result stays valid when
// the buffer is reused or freed. The comparisons go through hex, which keeps zero bytes visible in
// a failure. Each test frees its own buffer at the end.
std::string bytes_of(term::Wire_Buf& b) {
    std::span<const uint8_t> m = term::wire_finish(b);
    return std::string(reinterpret_cast<const char*>(m.data()), m.size());
}

TEST(Wire, EmptyMessageIsLengthOneAndKind) {
    term::Wire_Buf b;
    term::wire_begin(b, term::Wire_Kind::List_Answer);
    // LENGTH counts the kind byte but not itself, so a message without payload says 1. The last
    // byte, 0x42, is 66, the number of List_Answer.
    EXPECT_EQ(term_test::hex(bytes_of(b)), term_test::hex(std::string("\x01\x00\x00\x00\x42", 5)));
    // Begins again in the same buffer without freeing it; nothing of the first message may remain.
    term::wire_begin(b, term::Wire_Kind::Want_Frame);
    term::wire_bytes(b, "");
    // An empty string still writes its four length bytes, which with the kind byte makes 5.
    EXPECT_EQ(term_test::hex(bytes_of(b)),
              term_test::hex(std::string("\x05\x00\x00\x00\x09\x00\x00\x00\x00", 9)));
    term::wire_buf_free(b);
}

TEST(Wire, WritersClampAndOrderFields) {
    struct Case {
        const char* name;
        void (*write)(term::Wire_Buf&);
        std::string payload; // after LENGTH and KIND
    };
    // In the resize case 0 columns become 1 and 70000 rows become 65535, while -5 pixels become 0,
    // as a pixel size may be 0. The strings are given explicit lengths because they contain zero
    // bytes, which would otherwise end them early.
    const Case cases[] = {
        {"resize clamps sizes and pixels",
         [](term::Wire_Buf& b) { term::put_resize(b, 7, 0, 70000, -5, 70000); },
         std::string("\x07\0\0\0\x01\0\xff\xff\0\0\xff\xff", 12)},
        {"scroll to a negative line count",
         [](term::Wire_Buf& b) { term::put_scroll(b, 2, 2, -3); },
         std::string("\x02\0\0\0\x02\xfd\xff\xff\xff", 9)},
        {"attach clamps", [](term::Wire_Buf& b) { term::put_attach(b, 9, 3, 100000, 0); },
         std::string("\x09\0\0\0\x03\0\0\0\xff\xff\x01\0", 12)},
        {"input", [](term::Wire_Buf& b) { term::put_input(b, 1, true, 5, "ab"); },
         std::string("\x01\0\0\0\x01\x05\0\0\0\0\0\0\0\x02\0\0\0ab", 19)},
        {"hello", [](term::Wire_Buf& b) { term::put_hello(b, 9, 0x01020304, 15); },
         std::string("\x09\0\0\0\x04\x03\x02\x01\x0f", 9)},
    };
    for (const Case& c : cases) {
        term::Wire_Buf b;
        c.write(b);
        std::string all = bytes_of(b);
        // Skips the four bytes of LENGTH and the kind byte.
        EXPECT_EQ(term_test::hex(all.substr(5)), term_test::hex(c.payload)) << c.name;
        // The two low bytes of LENGTH are enough for messages this short. Going through uint8_t
        // keeps a byte above 127 from turning negative.
        EXPECT_EQ((size_t)(uint8_t)all[0] | (size_t)(uint8_t)all[1] << 8, all.size() - 4) << c.name;
        term::wire_buf_free(b);
    }
}

TEST(Wire, CreateCarriesEveryField) {
    term::Create_Request c;
    c.cols = 80;
    c.rows = 24;
    c.cell_w = 9;
    c.cell_h = 70000; // more than the field holds
    c.colors_given = true;
    c.colors[0] = 0x010203;
    c.colors[term::palette_cursor] = 0xABCDEF;
    c.keep = true;
    c.program = "/bin/sh";
    c.args = {"-c", "true"};
    c.dir = "/tmp";
    c.env = {"A=1"};
    c.console = 2;
    term::Wire_Buf b;
    term::put_create(b, 11, c);
    std::span<const uint8_t> m = term::wire_finish(b);
    // The reader points into the buffer's memory, so the buffer may be freed only after the last
    // read.
    term::Wire_Reader r = term::wire_reader(m.data() + 5, m.size() - 5);
    EXPECT_EQ(term::wire_read_u32(r), 11u);
    EXPECT_EQ(term::wire_read_u16(r), 80);
    EXPECT_EQ(term::wire_read_u16(r), 24);
    EXPECT_EQ(term::wire_read_u16(r), 9);
    EXPECT_EQ(term::wire_read_u16(r), 65535);
    // The two zeros are the scroll-back limits in lines and bytes, left at their defaults.
    EXPECT_EQ(term::wire_read_u64(r), 0u);
    EXPECT_EQ(term::wire_read_u64(r), 0u);
    EXPECT_EQ(term::wire_read_u8(r), 1);
    EXPECT_EQ(term::wire_read_bytes(r), "/bin/sh");
    EXPECT_EQ(term::wire_read_u32(r), 2u);
    EXPECT_EQ(term::wire_read_bytes(r), "-c");
    EXPECT_EQ(term::wire_read_bytes(r), "true");
    EXPECT_EQ(term::wire_read_bytes(r), "/tmp");
    EXPECT_EQ(term::wire_read_u32(r), 1u);
    EXPECT_EQ(term::wire_read_bytes(r), "A=1");
    EXPECT_EQ(term::wire_read_u8(r), 2);
    EXPECT_EQ(term::wire_read_u8(r), 1);
    EXPECT_EQ(term::wire_read_u32(r), 0x010203u);
    for (int i = 1; i < term::palette_cursor; i++) EXPECT_EQ(term::wire_read_u32(r), 0u) << i;
    EXPECT_EQ(term::wire_read_u32(r), 0xABCDEFu);
    EXPECT_TRUE(term::wire_ok(r));
    // Nothing may be left over: a field added to the writer but not read here fails at this point.
    EXPECT_EQ(base::reader_left(r), 0u);
    term::wire_buf_free(b);
}

TEST(Wire, ReaderStopsAtTheEnd) {
    const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    term::Wire_Reader r = term::wire_reader(seven, 7);
    // Eight bytes are asked for and seven are there. The read gives 0 and does not move the
    // position.
    EXPECT_EQ(term::wire_read_u64(r), 0u);
    EXPECT_FALSE(term::wire_ok(r));
    EXPECT_EQ(r.pos, 0u);
    EXPECT_EQ(term::wire_read_u8(r), 0); // stays failed
    EXPECT_EQ(term::wire_read_bytes(r), "");

    const uint8_t cut[6] = {5, 0, 0, 0, 'a', 'b'}; // a string longer than what is there
    term::Wire_Reader s = term::wire_reader(cut, 6);
    EXPECT_EQ(term::wire_read_bytes(s), "");
    EXPECT_FALSE(term::wire_ok(s));

    const uint8_t neg[4] = {0xfd, 0xff, 0xff, 0xff};
    term::Wire_Reader t = term::wire_reader(neg, 4);
    // fd ff ff ff is 4294967293 unsigned, which is -3 as a signed 32-bit number.
    EXPECT_EQ(term::wire_read_i32(t), -3);
}

TEST(Wire, EndpointNamesTheWireVersion) {
    // Only the end is compared, since the folder depends on the user. The number is written out,
    // so raising wire_version means changing this line too.
    EXPECT_TRUE(term::host_endpoint().ends_with("/host-w12.sock"));
    EXPECT_EQ(term::host_endpoint("/x/y.sock"), "/x/y.sock");
}

} // namespace
