// The executor without a display: the window a request runs in, the words that need a split,
// tab and split commands on the window model, status, the screen as text, and the usage text.
#include "src/app/ctl_exec.h"

#include <gtest/gtest.h>

#include "src/app/ctl_port.h"
#include "src/app/test/windows_fixture.h"
#include "term/terminal.h"
#include "test/support/scratch.h"

namespace {

using ctl::Words;

// Takes a request the whole way without a control port: request_window picks the window from the
// words, then ctl_do runs them there. The words are moved into the request first and the window is
// chosen from that copy, so both steps see the same list. One call thus covers the routing as well
// as the command.
ctl::Answer run(kivo_test::One_Window& o, Words words) {
    ctl::Ctl_Request r;
    r.caller = "test";
    r.words = std::move(words);
    app::Window* w = app::request_window(o.app, r.words);
    EXPECT_NE(w, nullptr);
    return app::ctl_do(o.app, *w, r);
}

TEST(Ctl_Exec, CommonAnswers) {
    kivo_test::One_Window o;
    const int64_t first = o.w->focused->id;
    const std::string one = std::to_string(first);
    // The rows fix the order of the checks as well as the wording. A split's number is resolved
    // before the command's name is judged: "bogus" with the live split gives "unknown command",
    // but "bogus" with 99 gives "no split 99".
    const struct {
        Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"version"}, true, app::version_text()},
        {{"status"}, false, "status needs a split's number (kivoterm ctl splits)"},
        {{"status", "99"}, false, "no split 99"},
        {{"status", "x"}, false, "no split x"},
        {{"status", one}, true, "starting"},
        {{"bogus", one}, false, "unknown command"},
        {{"bogus", "99"}, false, "no split 99"},
        {{"type", one, "x"}, false, "the split's shell is not running"},
        {{"screen", one, "--lines", "3"}, false, "the split is not running"},
        {{"screen", one}, true, ""},
        {{"action"}, false, "action NAME"},
        {{"action", "fly"}, false, "no action \"fly\""},
        {{"tab"}, false, "tab list [--json] | new"},
        {{"tab", "select", "t99"}, false, "no tab t99 (tab list shows them)"},
        {{"tab", "new", "--colour", "mauve"}, false, "no colour \"mauve\""},
        {{"gpu"}, false, "the gpu command is not built into this KivoTerm yet"},
        {{"blocks", one}, false, "the blocks command is not built into this KivoTerm yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        ctl::Answer a = run(o, c.words);
        EXPECT_EQ(a.ok, c.ok);
        // Only the start is compared, so a row can hold the opening words of a longer usage text.
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    // An ended split says how it ended.
    o.w->focused->ended = true;
    // 130 is 128 + 2, the shell convention for an end by signal 2, so the answer can name SIGINT
    // from the code alone.
    o.w->focused->exit_code = 130;
    EXPECT_EQ(run(o, {"status", one}).text, "ended 130 (killed by SIGINT (interrupted, Ctrl+C))");
    // A message goes between the code and the signal's explanation and replaces neither.
    o.w->focused->exit_message = "it crashed";
    EXPECT_EQ(run(o, {"status", one}).text,
              "ended 130: it crashed (killed by SIGINT (interrupted, Ctrl+C))");
    o.w->focused->ended = false;
    EXPECT_TRUE(app::ctl_usage_text().starts_with("kivoterm ctl: KivoTerm from scripts and AI "
                                                  "agents (a key with scopes; every call in the "
                                                  "audit log)"));
}

TEST(Ctl_Exec, TabsAndSplits) {
    kivo_test::One_Window o;
    app::Tab* first = o.w->current_tab;
    std::string t1 = "t" + std::to_string(first->id);
    ctl::Answer a = run(o, {"tab", "new", "--title", "Build logs", "--colour", "Cherry", "--pin"});
    ASSERT_TRUE(a.ok) << a.text;
    app::Tab* made = o.w->current_tab;
    EXPECT_EQ(a.text, "t" + std::to_string(made->id));
    // The title is one word of the request although it holds a space, since words arrive already
    // split.
    EXPECT_EQ(made->name, "Build logs");
    // The label "Cherry" stands for Tag::Red, and the list below prints the same tag as "red".
    EXPECT_EQ(made->tag, app::Tag::Red);
    EXPECT_TRUE(made->pinned);
    // A tab in the background goes right after the current one.
    a = run(o, {"tab", "new", "--background", "--json"});
    EXPECT_EQ(o.w->current_tab, made);
    ASSERT_EQ(o.w->tabs.size(), 3u);
    // The strip is now the pinned tab, the background tab, then the first tab, so index 1 is the
    // new one.
    EXPECT_EQ(a.text, "{\"window\":" + std::to_string(o.w->id) + ",\"tab\":\"t" +
                          std::to_string(o.w->tabs[1]->id) + "\"}");
    // The list, in strip order: the pinned tab first.
    std::vector<std::string> lines = kivo_test::lines_of(run(o, {"tab", "list"}).text);
    ASSERT_EQ(lines.size(), 3u);
    // The star marks the current tab and the second column is the position, counted from 1.
    EXPECT_EQ(lines[0], "t" + std::to_string(made->id) + "*\t1\tBuild logs\t1\tpinned\tred\t-");
    EXPECT_TRUE(lines[2].starts_with(t1 + "\t3\t")) << lines[2];
    // A bare number is a position in the strip, while "t" and a number is a tab's id. Position 3
    // is the first tab made, pushed back by the two new ones.
    EXPECT_EQ(run(o, {"tab", "select", "3"}).text, t1);
    EXPECT_EQ(o.w->current_tab, first);
    EXPECT_EQ(run(o, {"tab", "next"}).text, "t" + std::to_string(made->id)); // wraps

    // A request naming a tab of a window runs in that window; --window picks one outright.
    EXPECT_EQ(app::request_window(o.app, {"tab", "select", t1}), o.w);
    EXPECT_EQ(app::window_by_word(o.app, "w" + std::to_string(o.w->id)), o.w);
    EXPECT_EQ(app::window_by_word(o.app, "1"), o.w);
    // In turn: no id, an id that is no number, an id no window has, a position below the first,
    // and one past the only window.
    for (const char* none : {"w", "wx", "w99", "0", "2"})
        EXPECT_EQ(app::window_by_word(o.app, none), nullptr) << none;

    // Splits: divided, focused, closed.
    run(o, {"tab", "select", t1});
    // Selecting the first tab came before this line so that the focused split read here is that
    // tab's.
    std::string one = std::to_string(o.w->focused->id);
    a = run(o, {"split", one, "down"});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, std::to_string(o.w->focused->id));
    EXPECT_EQ(run(o, {"split", one, "sideways"}).text, "split SPLIT [right|down]");
    // Focus goes back to the old split, so the close below has to find the new one by its number,
    // not by focus.
    EXPECT_EQ(run(o, {"focus", one}).text, "focused");
    EXPECT_EQ(std::to_string(o.w->focused->id), one);
    std::vector<std::string> rows = kivo_test::lines_of(run(o, {"splits"}).text);
    EXPECT_EQ(rows.size(), o.app.wins.panes.size());
    EXPECT_EQ(run(o, {"close", a.text}).text, "closed");
    EXPECT_EQ(app::split_by_word(o.app, a.text), nullptr);
    EXPECT_EQ(run(o, {"tab", "close", t1, "--force"}).text, "closed");
    EXPECT_EQ(o.w->tabs.size(), 2u);
}

TEST(Ctl_Exec, ScreenText) {
    const struct {
        const char* output;
        const char* text;
    } cases[] = {
        {"", ""},
        {"   \r\n  ", ""},
        {"hello   \r\nworld", "hello\nworld\n"},
        {"\r\n\r\nthird", "\n\nthird\n"},
        {"wide \xE4\xB8\xAD|", "wide \xE4\xB8\xAD|\n"},
    };
    // Each row gets its own terminal, so no output carries over. Spaces at the end of a row are
    // cut, blank rows above the text are kept as empty lines ("third" on row three gives two
    // newlines first), and a wide character appears once, with nothing for its second cell.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        term::Terminal t;
        ASSERT_TRUE(term::terminal_init(t, 20, 5, 10));
        term::parse_bytes(t, c.output);
        EXPECT_EQ(app::screen_text(t), c.text);
        term::terminal_destroy(t);
    }
}

} // namespace
