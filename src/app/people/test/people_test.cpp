// The people and chat panels over the demo people, drawn into a batch with the drawn-text hook
// recording every text: the chat rows and the group's outbox, the chat command's texts, the
// toasts' parts, the people panel's keys under each key_style, its fields, row menu and notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "keymap/keymap.h"
#include "render/ui/text/ui_text.h"
#include "src/app/cards/toasts.h"
#include "src/app/people/people.h"
#include "src/app/people/people_internal.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using app::People_State;

std::vector<std::string> hooked;

float fake_label(app::App&, render::UI_Batch&, float, float, float px, std::string_view text,
                 render::UI_Color) {
    return 0.5f * px * float(base::utf8_count(text));
}
float fake_width(app::App&, float px, std::string_view text) {
    return 0.5f * px * float(base::utf8_count(text));
}
void record_hook(void*, render::UI_Batch&, std::string_view text, float, float, float, float,
                 render::UI_Color) {
    hooked.emplace_back(text);
}

struct Demo : kivo_test::One_Window {
    render::UI_Batch b;
    Demo() {
        setenv("KIVO_TEST", "1", 1);
        setenv("KIVOTERM_PEOPLE_FAKE", "1", 1);
        app.wins.view.label = fake_label;
        app.wins.view.label_bold = fake_label;
        app.wins.view.label_name = fake_label;
        app.wins.view.label_width = fake_width;
        render::Label_Host h;
        h.hook = record_hook;
        render::ui_label_host_set(h);
        render::ui_batch_reset(b, 1000, 700);
        hooked.clear();
        app::people_open(app);
    }
    ~Demo() {
        render::ui_label_host_set({});
        render::ui_batch_free(b);
        unsetenv("KIVOTERM_PEOPLE_FAKE");
    }
    People_State& ps() { return app::people_state(app); }
    std::vector<std::string> chat_drawn() {
        hooked.clear();
        render::ui_batch_reset(b, 1000, 700);
        app::chat_panel_draw(app, *w, b, 1000, 700);
        return hooked;
    }
    std::vector<std::string> people_drawn() {
        hooked.clear();
        render::ui_batch_reset(b, 1000, 700);
        app::Window pw;
        app::people_panel_draw(app, pw, b, 1000, 700);
        return hooked;
    }
    std::string chat(std::vector<std::string> words) {
        words.insert(words.begin(), "chat");
        ctl::Answer a = app::ctl_chat(app, words);
        return (a.ok ? "" : "error: ") + a.text;
    }
};

bool has(const std::vector<std::string>& v, std::string_view t) {
    return std::find(v.begin(), v.end(), t) != v.end();
}

TEST(People, DemoChatRowsAndOutbox) {
    Demo d;
    std::vector<app::Chat_Row> rows = app::chat_rows(d.app);
    ASSERT_EQ(rows.size(), 6u);
    int contacts = 0, requests = 0, groups = 0;
    for (const app::Chat_Row& r : rows) {
        if (!r.person) groups++;
        else if (r.person->state == peopleview::Person_State::Contact) contacts++;
        else requests++;
    }
    EXPECT_EQ(contacts, 4);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(groups, 1);
    std::vector<std::string> first = d.chat_drawn();
    for (const char* t :
         {"Contacts", "Asking to be a contact", "Groups", "Family", "People", "Mia"})
        EXPECT_TRUE(has(first, t)) << t;
    EXPECT_TRUE(has(first, "Nothing said yet.")); // the first contact has no conversation
    // The group: no message, one item sending, one failed with its buttons.
    app::select(d.app, rows[5].id);
    std::vector<std::string> group = d.chat_drawn();
    for (const char* t :
         {"You · Sending…", "See you all on Friday.", "You · Not sent",
          "Who is bringing the kites?", "Try again", "Remove", "Send", "Write a message"})
        EXPECT_TRUE(has(group, t)) << t;
    EXPECT_FALSE(has(group, "Nothing said yet."));
    // The request shows Accept and no composer.
    app::select(d.app, rows[4].id);
    std::vector<std::string> ask = d.chat_drawn();
    EXPECT_TRUE(has(ask, "Accept"));
    EXPECT_FALSE(has(ask, "Send"));
    // Opening again adds nobody.
    app::people_close(d.app);
    app::people_open(d.app);
    EXPECT_EQ(d.ps().store.people.size(), 5u);
}

// Without a ready account every sub-command fails "not signed in", also with the demo people
// in place; only a request without one answers the usage. (The command on a signed-in home:
// people_live_test.cpp.)
TEST(People, ChatCommandNeedsAnAccount) {
    Demo d;
    EXPECT_EQ(d.chat({}),
              "error: chat name NAME | contacts [--json] | request NAME | accept ACCOUNT | send "
              "NAME TEXT | list [--json] | read CONV [--json] | status | outbox | retry ID | drop "
              "ID");
    const std::vector<std::string> asked[] = {
        {"status"},     {"outbox"},        {"list"},         {"contacts"},
        {"read", "c9"}, {"nothing"},       {"name", "ann"},  {"retry", "1"},
        {"drop", "1"},  {"request", "bo"}, {"accept", "a1"}, {"send", "bo", "hi"},
    };
    for (const auto& words : asked) {
        SCOPED_TRACE(words[0]);
        EXPECT_EQ(d.chat(words), "error: not signed in");
    }
    EXPECT_EQ(d.ps().convs.outbox.size(), 2u); // nothing was dropped
    kivo_test::One_Window o;
    ctl::Answer a = app::ctl_chat(o.app, {"chat", "status"});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "not signed in");
}

