// The filters' shared engines on their own: count_byte against a plain count, the line reader
// over inputs delivered in pieces (and failing), and tail's searches for the last lines.
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/out.h"

namespace {

// Each engine is checked against an answer reached another way: a naive loop, a hand-written list
// of records, or a search already pinned down by its own table. Piece_Stream plays the input; it
// installs its static read in a kt::Stream whose data pointer leads back to it, so it must outlive
// the stream and the reader on top. The tail tests build on each other: one fixes what
// tail_lines_start returns, and the other takes that result as the expected offset for the
// backwards file search.
TEST(CountByte, MatchesAPlainCountForEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::vector<char> data(20000);
    // The modulus of 5 leaves out the literal's closing NUL, so byte 0 never occurs and its
    // expected count below is zero; a newline comes up about twice as often as the other values.
    for (char& c : data) c = "\nab\n\xff"[rng() % 5];
    for (size_t align = 0; align < 16; align++) {
        // 8160 is 255 times 32, the most that 32 one-byte counters can hold between them, so 8159
        // to 8161 straddle that limit and 16321 is one past its double. The furthest byte read is
        // 15 + 19000, inside the 20000 allocated.
        for (size_t len :
             {size_t(0), size_t(1), size_t(31), size_t(32), size_t(33), size_t(64), size_t(8159),
              size_t(8160), size_t(8161), size_t(8192), size_t(16321), size_t(19000)}) {
            const char* p = data.data() + align;
            for (unsigned char v :
                 {(unsigned char)'\n', (unsigned char)'a', (unsigned char)0xff, (unsigned char)0}) {
                uint64_t plain = 0;
                for (size_t i = 0; i < len; i++) plain += (unsigned char)p[i] == v;
                ASSERT_EQ(kt::count_byte(p, len, v), plain) << "len " << len << " align " << align;
            }
        }
    }
    // Every byte the same: the per-lane counters must be folded before they wrap.
    std::vector<char> same(100000, '\n');
    EXPECT_EQ(kt::count_byte(same.data(), same.size(), '\n'), 100000u);
}

// A stream that hands out its bytes in pieces of the given sizes, then ends or fails.
struct Piece_Stream {
    std::string data;
    std::vector<size_t> sizes; // cycled
    int fail_errno = 0;        // after the data: this error instead of the end
    size_t at = 0, k = 0;

