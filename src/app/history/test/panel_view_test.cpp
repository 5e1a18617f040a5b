// The history panel in the program: the typed line before the cursor, shell quoting, the jump
// list's lines and folders, the keys in a window and the scripted opening.
#include "src/app/history/panel_view.h"

#include <gtest/gtest.h>

#include <thread>

#include "src/app/history/jump_list.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/windows/test/windows_fixture.h"
#include "src/histpanel/state.h"
#include "term/host/snapshot.h"
#include "test/support/scratch.h"

namespace {

using namespace histpanel;

// What Ctrl+R and the jump list take from the prompt: the text typed on the cursor's row after
// the input mark (blanks at its end up to the cursor kept, wide characters counted once), and
// its characters before the cursor.
TEST(HistPanel, TypedLineBeforeTheCursor) {
    term::Snapshot snap;
    ASSERT_TRUE(term::snapshot_resize(snap, 12, 3, 0, {}));
    auto put = [&](int64_t row, int64_t col, std::u32string_view text) {
        for (char32_t c : text) snap.cells[row * 12 + col++].cp = int32_t(c);
    };
    put(0, 0, U"$ ls");
    put(1, 0, U"$ git ch x");
    put(2, 0, U"$ \u65e5");
    snap.cells[2 * 12 + 2].attrs = term::Wide;
    snap.cells[2 * 12 + 3].attrs = term::Wide_Tail;
    put(2, 4, U"j");
    snap.top_line = 100;
    snap.input_line = 101;
    snap.input_col = 2;
    snap.cursor_row = 1;
    snap.cursor_col = 6;
    EXPECT_FALSE(app::typed_line(snap).known) << "no prompt marks";
    snap.typing = true;
    struct Case {
        const char* what;
        int64_t input_line, cursor_row, cursor_col, scrolled;
        bool known;
        std::string text;
        int64_t count, columns;
    } cases[] = {
        {"the typed line", 101, 1, 6, 0, true, "git ch x", 8, 4},
        {"blanks up to the cursor kept", 101, 1, 12, 0, true, "git ch x  ", 10, 10},
        {"a wide character counts once", 102, 2, 5, 0, true, "\xe6\x97\xa5j", 2, 3},
        {"the cursor on another row", 101, 2, 6, 0, false, "", 0, 0},
        {"the view scrolled back", 101, 1, 6, 3, false, "", 0, 0},
        {"the prompt above the view", 99, 1, 6, 0, false, "", 0, 0},
    };
    for (const Case& c : cases) {
        snap.input_line = c.input_line;
        snap.cursor_row = c.cursor_row;
        snap.cursor_col = c.cursor_col;
        snap.scroll_offset = c.scrolled;
        app::Typed_Line t = app::typed_line(snap);
        EXPECT_EQ(t.known, c.known) << c.what;
        EXPECT_EQ(t.text, c.text) << c.what;
        EXPECT_EQ(t.count, c.count) << c.what;
        if (c.known) { EXPECT_EQ(t.cursor_columns, c.columns) << c.what; }
    }
    snap.input_line = 101, snap.cursor_row = 1, snap.cursor_col = 6, snap.scroll_offset = 0;
    EXPECT_EQ(app::text_before_columns(app::typed_line(snap).text, 4), "git ");
    snap.alt_screen = true;
    EXPECT_FALSE(app::typed_line(snap).known) << "a full-screen program runs";
    term::snapshot_free(snap);

    struct Before {
        std::string text;
        int64_t columns;
        std::string want;
    } befores[] = {
        {"git ch", 4, "git "},
        {"git ch", 0, ""},
        {"git ch", 40, "git ch"},
        {"\xe6\x97\xa5\xe6\x9c\xac x", 2, "\xe6\x97\xa5"},             // wide: two columns each
        {"\xe6\x97\xa5\xe6\x9c\xac x", 3, "\xe6\x97\xa5\xe6\x9c\xac"}, // the cursor inside one
        {"caf\xc3\xa9 ok", 4, "caf\xc3\xa9"},
    };
    for (const Before& c : befores)
        EXPECT_EQ(app::text_before_columns(c.text, c.columns), c.want)
            << c.text << " " << c.columns;
}

// A path from the history or the jump list goes to the shell quoted as that shell reads it,
// so its name cannot run anything.
TEST(HistPanel, ShellQuoting) {
    struct Case {
        std::string shell, path, want;
    } cases[] = {
        {"/bin/bash", "/home/ann/my project", "'/home/ann/my project'"},
        {"bash", "/w/$(touch pwned)", "'/w/$(touch pwned)'"},
        {"/usr/bin/zsh", "/w/it's", "'/w/it'\\''s'"},
        {"bash", "/w/plain-name_1.2", "/w/plain-name_1.2"},
        {"kivosh", "/w/~x", "'/w/~x'"},
        {"/usr/bin/fish", "/w/a\\b's", "'/w/a\\\\b\\'s'"},
        {"pwsh", "/w/it's", "'/w/it''s'"},
        {"C:\\Windows\\System32\\CMD.EXE", "C:\\w", "\"C:\\w\""},
        {"cmd", "C:\\Users\\ann\\my project", "\"C:\\Users\\ann\\my project\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::shell_quote_for(c.shell, c.path), c.want) << c.shell << " " << c.path;
}

// Which typed lines are folder jumps, with their words, and how a folder is shortened to fit.
TEST(HistPanel, JumpLinesAndShownFolders) {
    struct Line {
        std::string typed;
        bool is_jump, child;
        std::vector<std::string> words;
    } lines[] = {
        {"j proj", true, false, {"proj"}},
        {"   j  proj  src ", true, false, {"proj", "src"}},
        {"jc api", true, true, {"api"}},
        {"j ", true, false, {}},
        {"j", false, false, {}},
        {"jc", false, false, {}},
        {"jx proj", false, false, {}},
        {"j -h", false, false, {}},
        {"jc  --add /x", false, false, {}},
        {"ls j proj", false, false, {}},
    };
    for (const Line& c : lines) {
        app::Jump_Line got = app::jump_line_parse(c.typed);
        EXPECT_EQ(got.is_jump, c.is_jump) << c.typed;
        EXPECT_EQ(got.child, c.child) << c.typed;
        EXPECT_EQ(got.words, c.words) << c.typed;
    }
    struct Tail {
        std::string path, home;
        size_t room; // bytes that fit
        std::string want;
    } tails[] = {
        {"/home/ann/src/kivo", "/home/ann", 100, "~/src/kivo"},
        {"/home/ann", "/home/ann/", 100, "~"},
        {"/home/anna/x", "/home/ann", 100, "/home/anna/x"},
        {"/srv/a/b/c/deep", "", 8, "b/c/deep"},
        {"/srv/a/b/c/averyverylongname", "", 4, "averyverylongname"},
        {"/home/ann/w/x/y", "/home/ann", 6, "w/x/y"},
    };
    for (const Tail& c : tails)
        EXPECT_EQ(
            app::path_tail(c.path, c.home, [&](std::string_view t) { return t.size() > c.room; }),
            c.want)
            << c.path;
}

// The panel's keys in a window: opening with Ctrl+R from what the prompt holds, the key
// styles, moving the choice, filters and closing.
TEST(HistPanel, KeysInAWindow) {
    kivo_test::One_Window o;
    app::App& a = o.app;
    static term::Snapshot snap;
    ASSERT_TRUE(term::snapshot_resize(snap, 20, 2, 0, {}));
    for (int i = 0; i < 8; i++) snap.cells[i].cp = int32_t("$ git ch"[i]);
    snap.input_line = 0;
    snap.input_col = 2;
    snap.cursor_col = 6;
    a.wins.view.snapshot = [](app::App&, const app::Pane&) -> const term::Snapshot* {
        return &snap;
    };
    Panel_State& st = app::history_panel_state(a);
    constexpr int ctrl = app::glfw_mod_control, alt = app::glfw_mod_alt;
    // Without prompt marks Ctrl+R is the shell's.
    EXPECT_FALSE(app::history_panel_key(a, *o.w, 'R', ctrl));
    EXPECT_FALSE(st.open);
    snap.typing = true;
    ASSERT_TRUE(app::history_panel_key(a, *o.w, 'R', ctrl));
    ASSERT_TRUE(st.open);
    EXPECT_EQ(st.query, "git ");
    auto rows = [&] {
        std::vector<Result_Row> out(4);
        for (size_t i = 0; i < out.size(); i++) out[i].command = "cmd " + std::to_string(i);
        set_results(st, st.generation, out, 4);
        st.rows_per_page = 2;
    };
    struct Case {
        const char* what;
        std::string style;
        int key, mods;
        int64_t from;
        int64_t chosen;
        bool pinned; // row `chosen` afterwards
    } cases[] = {
        {"vim: Ctrl+J moves down", "vim", 'J', ctrl, 1, 2, false},
        {"vim: Ctrl+K moves up", "", 'K', ctrl, 1, 0, false},
        {"vim: Ctrl+P pins", "vim", 'P', ctrl, 1, 1, true},
        {"emacs: Ctrl+P moves up and never pins", "emacs", 'P', ctrl, 1, 0, false},
        {"emacs: Ctrl+N moves down", "emacs", 'N', ctrl, 1, 2, false},
        {"standard: Ctrl+K does nothing", "standard", 'K', ctrl, 1, 1, false},
        {"Down on the last row wraps", "vim", keymap::key_down, 0, 3, 0, false},
        {"Up on the first row wraps", "vim", keymap::key_up, 0, 0, 3, false},
        {"Page Down on the last row stays", "vim", keymap::key_page_down, 0, 3, 3, false},
        {"Page Down moves a page", "vim", keymap::key_page_down, 0, 0, 2, false},
        {"Ctrl+R moves down", "vim", 'R', ctrl, 0, 1, false},
        {"Ctrl+S moves up", "vim", 'S', ctrl, 0, 3, false},
    };
    for (const Case& c : cases) {
        rows();
        a.settings.vars.key_style = c.style;
        st.chosen = c.from;
        EXPECT_TRUE(app::history_panel_key(a, *o.w, c.key, c.mods)) << c.what;
        EXPECT_EQ(st.chosen, c.chosen) << c.what;
        EXPECT_EQ(st.results[size_t(st.chosen)].pinned, c.pinned) << c.what;
    }
    // Query editing: Backspace, Ctrl+W and Ctrl+U each start a new search.
    st.query = "git commit -m";
    st.caret = int64_t(st.query.size());
    uint64_t g = st.generation;
    app::history_panel_key(a, *o.w, keymap::key_backspace, 0);
    EXPECT_EQ(st.query, "git commit -");
    app::history_panel_key(a, *o.w, 'W', ctrl);
    EXPECT_EQ(st.query, "git commit ");
    app::history_panel_key(a, *o.w, keymap::key_left, 0);
    app::history_panel_key(a, *o.w, 'U', ctrl);
    EXPECT_EQ(st.query, " ");
    EXPECT_EQ(st.generation, g + 3);
    EXPECT_TRUE(app::history_panel_char(a, *o.w, 'x'));
    EXPECT_EQ(st.query, "x ");
    // Filters: Alt+O is "Succeeded" while output search is not available, else the mode.
    struct Alt_Key {
        bool output_available;
        int key;
        uint8_t filters, mode; // afterwards
    } alt_keys[] = {
        {false, 'O', 8, 0}, {false, 'F', 9, 0}, {false, '0', 0, 0},
        {true, 'U', 8, 0},  {true, 'O', 8, 1},  {true, 'O', 8, 0},
    };
    for (const Alt_Key& k : alt_keys) {
        st.output_available = k.output_available;
        app::history_panel_key(a, *o.w, k.key, alt);
        EXPECT_EQ(st.filters, k.filters) << char(k.key);
        EXPECT_EQ(st.output_mode, k.mode) << char(k.key);
    }
    // Every key is taken while open; Escape and Ctrl+G close.
    EXPECT_TRUE(app::history_panel_key(a, *o.w, 'Q', ctrl));
    EXPECT_TRUE(app::history_panel_key(a, *o.w, keymap::key_escape, 0));
    EXPECT_FALSE(st.open);
    ASSERT_TRUE(app::history_panel_key(a, *o.w, 'R', ctrl));
    EXPECT_TRUE(app::history_panel_key(a, *o.w, 'G', ctrl));
    EXPECT_FALSE(st.open);
    // A shell named cmd without prompt marks gets the panel with its explanation.
    snap.typing = false;
    o.w->focused->program_name = "C:\\Windows\\System32\\CMD.EXE";
    ASSERT_TRUE(app::history_panel_key(a, *o.w, 'R', ctrl));
    EXPECT_TRUE(st.integration_off);
    EXPECT_EQ(st.query, "");
    app::history_panel_key(a, *o.w, keymap::key_escape, 0);
    a.wins.view.snapshot = nullptr;
    term::snapshot_free(snap);
}

// A scripted run opens the panel with its query and mode.
TEST(HistPanel, ScriptedOpening) {
    kivo_test::One_Window o;
    Panel_State& st = app::history_panel_state(o.app);
    struct Case {
        std::string value, query;
        uint8_t mode;
    } cases[] = {
        {"-", "gco mn", 0},
        {"make test", "make test", 0},
        {"output:-", "undefined reference", 1},
        {"output:zebra", "zebra", 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(app::history_panel_open_with(o.app, *o.w, c.value)) << c.value;
        EXPECT_TRUE(st.open) << c.value;
        EXPECT_EQ(st.query, c.query) << c.value;
        EXPECT_EQ(st.output_mode, c.mode) << c.value;
        EXPECT_EQ(st.split, o.w->focused->id) << c.value;
        app::history_panel_key(o.app, *o.w, keymap::key_escape, 0);
        EXPECT_FALSE(st.open) << c.value;
    }
    EXPECT_FALSE(app::history_panel_open_with(o.app, *o.w, "")) << "no query";
}

} // namespace
