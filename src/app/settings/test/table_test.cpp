// The descriptor table: consistency of every record, the get/set families and the helpers.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/number.h"
#include "src/app/settings/test/settings_fixture.h"

using namespace app;

namespace {

// Adds nothing to the fixture but the suite's name. gtest builds a new fixture object for each
// test, so values set in one test do not reach the next.
class Table : public settings_test::App_Test {};

TEST_F(Table, EveryRecordIsConsistent) {
    std::set<std::string_view> keys;
    // Key syntax is asked of a separate registry with flat keys, so the answer does not depend on
    // what the fixture's context has registered.
    settings::Registry flat;
    settings::init(flat, "kivoterm");
    flat.flat_keys = true;
    for (const Setting_Desc& d : setting_table()) {
        SCOPED_TRACE(std::string(d.key));
        // insert reports false in second when the key is already there, which is how a duplicate
        // shows.
        EXPECT_TRUE(keys.insert(d.key).second) << "key twice";
        EXPECT_TRUE(settings::valid_key(flat, d.key));
        bool on_a_page = false;
        // Pages are matched by their name's text, so a record whose page differs by one letter
        // from page_name belongs to none and fails here.
        for (int p = 0; p < pref_page_count; ++p) on_a_page |= d.page == page_name((Pref_Page)p);
        EXPECT_TRUE(on_a_page);
        EXPECT_NE(d.page, page_name(Pref_Page::Account));
        EXPECT_FALSE(d.group.empty());
        EXPECT_FALSE(d.title.empty());
        // A title is words a person reads: no quote left over from a description cut short.
        EXPECT_EQ(d.title.find('"'), std::string_view::npos) << d.title;
        EXPECT_FALSE(d.description.empty());
        // Both are needed further down, so a missing one ends the test here instead of being
        // called as null. The records after it are then not checked.
        ASSERT_TRUE(d.get && d.set);
        EXPECT_FALSE(d.next_start);
        switch (d.control) {
        case settings::Control::On_Off:
            // Stricter than is_on, which would take "yes" or "1" as well: a default has to be
            // spelt the way the value is written.
            EXPECT_TRUE(d.default_source == "on" || d.default_source == "off");
            EXPECT_TRUE(d.choices.empty());
            break;
        case settings::Control::Choice: {
            std::vector<std::string> values;
            std::vector<std::string> labels;
            // A choice has one source of values: a procedure that computes them or the fixed
            // arrays. A record with both fails.
            if (d.choices_of) {
                EXPECT_TRUE(d.choices.empty());
                // The labels are returned and the values come through the pointer; the two lists
                // are matched by position, hence the size check below.
                labels = d.choices_of(reg(), &values);
            } else {
                values.assign(d.choices.begin(), d.choices.end());
                labels.assign(d.labels.begin(), d.labels.end());
            }
            EXPECT_FALSE(values.empty());
            EXPECT_EQ(labels.size(), values.size());
            for (const std::string& l : labels) EXPECT_FALSE(l.empty()) << "empty label";
            // A set drops repeats, so three values with one given twice would compare 2 with 3.
            EXPECT_EQ(std::set<std::string>(values.begin(), values.end()).size(), values.size());
            EXPECT_NE(std::find(values.begin(), values.end(), d.default_source), values.end())
                << "default is no choice";
            // The sections cut the value list into runs by count, so the counts must add up to the
            // whole list: 4 and 3 fit seven values, 4 and 2 would leave one out.
            if (!d.sections.empty()) {
                int total = 0;
                for (const settings::Choice_Section& s : d.sections) total += s.count;
                EXPECT_EQ(total, (int)values.size());
                EXPECT_TRUE(d.dropdown);
            }
            break;
        }
        case settings::Control::Number: {
            EXPECT_LT(d.min, d.max);
            EXPECT_GT(d.step, 0);
            double v;
            // "system" is a word that stands for a desktop value, so there is no number to hold
            // against the range.
            if (d.default_source != "system") {
                ASSERT_TRUE(parse_fraction(d.default_source, &v));
                EXPECT_GE(v, d.min);
                EXPECT_LE(v, d.max);
            }
            break;
        }
        case settings::Control::Text: break;
        }
        if (d.needs_consent) {
            bool flag;
            // Only whether the word is known matters here; which way the flag comes out is not
            // checked.
            EXPECT_TRUE(is_on(d.consent_free, &flag)) << "consent-free value";
        }
        // The default is valid for its own set and for the registry's check of the setting.
        EXPECT_TRUE(setting_set(ctx, d, d.default_source));
        // Looks the key up in the registry of the fixture's context. A negative index means not
        // found, and the assertion stops before it is used to index entries.
        settings::Alias_Match m = settings::alias_find(reg(), d.key);
        ASSERT_GE(m.index, 0) << "not registered";
        const settings::Setting& s = reg().entries[(size_t)m.index];
        EXPECT_TRUE(settings::check(reg(), s, d.default_source).ok);
        // The variable then reads back as the default (in the registry's canonical form).
        std::string back = settings::owner_text(reg(), d);
        // A "system" default reads back as the number the host gives, 600 for blink_ms, and so
        // cannot equal the word.
        if (d.default_source != "system") {
            // The text read back can be spelt differently from the default, as line_height 0.8
            // reads "0.80". Passing it through check first brings both to one form.
            EXPECT_EQ(settings::check(reg(), s, back).text, s.default_);
        }
    }
}

// The catalogue as a whole: how many settings each page holds, what kinds the registry makes
// of them, which ones need consent, and the positions the pages' scattered records take.
TEST_F(Table, CatalogueTotals) {
    auto table = setting_table();
    // The positions further down index up to 185, so a table of another size stops the test here.
    // A new setting changes this total, its page's count, its kind's count and the positions of
    // the records behind it.
    ASSERT_EQ(table.size(), 185u);
    // In the order of Pref_Page; the numbers add up to 185 and the last page holds no settings.
    const int expected[pref_page_count] = {21, 3, 37, 66, 4, 3, 8, 4, 2, 3, 9, 7, 4, 4, 10, 0};
    for (int p = 0; p < pref_page_count; ++p) {
        int on_page = 0;
        for (const Setting_Desc& d : table) on_page += d.page == page_name((Pref_Page)p);
        // The same number is checked from both sides: records in the whole table that name the
        // page, and the length of the page's own array.
        EXPECT_EQ(on_page, expected[p]) << p;
        // A page's array holds its records and nothing else.
        EXPECT_EQ((int)page_table((Pref_Page)p).size(), expected[p]) << p;
        for (const Setting_Desc& d : page_table((Pref_Page)p))
            EXPECT_EQ(d.page, page_name((Pref_Page)p)) << d.key;
    }

    std::map<settings::Kind, int> kinds;
    std::set<std::string> sensitive;
    for (const settings::Setting& s : reg().entries) {
        // A kind seen for the first time starts at 0. The five totals below add up to 185, one
        // registered setting for each record.
        kinds[s.kind]++;
        if (s.needs_consent) sensitive.insert(std::string(s.key));
    }
    EXPECT_EQ(kinds[settings::Kind::Bool], 66);
    EXPECT_EQ(kinds[settings::Kind::Int], 59);
    EXPECT_EQ(kinds[settings::Kind::Float], 3);
    EXPECT_EQ(kinds[settings::Kind::Choice], 48);
    EXPECT_EQ(kinds[settings::Kind::Text], 9);
    // Whole sets are compared, so a setting that gains the consent mark fails as surely as one
    // that loses it.
    EXPECT_EQ(sensitive,
              (std::set<std::string>{"share_mask", "share_hold", "hist_ai", "ai_control"}));

    // Table positions (1-based), where pages' records stand apart from the rest of their page.
    const std::pair<int, const char*> at[] = {{1, "theme"},
                                              {2, "cursor"},
                                              {24, "bold_bright"},
                                              {58, "multi_click_select"},
                                              {61, "split_outline"},
                                              {65, "shell"},
                                              {66, "coach"},
                                              {70, "editing_style"},
                                              {74, "planetarium"},
                                              {95, "waiting_effect"},
                                              {127, "icon_recent_folders"},
                                              {138, "waiting_always"},
                                              {151, "copy_on_select"},
                                              {176, "ai_control"},
                                              {185, "frame_times"}};
    // Positions count from 1 and the table from 0: 185 is read as table[184], the last record.
    for (const auto& [position, key] : at) EXPECT_EQ(table[(size_t)position - 1].key, key);

    // Number ranges: the step fits the range and whole ranges have whole defaults.
    for (const Setting_Desc& d : table) {
        if (d.control != settings::Control::Number || d.default_source == "system") continue;
        SCOPED_TRACE(std::string(d.key));
        // line_height, for example, has a step of 0.05 in a range 1.2 wide.
        EXPECT_LE(d.step, d.max - d.min);
        // A step of 1 or more marks a range of whole numbers, so a default such as "8.5" would not
        // parse and fails. Finer steps, like 0.05, are left out.
        if (d.step >= 1) {
            int64_t v;
            EXPECT_TRUE(base::parse_int(d.default_source, &v));
        }
    }
}

// The whole table is the pages' own records, not a copy of them: each record read through the
// range or by index is the one in its page's array, every page's records come in their own
// order (a page may come in more than one run), and the count is the pages' sum.
TEST_F(Table, WholeTableWalksThePagesArrays) {
    // Taken by reference, so the addresses compared below are those of the table's own elements.
    const Setting_Table& table = setting_table();
    size_t i = 0, pages_sum = 0;
    // For each page, the index of the record expected next in that page's array.
    std::map<std::string_view, size_t> at_in_page;
    for (const Setting_Desc& d : table) {
        SCOPED_TRACE(std::string(d.key));
        ASSERT_LT(i, table.size());
        // Addresses are compared, not contents: a copy with equal fields would fail.
        EXPECT_EQ(&table[i], &d);
        std::span<const Setting_Desc> own;
        // Stays empty if no page has the record's name; the size check below then fails at 0 < 0
        // instead of reading past the end.
        for (int p = 0; p < pref_page_count; ++p)
            if (page_name((Pref_Page)p) == d.page) own = page_table((Pref_Page)p);
        // A reference into the map, starting at 0 for a new page, so the increment is kept until
        // the page comes up again. A page of three records split into runs of one and two is
        // matched at index 0, then later at 1 and 2.
        size_t& next = at_in_page[d.page];
        ASSERT_LT(next, own.size());
        EXPECT_EQ(&own[next], &d);
        ++next;
        ++i;
    }
    // The walk has to reach the full size; a range that ended early would otherwise pass.
    EXPECT_EQ(i, table.size());
    for (int p = 0; p < pref_page_count; ++p) pages_sum += page_table((Pref_Page)p).size();
    // No page's index ran past its array and the totals agree, so together these show that no page
    // record was left out of the walk.
    EXPECT_EQ(pages_sum, table.size());
}

// The rows run in order on one context and build on each other. A refused text must leave the
// value alone, so its row expects what the last accepted row for that key left, or the default if
// there was none: padding takes "+4", refuses "33" and still reads 4.
TEST_F(Table, GetSetFamilies) {
    struct Case {
        const char* key;
        const char* text;
        bool accepted;
        const char* reads; // get afterwards
    };
    // Accepted numbers may be rounded: font_px 12.5 reads 13, and line_height 1.23 reads 1.25, the
    // nearest multiple of its 0.05 step. Words are matched with their case, yet "yes" is read back
    // as "on". The editing_style row reads "custom" because earlier rows left key_style at emacs
    // and prompt_keys at vi, so moving rows can change what others should read.
    static const Case cases[] = {
        {"padding", "0x10", true, "16"},
        {"padding", "1_0", true, "10"},
        {"padding", "+4", true, "4"},
        {"padding", "33", false, "4"},
        {"padding", "4.0", false, "4"},
        {"padding", "0X4", false, "4"},
        {"font_px", "12.5", true, "13"},
        {"font_px", "7", false, "13"},
        {"font_px", "4.8e1", true, "48"},
        {"line_height", "1.23", true, "1.25"},
        {"line_height", "2.01", false, "1.25"},
        {"line_height", "0.8", true, "0.80"},
        {"sweep_round", "1.25", false, "3"},
        {"sweep_round", "2.5", true, "2.5"},
        {"tint_fade_in", "0.123", true, "0.12"},
        {"tint_fade_in", "nan", false, "0.12"},
        {"scrollback", "99", false, "unlimited"},
        {"scrollback", "5000", true, "5000"},
        {"scrollback", "unlimited", true, "unlimited"},
        {"blink_ms", "2001", false, "600"},
        {"blink_ms", "0", true, "0"},
        {"blink_ms", "system", true, "600"},
        {"window_frame", "None", false, "themed"},
        {"window_frame", "none", true, "none"},
        {"key_style", "Emacs", false, "vim"},
        {"key_style", "emacs", true, "emacs"},
        {"prompt_keys", "vi", true, "vi"},
        {"prompt_keys", "zsh", false, "vi"},
        {"shell", "/bin/zsh", false, ""},
        {"shell", "/bin/bash", true, "/bin/bash"},
        {"shell", "", true, ""},
        {"theme", "Ember", false, "voidlight"},
        {"theme", "ember", true, "ember"},
        {"waiting_effect", "ripples", true, "ripples"},
        {"waiting_effect", "auto", true, "auto"},
        {"waiting_effect", "Sweep", false, "auto"},
        {"scene_camera", "moon", true, "moon"},
        {"hist_ai", "yes", true, "on"},
        {"hist_ai", "On", false, "on"},
        {"ai_control", "enabled", false, "off"},
        {"editing_style", "nano", false, "custom"},
        // A number choice takes any whole number in its range, not only the listed ones.
        {"ui_size", "175", true, "175"},
        {"ui_size", "40", false, "175"},
        {"ui_size", "301", false, "175"},
        {"tmux_keys", "on", true, "on"},
        {"right_alt", "meta", true, "meta"},
        {"right_alt", "Meta", false, "meta"},
        {"ctrl_c", "program", true, "program"},
        {"ctrl_v", "copy", false, "paste"},
        {"cursor", "hollow", true, "hollow"},
        {"cursor", "Bar", false, "hollow"},
        {"media_brightness", "-50", true, "-50"},
        {"media_brightness", "-51", false, "-50"},
        {"share_minutes", "480", true, "480"},
        {"share_minutes", "481", false, "480"},
        {"hist_size", "999", false, "1000000"},
        {"hist_size", "100000000", true, "100000000"},
        {"hist_rows", "9", true, "9"},
        {"hist_cap_mb", "9", false, "500"},
        {"middle_click", "program", true, "program"},
        {"colors", "auto", true, "auto"},
        {"watchdog", "off", true, "off"},
        {"problem_reports", "always", true, "always"},
        {"renderer", "gl", true, "gl"},
        {"renderer", "gles", true, "gles"},
        {"renderer", "Vulkan", true, "Vulkan"},
        {"renderer", "cpu", true, "cpu"},
        {"renderer", "", true, "auto"},
        {"renderer", "fast", false, "auto"},
        {"background", "sea-night", true, "sea-night"},
        {"background", "beach", false, "sea-night"},
        {"background_file", " \"/p/a b.png\" ", true, "/p/a b.png"},
        {"background_file", "' \"'", true, ""},
        {"quick_key", "\xe3\x80\x80 Ctrl+Alt+T\t\xc2\xa0", true, "Ctrl+Alt+T"},
        {"continue_done", "^x$", true, "^x$"},
        {"deep_sea_travel", "hover", true, "hover"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.text);
        // Set comes before get, as the second check reads the state after the attempt, whether it
        // was accepted or not.
        EXPECT_EQ(set(c.key, c.text), c.accepted);
        EXPECT_EQ(get(c.key), c.reads);
    }
    // These look at the variables behind the texts, as the last accepted rows left them. ctrl_v
    // still pastes because its only row, "copy", was refused.
    EXPECT_EQ(vars().scrollback, INT64_MAX);
    EXPECT_EQ(vars().sweep_round, 2.5);
    EXPECT_FALSE(vars().right_alt_altgr);
    EXPECT_FALSE(vars().ctrl_c_copy);
    EXPECT_TRUE(vars().ctrl_v_paste);
}

TEST_F(Table, SpecialRecords) {
    // The outline of the title bar shows the value in force; the file keeps the flag.
    const Setting_Desc& outline = desc("window_outline_title_bar");
    // With the default themed frame the outline is not in force, so get says "off" while saved
    // keeps the person's "on". The note has text while the two differ.
    EXPECT_EQ(setting_get(ctx, outline), "off");
    EXPECT_EQ(outline.saved(reg(), outline), "on");
    EXPECT_NE(outline.note(reg(), outline), "");
    // Without the themed frame the kept flag takes effect: get turns "on" although the outline
    // itself was never set.
    ASSERT_TRUE(set("window_frame", "none"));
    EXPECT_EQ(setting_get(ctx, outline), "on");
    EXPECT_EQ(outline.note(reg(), outline), "");

    // editing_style is derived from key_style and prompt_keys.
    const Setting_Desc& style = desc("editing_style");
    // The style is computed from the pair each time it is read: vim with vi gives "vim", emacs
    // with vi matches no style and gives "custom".
    EXPECT_EQ(setting_get(ctx, style), "custom");
    ASSERT_TRUE(set("prompt_keys", "vi"));
    EXPECT_EQ(setting_get(ctx, style), "vim"); // key_style reads "vim" while empty
    ASSERT_TRUE(set("key_style", "emacs"));
    EXPECT_EQ(setting_get(ctx, style), "custom");
    // Setting a named style writes both settings behind it, which the next two checks confirm.
    ASSERT_TRUE(setting_set(ctx, style, "emacs"));
    EXPECT_EQ(get("key_style"), "emacs");
    EXPECT_EQ(get("prompt_keys"), "emacs");
    ASSERT_TRUE(setting_set(ctx, style, "standard"));
    EXPECT_EQ(setting_get(ctx, style), "standard");
    // "custom" is accepted but changes nothing: it names no pair to write, so the style still
    // reads "standard".
    EXPECT_TRUE(setting_set(ctx, style, "custom"));
    EXPECT_EQ(setting_get(ctx, style), "standard");
    // What is saved is "custom" even while the style reads "standard". Setting that text back
    // leaves the pair alone, so it cannot override key_style and prompt_keys.
    EXPECT_EQ(style.saved(reg(), style), "custom");
    pair(ctx, "standard", "");
    EXPECT_EQ(setting_get(ctx, style), "standard");

    // Right click is two flags: program wins, and each choice clears the other.
    ASSERT_TRUE(set("right_click", "program"));
    ASSERT_TRUE(set("right_click", "paste"));
    // Program would win if its flag were still set, so reading "paste" below depends on this one
    // having been cleared.
    EXPECT_FALSE(vars().right_click_program);
    EXPECT_EQ(get("right_click"), "paste");
    ASSERT_TRUE(set("right_click", "menu"));
    // Menu is the state with neither flag, so the paste flag set just before has to go.
    EXPECT_FALSE(vars().right_click_paste);
    // The colour row says what a change reaches only after one was made.
    EXPECT_EQ(desc("colors").note(reg(), desc("colors")), "");
    // Made through setting_change, not the fixture's set, because the note speaks of a change that
    // was made.
    ASSERT_TRUE(setting_change(ctx, "colors", "auto", Change_By::Preferences).ok);
    EXPECT_NE(desc("colors").note(reg(), desc("colors")), "");

    // Three switches share one scene.
    ASSERT_TRUE(set("planetarium", "on"));
    // The three switches are views of one scene value, so turning one on replaces the scene and
    // the others read "off".
    ASSERT_TRUE(set("deep_sea", "on"));
    EXPECT_EQ(get("planetarium"), "off");
    // Turning off a switch whose scene is not the current one must do nothing; otherwise this
    // would end the deep sea scene.
    ASSERT_TRUE(set("planetarium", "off"));
    EXPECT_EQ(get("deep_sea"), "on");
    ASSERT_TRUE(set("black_hole", "on"));
    ASSERT_TRUE(set("deep_sea", "off"));
    EXPECT_EQ(get("black_hole"), "on");
    // Switching deep_sea off came after black_hole took over, so the scene variable must still
    // hold the black hole.
    EXPECT_EQ(vars().scene, Scene::Black_Hole);
}

TEST_F(Table, ShownProcedures) {
    EXPECT_FALSE(desc("share_mask").shown(reg()));
    // The host's watch_available hook reads this at each call, so the share rows appear without
    // any setting being changed.
    host_calls.watch = true;
    EXPECT_TRUE(desc("share_hold").shown(reg()));
    EXPECT_FALSE(desc("scene_camera").shown(reg()));
    ASSERT_TRUE(set("planetarium", "on"));
    EXPECT_TRUE(desc("scene_camera").shown(reg()));
    EXPECT_TRUE(desc("sweep_round").shown(reg())); // automatic stands for the sweep
    ASSERT_TRUE(set("theme", "ponies"));
    EXPECT_FALSE(desc("sweep_round").shown(reg())); // ... except with the ponies theme
    // A style chosen by name counts over the theme: the ponies theme is still set, yet the sweep
    // rows are listed again.
    ASSERT_TRUE(set("waiting_effect", "sweep"));
    EXPECT_TRUE(desc("sweep_round").shown(reg()));
    ASSERT_TRUE(set("waiting_effect", "aurora"));
    EXPECT_FALSE(desc("sweep_round").shown(reg()));
}

// Which rows of the Effects page are listed, by scene and by waiting style.
TEST_F(Table, EffectsRowsFollowSceneAndStyle) {
    // Asks the record's shown procedure anew at each call, so the answer follows the sets made in
    // between.
    auto listed = [&](const char* key) { return desc(key).shown(reg()); };
    EXPECT_FALSE(listed("scene_exposure"));
    // A scene brings the rows shared between scenes and its own: exposure and the veil are listed,
    // while the lamps and the flare stay hidden.
    ASSERT_TRUE(set("black_hole", "on"));
    EXPECT_TRUE(listed("scene_exposure"));
    EXPECT_TRUE(listed("black_hole_veil"));
    EXPECT_FALSE(listed("deep_sea_lamps"));
    EXPECT_FALSE(listed("scene_flare"));

    struct Case {
        const char* style;
        const char* theme;
        // Samples, not full lists: a row named in neither is not checked, so a new Effects row
        // needs an entry here to be covered.
        std::vector<const char*> on, off;
    };
    // "auto" follows the theme, giving the sweep rows with voidlight and the rainbow rows with
    // ponies. "embers" with ponies shows that a named style ignores the theme, and "none" hides
    // the style rows even there.
    const Case cases[] = {
        {"auto",
         "voidlight",
         {"sweep_tail", "sweep_colour"},
         {"rainbow_emoji", "waiting_speed", "waiting_always", "aurora_height"}},
        {"auto",
         "ponies",
         {"rainbow_emoji", "rainbow_ribbon", "waiting_strength", "waiting_speed"},
         {"sweep_tail", "waiting_always"}},
        {"ripples",
         "voidlight",
         {"ripples_every", "waiting_strength", "waiting_speed"},
         {"waiting_always", "sweep_glow", "sparks_every"}},
        {"aurora",
         "voidlight",
         {"aurora_period", "waiting_always"},
         {"waiting_speed", "sweep_tail"}},
        {"embers",
         "ponies",
         {"embers_count", "waiting_always", "waiting_speed"},
         {"rainbow_emoji"}},
        {"none", "ponies", {}, {"sweep_tail", "waiting_speed", "rainbow_emoji", "waiting_always"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " with " + c.theme);
        // Style and theme are both set for each case, so nothing of the case before decides the
        // result. The black hole scene stays on throughout.
        ASSERT_TRUE(set("waiting_effect", c.style));
        ASSERT_TRUE(set("theme", c.theme));
        for (const char* key : c.on) EXPECT_TRUE(listed(key)) << key;
        for (const char* key : c.off) EXPECT_FALSE(listed(key)) << key;
    }
    EXPECT_FALSE(listed("triggers_paused"));
}

TEST_F(Table, Helpers) {
    struct On_Case {
        const char* text;
        bool known, flag;
    };
    // Eight words are known, in small letters only. "On", "enabled" and the empty text are
    // unknown, which is different from off.
    static const On_Case words[] = {
        {"on", true, true},   {"yes", true, true},  {"true", true, true},      {"1", true, true},
        {"off", true, false}, {"no", true, false},  {"false", true, false},    {"0", true, false},
        {"On", false, false}, {"ON", false, false}, {"enabled", false, false}, {"", false, false},
    };
    for (const On_Case& w : words) {
        // Starts as false, so for an unknown word the check on the flag shows that it was not
        // turned on.
        bool flag = false;
        EXPECT_EQ(is_on(w.text, &flag), w.known) << w.text;
        EXPECT_EQ(flag, w.flag) << w.text;
        // The result is an error text: empty means accepted, otherwise it names what was expected.
        EXPECT_EQ(parse_on_off(w.text, &flag), w.known ? "" : "on or off");
    }

    // Labels of the defaults, since nothing has been set yet: a choice gives its label, a number
    // its unit, a switch On or Off, and the empty shell "Default".
    EXPECT_EQ(value_label(ctx, desc("window_frame")), "In the theme's colours");
    EXPECT_EQ(value_label(ctx, desc("padding")), "8 px");
    EXPECT_EQ(value_label(ctx, desc("hist_keep")), "On");
    EXPECT_EQ(value_label(ctx, desc("hist_ai")), "Off");
    EXPECT_EQ(value_label(ctx, desc("shell")), "Default");
    EXPECT_EQ(value_label(ctx, desc("theme")), "Void light");
    ASSERT_TRUE(set("scrollback", "5000"));
    EXPECT_EQ(value_label(ctx, desc("scrollback")), "5000"); // no label: the raw text
    // Halves round away from zero, 7.5 to 8 and -2.5 to -3. The text is not held to the range
    // either: padding starts at 0, yet -3 comes out.
    EXPECT_EQ(number_text(desc("padding"), 7.5), "8");
    EXPECT_EQ(number_text(desc("padding"), -2.5), "-3");
    // Two decimals, without moving to the step: 1.234 gives 1.23 here, whereas setting line_height
    // to 1.23 stores 1.25.
    EXPECT_EQ(number_text(desc("line_height"), 1.234), "1.23");
    // The default's source is "system"; the text shown is the 600 ms the test host reports.
    EXPECT_EQ(setting_default_text(ctx, desc("blink_ms")), "600");
    EXPECT_EQ(setting_default_text(ctx, desc("padding")), "8");
    // Keys are matched with their case, and an unknown key gives null. Callers have to check for
    // that, as the fixture's desc does.
    EXPECT_EQ(setting_find("Padding"), nullptr);
    EXPECT_EQ(setting_find("window_outline_width"), nullptr);
}

// The control port's one-line description: the page and group, the values or range by the
// kind of control, the default as shown, and the consent mark.
TEST_F(Table, DescribeLines) {
    // Compared in full, so a change to a title, unit, step or label of these records shows up
    // here. Of the six, only ai_control needs consent and ends with the mark.
    static const struct {
        const char* key;
        const char* line;
    } cases[] = {
        {"padding", "padding (Appearance > Layout): 0 to 32 in steps of 2 px; default 8"},
        {"line_height", "line_height (Text > Size): 0.8 to 2 in steps of 0.05 x; default 1"},
        // blink_ms's "system" default is the desktop's time.
        {"blink_ms", "blink_ms (Appearance > Cursor): 0 to 2000 in steps of 50 ms; default 600"},
        {"window_outline", "window_outline (Appearance > Window): \"off\" (Without), "
                           "\"subtle\" (Subtle line), \"clear\" (Clear, light line); default "
                           "subtle"},
        {"hist_keep", "hist_keep (History > History): on or off; default on"},
        {"ai_control", "ai_control (AI > Control): on or off; default off; yours to allow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(setting_describe(ctx, desc(c.key)), c.line);
    }
    // A text setting says so, whatever its default.
    std::string text = setting_describe(ctx, desc("continue_message"));
    // Only the beginning is compared, because the default message goes on after these words.
    EXPECT_TRUE(text.starts_with("continue_message (AI > Keep going until done): a line of text; "
                                 "default Continue until"))
        << text;
}

} // namespace
