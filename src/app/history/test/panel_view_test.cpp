// The history panel in the program: the typed line before the cursor, shell quoting, the jump
// list's lines and folders, the keys in a window, the scripted opening and the demonstration,
// marked lines and the texts noted through the text hook, and the scroll bar's pointer logic.
#include "src/app/history/panel_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/mem.h"
#include "base/utf8.h"
#include "history/output.h"
#include "src/app/history/jump_list.h"
#include "src/app/history/panel_internal.h"
#include "src/app/history/panel_text.h"
#include "src/app/history/recorder.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/test/windows_fixture.h"
#include "src/histpanel/state.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"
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
        {"\xea\x93\x8fj", 2, "\xea\x93\x8f"},  // U+A4CF, the last of the wide range
        {"\xea\x93\x90j", 2, "\xea\x93\x90j"}, // U+A4D0 after it: one column
    };
    for (const Before& c : befores)
        EXPECT_EQ(app::text_before_columns(c.text, c.columns), c.want)
            << c.text << " " << c.columns;
}

// A path from the history or the jump list goes to the shell quoted as that shell reads it,
// so its name cannot run anything; one holding a control character is not typed at all.
TEST(HistPanel, ShellQuoting) {
    struct Case {
        std::string shell, path;
        std::optional<std::string> want;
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
        {"bash", "/w/x\ntouch pwned", std::nullopt},
        {"bash", "/w/x\rtouch pwned", std::nullopt},
        {"/usr/bin/fish", "/w/a\tb", std::nullopt},
        {"cmd", "C:\\w\n", std::nullopt},
        {"kivosh", "/w/\x1b#", std::nullopt},
        {"bash", "/w/\x7f", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::shell_quote_for(c.shell, c.path), c.want) << c.shell << " " << c.path;
}

// Alt+Enter on a row whose folder holds a line feed types nothing into the split (neither the
// cd nor the command, which would then run in the folder the shell is in); a plain folder is
// typed quoted, then the command.
TEST(HistPanel, RunInAFolderThatCannotBeTyped) {
    kivo_test::One_Window o;
    app::App& a = o.app;
    term::Session_Config config;
    config.bare = true;
    term::Session* s = term::session_start(config).session;
    ASSERT_NE(s, nullptr);
    s->config.bare = false; // queued, never written: there is no program
    o.w->focused->session.store(s);
    auto taken = [&] {
        std::lock_guard hold(s->queue_lock);
        std::string out = s->queue;
        s->queue.clear();
        return out;
    };
    Panel_State& st = app::history_panel_state(a);
    for (const char* folder : {"/w/x\ntouch pwned", "/w/my dir"}) {
        ASSERT_TRUE(app::history_panel_open_with(a, *o.w, "x"));
        std::vector<Result_Row> rows(1);
        rows[0].command = "make";
        rows[0].folder = folder;
        set_results(st, st.generation, rows, 1);
        st.chosen = 0;
        EXPECT_TRUE(app::history_panel_key(a, *o.w, keymap::key_enter, app::glfw_mod_alt));
        EXPECT_FALSE(st.open);
        const std::string typed = taken();
        if (std::string_view(folder).find('\n') != std::string_view::npos) {
            EXPECT_EQ(typed, "") << folder;
        } else {
            EXPECT_NE(typed.find("cd '/w/my dir'"), std::string::npos) << typed;
            EXPECT_NE(typed.find("make"), std::string::npos) << typed;
        }
    }
    o.w->focused->session.store(nullptr);
    s->config.bare = true;
    term::session_close(s, true);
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
        // A separator at the very end is dropped with the rest when the name still does not fit.
        {"/srv/a/averylongname/", "", 4, ""},
        {"/srv/a/averylongname/", "", 14, "averylongname/"},
    };
    for (const Tail& c : tails)
        EXPECT_EQ(
            app::path_tail(c.path, c.home, [&](std::string_view t) { return t.size() > c.room; }),
            c.want)
            << c.path;
}

// Interface text as one glyph's six vertices in the colour it was given, 7 px a byte wide.
float label_as_one_glyph(app::App&, render::UI_Batch& b, float, float, float, std::string_view text,
                         render::UI_Color c) {
    if (render::UI_Glyph_Vertex* v = base::array_extend(b.glyph_verts, 6))
        for (int i = 0; i < 6; ++i) v[i] = {{0, 0}, {0, 0}, render::ui_pack_color(c)};
    return 7.0f * (float)text.size();
}