// A part of each kind of toast pressed: what leaves, what stays, what opens the chat.
TEST(People, ToastParts) {
    Demo d;
    struct Row {
        const char* key;
        uikit::Toast_Hit part;
        bool stays, chat_opens;
    } rows[] = {
        {"watch:r1", uikit::Toast_Hit::Body, true, false},
        {"watch:r1", uikit::Toast_Hit::Close, false, false},
        {"watch:r1", uikit::Toast_Hit::Action_1, false, false},
        {"job:7", uikit::Toast_Hit::Action_1, false, false},
        {"job:8", uikit::Toast_Hit::Body, false, false},
        {"job:9", uikit::Toast_Hit::Action_0, false, false},
        {"watchnote:x", uikit::Toast_Hit::Body, false, false},
        {"c1000", uikit::Toast_Hit::Body, false, true},
        {"c1000", uikit::Toast_Hit::Close, false, false},
    };
    uikit::Toast_Stack& st = app::toasts(d.app);
    // Jobs asked for their split: only the body and the first button reveal the job.
    static std::vector<std::string> jobs_asked;
    jobs_asked.clear();
    d.app.hooks.job_split = [](app::App&, std::string_view id) -> int64_t {
        jobs_asked.emplace_back(id);
        return 0;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " part " + std::to_string((int)r.part));
        uikit::toasts_clear(st);
        d.ps().chat.open = false;
        const uikit::Toast_Action none[2] = {};
        uikit::toast_push(st, r.key, "Title", none, "body", "Ann");
        int64_t id = st.toasts.back().id;
        // Two overlapping parts: the one recorded last wins.
        st.hits = {{0, 0, 100, 100, uikit::Toast_Hit::Body, id}, {10, 10, 20, 20, r.part, id}};
        EXPECT_TRUE(app::chat_toast_click(d.app, *d.w, 15, 15));
        EXPECT_EQ(st.toasts.size(), r.stays ? 1u : 0u);
        EXPECT_EQ(d.ps().chat.open, r.chat_opens);
    }
    EXPECT_EQ(jobs_asked, (std::vector<std::string>{"8", "9"}));
    EXPECT_FALSE(app::tab_reveal(d.app, 0));
    EXPECT_TRUE(app::tab_reveal(d.app, d.w->focused->id));
    EXPECT_FALSE(app::chat_toast_click(d.app, *d.w, 500, 500));
    // More clears every toast and opens the chat.
    const uikit::Toast_Action none[2] = {};
    uikit::toast_push(st, "a", "A", none, "", "");
    uikit::toast_push(st, "b", "B", none, "", "");
    st.hits = {{0, 0, 10, 10, uikit::Toast_Hit::More, 0}};
    d.ps().chat.open = false;
    EXPECT_TRUE(app::chat_toast_click(d.app, *d.w, 5, 5));
    EXPECT_TRUE(st.toasts.empty());
    EXPECT_TRUE(d.ps().chat.open);
    // A chat toast's name and words are a friend's: `toast` lists them escaped.
    uikit::toast_push(st, "c1000", "\x1b]0;Ann\a", none, "\x1b[2J\x1b[31mred", "Ann");
    EXPECT_EQ(app::ctl_toast(d.app, *d.w, {"toast"}).text,
              "toasts 1\n\\x1b]0;Ann\\x07\t\\x1b[2J\\x1b[31mred\t\n");
    // KIVO_TEST alone lets `toast` make and press toasts; without it the command only lists.
    kivo_test::Env_Scope home{"KIVOTERM_HOME", nullptr};
    uikit::toasts_clear(st);
    EXPECT_EQ(app::ctl_toast(d.app, *d.w, {"toast", "hello", "world"}).text,
              "toasts 1\nhello\tworld\t\n");
    kivo_test::Env_Scope test{"KIVO_TEST", nullptr};
    for (ctl::Words words : {ctl::Words{"toast", "again", "x"}, ctl::Words{"toast", "press", "1"}})
        EXPECT_EQ(app::ctl_toast(d.app, *d.w, words).text, "toasts 1\nhello\tworld\t\n");
}

// The avatar disc's colour does not depend on the case of a name's letters.
TEST(People, AvatarColourIgnoresCase) {
    Demo d;
    auto colours = [&](std::string_view name) {
        render::ui_batch_reset(d.b, 100, 100);
        app::toast_avatar_draw(d.app, d.b, name, false, 50, 50, 20);
        std::vector<uint32_t> out;
        for (int64_t i = 0; i < d.b.verts.len; i++) {
            render::UI_Rgba8 c = d.b.verts.data[i].color;
            out.push_back((uint32_t)c.r << 24 | (uint32_t)c.g << 16 | (uint32_t)c.b << 8 | c.a);
        }
        return out;
    };
    EXPECT_EQ(colours("ann berg"), colours("ANN Berg"));
    hooked.clear();
    colours("محمد علي");
    EXPECT_TRUE(has(hooked, "م ع"));
    hooked.clear();
    colours("+3"); // the "more" card's count
    EXPECT_TRUE(has(hooked, "+3"));
}

void key(Demo& d, int k, int mods = 0) { app::people_panel_key(d.app, k, mods); }
constexpr int ctrl = 2, shift = 1, alt = 4;

