// The find bar over fake result batches (stale searches dropped, the stepped-to match kept as
// results grow, the status line), its keys in a window of one split whose session has no
// program, its geometry, the scroll bar's alpha and thumb, and the command palette's rows,
// ranking, keys and running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "src/app/cards/confirm.h"
#include "src/app/find/find_bar.h"
#include "src/app/input/input.h"
#include "src/app/input/test/queued_split.h"
#include "src/app/prefs/prefs.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/bridge.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/palette.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/session/session.h"

namespace {

using namespace app;

constexpr int ctrl = glfw_mod_control, shift = glfw_mod_shift, alt = glfw_mod_alt;

term::Find_Out batch(uint32_t generation, std::vector<term::Find_Match> m, int64_t total, bool done,
                     bool limited = false, std::string message = {}) {
    term::Find_Out o;
    o.generation = generation;
    o.matches = std::move(m);
    o.total = total;
    o.done = done;
    o.limited = limited;
    o.message = std::move(message);
    o.ready = true;
    return o;
}

TEST(FindBar, StatusText) {
    struct Case {
        const char* what;
        Find_State f;
        const char* want;
    };
    auto state = [](std::string text, int64_t total, bool done, int64_t current, int order) {
        Find_State f;
        f.text = std::move(text);
        f.search_id = 3;
        f.total = total;
        f.done = done;
        f.current = current;
        f.order.assign((size_t)order, 0);
        return f;
    };
    Find_State error = state("(", 0, true, -1, 0);
    error.error = "missing )";
    Find_State capped = state("e", 10001, true, 5, 10000);
    capped.capped = true;
    Find_State typing = state("ab", 4, true, 0, 4);
    typing.edit_pending = true;
    const Case cases[] = {
        {"a bad pattern", error, "Not a valid pattern: missing )"},
        {"no text", state("", 0, true, -1, 0), ""},
        {"typing after a search ended", typing, ""},
        {"running", state("ab", 7, false, 6, 7), "7 found so far"},
        {"none", state("ab", 0, true, -1, 0), "No matches"},
        {"too many", capped, "More than 10000 matches"},
        {"counted from the bottom", state("ab", 12, true, 9, 12), "3 of 12"},
        {"the bottom-most", state("ab", 12, true, 11, 12), "1 of 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find_status_text(c.f), c.want);
    }
}

TEST(FindBar, MergeAndStep) {
    Find_State f;
    f.text = "x";
    f.search_id = 7;
    // Another search's batch changes nothing.
    EXPECT_FALSE(find_merge_results(f, batch(6, {{5, 0, 1}}, 1, true)));
    EXPECT_TRUE(f.matches.empty());
    // Batches arrive out of order (the rows in view first); a wrapped match's second piece is
    // not stepped to.
    ASSERT_TRUE(find_merge_results(f, batch(7, {{50, 2, 3}, {10, 4, 5}}, 2, false)));
    ASSERT_TRUE(
        find_merge_results(f, batch(7, {{10, 1, 2}, {20, 0, 4}, {21, 0, 2, true}}, 4, true)));
    ASSERT_EQ(f.matches.size(), 5u);
    EXPECT_EQ(f.matches[0].first, 1);
    EXPECT_EQ(f.matches[1].first, 4);
    EXPECT_EQ(f.order, (std::vector<int64_t>{0, 1, 2, 4}));
    EXPECT_EQ(f.total, 4);
    EXPECT_TRUE(f.done);
    // Before any step the bottom-most match is current and shown.
    EXPECT_TRUE(find_current_pick(f));
    EXPECT_EQ(f.current, 3);
    // Forward steps go up to older output and wrap; back steps go down.
    f.current = -1;
    find_step(f, false);
    EXPECT_EQ(f.current, 3);
    find_step(f, false);
    EXPECT_EQ(f.current, 2);
    find_step(f, true);
    find_step(f, true);
    EXPECT_EQ(f.current, 0);
    // Stepped to the match at line 20: more results above it keep that match current.
    find_step(f, false);
    find_step(f, false);
    const termdraw::Find_Match& at = f.matches[(size_t)f.order[(size_t)f.current]];
    f.current_line = at.line, f.current_column = at.first;
    EXPECT_EQ(at.line, 20);
    ASSERT_TRUE(find_merge_results(f, batch(7, {{1, 0, 1}, {2, 0, 1}}, 6, true)));
    EXPECT_FALSE(find_current_pick(f));
    EXPECT_EQ(f.matches[(size_t)f.order[(size_t)f.current]].line, 20);
    // A pattern error comes with its batch.
    Find_State bad;
    bad.search_id = 2;
    ASSERT_TRUE(find_merge_results(bad, batch(2, {}, 0, true, false, "unmatched (")));
    EXPECT_EQ(bad.error, "unmatched (");
    EXPECT_FALSE(find_current_pick(bad));
    EXPECT_EQ(bad.current, -1);
}

// A match the search found in output the view has not drawn yet lies past the screen's last
// row at the live end: it is shown once the view has drawn its line (here on the top row, under
// the bar), not judged against the old screen, where it asked for no scroll at all.
TEST(FindBar, MatchPastTheDrawnScreenIsShownOnceDrawn) {
    kivo_test::Window_With_Split f(false, "");
    static term::Snapshot snap;
    snap = term::Snapshot{};
    snap.cols = 80, snap.rows = 24, snap.sb_lines = 100, snap.top_line = 100;
    f.app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* { return &snap; };
    f.app.wins.view.cell_size = [](App&, const Window&, const Pane&, int* w, int* h) {
        *w = 10, *h = 20;
    };
    Pane& p = *f.w->focused;
    p.rect = {0, 0, 800, 480};
    p.find = std::make_unique<Find_State>();
    Find_State& fs = *p.find;
    fs.matches = {{130, 0, 80, false}};
    fs.order = {0};
    fs.current = 0;
    auto asked = [&] {
        std::lock_guard hold(f.s->view_lock);
        return f.s->pending_scroll_to_set;
    };
    find_show_match(f.app, p);
    EXPECT_TRUE(fs.show_pending);
    EXPECT_FALSE(asked());
    snap.top_line = 130, snap.sb_lines = 130;
    find_merge(f.app, p, base::monotonic_ns());
    EXPECT_FALSE(fs.show_pending);
    EXPECT_TRUE(asked());
}

TEST(FindBar, CharacterBeforeThePosition) {
    const struct {
        std::string text;
        int64_t at;
        uint32_t cp;
        int len;
    } cases[] = {
        {"ab", 0, 0xFFFD, 0},
        {"ab", 2, 'b', 1},
        {"a\xe2\x82\xac", 4, 0x20AC, 3},
        {"a\xe2\x82", 3, 0xFFFD, 1},
        {"\xf0\x9f\x98\x80", 4, 0x1F600, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int len = -1;
        EXPECT_EQ(char_len_at(c.text, c.at, &len), c.cp);
        EXPECT_EQ(len, c.len);
    }
}

TEST(FindBar, Geometry) {
    for (float s : {1.0f, 2.0f}) {
        SCOPED_TRACE(s);
        // A narrow split: the field keeps its least width and the card starts at the left.
        Find_Layout narrow = find_layout(100, 0, 4, 0, s, 80, 0);
        EXPECT_EQ(narrow.field.x1 - narrow.field.x0, 120 * s);
        EXPECT_EQ(narrow.card.x0, 4);
        // A wide one: the field is at its widest, the card against the right edge.
        Find_Layout wide = find_layout(2000, 30, 4, 0, s, 80, 0);
        EXPECT_EQ(wide.field.x1 - wide.field.x0, 240 * s);
        EXPECT_EQ(wide.card.x1, 2000 - 4);
        EXPECT_EQ(wide.card.y0, 34);
        EXPECT_EQ(wide.card.y1 - wide.card.y0, 34 * s + 32 * s);
        // Left to right: field, three options, status, previous, next, close.
        EXPECT_EQ(wide.buttons[0].x0, wide.field.x1 + 8 * s);
        EXPECT_EQ(wide.status.x0, wide.buttons[2].x1 + 8 * s);
        EXPECT_EQ(wide.buttons[3].x0, wide.status.x1 + 8 * s);
        EXPECT_EQ(wide.buttons[5].x1 + 16 * s, wide.card.x1);
    }
    // With the scroll bar always shown the card keeps clear of it.
    EXPECT_EQ(find_layout(2000, 0, 4, 0, 1, 80, 11).card.x1, 2000 - 4 - 11);
}

// A window of one split whose session takes no program's input, with the bar's keys.
struct Bar_Window : kivo_test::One_Window {
    term::Session* s = nullptr;
    Bar_Window() {
        hooks_fill(app.hooks);
        keys_init(app, "");
        term::Session_Config c;
        c.bare = true;
        s = term::session_start(c).session;
        EXPECT_NE(s, nullptr);
        s->config.bare = false; // queued, never written
        w->focused->session.store(s);
    }
    ~Bar_Window() {
        if (term::Session* own = w->focused->session.exchange(nullptr)) {
            own->config.bare = true;
            term::session_close(own, true);
        }
    }
    Find_State* bar() { return w->focused->find.get(); }
    void key(int k, int mods = 0) { key_dispatch(app, *w, k, 0, glfw_press, mods); }
    void type(std::string_view t) {
        for (char c : t) char_dispatch(app, *w, (unsigned char)c);
    }
    std::string taken() {
        std::lock_guard hold(s->queue_lock);
        return std::exchange(s->queue, std::string());
    }
};

// The buttons' tips: their words and keys, and when one shows: 0.6 s after the pointer came
// to rest on the button (1.5 s for a tip placed in the grid), never while a mouse button is
// held, while its option is on, and after a press or its option on until another control is
// hovered.
TEST(FindBar, Tips) {
    struct Text {
        Find_Ctl c;
        const char* text;
    } texts[] = {
        {Find_Ctl::Case, "Match upper and lower case exactly. (Alt+C)"},
        {Find_Ctl::Regex, "Read the text as a regular expression. (Alt+R)"},
        {Find_Ctl::Word, "Match only whole words. (Alt+W)"},
        {Find_Ctl::Prev, "Previous match (Shift+Enter)"},
        {Find_Ctl::Next, "Next match (Enter)"},
        {Find_Ctl::Close, "Close find (Esc)"}, // the keys as the key map labels them
        {Find_Ctl::Field, ""},
        {Find_Ctl::None, ""},
    };
    for (const Text& t : texts) EXPECT_EQ(find_tip_text(t.c), t.text) << (int)t.c;
    const int64_t ms = 1'000'000;
    const Find_Box next{100, 10, 134, 44}, close{142, 10, 176, 44};
    struct Case {
        const char* what;
        int64_t moved_ms; // the last motion over the button, after the hover began at 0
        bool held, option_on, late, pressed;
        int64_t due_ms; // 0: not shown
    } cases[] = {
        {"at rest at once", 0, false, false, false, false, 600},
        {"moving for a while", 400, false, false, false, false, 1000},
        {"placed in the grid", 0, false, false, true, false, 1500},
        {"a button held", 0, true, false, false, false, 0},
        {"its option on", 0, false, true, false, false, 0},
        {"pressed", 0, false, false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Find_Tip t;
        find_tip_hover(t, Find_Ctl::Next, next, 0);
        find_tip_hover(t, Find_Ctl::Next, next, c.moved_ms * ms); // the same button: same hover
        if (c.pressed) t.suppressed = true;
        EXPECT_EQ(find_tip_due(t, c.held, c.option_on, c.late), c.due_ms * ms);
    }
    // Another button starts the hover afresh and lifts the suppression; nothing hovered, no tip.
    Find_Tip t;
    find_tip_hover(t, Find_Ctl::Next, next, 0);
    t.suppressed = true;
    find_tip_hover(t, Find_Ctl::Close, close, 2000 * ms);
    EXPECT_FALSE(t.suppressed);
    EXPECT_EQ(find_tip_due(t, false, false, false), 2600 * ms);
    find_tip_hover(t, Find_Ctl::None, Find_Box{}, 2100 * ms);
    EXPECT_EQ(find_tip_due(t, false, false, false), 0);
    // An option switched on while its button is hovered keeps the tip away after it is switched
    // off again (a key, not a click), until another control is hovered.
    const Find_Box word{60, 10, 94, 44};
    find_tip_hover(t, Find_Ctl::Word, word, 3000 * ms);
    EXPECT_EQ(find_tip_due(t, false, true, false), 0);
    EXPECT_EQ(find_tip_due(t, false, false, false), 0);
    find_tip_hover(t, Find_Ctl::Next, next, 4000 * ms);
    EXPECT_EQ(find_tip_due(t, false, false, false), 4600 * ms);
}

// The bar floats on the card every panel gets (its shadow, an outline in the theme's line
// colour along the card's edge, the face a little toward the text colour), and its texts, the
// placeholder included, read at 5:1 against the field, on light and dark themes alike.
struct Label_Seen {
    std::string text;
    render::UI_Color colour;
};
std::vector<Label_Seen> labels_seen;

float label_record(App&, render::UI_Batch&, float, float, float px, std::string_view t,
                   render::UI_Color c) {
    labels_seen.push_back({std::string(t), c});
    return 0.6f * px * (float)t.size();
}

TEST(FindBar, CardAndPlaceholder) {
    auto same = [](render::UI_Rgba8 a, Colour c) {
        render::UI_Rgba8 e = render::ui_pack_color({c.r, c.g, c.b, c.a});
        return a.r == e.r && a.g == e.g && a.b == e.b && a.a == e.a;
    };
    int themes_seen[2] = {0, 0};
    for (int64_t index = 0; index < (int64_t)theme_entries().size(); ++index) {
        const Theme t = theme_ui_colours(index);
        if (themes_seen[t.dark]++) continue; // one light and one dark theme
        SCOPED_TRACE(t.dark ? "dark" : "light");
        Bar_Window f;
        f.app.wins.view.label = label_record;
        labels_seen.clear();
        find_open(f.app, *f.w, *f.w->focused);
        ASSERT_NE(f.bar(), nullptr);
        render::UI_Batch b;
        render::ui_batch_reset(b, 1002, 800);
        find_bars_draw(f.app, *f.w, b, t);
        const Find_Box card = f.bar()->card;
        ASSERT_LT(card.x0, card.x1);
        const float inset = 2 * f.w->ui_scale;
        const Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
        bool outline = false, face_seen = false;
        for (const render::UI_Vertex& v : b.verts) {
            if (v.pos.x < card.x0 || v.pos.x > card.x1) continue;
            if (v.pos.y == card.y0 && same(v.color, t.faint)) outline = true;
            if (v.pos.y == card.y0 + inset && same(v.color, face)) face_seen = true;
        }
        EXPECT_TRUE(outline);
        EXPECT_TRUE(face_seen);
        const Colour fill = colour_mix(t.background, t.foreground, t.dark ? 0.035f : 0.07f);
        bool placeholder = false;
        for (const Label_Seen& l : labels_seen) {
            if (l.text != "Find in scroll-back") continue;
            placeholder = true;
            const Colour ink{l.colour.r, l.colour.g, l.colour.b, l.colour.a};
            EXPECT_GE(contrast_ratio(ink, fill), 4.99f);
        }
        EXPECT_TRUE(placeholder);
        render::ui_batch_free(b);
    }
    EXPECT_TRUE(themes_seen[0] && themes_seen[1]);
    labels_seen.clear();
}

TEST(FindBar, Keys) {
    Bar_Window f;
    f.key('F', ctrl | shift);
    f.type("F"); // the character of the chord is not typed
    ASSERT_NE(f.bar(), nullptr);
    EXPECT_TRUE(f.bar()->keyboard);
    EXPECT_EQ(f.bar()->text, "");
    // Typing searches once, after the pause.
    f.type("abc");
    Find_State& b = *f.bar();
    EXPECT_EQ(b.text, "abc");
    EXPECT_TRUE(b.edit_pending);
    EXPECT_EQ(b.search_id, 0u);
    find_merge(f.app, *f.w->focused, b.edited_at + find_pause_ns - 1);
    EXPECT_EQ(b.search_id, 0u);
    find_merge(f.app, *f.w->focused, b.edited_at + find_pause_ns);
    EXPECT_NE(b.search_id, 0u);
    uint32_t first = b.search_id;
    // Enter right after typing starts the search at once.
    f.type("d");
    f.key(keymap::key_enter);
    EXPECT_FALSE(b.edit_pending);
    EXPECT_NE(b.search_id, first);
    // A new session in the split (its session host went away) gets the search again.
    term::Session_Config bare;
    bare.bare = true;
    term::Session* other = term::session_start(bare).session;
    ASSERT_NE(other, nullptr);
    term::Session* first_session = f.w->focused->session.exchange(other);
    EXPECT_TRUE(find_merge(f.app, *f.w->focused, b.edited_at + find_pause_ns));
    EXPECT_EQ(b.session, other);
    EXPECT_NE(b.search_id, 0u);
    f.w->focused->session.store(first_session);
    term::session_close(other, true);
    find_restart(*f.w->focused, 0);
    // Options flip with Alt and restart the search.
    f.key('C', alt);
    f.type("c");
    EXPECT_EQ(b.options, Find_Case);
    EXPECT_EQ(b.text, "abcd");
    // Without matches Tab passes over Previous and Next.
    f.key(keymap::key_tab);
    EXPECT_EQ(b.focused, Find_Ctl::Case);
    f.key(keymap::key_tab);
    f.key(keymap::key_tab);
    EXPECT_EQ(b.focused, Find_Ctl::Word);
    f.key(keymap::key_tab);
    EXPECT_EQ(b.focused, Find_Ctl::Close);
    f.key(keymap::key_tab, shift);
    EXPECT_EQ(b.focused, Find_Ctl::Word);
    // Space presses the focused button, and types nothing.
    f.key(keymap::key_space);
    f.type(" ");
    EXPECT_EQ(b.options, Find_Case | Find_Word);
    EXPECT_EQ(b.text, "abcd");
    // Typing focuses the field again; Backspace takes a whole character.
    char_dispatch(f.app, *f.w, 0x20AC);
    EXPECT_EQ(b.focused, Find_Ctl::Field);
    f.key(keymap::key_backspace);
    EXPECT_EQ(b.text, "abcd");
    // A paste gives its first line.
    f.app.settings.vars.ctrl_v_paste = true;
    f.app.wins.sys.clip_get = [] { return std::string("one\ntwo"); };
    f.key(keymap::key_home);
    f.key('V', ctrl | shift);
    EXPECT_EQ(b.text, "oneabcd");
    EXPECT_EQ(b.caret, 3);
    // Nothing reached the program; Escape closes the bar and keys go to the program again.
    EXPECT_EQ(f.taken(), "");
    f.key(keymap::key_escape);
    EXPECT_EQ(f.bar(), nullptr);
    f.key('X');
    f.type("x");
    EXPECT_EQ(f.taken(), "x");
}

// The control port's find-bar request, one step after another on the same split.
TEST(FindBar, PortRequest) {
    Bar_Window f;
    Pane& p = *f.w->focused;
    const std::string n = std::to_string(p.id);
    struct Step {
        std::vector<std::string> words;
        std::string answer;
        uint8_t options;
    };
    const Step steps[] = {
        {{"foo", "--case", "--next"},
         "split " + n + ": \"foo\", case on, regex off, word off, 0 found so far",
         Find_Case},
        // Without a text the options are only added.
        {{"--regex"},
         "split " + n + ": \"foo\", case on, regex on, word off, 0 found so far",
         Find_Case | Find_Regex},
        {{"--case"},
         "split " + n + ": \"foo\", case on, regex on, word off, 0 found so far",
         Find_Case | Find_Regex},
        // A text sets the options to exactly the words given; further words are ignored.
        {{"say \"hi\"", "ignored", "--word"},
         "split " + n + ": \"say \\\"hi\\\"\", case off, regex off, word on, 0 found so far",
         Find_Word},
        {{"--close"}, "closed", 0},
        {{"--prev", "--close"}, "closed", 0},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.words[0]);
        Find_Bar_Answer a = find_bar_command(f.app, p, st.words);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.text, st.answer);
        if (p.find) { EXPECT_EQ(p.find->options, st.options); }
        EXPECT_EQ(find_bar_report(p), st.answer);
    }
    // A bar made without a text searches nothing yet.
    Find_Bar_Answer a = find_bar_command(f.app, p, std::vector<std::string>{"--word"});
    EXPECT_EQ(a.text, "split " + n + ": \"\", case off, regex off, word on, ");
    // A split without a terminal.
    term::Session* s = p.session.exchange(nullptr);
    a = find_bar_command(f.app, p, std::vector<std::string>{"x"});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "that split has no terminal yet");
    p.session.store(s);
}

// A command this build cannot run says so over the split it was asked in, until the next key.
TEST(Notice, CommandNotInThisBuild) {
    Bar_Window f;
    Pane& p = *f.w->focused;
    int unbuilt = 1;
    while (unbuilt < command_count && command_built((Command)unbuilt)) ++unbuilt;
    if (unbuilt < command_count) {
        command_run(f.app, *f.w, (Command)unbuilt);
        EXPECT_EQ(p.notice,
                  "\"" + std::string(command_name(unbuilt)) + "\" is not in this build yet");
        f.key(keymap::key_left);
        EXPECT_EQ(p.notice, "");
    }
    // A command that runs leaves no notice.
    command_run(f.app, *f.w, Command::Select_All);
    EXPECT_EQ(p.notice, "");
}

TEST(Palette, Ranking) {
    auto labelled = [](std::vector<std::string> labels) {
        std::vector<Palette_Item> items;
        for (std::string& l : labels) items.push_back({Palette_Item_Kind::Command, l});
        return items;
    };
    struct Case {
        const char* query;
        std::vector<std::string> labels, ranked;
        std::vector<int64_t> totals;
    };
    const Case cases[] = {
        // Both letters starting words: 1 + 8 + 8; the one built first ranks first.
        {"nt",
         {"Focus next split", "Split to new tab", "New tab", "Close"},
         {"Split to new tab", "New tab", "Focus next split"},
         {17, 17, 11}},
        // A letter right after a matched one: + 2 + 3.
        {"sp", {"Split right", "Scroll page up"}, {"Scroll page up", "Split right"}, {17, 14}},
        {"SP", {"Split right", "Scroll page up"}, {"Scroll page up", "Split right"}, {17, 14}},
        {"theme: d", {"Theme: dark", "Theme"}, {"Theme: dark"}, {0}},
        {"q", {"New tab", ""}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<Palette_Item> got = palette_rank(labelled(c.labels), c.query);
        ASSERT_EQ(got.size(), c.ranked.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].label, c.ranked[i]);
            if (c.totals[i] > 0) { EXPECT_EQ((got[i].score + 999) / 1000, c.totals[i]); }
        }
    }
    // No query: building order, unsorted.
    std::vector<Palette_Item> all = palette_rank(labelled({"b", "a"}), "");
    EXPECT_EQ(all[0].label, "b");
    EXPECT_EQ(all[1].score, 999);
}