    static kt::Io_Result read(kt::Stream& s, char* buf, size_t n) {
        auto* p = static_cast<Piece_Stream*>(s.data);
        // Tested before a size is taken, so each read after the last byte gives the same end or
        // the same error again.
        if (p->at == p->data.size())
            return p->fail_errno ? kt::Io_Result{0, kt::sys_err(p->fail_errno)} : kt::Io_Result{};
        size_t want = p->sizes.empty() ? n : p->sizes[p->k++ % p->sizes.size()];
        // With 11 bytes of data and a size of 5, a reader with enough room gets 5, 5 and then 1.
        want = std::min({want, n, p->data.size() - p->at});
        std::memcpy(buf, p->data.data() + p->at, want);
        p->at += want;
        return {ssize_t(want), kt::no_error};
    }
    kt::Stream stream() {
        kt::Stream s;
        s.read = read;
        s.data = this;
        return s;
    }
};

struct Rec {
    std::string text;
    bool had;
    bool operator==(const Rec&) const = default;
};

// Drains the stream, copying each record out of its view so that the list outlives the reader,
// which is gone on return.
std::vector<Rec> all_records(kt::Tool_Ctx& cx, Piece_Stream& ps, char delim,
                             kt::Error* err = nullptr) {
    kt::Stream s = ps.stream();
    kt::Line_Reader_Scope lr(cx, &s);
    std::vector<Rec> out;
    std::string_view rec;
    bool had;
    while (kt::lr_next(cx, lr.r, delim, &rec, &had)) out.push_back({std::string(rec), had});
    EXPECT_FALSE(kt::lr_next(cx, lr.r, delim, &rec, &had)); // exhausted stays exhausted
    // lr_next returns false for a failure as well as for a plain end; only read_error tells them
    // apart.
    if (err) *err = lr.r.read_error;
    return out;
}

TEST(LineReader, RecordsWholeAndSplitAtEveryOffset) {
    kt::Tool_Ctx cx;
    struct Case {
        std::string in;
        char delim;
        std::vector<Rec> want;
    };
    // Inputs holding a NUL are built with an explicit length, since a plain literal would be cut
    // at the NUL. Only the chosen delimiter splits: a carriage return stays in its record, and so
    // does a newline when the delimiter is NUL.
    const Case cases[] = {
        {"a\nb", '\n', {{"a", true}, {"b", false}}},
        {"a\n\n", '\n', {{"a", true}, {"", true}}},
        {"", '\n', {}},
        {"\n", '\n', {{"", true}}},
        {"x\r\ny", '\n', {{"x\r", true}, {"y", false}}},
        {std::string("x\ny\0z", 5), '\0', {{"x\ny", true}, {"z", false}}},
        {std::string("a\0b\n", 4), '\n', {{std::string("a\0b", 3), true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Running to one past the length gives the empty input its single pass; for "a\nb" the
        // sizes are 1 to 4.
        for (size_t split = 1; split <= c.in.size() + 1; split++) {
            Piece_Stream ps{c.in, {split}};
            kt::Error err;
            EXPECT_EQ(all_records(cx, ps, c.delim, &err), c.want) << "pieces of " << split;
            EXPECT_FALSE(err);
        }
    }
}

TEST(LineReader, LongRecordGrowsTheBufferByDoubling) {
    kt::Tool_Ctx cx;
    std::string big(1 << 20, 'x');
    for (bool final_newline : {false, true}) {
        Piece_Stream ps{big + (final_newline ? "\nz" : ""), {70000}};
        kt::Stream s = ps.stream();
        kt::Line_Reader_Scope lr(cx, &s);
        std::string_view rec;
        bool had;
        ASSERT_TRUE(kt::lr_next(cx, lr.r, '\n', &rec, &had));
        EXPECT_EQ(rec.size(), big.size());
        EXPECT_EQ(had, final_newline);
        EXPECT_GE(lr.r.buf.cap, int64_t(big.size()));
        // The remainder is checked first because the division below would hide it; a single set
        // bit in the quotient then means a power of two.
        EXPECT_EQ(lr.r.buf.cap % kt::Lr_First_Buffer, 0);
        EXPECT_EQ(__builtin_popcountll(uint64_t(lr.r.buf.cap / kt::Lr_First_Buffer)), 1);
    }
}

// Records longer than a piece come out in pieces that join to the record, never cut inside a
// UTF-8 sequence, and the buffer keeps its first size; a record ended by the end of input gets
// its ending piece even when that piece is empty.
TEST(LineReader, LongRecordsComeInPiecesInBoundedMemory) {
    kt::Tool_Ctx cx;
    std::string ab = "x\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"; // 1-, 2-, 3- and 4-byte characters
    std::string long_rec;
    while (long_rec.size() < 3 * size_t(kt::Lr_Piece_Max)) long_rec += ab;
    for (std::string tail : {"\nshort\n", "\nshort", "", "\n"}) {
        SCOPED_TRACE(tail.size());
        for (size_t split : {size_t(1000), size_t(70001)}) {
            Piece_Stream ps{long_rec + tail, {split}};
            kt::Stream s = ps.stream();
            kt::Line_Reader_Scope lr(cx, &s);
            std::vector<Rec> recs;
            std::string cur;
            std::string_view piece;
            bool ended, had;
            while (kt::lr_next_piece(cx, lr.r, '\n', &piece, &ended, &had)) {
                // Each piece ends where a character of the repeating pattern starts.
                size_t at = (cur.size() + piece.size()) % ab.size();
                // Characters of the 10-byte pattern start at offsets 0, 1, 3 and 6. A cut leaving
                // 2, for example, would fall inside the two-byte character.
                if (!ended) { EXPECT_TRUE(at == 0 || at == 1 || at == 3 || at == 6) << at; }
                cur += piece;
                if (ended) {
                    recs.push_back({cur, had});
                    cur.clear();
                }
            }
            EXPECT_EQ(lr.r.buf.cap, kt::Lr_First_Buffer);
            // The long record had a delimiter unless tail is empty. A tail of just "\n" ends it
            // and adds no second record, while "\nshort" adds one with had false.
            std::vector<Rec> want = {{long_rec, !tail.empty()}};
            if (tail.size() > 1) want.push_back({"short", tail.back() == '\n'});
            EXPECT_EQ(recs, want);
        }
    }
}

TEST(LineReader, ReadErrorEndsTheInputAfterWhatWasRead) {
    kt::Tool_Ctx cx;
    // The pieces are "one\nt", "wo\nth" and "r", then EIO, so the unfinished "thr" must still come
    // out, with had false.
    Piece_Stream ps{"one\ntwo\nthr", {5}, EIO};
    kt::Error err;
    auto recs = all_records(cx, ps, '\n', &err);
    EXPECT_EQ(recs, (std::vector<Rec>{{"one", true}, {"two", true}, {"thr", false}}));
    EXPECT_EQ(err, kt::sys_err(EIO));
}

TEST(TailSearch, LastLinesOfABuffer) {
    struct Case {
        std::string buf;
        uint64_t n;
        size_t want;
    };
    // A final newline closes the last line and does not open an empty one, so "a\nb\nc\n" and
    // "a\nb\nc" both give 4 for one line. Zero lines gives the buffer's size, and asking for too
    // many gives 0.
    const Case cases[] = {
        {"a\nb\nc\n", 1, 4}, {"a\nb\nc\n", 2, 2}, {"a\nb\nc\n", 3, 0}, {"a\nb\nc\n", 9, 0},
        {"a\nb\nc", 1, 4},   {"a\nb\nc", 2, 2},   {"", 1, 0},          {"a\nb\n", 0, 4},
        {"\n\n\n", 1, 2},    {"abc", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kt::tail_lines_start(c.buf, c.n, '\n'), c.want) << c.buf << " " << c.n;
}

TEST(TailSearch, LastLinesOfAFileReadBackwardsInSmallPieces) {
    char path[] = "/tmp/kt-tailseek-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text;
    for (int i = 0; i < 200; i++) text += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    kt::Stream s = kt::fd_stream(fd);
    char buf[7]; // smaller than a line: every line crosses pieces
    for (uint64_t n : {0, 1, 2, 10, 199, 200, 500}) {
        for (int64_t lower : {int64_t(0), int64_t(100)}) {
            size_t want = kt::tail_lines_start(text, n, '\n');
            if (int64_t(want) < lower) want = size_t(lower);
            EXPECT_EQ(
                kt::tail_seek_lines(&s, int64_t(text.size()), n, '\n', buf, sizeof buf, lower),
                int64_t(want))
                << n << " " << lower;
        }
    }
    close(fd);
    unlink(path);
}

} // namespace