TEST(People, NavigationKeysByStyle) {
    struct Row {
        const char* style;
        int key, mods;
        int want; // nav_key_of with the in-field flag
        bool in_field;
    } rows[] = {
        {"emacs", 'N', ctrl, 1, true},
        {"emacs", 'P', ctrl, 2, true},
        {"emacs", keymap::key_comma, shift | alt, 3, true},
        {"emacs", keymap::key_period, shift | alt, 4, true},
        {"emacs", 'J', ctrl, 0, true},
        {"emacs", 'J', 0, 0, false},
        {"vim", 'J', ctrl, 1, true},
        {"vim", 'K', ctrl, 2, true},
        {"vim", 'N', ctrl, 0, true},
        {"", 'J', ctrl, 1, true},
        {"vim", 'J', 0, 1, false},
        {"vim", 'K', 0, 2, false},
        {"vim", 'G', shift, 4, false},
        {"vim", 'J', alt, 0, false},
        {"standard", 'J', ctrl, 0, true},
        {"standard", 'J', 0, 0, false},
    };
    Demo d;
    for (const Row& r : rows) {
        d.app.settings.vars.key_style = r.style;
        EXPECT_EQ(app::nav_key_of(d.app, r.key, r.mods, r.in_field), r.want)
            << r.style << " " << r.key;
    }
    // G G within half a second: the first gives 5, the second 3.
    d.app.settings.vars.key_style = "vim";
    EXPECT_EQ(app::nav_key_of(d.app, 'G', 0, false), 5);
    EXPECT_EQ(app::nav_key_of(d.app, 'G', 0, false), 3);
}

TEST(People, PanelKeys) {
    Demo d;
    peopleview::People_View& v = d.ps().view;
    d.people_drawn(); // the first person is picked
    std::string first = v.person;
    ASSERT_FALSE(first.empty());
    // emacs: Control+N moves down and opens no sheet.
    d.app.settings.vars.key_style = "emacs";
    key(d, 'N', ctrl);
    EXPECT_NE(v.person, first);
    EXPECT_EQ(v.sheet, peopleview::Sheet::None);
    key(d, 'P', ctrl);
    EXPECT_EQ(v.person, first);
    // vim: Control+N opens the Add sheet, where Control+J does nothing.
    d.app.settings.vars.key_style = "vim";
    key(d, 'J', ctrl);
    EXPECT_NE(v.person, first);
    key(d, 'K', ctrl);
    key(d, 'N', ctrl);
    EXPECT_EQ(v.sheet, peopleview::Sheet::Add);
    key(d, 'J', ctrl);
    EXPECT_EQ(v.person, first);
    // Control+1 to 4 are the add tabs here; Escape peels a layer at a time.
    key(d, '3', ctrl);
    EXPECT_EQ(v.add_tab, peopleview::Add_Tab::QR);
    key(d, keymap::key_escape);
    EXPECT_EQ(v.sheet, peopleview::Sheet::None);
    app::people_menu_char(d.app, 'a'); // typing takes the search field
    EXPECT_EQ(v.fields[0], "a");
    EXPECT_TRUE(v.focused);
    key(d, keymap::key_escape);
    EXPECT_EQ(v.fields[0], "");
    EXPECT_TRUE(v.focused);
    key(d, keymap::key_escape);
    EXPECT_FALSE(v.focused);
    // Chips by Control+digit; Control+5 is none.
    key(d, '2', ctrl);
    EXPECT_EQ(v.filter, peopleview::Filter::Online);
    key(d, '5', ctrl);
    EXPECT_EQ(v.filter, peopleview::Filter::Online);
    key(d, keymap::key_tab);
    EXPECT_EQ(v.filter, peopleview::Filter::Groups);
    key(d, keymap::key_tab, shift);
    key(d, keymap::key_tab, shift);
    EXPECT_EQ(v.filter, peopleview::Filter::All);
    // Page Down then Page Up returns to 0 and no further.
    key(d, keymap::key_page_down);
    EXPECT_GT(v.scroll, 0);
    key(d, keymap::key_page_up);
    key(d, keymap::key_page_up);
    EXPECT_EQ(v.scroll, 0);
    // Enter on the request accepts it.
    std::string asker = "a1" + std::string(29, '0') + "5";
    v.person = asker;
    key(d, keymap::key_enter);
    EXPECT_EQ(peopleview::find_person(&d.ps().store, asker)->state,
              peopleview::Person_State::Contact);
    key(d, keymap::key_escape);
    EXPECT_FALSE(v.open);
}

// Keys in a field: typed text, Control+Backspace a word, Control+U empties, Control+V pastes
// what the clipboard holds without its control characters; Control+J moves down from the
// search field under vim.
TEST(People, FieldKeys) {
    Demo d;
    peopleview::People_View& v = d.ps().view;
    d.app.wins.sys.clip_get = []() { return std::string("pasted\tname\n"); };
    d.people_drawn();
    for (char c : std::string("one two  ")) app::people_menu_char(d.app, (uint32_t)c);
    EXPECT_EQ(v.fields[0], "one two  ");
    key(d, keymap::key_backspace, ctrl);
    EXPECT_EQ(v.fields[0], "one ");
    key(d, keymap::key_backspace);
    EXPECT_EQ(v.fields[0], "one");
    key(d, 'U', ctrl);
    EXPECT_EQ(v.fields[0], "");
    key(d, 'V', ctrl);
    EXPECT_EQ(v.fields[0], "pastedname");
    key(d, 'U', ctrl);
    d.app.settings.vars.key_style = "vim";
    std::string before = v.person;
    key(d, 'J', ctrl);
    EXPECT_NE(v.person, before);
    EXPECT_TRUE(v.focused); // still typing in the search field
    // On the Add sheet's Kivo name tab, Tab moves between its two fields.
    key(d, 'N', ctrl);
    key(d, '4', ctrl);
    EXPECT_EQ(v.field, peopleview::Field::Kivo_Name);
    app::people_menu_char(d.app, 'k');
    EXPECT_EQ(v.fields[(size_t)peopleview::Field::Kivo_Name], "k");
    key(d, keymap::key_tab);
    EXPECT_EQ(v.field, peopleview::Field::Use_Invite);
    key(d, keymap::key_tab, shift);
    EXPECT_EQ(v.field, peopleview::Field::Kivo_Name);
}