TEST(Palette, RowsKeysAndRunning) {
    Bar_Window f;
    Window& w = *f.w;
    settings_bridge_init(f.app.settings);
    command_run(f.app, w, Command::Palette);
    ASSERT_TRUE(w.ui.palette_open);
    std::vector<Palette_Item> items = palette_items(f.app, w);
    ASSERT_FALSE(items.empty());
    for (const Palette_Item& it : items) {
        if (it.kind != Palette_Item_Kind::Command) continue;
        Command c = (Command)it.command;
        EXPECT_TRUE(c != Command::Palette && c != Command::Tmux_Prefix &&
                    c != Command::Tab_Go_Last &&
                    !(c >= Command::Tab_Go_1 && c <= Command::Tab_Go_8))
            << it.label;
    }
    // An on/off setting offers only its other state; a choice never its current value.
    int rows_of_smooth = 0;
    for (const Palette_Item& it : items) rows_of_smooth += it.key == "smooth_scroll";
    EXPECT_EQ(rows_of_smooth, 1);
    for (const Palette_Item& it : items) {
        if (it.key == "smooth_scroll") { EXPECT_EQ(it.value, "off") << it.label; }
        if (it.key == "scrollbar") { EXPECT_NE(it.value, "auto") << it.label; }
    }
    // Only Latin-1 characters are typed; Backspace takes a whole character.
    for (uint32_t cp : {0x61u, 0xE9u, 0x20ACu, 0xA0u, 0x7u}) palette_char(w, cp);
    EXPECT_EQ(w.ui.palette_query, "a\xc3\xa9");
    f.key(keymap::key_backspace);
    EXPECT_EQ(w.ui.palette_query, "a");
    // Nothing matches: Enter runs nothing and the palette stays.
    palette_char(w, 'q');
    palette_char(w, 'q');
    palette_char(w, 'q');
    EXPECT_TRUE(palette_items(f.app, w).empty());
    f.key(keymap::key_enter);
    EXPECT_TRUE(w.ui.palette_open);
    // End, a drawn frame, then Enter runs the last row.
    w.ui.palette_query = "select all";
    f.key(keymap::key_end);
    render::UI_Batch b;
    render::ui_batch_reset(b, 960, 600);
    palette_draw(f.app, w, b, theme_ui_colours(0), 960, 600);
    render::ui_batch_free(b);
    EXPECT_EQ(w.ui.palette_selected, (int64_t)palette_items(f.app, w).size() - 1);
    f.key(keymap::key_enter);
    EXPECT_FALSE(w.ui.palette_open);
    // Escape closes; a key then reaches the program again.
    command_run(f.app, w, Command::Palette);
    f.key(keymap::key_escape);
    EXPECT_FALSE(w.ui.palette_open);
    settings_bridge_end(f.app.settings);
}

