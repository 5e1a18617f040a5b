// Operating-system commands: titles, folder, palette and colour queries, hyperlinks, clipboard,
// progress, shell-integration marks and the typed command line.
#include <gtest/gtest.h>

#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

TEST(Osc, Titles) {
    auto t = make_term(10, 2);
    feed(*t, "\033]2;a\a");
    EXPECT_EQ(t->text.title, "a");
    EXPECT_EQ(t->text.icon_title, "");
    EXPECT_TRUE(t->text.title_changed);
    feed(*t, "\033]0;b\033\\");
    EXPECT_EQ(t->text.title, "b");
    EXPECT_EQ(t->text.icon_title, "b");
    t->text.title_changed = false;
    feed(*t, "\033]1;icon\a");
    EXPECT_EQ(t->text.icon_title, "icon");
    EXPECT_EQ(t->text.title, "b");
    EXPECT_FALSE(t->text.title_changed);
    feed(*t, "\033]2;x\ty\nz\x7f\xc3\xa9\a");
    EXPECT_EQ(t->text.title, "xyz\xc3\xa9");
    feed(*t, "\033]2;" + std::string(3000, 'q') + "\a");
    EXPECT_EQ(t->text.title.size(), 1024u);
    feed(*t, "\033]+2;signed\a\033]x;y\a\033];z\a\033]2x;w\a");
    EXPECT_EQ(t->text.title, "signed");
    // A title ended by ESC and a new sequence: the sequence is carried out too.
    feed(*t, "X\033]0;new\033[2J");
    EXPECT_EQ(t->text.title, "new");
    EXPECT_EQ(screen(*t), "\n\n");
}

TEST(Osc, WorkingFolder) {
    auto t = make_term(10, 2);
    feed(*t, "\033]7;file://host/home/me\a");
    EXPECT_EQ(t->text.cwd, "file://host/home/me");
    feed(*t, "\033]9;9;\"C:\\dir\"\a");
    EXPECT_EQ(t->text.cwd, "C:\\dir");
    feed(*t, "\033]7;" + std::string(4096, 'p') + "\a");
    EXPECT_EQ(t->text.cwd, "");
    feed(*t, "\033]7;" + std::string(4095, 'p') + "\a");
    EXPECT_EQ(t->text.cwd.size(), 4095u);
}