// Names and messages from other people reach the screen as text: control characters as spaces,
// drawn through the layout that shows directional controls as chips.
TEST(People, OtherPeoplesTextIsText) {
    Demo d;
    static int name_draws;
    name_draws = 0;
    d.app.wins.view.label_name = [](app::App& a, render::UI_Batch& b, float x, float y, float px,
                                    std::string_view t, render::UI_Color c) {
        name_draws++;
        return fake_label(a, b, x, y, px, t, c);
    };
    d.ps().store.people[0].nickname = "Eve\x1b]0;owned\x07\u202Eevil";
    std::vector<std::string> drawn = d.chat_drawn();
    EXPECT_TRUE(has(drawn, "Eve ]0;owned \u202Eevil"));
    for (const std::string& t : drawn) EXPECT_EQ(t.find('\x1b'), std::string::npos) << t;
    EXPECT_GT(name_draws, 0);
}

TEST(People, FieldEditing) {
    struct Back {
        const char* before;
        bool word;
        const char* after;
    } backs[] = {
        {"", false, ""},
        {"ab", false, "a"},
        {"aé", false, "a"},
        {"a😀", false, "a"},
        {"a\xF0\x9F", false, "a\xF0"},
        {"one two  ", true, "one "},
        {"one", true, ""},
        {"   ", true, ""},
    };
    for (const Back& b : backs) {
        std::string s = b.before;
        app::field_back(s, b.word);
        EXPECT_EQ(s, b.after) << b.before;
    }
    std::string f = "x";
    app::field_paste(f, "a\tb\x7f"
                        "c\n");
    EXPECT_EQ(f, "xabc");
    std::string big;
    app::field_paste(big, std::string(300, 'z'));
    EXPECT_EQ(big.size(), 256u);
    std::string nearly(255, 'z');
    app::field_paste(nearly, "éé"); // the first character starts below 256 and is kept whole
    EXPECT_EQ(nearly.size(), 257u);
}

TEST(People, RowMenuAndNotice) {
    Demo d;
    peopleview::People_View& v = d.ps().view;
    d.people_drawn();
    // The chosen contact's menu from the keyboard; a letter moves to the next item with it.
    key(d, keymap::key_menu);
    ASSERT_TRUE(v.menu_open);
    std::vector<std::string> drawn = d.people_drawn();
    EXPECT_TRUE(has(drawn, "TALK"));
    EXPECT_TRUE(has(drawn, "Unmute") || has(drawn, "Mute for 1 hour"));
    app::people_menu_char(d.app, 'm');
    std::vector<uikit::Menu_Row> rows = uikit::menu_rows(v.menu);
    ASSERT_GE(v.menu_selected, 0);
    EXPECT_EQ(rows[(size_t)v.menu_selected].item.label.substr(0, 4), "Mute");
    // Enter mutes; the notice offers Undo, and Control+Z undoes it.
    std::string who = v.person;
    key(d, keymap::key_enter);
    EXPECT_FALSE(v.menu_open);
    EXPECT_NE(peopleview::find_person(&d.ps().store, who)->muted_until, 0);
    EXPECT_GT(d.ps().notice_undo, 0);
    drawn = d.people_drawn();
    EXPECT_TRUE(has(drawn, "Undo"));
    // "Undo" is drawn bold: its button is as wide as the bold word and its margins, also where
    // the bold face runs wider than the regular one.
    d.app.wins.view.label_width_bold = [](app::App&, float px, std::string_view text) {
        return 0.8f * px * float(base::utf8_count(text));
    };
    d.people_drawn();
    const app::People_Hit* undo = nullptr;
    for (const app::People_Hit& h : d.ps().hits)
        if (h.value == -2) undo = &h;
    ASSERT_NE(undo, nullptr);
    EXPECT_FLOAT_EQ(undo->r.x1 - undo->r.x0, 24 + 0.8f * 13 * 4);
    key(d, 'Z', ctrl);
    EXPECT_EQ(peopleview::find_person(&d.ps().store, who)->muted_until, 0);
    EXPECT_EQ(d.ps().notice, "Undone.");
    // A request gets no menu.
    v.person = "a1" + std::string(29, '0') + "5";
    key(d, keymap::key_menu);
    EXPECT_FALSE(v.menu_open);
}