// Every rectangle of the batch's plain vertices that is as wide and as high as asked: its left
// edges (two triangles of six vertices each).
std::vector<float> rects_sized(const render::UI_Batch& b, float width, float height) {
    std::vector<float> out;
    for (int64_t i = 0; i + 5 < b.verts.len; i += 6) {
        float x0 = b.verts[i].pos.x, x1 = x0, y0 = b.verts[i].pos.y, y1 = y0;
        for (int64_t k = i; k < i + 6; ++k) {
            x0 = std::min(x0, b.verts[k].pos.x), x1 = std::max(x1, b.verts[k].pos.x);
            y0 = std::min(y0, b.verts[k].pos.y), y1 = std::max(y1, b.verts[k].pos.y);
        }
        if (std::abs(x1 - x0 - width) < 0.01f && std::abs(y1 - y0 - height) < 0.01f)
            out.push_back(x0);
    }
    return out;
}

// The query's caret blinks with the split's cursor, one point after the typed letters, and
// stands at the start of the placeholder while nothing is typed.
TEST(Palette, CaretFollowsTheBlinkPhase) {
    Bar_Window f;
    Window& w = *f.w;
    w.ui_scale = 1;
    settings_bridge_init(f.app.settings);
    // Every byte of interface text is 7 pixels wide here.
    f.app.wins.view.label = [](App&, render::UI_Batch&, float, float, float, std::string_view text,
                               render::UI_Color) { return 7.0f * (float)text.size(); };
    f.app.wins.view.label_width = [](App&, float, std::string_view text) {
        return 7.0f * (float)text.size();
    };
    command_run(f.app, w, Command::Palette);
    ASSERT_TRUE(w.ui.palette_open);
    // The card is 600 wide in a 960 window: its query box starts at 180 + 16, its text 16 later;
    // the caret is 20 high (the box's 40 less 10 at each end) and 1.5 points wide, rounded to 2
    // pixels as every length of the card is.
    const float text_x = 180 + 16 + 16;
    struct Case {
        const char* query;
        bool phase_on;
        std::vector<float> carets;
    };
    const Case cases[] = {
        {"", true, {text_x + 1}},
        {"", false, {}},
        {"copy", true, {text_x + 28 + 1}},
        {"copy", false, {}},
    };
    for (const Case& c : cases) {
        w.ui.palette_query = c.query;
        w.blink_drawn_on = c.phase_on;
        render::UI_Batch b;
        render::ui_batch_reset(b, 960, 600);
        palette_draw(f.app, w, b, theme_ui_colours(0), 960, 600);
        EXPECT_EQ(rects_sized(b, 2, 20), c.carets) << c.query << " " << c.phase_on;
        render::ui_batch_free(b);
    }
    settings_bridge_end(f.app.settings);
}