// The jump card fades as a whole: painted at half strength, every colour it adds (its shadow,
// its backdrop, the chosen row and the folders' text) is the full one halved, and nothing else
// of the draw list is touched.
TEST(HistPanel, JumpCardFadesWhole) {
    kivo_test::One_Window o;
    app::App& a = o.app;
    a.wins.view.label = label_as_one_glyph;
    app::Jump_Card c;
    c.x0 = 40, c.y0 = 60, c.x1 = 400, c.y1 = 60 + 16 + 2 * 28;
    c.selection = 1;
    c.rows = {"~/work/proj-a", "~/old/proj-b"};
    c.words = {"proj"};
    auto paint = [&](float alpha, render::UI_Batch& b) {
        render::ui_batch_reset(b, 960, 600);
        render::ui_rect(b, 0, 0, 10, 10, {1, 1, 1, 1}); // drawn before the card
        c.alpha = alpha;
        app::jump_card_paint(a, b, app::theme_ui_colours(0), c);
    };
    render::UI_Batch whole, half;
    paint(1, whole);
    paint(0.5f, half);
    ASSERT_EQ(whole.verts.len, half.verts.len);
    ASSERT_EQ(whole.glyph_verts.len, half.glyph_verts.len);
    ASSERT_GT(whole.glyph_verts.len, 0);
    auto halved = [](render::UI_Rgba8 w, render::UI_Rgba8 h) {
        return h.r == uint8_t(w.r * 0.5f) && h.g == uint8_t(w.g * 0.5f) &&
               h.b == uint8_t(w.b * 0.5f) && h.a == uint8_t(w.a * 0.5f);
    };
    // The rectangle before the card: six vertices, untouched.
    for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(half.verts[i].color.a, 255);
    int64_t shadowed = 0;
    for (int64_t i = 6; i < whole.verts.len; ++i) {
        EXPECT_TRUE(halved(whole.verts[i].color, half.verts[i].color)) << "vertex " << i;
        shadowed += whole.verts[i].color.r == 0 && whole.verts[i].color.a > 0;
    }
    EXPECT_GT(shadowed, 0) << "no shadow under the card";
    for (int64_t i = 0; i < whole.glyph_verts.len; ++i)
        EXPECT_TRUE(halved(whole.glyph_verts[i].color, half.glyph_verts[i].color)) << i;
    render::ui_batch_free(whole);
    render::ui_batch_free(half);
}

// The chosen row's tint lies under the same inks as the other rows: two rows of the same
// folder read in the same colours, chosen or not, in a dark and a light theme.
TEST(HistPanel, JumpCardChosenRowKeepsItsInks) {
    kivo_test::One_Window o;
    app::App& a = o.app;
    a.wins.view.label = label_as_one_glyph;
    app::Jump_Card c;
    c.x0 = 40, c.y0 = 60, c.x1 = 400, c.y1 = 60 + 16 + 2 * 28;
    c.alpha = 1;
    c.selection = 0;
    c.rows = {"~/work/proj-a", "~/work/proj-a"};
    c.words = {"proj"};
    for (int theme : {0, 14}) {
        const app::Theme t = app::theme_ui_colours(theme);
        SCOPED_TRACE(t.dark ? "dark" : "light");
        render::UI_Batch b;
        render::ui_batch_reset(b, 960, 600);
        app::jump_card_paint(a, b, t, c);
        // Each row draws its parent folder, the typed word and the rest: three pieces.
        ASSERT_EQ(b.glyph_verts.len, 2 * 3 * 6);
        for (int64_t i = 0; i < 3 * 6; ++i) {
            const render::UI_Rgba8 x = b.glyph_verts[i].color, y = b.glyph_verts[i + 18].color;
            EXPECT_TRUE(x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a) << "glyph " << i;
        }
        render::ui_batch_free(b);
    }
}