// What a person's card lists as shared with them: their direct chat and the groups they are
// in, in store order, each with its last readable message; not the self conversation, a gone
// one or a group without them.
TEST(People, SharedWithAPerson) {
    peopleview::Convs c;
    auto conv = [&](std::string id, bool direct, std::string peer, std::string title,
                    std::vector<std::string> members) {
        peopleview::Conversation v;
        v.id = std::move(id);
        v.direct = direct;
        v.peer = std::move(peer);
        v.title = std::move(title);
        for (std::string& m : members) v.members.push_back({m, "", "", false});
        c.list.push_back(std::move(v));
        return &c.list.back();
    };
    conv("g1", false, "", "Family", {"me", "bea"});
    conv("d1", true, "bea", "", {});
    conv("g2", false, "", "", {"me", "bea"});
    conv("g3", false, "", "Work", {"me", "cal"});
    conv("d2", true, "cal", "", {});
    conv("g4", false, "", "Old", {"me", "bea"})->gone = true;
    conv("s1", false, "", "", {"bea"})->is_self = true;
    const std::string long_text = "ÅÄÖ " + std::string(40, 'x');
    c.list[0].messages = {{1, "bea", "first", true, false, false, false},
                          {2, "bea", "not readable", false, false, false, false}};
    c.list[1].messages = {{1, "bea", long_text, true, false, false, false},
                          {2, "me", "taken back", true, true, true, false}};
    std::vector<peopleview::Shared_Item> got = app::shared_items(c, "bea");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].title, "Family");
    EXPECT_EQ(got[0].detail, "· \"first\"");
    EXPECT_EQ(got[1].title, "Your chat");
    EXPECT_EQ(got[1].detail, "· \"ÅÄÖ " + std::string(36, 'x') + "…\"");
    EXPECT_EQ(got[2].title, "A group");
    EXPECT_EQ(got[2].detail, "");
    EXPECT_EQ(app::shared_items(c, "cal").size(), 2u);
    EXPECT_TRUE(app::shared_items(c, "").empty());
    // The demo's first contact is in its Family group: the card lists it.
    Demo d;
    d.ps().view.person = d.ps().store.people[0].account_id;
    std::vector<std::string> drawn = d.people_drawn();
    EXPECT_TRUE(has(drawn, "Family"));
    EXPECT_FALSE(has(drawn, "Nothing shared yet."));
}

// The view lays out its bold labels (the header's buttons) by the bold face's widths, so a
// bold face wider than the regular one still fits inside its button.
TEST(People, BoldLabelsAreMeasuredInTheBoldFace) {
    Demo d;
    auto new_group_width = [&] {
        d.people_drawn();
        for (const app::People_Hit& h : d.ps().hits)
            if (h.value == peopleview::hit_code(peopleview::Hit::New_Group)) return h.r.x1 - h.r.x0;
        return 0.0f;
    };
    const float regular = new_group_width() - 28; // the label in the regular face's widths
    ASSERT_GT(regular, 0);
    d.app.wins.view.label_width_bold = [](app::App&, float px, std::string_view text) {
        return 0.8f * px * float(base::utf8_count(text));
    };
    EXPECT_FLOAT_EQ(new_group_width() - 28, regular * 0.8f / 0.5f);
}

// The wheel in the people window moves its list 48 px a notch at once, never above its top and
// not while the row menu is open; in the chat window, over the list, it walks the conversations,
// a row an event (a notch up to the next row), never above the first, and over the
// conversation it scrolls that.
TEST(People, TheWheelOverTheLists) {
    Demo d;
    peopleview::People_View& v = d.ps().view;
    d.people_drawn();
    int people_handle = 0, chat_handle = 0;
    ASSERT_NE(d.ps().people_win, nullptr);
    d.ps().people_win->handle = &people_handle;
    struct Case {
        float notches;
        bool menu;
        float want; // the list's offset after it, from 100
    } cases[] = {{-1, false, 148}, {2, false, 4}, {3, false, 0}, {-1, true, 100}};
    for (const Case& c : cases) {
        v.scroll = 100;
        v.menu_open = c.menu;
        app::people_on_scroll(d.app, &people_handle, c.notches);
        EXPECT_FLOAT_EQ(v.scroll, c.want) << c.notches << (c.menu ? " menu" : "");
    }
    v.menu_open = false;
    d.ps().people_win->handle = nullptr;

    app::chat_panel_open(d.app);
    ASSERT_NE(d.ps().chat_win, nullptr);
    d.ps().chat_win->handle = &chat_handle;
    const std::vector<app::Chat_Row> rows = app::chat_rows(d.app);
    ASSERT_GE(rows.size(), 3u);
    app::Chat_Panel& cp = d.ps().chat;
    app::select(d.app, rows[0].id);
    app::people_on_scroll(d.app, &chat_handle, 1);
    app::people_on_scroll(d.app, &chat_handle, 0.5f);
    EXPECT_EQ(cp.chosen, rows[2].id);
    for (int i = 0; i < 5; ++i) app::people_on_scroll(d.app, &chat_handle, -1);
    EXPECT_EQ(cp.chosen, rows[0].id);
    // Over the conversation it scrolls that, three lines a notch, and back to the newest.
    app::select(d.app, rows.back().id);
    peopleview::Conversation* g = peopleview::find_conv(&d.ps().convs, rows.back().id);
    ASSERT_TRUE(g);
    g->messages = {{1, "", std::string(40, '\n') + "last line"}};
    d.ps().convs.outbox.clear();
    d.chat_drawn();
    d.ps().chat_win->pointer_x = cp.list_w + 10;
    app::people_on_scroll(d.app, &chat_handle, 1);
    EXPECT_EQ(cp.chosen, rows.back().id);
    EXPECT_TRUE(cp.anchored);
    EXPECT_EQ(cp.at.line, 0); // from its start, three lines up: still its start
    app::people_on_scroll(d.app, &chat_handle, -2);
    EXPECT_EQ(cp.at.line, 6);
    for (int i = 0; i < 20; ++i) {
        app::people_on_scroll(d.app, &chat_handle, -1);
        d.chat_drawn();
    }
    EXPECT_TRUE(cp.anchored); // its last page: it is taller than the pane
    EXPECT_TRUE(has(d.chat_drawn(), "last line"));
    d.ps().chat_win->handle = nullptr;
}

