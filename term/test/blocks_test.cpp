// Shell integration: OSC 133 marks and the typed command line become shell state, command
// events and command blocks; outputs and command lines read back; limits, erasing, clearing,
// resizing and jumping between blocks.
#include <gtest/gtest.h>

#include "term/blocks.h"
#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

namespace {

std::string mark(std::string_view m) { return "\033]133;" + std::string(m) + "\a"; }

// One prompt "$ ", a typed command, its output and the end with an exit code.
std::string command(std::string_view cmd, std::string_view output, std::string_view end) {
    return mark("A") + "$ " + mark("B") + std::string(cmd) + "\r\n" + mark("C") +
           std::string(output) + mark(end);
}

} // namespace

TEST(Blocks, MarksMakeBlocksAndEvents) {
    auto t = make_term(40, 10, 100);
    t->shell.capture_output = true;
    feed(*t, command("echo hi", "hi\r\n", "D;0"));
    ASSERT_EQ(t->shell.blocks.size(), 1u);
    const Command_Block& b = t->shell.blocks[0];
    EXPECT_EQ(b.prompt_line, 0);
    EXPECT_EQ(b.input_line, 0);
    EXPECT_EQ(b.input_col, 2);
    EXPECT_EQ(b.output_line, 1);
    EXPECT_EQ(b.end_line, 2); // the output ended with a line break
    EXPECT_EQ(b.exit_code, 0);
    EXPECT_EQ(b.command, "echo hi");
    EXPECT_GT(b.started_ns, 0);
    EXPECT_GE(b.ended_ns, b.started_ns);
    ASSERT_EQ(t->shell.cmd_events.size(), 2u);
    EXPECT_FALSE(t->shell.cmd_events[0].finished);
    EXPECT_EQ(t->shell.cmd_events[0].command, "echo hi");
    EXPECT_TRUE(t->shell.cmd_events[1].finished);
    EXPECT_EQ(t->shell.cmd_events[1].exit_code, 0);
    EXPECT_EQ(t->shell.cmd_events[1].output, "hi");
    EXPECT_EQ(t->shell.last_exit, 0);
    EXPECT_FALSE(t->shell.output_pending);

    // Output that does not end with a line break: the block ends on the next line.
    feed(*t, command("printf x", "x", "D;1"));
    EXPECT_EQ(t->shell.blocks[1].end_line, t->cursor.y + 1);
    EXPECT_EQ(t->shell.cmd_events.back().output, "x");
}

TEST(Blocks, ExitCodes) {
    static const struct {
        const char* end;
        int64_t code;
    } cases[] = {
        {"D", -1},    {"D;", -1},  {"D;x", -1},          {"D;0;x", 0},
        {"D;-3", -3}, {"D;+7", 7}, {"D;2147483648", -1}, {"D;12 ", -1},
    };
    for (const auto& c : cases) {
        auto t = make_term(20, 5, 10);
        feed(*t, command("c", "", c.end));
        ASSERT_EQ(t->shell.blocks.size(), 1u) << c.end;
        EXPECT_EQ(t->shell.blocks[0].exit_code, c.code) << c.end;
        EXPECT_EQ(t->shell.cmd_events.back().exit_code, c.code) << c.end;
        EXPECT_EQ(t->shell.last_exit, c.code) << c.end;
    }
}

TEST(Blocks, Sequences) {
    static const struct {
        std::string input;
        size_t blocks;
        std::string first_command;
        int64_t last_prompt, last_output, last_end;
    } cases[] = {
        // A prompt drawn twice leaves one block, the second.
        {mark("A") + "$ " + mark("B") + "\r\n" + mark("A") + "$ " + mark("B") + "ls\r\n" +
             mark("C") + mark("D;0"),
         1, "ls", 1, 2, 2},
        // C without A still makes a block whose prompt is the line of C.
        {"\r\n\r\n" + mark("C") + "out\r\n" + mark("D;0"), 1, "", 2, 2, 3},
        // The next A ends a running block without an exit code.
        {mark("A") + mark("B") + "sleep\r\n" + mark("C") + "\r\n" + mark("A"), 2, "sleep", 2, -1,
         -1},
        // B without a waiting block and D without a running one are ignored.
        {mark("B") + mark("D;3"), 0, "", 0, 0, 0},
        // The reported command line replaces the one read from the screen; B clears it.
        {mark("A") + mark("B") + "\033]6973;cmd;" + base64("  two  words ") + "\aseen\r\n" +
             mark("C"),
         1, "  two  words ", 0, 1, -1},
        {mark("A") + "\033]6973;cmd;" + base64("given") + "\a" + mark("B") + "typed\r\n" +
             mark("C"),
         1, "typed", 0, 1, -1},
        {mark("A") + mark("B") + "\033]6973;cmd;" + base64("x") + "\a\033]6973;cmd;@@\atyped\r\n" +
             mark("C"),
         1, "typed", 0, 1, -1},
        // A command line soft-wrapped over two rows reads whole.
        {mark("A") + "$ " + mark("B") + "0123456789abcdefghij0123\r\n" + mark("C"), 1,
         "0123456789abcdefghij0123", 0, 2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.input));
        auto t = make_term(20, 8, 100);
        feed(*t, c.input);
        ASSERT_EQ(t->shell.blocks.size(), c.blocks);
        if (c.blocks == 0) continue;
        const Command_Block& b = t->shell.blocks.back();
        const Command_Block& first = t->shell.blocks.front();
        EXPECT_EQ(first.command, c.first_command);
        EXPECT_EQ(b.prompt_line, c.last_prompt);
        EXPECT_EQ(b.output_line, c.last_output);
        EXPECT_EQ(b.end_line, c.last_end);
    }
}