// The jump card stands in the split's text area as the view draws it (its padding, its status
// line): its left edge at the first typed cell, 4 pixels under the typed line, or above the
// cursor's row when it would not fit below.
TEST(HistPanel, JumpCardStandsUnderTheTypedLine) {
    kivo_test::One_Window o;
    app::App& a = o.app;
    static term::Snapshot snap;
    ASSERT_TRUE(term::snapshot_resize(snap, 80, 40, 0, {}));
    snap.input_col = 2;
    snap.cursor_col = 8;
    snap.prompt_line = -1;
    a.wins.view.snapshot = [](app::App&, const app::Pane&) -> const term::Snapshot* {
        return &snap;
    };
    a.wins.view.cell_size = [](app::App&, const app::Window&, const app::Pane&, int* w, int* h) {
        *w = 10, *h = 20;
    };
    app::Pane& p = *o.w->focused;
    const arrange::Rect& r = p.rect;
    ASSERT_FALSE(r.empty());
    struct Case {
        int64_t padding;
        bool status_line;
        bool low; // the cursor on the text area's last row
    } cases[] = {
        {8, true, false}, {8, false, false}, {0, true, false}, {8, true, true}, {0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.padding) + (c.status_line ? " status line" : "") +
                     (c.low ? " low" : ""));
        a.settings.vars.padding = c.padding;
        a.settings.vars.status_line = c.status_line;
        const float bar = c.status_line ? 24 : 0;
        const int64_t rows = int64_t((r.y1 - bar - 2 * float(c.padding) - r.y0) / 20);
        snap.cursor_row = c.low ? rows - 1 : 3;
        const app::Jump_Card card = app::jump_card_place(a, *o.w, p, snap, {"/w/a", "/w/b"});
        auto cell = [&](float x, float y) { return app::cell_at(a, *o.w, p, x, y).hit; };
        // The first typed cell begins where the card does.
        EXPECT_EQ(cell(card.x0, card.y0).column, snap.input_col);
        EXPECT_EQ(cell(card.x0 - 1, card.y0).column, snap.input_col - 1);
        if (!c.low) {
            EXPECT_EQ(cell(card.x0, card.y0 - 5).row, snap.cursor_row);
            EXPECT_EQ(cell(card.x0, card.y0 - 4).row, snap.cursor_row + 1);
            EXPECT_LE(card.y1, r.y1 - bar);
        } else {
            EXPECT_EQ(cell(card.x0, card.y1 + 4).row, snap.cursor_row);
            EXPECT_EQ(cell(card.x0, card.y1 + 3).row, snap.cursor_row - 1);
        }
    }
}

// Above the typed line the card stands over the prompt's first row when that row is on the
// screen and one to three rows up; otherwise over the cursor's row.
TEST(HistPanel, JumpCardAboveThePromptOnScreen) {
    kivo_test::One_Window o;
    app::App& a = o.app;
    static term::Snapshot snap;
    ASSERT_TRUE(term::snapshot_resize(snap, 80, 40, 0, {}));
    snap.input_col = 2;
    a.wins.view.snapshot = [](app::App&, const app::Pane&) -> const term::Snapshot* {
        return &snap;
    };
    a.wins.view.cell_size = [](app::App&, const app::Window&, const app::Pane&, int* w, int* h) {
        *w = 10, *h = 20;
    };
    a.settings.vars.padding = 8;
    a.settings.vars.status_line = false;
    app::Pane& p = *o.w->focused;
    const arrange::Rect kept = p.rect;
    // A text area of five rows: a card of two folders (72 px) never fits under rows 1 to 4.
    p.rect.y1 = p.rect.y0 + 2 * 8 + 5 * 20;
    struct Case {
        int64_t cursor_row;
        int64_t prompt_line; // -1: not known
        int64_t anchor;      // the row the card stands over
    } cases[] = {
        {4, 102, 2}, // the prompt two rows up
        {4, 101, 1}, // three rows up
        {4, 100, 4}, // four rows up: too far
        {4, 104, 4}, // on the cursor's row
        {4, -1, 4},  // not known
        {2, 99, 2},  // scrolled off the top
        {1, 99, 1},  // scrolled off, two rows up from the cursor
    };
    snap.top_line = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE("cursor row " + std::to_string(c.cursor_row) + ", prompt line " +
                     std::to_string(c.prompt_line));
        snap.cursor_row = c.cursor_row;
        snap.prompt_line = c.prompt_line;
        const app::Jump_Card card = app::jump_card_place(a, *o.w, p, snap, {"/w/a", "/w/b"});
        EXPECT_EQ(card.y1 + 4, p.rect.y0 + 8 + 20 * float(c.anchor));
    }
    p.rect = kept;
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
    // While a command runs there, the key is the program's.
    term::Command_Block running;
    running.output_line = 0;
    snap.blocks.push_back(running);
    EXPECT_FALSE(app::history_panel_key(a, *o.w, 'R', ctrl));
    EXPECT_FALSE(st.open);
    snap.blocks.clear();
    a.wins.view.snapshot = nullptr;
    term::snapshot_free(snap);
}