// The people command: the panel's state in text and JSON, usage errors for other words, and a
// closed panel answered as closed.
TEST(People, PeopleCommand) {
    Demo d;
    peopleview::People_View& v = d.ps().view;
    d.people_drawn(); // the first contact is picked
    ASSERT_FALSE(v.person.empty());
    auto people = [&](ctl::Words words) {
        words.insert(words.begin(), "people");
        ctl::Answer a = app::ctl_people(d.app, words);
        return (a.ok ? "" : "error: ") + a.text;
    };
    const std::string state = "open true\nperson " + v.person +
                              "\ngroup \nsheet none\nfield search\nediting false\nmenu false\n"
                              "notice \npeople 5\nwaiting 0";
    EXPECT_EQ(people({}), state);
    EXPECT_EQ(people({"state"}), state);
    for (ctl::Words bad :
         {ctl::Words{"list"}, ctl::Words{"state", "more"}, ctl::Words{"--json", "state"}})
        EXPECT_EQ(people(bad), "error: people [state] [--json]") << bad[0];
    key(d, keymap::key_menu);
    ASSERT_TRUE(v.menu_open);
    app::say(d.app, "Kim \"K\" is muted.", 3);
    EXPECT_EQ(
        people({"state", "--json"}),
        "{\"open\":true,\"person\":\"" + v.person +
            "\",\"group\":\"\",\"sheet\":\"none\",\"field\":\"search\",\"editing\":false,"
            "\"menu\":true,\"notice\":\"Kim \\\"K\\\" is muted.\",\"people\":5,\"waiting\":0}");
    app::people_close(d.app);
    EXPECT_TRUE(people({"--json"}).starts_with("{\"open\":false,\"person\":\"\""))
        << people({"--json"});
}

} // namespace