TEST(Blocks, FirstBlockOfARunningCommandEndsAtTheNextPrompt) {
    auto t = make_term(20, 8, 100);
    feed(*t, mark("A") + mark("B") + "sleep\r\n" + mark("C") + "\r\n" + mark("A"));
    ASSERT_EQ(t->shell.blocks.size(), 2u);
    EXPECT_EQ(t->shell.blocks[0].end_line, 2);
    EXPECT_EQ(t->shell.blocks[0].exit_code, -1);
    EXPECT_GT(t->shell.blocks[0].ended_ns, 0);
}

TEST(Blocks, CommandOutputLimits) {
    // 128 columns: a first line of 128 characters and 511 of 127 make 65,536 bytes of text.
    std::string lines = std::string(128, 'a') + "\r\n";
    for (int i = 0; i < 511; ++i) lines += std::string(127, 'x') + "\r\n";
    auto t = make_term(128, 24, 1000);
    t->shell.capture_output = true;
    feed(*t, command("big", "first\r\n" + lines, "D;0"));
    std::string out = t->shell.cmd_events.back().output;
    EXPECT_EQ(out.size(), 65536u);
    EXPECT_EQ(out.substr(0, 3), "aaa");
    // One two-byte character more: the cut moves forward to the next character start.
    feed(*t, command("big", "first\r\n\xc3\xa9" + lines.substr(1), "D;0"));
    out = t->shell.cmd_events.back().output;
    EXPECT_EQ(out.size(), 65535u);
    EXPECT_EQ(out.substr(0, 3), "aaa");
    // Output on the alternate screen, or with capture off, is not collected; a C on the
    // alternate screen makes no block.
    feed(*t, "\033[?1049h" + command("vi", "text\r\n", "D;0") + "\033[?1049l");
    EXPECT_EQ(t->shell.cmd_events.back().output, "");
    EXPECT_EQ(t->shell.blocks.size(), 2u);
    t->shell.capture_output = false;
    feed(*t, command("echo", "text\r\n", "D;0"));
    EXPECT_EQ(t->shell.cmd_events.back().output, "");
}

TEST(Blocks, FullScreenCommands) {
    // A block is full-screen when its command took the alternate screen while it ran; taking
    // it before the command starts or after it ended does not count.
    static const struct {
        const char* what;
        std::string feed;
        bool full;
    } cases[] = {
        {"a program on the alternate screen",
         mark("A") + "$ " + mark("B") + "vi\r\n" + mark("C") + "\033[?1049htext\033[?1049l" +
             mark("D;0"),
         true},
        {"the older switch without a saved cursor",
         mark("A") + "$ " + mark("B") + "less\r\n" + mark("C") + "\033[?47hx\033[?47l" +
             mark("D;0"),
         true},
        {"output on the main screen", command("echo hi", "hi\r\n", "D;0"), false},
        {"the alternate screen taken before the command starts",
         mark("A") + "$ \033[?1049h\033[?1049l" + mark("B") + "ls\r\n" + mark("C") + "a\r\n" +
             mark("D;0"),
         false},
        {"the alternate screen taken after the command ended",
         command("true", "", "D;0") + "\033[?1049h\033[?1049l", false},
    };
    for (const auto& c : cases) {
        auto t = make_term(40, 10, 100);
        feed(*t, c.feed);
        ASSERT_FALSE(t->shell.blocks.empty()) << c.what;
        EXPECT_EQ(t->shell.blocks[0].full_screen, c.full) << c.what;
    }
}