// The alarm prompt's caret blinks the same way, right after what was typed.
TEST(AlarmPrompt, CaretFollowsTheBlinkPhase) {
    Bar_Window f;
    Window& w = *f.w;
    w.ui_scale = 1;
    f.app.wins.view.label = [](App&, render::UI_Batch&, float, float, float, std::string_view text,
                               render::UI_Color) { return 7.0f * (float)text.size(); };
    alarm_prompt_open(f.app, w);
    ASSERT_TRUE(w.ui.alarm_open);
    // The card is 420 wide in a 960 window: its field starts at 270 + 16, its text 16 later.
    const float text_x = 270 + 16 + 16;
    struct Case {
        const char* typed;
        bool phase_on;
        std::vector<float> carets;
    };
    const Case cases[] = {
        {"", true, {text_x}},
        {"", false, {}},
        {"done", true, {text_x + 28}},
        {"done", false, {}},
    };
    for (const Case& c : cases) {
        w.ui.alarm_typed = c.typed;
        w.blink_drawn_on = c.phase_on;
        render::ui_batch_reset(w.batch, 960, 600);
        alarm_match_draw(f.app, w, 960, 600);
        EXPECT_EQ(rects_sized(w.batch, 1.5f, 20), c.carets) << c.typed << " " << c.phase_on;
    }
}