// The keys that act on the chosen row or the filters, one press each from the same state: a
// run, a typing or a run in its folder closes the panel; Delete takes the row out until
// Ctrl+Z brings it back; Alt+0 clears the filters; in output mode the filter keys do nothing
// and Alt+Enter still runs in the folder; a row key with no rows does nothing.
TEST(HistPanel, RowAndFilterKeys) {
    kivo_test::One_Window o;
    app::App& a = o.app;
    Panel_State& st = app::history_panel_state(a);
    constexpr int ctrl = app::glfw_mod_control, alt = app::glfw_mod_alt;
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> keys;
        uint8_t mode;
        size_t rows_before;
        bool open;
        size_t rows;     // afterwards
        uint8_t filters; // afterwards (starting from 0b10011)
    } cases[] = {
        {"Enter runs", {{keymap::key_enter, 0}}, 0, 3, false, 3, 19},
        {"keypad Enter runs", {{keymap::key_kp_enter, 0}}, 0, 3, false, 3, 19},
        {"Tab types", {{keymap::key_tab, 0}}, 0, 3, false, 3, 19},
        {"Alt+Enter runs in the folder", {{keymap::key_enter, alt}}, 0, 3, false, 3, 19},
        {"Alt+Enter in output mode too", {{keymap::key_enter, alt}}, 1, 3, false, 3, 19},
        {"Delete forgets the row", {{keymap::key_delete, 0}}, 0, 3, true, 2, 19},
        {"Ctrl+Z brings it back", {{keymap::key_delete, 0}, {'Z', ctrl}}, 0, 3, true, 3, 19},
        {"Alt+0 clears the filters", {{'0', alt}}, 0, 3, true, 3, 0},
        {"Alt+T toggles Today", {{'T', alt}}, 0, 3, true, 3, 3},
        {"filter keys do nothing in output mode", {{'F', alt}, {'0', alt}}, 1, 3, true, 3, 19},
        {"Enter with no rows does nothing", {{keymap::key_enter, 0}}, 0, 0, true, 0, 19},
        {"Delete with no rows does nothing", {{keymap::key_delete, 0}}, 0, 0, true, 0, 19},
        {"Ctrl+G closes", {{'G', ctrl}}, 0, 3, false, 3, 19},
        {"Ctrl+Alt+G is no Ctrl row", {{'G', ctrl | alt}}, 0, 3, true, 3, 19},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(app::history_panel_open_with(a, *o.w, c.mode ? "output:x" : "x")) << c.what;
        st.filters = 19;
        std::vector<Result_Row> rows(c.rows_before);
        for (size_t i = 0; i < rows.size(); i++) rows[i].command = "cmd " + std::to_string(i);
        set_results(st, st.generation, rows, int64_t(rows.size()));
        st.chosen = 0;
        for (auto [key, mods] : c.keys)
            EXPECT_TRUE(app::history_panel_key(a, *o.w, key, mods)) << c.what;
        EXPECT_EQ(st.open, c.open) << c.what;
        EXPECT_EQ(st.results.size(), c.rows) << c.what;
        EXPECT_EQ(st.filters, c.filters) << c.what;
        if (st.open) app::history_panel_key(a, *o.w, keymap::key_escape, 0);
        histpanel::release_undo(st, 1e9);
        st.hidden.clear();
        (void)histpanel::take_ready(st);
    }
}

// The panel closes in the pass after the focus left its split, and its query goes with it.
TEST(HistPanel, FocusElsewhereClosesThePanel) {
    kivo_test::One_Window o;
    app::App& a = o.app;
    Panel_State& st = app::history_panel_state(a);
    ASSERT_TRUE(app::history_panel_open_with(a, *o.w, "git ch"));
    app::history_panel_tick(a);
    ASSERT_TRUE(st.open);
    EXPECT_EQ(st.query, "git ch");
    app::Pane* split = o.w->focused;
    o.w->focused = nullptr;
    app::history_panel_tick(a);
    o.w->focused = split;
    EXPECT_FALSE(st.open);
    EXPECT_EQ(st.query, "");
    EXPECT_EQ(st.split, 0);
}

// The panel is drawn again when output search comes or goes with the settings (its tab shows
// only while there is output to search), and not when nothing changed.
TEST(HistPanel, OutputSearchComingRedraws) {
    kivo_test::One_Window o;
    app::App& a = o.app;
    Panel_State& st = app::history_panel_state(a);
    ASSERT_TRUE(app::history_panel_open_with(a, *o.w, "x"));
    struct Step {
        bool keep, capture, available, redrawn;
    } steps[] = {
        {false, false, false, false},
        {true, true, true, true},
        {true, true, true, false},
        {true, false, false, true},
    };
    app::history_panel_tick(a);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.keep << s.capture);
        a.settings.vars.hist_keep = s.keep;
        a.settings.vars.hist_capture = s.capture;
        o.w->dirty = false;
        app::history_panel_tick(a);
        EXPECT_EQ(st.output_available, s.available);
        EXPECT_EQ(o.w->dirty, s.redrawn);
    }
    app::history_panel_key(a, *o.w, keymap::key_escape, 0);
}

