// The Preferences panel without a window: the layout's hit regions and texts drawn with a
// stand-in text width (half the font size per byte), keys, presses, the slider drag, text-field
// edits and the consent card, over the program's real settings table.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/utf8.h"
#include "src/app/prefs/prefs.h"
#include "src/app/settings/change.h"
#include "src/app/settings/test/settings_fixture.h"

namespace {

using app::Pref_Hit;
using app::Pref_Hit_Kind;
using app::Pref_Page;

struct Drawn {
    std::string text;
    float x, baseline, size;
    float clip[4]; // the batch's clip it was drawn in
};

struct Page_Test : settings_test::App_Test {
    app::Prefs_State st;
    app::Rules_Editor rules; // the App's, as the panel's context has it
    std::vector<Drawn> texts;
    render::UI_Batch batch;
    float W = 860, H = 660;

    void SetUp() override {
        App_Test::SetUp();
        st.shown = true;
    }
    void TearDown() override {
        render::ui_batch_free(batch);
        App_Test::TearDown();
    }
    app::Prefs_Ctx ctx_of(float scale = 1) {
        app::Prefs_Env e;
        e.s = &ctx;
        e.scale = scale;
        e.user = this;
        e.width = [](void* u, float size, std::string_view t) {
            return (float)t.size() * size * static_cast<Page_Test*>(u)->per_byte;
        };
        e.label = [](void* u, render::UI_Batch& b, float x, float base, float size,
                     std::string_view t, render::UI_Color, bool) {
            Page_Test& f = *static_cast<Page_Test*>(u);
            f.texts.push_back(
                {std::string(t), x, base, size, {b.clip[0], b.clip[1], b.clip[2], b.clip[3]}});
            return (float)t.size() * size * f.per_byte;
        };
        e.scroll_check_env = "PREFS_TEST_SCROLL_CHECK";
        e.rules = &rules;
        if (fire_hook)
            e.rule_fire = [](void* u, app::Trig& r) {
                static_cast<Page_Test*>(u)->fired_ids.push_back(r.id);
            };
        app::Prefs_Ctx p{st, e, &batch, app::control_colours(app::theme_ui_colours(0))};
        p.env.pointer_x = px_, p.env.pointer_y = py_;
        p.env.left_down = down_;
        p.env.now_ms = now_;
        p.env.reduced_motion = reduced_;
        return p;
    }
    bool fire_hook = true;          // the runner's hook is given
    std::vector<int64_t> fired_ids; // the rules it was handed
    float px_ = -1e9f, py_ = -1e9f;
    float per_byte = 0.5f; // the stand-in text width: this much of the size a byte
    bool down_ = false;
    bool reduced_ = false; // the desktop asks for less motion
    double now_ = 1000;

    void draw(float scale = 1) {
        texts.clear();
        render::ui_batch_reset(batch, W, H);
        app::Prefs_Ctx p = ctx_of(scale);
        app::page_draw(p, W, H);
    }
    bool drawn(std::string_view t) const {
        for (const Drawn& d : texts)
            if (d.text == t) return true;
        return false;
    }
    std::vector<Pref_Hit> hits(Pref_Hit_Kind k) const {
        std::vector<Pref_Hit> out;
        for (const Pref_Hit& h : st.hits)
            if (h.kind == k) out.push_back(h);
        return out;
    }
    // The first control of that kind in view.
    const Pref_Hit* shown(Pref_Hit_Kind k) const {
        for (const Pref_Hit& h : st.hits)
            if (h.kind == k && !h.hidden) return &h;
        return nullptr;
    }
    const Pref_Hit* hit(Pref_Hit_Kind k, std::string_view key, int64_t index = 0) const {
        for (const Pref_Hit& h : st.hits)
            if (h.kind == k && h.key == key && h.index == index) return &h;
        return nullptr;
    }
    void key(int k, int mods = 0) {
        app::Prefs_Ctx p = ctx_of();
        app::prefs_key(p, k, mods);
    }
    void type(std::string_view text) {
        app::Prefs_Ctx p = ctx_of();
        for (size_t i = 0; i < text.size();) {
            base::Utf8_Decoded d = base::utf8_decode(text, i);
            app::prefs_char(p, d.cp);
            i += d.len;
        }
    }
    void button(int b, int action) {
        app::Prefs_Ctx p = ctx_of();
        app::prefs_button(p, b, action);
    }
    void at(const Pref_Hit& h, float fx = 0.5f) {
        px_ = h.x0 + (h.x1 - h.x0) * fx, py_ = (h.y0 + h.y1) / 2;
    }
    void click(const Pref_Hit& h) {
        Pref_Hit c = h;
        at(c);
        button(0, 1);
        button(0, 0);
    }
    void focus(Pref_Hit_Kind k, std::string_view key, int64_t index = 0) {
        st.focus.kind = k, st.focus.key = std::string(key), st.focus.index = index;
    }
};

// ---- Layout ----

TEST_F(Page_Test, narrow_and_wide_meet_at_636_px) {
    for (auto [w, sidebar] : {std::pair{635.0f, false}, {636.0f, true}}) {
        SCOPED_TRACE(w);
        W = w;
        draw();
        const Pref_Hit* first = hit(Pref_Hit_Kind::Page, {}, 0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->x0 == 12 && first->x1 == 216 - 12, sidebar);
        EXPECT_EQ(drawn("Appearance") && sidebar, sidebar);
    }
}

TEST_F(Page_Test, sixteen_pages_in_400_px_take_the_least_pitch) {
    ASSERT_EQ(app::pages_listed().size(), 16u);
    H = 400;
    draw();
    std::vector<Pref_Hit> pages = hits(Pref_Hit_Kind::Page);
    ASSERT_EQ(pages.size(), 16u);
    EXPECT_EQ(pages[1].y0 - pages[0].y0, 24);
    EXPECT_EQ(pages[0].y1 - pages[0].y0, 22);
    EXPECT_EQ(pages[0].y0, 104);
    EXPECT_FALSE(drawn("Esc closes"));
    H = 900;
    draw();
    EXPECT_TRUE(drawn("Esc closes"));
    EXPECT_TRUE(drawn("Search settings"));
    EXPECT_TRUE(drawn("Mouse and selection"));
}

// A scripted run's --prefs opens Preferences whatever the name; the page is the one named
// (letter case aside), else the first.
TEST(Prefs_Pages, ScriptedPageByName) {
    const std::pair<const char*, Pref_Page> cases[] = {
        {"Mouse", Pref_Page::Mouse},       {"scrollback", Pref_Page::Scrollback},
        {"ACCOUNT", Pref_Page::Account},   {"Appearance", Pref_Page::Appearance},
        {"bogus", Pref_Page::Appearance},  {"", Pref_Page::Appearance},
        {"Mouse ", Pref_Page::Appearance},
    };
    for (const auto& [name, page] : cases)
        EXPECT_EQ(app::page_named_or_first(name), page) << "[" << name << "]";
}

TEST_F(Page_Test, search_finds_in_every_text_whatever_the_case) {
    // title, description, group, key, page title, choice label
    for (std::string_view q : {"line height", "font's own", "each split", "bold_bright",
                               "mouse and selection", "underline"}) {
        SCOPED_TRACE(q);
        std::string upper(q);
        for (char& c : upper) c = (char)toupper((unsigned char)c);
        auto a = app::search_results(ctx, q), b = app::search_results(ctx, upper);
        ASSERT_FALSE(a.empty());
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].second, b[i].second);
    }
    // Lower case, not case folding: a long s ("ſ") is a small letter of its own, not an "s".
    for (std::string_view q : {"ſcroll", "ſ", "ſhell"}) {
        SCOPED_TRACE(q);
        EXPECT_TRUE(app::search_results(ctx, q).empty());
    }
    st.search = "LINE HEIGHT";
    draw();
    EXPECT_TRUE(drawn("Search"));
    EXPECT_TRUE(drawn("Text")); // the page's title heads its results
    EXPECT_TRUE(drawn("Line height"));
    EXPECT_TRUE(hits(Pref_Hit_Kind::Reset_Page).empty());
    st.search = "zzqx no such words";
    draw();
    EXPECT_TRUE(drawn("No setting matches these words"));
    EXPECT_TRUE(drawn("Search"));
    EXPECT_TRUE(hits(Pref_Hit_Kind::Toggle).empty());
}

