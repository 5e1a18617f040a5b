// Key mode over a split's view without a program: a screen of known text below a scroll-back,
// the vim letters and counts, word motions, two-key commands and marks, the layers of Escape,
// the visual modes, what the key sets leave to the later takers, and the state text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keymap/keymap.h"
#include "src/app/input/input.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace {

using namespace app;

// Four rows of a 20-column screen whose top line is 100, with 100 lines of scroll-back above.
struct Screen : kivo_test::One_Window {
    std::vector<term::Cell> cells;
    term::Snapshot snap;
    Screen() {
        const char* rows[] = {"hello world foo_bar", "  indented  line", "", "a.b c"};
        snap.cols = 20;
        snap.rows = 4;
        cells.resize(80);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; rows[r][c]; ++c) cells[(size_t)(r * 20 + c)].cp = rows[r][c];
        snap.cells.data = cells.data();
        snap.cells.len = snap.cells.cap = 80;
        snap.top_line = 100;
        snap.sb_lines = 100;
        snap.cursor_row = 3;
        snap.cursor_col = 5;
        held = this;
        app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* {
            return &held->snap;
        };
    }
    ~Screen() { snap.cells = {}; }
    static inline Screen* held = nullptr;
    Pane& p() { return *w->focused; }
    void type(const char* text) {
        for (const char* c = text; *c; ++c) key_mode_key(app, *w, (unsigned char)*c);
    }
    std::string at() { return std::to_string(p().keys.line) + ":" + std::to_string(p().keys.col); }
};