TEST(Palette, PreferencesPages) {
    Bar_Window f;
    Window& w = *f.w;
    settings_bridge_init(f.app.settings);
    // With no query: commands, then one row per listed page in page order, then settings.
    command_run(f.app, w, Command::Palette);
    std::vector<Palette_Item> items = palette_items(f.app, w);
    std::vector<Pref_Page> pages;
    int phase = 0; // 0 commands, 1 pages, 2 settings
    for (const Palette_Item& it : items) {
        const int at = it.kind == Palette_Item_Kind::Command ? 0
                       : it.kind == Palette_Item_Kind::Page  ? 1
                                                             : 2;
        EXPECT_GE(at, phase) << it.label;
        phase = at;
        if (it.kind != Palette_Item_Kind::Page) continue;
        pages.push_back(it.page);
        EXPECT_EQ(it.label, "Preferences: " + std::string(page_name(it.page)));
        EXPECT_TRUE(it.keys.empty() && it.key.empty() && it.value.empty()) << it.label;
    }
    EXPECT_EQ(pages, pages_listed());
    // Account has no settings and is listed all the same.
    EXPECT_TRUE(page_table(Pref_Page::Account).empty());
    EXPECT_NE(std::find(pages.begin(), pages.end(), Pref_Page::Account), pages.end());
    palette_key(f.app, w, keymap::key_escape, 0);

    // Typed letters rank page rows as any other row; Enter on the top row opens Preferences at
    // that page. The command of the same words, built first, ranks above every page and opens
    // Preferences at the page it showed last.
    struct Case {
        const char* query;
        const char* top;
        Palette_Item_Kind kind;
        Pref_Page page;
    };
    const Case cases[] = {
        {"pref text", "Preferences: Text", Palette_Item_Kind::Page, Pref_Page::Text},
        {"preferences", "Preferences", Palette_Item_Kind::Command, Pref_Page::Text},
        {"PREF ACC", "Preferences: Account", Palette_Item_Kind::Page, Pref_Page::Account},
        {"pr mouse", "Preferences: Mouse and selection", Palette_Item_Kind::Page, Pref_Page::Mouse},
        {"pref scroll-b", "Preferences: Scroll-back", Palette_Item_Kind::Page,
         Pref_Page::Scrollback},
        {"pref our", "Preferences: Our commands", Palette_Item_Kind::Page, Pref_Page::Commands},
        {"pref appear", "Preferences: Appearance", Palette_Item_Kind::Page, Pref_Page::Appearance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        command_run(f.app, w, Command::Palette);
        for (const char* q = c.query; *q; ++q) palette_char(w, (unsigned char)*q);
        std::vector<Palette_Item> got = palette_items(f.app, w);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].label, c.top);
        EXPECT_EQ(got[0].kind, c.kind);
        f.key(keymap::key_enter);
        EXPECT_FALSE(w.ui.palette_open);
        EXPECT_TRUE(prefs_state(f.app).shown);
        EXPECT_EQ(prefs_state(f.app).page, c.page);
        prefs_close(f.app);
        EXPECT_FALSE(prefs_state(f.app).shown);
    }
    settings_bridge_end(f.app.settings);
}