TEST(Blocks, EventAndBlockLimits) {
    auto t = make_term(20, 4, 10);
    for (int i = 0; i < 257; ++i)
        feed(*t, "\033]6973;cmd;" + base64("c" + std::to_string(i)) + "\a" + mark("C"));
    ASSERT_EQ(t->shell.cmd_events.size(), 256u);
    EXPECT_EQ(t->shell.cmd_events.front().command, "c1");
    // Outputs above 4 MiB in all are dropped oldest first; their events stay.
    t->shell.cmd_events.clear();
    for (int i = 0; i < 70; ++i) {
        Cmd_Event ev;
        ev.finished = true;
        ev.output.assign(65536, (char)('a' + i % 26));
        cmd_event_push(*t, std::move(ev));
    }
    ASSERT_EQ(t->shell.cmd_events.size(), 70u);
    int64_t sum = 0;
    for (const Cmd_Event& e : t->shell.cmd_events) sum += (int64_t)e.output.size();
    EXPECT_EQ(sum, 64 * 65536);
    EXPECT_EQ(t->shell.cmd_events[5].output, "");
    EXPECT_EQ(t->shell.cmd_events[6].output.size(), 65536u);

    // 4096 blocks whose commands ran: the next A leaves 2049; only C marks never pass 4096.
    auto u = make_term(20, 4, 10);
    std::string ran;
    for (int i = 0; i < 4096; ++i) ran += mark("C");
    feed(*u, ran);
    EXPECT_EQ(u->shell.blocks.size(), 4096u);
    feed(*u, mark("A"));
    EXPECT_EQ(u->shell.blocks.size(), 2049u);
    auto v = make_term(20, 4, 10);
    feed(*v, ran + mark("C"));
    EXPECT_EQ(v->shell.blocks.size(), 2049u);
}

TEST(Blocks, ErasingClearingAndResizing) {
    auto t = make_term(10, 4, 100);
    // Two blocks scroll into the scroll-back, one stays on screen.
    for (int i = 0; i < 3; ++i) feed(*t, command("c", "o\r\n", "D;0"));
    ASSERT_EQ(t->shell.blocks.size(), 3u);
    EXPECT_EQ(t->scrollback.next_line, 3);
    // A selective erase keeps them; erasing the screen drops the one whose prompt is there.
    feed(*t, "\033[?2J");
    EXPECT_EQ(t->shell.blocks.size(), 3u);
    feed(*t, "\033[2J");
    EXPECT_EQ(t->shell.blocks.size(), 2u);
    uint64_t gen = t->shell.blocks_gen;
    feed(*t, "\033[3J");
    EXPECT_EQ(t->shell.blocks.size(), 0u);
    EXPECT_GT(t->shell.blocks_gen, gen);

    // A resize re-wraps the text and the block's lines follow it.
    auto u = make_term(10, 6, 100);
    feed(*u, "0123456789abcde\r\n" + command("ls", "out\r\n", "D;0"));
    ASSERT_EQ(u->shell.blocks.size(), 1u);
    EXPECT_EQ(u->shell.blocks[0].prompt_line, 2);
    ASSERT_TRUE(terminal_resize(*u, 20, 6, 0, 0, nullptr, 0));
    EXPECT_EQ(u->shell.blocks[0].prompt_line, 1);
    EXPECT_EQ(u->shell.blocks[0].output_line, 2);
    EXPECT_EQ(u->shell.blocks[0].end_line, 3);

    // Blocks that have wholly left the scroll-back are dropped.
    auto v = make_term(10, 2, 2);
    for (int i = 0; i < 3; ++i) feed(*v, command("c", "o\r\n", "D;0"));
    size_t before = v->shell.blocks.size();
    blocks_drop_old(*v);
    EXPECT_LT(v->shell.blocks.size(), before);
    for (const Command_Block& b : v->shell.blocks)
        EXPECT_GE(b.end_line - 1, v->scrollback.first_line);
}

