// Byte sources: the same table of reads on the memory, file and reader kinds (at the size, at a
// negative offset, straddling the end, wider than the window); the window bypass; a memory
// source copies and counts only the bytes it has; a reader's release runs once; ID3v2 headers.
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "media/audio/source.h"
#include "media/test/media_test.h"

namespace {

using media_test::Fake_Reader;

// i * 7 alone repeats every 256 bytes; the i / 251 term shifts it, so a read off by 256 shows up.
// Index 0 holds 0, while index 256 gives 1792 + 1, which is 1 in the low byte.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

struct Temp_File {
    std::string path;
    explicit Temp_File(const std::string& bytes) {
        char tmpl[] = "/tmp/source_test.XXXXXX";
        // mkstemp writes the final name into tmpl, which is why it is a mutable array and path is
        // copied only afterwards.
        int fd = mkstemp(tmpl);
        path = tmpl;
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }
    ~Temp_File() { unlink(path.c_str()); }
};

// A little more than three windows (3 * 65536 = 196608), so the table can ask for reads wider than
// one window and still inside the bytes.
constexpr int64_t size = 200000;

struct Read_Row {
    const char* what;
    int64_t offset, count, want;
};
// The rows run in order on one source, so for a file each row meets the window that the earlier
// rows left behind.
const Read_Row read_rows[] = {
    {"start", 0, 100, 100},
    {"at the size", size, 10, 0},
    {"past the size", size + 5, 10, 0},
    {"negative offset", -1, 10, 0},
    {"count 0", 10, 0, 0},
    {"negative count", 10, -4, 0},
    {"straddling the end", size - 30, 100, 30},
    {"last byte", size - 1, 1, 1},
    {"exactly the window", 1000, 65536, 65536},
    {"wider than the window", 3, 100000, 100000},
    {"the whole", 0, size * 2, size},
};

void check_reads(audio::Source& s, const std::string& bytes) {
    for (const Read_Row& r : read_rows) {
        SCOPED_TRACE(r.what);
        // The filler shows which bytes were written. The max keeps a count of -4 from turning into
        // a huge size_t.
        std::string out(size_t(std::max<int64_t>(r.count, 0)), '\xEE');
        int64_t got = audio::reader_read_at(s, r.offset, out.data(), r.count);
        ASSERT_EQ(got, r.want);
        // Rows that expect 0 bytes include offsets of -1 and past the end, where substr would
        // throw.
        if (got > 0) {
            EXPECT_EQ(out.substr(0, size_t(got)), bytes.substr(size_t(r.offset), size_t(got)));
        }
        // For 100 bytes asked 30 before the end, out[30] must still hold the filler. A negative
        // count is never above got, so the empty buffer is not indexed.
        if (r.count > got) { EXPECT_EQ(out[size_t(got)], '\xEE') << "wrote past the count"; }
    }
}

TEST(Source, ReadsOfEveryKind) {
    std::string bytes = pattern(size);
    {
        SCOPED_TRACE("memory");
        audio::Source s = audio::source_from_memory(bytes.data(), size);
        check_reads(s, bytes);
        audio::source_destroy(s);
    }
    {
        SCOPED_TRACE("file");
        Temp_File f(bytes);
        audio::Source s;
        ASSERT_EQ(audio::source_from_stream(f.path.c_str(), base::heap_allocator(), &s),
                  audio::Error::None);
        EXPECT_EQ(s.size, size);
        check_reads(s, bytes);
        audio::source_destroy(s);
    }
    // The same table must give the same results however the fake reader is set to hand out its
    // bytes.
    for (int64_t step : {0, 7, 65536}) {
        SCOPED_TRACE("reader, step " + std::to_string(step));
        Fake_Reader fr;
        fr.bytes = bytes;
        fr.step = step;
        audio::Source s = fr.source();
        // Making the source does not call the size callback; the first read does.
        EXPECT_EQ(s.size, -1);
        check_reads(s, bytes);
        EXPECT_EQ(s.size, size);
        // One call serves the whole table, since the answer is kept in s.size.
        EXPECT_EQ(fr.size_calls, 1);
        audio::source_destroy(s);
        EXPECT_EQ(fr.releases, 1);
    }
}

// A memory source whose size says more than its data holds copies only what is there and says
// how much, so no caller takes unwritten bytes for data.
TEST(Source, MemoryCopiesOnlyWhatItHolds) {
    std::string bytes = pattern(100);
    audio::Source s = audio::source_from_memory(bytes.data(), 100);
    // Set by hand to disagree with data_len, which source_from_memory itself keeps equal.
    s.size = 1000;
    char out[64];
    // The size allows all 64 bytes (1000 - 80 = 920 left), but the data has only 100 - 80 = 20.
    EXPECT_EQ(audio::reader_read_at(s, 80, out, 64), 20);
    EXPECT_EQ(std::string(out, 20), bytes.substr(80));
    // Offsets 100 and 500 pass the check against size and are stopped by the one against data_len.
    EXPECT_EQ(audio::reader_read_at(s, 100, out, 64), 0);
    EXPECT_EQ(audio::reader_read_at(s, 500, out, 64), 0);
}

TEST(Source, WideReadsBypassTheWindow) {
    std::string bytes = pattern(size);
    Temp_File f(bytes);
    audio::Source s;
    ASSERT_EQ(audio::source_from_stream(f.path.c_str(), base::heap_allocator(), &s),
              audio::Error::None);
    char small[16];
    // A small read fills a full window from its own offset, here file bytes 100 to 65635.
    ASSERT_EQ(audio::reader_read_at(s, 100, small, 16), 16);
    EXPECT_EQ(s.window_start, 100);
    EXPECT_EQ(s.window_len, 65536);
    // Exactly the window's size is the smallest read that bypasses it; one byte less would move
    // the window to 120000.
    std::string wide(65536, '\0');
    ASSERT_EQ(audio::reader_read_at(s, 120000, wide.data(), 65536), 65536);
    EXPECT_EQ(s.window_start, 100);
    EXPECT_EQ(s.window_len, 65536);
    // Change the file under the window: a small read inside it still comes from memory.
    int fd = open(f.path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "ZZZZ", 4, 200), 4);
    close(fd);
    ASSERT_EQ(audio::reader_read_at(s, 200, small, 4), 4);
    // The pattern holds 120 at offset 200 and 'Z' is 90, so old and new bytes cannot be confused.
    EXPECT_EQ(std::string(small, 4), bytes.substr(200, 4));
    // Outside it, the window moves and the new bytes are read.
    ASSERT_EQ(audio::reader_read_at(s, 99, small, 4), 4);
    // One byte before the old window is a miss. The refill covers 99 to 65634, so the next read at
    // 200 is served from the fresh window.
    EXPECT_EQ(s.window_start, 99);
    ASSERT_EQ(audio::reader_read_at(s, 200, small, 4), 4);
    EXPECT_EQ(std::string(small, 4), "ZZZZ");
    audio::source_destroy(s);
}