namespace {

void chat_key(Demo& d, int k, int mods = 0) { app::chat_panel_key(d.app, k, mods); }

// The chat panel's keys and clicks on the demo's rows and outbox.
TEST(People, ChatKeysAndClicks) {
    Demo d;
    app::Chat_Panel& cp = d.ps().chat;
    std::vector<app::Chat_Row> rows = app::chat_rows(d.app);
    d.chat_drawn();
    ASSERT_EQ(cp.chosen, rows[0].id);
    // Shift+Tab on the first row stays; Tab on the last stays.
    chat_key(d, keymap::key_tab, shift);
    EXPECT_EQ(cp.chosen, rows[0].id);
    for (int i = 0; i < 8; i++) chat_key(d, keymap::key_down);
    EXPECT_EQ(cp.chosen, rows.back().id);
    chat_key(d, keymap::key_tab);
    EXPECT_EQ(cp.chosen, rows.back().id);
    // Enter with nothing typed sends nothing; Shift+Enter adds a line break only.
    size_t out = d.ps().convs.outbox.size();
    chat_key(d, keymap::key_enter);
    chat_key(d, keymap::key_enter, shift);
    EXPECT_EQ(cp.typed, "\n");
    EXPECT_EQ(d.ps().convs.outbox.size(), out);
    cp.typed.clear();
    for (char c : std::string("hi\x01")) app::chat_panel_char(d.app, (uint32_t)c);
    EXPECT_EQ(cp.typed, "hi");
    chat_key(d, keymap::key_enter);
    EXPECT_TRUE(cp.typed.empty());
    ASSERT_EQ(d.ps().convs.outbox.size(), out + 1);
    EXPECT_EQ(d.ps().convs.outbox.back().text, "hi");
    // With everything in view Page Up and Page Down leave the newest at the bottom.
    for (int k : {keymap::key_page_up, keymap::key_page_down}) {
        chat_key(d, k);
        d.chat_drawn();
        EXPECT_FALSE(cp.anchored);
    }
    // Past 32768 bytes typing stops; Control+V still appends.
    cp.typed.assign(32769, 'x');
    app::chat_panel_char(d.app, 'y');
    EXPECT_EQ(cp.typed.size(), 32769u);
    d.app.wins.sys.clip_get = []() { return std::string("\x01pasted"); };
    chat_key(d, 'V', ctrl);
    EXPECT_EQ(cp.typed.size(), 32769u + 7);
    cp.typed.clear();
    // Control+R sends the failed item again.
    chat_key(d, 'R', ctrl);
    for (const peopleview::Outbox_Item& it : d.ps().convs.outbox)
        EXPECT_FALSE(it.failed) << it.text;
    // Enter on the request accepts it.
    app::select(d.app, rows[4].id);
    chat_key(d, keymap::key_enter);
    EXPECT_EQ(rows[4].person->state, peopleview::Person_State::Contact);
    EXPECT_EQ(cp.said, "accepted");
    // Escape closes the panel and wipes the typed text.
    cp.typed = "secret";
    chat_key(d, keymap::key_escape);
    EXPECT_FALSE(cp.open);
    EXPECT_TRUE(cp.typed.empty());
}

TEST(People, ChatClicks) {
    Demo d;
    app::Chat_Panel& cp = d.ps().chat;
    std::vector<app::Chat_Row> rows = app::chat_rows(d.app);
    app::select(d.app, rows.back().id); // the group
    d.chat_drawn();
    auto click_kind = [&](uint8_t kind, int button = 0) {
        for (const app::Chat_Hit& h : cp.hits)
            if (h.kind == kind) {
                d.ps().chat_win = d.w; // the clicks read the pointer of the panel's window
                d.w->pointer_x = (h.r.x0 + h.r.x1) / 2;
                d.w->pointer_y = (h.r.y0 + h.r.y1) / 2;
                app::chat_panel_click(d.app, button, 1);
                d.ps().chat_win = nullptr;
                return true;
            }
        return false;
    };
    // A right click does nothing; Remove takes the failed item out of the outbox.
    size_t out = d.ps().convs.outbox.size();
    EXPECT_TRUE(click_kind(7, 1));
    EXPECT_EQ(d.ps().convs.outbox.size(), out);
    EXPECT_TRUE(click_kind(7));
    EXPECT_EQ(d.ps().convs.outbox.size(), out - 1);
    for (const peopleview::Outbox_Item& it : d.ps().convs.outbox) EXPECT_FALSE(it.failed);
    d.chat_drawn();
    EXPECT_FALSE(click_kind(6)); // no failed item: no Try again
    // A click on the first row chooses it.
    EXPECT_TRUE(click_kind(1));
    EXPECT_EQ(cp.chosen, rows[0].id);
}

// Names of rows without names: a person with none, a group of nobody else.
TEST(People, ChatRowNames) {
    Demo d;
    peopleview::Person nobody;
    nobody.account_id = "n" + std::string(31, '0');
    app::Chat_Row person_row{&nobody, nullptr, nobody.account_id};
    EXPECT_EQ(app::group_name(d.app, person_row), "A contact");
    peopleview::Conversation lonely;
    lonely.id = "c9";
    lonely.members = {{"", "", "", false}};
    app::Chat_Row group_row{nullptr, &lonely, lonely.id};
    EXPECT_EQ(app::group_name(d.app, group_row), "A group");
    lonely.members.push_back({"a1" + std::string(29, '0') + "2", "", "", false});
    lonely.members.push_back({"x9", "kalle", "", false});
    EXPECT_EQ(app::group_name(d.app, group_row), "Jonas Berg, kalle");
}

// A message taller than the view shows from its start, saying which lines; Page Down goes on
// through it and stops at its end, Page Up goes back through it to the older message. Once a
// newer one stands under it, its end shows above that one, and Page Up and Page Down go through
// it and back to the newest.
TEST(People, ChatTallMessage) {
    Demo d;
    std::vector<app::Chat_Row> rows = app::chat_rows(d.app);
    app::select(d.app, rows[5].id);
    peopleview::Conversation* g = peopleview::find_conv(&d.ps().convs, rows[5].id);
    ASSERT_TRUE(g);
    d.ps().convs.outbox.clear();
    std::string tall;
    for (int i = 0; i < 60; i++) tall += base::str_printf("line %02d\n", i);
    tall.pop_back();
    const std::string mia = "a1" + std::string(29, '0') + "1";
    g->messages = {{1, mia, "an older one"}, {2, mia, tall}};
    app::Chat_Panel& cp = d.ps().chat;
    struct Step {
        int key;
        bool newer;               // "short one" stands under the tall one
        const char *first, *last; // the first and last of its lines that show
        const char* where;        // what its name line says
        bool older, short_one;    // the messages around it show
    } steps[] = {
        {0, false, "line 00", "line 25", " · lines 1–26, Page Down for more", false, false},
        {keymap::key_page_down, false, "line 25", "line 50", " · lines 26–51, Page Down for more",
         false, false},
        {keymap::key_page_down, false, "line 34", "line 59", " · lines 35–60, Page Up for more",
         false, false},
        {keymap::key_page_down, false, "line 34", "line 59", " · lines 35–60, Page Up for more",
         false, false}, // its end: it stays
        {keymap::key_page_up, false, "line 09", "line 34", " · lines 10–35, Page Down for more",
         false, false},
        {keymap::key_page_up, false, "line 00", "line 23", " · lines 1–24, Page Down for more",
         true, false},
        // A newer one comes, and the view goes back to the newest.
        {-1, true, "line 36", "line 59", " · lines 37–60, Page Up for more", false, true},
        {keymap::key_page_up, true, "line 11", "line 36", " · lines 12–37, Page Down for more",
         false, false},
        {keymap::key_page_up, true, "line 00", "line 23", " · lines 1–24, Page Down for more", true,
         false},
        {keymap::key_page_down, true, "line 22", "line 47", " · lines 23–48, Page Down for more",
         false, false},
        {keymap::key_page_down, true, "line 36", "line 59", " · lines 37–60, Page Up for more",
         false, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.where);
        if (st.key == -1) {
            g->messages.push_back({3, mia, "short one"});
            app::select(d.app, rows[0].id);
            app::select(d.app, rows[5].id);
        } else if (st.key) {
            chat_key(d, st.key);
        }
        std::vector<std::string> drawn = d.chat_drawn();
        EXPECT_TRUE(has(drawn, st.where));
        EXPECT_TRUE(has(drawn, st.first));
        EXPECT_TRUE(has(drawn, st.last));
        const std::string before = base::str_printf("line %02d", atoi(st.first + 5) - 1);
        const std::string after = base::str_printf("line %02d", atoi(st.last + 5) + 1);
        EXPECT_FALSE(has(drawn, before));
        EXPECT_FALSE(has(drawn, after));
        EXPECT_EQ(has(drawn, "an older one"), st.older);
        EXPECT_EQ(has(drawn, "short one"), st.short_one);
    }
    EXPECT_FALSE(cp.anchored); // back at the newest
}

// The composer with a long text shows its end, measured only where it can show; typing stops
// past what a message holds, saying so; a text the service would refuse stays, saying why. A
// group's long title is cut with "…" in its row and over the conversation.
TEST(People, ChatLongTexts) {
    Demo d;
    std::vector<app::Chat_Row> rows = app::chat_rows(d.app);
    app::select(d.app, rows[5].id);
    app::Chat_Panel& cp = d.ps().chat;
    cp.typed.assign(20000, 'x');
    cp.typed += "END";
    std::vector<std::string> drawn = d.chat_drawn();
    auto composer = std::find_if(drawn.begin(), drawn.end(),
                                 [](const std::string& t) { return t.ends_with("END"); });
    ASSERT_NE(composer, drawn.end());
    EXPECT_LT(composer->size(), 200u);
    EXPECT_GT(composer->size(), 20u);
    cp.typed.assign(32769, 'x');
    app::chat_panel_char(d.app, 'y');
    EXPECT_EQ(cp.typed.size(), 32769u);
    EXPECT_TRUE(has(d.chat_drawn(), "A message holds 32 KB at most: this one is full."));
    size_t out = d.ps().convs.outbox.size();
    chat_key(d, keymap::key_enter);
    EXPECT_EQ(cp.typed.size(), 32769u) << "kept";
    EXPECT_EQ(d.ps().convs.outbox.size(), out);
    EXPECT_TRUE(has(d.chat_drawn(), "That message is too long."));
    cp.typed.clear();
    cp.typed_note.clear();
    peopleview::Conversation* g = peopleview::find_conv(&d.ps().convs, rows[5].id);
    g->title.assign(616, 'T');
    int cut = 0;
    for (const std::string& t : d.chat_drawn()) {
        EXPECT_LT(t.size(), 200u) << t.substr(0, 40);
        cut += t.starts_with("TTT") && t.ends_with("…");
    }
    EXPECT_EQ(cut, 2) << "the row and the header";
}

// The demo comes only with both variables set and not empty.
TEST(People, DemoNeedsBothVariables) {
    struct Row {
        const char *test, *fake;
        bool opens;
    } rows[] = {{"1", "1", true},
                {"1", nullptr, false},
                {nullptr, "1", false},
                {"1", "", false},
                {"", "1", false}};
    for (const Row& r : rows) {
        kivo_test::One_Window o;
        kivo_test::Env_Scope t{"KIVO_TEST", r.test};
        kivo_test::Env_Scope f{"KIVOTERM_PEOPLE_FAKE", r.fake};
        app::people_open(o.app);
        EXPECT_EQ(app::people_state(o.app).view.open, r.opens)
            << (r.test ? r.test : "-") << (r.fake ? r.fake : "-");
        EXPECT_EQ(app::people_state(o.app).store.people.size(), r.opens ? 5u : 0u);
    }
}

} // namespace

