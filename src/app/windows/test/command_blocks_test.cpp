// The command-block commands: which block they act on and its output's lines, and, on a split
// whose shell sent its prompt marks, copying an output or a command line, typing it again,
// comparing two outputs in a diff split, and the messages when there is nothing to compare.
#include "src/app/windows/command_blocks.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/app/input/input.h"
#include "src/app/port/split_state.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/ops.h"
#include "term/session/session.h"
#include "test/support/scratch.h"

namespace {

using app::Command;
using term::Command_Block;

Command_Block block(int64_t prompt, int64_t output, int64_t end) {
    Command_Block b;
    b.prompt_line = prompt;
    b.input_line = prompt;
    b.output_line = output;
    b.end_line = end;
    return b;
}

TEST(Command_Blocks, CurrentBlockAndItsOutput) {
    // Three commands: lines 0-4, 5-9 and 10-12 (the last one running, the cursor on line 12),
    // and a prompt at 13 where nothing was typed yet.
    const std::vector<Command_Block> three = {block(0, 1, 5), block(5, 6, 10), block(10, 11, -1)};
    std::vector<Command_Block> four = three;
    four[2].end_line = 13;
    four.push_back(block(13, -1, -1));
    const std::vector<Command_Block> none;
    // Output and end on the same line make an empty range, unlike the -1 of a command that hasn't
    // started printing.
    const std::vector<Command_Block> silent = {block(0, 1, 1)};
    struct Case {
        const char* what;
        // Points at the vectors above, which have to stay alive as long as the table is used.
        const std::vector<Command_Block>* blocks;
        int64_t top, offset;
        int64_t current, first, last; // first > last: no output
    };
    const Case cases[] = {
        {"no blocks", &none, 0, 0, -1, 1, 0},
        {"live: the newest with output, running to the cursor's line", &three, 0, 0, 2, 11, 11},
        {"live, a newer one being typed", &four, 0, 0, 2, 11, 12},
        {"scrolled back into the second's output", &four, 7, 6, 1, 6, 9},
        {"scrolled back to the first's prompt", &four, 0, 13, 0, 1, 4},
        {"a command that printed nothing", &silent, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app::Block_Scene v;
        v.blocks = c.blocks;
        v.top_line = c.top;
        v.offset = c.offset;
        v.cursor_line = 12;
        v.cols = 20;
        EXPECT_EQ(app::block_current(v), c.current);
        int64_t first = 0, last = 0;
        // For the case without blocks this passes -1, which has to give no range. The two lines
        // are compared only when there is a range, and both belong to the output.
        bool has = app::block_output_range(v, c.current, &first, &last);
        EXPECT_EQ(has, c.first <= c.last);
        if (has) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        }
    }
    // Line ends become plain newlines and the blank line at the end is dropped, leaving exactly
    // one newline. Empty text gets one as well.
    EXPECT_EQ(app::plain_text("a\r\nb\r\n\r\n"), "a\nb\n");
    EXPECT_EQ(app::plain_text(""), "\n");
}

// One split whose shell ran "echo one" and "seq 2" and waits at its next prompt; what it is
// sent is queued, never written.
struct Marked_Split : kivo_test::One_Window {
    // Declared before the environment scopes because they take its path: members are built in this
    // order and destroyed in reverse, so the folder outlives the variables naming it.
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope test{"KIVO_TEST", "1"}, home{"KIVOTERM_HOME", dir.path.c_str()},
        tmp{"TMPDIR", dir.path.c_str()};
    term::Session* s = nullptr;
    // Feeds the given bytes straight to the terminal's parser, as if a shell had printed them, and
    // only then hands the session to the focused split. The grid of 20 by 10 holds all the outputs
    // used here without scrolling.
    explicit Marked_Split(const char* output) {
        term::Session_Config c;
        c.bare = true;
        c.cols = 20;
        c.rows = 10;
        s = term::session_start(c).session;
        EXPECT_NE(s, nullptr);
        term::parse(*s, output);
        s->config.bare = false;
        w->focused->session.store(s);
    }
    // Takes the session out of every split before closing it, so no split keeps a pointer to a
    // closed one. Going through all the splits also covers the one that a comparison opens.
    ~Marked_Split() {
        for (app::Pane* p : app.wins.panes)
            if (term::Session* own = p->session.exchange(nullptr)) {
                own->config.bare = true;
                term::session_close(own, true);
            }
    }
    void run(Command c) { app::command_run(app, *w, c); }
    // The focused split is looked up anew for each tick, so once a comparison moves the focus, the
    // remaining ticks go to the new split.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) app::block_ops_tick(app, *w->focused);
    }
    // Empties the queue while holding its lock, so a second call returns only what was queued
    // since the first.
    std::string queued() {
        std::lock_guard hold(s->queue_lock);
        return std::exchange(s->queue, std::string());
    }
};

// The OSC 133 marks are A for the prompt, B for the start of the typed command, C for the start of
// its output and D for its end with the exit status. The last prompt has no C, so the newest block
// has no output and the commands act on "seq 2".
constexpr char two_commands[] =
    "\033]133;A\a$ \033]133;B\aecho one\r\n\033]133;C\aone\r\n\033]133;D;0\a"
    "\033]133;A\a$ \033]133;B\aseq 2\r\n\033]133;C\a1\r\n2\r\n\033]133;D;1\a"
    "\033]133;A\a$ \033]133;B\a";

