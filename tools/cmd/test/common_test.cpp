// Counts with size suffixes, the UTF-8 locale test, decimal texts, version order, whole reads.
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/test/capture.h"

namespace {

// A bare suffix counts as one unit, and a unit too large for 64 bits saturates even after a zero
// count, as "0Z" shows. Saturation is not an error: "16E" is 16 * 2^60 = 2^64, one past the
// largest value, so it gives UINT64_MAX with bad still false.
TEST(SizeSuffix, Table) {
    struct Case {
        std::string in;
        uint64_t value;
        bool bad;
    };
    const Case cases[] = {
        {"10", 10, false},
        {"  +10", 10, false},
        {"1K", 1024, false},
        {"1KiB", 1024, false},
        {"1k", 1024, false},
        {"1KB", 1000, false},
        {"1kB", 1000, false},
        {"1b", 512, false},
        {"K", 1024, false},
        {"2M", 2u << 20, false},
        {"1G", 1u << 30, false},
        {"1E", uint64_t(1) << 60, false},
        {"1EB", 1000000000000000000u, false},
        {"16E", UINT64_MAX, false},
        {"0Z", UINT64_MAX, false},
        {"1Q", UINT64_MAX, false},
        {"99999999999999999999", UINT64_MAX, false},
        {"1X", 0, true},
        {"", 0, true},
        {"   ", 0, true},
        {"-5", 0, true},
        {"1KiBx", 0, true},
        {"1iB", 0, true},
        {"0", 0, false},
        {"+", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        kt::Size_Value v = kt::parse_size_suffix(c.in);
        EXPECT_EQ(v.bad, c.bad);
        // The value is compared only for accepted texts, so the zeros in the bad rows promise
        // nothing about what a refused text leaves there.
        if (!c.bad) { EXPECT_EQ(v.value, c.value); }
    }
}

// LC_ALL wins over LANG, but an empty LC_ALL counts as unset and lets LANG decide. With none of
// these variables set the answer is false.
TEST(Locale, Utf8) {
    struct Case {
        std::vector<std::string> env;
        bool utf8;
    };
    const Case cases[] = {
        {{"LANG=en_US.UTF-8"}, true},
        {{"LC_ALL=C", "LANG=en_US.UTF-8"}, false},
        {{"LC_ALL=", "LANG=en_US.UTF-8"}, true},
        {{"LC_CTYPE=C.utf8"}, true},
        {{"LC_ALL=POSIX"}, false},
        {{"LANG=de_DE.ISO-8859-1"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        kt_test::Capture cap(c.env);
        kt::Tool_Ctx& cx = cap.cx;
        EXPECT_EQ(kt::locale_is_utf8(cx), c.utf8) << (c.env.empty() ? "" : c.env[0]);
    }
}

TEST(Numbers, DecimalTexts) {
    EXPECT_EQ(kt::uint_str(0), "0");
    EXPECT_EQ(kt::uint_str(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(kt::int_str(-1), "-1");
    // INT64_MIN has no positive counterpart in int64_t, so a conversion that simply negates its
    // argument would overflow here.
    EXPECT_EQ(kt::int_str(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(kt::int_str(42), "42");
}

TEST(VersionOrder, Table) {
    struct Case {
        std::string a, b;
        int cmp;
    };
    // The results must be exactly -1, 0 or 1, since they are compared for equality and not by
    // sign. Zero does not mean identical texts: "a1" and "a01" tie because leading zeros carry no
    // weight.
    const Case cases[] = {
        {"a2", "a10", -1},
        {"a10", "a2", 1},
        {"a", "a", 0},
        {".bashrc", "a", -1},
        {"a", ".bashrc", 1},
        {".", "..", -1},
        {"..", ".a", -1},
        {".", ".a", -1},
        {"foo.tar.gz", "foo-1.tar.gz", -1},
        {"foo-1.10.tar.gz", "foo-1.9.tar.gz", 1},
        {"a~", "a", -1},
        {"a1", "a01", 0},
        {"file.txt", "file2.txt", -1},
        {"v1.2.3", "v1.2.10", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(kt::filevercmp(c.a, c.b), c.cmp);
    }
    struct Prefix {
        std::string name;
        size_t len;
    };
    // The length is what remains once trailing suffixes are cut. A part starting with a digit is
    // no suffix, so "a.1" keeps all 3 bytes, while "x.a1.b~" loses both parts and keeps 1. In
    // "a.b-c.d" only ".d" goes, as the hyphen stops the cut.
    const Prefix prefixes[] = {
        {"foo.tar.gz", 3}, {".bashrc", 7}, {"a.1", 3}, {"x.a1.b~", 1},
        {"name.", 5},      {"a.b-c.d", 5}, {"", 0},
    };
    for (const Prefix& p : prefixes) EXPECT_EQ(kt::file_prefix_len(p.name), p.len) << p.name;
}

TEST(ReadWhole, GrowsAndReportsErrors) {
    kt_test::Capture cap;
    kt::Tool_Ctx& cx = cap.cx;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // This is more than a Linux pipe holds by default, so the writer needs its own thread: writing
    // it all before reading would block forever. The single 'x' makes shifted data show up in the
    // comparison.
    std::string data(300000, 'q');
    data[123456] = 'x';
    std::thread w([&] {
        size_t done = 0;
        while (done < data.size())
            done += size_t(write(p[1], data.data() + done, data.size() - done));
        // Closing the write end gives the reader its end of input; without it read_whole would
        // keep waiting.
        close(p[1]);
    });
    kt::Stream s = kt::fd_stream(p[0]);
    auto r = kt::read_whole(cx, &s, base::Allocator{});
    w.join();
    close(p[0]);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, data);
    // The caller owns the returned bytes and gives them back to the same default allocator, with
    // their size.
    base::mem_free({}, const_cast<char*>(r->data()), r->size());

    int e[2];
    ASSERT_EQ(pipe(e), 0);
    // With no writer left, the first read returns 0 at once, which must count as success with an
    // empty text.
    close(e[1]);
    kt::Stream empty = kt::fd_stream(e[0]);
    auto r2 = kt::read_whole(cx, &empty, base::Allocator{});
    ASSERT_TRUE(r2.has_value());
    EXPECT_EQ(r2->size(), 0u);
    base::mem_free({}, const_cast<char*>(r2->data()), r2->size());
    close(e[0]);

    // A stream that gives some bytes and then fails: the error and nothing else.
    struct Failing {
        int calls = 0;
    } state;
    kt::Stream bad;
    bad.data = &state;
    // The lambda captures nothing, so its call count travels through the stream's data pointer.
    bad.read = [](kt::Stream& s, char* buf, size_t) -> kt::Io_Result {
        auto* f = static_cast<Failing*>(s.data);
        if (f->calls++ == 0) {
            buf[0] = 'a';
            return {1, kt::no_error};
        }
        return {0, kt::sys_err(EIO)};
    };
    auto r3 = kt::read_whole(cx, &bad, base::Allocator{});
    ASSERT_FALSE(r3.has_value());
    EXPECT_EQ(r3.error(), kt::sys_err(EIO));

    kt::Stream none;
    auto r4 = kt::read_whole(cx, &none, base::Allocator{});
    ASSERT_FALSE(r4.has_value());
    EXPECT_EQ(kt::err_text(r4.error()), "Invalid argument");
}

} // namespace