TEST(Source, FileErrors) {
    audio::Source s;
    // A stale value, to show that *out is cleared even when the open fails.
    s.size = 5;
    EXPECT_EQ(audio::source_from_stream("/nonexistent/sound.wav", base::heap_allocator(), &s),
              audio::Error::Io);
    EXPECT_EQ(s.kind, audio::Source_Kind::Empty);
    EXPECT_EQ(s.size, 0);
}

TEST(Source, ReaderSizeFailureReadsNothing) {
    Fake_Reader fr;
    fr.bytes = "abcdef";
    fr.fail_size = true;
    audio::Source s = fr.source();
    char out[4];
    EXPECT_EQ(audio::reader_read_at(s, 0, out, 4), 0);
    // The failure is not remembered: with the size still -1, a later read would ask the reader
    // again.
    EXPECT_EQ(s.size, -1);
    // Without a size no range can be checked, so read_at must not be called at all.
    EXPECT_EQ(fr.reads, 0);
    audio::source_destroy(s);
}

TEST(Source, ReaderFailureStopsTheLoop) {
    Fake_Reader fr;
    fr.bytes = pattern(100);
    fr.step = 10;
    fr.fail_after = 3;
    audio::Source s = fr.source();
    char out[100];
    // Three reads of 10 bytes succeed and the fourth fails: the 30 bytes are kept, and no fifth
    // call is made.
    EXPECT_EQ(audio::reader_read_at(s, 0, out, 100), 30);
    EXPECT_EQ(fr.reads, 4);
    audio::source_destroy(s);
}

// Runs both orders of destruction, because either owner may turn out to be the last.
TEST(Source, SharedReaderReleasesOnce) {
    for (bool first_goes_first : {true, false}) {
        SCOPED_TRACE(first_goes_first ? "original first" : "copy first");
        Fake_Reader fr;
        fr.bytes = "0123456789";
        audio::Source a = fr.source();
        // Learnt before sharing, so that b starts with the size 10 and not -1.
        ASSERT_TRUE(audio::source_learn_size(a));
        audio::Source b = audio::source_share(a);
        EXPECT_EQ(b.size, 10);
        EXPECT_EQ(a.reader->refs.load(), 2);
        // Both arms are lvalues, so the chosen record itself is destroyed and reset, not a
        // temporary copy.
        audio::source_destroy(first_goes_first ? a : b);
        EXPECT_EQ(fr.releases, 0);
        char out[3];
        audio::Source& left = first_goes_first ? b : a;
        // The survivor must still be able to read after the other owner has gone.
        EXPECT_EQ(audio::reader_read_at(left, 4, out, 3), 3);
        audio::source_destroy(left);
        EXPECT_EQ(fr.releases, 1);
    }
}