namespace {

// The row menu's place: under its anchor, above it near the bottom edge, squeezed into a window
// shorter than the menu.
TEST(People, RowMenuPlace) {
    Demo d;
    People_State& ps = d.ps();
    d.people_drawn();
    struct Row {
        float anchor_y, height;
        bool above, squeezed;
    } rows[] = {{100, 700, false, false}, {650, 700, true, false}, {40, 300, false, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.anchor_y);
        app::people_menu_open(d.app, ps.view.person, {300, r.anchor_y, 340, r.anchor_y + 20});
        ASSERT_TRUE(ps.view.menu_open);
        hooked.clear();
        render::ui_batch_reset(d.b, 1000, r.height);
        app::Window pw;
        app::people_panel_draw(d.app, pw, d.b, 1000, r.height);
        ASSERT_FALSE(ps.menu_hits.empty());
        float top = ps.menu_hits.front().r.y0, bottom = ps.menu_hits.back().r.y1;
        if (r.squeezed) EXPECT_GE(top, 8); // as tall as the window allows, kept off its edges
        else if (r.above) EXPECT_LT(bottom, r.anchor_y);
        else EXPECT_GT(top, r.anchor_y + 20);
        EXPECT_LE(bottom, r.height - 8);
        float item_h = ps.menu_hits.front().r.y1 - ps.menu_hits.front().r.y0;
        if (r.squeezed) EXPECT_LT(item_h, 30);
        else EXPECT_FLOAT_EQ(item_h, 30);
    }
}

} // namespace

namespace {

// The panels' background: the theme's moved 7 % toward its text on a dark theme, 3.5 % on a
// light one; dim text keeps 5:1 against it.
TEST(People, PanelColoursFollowTheTheme) {
    kivo_test::One_Window o;
    for (const char* name : {"nord", "sepia", "high-contrast-dark"}) {
        SCOPED_TRACE(name);
        o.app.settings.vars.theme = app::theme_find(name);
        app::Theme t = app::theme_ui_colours(o.app.settings.vars.theme);
        app::Panel_Colours c = app::panel_colours(o.app, nullptr);
        float f = t.dark ? 0.07f : 0.035f;
        EXPECT_NEAR(c.bg.r, t.background.r + (t.foreground.r - t.background.r) * f, 1e-4);
        EXPECT_NEAR(c.bg.b, t.background.b + (t.foreground.b - t.background.b) * f, 1e-4);
        EXPECT_EQ(c.dark, t.dark);
        EXPECT_GE(app::contrast_ratio({c.dim.r, c.dim.g, c.dim.b, 1}, {c.bg.r, c.bg.g, c.bg.b, 1}),
                  4.99f);
        EXPECT_GE(
            app::contrast_ratio({c.line.r, c.line.g, c.line.b, 1}, {c.bg.r, c.bg.g, c.bg.b, 1}),
            1.0f);
    }
}

} // namespace