// With capture off, the Output tab follows what the store holds, as the recorder last saw it:
// once every stored output is forgotten (here by another program) the tab goes, though the
// store's folder stays.
TEST(HistPanel, OutputTabFollowsTheStoredOutput) {
    kivo_test::Temp_Dir home;
    kivo_test::Env_Scope env("KIVOTERM_HOME", home.path.c_str());
    history::Out_Store other;
    ASSERT_TRUE(history::output_open(other, home.path + "/data"));
    ASSERT_TRUE(history::output_append(other, 0x21, "linker: undefined reference\n"));
    kivo_test::One_Window o;
    app::App& a = o.app;
    a.settings.vars.hist_keep = true;
    a.settings.vars.hist_capture = false;
    app::history_rec_start(a);
    Panel_State& st = app::history_panel_state(a);
    ASSERT_TRUE(app::history_panel_open_with(a, *o.w, "x"));
    // The recorder looks at the store at least once a second.
    auto available_becomes = [&](bool want) {
        for (int i = 0; i < 1000; i++) {
            app::history_panel_tick(a);
            if (st.output_available == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    EXPECT_TRUE(available_becomes(true));
    history::output_forget_ids(other, {0x21});
    EXPECT_TRUE(available_becomes(false));
    history::output_close(other);
    app::history_panel_key(a, *o.w, keymap::key_escape, 0);
    app::history_rec_stop(a);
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

// What reached the text hook, and which texts were drawn bold.
struct Drawn {
    std::string text;
    float x = 0, y = 0, size = 0, advance = 0, alpha = 0;
};
std::vector<Drawn> hooked;
std::vector<std::string> bold_texts;

float fake_label(app::App&, render::UI_Batch&, float, float, float px, std::string_view text,
                 render::UI_Color) {
    return 0.6f * px * float(base::utf8_count(text));
}
float fake_bold(app::App& a, render::UI_Batch& b, float x, float y, float px, std::string_view text,
                render::UI_Color c) {
    bold_texts.emplace_back(text);
    return fake_label(a, b, x, y, px, text, c);
}
void record_hook(void*, render::UI_Batch&, std::string_view text, float x, float y, float size,
                 float advance, render::UI_Color c) {
    hooked.push_back({std::string(text), x, y, size, advance, c.a});
}

struct Hooked_Window : kivo_test::One_Window {
    render::UI_Batch b;
    Hooked_Window() {
        app.wins.view.label = fake_label;
        app.wins.view.label_bold = fake_bold;
        render::Label_Host h;
        h.hook = record_hook;
        render::ui_label_host_set(h);
        render::ui_batch_reset(b, 1000, 800);
        hooked.clear();
        bold_texts.clear();
    }
    ~Hooked_Window() {
        render::ui_label_host_set({});
        render::ui_batch_free(b);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Drawn& d : hooked) out.push_back(d.text);
        return out;
    }
};

// A line is drawn in runs of matched and unmatched bytes: matched runs bold, each run as wide
// as its cells (two for a wide character), every run handed to the text hook.
TEST(HistPanel, MarkedLines) {
    Hooked_Window o;
    const app::Line_Colours colours{{1, 1, 1, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}};
    struct Case {
        const char* what;
        std::string text, mask;
        std::vector<std::string> runs, bold;
        int64_t cells;
    } cases[] = {
        {"a matched word between two runs",
         "git checkout main",
         std::string(4, 0) + std::string(8, 1) + std::string(5, 0),
         {"git ", "checkout", " main"},
         {"checkout"},
         17},
        {"no marks: one run", "make test", std::string(9, 0), {"make test"}, {}, 9},
        {"all marked: one bold run", "make", std::string(4, 1), {"make"}, {"make"}, 4},
        {"a short mask reads as unmarked", "ls -la", std::string(2, 1), {"ls", " -la"}, {"ls"}, 6},
        {"wide characters take two cells",
         "\xe6\xbc\xa2\xe5\xad\x97",
         std::string(6, 0),
         {"\xe6\xbc\xa2\xe5\xad\x97"},
         {},
         4},
        {"the wide range runs to U+A4CF; U+A4D0 after it is one cell",
         "\xea\x93\x8f\xea\x93\x90",
         std::string(6, 0),
         {"\xea\x93\x8f\xea\x93\x90"},
         {},
         3},
        {"a mark inside a character's bytes counts by its first byte",
         "a\xc3\xa9z",
         std::string("\0\0\1\0", 4),
         {"a\xc3\xa9z"},
         {},
         3},
    };
    for (const Case& c : cases) {
        hooked.clear();
        bold_texts.clear();
        float end =
            app::hpn_line_draw(o.app, o.b, c.text, c.mask, 0, 20, 5, 100, 10, false, colours, 8, 1);
        EXPECT_EQ(o.texts(), c.runs) << c.what;
        EXPECT_EQ(bold_texts, c.bold) << c.what;
        EXPECT_FLOAT_EQ(end, 105 + 8 * float(c.cells)) << c.what;
    }
    hooked.clear();
    EXPECT_FLOAT_EQ(app::hpn_line_draw(o.app, o.b, "", "", 0, 20, 5, 100, 10, false, colours, 8, 1),
                    105);
    EXPECT_TRUE(hooked.empty()) << "an empty line draws nothing";
    // The baseline lies 0.36 of the 13-unit size below the line's middle.
    app::hpn_line_draw(o.app, o.b, "ls", "", 0, 20, 5, 100, 10, false, colours, 8, 1);
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_FLOAT_EQ(hooked[0].y, std::round(10 + 10 + 0.36f * 13));
    EXPECT_FLOAT_EQ(hooked[0].size, 13);
}

// The note recorder passes every text on to the hook it replaced and keeps the rectangles of
// the visible ones, clipped to the batch's clip.
TEST(HistPanel, NoteText) {
    Hooked_Window o;
    app::Note_Recorder r;
    o.b.clip[0] = 0, o.b.clip[1] = 0, o.b.clip[2] = 500, o.b.clip[3] = 400;
    app::note_begin(r);
    struct Case {
        const char* what;
        std::string text;
        float x, y, alpha;
        std::vector<float> rect; // empty: none kept
    } cases[] = {
        // The fake label advances 12 pixels a character at size 20.
        {"kept", "History", 10, 100, 1, {10, 100 - 0.95f * 20, 94, 106}},
        {"fully transparent", "gone", 10, 100, 0, {}},
        {"nearly transparent", "faint", 10, 100, 0.019f, {}},
        {"empty", "", 10, 100, 1, {}},
        {"outside the clip", "far", 600, 100, 1, {}},
        {"cut by the clip", "edge", 480, 100, 1, {480, 81, 500, 106}},
        {"a coordinate that is not a number takes the clip's",
         "nan",
         NAN,
         100,
         1,
         {0, 81, 500, 106}},
    };
    for (const Case& c : cases) {
        hooked.clear();
        r.covered.clear();
        app::panel_label(o.app, o.b, c.x, c.y, 20, c.text, {1, 1, 1, c.alpha});
        if (c.text.empty()) EXPECT_TRUE(hooked.empty()) << c.what;
        else EXPECT_EQ(hooked.size(), 1u) << c.what << ": passed on to the saved hook";
        if (c.rect.empty()) {
            EXPECT_TRUE(r.covered.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(r.covered.size(), 1u) << c.what;
        const histpanel::Rect& k = r.covered[0];
        EXPECT_EQ((std::vector<float>{k.x0, k.y0, k.x1, k.y1}), c.rect) << c.what;
    }
    app::note_end(r);
    EXPECT_EQ(render::ui_label_host().hook, record_hook) << "the saved hook is back";
}

// Opened for a demonstration the panel shows the fixed rows at the fixed clock: fourteen
// commands (44 matches) or six failing builds, and its texts reach the text hook; running a
// row only closes it.
TEST(HistPanel, DemonstrationState) {
    Hooked_Window o;
    setenv("HOME", "/home/u", 1);
    Panel_State& st = app::history_panel_state(o.app);
    app::Theme t = app::theme_voidlight();
    struct Case {
        std::string value;
        size_t rows;
        int64_t total;
        std::string first, folder;
    } cases[] = {
        {"-", 14, 44, "git checkout main", "~/repos/kivoterm"},
        {"output:-", 6, 6, "cmake --build build --target kivoterm -- src/app", "~/repos/kivoterm"},
    };
    for (const Case& c : cases) {
        hooked.clear();
        ASSERT_TRUE(app::history_panel_open_with(o.app, *o.w, c.value)) << c.value;
        app::history_panel_draw(o.app, *o.w, o.b, t);
        EXPECT_TRUE(st.demo) << c.value;
        EXPECT_EQ(st.results.size(), c.rows) << c.value;
        EXPECT_EQ(st.total, c.total) << c.value;
        ASSERT_FALSE(st.results.empty());
        EXPECT_EQ(st.results[0].command, c.first) << c.value;
        std::vector<std::string> seen = o.texts();
        EXPECT_NE(std::find(seen.begin(), seen.end(), "History"), seen.end()) << c.value;
        EXPECT_NE(std::find(seen.begin(), seen.end(), c.folder), seen.end()) << c.value;
        // Typing asks for nothing; the rows stay.
        app::history_panel_char(o.app, *o.w, 'x');
        app::history_panel_draw(o.app, *o.w, o.b, t);
        EXPECT_EQ(st.results.size(), c.rows) << c.value;
        EXPECT_TRUE(app::history_panel_key(o.app, *o.w, keymap::key_enter, 0));
        EXPECT_FALSE(st.open) << "running a demonstration row closes the panel";
    }
    // In commands mode the rows' times count back from 2026-10-29 12:00 UTC.
    std::vector<Result_Row> rows = demo_rows("/home/u/");
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[0].start, demo_clock_ns - 4 * 60 * 1000000000LL);
    EXPECT_TRUE(rows[0].pinned);
    EXPECT_EQ(rows[2].folder, "/home/u/repos/kivoterm/src");
    EXPECT_EQ(rows[11].status, 128);
    EXPECT_EQ(rows[13].folder, "/home/u/repos/kivofind");
    std::vector<Result_Row> out = demo_output_rows("/home/u");
    ASSERT_EQ(out.size(), 6u);
    for (const Result_Row& r : out) {
        ASSERT_FALSE(r.spans.empty()) << r.command;
        EXPECT_EQ(r.snippet.substr(size_t(r.spans[0].first),
                                   size_t(r.spans[0].second - r.spans[0].first)),
                  "undefined reference");
    }
    EXPECT_EQ(out[5].run_id, 166u);
}

// Where the chips give way to the "Filters" button, the button is marked while a filter is set:
// its ground is not the one it has with no filter set (the pointer elsewhere, the menu shut).
TEST(HistPanel, FiltersButtonMarkedWhileAFilterIsSet) {
    Hooked_Window o;
    app::App& a = o.app;
    Panel_State& st = app::history_panel_state(a);
    app::Theme t = app::theme_voidlight();
    ASSERT_TRUE(app::history_panel_open_with(a, *o.w, "-"));
    auto button_colours = [&](uint8_t filters) {
        st.filters = filters;
        render::ui_batch_reset(o.b, 1000, 800);
        app::history_panel_draw(a, *o.w, o.b, t);
        const histpanel::Panel_Layout& l = app::history_view(a).layout;
        EXPECT_TRUE(l.chips_hidden);
        EXPECT_EQ(l.filters.on, filters != 0);
        const histpanel::Rect& r = l.filters.rect;
        std::vector<uint32_t> out;
        for (int64_t i = 0; i < o.b.verts.len; ++i) {
            const render::UI_Vertex& v = o.b.verts.data[i];
            if (v.pos.x > r.x0 + 2 && v.pos.x < r.x1 - 2 && v.pos.y > r.y0 + 2 &&
                v.pos.y < r.y1 - 2)
                out.push_back(uint32_t(v.color.r) << 24 | uint32_t(v.color.g) << 16 |
                              uint32_t(v.color.b) << 8 | v.color.a);
        }
        return out;
    };
    const std::vector<uint32_t> none = button_colours(0);
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(button_colours(0), none) << "drawn the same way twice";
    for (uint8_t filters : {uint8_t(1), uint8_t(4), uint8_t(31)})
        EXPECT_NE(button_colours(filters), none) << int(filters);
    app::history_panel_key(a, *o.w, keymap::key_escape, 0);
}

// The panel opens beside the prompt as the view draws it (inside the split's padding): 8
// pixels under the cursor's row when there is room below, else 8 pixels over the prompt's
// first row.
TEST(HistPanel, PanelStandsBesideThePromptRows) {
    Hooked_Window o;
    app::App& a = o.app;
    static term::Snapshot snap;
    ASSERT_TRUE(term::snapshot_resize(snap, 80, 40, 0, {}));
    a.wins.view.snapshot = [](app::App&, const app::Pane&) -> const term::Snapshot* {
        return &snap;
    };
    a.wins.view.cell_size = [](app::App&, const app::Window&, const app::Pane&, int* w, int* h) {
        *w = 10, *h = 20;
    };
    app::Pane& p = *o.w->focused;
    const arrange::Rect& r = p.rect;
    ASSERT_FALSE(r.empty());
    app::Theme t = app::theme_voidlight();
    struct Case {
        int64_t padding;
        bool low; // the prompt near the split's bottom: the panel opens above it
    } cases[] = {{8, false}, {0, false}, {16, false}, {8, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.padding) + (c.low ? " low" : ""));
        a.settings.vars.padding = c.padding;
        a.settings.vars.status_line = true;
        const int64_t rows = int64_t((r.y1 - 24 - 2 * float(c.padding) - r.y0) / 20);
        snap.top_line = 0;
        snap.cursor_row = c.low ? rows - 1 : 2;
        snap.prompt_line = int64_t(snap.cursor_row) - 1; // a prompt of two rows
        ASSERT_TRUE(app::history_panel_open_with(a, *o.w, "x"));
        app::history_panel_draw(a, *o.w, o.b, t);
        const histpanel::Panel_Layout& l = app::history_view(a).layout;
        const float x = (l.panel.x0 + l.panel.x1) / 2;
        auto row_at = [&](float y) { return app::cell_at(a, *o.w, p, x, y).hit.row; };
        if (!c.low) {
            ASSERT_TRUE(l.opens_below);
            EXPECT_EQ(row_at(l.panel.y0 - 9), snap.cursor_row);
            EXPECT_EQ(row_at(l.panel.y0 - 8), snap.cursor_row + 1);
        } else {
            ASSERT_FALSE(l.opens_below);
            EXPECT_EQ(row_at(l.panel.y1 + 8), snap.prompt_line);
            EXPECT_EQ(row_at(l.panel.y1 + 7), snap.prompt_line - 1);
        }
        app::history_panel_key(a, *o.w, keymap::key_escape, 0);
    }
    term::snapshot_free(snap);
}

double fake_now = 0;
double fake_clock() { return fake_now; }

// Moving the chosen row past the visible rows: with smooth scrolling the list glides there for
// 160 ms; without it the list jumps.
TEST(HistPanel, ScrollingToTheChosenRow) {
    for (bool smooth : {true, false}) {
        Hooked_Window o;
        app::App& a = o.app;
        a.wins.sys.time = fake_clock;
        a.settings.vars.smooth_scroll = smooth;
        app::Theme t = app::theme_voidlight();
        Panel_State& st = app::history_panel_state(a);
        ASSERT_TRUE(app::history_panel_open_with(a, *o.w, "x"));
        std::vector<Result_Row> rows(30);
        for (size_t i = 0; i < rows.size(); i++) rows[i].command = "cmd " + std::to_string(i);
        set_results(st, st.generation, rows, 30);
        fake_now = 10;
        app::history_panel_draw(a, *o.w, o.b, t);
        ASSERT_EQ(st.scroll, 0);
        // Ctrl+S from the first row wraps to the last.
        app::history_panel_key(a, *o.w, 'S', app::glfw_mod_control);
        ASSERT_EQ(st.chosen, 29);
        app::history_panel_draw(a, *o.w, o.b, t);
        const float end = st.content_height - st.viewport_height;
        ASSERT_GT(end, 0);
        if (!smooth) {
            EXPECT_FLOAT_EQ(st.scroll, end) << "jumps";
            continue;
        }
        EXPECT_LT(st.scroll, end) << "glides";
        fake_now = 10.08;
        app::history_panel_draw(a, *o.w, o.b, t);
        EXPECT_GT(st.scroll, 0);
        EXPECT_LT(st.scroll, end) << "still on its way at 80 ms";
        fake_now = 10.2;
        app::history_panel_draw(a, *o.w, o.b, t);
        EXPECT_NEAR(st.scroll, end, 0.5f) << "there after 160 ms";
        app::history_panel_key(a, *o.w, keymap::key_escape, 0);
    }
}

// The scroll bar: a drag of the thumb to the end of the track gives exactly the largest offset,
// a press below the thumb pages by 90% of the visible height, holding it goes on by 9% while
// the pointer is past the thumb; content that fits resets everything.
TEST(HistPanel, ScrollBarPointer) {
    const histpanel::Rect track{990, 100, 1000, 500}; // 400 long
    const float visible = 400, content = 1600;        // range 1200, thumb 100
    struct Step {
        float pointer;
        bool grab, held;
        float offset; // afterwards
        bool drag;
        int paging;
    };
    struct Case {
        const char* what;
        float start;
        std::vector<Step> steps;
    } cases[] = {
        {"drag the thumb to the end",
         0,
         {{150, true, true, 0, true, 0}, {600, false, true, 1200, true, 0}}},
        {"drag to the middle",
         0,
         {{110, true, true, 0, true, 0}, {260, false, true, 600, true, 0}}},
        {"press below the thumb pages", 0, {{450, true, true, 360, false, 1}}},
        {"holding below pages on",
         0,
         {{450, true, true, 360, false, 1}, {450, false, true, 396, false, 1}}},
        {"paging stops once the thumb passes the pointer",
         0,
         {{250, true, true, 360, false, 1}, {150, false, true, 360, false, 0}}},
        {"press above the thumb pages back", 1200, {{120, true, true, 840, false, -1}}},
        {"release ends the drag",
         0,
         {{150, true, true, 0, true, 0}, {300, false, false, 0, false, 0}}},
    };
    for (const Case& c : cases) {
        histpanel::Scroll_Grip g;
        float offset = c.start;
        for (const Step& s : c.steps) {
            offset =
                histpanel::scroll_update(g, track, visible, content, offset, s.pointer,
                                         s.pointer >= 100 && s.pointer < 500, s.grab, s.held, 1);
            EXPECT_FLOAT_EQ(offset, s.offset) << c.what;
            EXPECT_EQ(g.drag, s.drag) << c.what;
            EXPECT_EQ(g.paging, s.paging) << c.what;
        }
    }
    histpanel::Scroll_Grip g{true, true, 5, 1};
    EXPECT_EQ(histpanel::scroll_update(g, track, 400, 400.4f, 30, 150, true, true, true, 1), 0);
    EXPECT_FALSE(g.drag || g.hover || g.paging) << "content that fits";
}

} // namespace