TEST(Source, ZeroedSourceIsEmpty) {
    audio::Source s;
    char out[4];
    EXPECT_EQ(audio::reader_read_at(s, 0, out, 4), 0);
    audio::source_destroy(s); // does nothing
    audio::Source copy = audio::source_share(s);
    EXPECT_EQ(copy.kind, audio::Source_Kind::Empty);
}

TEST(Source, Id3v2Headers) {
    static const struct {
        const char* what;
        // Built with an explicit length, since the zero bytes in a header would end a plain C
        // string early.
        std::string bytes;
        int64_t offset;
        bool valid;
        // body is the header's claim and total what the source can hold: 7F 7F gives 127 * 128 +
        // 127 = 16383, but with only 10 bytes present total is 10.
        int64_t body, total;
    } rows[] = {
        {"v3", std::string("ID3\x03\x00\x00\x00\x00\x02\x01", 10) + std::string(300, 'x'), 0, true,
         257, 267},
        {"v4 with footer",
         std::string("ID3\x04\x00\x10\x00\x00\x00\x05", 10) + std::string(30, 'x'), 0, true, 5, 25},
        {"v3 flag 0x10 has no footer",
         std::string("ID3\x03\x00\x10\x00\x00\x00\x05", 10) + std::string(30, 'x'), 0, true, 5, 15},
        {"clipped to the source", std::string("ID3\x03\x00\x00\x00\x00\x7F\x7F", 10), 0, true,
         16383, 10},
        {"at an offset", std::string("xxID3\x02\x00\x00\x00\x00\x00\x01", 12), 2, true, 1, 10},
        {"version 5", std::string("ID3\x05\x00\x00\x00\x00\x00\x01", 10), 0, false, 0, 0},
        {"version 1", std::string("ID3\x01\x00\x00\x00\x00\x00\x01", 10), 0, false, 0, 0},
        {"revision 0xFF", std::string("ID3\x03\xFF\x00\x00\x00\x00\x01", 10), 0, false, 0, 0},
        {"size byte with bit 7", std::string("ID3\x03\x00\x00\x00\x80\x00\x01", 10), 0, false, 0,
         0},
        {"nine bytes", std::string("ID3\x03\x00\x00\x00\x00\x00", 9), 0, false, 0, 0},
        {"not ID3", std::string("ID4\x03\x00\x00\x00\x00\x00\x01", 10), 0, false, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The source borrows the row's bytes and owns nothing, so it needs no destroy.
        audio::Source s = audio::source_from_memory(r.bytes.data(), int64_t(r.bytes.size()));
        audio::Id3v2_Header h;
        // Rows with an invalid header expect 0, which holds only if *out is cleared before the
        // checks.
        h.total = 99;
        EXPECT_EQ(audio::id3v2_header_at(s, r.offset, &h), r.valid);
        EXPECT_EQ(h.body_size, r.body);
        EXPECT_EQ(h.total, r.total);
    }
}

TEST(Source, BigEndianField) {
    std::string b("\x12\x34\x56\x78\x9A", 5);
    audio::Source s = audio::source_from_memory(b.data(), 5);
    uint32_t v = 1;
    EXPECT_EQ(audio::read_be32_at(s, 0, &v), 4);
    EXPECT_EQ(v, 0x12345678u);
    // Only 3 of the 5 bytes lie at or after offset 2. The partial value is thrown away and v goes
    // from 0x12345678 to 0.
    EXPECT_EQ(audio::read_be32_at(s, 2, &v), 3);
    EXPECT_EQ(v, 0u);
}

TEST(Source, ReadWholeChecksTheClaimFirst) {
    Fake_Reader fr;
    fr.bytes = pattern(1000);
    audio::Source s = fr.source();
    audio::Bytes b;
    // Only 100 bytes follow offset 900, so a claim of 1 << 30 fails against the size before an
    // allocation of that length is tried.
    EXPECT_FALSE(audio::read_whole(s, 900, 1 << 30, base::heap_allocator(), &b));
    EXPECT_EQ(fr.reads, 0) << "a claim past the end is refused before reading";
    // A claim that ends exactly at the size is accepted.
    EXPECT_TRUE(audio::read_whole(s, 900, 100, base::heap_allocator(), &b));
    EXPECT_EQ(b.view(), fr.bytes.substr(900));
    audio::free_bytes(b, base::heap_allocator());
    audio::source_destroy(s);
}

} // namespace