TEST(ScrollBar, Alpha) {
    const int64_t s = 1'000'000'000, at = 100 * s;
    struct Case {
        const char* what;
        uint8_t setting;
        Scrollbar_State state;
        bool near, back;
        int64_t since; // ns before now of the last scroll; -1 none
        float want;
    };
    const Case cases[] = {
        {"hidden", 0, Scrollbar_State::Hover, true, true, 0, 0},
        {"always", 2, Scrollbar_State::Normal, false, false, -1, 1},
        {"auto at rest", 1, Scrollbar_State::Normal, false, false, -1, 0},
        {"auto near", 1, Scrollbar_State::Normal, true, false, -1, 1},
        {"auto hovered", 1, Scrollbar_State::Hover, false, false, -1, 1},
        {"auto just scrolled", 1, Scrollbar_State::Normal, false, false, 0, 1},
        {"auto 1.5 s on", 1, Scrollbar_State::Normal, false, false, 3 * s / 2, 1},
        {"auto fading", 1, Scrollbar_State::Normal, false, false, 165 * s / 100, 0.5f},
        {"auto faded", 1, Scrollbar_State::Normal, false, false, 18 * s / 10, 0},
        {"auto scrolled back", 1, Scrollbar_State::Normal, false, true, -1, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t scrolled = c.since < 0 ? 0 : at - c.since;
        EXPECT_NEAR(scrollbar_alpha(c.setting, c.state, c.near, scrolled, at, c.back), c.want,
                    1e-4);
    }
}

TEST(ScrollBar, Thumb) {
    // 21-pixel cells: a bar 12 wide with margins of 2; 30 rows over 60 lines of scroll-back in
    // 630 pixels.
    Scrollbar_Box live = scrollbar_box(500, 0, 630, 21, 30, 60, 0);
    ASSERT_TRUE(live.shown);
    EXPECT_EQ(live.track.x0, 500 - 12 + 2);
    EXPECT_EQ(live.track.x1, 498);
    EXPECT_FLOAT_EQ(live.thumb.y0, 420 + 2); // a third long, at the bottom
    EXPECT_FLOAT_EQ(live.thumb.y1, 630 - 2);
    Scrollbar_Box third = scrollbar_box(500, 0, 630, 21, 30, 60, 20);
    EXPECT_FLOAT_EQ(third.thumb.y0, 280 + 2);
    EXPECT_NEAR(scrollbar_back_at(third, 280, 60), 20, 1e-9);
    Scrollbar_Box top = scrollbar_box(500, 0, 630, 21, 30, 60, 60);
    EXPECT_FLOAT_EQ(top.thumb.y0, 2);
    EXPECT_NEAR(scrollbar_back_at(top, -50, 60), 60, 1e-9); // held at the ends
    // A long scroll-back keeps the thumb two cells long; none hides the bar. Its travel still
    // spans the whole scroll-back: dragged to the track's bottom the view is live.
    Scrollbar_Box tall = scrollbar_box(500, 0, 630, 21, 30, 1000000, 0);
    EXPECT_FLOAT_EQ(tall.thumb.y1 - tall.thumb.y0, 42 - 4);
    EXPECT_NEAR(scrollbar_back_at(tall, 630 - 42, 1000000), 0, 1e-9);
    EXPECT_NEAR(scrollbar_back_at(tall, (630 - 42) / 2.0f, 1000000), 500000, 1e-9);
    EXPECT_NEAR(scrollbar_back_at(tall, 0, 1000000), 1000000, 1e-9);
    EXPECT_FALSE(scrollbar_box(500, 0, 630, 21, 30, 0, 0).shown);
}

// Error and warning ticks: each marked line at its place in scroll-back and screen, whatever
// the view's offset; a kind whose tint is off is left out; two ticks of one kind on one pixel
// row are drawn once, and a run longer than the bar visits each row once.
TEST(ScrollBar, Ticks) {
    using term::Mark_Error, term::Mark_Warning;
    // 30 rows over 60 lines of scroll-back in 630 pixels: 7 pixels a line; ticks 3 high. The
    // oldest kept line is 1000, the live screen starts at 1060.
    const Scrollbar_Box box = scrollbar_box(500, 0, 630, 21, 30, 60, 0);
    const term::Mark_Run runs[] = {
        {1000, 1, Mark_Error}, {1030, 2, Mark_Warning}, {1089, 1, Mark_Error}};
    struct Case {
        const char* what;
        uint64_t top_line;
        int64_t back;
        bool warnings;
        std::vector<float> ys;
    };
    const Case cases[] = {
        {"live", 1060, 0, true, {0, 210, 217, 623}},
        {"a third back", 1040, 20, true, {0, 210, 217, 623}},
        {"warnings off", 1060, 0, false, {0, 623}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Scrollbar_Tick> got =
            scrollbar_ticks(box, 21, runs, c.top_line, 30, 60, c.back, c.warnings, true);
        std::vector<float> ys;
        for (const Scrollbar_Tick& t : got) ys.push_back(t.y);
        EXPECT_EQ(ys, c.ys);
    }
    // The last pixel rows: a tick stays inside the bar.
    const term::Mark_Run last[] = {{1089, 1, Mark_Error}};
    const Scrollbar_Box dense = scrollbar_box(500, 0, 90, 21, 30, 60, 0); // 1 pixel a line
    std::vector<Scrollbar_Tick> end = scrollbar_ticks(dense, 21, last, 1060, 30, 60, 0, true, true);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].y, 90 - 3);
    // A million lines of scroll-back: neighbouring errors share a row and draw once; a warning
    // on that row is a tick of its own.
    const term::Mark_Run close[] = {
        {10, 1, Mark_Error}, {11, 1, Mark_Error}, {12, 1, Mark_Warning}};
    const Scrollbar_Box tall = scrollbar_box(500, 0, 630, 21, 30, 1'000'000, 0);
    std::vector<Scrollbar_Tick> two =
        scrollbar_ticks(tall, 21, close, 1'000'000, 30, 1'000'000, 0, true, true);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].kind, Mark_Error);
    EXPECT_EQ(two[1].kind, Mark_Warning);
    EXPECT_EQ(two[0].y, two[1].y);
    // One run over every line: each pixel row once, not a million ticks.
    const term::Mark_Run all[] = {{0, 1'000'030, Mark_Error}};
    std::vector<Scrollbar_Tick> rows =
        scrollbar_ticks(tall, 21, all, 1'000'000, 30, 1'000'000, 0, true, true);
    EXPECT_EQ(rows.size(), 628u); // rows 0 to 627, the last tick's top
    // Runs that scrolled out of the scroll-back, and no bar, draw nothing.
    const term::Mark_Run gone[] = {{900, 5, Mark_Error}};
    EXPECT_TRUE(scrollbar_ticks(box, 21, gone, 1060, 30, 60, 0, true, true).empty());
    EXPECT_TRUE(scrollbar_ticks(scrollbar_box(500, 0, 630, 21, 30, 0, 0), 21, runs, 1060, 30, 0, 0,
                                true, true)
                    .empty());
}