TEST_F(Page_Test, a_long_search_stays_inside_its_box) {
    const std::string words = "Your own error words, and a good many more of them than fit";
    struct Case {
        const char* what;
        float width;
        std::string search;
    } cases[] = {
        {"wide, a long search", 860, words},
        {"narrow, a long search", 420, words + words},
        {"wide, the placeholder", 860, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W = c.width;
        st.search = c.search;
        focus(Pref_Hit_Kind::Search, {});
        draw();
        const Pref_Hit* box = hit(Pref_Hit_Kind::Search, {});
        ASSERT_NE(box, nullptr);
        const std::string shown = c.search.empty() ? "Search settings" : c.search;
        size_t at = texts.size();
        for (size_t i = 0; i < texts.size() && at == texts.size(); ++i)
            if (texts[i].text == shown) at = i;
        ASSERT_LT(at + 1, texts.size());
        const Drawn& text = texts[at];
        EXPECT_GE(text.clip[0], box->x0);
        EXPECT_GE(text.clip[1], box->y0);
        EXPECT_LE(text.clip[2], box->x1 - 12);
        EXPECT_LE(text.clip[3], box->y1);
        EXPECT_GT(text.clip[2], text.x); // the start of the text is shown
        // The page list drawn after the box is not cut to it.
        EXPECT_GT(texts[at + 1].clip[2], box->x1);
    }
}

TEST_F(Page_Test, reset_page_button_only_when_something_differs) {
    st.page = Pref_Page::Text;
    draw();
    EXPECT_TRUE(hits(Pref_Hit_Kind::Reset_Page).empty());
    EXPECT_TRUE(drawn("Reset this page"));
    ASSERT_TRUE(set("bold_bright", "off"));
    draw();
    ASSERT_EQ(hits(Pref_Hit_Kind::Reset_Page).size(), 1u);
    st.page = Pref_Page::Account;
    draw();
    EXPECT_FALSE(drawn("Reset this page"));
}

TEST_F(Page_Test, hidden_controls_are_reached_by_tab_not_by_a_click) {
    st.page = Pref_Page::Effects;
    H = 420;
    draw();
    const Pref_Hit* last = nullptr;
    for (const Pref_Hit& h : st.hits)
        if (h.focusable && h.hidden) last = &h;
    ASSERT_NE(last, nullptr);
    EXPECT_GE(last->y0, st.scroll.view[3]);
    Pref_Hit target = *last;
    std::string before = st.focus.key;
    click(target);
    EXPECT_NE(st.focus.key, std::string(target.key));
    for (int i = 0; i < 400 && !(st.focus.kind == target.kind && st.focus.key == target.key); ++i)
        key(258);
    EXPECT_EQ(st.focus.key, std::string(target.key));
    EXPECT_EQ(st.scroll.glide_ms >= 0, true); // it glides into view
}

// Page Down and a focus moved out of view glide there in 160 ms, or land at once with smooth
// scrolling off or when the desktop asks for less motion.
TEST_F(Page_Test, page_keys_glide_unless_motion_is_to_be_avoided) {
    const struct {
        const char* smooth;
        bool reduced, glides;
    } cases[] = {{"on", false, true}, {"off", false, false}, {"on", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("smooth_scroll ") + c.smooth + (c.reduced ? ", reduced" : ""));
        ASSERT_TRUE(set("smooth_scroll", c.smooth));
        reduced_ = c.reduced;
        st.page = Pref_Page::Effects;
        H = 420;
        app::scroll_set(st, 0);
        draw();
        key(267); // Page Down
        const float to = std::min(6 * 48.0f, app::scroll_max(st));
        ASSERT_GT(to, 0);
        now_ += 16;
        draw();
        if (c.glides) EXPECT_LT(st.scroll.pos, to - 1);
        else EXPECT_FLOAT_EQ(st.scroll.pos, to);
        now_ += 200;
        draw();
        EXPECT_FLOAT_EQ(st.scroll.pos, to);
    }
}

TEST_F(Page_Test, scroll_check_reports_a_cut_item_once) {
    std::string file = dir.file("scroll-check");
    setenv("PREFS_TEST_SCROLL_CHECK", file.c_str(), 1);
    for (int round = 0; round < 2; ++round) {
        app::Prefs_Ctx p = ctx_of();
        float y = app::prefs_scroll_begin(p, 240, 836, 64, 400);
        EXPECT_EQ(y, 72);
        app::Hide_Mark m = app::hide_begin(p, 64 + 4, 64 + 40);
        app::hide_end(p, m);
        app::prefs_scroll_end(p, 64 + 40, 860, 400);
    }
    unsetenv("PREFS_TEST_SCROLL_CHECK");
    EXPECT_EQ(settings_test::read_text(file),
              "FAIL prefs Appearance, scrolled 0 at 100%: page item is cut by the top edge at rest "
              "(4.0 px clear, needs 8)\n");
}

// ---- Rows and controls ----

TEST_F(Page_Test, row_heights_follow_their_lines) {
    app::Prefs_Ctx p = ctx_of();
    settings::Setting_Desc d = desc("bold_bright");
    d.description = "";
    EXPECT_EQ(app::row_height(p, d, 0, 600), 48);
    // 600 wide: the wrap width is 600 - 32 - 36 - (40 + 12) = 480 px; at 13.5 px a byte is
    // 6.75 px, so 72 bytes fit a line.
    d.title =
        std::string_view("aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa "
                         "aaaa aaaa");
    EXPECT_EQ(app::row_height(p, d, 0, 600), 2 * 12 + 2 * 18);
    d.title = "T";
    std::string three(2 * 80 + 30, 'x');
    for (size_t i = 9; i < three.size(); i += 10) three[i] = ' ';
    d.description = three; // 5.75 px a byte: 83 a line, so three lines
    EXPECT_EQ(app::row_height(p, d, 0, 600), 2 * 12 + 18 + 3 * 16);
    auto lines = app::wrap(p, "abcdefghij", 10, 22); // 5 px a byte: 4 bytes a line
    EXPECT_EQ(lines, (std::vector<std::string>{"abcd", "efgh", "ij"}));
    EXPECT_EQ(app::wrap(p, "x", 10, 2), std::vector<std::string>{"x"});
    EXPECT_EQ(app::wrap(p, "ab  cd", 10, 100), std::vector<std::string>{"ab  cd"});
    EXPECT_EQ(app::wrap(p, "ab  cd", 10, 15), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(app::group_draw(p, "Empty", {}, 240, 836, 100), 100 + 36 + 16);
}

TEST_F(Page_Test, controls_take_their_places) {
    app::Prefs_Ctx p = ctx_of();
    EXPECT_TRUE(app::row_stacked(p, desc("line_height"), 0, 400)); // 400-32-220-40 < 170
    EXPECT_FALSE(app::row_stacked(p, desc("line_height"), 0, 600));
    EXPECT_TRUE(app::row_stacked(p, desc("theme"), 0, 2000));
    app::Choice_Grid g = app::choice_grid(p, desc("theme"), 0, 640);
    EXPECT_EQ(g.columns, 4);
    EXPECT_EQ(g.cell_w, 146);
    float scale = 1.25f;
    EXPECT_EQ(app::px_at(scale, 2), 3);
    EXPECT_EQ(app::px_at(scale, 3), 4);
    EXPECT_EQ(app::px_at(scale, 8), 10);
}

TEST_F(Page_Test, reset_arrow_follows_the_value_not_its_spelling) {
    st.page = Pref_Page::Text;
    draw();
    EXPECT_EQ(hit(Pref_Hit_Kind::Reset_Row, "line_height"), nullptr);
    ASSERT_TRUE(set("line_height", "1.5"));
    draw();
    EXPECT_NE(hit(Pref_Hit_Kind::Reset_Row, "line_height"), nullptr);
    ASSERT_TRUE(set("line_height", "1.00"));
    draw();
    EXPECT_EQ(hit(Pref_Hit_Kind::Reset_Row, "line_height"), nullptr);
    ASSERT_TRUE(set("line_height", "1.5"));
    draw();
    click(*hit(Pref_Hit_Kind::Reset_Row, "line_height"));
    EXPECT_TRUE(app::setting_is_default(ctx, desc("line_height")));
}

TEST_F(Page_Test, dropdown_list_places) {
    struct Case {
        int64_t n;
        float anchor[4], H;
        float x0, y0, y1;
        int64_t cols;
        float row;
    } cases[] = {
        // 37 rows in 300 px: four columns of ten, 256 px high, pinned at the top.
        {37, {500, 64, 700, 96}, 300, 500 - (4 * 184 + 16) < 8 ? 8 : 0, 8, 8 + 256, 4, 24},
        // Ten choices near the bottom open above the control.
        {10, {500, 560, 700, 594}, 660, 500, 560 - 4 - 336, 556, 1, 32},
        // Room below: under the control.
        {5, {500, 64, 700, 96}, 660, 500, 100, 100 + 176, 1, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        app::Dropdown_Place pl = app::dropdown_place(1, c.n, 200, c.anchor, c.H);
        EXPECT_EQ(pl.columns, c.cols);
        EXPECT_EQ(pl.row_h, c.row);
        EXPECT_EQ(pl.x0, c.x0);
        EXPECT_EQ(pl.y0, c.y0);
        EXPECT_EQ(pl.y1, c.y1);
    }
    app::Dropdown_Place pl = app::dropdown_place(1, 37, 200, cases[0].anchor, 300);
    EXPECT_EQ(pl.rows_per, 10);
}

// ---- Keys ----

TEST_F(Page_Test, slash_and_ctrl_s_focus_the_search) {
    draw();
    focus(Pref_Hit_Kind::Toggle, "title_mark");
    key(47);
    type("/");
    EXPECT_EQ(st.focus.kind, Pref_Hit_Kind::Search);
    EXPECT_EQ(st.search, "");
    ASSERT_TRUE(set("key_style", "emacs"));
    focus(Pref_Hit_Kind::Toggle, "title_mark");
    key(47); // not the emacs key: the slash is typed
    EXPECT_EQ(st.focus.kind, Pref_Hit_Kind::Toggle);
    key(83, 2);
    EXPECT_EQ(st.focus.kind, Pref_Hit_Kind::Search);
    ASSERT_TRUE(set("key_style", "standard"));
    focus(Pref_Hit_Kind::None, "");
    key(47);
    type("/");
    EXPECT_EQ(st.search, "/");
}

TEST_F(Page_Test, space_flips_a_focused_toggle_and_is_dropped_otherwise) {
    draw();
    std::string before = get("title_mark");
    type(" ");
    EXPECT_EQ(st.search, "");
    focus(Pref_Hit_Kind::Toggle, "title_mark");
    key(32);
    type(" ");
    EXPECT_NE(get("title_mark"), before);
    EXPECT_EQ(st.search, "");
}

TEST_F(Page_Test, dropdown_keys_wrap_and_tab_moves_on) {
    draw();
    st.dropdown_key = "ui_size";
    st.dropdown_highlight = 4;
    key(264);
    EXPECT_EQ(st.dropdown_highlight, 0);
    key(265);
    EXPECT_EQ(st.dropdown_highlight, 4);
    focus(Pref_Hit_Kind::Dropdown, "ui_size");
    key(258);
    EXPECT_EQ(st.dropdown_key, "ui_size");
    EXPECT_NE(st.focus.key, "ui_size");
    st.dropdown_highlight = 2;
    key(257);
    EXPECT_EQ(get("ui_size"), "110");
    EXPECT_EQ(st.dropdown_key, "");
}

TEST_F(Page_Test, arrows_step_sliders_and_stop_at_segment_ends) {
    st.page = Pref_Page::Text;
    draw();
    focus(Pref_Hit_Kind::Slider, "line_height");
    std::string v0 = get("line_height");
    key(264);
    EXPECT_NE(get("line_height"), v0);
    EXPECT_EQ(st.focus.key, "line_height");
    key(265);
    EXPECT_EQ(get("line_height"), v0);
    // A segmented control: Left at the first choice and Right at the last change nothing.
    const settings::Setting_Desc& cur = desc("cursor");
    std::string first(cur.choices.front()), last(cur.choices.back());
    ASSERT_TRUE(set("cursor", first));
    focus(Pref_Hit_Kind::Segment, "cursor");
    size_t lines = log().size();
    key(263);
    EXPECT_EQ(get("cursor"), first);
    ASSERT_TRUE(set("cursor", last));
    key(262);
    key(257);
    EXPECT_EQ(get("cursor"), last);
    EXPECT_EQ(log().size(), lines);
}

TEST_F(Page_Test, escape_clears_the_search_then_closes) {
    draw();
    type("line");
    EXPECT_EQ(st.search, "line");
    key(256);
    EXPECT_EQ(st.search, "");
    EXPECT_FALSE(st.close_asked);
    key(256);
    EXPECT_TRUE(st.close_asked);
}

// The search field has no selection: Ctrl+A is no key of Preferences, so it leaves the text as
// it is, a Backspace after it takes the last character and typing goes on at the end.
TEST_F(Page_Test, ctrl_a_in_the_search_changes_nothing) {
    draw();
    type("line");
    ASSERT_EQ(st.focus.kind, Pref_Hit_Kind::Search);
    key(65, 2);
    EXPECT_EQ(st.search, "line");
    key(259);
    EXPECT_EQ(st.search, "lin");
    key(65, 2);
    type("k");
    EXPECT_EQ(st.search, "link");
}

TEST_F(Page_Test, backspace_takes_whole_characters) {
    focus(Pref_Hit_Kind::Text_Field, "tint_error_words");
    ASSERT_TRUE(set("tint_error_words", "ab\xF0\x9F\x98\x80"));
    key(259);
    EXPECT_EQ(get("tint_error_words"), "ab");
    ASSERT_TRUE(set("tint_error_words", "ab\x80"));
    key(259);
    EXPECT_EQ(get("tint_error_words"), "ab");
    st.focus = {};
    st.search = "x\xC3\xA9";
    key(259);
    EXPECT_EQ(st.search, "x");
}

// Every character typed into a text field and every Backspace is a whole change: applied,
// logged and saved at once; Enter only leaves the field.
TEST_F(Page_Test, text_field_keys_are_each_a_change) {
    st.page = Pref_Page::Effects;
    draw();
    size_t lines = log().size();
    focus(Pref_Hit_Kind::Text_Field, "tint_error_words");
    ASSERT_TRUE(set("tint_error_words", ""));
    const struct {
        int key;           // 0: the character
        const char* typed; // the character, when no key
        const char* value; // the field's value after it
    } steps[] = {{0, "F", "F"}, {0, "1", "F1"}, {0, "2", "F12"}, {259, nullptr, "F1"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value);
        if (step.key) key(step.key);
        else type(step.typed);
        EXPECT_EQ(get("tint_error_words"), step.value);
        ASSERT_EQ(log().size(), ++lines);
        EXPECT_NE(log().back().find("(by Preferences)"), std::string::npos) << log().back();
        EXPECT_NE(kivorc().find(std::string("tint_error_words = ") + step.value + "\n"),
                  std::string::npos)
            << kivorc();
    }
    key(257); // Enter leaves the field and stores nothing more
    EXPECT_EQ(st.focus.kind, Pref_Hit_Kind::None);
    EXPECT_EQ(log().size(), lines);
}

// ---- Pointer ----

TEST_F(Page_Test, a_click_needs_press_and_release_on_one_control) {
    st.page = Pref_Page::Splits;
    draw();
    ASSERT_NE(shown(Pref_Hit_Kind::Toggle), nullptr);
    Pref_Hit t = *shown(Pref_Hit_Kind::Toggle);
    std::string key(t.key), before = get(key);
    at(t);
    button(0, 1);
    px_ = 1, py_ = 1;
    button(0, 0);
    EXPECT_EQ(get(key), before);
    click(t);
    EXPECT_NE(get(key), before);
}

TEST_F(Page_Test, slider_press_jumps_and_release_logs_once) {
    st.page = Pref_Page::Text;
    draw();
    const settings::Setting_Desc& d = desc("line_height");
    Pref_Hit s = *hit(Pref_Hit_Kind::Slider, "line_height");
    size_t lines = log().size();
    float t0 = s.x0 + 8, t1 = s.x1 - 8;
    px_ = t0 + (t1 - t0) * 0.3f, py_ = (s.y0 + s.y1) / 2;
    button(0, 1);
    double want = d.min + (d.max - d.min) * 0.3;
    want = d.step * std::round(want / d.step);
    EXPECT_EQ(get("line_height"), app::number_text(d, want));
    EXPECT_EQ(log().size(), lines);
    button(0, 0);
    EXPECT_EQ(log().size(), lines + 1);
    for (auto [x, want_text] : {std::pair{s.x0 - 200, app::number_text(d, d.min)},
                                {s.x1 + 200, app::number_text(d, d.max)}}) {
        px_ = s.x0 + 10;
        button(0, 1);
        px_ = x;
        app::Prefs_Ctx p = ctx_of();
        app::prefs_pointer_move(p);
        button(0, 0);
        EXPECT_EQ(get("line_height"), want_text);
    }
}

TEST_F(Page_Test, a_press_elsewhere_closes_the_list_and_still_acts) {
    st.page = Pref_Page::Splits;
    draw();
    st.dropdown_key = "key_style";
    draw();
    ASSERT_FALSE(hits(Pref_Hit_Kind::Dropdown_Item).empty());
    const Pref_Hit* t = shown(Pref_Hit_Kind::Toggle);
    ASSERT_NE(t, nullptr);
    std::string key(t->key), before = get(key);
    click(*t);
    EXPECT_EQ(st.dropdown_key, "");
    EXPECT_NE(get(key), before);
}

// A right press closes the panel on the backdrop around it and does nothing on a control.
TEST_F(Page_Test, right_press_closes_only_on_the_backdrop) {
    st.page = Pref_Page::Splits;
    draw();
    Pref_Hit t = *shown(Pref_Hit_Kind::Toggle);
    std::string key(t.key), before = get(key);
    at(t);
    button(1, 1);
    button(1, 0);
    EXPECT_FALSE(st.close_asked);
    EXPECT_EQ(get(key), before);
    st.hits.push_back({0, 0, 4000, 4000, Pref_Hit_Kind::Backdrop, {}, 0, false, false});
    px_ = 3000, py_ = 3000;
    button(1, 1);
    EXPECT_TRUE(st.close_asked);
}

TEST_F(Page_Test, a_touchpad_past_the_top_stretches_and_springs_back) {
    st.page = Pref_Page::Effects;
    draw();
    float top = st.y_start;
    // Fingers pulling down at the top: the content follows past its start, by less.
    for (int i = 0; i < 6; ++i) {
        app::Prefs_Ctx p = ctx_of();
        app::prefs_touch(p, 40, now_ / 1000);
        now_ += 10;
        draw();
    }
    EXPECT_EQ(st.scroll.pos, 0);
    EXPECT_LT(st.scroll.stretch, 0);
    EXPECT_GT(st.y_start, top);
    EXPECT_LT(st.y_start - top, 240);
    EXPECT_FALSE(st.scroll.resting);
    // Let go: the band springs back and the column comes to rest at its start.
    for (int i = 0; i < 200 && st.scroll.touch_on; ++i) {
        now_ += 16;
        draw();
    }
    EXPECT_FALSE(st.scroll.touch_on);
    EXPECT_EQ(st.scroll.stretch, 0);
    EXPECT_EQ(st.y_start, top);
    // Pushing up moves the content toward its end; a wheel notch afterwards stops the fling
    // and glides 48 px back, through the same physics.
    for (int i = 0; i < 4; ++i) {
        app::Prefs_Ctx p = ctx_of();
        app::prefs_touch(p, -50, now_ / 1000);
        now_ += 10;
        draw();
    }
    EXPECT_GT(st.scroll.pos, 100);
    const float before = st.scroll.pos;
    {
        app::Prefs_Ctx p = ctx_of();
        app::prefs_wheel(p, 1, now_ / 1000);
    }
    now_ += 16;
    draw();
    EXPECT_GT(st.scroll.pos, before - 48); // on its way, not there at once
    for (int i = 0; i < 200 && st.scroll.touch_on; ++i) {
        now_ += 16;
        draw();
    }
    EXPECT_FALSE(st.scroll.touch_on);
    EXPECT_NEAR(st.scroll.pos, before - 48, 0.5);
    // With smooth scrolling off a notch lands at once.
    ASSERT_TRUE(set("smooth_scroll", "off"));
    {
        app::Prefs_Ctx p = ctx_of();
        app::prefs_wheel(p, 1, now_ / 1000);
    }
    draw();
    EXPECT_NEAR(st.scroll.pos, before - 96, 0.5);
    ASSERT_TRUE(set("smooth_scroll", "on"));
}

// The panel keeps row layouts, choices and search matches from frame to frame: a frame drawn
// after a change must be the frame a panel opened afresh draws.
TEST_F(Page_Test, a_frame_after_a_change_is_drawn_as_afresh) {
    struct Case {
        const char* name;
        Pref_Page page;
        const char* search;
        std::function<void(float& scale)> change;
    } cases[] = {
        {"scale", Pref_Page::Effects, "", [](float& s) { s = 1.5f; }},
        {"text measure", Pref_Page::Effects, "", [this](float&) { per_byte = 0.6f; }},
        {"window width", Pref_Page::Text, "", [this](float&) { W = 700; }},
        // The outline row's note goes with a drawn frame: its hint loses three lines.
        {"a note", Pref_Page::Appearance, "",
         [this](float&) { ASSERT_TRUE(set("window_frame", "none")); }},
        {"the query", Pref_Page::Appearance, "line", [this](float&) { st.search = "key"; }},
        {"a value", Pref_Page::Text, "",
         [this](float&) { ASSERT_TRUE(set("bold_bright", "off")); }},
    };
    auto same = [](const Pref_Hit& a, const Pref_Hit& b) {
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.kind == b.kind &&
               a.key == b.key && a.index == b.index && a.focusable == b.focusable &&
               a.hidden == b.hidden;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st = app::Prefs_State{};
        st.shown = true, st.page = c.page, st.search = c.search;
        per_byte = 0.5f, W = 860;
        float scale = 1;
        draw(scale);
        c.change(scale);
        draw(scale);
        std::vector<Pref_Hit> kept = st.hits;
        std::vector<Drawn> kept_texts = texts;
        std::string search = st.search;
        st = app::Prefs_State{};
        st.shown = true, st.page = c.page, st.search = search;
        draw(scale);
        ASSERT_EQ(kept.size(), st.hits.size());
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_TRUE(same(kept[i], st.hits[i]))
                << i << " " << kept[i].key << " at " << kept[i].y0 << ", afresh " << st.hits[i].key
                << " at " << st.hits[i].y0;
        ASSERT_EQ(kept_texts.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(kept_texts[i].text, texts[i].text);
    }
}

TEST_F(Page_Test, disabled_button_has_no_hit) {
    app::Prefs_Ctx p = ctx_of();
    app::button_draw(p, "Nothing", Pref_Hit_Kind::Reset_Page, {}, 0, 0, 0, 100, 32, p.c.panel,
                     true);
    EXPECT_TRUE(st.hits.empty());
    app::button_draw(p, "Some", Pref_Hit_Kind::Reset_Page, {}, 0, 0, 0, 100, 32, p.c.panel, false);
    EXPECT_EQ(st.hits.size(), 1u);
}

// ---- Rules editor ----

TEST(Rules_Editor, ago_text_rows) {
    const int64_t min = 60'000'000'000, now = 100'000 * min;
    struct Case {
        int64_t ago_ns;
        const char* text;
    } cases[] = {
        {59'000'000'000, "Just now"}, {61 * min, "1 h ago"},     {1439 * min, "23 h ago"},
        {1440 * min, "Yesterday"},    {2879 * min, "Yesterday"}, {2880 * min, "2 days ago"},
        {-5 * min, "Just now"},       {5 * min, "5 min ago"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::ago_text(now - c.ago_ns, now), c.text) << c.ago_ns;
}

struct Rules_Test : Page_Test {
    app::Rules_Editor& ed = rules;
    void SetUp() override {
        Page_Test::SetUp();
        ed = app::Rules_Editor{};
        ed.list.loaded = true;
        ed.now_wall_ns = 1'000'000 * 60'000'000'000LL;
        st.page = Pref_Page::AI;
    }
    void TearDown() override {
        ed = app::Rules_Editor{};
        Page_Test::TearDown();
    }
    app::Trig& rule(const char* name) {
        app::Trig& r = app::trig_new(ed.list, 1);
        r.name = name;
        return r;
    }
};

TEST_F(Rules_Test, the_rules_come_first_on_the_ai_page) {
    rule("");
    rule("Second");
    for (int i = 0; i < 10; ++i)
        ed.log.push_back({ed.now_wall_ns - (int64_t)(10 - i) * 60'000'000'000LL,
                          "rule " + std::to_string(i), "a line", "", "typed", false});
    draw();
    ASSERT_FALSE(st.hits.empty());
    size_t add = 0, first_setting = 0;
    for (size_t i = 0; i < st.hits.size(); ++i) {
        if (st.hits[i].kind == Pref_Hit_Kind::Trigger && st.hits[i].key == "add" && !add) add = i;
        if (st.hits[i].kind == Pref_Hit_Kind::Toggle && !first_setting) first_setting = i;
    }
    EXPECT_GT(add, 0u);
    EXPECT_GT(first_setting, add);
    EXPECT_TRUE(drawn("Unnamed"));
    EXPECT_TRUE(drawn("Second"));
    // The eight newest outcomes, newest first.
    std::vector<std::string> rows;
    for (const Drawn& d : texts)
        if (d.text.starts_with("rule ")) rows.push_back(d.text);
    EXPECT_EQ(rows, (std::vector<std::string>{"rule 9", "rule 8", "rule 7", "rule 6", "rule 5",
                                              "rule 4", "rule 3", "rule 2"}));
    EXPECT_FALSE(drawn("Nothing has fired yet."));
    ed.log.clear();
    draw();
    EXPECT_TRUE(drawn("Nothing has fired yet."));
    EXPECT_TRUE(hits(Pref_Hit_Kind::Reset_Page).size() <= 1u);
}

// A rule added under a long list opens its form with the name focused, and the form is brought
// into view at the next frames.
TEST_F(Rules_Test, a_new_rules_form_is_brought_into_view) {
    for (int i = 0; i < 9; ++i) rule(("rule " + std::to_string(i)).c_str());
    draw();
    focus(Pref_Hit_Kind::Trigger, "add", 0);
    key(257); // Enter
    ASSERT_EQ(ed.list.rules.size(), 10u);
    EXPECT_EQ(st.focus.kind, Pref_Hit_Kind::Trigger_Field);
    auto in_view = [&] {
        const Pref_Hit* h = hit(Pref_Hit_Kind::Trigger_Field, {}, (int64_t)app::TF::Name);
        return h && !h->hidden && h->y0 >= st.scroll.view[1] && h->y1 <= st.scroll.view[3];
    };
    draw();
    EXPECT_FALSE(in_view()); // below the list, out of view when first drawn
    for (int i = 0; i < 60 && !in_view(); ++i) {
        now_ += 50;
        draw();
    }
    EXPECT_TRUE(in_view());
    EXPECT_FALSE(st.focus_reveal);
}

TEST_F(Rules_Test, row_keys_and_the_armed_delete) {
    rule("a");
    rule("b");
    draw();
    focus(Pref_Hit_Kind::Trigger, "row", 0);
    key(32);
    EXPECT_FALSE(ed.list.rules[0]->on);
    key(265, 4); // Alt+Up on the first row
    EXPECT_EQ(ed.list.rules[0]->name, "a");
    key(264, 4);
    EXPECT_EQ(ed.list.rules[1]->name, "a");
    EXPECT_EQ(st.focus.index, 1);
    key(261); // armed
    EXPECT_EQ(ed.list.rules.size(), 2u);
    click(*hit(Pref_Hit_Kind::Trigger, "row", 0)); // another click disarms
    EXPECT_EQ(ed.delete_armed, 0);
    focus(Pref_Hit_Kind::Trigger, "row", 1);
    key(261);
    key(261);
    ASSERT_EQ(ed.list.rules.size(), 1u);
    EXPECT_EQ(ed.list.rules[0]->name, "b");
    EXPECT_EQ(st.focus.kind, Pref_Hit_Kind::None);
    EXPECT_TRUE(ed.list.changed);
}

// The keyboard's place shows on the rows and on "Add a trigger" as an accent ring around
// them, and the open rule's row is lifted by the marks' shadow.
TEST_F(Rules_Test, focus_rings_and_the_open_rows_shadow) {
    rule("a");
    rule("b");
    auto ring_around = [&](const Pref_Hit& h) {
        app::Colour c = app::control_colours(app::theme_ui_colours(0)).accent;
        render::UI_Rgba8 a = render::ui_pack_color({c.r, c.g, c.b, c.a});
        for (const render::UI_Vertex& v : batch.verts) {
            bool near = v.pos.x >= h.x0 - 6 && v.pos.x <= h.x1 + 6 && v.pos.y >= h.y0 - 6 &&
                        v.pos.y <= h.y1 + 6;
            bool outside = v.pos.x < h.x0 - 1 || v.pos.x > h.x1 + 1 || v.pos.y < h.y0 - 1 ||
                           v.pos.y > h.y1 + 1;
            if (near && outside && v.color.r == a.r && v.color.g == a.g && v.color.b == a.b &&
                v.color.a == a.a)
                return true;
        }
        return false;
    };
    const struct {
        const char* key;
        int64_t index;
    } focusable[] = {{"row", 0}, {"row", 1}, {"add", 0}};
    for (const auto& f : focusable) {
        SCOPED_TRACE(std::string(f.key) + " " + std::to_string(f.index));
        draw();
        const Pref_Hit* h = hit(Pref_Hit_Kind::Trigger, f.key, f.index);
        ASSERT_NE(h, nullptr);
        Pref_Hit was = *h;
        EXPECT_FALSE(ring_around(was));
        focus(Pref_Hit_Kind::Trigger, f.key, f.index);
        draw();
        EXPECT_TRUE(ring_around(was));
        focus(Pref_Hit_Kind::None, {});
    }
    // The shadow follows mark_shadow: none when it is off.
    ed.open_id = ed.list.rules[1]->id;
    ASSERT_TRUE(set("mark_shadow", "off"));
    draw();
    int64_t flat = batch.verts.len;
    ASSERT_TRUE(set("mark_shadow", "lifted"));
    draw();
    EXPECT_GT(batch.verts.len, flat);
}

TEST_F(Rules_Test, a_row_dragged_by_its_grip_moves_through_the_list) {
    rule("a");
    rule("b");
    rule("c");
    draw();
    const Pref_Hit* grip = hit(Pref_Hit_Kind::Trigger, "grip", 0);
    ASSERT_NE(grip, nullptr);
    at(*grip);
    down_ = true;
    button(0, 1);
    ASSERT_EQ(ed.row_extents.size(), 3u);
    auto move_to = [&](size_t row) {
        py_ = (ed.row_extents[row].first + ed.row_extents[row].second) / 2;
        app::Prefs_Ctx p = ctx_of();
        app::prefs_pointer_move(p);
    };
    move_to(1);
    EXPECT_EQ(ed.list.rules[1]->name, "a");
    move_to(2);
    EXPECT_EQ(ed.list.rules[2]->name, "a");
    down_ = false;
    button(0, 0);
    move_to(0); // the drag ended with the release
    EXPECT_EQ(ed.list.rules[0]->name, "b");
    EXPECT_EQ(ed.list.rules[1]->name, "c");
    EXPECT_EQ(ed.list.rules[2]->name, "a");
}

// ---- The rule form ----

struct Form_Test : Rules_Test {
    app::Trig* r = nullptr;
    void SetUp() override {
        Rules_Test::SetUp();
        r = &rule("Watch");
        ed.open_id = r->id;
        H = 4000; // the whole form in view
    }
    // Focuses a rule field by a click on it (the page drawn first).
    void click_field(app::TF f) {
        draw();
        const Pref_Hit* h = hit(Pref_Hit_Kind::Trigger_Field, {}, (int64_t)f);
        ASSERT_NE(h, nullptr) << (int)f;
        click(*h);
        draw();
    }
    // Focuses a rule field as Tab does: its text loaded whole, a number selected.
    void focus_field(app::TF f) {
        focus(Pref_Hit_Kind::Trigger_Field, {}, (int64_t)f);
        draw();
    }
    void paste(std::string_view t) {
        app::Prefs_Ctx p = ctx_of();
        (void)app::trig_field_insert(p, t, 1);
    }
    bool shows(app::Trig_Item_Kind k) {
        app::Prefs_Ctx p = ctx_of();
        for (auto [kind, h] : app::form_items(p, *r, 600))
            if (kind == k) return true;
        return false;
    }
};

TEST_F(Form_Test, numbers_are_refused_outside_their_limits_as_typed) {
    app::trig_set(ed.list, *r, "kind", "context", 1);
    focus_field(app::TF::Pct);
    // The whole number is selected: typing replaces it.
    type("1");
    EXPECT_EQ(r->context, 75); // 1 is below 5
    type("0");
    EXPECT_EQ(r->context, 10);
    type("0");
    EXPECT_EQ(r->context, 10); // 100 is above 95
    EXPECT_EQ(ed.edit.text, "100");
    focus(Pref_Hit_Kind::None, {});
    draw();
    focus_field(app::TF::Pct);
    EXPECT_EQ(ed.edit.text, "10");
    // A click puts the caret where it lands instead: typing goes in there.
    click_field(app::TF::Pct);
    EXPECT_EQ(ed.edit.caret, ed.edit.anchor);
}

TEST_F(Form_Test, a_digits_field_refuses_letters) {
    app::trig_set(ed.list, *r, "kind", "event", 1);
    app::trig_set(ed.list, *r, "events", "every", 1);
    focus_field(app::TF::Every);
    key(259); // the selected 30 goes
    type("4x");
    EXPECT_EQ(ed.edit.text, "4");
    EXPECT_EQ(r->every, 4);
    paste("12a");
    EXPECT_EQ(ed.edit.text, "4");
}

TEST_F(Form_Test, pasted_lines_join_in_name_and_stay_in_text) {
    click_field(app::TF::Name);
    key(65, 2); // all of it
    paste("first\r\nsecond");
    EXPECT_EQ(r->name, "first second");
    key(259); // a key's edit is stored as a typed one is
    EXPECT_EQ(r->name, "first secon");
    click_field(app::TF::Text);
    paste("one\ntwo");
    key(257); // Enter: one more line, not the end of the edit
    type("3");
    EXPECT_EQ(r->text, "one\ntwo\n3");
    EXPECT_EQ(app::focused_field(st), app::TF::Text);
    key(256); // Escape leaves the field
    EXPECT_EQ(st.focus.kind, Pref_Hit_Kind::None);
    EXPECT_TRUE(ed.list.changed);
}

TEST_F(Form_Test, the_items_follow_the_kind_and_the_act) {
    using K = app::Trig_Item_Kind;
    struct Case {
        const char *kind, *act, *events;
        std::vector<K> in, out;
    } cases[] = {
        {"word",
         "type",
         "",
         {K::Match, K::Try, K::Listen, K::Folder, K::Quote, K::Ask},
         {K::Events, K::Context, K::Which_Agent}},
        {"pattern", "ask", "", {K::Which_Agent, K::Where, K::Quote}, {K::Events}},
        {"sentence", "run", "", {K::Ask}, {K::Quote}},
        {"word", "notify", "", {K::Wait}, {K::Ask, K::Quote}},
        {"event",
         "type",
         "commit",
         {K::Events},
         {K::Every, K::Match, K::Try, K::Listen, K::Folder}},
        {"event", "type", "commit,every", {K::Events, K::Every}, {K::Quote}},
        {"context", "type", "", {K::Context}, {K::Match, K::Quote}},
    };
    for (const Case& c : cases) {
        app::trig_set(ed.list, *r, "kind", c.kind, 1);
        app::trig_set(ed.list, *r, "act", c.act, 1);
        app::trig_set(ed.list, *r, "events", c.events, 1);
        for (K k : c.in) EXPECT_TRUE(shows(k)) << c.kind << " " << c.act << " " << (int)k;
        for (K k : c.out) EXPECT_FALSE(shows(k)) << c.kind << " " << c.act << " " << (int)k;
    }
}

TEST_F(Form_Test, chips_change_the_rule) {
    draw();
    click(*hit(Pref_Hit_Kind::Trigger, "kind", 3)); // Event, with no events yet
    EXPECT_EQ(r->kind, app::Trig_Kind::Event);
    EXPECT_EQ(r->events, 1 << (int)app::Trig_Event::Commit);
    draw();
    EXPECT_TRUE(drawn("After a commit"));
    EXPECT_EQ(hit(Pref_Hit_Kind::Trigger_Field, {}, (int64_t)app::TF::Every), nullptr);
    click(*hit(Pref_Hit_Kind::Trigger, "event", (int64_t)app::Trig_Event::Every));
    draw();
    EXPECT_NE(hit(Pref_Hit_Kind::Trigger_Field, {}, (int64_t)app::TF::Every), nullptr);
    click(*hit(Pref_Hit_Kind::Trigger, "event", (int64_t)app::Trig_Event::Every));
    draw();
    EXPECT_EQ(hit(Pref_Hit_Kind::Trigger_Field, {}, (int64_t)app::TF::Every), nullptr);
    click(*hit(Pref_Hit_Kind::Trigger, "act", 1));
    draw();
    click(*hit(Pref_Hit_Kind::Trigger, "agent", 2));
    click(*hit(Pref_Hit_Kind::Trigger, "where", 1));
    EXPECT_EQ(r->act, app::Trig_Act::Ask);
    EXPECT_EQ(r->agent, termagent::Agent::Gemini);
    EXPECT_EQ(r->where, app::Trig_Where::Jobs);
    bool wait = r->wait;
    click(*hit(Pref_Hit_Kind::Trigger, "wait"));
    EXPECT_NE(r->wait, wait);
}

TEST_F(Form_Test, try_it_tells_whether_the_rule_fires) {
    app::trig_set(ed.list, *r, "match", "error", 1);
    draw();
    EXPECT_FALSE(drawn("It fires"));
    EXPECT_FALSE(drawn("No match"));
    click_field(app::TF::Try);
    type("an Error: here");
    draw();
    EXPECT_TRUE(drawn("It fires"));
    app::trig_set(ed.list, *r, "match", "err", 1); // a word, not part of one
    draw();
    EXPECT_TRUE(drawn("No match"));
    app::trig_set(ed.list, *r, "kind", "pattern", 1);
    app::trig_set(ed.list, *r, "match", "(unclosed", 1);
    draw();
    EXPECT_TRUE(drawn("Not a valid pattern"));
    // The try text is the editor's, for every rule.
    EXPECT_EQ(ed.try_text, "an Error: here");
}

TEST_F(Form_Test, another_click_disarms_delete) {
    draw();
    click(*hit(Pref_Hit_Kind::Trigger, "delete"));
    draw();
    EXPECT_TRUE(drawn("Really delete?"));
    click(*hit(Pref_Hit_Kind::Trigger, "kind", 1));
    draw();
    click(*hit(Pref_Hit_Kind::Trigger, "delete")); // armed again, not removed
    EXPECT_EQ(ed.list.rules.size(), 1u);
    draw();
    click(*hit(Pref_Hit_Kind::Trigger, "delete"));
    EXPECT_TRUE(ed.list.rules.empty());
    EXPECT_EQ(ed.open_id, 0);
}

TEST_F(Form_Test, duplicate_goes_right_after_with_no_history) {
    rule("Later");
    r->fired = 3;
    r->match = "x";
    draw();
    click(*hit(Pref_Hit_Kind::Trigger, "duplicate"));
    ASSERT_EQ(ed.list.rules.size(), 3u);
    const app::Trig& c = *ed.list.rules[1];
    EXPECT_EQ(c.name, "Watch (copy)");
    EXPECT_EQ(c.match, "x");
    EXPECT_EQ(c.fired, 0);
    EXPECT_NE(c.id, r->id);
    EXPECT_EQ(ed.open_id, c.id);
    EXPECT_EQ(ed.list.rules[2]->name, "Later");
}

// "Fire it now" hands the open rule to the runner, once a press, and changes nothing of the
// rule or the list; without a runner the press does nothing.
TEST_F(Form_Test, fire_it_now_hands_the_open_rule_to_the_runner) {
    rule("Later");
    for (bool hooked : {true, false}) {
        SCOPED_TRACE(hooked);
        fire_hook = hooked;
        fired_ids.clear();
        draw();
        click(*hit(Pref_Hit_Kind::Trigger, "fire"));
        EXPECT_EQ(fired_ids, hooked ? std::vector<int64_t>{r->id} : std::vector<int64_t>{});
        EXPECT_EQ(ed.list.rules.size(), 2u);
        EXPECT_EQ(r->fired, 0);
        EXPECT_EQ(ed.open_id, r->id);
    }
}

TEST_F(Form_Test, a_press_places_the_caret_and_a_drag_selects) {
    r->folder = "abcdefgh";
    draw();
    const Pref_Hit* f = hit(Pref_Hit_Kind::Trigger_Field, {}, (int64_t)app::TF::Folder);
    ASSERT_NE(f, nullptr);
    const float* t = ed.field_rect[(int)app::TF::Folder];
    // 13 px text, 6.5 px a byte: x at 2.1 bytes is nearest the edge after "ab".
    px_ = t[0] + 2.1f * 6.5f, py_ = (t[1] + t[3]) / 2;
    down_ = true;
    button(0, 1);
    EXPECT_EQ(app::focused_field(st), app::TF::Folder);
    EXPECT_EQ(ed.edit.caret, 2u);
    EXPECT_EQ(ed.edit.anchor, 2u);
    px_ = t[0] + 5 * 6.5f;
    {
        app::Prefs_Ctx p = ctx_of();
        app::prefs_pointer_move(p);
    }
    down_ = false;
    button(0, 0);
    EXPECT_EQ(ed.edit.caret, 5u);
    EXPECT_EQ(ed.edit.anchor, 2u);
    type("X"); // typing replaces the selection
    EXPECT_EQ(r->folder, "abXfgh");
}

TEST_F(Form_Test, add_opens_the_new_rule_at_its_name) {
    draw();
    click(*hit(Pref_Hit_Kind::Trigger, "add"));
    ASSERT_EQ(ed.list.rules.size(), 2u);
    EXPECT_EQ(ed.open_id, ed.list.rules[1]->id);
    EXPECT_EQ(app::focused_field(st), app::TF::Name);
    draw();
    type(" 2");
    EXPECT_EQ(ed.list.rules[1]->name, "New trigger 2");
    // Only one form is open: the first rule's Name field is gone.
    size_t names = 0;
    for (const Pref_Hit& h : st.hits)
        names += h.kind == Pref_Hit_Kind::Trigger_Field && h.index == (int64_t)app::TF::Name;
    EXPECT_EQ(names, 1u);
}

TEST_F(Form_Test, controls_at_scale_one_and_a_half) {
    draw(1.5f);
    app::Prefs_Ctx p = ctx_of(1.5f);
    std::vector<app::Chip_Rect> rects;
    // Each chip 4 × 10 + 42 = 82 px wide: two fit in 200 px.
    float h = app::flow(p, {"aaaa", "bbbb", "cccc"}, 0, 200, 10, &rects);
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0].y1 - rects[0].y0, 48);
    EXPECT_EQ(rects[1].x0 - rects[0].x1, 6);
    EXPECT_EQ(rects[1].y0, rects[0].y0);
    EXPECT_EQ(rects[2].y0 - rects[1].y1, 6); // a new line
    EXPECT_EQ(h, 48 + 6 + 48);
    EXPECT_EQ(app::px(p, 12.5f), 19);
    EXPECT_EQ(app::px(p, 2.5f), 4);
    // A first chip wider than the line is cut at the right limit, on the first line.
    app::flow(p, {std::string(40, 'w')}, 0, 100, 0, &rects);
    EXPECT_EQ(rects[0].y0, 0);
    EXPECT_EQ(rects[0].x1, 100);
    EXPECT_EQ(app::flow(p, {}, 0, 100, 0, &rects), 48);
}

TEST_F(Form_Test, field_and_switch_geometry) {
    draw();
    // A one-line field 36 px high: its text line 8 px from top and bottom.
    const Pref_Hit* name = hit(Pref_Hit_Kind::Trigger_Field, {}, (int64_t)app::TF::Name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->y1 - name->y0, 36);
    const float* t = ed.field_rect[(int)app::TF::Name];
    EXPECT_EQ(t[1] - name->y0, 8);
    EXPECT_EQ(name->y1 - t[3], 8);
    // The Text field is at least four lines tall when empty.
    const float* tx = ed.field_rect[(int)app::TF::Text];
    EXPECT_GE(tx[3] - tx[1], 4 * 20);
    // A click just outside a switch's track still flips it.
    const Pref_Hit* wait = hit(Pref_Hit_Kind::Trigger, "wait");
    ASSERT_NE(wait, nullptr);
    bool before = r->wait;
    px_ = wait->x0 + 1, py_ = wait->y0 + 1; // 3 px outside the track
    button(0, 1);
    button(0, 0);
    EXPECT_NE(r->wait, before);
}

TEST_F(Form_Test, edits_reach_the_rules_file) {
    const std::string dir = host_calls.config_dir;
    ASSERT_FALSE(dir.empty());
    click_field(app::TF::Name);
    key(65, 2);
    type("Saved name");
    focus_field(app::TF::Gap);
    type("90");
    EXPECT_FALSE(app::trig_save_tick(ed.list, dir, ed.list.changed_ns + 100'000'000));
    EXPECT_TRUE(app::trig_save_tick(ed.list, dir, ed.list.changed_ns + 400'000'000));
    app::trig_saves_settle();
    std::string text = base::read_file(dir + "/triggers.json", 1 << 20).value_or("");
    EXPECT_NE(text.find("\"Saved name\""), std::string::npos) << text;
    EXPECT_NE(text.find("90"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir + "/triggers.json.tmp"));
    app::Trig_List back;
    EXPECT_EQ(app::trig_from_json(back, text, 1), app::Trig_Read::Read);
    ASSERT_EQ(back.rules.size(), 1u);
    EXPECT_EQ(back.rules[0]->gap, 90);
}

// ---- Consent card ----

struct Card_Test : Page_Test {
    // Asked, drawn and seen long enough for answers to count.
    void ask(std::string_view who = {}) {
        ASSERT_TRUE(app::prefs_confirm_ask(ctx, desc("share_mask"), "off", app::asker_shown(who)));
        card_draw();
        host_calls.now_ns += 2'000'000'000; // past the answer guard
    }
    void card_draw() {
        texts.clear();
        app::Prefs_Ctx p = ctx_of();
        app::prefs_confirm_draw(p, W, H);
    }
    bool card_key(int k) {
        app::Prefs_Ctx p = ctx_of();
        return app::confirm_key(p, k, 0);
    }
    void card_button(int action) {
        app::Prefs_Ctx p = ctx_of();
        app::confirm_button(p, 0, action);
    }
};

TEST_F(Card_Test, names_the_setting_and_the_value) {
    ask();
    card_draw();
    EXPECT_TRUE(drawn("A program asks to change Hide secrets when sharing to Off."));
    EXPECT_TRUE(drawn("Only you can allow this, here."));
    EXPECT_EQ(st.focus.kind, Pref_Hit_Kind::Confirm_No);
    EXPECT_EQ(get("share_mask"), "on");
}

TEST_F(Card_Test, shows_the_askers_words_quoted_and_bounded) {
    std::string who = "bot\x1b[2J\n" + std::string(400, 'y');
    ask(who);
    std::string m = app::confirm_message(ctx);
    EXPECT_EQ(m.find('\x1b'), std::string::npos);
    EXPECT_EQ(m.find('\n'), std::string::npos);
    EXPECT_EQ(m.front(), '"');
    EXPECT_LT(m.size(), 200u);
}

TEST_F(Card_Test, keys_answer) {
    struct Case {
        std::vector<int> keys;
        std::string value;
        bool answered;
    } cases[] = {{{257}, "on", true},
                 {{258, 257}, "off", true},
                 {{262, 262, 257}, "on", true},
                 {{256}, "on", true},
                 // Space and keypad Enter answer with the focused button, as Enter does.
                 {{32}, "on", true},
                 {{258, 32}, "off", true},
                 {{263, 335}, "off", true},
                 {{258, 258, 335}, "on", true},
                 // Letters are swallowed: the card stays up.
                 {{258, 65, 89}, "on", false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(set("share_mask", "on"));
        ask();
        for (int k : c.keys) card_key(k);
        EXPECT_EQ(app::confirm_shown(ctx), !c.answered);
        EXPECT_EQ(get("share_mask"), c.value);
        if (!c.answered) card_key(256);
    }
}

TEST_F(Card_Test, a_click_must_start_and_end_on_one_button) {
    ask();
    card_draw();
    std::vector<Pref_Hit> yes = hits(Pref_Hit_Kind::Confirm_Yes),
                          no = hits(Pref_Hit_Kind::Confirm_No);
    ASSERT_EQ(yes.size(), 1u);
    ASSERT_EQ(no.size(), 1u);
    EXPECT_GT(yes[0].x0, no[0].x1); // "Allow" on the right
    at(yes[0]);
    card_button(1);
    at(no[0]);
    card_button(0);
    EXPECT_TRUE(app::confirm_shown(ctx));
    at(yes[0]);
    card_button(1);
    card_button(0);
    EXPECT_FALSE(app::confirm_shown(ctx));
    EXPECT_EQ(get("share_mask"), "off");
}

TEST_F(Card_Test, keys_typed_before_the_card_was_seen_answer_nothing) {
    ASSERT_TRUE(app::prefs_confirm_ask(ctx, desc("share_mask"), "off", app::asker_shown({})));
    host_calls.now_ns += 2'000'000'000;
    card_key(32); // a space typed into the shell as the card came up
    EXPECT_TRUE(app::confirm_shown(ctx));
    card_draw();
    card_key(256);
    host_calls.now_ns += 499'000'000;
    card_key(256);
    EXPECT_TRUE(app::confirm_shown(ctx));
    host_calls.now_ns += 1'000'000;
    card_key(256);
    EXPECT_FALSE(app::confirm_shown(ctx));
}

TEST_F(Card_Test, clicks_wait_half_a_second_after_the_card_changes) {
    ASSERT_TRUE(app::prefs_confirm_ask(ctx, desc("share_mask"), "off", app::asker_shown({})));
    card_draw();
    Pref_Hit yes = hits(Pref_Hit_Kind::Confirm_Yes)[0];
    at(yes);
    card_button(1);
    card_button(0);
    EXPECT_TRUE(app::confirm_shown(ctx));
}

} // namespace