TEST(KeyMode, VimLetters) {
    struct Case {
        const char* keys;
        const char* at; // line:column after them, from the start at 100:0
    };
    const Case cases[] = {
        {"w", "100:6"},    {"2w", "100:12"},  {"3w", "101:2"},       {"e", "100:4"},
        {"ee", "100:10"},  {"wb", "100:0"},   {"$", "100:18"},       {"j^", "101:2"},
        {"jj$", "102:0"},  {"3l2h", "100:1"}, {"fo", "100:4"},       {"to", "100:3"},
        {"$Fo", "100:14"}, {"$To", "100:15"}, {"gg", "0:0"},         {"5G", "4:0"},
        {"G", "103:0"},    {"L", "103:0"},    {"M", "102:0"},        {"10j", "103:0"},
        {"jjjW", "103:4"}, {"jjjw", "103:1"}, {"llmajj'a", "100:2"}, {"j'b", "101:0"},
        {"k", "99:0"},     {"x", "100:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Screen s;
        key_mode_enter(s.app, *s.w, s.p());
        ASSERT_EQ(s.at(), "103:5"); // where the terminal's cursor is
        s.p().keys.line = 100, s.p().keys.col = 0;
        s.type(c.keys);
        EXPECT_EQ(s.at(), c.at);
        EXPECT_EQ(s.p().keys.count, 0);
    }
    // 1 then 0 make a count of ten.
    Screen s;
    key_mode_enter(s.app, *s.w, s.p());
    s.type("10");
    EXPECT_EQ(s.p().keys.count, 10);
}

// Keys that come before the next frame has drawn a scroll move from where the scroll put the
// view: after gg the view's top is line 0, so j stays in view and the view does not move again.
TEST(KeyMode, KeysBeforeTheScrollIsDrawn) {
    Screen s;
    term::Session_Config c;
    c.bare = true;
    c.cols = 20;
    c.rows = 4;
    term::Session* session = term::session_start(c).session;
    ASSERT_NE(session, nullptr);
    s.p().session.store(session);
    key_mode_enter(s.app, *s.w, s.p());
    s.type("ggj");
    EXPECT_EQ(s.at(), "1:5");
    EXPECT_EQ(key_mode_state(s.app, s.p()),
              "on true\nstyle vim\nrow 1\nline 1\ncol 5\nvisual None\ntop 0\nback 100\n");
    // Once a frame has drawn the view where it went, the view is read from the drawing again.
    s.snap.top_line = 0;
    s.snap.scroll_offset = 100;
    s.type("G");
    EXPECT_EQ(key_mode_state(s.app, s.p()),
              "on true\nstyle vim\nrow 3\nline 103\ncol 5\nvisual None\ntop 100\nback 0\n");
    s.p().session.store(nullptr);
    session->config.bare = true;
    term::session_close(session, true);
}

TEST(KeyMode, EscapeVisualAndTheOtherTakers) {
    Screen s;
    Pane& p = s.p();
    key_mode_enter(s.app, *s.w, p);
    s.type("V");
    EXPECT_EQ(p.keys.visual, Key_Visual::Line);
    EXPECT_TRUE(keymode_key(s.app, *s.w, keymap::key_escape, 0));
    EXPECT_EQ(p.keys.visual, Key_Visual::None);
    EXPECT_TRUE(p.keys.on); // the first Escape only ends the selection
    s.type("v");
    EXPECT_EQ(p.keys.visual, Key_Visual::Char);
    EXPECT_TRUE(keymode_key(s.app, *s.w, 'V', 2)); // Ctrl+V: block
    EXPECT_EQ(p.keys.visual, Key_Visual::Block);
    s.type("y");
    EXPECT_TRUE(p.keys.copy_request);
    EXPECT_EQ(p.keys.visual, Key_Visual::None);
    EXPECT_TRUE(p.keys.on);
    // Ctrl+Shift chords (the key-mode binding itself) and Super go on to the later takers.
    EXPECT_FALSE(keymode_key(s.app, *s.w, keymap::key_space, 1 | 2));
    EXPECT_FALSE(keymode_key(s.app, *s.w, 'A', 8));
    s.type("f");
    EXPECT_EQ(p.keys.pending, (uint32_t)'f');
    EXPECT_TRUE(keymode_key(s.app, *s.w, keymap::key_escape, 0));
    EXPECT_TRUE(p.keys.on); // it cancelled the pending command
    EXPECT_TRUE(keymode_key(s.app, *s.w, keymap::key_escape, 0));
    EXPECT_FALSE(p.keys.on);
    EXPECT_FALSE(keymode_key(s.app, *s.w, keymap::key_escape, 0));
    EXPECT_FALSE(key_mode_key(s.app, *s.w, 'j'));
}

TEST(KeyMode, StandardAndEmacsKeys) {
    Screen s;
    Pane& p = s.p();
    s.app.settings.vars.key_style = "emacs";
    key_mode_enter(s.app, *s.w, p);
    EXPECT_TRUE(key_mode_key(s.app, *s.w, 'j')); // letters are taken and do nothing
    EXPECT_EQ(s.at(), "103:5");
    keymode_key(s.app, *s.w, 'A', 2);
    EXPECT_EQ(s.at(), "103:0");
    keymode_key(s.app, *s.w, 'P', 2);
    keymode_key(s.app, *s.w, 'E', 2);
    EXPECT_EQ(s.at(), "102:0"); // the empty line ends at its first column
    keymode_key(s.app, *s.w, keymap::key_comma, 4);
    EXPECT_EQ(s.at(), "0:0");
    keymode_key(s.app, *s.w, keymap::key_period, 4);
    EXPECT_EQ(s.at(), "103:0");
    keymode_key(s.app, *s.w, 'G', 2);
    EXPECT_FALSE(p.keys.on);

    s.app.settings.vars.key_style = "standard";
    key_mode_enter(s.app, *s.w, p);
    keymode_key(s.app, *s.w, keymap::key_up, 1); // Shift+Up starts a selection
    EXPECT_EQ(p.keys.visual, Key_Visual::Char);
    EXPECT_EQ(p.keys.anchor_line, 103);
    EXPECT_EQ(s.at(), "102:5");
    keymode_key(s.app, *s.w, keymap::key_enter, 0);
    EXPECT_TRUE(p.keys.copy_request);
    EXPECT_EQ(key_mode_state(s.app, p),
              "on true\nstyle standard\nrow 2\nline 102\ncol 5\nvisual None\ntop 100\nback 0\n");
}

} // namespace

TEST(KeyMode, StarOpensTheFindBarOnTheWordUnderTheCursor) {
    struct Case {
        const char* keys;  // from 100:0
        const char* found; // the find bar's text; null: no bar
    };
    const Case cases[] = {
        {"*", "hello"},   {"3l#", "hello"}, {"2w*", "foo_bar"}, {"$*", "foo_bar"},
        {"5l*", nullptr}, {"jj*", nullptr}, {"jjjl*", "."},     {"jjj$*", "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Screen s;
        key_mode_enter(s.app, *s.w, s.p());
        s.p().keys.line = 100, s.p().keys.col = 0;
        s.type(c.keys);
        if (!c.found) {
            EXPECT_FALSE(s.p().find);
            continue;
        }
        ASSERT_TRUE(s.p().find);
        EXPECT_EQ(s.p().find->text, c.found);
        EXPECT_TRUE(s.p().keys.follow_view);
    }
}
