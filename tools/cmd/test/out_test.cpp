// Output buffering, failure messages, unwinding and error texts.
#include <cerrno>
#include <gtest/gtest.h>

#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/test/capture.h"

namespace {

using kt::Out_Buf_Size;
using kt_test::Capture;

// One log entry is one stream write, and entries of the error stream are passed over, so the
// result gives the number, order and sizes of the writes to standard output.
std::vector<size_t> out_sizes(const kt_test::Recorder& rec) {
    std::vector<size_t> v;
    for (const auto& [w, b] : rec.log)
        if (w == 'o') v.push_back(b.size());
    return v;
}

// Each case is checked twice. The writes made before the flush show when the buffer gives way, and
// the byte total after it shows that nothing left in the buffer was lost.
TEST(Out, BufferFlushesOnlyWhenAChunkDoesNotFit) {
    struct Case {
        const char* name;
        std::vector<size_t> chunks;
        std::vector<size_t> writes_before_flush; // stream writes made while writing the chunks
    };
    // A chunk that just fills the empty buffer stays there, so a full buffer alone causes no
    // write. With 10 bytes pending, a chunk of Out_Buf_Size does not fit: the 10 go out first, to
    // keep the order, then the chunk by itself. Of two chunks of Out_Buf_Size - 1, the first goes
    // out and the second waits for the flush.
    const Case cases[] = {
        {"exactly the buffer", {Out_Buf_Size}, {}},
        {"one byte more goes straight out", {Out_Buf_Size + 1}, {Out_Buf_Size + 1}},
        {"two chunks that do not fit together",
         {Out_Buf_Size - 1, Out_Buf_Size - 1},
         {Out_Buf_Size - 1}},
        {"buffered bytes, then a whole buffer", {10, Out_Buf_Size}, {10, Out_Buf_Size}},
        {"small chunks stay", {100, 200, 300}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap;
        kt::Tool_Ctx& cx = cap.cx;
        size_t total = 0;
        for (size_t n : c.chunks) {
            kt::out_bytes(cx, std::string(n, 'x'));
            total += n;
        }
        EXPECT_EQ(out_sizes(cap.rec), c.writes_before_flush);
        kt::out_flush(cx);
        size_t seen = 0;
        for (size_t n : out_sizes(cap.rec)) seen += n;
        EXPECT_EQ(seen, total);
    }
}

TEST(Out, ByteByByteMatchesBytes) {
    Capture cap;
    kt::Tool_Ctx& cx = cap.cx;
    std::string text;
    // The text is 100 bytes longer than the buffer, so one full write comes before the flush and
    // 100 bytes wait for it. The repeating alphabet makes a dropped or swapped byte show in the
    // comparison.
    for (size_t i = 0; i < Out_Buf_Size + 100; i++) text.push_back(char('a' + i % 26));
    for (char c : text) kt::out_byte(cx, c);
    EXPECT_EQ(out_sizes(cap.rec), std::vector<size_t>{Out_Buf_Size});
    kt::out_flush(cx);
    EXPECT_EQ(cap.rec.out(), text);
}

TEST(Out, FailureMessagesComeAfterBufferedOutput) {
    Capture cap({}, "sort");
    kt::Tool_Ctx& cx = cap.cx;
    kt::out_bytes(cx, "before\n");
    // Both failure calls must push out what is buffered before they write, or "before" would land
    // after the messages. fail_usage logs two entries, its message and the hint, which makes four
    // with the output and the first message.
    kt::fail(cx, "x");
    kt::fail_usage(cx, "bad %s", "thing");
    ASSERT_EQ(cap.rec.log.size(), 4u);
    EXPECT_EQ(cap.rec.log[0], std::make_pair('o', std::string("before\n")));
    EXPECT_EQ(cap.rec.log[1], std::make_pair('e', std::string("sort: x\n")));
    EXPECT_EQ(cap.rec.log[2], std::make_pair('e', std::string("sort: bad thing\n")));
    EXPECT_EQ(cap.rec.log[3],
              std::make_pair('e', std::string("Try 'sort --help' for more information.\n")));
}

TEST(Out, LongFailureMessageIsWhole) {
    Capture cap({}, "cmd");
    kt::Tool_Ctx& cx = cap.cx;
    // The 5,000-byte name must arrive uncut, and the whole line as a single write to the error
    // stream.
    std::string name(5000, 'n');
    kt::fail(cx, "cannot open %s", name.c_str());
    EXPECT_EQ(cap.rec.err(), "cmd: cannot open " + name + "\n");
    EXPECT_EQ(cap.rec.log.size(), 1u);
}

TEST(Out, FailedStandardOutputIsReportedOnce) {
    struct Case {
        int fail_errno;
        int status_in, status_out;
        const char* message;
        int write_error_status = 1; // the command's trouble status
    };
    // After a failed write the final status is the larger of the incoming one and
    // write_error_status: 0 with 1 gives 1, 2 with 1 stays 2, 1 with 2 gives 2, and 3 with 2 stays
    // 3. Rows with errno 0 have no failure, so their status passes through and no message appears.
    const Case cases[] = {
        {ENOSPC, 0, 1, "cmd: write error: No space left on device\n"},
        {ENOSPC, 2, 2, "cmd: write error: No space left on device\n"},
        {EIO, 0, 1, "cmd: write error: Input/output error\n"},
        {0, 0, 0, ""},
        {ENOSPC, 1, 2, "cmd: write error: No space left on device\n", 2},
        {ENOSPC, 3, 3, "cmd: write error: No space left on device\n", 2},
        {0, 1, 1, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fail_errno << " " << c.status_in);
        Capture cap({}, "cmd");
        kt::Tool_Ctx& cx = cap.cx;
        cx.write_error_status = c.write_error_status;
        cap.rec.fail_errno = c.fail_errno;
        kt::out_bytes(cx, "data");
        kt::out_flush(cx);
        kt::out_bytes(cx, "more"); // dropped after the failure
        // The first call reports the failure and uses it up, so the second returns the incoming
        // status as it is.
        EXPECT_EQ(kt::end_of_command(cx, c.status_in), c.status_out);
        EXPECT_EQ(cap.rec.err(), c.message);
        EXPECT_EQ(kt::end_of_command(cx, c.status_in), c.status_in); // reported once
    }
}

TEST(Out, AbandonedJobDropsOutputAndMessages) {
    Capture cap({}, "cmd");
    kt::Tool_Ctx& cx = cap.cx;
    // Set before the first write, so the buffered bytes, both messages and the explicit flush must
    // all leave the log empty.
    cap.job.abandoned = true;
    kt::out_bytes(cx, "lost");
    kt::fail(cx, "lost too");
    kt::fail_usage(cx, "and this");
    kt::out_flush(cx);
    EXPECT_TRUE(cap.rec.log.empty());
}

TEST(Out, HelpAndVersionTexts) {
    Capture cap({}, "true");
    kt::Tool_Ctx& cx = cap.cx;
    kt::print_help(cx, "Usage: true");
    kt::print_version(cx);
    // With a second argument "--help" is no request for help: the call returns false, and its text
    // "h" must be missing from the output compared below.
    EXPECT_EQ(kt::help_or_version(cx, std::vector<std::string_view>{"--help", "x"}, "h"), false);
    kt::out_flush(cx);
    EXPECT_EQ(cap.rec.out(), "Usage: true\n\nPart of KivoTerm: https://kivoterm.org/\n"
                             "true (KivoTerm) 1.0.1\nhttps://kivoterm.org/\nBuilt with untagged\n");
}

// Adds one through its pointer when destroyed, which lets the test see that locals of an unwound
// frame were cleaned up.
struct Counted {
    int* count;
    ~Counted() { ++*count; }
};

TEST(Unwind, ReachesItsOwnPointThroughNestedRunsAndRunsDestructors) {
    Capture cap;
    kt::Tool_Ctx& cx = cap.cx;
    // The lambdas capture nothing, so what they share with the test is static. The count is set
    // back on a line of its own because a static keeps its value if the test runs again in one
    // process.
    static int destroyed;
    destroyed = 0;
    static kt::Unwind_Point outer, inner;
    bool inner_unwound = false;
    static bool* inner_flag;
    inner_flag = &inner_unwound;
    // try_run gives true when its own point was unwound to and false when the function returned
    // normally.
    bool outer_unwound = kt::try_run(
        cx, outer,
        [](kt::Tool_Ctx& cx, void*) {
            Counted a{&destroyed};
            *inner_flag = kt::try_run(
                cx, inner,
                [](kt::Tool_Ctx& cx, void*) {
                    Counted b{&destroyed};
                    kt::unwind(outer); // past the inner point
                },
                nullptr);
            // Reached only if the inner run stopped an unwind that was aimed at the outer point.
            ADD_FAILURE() << "the inner run returned";
        },
        nullptr);
    EXPECT_TRUE(outer_unwound);
    // Still false because the unwind skips the assignment from the inner try_run, not because that
    // call returned false.
    EXPECT_FALSE(inner_unwound);
    EXPECT_EQ(destroyed, 2);
    // The inner point was passed over, not returned through, yet it must be inactive too, and the
    // context must no longer refer to either point.
    EXPECT_FALSE(outer.active);
    EXPECT_FALSE(inner.active);
    EXPECT_EQ(cx.unwind_point, nullptr);

    kt::Unwind_Point plain;
    EXPECT_FALSE(kt::try_run(
        cx, plain, [](kt::Tool_Ctx& cx, void*) {}, nullptr));
}

TEST(ErrText, Table) {
    struct Case {
        kt::Error e;
        const char* text;
        bool not_found;
    };
    // Different kinds of error share one text where they mean the same: Not_Exist and ENOENT read
    // alike and both count as not found. no_error gives an empty text.
    const Case cases[] = {
        {kt::gen_err(kt::General_Error::Not_Exist), "No such file or directory", true},
        {kt::sys_err(ENOENT), "No such file or directory", true},
        {kt::sys_err(EACCES), "Permission denied", false},
        {kt::stream_err(kt::Stream_Error::Permission_Denied), "Permission denied", false},
        {kt::gen_err(kt::General_Error::Exists), "File exists", false},
        {kt::gen_err(kt::General_Error::Broken_Pipe), "Broken pipe", false},
        {kt::gen_err(kt::General_Error::Invalid_Path), "Invalid argument", false},
        {kt::gen_err(kt::General_Error::Invalid_Dir), "Not a directory", false},
        {kt::gen_err(kt::General_Error::Timeout), "i/o timeout", false},
        {kt::stream_err(kt::Stream_Error::No_Progress),
         "multiple read calls return no data or error", false},
        {kt::stream_err(kt::Stream_Error::Unknown), "unknown error", false},
        {kt::alloc_err(kt::Alloc_Error::Out_Of_Memory), "out of memory", false},
        {kt::sys_err(ENOSPC), "No space left on device", false},
        {kt::no_error, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kt::err_text(c.e), c.text);
        EXPECT_EQ(kt::is_not_found(c.e), c.not_found);
    }
}

} // namespace