// A file that can't be opened reads as empty text, so a missing file fails a comparison with
// expected content.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Command_Blocks, OutputAndCommandLineOfTheLastCommand) {
    Marked_Split m(two_commands);
    for (Command c : {Command::Copy_Output, Command::Copy_Command, Command::Rerun_Command,
                      Command::Prompt_Prev, Command::Compare_Commands})
        EXPECT_TRUE(app::command_can_run(m.app, *m.w, c)) << app::command_name((int)c);
    m.run(Command::Copy_Output);
    // The copy isn't done by the command itself: it stays pending until the next tick fills the
    // clipboard.
    EXPECT_TRUE(m.w->focused->blocks.copy_pending);
    m.ticks(1);
    EXPECT_EQ(app::clip_get(m.app), "1\n2");
    EXPECT_FALSE(m.w->focused->blocks.copy_pending);
    EXPECT_EQ(term::remote_selection_text(*m.s), "") << "the selection ends once copied";

    // Unlike the copy, this leaves the output selected. The command line copied next needs no
    // tick.
    m.run(Command::Select_Output);
    EXPECT_EQ(term::remote_selection_text(*m.s), "1\n2");
    m.run(Command::Copy_Command);
    EXPECT_EQ(app::clip_get(m.app), "seq 2");
    m.run(Command::Rerun_Command);
    // The carriage return is what the Enter key sends, so the shell would run the line at once.
    EXPECT_EQ(m.queued(), "seq 2\r");
}

TEST(Command_Blocks, CompareOpensTheDifferenceBeside) {
    Marked_Split m(two_commands);
    // Kept because the focus moves to the new split, while the stage and the notice belong to this
    // one.
    app::Pane* first = m.w->focused;
    m.run(Command::Compare_Commands);
    EXPECT_EQ(first->notice, "");
    EXPECT_EQ(first->blocks.stage, 1);
    m.ticks(3);
    EXPECT_EQ(first->blocks.stage, 0);
    ASSERT_NE(m.w->focused, first) << "a split beside it shows the difference";
    EXPECT_TRUE(m.w->focused->stay_open) << "it stays once the difference is printed";
    const std::string& line = m.w->focused->command;
    // The file names hold the process id, and the test runs in the same process as the code it
    // checks.
    std::string pid = std::to_string(getpid());
    EXPECT_NE(line.find(" diff -u kivoterm-compare-" + pid + "-before.txt kivoterm-compare-" + pid +
                        "-after.txt"),
              std::string::npos)
        << line;
    // The folder is entered first, which is why diff can be given bare file names.
    EXPECT_TRUE(line.starts_with("cd '" + m.dir.path + "' && ")) << line;
    // "Before" is the earlier command and "after" the last one, each ending in a single newline.
    EXPECT_EQ(file_text(m.dir.path + "/kivoterm-compare-" + pid + "-before.txt"), "one\n");
    EXPECT_EQ(file_text(m.dir.path + "/kivoterm-compare-" + pid + "-after.txt"), "1\n2\n");
}

// The outputs go to fixed names in the shared temporary folder: a link planted at such a name
// is not written through (the file it names stays as it was), and no difference is shown.
TEST(Command_Blocks, CompareWritesNoFileThroughALink) {
    Marked_Split m(two_commands);
    app::Pane* first = m.w->focused;
    std::string pid = std::to_string(getpid());
    std::string victim = m.dir.path + "/victim";
    { std::ofstream(victim) << "kept\n"; }
    // Has to succeed, as without the link the checks below would pass or fail for other reasons.
    ASSERT_EQ(
        symlink(victim.c_str(), (m.dir.path + "/kivoterm-compare-" + pid + "-before.txt").c_str()),
        0);
    m.run(Command::Compare_Commands);
    m.ticks(3);
    EXPECT_EQ(first->blocks.stage, 0);
    EXPECT_EQ(file_text(victim), "kept\n");
    EXPECT_EQ(first->notice, "The outputs could not be written to " + m.dir.path);
    EXPECT_EQ(m.app.wins.panes.size(), 1u) << "no split beside it";
}

TEST(Command_Blocks, WhatCompareSaysWhenThereIsNothingToCompare) {
    // The cases are no command at all, a single one, an earlier one without output and a last one
    // without output. A command printed nothing when its D mark directly follows its C mark.
    const struct {
        const char* output;
        const char* said;
    } cases[] = {
        {"", "There is no earlier command to compare with"},
        {"\033]133;A\a$ \033]133;B\aecho one\r\n\033]133;C\aone\r\n\033]133;D;0\a",
         "There is no earlier command to compare with"},
        {"\033]133;A\a$ \033]133;B\atrue\r\n\033]133;C\a\033]133;D;0\a"
         "\033]133;A\a$ \033]133;B\aecho x\r\n\033]133;C\ax\r\n\033]133;D;0\a",
         "The earlier command printed nothing"},
        {"\033]133;A\a$ \033]133;B\aecho x\r\n\033]133;C\ax\r\n\033]133;D;0\a"
         "\033]133;A\a$ \033]133;B\atrue\r\n\033]133;C\a\033]133;D;0\a",
         "This command printed nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        Marked_Split m(c.output);
        // No ticks follow: the refusal comes from the command itself, and the stage never leaves
        // 0.
        m.run(Command::Compare_Commands);
        // Said in the split's status line (a flash), told to the event stream.
        const app::Split_Ctl* sc = app::split_ctl_find(m.app.ctl.splits, m.w->focused->id);
        // Stops the test here if the split has no entry, since the next line reads through the
        // pointer.
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(sc->flash, c.said);
        EXPECT_EQ(m.w->focused->blocks.stage, 0);
        EXPECT_EQ(m.app.wins.panes.size(), 1u);
    }
}

} // namespace