TEST(Osc, ColoursAndQueries) {
    static const struct {
        std::string input;
        std::string replies;
    } cases[] = {
        {"\033]4;1;?\a", "\033]4;1;rgb:cdcd/0000/0000\a"},
        {"\033]4;1;#00ff00\033\\\033]4;1;?\033\\", "\033]4;1;rgb:0000/ffff/0000\033\\"},
        {"\033]4;1;?;2;?\a", "\033]4;1;rgb:cdcd/0000/0000\a\033]4;2;rgb:0000/cdcd/0000\a"},
        {"\033]4;256;?;x;?;3;?\a", "\033]4;3;rgb:cdcd/cdcd/0000\a"},
        {"\033]4;5;bogus;5;?\a", "\033]4;5;rgb:cdcd/0000/cdcd\a"},
        {"\033]4;7\a", ""},
        {"\033]11;?\033\\", "\033]11;rgb:fafa/f9f9/f5f5\033\\"},
        {"\033]10;?;?;?\a",
         "\033]10;rgb:1d1d/1c1c/1a1a\a\033]11;rgb:fafa/f9f9/f5f5\a\033]12;rgb:1d1d/1c1c/1a1a\a"},
        {"\033]12;?;?\a", "\033]12;rgb:1d1d/1c1c/1a1a\a"},
        {"\033]10;#ff0000;#0000ff\033]10;?;?\a",
         "\033]10;rgb:ffff/0000/0000\a\033]11;rgb:0000/0000/ffff\a"},
        {"\033]11;#123\033]111\a\033]11;?\a", "\033]11;rgb:fafa/f9f9/f5f5\a"},
        {"\033]4;1;#00ff00\a\033]11;#000\a\033]104\a\033]4;1;?\a\033]11;?\a",
         "\033]4;1;rgb:cdcd/0000/0000\a\033]11;rgb:0000/0000/0000\a"},
        {"\033]4;1;#111;2;#222\a\033]104;1;300;x\a\033]4;1;?;2;?\a",
         "\033]4;1;rgb:cdcd/0000/0000\a\033]4;2;rgb:2222/2222/2222\a"},
        {"\033]52;c;?\a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.input));
        check_splits(10, 2, c.input);
        auto t = make_term(10, 2);
        feed(*t, c.input);
        EXPECT_EQ(hex(t->outbox.replies), hex(c.replies));
    }
}

TEST(Osc, LinksKeepAnySchemeAndSayWhichAreSafe) {
    static const struct {
        const char* uri;
        bool safe;
    } cases[] = {
        {"http://a", true},
        {"HTTPS://a/b", true},
        {"file:///etc/x", true},
        {"mailto:me@example.org", true},
        {"javascript:alert(1)", false},
        {"ssh://h", false},
        {"no scheme", false},
        {"x-man-page://ls", false},
    };
    auto t = make_term(10, 2);
    for (const auto& c : cases) {
        feed(*t, std::string("\033]8;;") + c.uri + "\aX\033]8;;\a");
        ASSERT_EQ(t->links.targets.back(), c.uri);
        EXPECT_EQ((bool)t->links.safe.back(), c.safe) << c.uri;
        EXPECT_EQ(link_safe(c.uri), c.safe) << c.uri;
    }
    EXPECT_EQ(t->links.safe.size(), t->links.targets.size());
}

TEST(Osc, Hyperlinks) {
    auto t = make_term(10, 2);
    feed(*t, "\033]8;id=x;file:///a\aab\033]8;;\acd");
    const Row& r = t->main.rows[0];
    EXPECT_NE(row_cell(r, 0).link, 0);
    EXPECT_EQ(row_cell(r, 1).link, row_cell(r, 0).link);
    EXPECT_EQ(row_cell(r, 2).link, 0);
    EXPECT_EQ(t->links.targets[row_cell(r, 0).link - 1], "file:///a");
    feed(*t, "\033]8;;file:///a\a");
    uint16_t first = t->cursor.pen.link;
    feed(*t, "\033]8;;file:///a\a");
    EXPECT_EQ(t->cursor.pen.link, first);
    EXPECT_NE(first, row_cell(r, 0).link); // the id makes it another link
    feed(*t, "\033]8;foo=1:id=y:id=z;file:///a\a");
    EXPECT_EQ(t->cursor.pen.link, link_intern(*t, "file:///a", "z"));
    feed(*t, "\033]8;;" + std::string(2049, 'u') + "\a");
    EXPECT_EQ(t->cursor.pen.link, 0);
    feed(*t, "\033]8;id=" + std::string(2048, 'i') + ";file:///c\a");
    EXPECT_NE(t->cursor.pen.link, 0);
    size_t links = t->links.targets.size();
    feed(*t, "\033]8;id=" + std::string(2049, 'i') + ";file:///c\a");
    EXPECT_EQ(t->cursor.pen.link, 0);
    EXPECT_EQ(t->links.targets.size(), links);
    feed(*t, "\033]8;;file:///b\033]8\a"); // no ';': ignored, the link stays open
    EXPECT_EQ(t->cursor.pen.link, link_intern(*t, "file:///b", ""));
}

TEST(Osc, Clipboard) {
    auto t = make_term(10, 2);
    feed(*t, "\033]52;c;?\a");
    EXPECT_FALSE(t->outbox.clipboard_pending);
    feed(*t, "\033]52;c;aGk=\a");
    EXPECT_TRUE(t->outbox.clipboard_pending);
    EXPECT_EQ(t->outbox.clipboard, "hi");
    feed(*t, "\033]52;c;\a");
    EXPECT_EQ(t->outbox.clipboard, "");
    // A string cut at the collection limit is still carried out: the clipboard gets what was
    // kept: the 65,531 base64 symbols after "52;c;".
    feed(*t, "\033]52;c;" + std::string(70000, 'A') + "\a");
    EXPECT_TRUE(t->outbox.clipboard_pending);
    EXPECT_EQ(t->outbox.clipboard, std::string(65531 * 6 / 8, '\0'));
    t->outbox.clipboard_pending = false;
    feed(*t, "\033]52;nosemicolon\a");
    EXPECT_FALSE(t->outbox.clipboard_pending);
}

TEST(Osc, Progress) {
    static const struct {
        const char* input;
        int state, value;
    } cases[] = {
        {"\033]9;4;7;150\a", 4, 100}, {"\033]9;4;2\a", 2, 0},     {"\033]9;4;1;5x\a", 1, 5},
        {"\033]9;4;x;y\a", 0, 0},     {"\033]9;4;3;42\a", 3, 42}, {"\033]9;hello\a", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto t = make_term(10, 2);
        feed(*t, c.input);
        EXPECT_EQ(t->outbox.progress_state, c.state);
        EXPECT_EQ(t->outbox.progress_value, c.value);
    }
}

TEST(Osc, ShellMarks) {
    auto t = make_term(10, 3);
    feed(*t, "1\r\n2\r\n3\r\n4\033]133;A\a$ ");
    EXPECT_EQ(t->shell.prompt_line, 3); // one line pushed, cursor on row 2
    EXPECT_TRUE(t->shell.in_prompt);
    feed(*t, "\033]133;B\a");
    EXPECT_EQ(t->shell.input_line, 3);
    EXPECT_EQ(t->shell.input_col, 3);
    EXPECT_TRUE(t->shell.input_open);
    t->shell.capture_output = true;
    feed(*t, "ls\r\n\033]133;C\a");
    EXPECT_FALSE(t->shell.input_open);
    EXPECT_FALSE(t->shell.in_prompt);
    EXPECT_TRUE(t->shell.output_pending);
    EXPECT_EQ(t->shell.output_line, 4);
    feed(*t, "\033]133;D;127\a");
    EXPECT_EQ(t->shell.last_exit, 127);
    feed(*t, "\033]133;D\a");
    EXPECT_EQ(t->shell.last_exit, -1);
    feed(*t, "\033]133;D;2;extra\a");
    EXPECT_EQ(t->shell.last_exit, 2);
    feed(*t, "\033]133;D;x\a");
    EXPECT_EQ(t->shell.last_exit, -1);
    feed(*t, "\033]133;\a\033]133;Z\a");
    EXPECT_EQ(t->shell.last_exit, -1);
}

TEST(Osc, TypedCommandLine) {
    auto t = make_term(10, 2);
    feed(*t, "\033]6973;cmd;bHM=\a");
    EXPECT_EQ(t->shell.cmd_given, "ls");
    EXPECT_TRUE(t->shell.cmd_given_set);
    feed(*t, "\033]6973;cmd;a\a");
    EXPECT_EQ(t->shell.cmd_given, "");
    EXPECT_FALSE(t->shell.cmd_given_set);
    feed(*t, "\033]6973;cmd;\a");
    EXPECT_FALSE(t->shell.cmd_given_set);
    feed(*t, "\033]6973;cmd;bHM=\033]6973;other\a");
    EXPECT_EQ(t->shell.cmd_given, "ls");
}