TEST(Blocks, Jumps) {
    struct Calls {
        int64_t offset = -1;
        int frames = 0;
    };
    static const struct {
        int dir;
        int64_t top, offset;
        int64_t want_offset;
        bool moved;
    } cases[] = {
        {-1, 100, 0, 10, true},  // to the prompt at 90
        {-1, 90, 10, 50, true},  // to 50
        {-1, 10, 90, 90, false}, // nothing above: stays
        {+1, 50, 50, 10, true},  // to 90
        {+1, 95, 5, 0, true},    // nothing below: back to the live screen
        {-1, 500, 0, 100, true}, // clamped to the scroll-back
    };
    for (const auto& c : cases) {
        Block_View v;
        v.has_session = true;
        v.top_line = c.top;
        v.offset = c.offset;
        v.scrollback_len = 100;
        for (int64_t line : {10, 50, 90}) {
            Command_Block b;
            b.prompt_line = line;
            v.blocks.push_back(b);
        }
        v.scroll_state[3] = 7;
        Calls calls;
        v.user = &calls;
        v.scroll_to = [](void* u, int64_t off) { static_cast<Calls*>(u)->offset = off; };
        v.frame_request = [](void* u) { static_cast<Calls*>(u)->frames++; };
        blocks_jump(v, c.dir, 1234);
        SCOPED_TRACE(testing::Message() << c.dir << " " << c.top);
        EXPECT_EQ(v.offset, c.want_offset);
        EXPECT_EQ(v.scroll_state[3], 0);
        EXPECT_EQ(calls.frames, c.moved ? 1 : 0);
        EXPECT_EQ(v.jump_ns, c.moved ? 1234 : 0);
        if (c.moved) { EXPECT_EQ(calls.offset, c.want_offset); }
    }
    Block_View none;
    none.offset = 3;
    blocks_jump(none, -1, 1);
    EXPECT_EQ(none.offset, 3);
}

TEST(Blocks, CopyIsIndependent) {
    std::vector<Command_Block> src(2), dst(5);
    src[1].command = "make";
    blocks_copy(dst, src);
    src[1].command = "changed";
    ASSERT_EQ(dst.size(), 2u);
    EXPECT_EQ(dst[1].command, "make");
}

// Only a shell's C starts a command: a report under 6973 other than "cmd;" and "entered"
// changes nothing, and an echoed line ends no prompt.
TEST(Blocks, OtherReportsStartNothing) {
    auto t = make_term(20, 8, 100);
    feed(*t, mark("A") + "$ " + mark("B") + "\033]6973;enter\a" + "ls\r\nout\r\n");
    EXPECT_TRUE(t->shell.cmd_events.empty());
    EXPECT_TRUE(t->shell.input_open);
    ASSERT_EQ(t->shell.blocks.size(), 1u);
    EXPECT_EQ(t->shell.blocks[0].output_line, -1);
    feed(*t, mark("C"));
    ASSERT_EQ(t->shell.cmd_events.size(), 1u);
    EXPECT_EQ(t->shell.cmd_events[0].command, "ls\nout");
}

// A line that bash reports entered (its PS0) starts its block there, also when the shell's C
// comes only after the output (a line whose first command is a subshell runs no hook before
// it): the output and the command line are those of the line entered.
TEST(Blocks, LinesReportedEntered) {
    const std::string prompt = mark("A") + "$ " + mark("B");
    const std::string entered = "\033]6973;entered\a";
    const std::string given = "\033]6973;cmd;KGVjaG8geCk=\a"; // "(echo x)"
    const struct {
        const char* name;
        std::string bytes;
        const char* command;
        const char* output;
    } cases[] = {
        {"C after the output",
         prompt + "(echo x)\r\n" + entered + "x\r\n" + given + mark("C") + mark("D;0"), "(echo x)",
         "x"},
        {"C before the output",
         prompt + "(echo x)\r\n" + entered + given + mark("C") + "x\r\n" + mark("D;0"), "(echo x)",
         "x"},
        // Without the command line reported, it is read off the rows before the entered one.
        {"no command line",
         prompt + "(echo x)\r\n" + entered + "x\r\ny\r\n" + mark("C") + mark("D;0"), "(echo x)",
         "x\ny"},
        // A report while no line is typed at a prompt counts for nothing.
        {"no prompt", entered + "x\r\n" + prompt + "ls\r\n" + mark("C") + "out\r\n" + mark("D;0"),
         "ls", "out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make_term(20, 8, 100);
        t->shell.capture_output = true;
        feed(*t, c.bytes);
        ASSERT_EQ(t->shell.cmd_events.size(), 2u);
        EXPECT_EQ(t->shell.cmd_events[0].command, c.command);
        EXPECT_EQ(t->shell.cmd_events[1].output, c.output);
        const Command_Block& b = t->shell.blocks.back();
        EXPECT_EQ(b.command, c.command);
        EXPECT_EQ(b.output_line, b.input_line + 1);
        EXPECT_EQ(b.exit_code, 0);
        EXPECT_FALSE(t->shell.entered);
    }
}