// A press on the bar near a tick: the nearest marked line within the tolerance (5 pixels for
// 21-pixel cells), the earlier of two as near, shown a third of the screen from the top.
TEST(ScrollBar, PressNearATick) {
    using term::Mark_Error, term::Mark_Warning;
    // 30 rows over 60 lines of scroll-back in 630 pixels: 7 pixels a line from line 1000.
    const term::Mark_Run runs[] = {{1000, 1, Mark_Error},
                                   {1030, 2, Mark_Warning},
                                   {1040, 1, Mark_Error},
                                   {1041, 1, Mark_Error}};
    struct Case {
        const char* what;
        float y;
        bool warnings;
        bool found;
        int64_t offset;
    } cases[] = {
        {"on the oldest line's tick, held at the end", 3, true, true, 60},
        {"too far from it", 6, true, false, 0},
        {"the nearer line of a run", 215, true, true, 1060 + 10 - 1031},
        {"warnings not drawn", 215, false, false, 0},
        {"between two as near: the earlier", 283.5f, true, true, 1060 + 10 - 1040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tick_Hit h = scrollbar_tick_at(runs, 21, 60, 30, 1060, 0, 630, c.y, c.warnings, true);
        EXPECT_EQ(h.found, c.found);
        if (c.found) { EXPECT_EQ(h.offset, c.offset); }
    }
    EXPECT_FALSE(scrollbar_tick_at(runs, 21, 0, 30, 1060, 0, 630, 3, true, true).found);
    EXPECT_FALSE(scrollbar_tick_at({}, 21, 60, 30, 1060, 0, 630, 3, true, true).found);
}

TEST(StatusRow, Buttons) {
    const arrange::Rect split{0, 0, 500, 300};
    struct Case {
        Status_Button b;
        float scale;
        float x0, x1, y0;
    };
    const Case cases[] = {
        {Status_Button::Keep, 1, 500 - 32, 500 - 8, 300 - 24},
        {Status_Button::Stamps, 1, 500 - 64, 500 - 40, 300 - 24},
        {Status_Button::Notes, 1, 500 - 96, 500 - 72, 300 - 24},
        {Status_Button::Keep, 2, 500 - 64, 500 - 16, 300 - 48},
        {Status_Button::Notes, 2, 500 - 192, 500 - 144, 300 - 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.b);
        Find_Box r = status_button_rect(c.b, split, c.scale, 8, true);
        EXPECT_EQ(r.x0, c.x0);
        EXPECT_EQ(r.x1, c.x1);
        EXPECT_EQ(r.y0, c.y0);
        EXPECT_EQ(r.y1, 300);
    }
    // Without the status line the buttons do not exist.
    Find_Box none = status_button_rect(Status_Button::Keep, split, 1, 8, false);
    EXPECT_FALSE(none.holds(480, 290));
}

// The buttons' strokes are kept between frames: after each change the list drawn with the kept
// strokes equals the one stroked anew, and a change the key misses would show here.
TEST(StatusRow, KeptStrokesEqualNewOnes) {
    kivo_test::One_Window f;
    Pane& p = *f.w->focused;
    p.rect = {0, 0, 500, 300};
    f.app.settings.vars.status_line = true;
    Theme t = theme_ui_colours_kept(f.app.settings.vars.theme);
    struct Step {
        const char* name;
        void (*change)(Pane&, Window&, Theme&);
    };
    const Step steps[] = {
        {"first frame", [](Pane&, Window&, Theme&) {}},
        {"nothing changed", [](Pane&, Window&, Theme&) {}},
        {"keep running on", [](Pane& q, Window&, Theme&) { q.keep_running = true; }},
        {"the split grows", [](Pane& q, Window&, Theme&) { q.rect.x1 = 640, q.rect.y1 = 410; }},
        {"the split moves down", [](Pane& q, Window&, Theme&) { q.rect.y0 = 20, q.rect.y1 = 430; }},
        {"a new accent",
         [](Pane&, Window&, Theme& th) {
             th.accent = {0.9f, 0.2f, 0.1f, 1};
         }},
        {"a new foreground",
         [](Pane&, Window&, Theme& th) {
             th.foreground = {1, 1, 0.5f, 1};
         }},
        {"a larger scale", [](Pane&, Window& w, Theme&) { w.ui_scale = 2; }},
        {"keep running off", [](Pane& q, Window&, Theme&) { q.keep_running = false; }},
    };
    render::UI_Batch kept, fresh;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change(p, *f.w, t);
        for (render::UI_Batch* b : {&kept, &fresh}) {
            render::ui_batch_reset(*b, 2000, 2000);
            render::ui_rect(*b, 0, 0, 10, 10, {0, 0, 0, 1});
            if (b == &fresh) p.status_icons.valid = false;
            status_rows_draw(f.app, *f.w, *b, t);
        }
        ASSERT_EQ(kept.verts.len, fresh.verts.len);
        EXPECT_GT(kept.verts.len, 6);
        for (int64_t i = 0; i < kept.verts.len; ++i) {
            EXPECT_EQ(kept.verts[i].pos.x, fresh.verts[i].pos.x) << i;
            EXPECT_EQ(kept.verts[i].pos.y, fresh.verts[i].pos.y) << i;
            EXPECT_EQ(std::memcmp(&kept.verts[i].color, &fresh.verts[i].color, 4), 0) << i;
        }
        ASSERT_EQ(kept.cmds.len, fresh.cmds.len);
        for (int64_t i = 0; i < kept.cmds.len; ++i) {
            EXPECT_EQ(kept.cmds[i].first, fresh.cmds[i].first);
            EXPECT_EQ(kept.cmds[i].count, fresh.cmds[i].count);
            EXPECT_EQ(std::memcmp(kept.cmds[i].clip, fresh.cmds[i].clip, 16), 0);
        }
    }
    render::ui_batch_free(kept);
    render::ui_batch_free(fresh);
}

} // namespace
