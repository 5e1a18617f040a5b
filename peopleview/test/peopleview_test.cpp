// The people view over small stores: rows under filters and searches, relative times, presses
// with their indexes, the person menu and its keys, mutes with their notices and undo, blocks,
// sheets, the Add sheet's waiting list and QR code, and what the drawing hands the text hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "peopleview/peopleview.h"

namespace {

using namespace peopleview;

constexpr int64_t now = 1'800'000'000; // a Friday, 08:00 UTC

Person person(std::string id, std::string name, Person_State st = Person_State::Contact,
              Presence pr = Presence::Offline) {
    Person p;
    p.account_id = std::move(id);
    p.name = std::move(name);
    p.state = st;
    p.presence = pr;
    return p;
}

// A view over its own stores, recording what it asks of them and of the host.
struct Fixture {
    People people;
    Convs convs;
    People_View v;
    std::vector<std::string> log;
    std::vector<std::string> said;
    std::vector<int64_t> said_undo;
    std::vector<std::string> drawn;
    struct Placed {
        std::string text;
        float x, y, size;
    };
    std::vector<Placed> placed; // what `drawn` holds, with where it stands
    std::vector<int64_t> hits;
    render::UI_Batch batch;

    Fixture() {
        convs.own_id = "me";
        v.people = &people;
        v.convs = &convs;
        v.host.now = now;
        v.host.user = this;
        v.host.batch = &batch;
        v.host.ops.user = this;
        v.host.say = [](void* u, std::string_view t, int64_t undo_id) {
            auto* f = static_cast<Fixture*>(u);
            f->said.emplace_back(t);
            f->said_undo.push_back(undo_id);
        };
        v.host.draw_text = [](void* u, std::string_view t, float x, float y, float size, UI_Color,
                              bool, bool) {
            auto* f = static_cast<Fixture*>(u);
            f->drawn.emplace_back(t);
            f->placed.push_back({std::string(t), x, y, size});
            return size * 0.5f * (float)t.size();
        };
        v.host.measure = [](void*, std::string_view t, float size, bool) {
            return size * 0.5f * (float)t.size();
        };
        v.host.on_hit = [](void* u, int64_t code, Rect) {
            static_cast<Fixture*>(u)->hits.push_back(code);
        };
        v.host.act = [](void* u, int a, std::string_view id, std::string_view conv) {
            static_cast<Fixture*>(u)->log.push_back("act " + std::to_string(a) + " " +
                                                    std::string(id) + std::string(conv));
        };
        Store_Ops& o = v.host.ops;
        o.online = [](void*) { return true; };
        o.contact_mute = [](void* u, std::string_view id, int64_t until) {
            auto* f = static_cast<Fixture*>(u);
            f->log.push_back("mute " + std::string(id) + " " + std::to_string(until));
            if (Person* p = find_person(&f->people, id)) p->muted_until = until;
        };
        o.block_set = [](void* u, std::string_view id, bool on) {
            static_cast<Fixture*>(u)->log.push_back(std::string(on ? "block " : "unblock ") +
                                                    std::string(id));
        };
        o.contact_accept = [](void* u, std::string_view id) {
            static_cast<Fixture*>(u)->log.push_back("accept " + std::string(id));
        };
        o.contact_drop = [](void* u, std::string_view id) {
            static_cast<Fixture*>(u)->log.push_back("drop " + std::string(id));
        };
        o.invite_new = [](void* u, std::string_view kind) {
            static_cast<Fixture*>(u)->log.push_back("invite " + std::string(kind));
        };
        o.invites_list = [](void* u) { static_cast<Fixture*>(u)->log.push_back("invites"); };
        o.group_make = [](void* u, std::string_view title, const std::vector<Public_Key>& m) {
            static_cast<Fixture*>(u)->log.push_back("group " + std::string(title) + " " +
                                                    std::to_string(m.size()));
        };
        o.friend_set = [](void* u, std::string_view id, bool on) {
            static_cast<Fixture*>(u)->log.push_back("friend " + std::string(id) +
                                                    (on ? " on" : " off"));
        };
        render::ui_batch_reset(batch, 1000, 700);
    }
    ~Fixture() { render::ui_batch_free(batch); }
    std::vector<std::string> labels() {
        rows_make(v);
        std::vector<std::string> out;
        for (const Row& r : v.rows)
            out.push_back(r.kind == Row_Kind::Heading ? "# " + r.label : r.label);
        return out;
    }
    bool drew(std::string_view t) const {
        for (const std::string& d : drawn)
            if (d == t) return true;
        return false;
    }
    bool hit(int64_t code) const { return std::find(hits.begin(), hits.end(), code) != hits.end(); }
};

TEST(PeopleView, RowsUnderFiltersAndSearches) {
    Fixture f;
    f.people.people = {person("a1", "bo"),
                       person("a2", "Al", Person_State::Contact, Presence::Online),
                       person("a3", "Zed"),
                       person("a4", "alf"),
                       person("a5", "Ann Berg", Person_State::Asked_You),
                       person("a6", "Asked Person", Person_State::Asked)};
    f.people.people[5].email = "asked@example.org";
    f.people.people[4].email = "ANN@BERGMAN.example";
    f.people.people[2].muted_until = -1;
    f.people.people[3].muted_until = now; // ended just now
    Conversation g;
    g.id = "c1";
    g.title = "Family";
    f.convs.list.push_back(g);
    Conversation d;
    d.id = "c2";
    d.direct = true;
    f.convs.list.push_back(d);
    struct Row_Case {
        Filter filter;
        const char* search;
        std::vector<std::string> want;
    } cases[] = {
        {Filter::All,
         "",
         {"# REQUESTS", "Ann Berg", "# FRIENDS", "Al", "alf", "bo", "Zed", "# GROUPS", "Family"}},
        {Filter::Online, "", {"# FRIENDS", "Al"}},
        {Filter::Groups, "", {"# GROUPS", "Family"}},
        {Filter::Muted, "", {"# FRIENDS", "Zed"}},
        {Filter::All, "ann BERG", {"# REQUESTS", "Ann Berg"}},
        {Filter::All, "a5", {}}, // the account id takes no part
        {Filter::All, "  fam ", {"# GROUPS", "Family"}},
        {Filter::All,
         "   ",
         {"# REQUESTS", "Ann Berg", "# FRIENDS", "Al", "alf", "bo", "Zed", "# GROUPS", "Family"}},
    };
    for (const Row_Case& c : cases) {
        SCOPED_TRACE(std::string(c.search) + " filter " + std::to_string((int)c.filter));
        f.v.filter = c.filter;
        f.v.fields[0] = c.search;
        EXPECT_EQ(f.labels(), c.want);
    }
}

TEST(PeopleView, LastSeenTexts) {
    Fixture f;
    struct Case {
        int64_t back; // seconds before now; the last_seen itself when `absolute`
        Presence presence;
        const char* want;
        bool absolute = false;
    } cases[] = {
        {1, Presence::Offline, "Last seen 1 min ago"},
        {119, Presence::Offline, "Last seen 1 min ago"},
        {120, Presence::Offline, "Last seen 2 min ago"},
        {3599, Presence::Offline, "Last seen 59 min ago"},
        {3600, Presence::Offline, "Last seen 1 h ago"},
        {86399, Presence::Offline, "Last seen 23 h ago"},
        {86400, Presence::Offline, "Last seen yesterday"},
        {172800, Presence::Offline, "Last seen 2 days ago"},
        {-500, Presence::Offline, "Last seen 1 min ago"},
        {0, Presence::Offline, "Offline", true},
        {5, Presence::Online, "Online"},
        {5, Presence::Away, "Away"},
        {5, Presence::Busy, "Busy"},
    };
    for (const Case& c : cases) {
        Person p = person("x", "x", Person_State::Contact, c.presence);
        p.last_seen = c.absolute ? c.back : now - c.back;
        EXPECT_EQ(status_text(f.v, p), c.want) << c.back;
    }
}

TEST(PeopleView, PressesAndTheirIndexes) {
    Fixture f;
    f.people.people = {person("a1", "Bea"), person("a2", "Cal", Person_State::Asked_You)};
    f.people.people[0].has_pub = true;
    rows_make(f.v); // REQUESTS, Cal, FRIENDS, Bea
    press(f.v, hit_code(Hit::Chip, 9));
    EXPECT_EQ(f.v.filter, Filter::Muted);
    press(f.v, hit_code(Hit::Chip, 0));
    press(f.v, hit_code(Hit::Tab, 7));
    EXPECT_EQ(f.v.add_tab, Add_Tab::Name);
    EXPECT_TRUE(f.v.focused);
    EXPECT_EQ(f.v.field, Field::Kivo_Name);
    press(f.v, hit_code(Hit::Field_Focus, 6));
    EXPECT_EQ(f.v.field, Field::Group_Title);
    press(f.v, hit_code(Hit::Row, 0)); // a heading
    EXPECT_TRUE(f.v.person.empty());
    press(f.v, hit_code(Hit::Row, 3));
    EXPECT_EQ(f.v.person, "a1");
    press(f.v, hit_code(Hit::Accept, 1));
    press(f.v, hit_code(Hit::Decline, 1));
    press(f.v, hit_code(Hit::Accept, 9)); // no such row
    press(f.v, 0);
    press(f.v, 3500000); // past the last target
    press(f.v, hit_code(Hit::Start_Group));
    press(f.v, hit_code(Hit::Start_Group));
    EXPECT_EQ(f.v.picked, (std::vector<std::string>{"a1", "a1"}));
    EXPECT_EQ(f.v.sheet, Sheet::New_Group);
    press(f.v, hit_code(Hit::Message));
    press(f.v, hit_code(Hit::Add)); // opens on the Link tab, asking for the invitations only
    EXPECT_EQ(f.v.sheet, Sheet::Add);
    EXPECT_EQ(f.v.add_tab, Add_Tab::Link);
    press(f.v, hit_code(Hit::Tab, 1));    // Code, none yet
    press(f.v, hit_code(Hit::Tab, 2));    // QR, no link yet
    press(f.v, hit_code(Hit::Copy_Link)); // nothing to copy
    EXPECT_EQ(f.log, (std::vector<std::string>{"accept a2", "drop a2", "act 0 a1", "invites",
                                               "invite code", "invite link"}));
    EXPECT_TRUE(f.said.empty());
}

TEST(PeopleView, PersonMenu) {
    Fixture f;
    f.people.people = {person("a1", "Bea")};
    Person& p = f.people.people[0];
    struct Case {
        int64_t muted_until;
        bool friend_, hide_share;
        std::vector<std::string> want;
    } cases[] = {
        {0,
         false,
         false,
         {"# TALK", "Message", "Share a file…", "Start a group with Bea…", "-", "# BEA",
          "Show what we share", "Change nickname…", "Verify safety number…", "Friend", "-",
          "# QUIET", "Mute for 1 hour", "Mute until tomorrow", "Mute always", "Block", "-",
          "Remove from friends…"}},
        {-1,
         true,
         true,
         {"# TALK", "Message", "Start a group with Bea…", "-", "# BEA", "Show what we share",
          "Change nickname…", "Verify safety number…", "Friend ✓", "-", "# QUIET", "Unmute",
          "Block", "-", "Remove from friends…"}},
        {now - 1,
         false,
         false,
         {"# TALK", "Message", "Share a file…", "Start a group with Bea…", "-", "# BEA",
          "Show what we share", "Change nickname…", "Verify safety number…", "Friend", "-",
          "# QUIET", "Mute for 1 hour", "Mute until tomorrow", "Mute always", "Block", "-",
          "Remove from friends…"}},
    };
    for (const Case& c : cases) {
        p.muted_until = c.muted_until;
        p.friend_ = c.friend_;
        f.v.host.hide_share = c.hide_share;
        menu_build(f.v, p);
        std::vector<std::string> got;
        for (const uikit::Menu_Row& r : uikit::menu_rows(f.v.menu))
            got.push_back(r.kind == uikit::Menu_Row_Kind::Heading ? "# " + r.heading
                          : r.kind == uikit::Menu_Row_Kind::Separator
                              ? "-"
                              : r.item.label + (r.item.checked ? " ✓" : ""));
        EXPECT_EQ(got, c.want) << c.muted_until;
    }
    // Opening selects Message; Up wraps to the last item; Escape closes.
    p.muted_until = 0;
    menu_build(f.v, p);
    menu_open(f.v, {1, 2, 3, 4});
    std::vector<uikit::Menu_Row> rows = uikit::menu_rows(f.v.menu);
    EXPECT_EQ(rows[(size_t)f.v.menu_selected].item.label, "Message");
    menu_key(f.v, 265);
    EXPECT_EQ(rows[(size_t)f.v.menu_selected].item.label, "Remove from friends…");
    menu_key(f.v, 268);
    EXPECT_EQ(rows[(size_t)f.v.menu_selected].item.label, "Message");
    menu_key(f.v, 269);
    menu_key(f.v, 264);
    EXPECT_EQ(rows[(size_t)f.v.menu_selected].item.label, "Message");
    menu_key(f.v, 256);
    EXPECT_FALSE(f.v.menu_open);
}

// Choosing menu items: the mutes with their notices and times, friend, remove; an index that is
// no item only closes the menu.
TEST(PeopleView, MenuChoices) {
    Fixture f;
    f.people.people = {person("a1", "Bea")};
    f.v.person = "a1";
    auto choose = [&](const char* label, int64_t at) {
        f.v.host.now = at;
        menu_build(f.v, f.people.people[0]);
        menu_open(f.v, {});
        std::vector<uikit::Menu_Row> rows = uikit::menu_rows(f.v.menu);
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].kind == uikit::Menu_Row_Kind::Item && rows[i].item.label == label) {
                menu_choose(f.v, (int64_t)i);
                return;
            }
        ADD_FAILURE() << "no item " << label;
    };
    const int64_t day = now / 86400 * 86400;
    choose("Mute until tomorrow", day + 23 * 3600);
    choose("Unmute", day + 23 * 3600);
    choose("Mute until tomorrow", day + 3600);
    choose("Unmute", day + 3600);
    choose("Mute for 1 hour", now);
    choose("Unmute", now);
    choose("Mute always", now);
    choose("Unmute", now);
    choose("Friend", now);
    choose("Remove from friends…", now);
    EXPECT_EQ(f.v.sheet, Sheet::Remove);
    EXPECT_FALSE(f.v.menu_open);
    EXPECT_EQ(f.log,
              (std::vector<std::string>{"mute a1 " + std::to_string(day + 30 * 3600), "mute a1 0",
                                        "mute a1 " + std::to_string(day + 30 * 3600), "mute a1 0",
                                        "mute a1 " + std::to_string(now + 3600), "mute a1 0",
                                        "mute a1 -1", "mute a1 0", "friend a1 on"}));
    EXPECT_EQ(f.said,
              (std::vector<std::string>{"Bea is muted until tomorrow.", "Bea can reach you again.",
                                        "Bea is muted until tomorrow.", "Bea can reach you again.",
                                        "Bea is muted for an hour.", "Bea can reach you again.",
                                        "Bea is muted.", "Bea can reach you again."}));
    // A heading row does nothing but close.
    f.log.clear();
    menu_open(f.v, {});
    menu_choose(f.v, 0);
    menu_choose(f.v, 99);
    EXPECT_TRUE(f.log.empty());
    EXPECT_FALSE(f.v.menu_open);
}

TEST(PeopleView, UndoStack) {
    Fixture f;
    f.people.people = {person("a1", "Bea")};
    f.v.person = "a1";
    for (int i = 1; i <= 17; i++) mute(f.v, now + 3600 * i);
    ASSERT_EQ(f.v.undo.size(), 16u);
    EXPECT_EQ(f.v.undo.front().id, 2);
    EXPECT_EQ(f.said_undo.back(), 17);
    // The first entry is gone: undoing it changes nothing but says "Undone.".
    f.log.clear();
    f.v.undo_request = 1;
    undo(f.v);
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(f.said.back(), "Undone.");
    EXPECT_EQ(f.v.undo_request, 0);
    // The last one puts back the mute before it.
    f.v.undo_request = 17;
    undo(f.v);
    EXPECT_EQ(f.log, (std::vector<std::string>{"mute a1 " + std::to_string(now + 3600 * 16)}));
    EXPECT_EQ(f.v.undo.size(), 15u);
    // No request: nothing at all.
    size_t n = f.said.size();
    undo(f.v);
    EXPECT_EQ(f.said.size(), n);
    // Blocking the selected person clears the selection; undoing asks to unblock only.
    f.log.clear();
    block(f.v, "a1");
    EXPECT_TRUE(f.v.person.empty());
    EXPECT_EQ(f.said.back(), "Bea is blocked. They can't reach you.");
    f.v.undo_request = f.said_undo.back();
    undo(f.v);
    EXPECT_EQ(f.log, (std::vector<std::string>{"block a1", "unblock a1"}));
}

TEST(PeopleView, Sheets) {
    Fixture f;
    f.people.people = {person("a1", "Bea"), person("a2", "Cal")};
    f.people.people[1].has_pub = true;
    // Only people without keys picked: the sheet stays open.
    press(f.v, hit_code(Hit::New_Group));
    f.v.picked = {"a1"};
    save(f.v);
    EXPECT_EQ(f.v.sheet, Sheet::New_Group);
    EXPECT_EQ(candidates(f.v).size(), 1u);
    press(f.v, hit_code(Hit::Pick, 0));
    f.v.fields[(size_t)Field::Group_Title] = "  Kites  ";
    save(f.v);
    EXPECT_EQ(f.v.sheet, Sheet::None);
    EXPECT_EQ(f.log, (std::vector<std::string>{"group Kites 1"}));
    // A title past 512 bytes makes no group: the conversations' error says "too_long" and the
    // sheet closes. Rename hands any title on (the conversations refuse one too long).
    press(f.v, hit_code(Hit::New_Group));
    f.v.picked = {"a2"};
    f.v.fields[(size_t)Field::Group_Title] = std::string(513, 't');
    f.log.clear();
    save(f.v);
    EXPECT_EQ(f.convs.error, "too_long");
    EXPECT_EQ(f.v.sheet, Sheet::None);
    EXPECT_TRUE(f.log.empty());
    Conversation g;
    g.id = "c1";
    g.title = "Kites";
    f.convs.list.push_back(g);
    f.v.group = "c1";
    f.v.host.ops.group_rename = [](void* u, std::string_view id, std::string_view title) {
        static_cast<Fixture*>(u)->log.push_back("rename " + std::string(id) + " " +
                                                std::to_string(title.size()));
    };
    f.log.clear();
    for (size_t size : {616u, 512u}) {
        f.v.sheet = Sheet::Rename;
        f.v.fields[(size_t)Field::Group_Title] = std::string(size, 'r');
        save(f.v);
    }
    EXPECT_EQ(f.log, (std::vector<std::string>{"rename c1 616", "rename c1 512"}));
    // Remove: confirmed, the person dropped and unselected.
    f.v.person = "a1";
    f.v.sheet = Sheet::Remove;
    confirm(f.v);
    EXPECT_EQ(f.log.back(), "drop a1");
    EXPECT_TRUE(f.v.person.empty());
    EXPECT_EQ(f.v.sheet, Sheet::None);
}

TEST(PeopleView, InvitationTimes) {
    struct Case {
        int64_t age;
        const char* want;
    } ages[] = {{30, "1 min ago"},    {-40, "1 min ago"}, {119, "1 min ago"},
                {3599, "59 min ago"}, {3600, "1 h ago"},  {86400, "1 days ago"}};
    for (const Case& c : ages) EXPECT_EQ(invite_age(now, now - c.age), c.want) << c.age;
    EXPECT_EQ(invite_ends(now, now + 36 * 3600), "in 2 days");
    EXPECT_EQ(invite_ends(now, now - 10), "in 0 days");
    Fixture f;
    f.people.invites.resize(4);
    EXPECT_EQ(waiting_count(f.v), 3);
    f.people.people = {person("a1", "A", Person_State::Asked),
                       person("a2", "B", Person_State::Asked),
                       person("a3", "C", Person_State::Asked)};
    EXPECT_EQ(waiting_count(f.v), 5);
}

// Names and titles longer than their place are cut with "…" to it: a group's title in its row,
// its card (short of Rename) and the Leave sheet; a person's name in their row and card.
TEST(PeopleView, LongTitlesCutToTheirPlace) {
    Fixture f;
    Conversation g;
    g.id = "c1";
    g.title = std::string(616, 'T');
    f.convs.list.push_back(g);
    f.people.people = {person("a1", std::string(300, 'N'), Person_State::Contact)};
    struct Case {
        const char *name, *group, *person;
        Sheet sheet;
    } cases[] = {
        {"the group chosen", "c1", "", Sheet::None},
        {"the person chosen", "", "a1", Sheet::None},
        {"leaving the group", "c1", "", Sheet::Leave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.v.group = c.group;
        f.v.person = c.person;
        f.v.sheet = c.sheet;
        f.drawn.clear();
        build_rows(f.v, {0, 0, 1000, 700});
        int cut = 0;
        for (const std::string& d : f.drawn) {
            EXPECT_LT(d.size(), 200u) << d.substr(0, 40); // nothing runs past the window
            cut += d.ends_with("…") && d.find_first_of("TN") != std::string::npos;
        }
        EXPECT_GE(cut, 2) << "the row and the card or the sheet";
    }
}

// The list column's sentence for an empty list, at the narrowest and the widest column, with and
// without a search: its lines stay inside the column and together say the whole sentence.
TEST(PeopleView, EmptyListSentenceWrapsInItsColumn) {
    struct Case {
        const char* name;
        float panel_w, column_w;
        const char* search;
        const char* sentence;
    } cases[] = {
        {"no people, narrow", 600, 260, "", "Add someone with a link, a code or their Kivo name."},
        {"no people, wide", 1000, 340, "", "Add someone with a link, a code or their Kivo name."},
        {"nobody matches", 600, 260, "zz", "Nobody matches."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (*c.search) f.people.people = {person("a1", "Bea")};
        f.v.fields[(size_t)Field::Search] = c.search;
        build_rows(f.v, {0, 0, c.panel_w, 700});
        std::string said;
        float last_y = 0;
        for (const Fixture::Placed& d : f.placed) {
            if (d.x != 16 || d.y < 152 || d.y > 656) continue; // the list, under the chips
            EXPECT_LE(d.x + d.size * 0.5f * (float)d.text.size(), c.column_w - 16) << d.text;
            EXPECT_GT(d.y, last_y);
            if (!said.empty()) {
                EXPECT_FLOAT_EQ(d.y - last_y, 1.45f * 12.5f);
            } else {
                EXPECT_FLOAT_EQ(d.y, 152 + 24);
            }
            last_y = d.y;
            said += (said.empty() ? "" : " ") + d.text;
        }
        EXPECT_EQ(said, c.sentence);
    }
}

// A person's avatar letters, in the list and on the selected person's card: the first character
// of the first two words of the name, else the Kivo name, then the nickname; upper-cased beyond
// ASCII, with words split at any Unicode white space.
TEST(PeopleView, AvatarInitials) {
    struct Case {
        const char* name;
        const char* kivo_name;
        const char* nickname;
        const char* letters;
    } cases[] = {
        {"bea", "", "", "B"},
        {"  bo   lee  kim", "", "", "BL"},
        {"\xc3\xa9mile zola", "", "", "\xc3\x89Z"}, // é → É
        {"\xc5\x8dta \xc5\x9f"
         "en",
         "", "", "\xc5\x8c\xc5\x9e"}, // ō ş → Ō Ş
        {"ann\xc2\xa0"
         "berg",
         "", "", "AB"},                        // no-break space
        {"ida\xe3\x80\x80noor", "", "", "IN"}, // ideographic space
        {"", "zed", "bo", "Z"},                // the Kivo name before the nickname
        {"", "", "bo", "B"},
    };
    for (const Case& c : cases) {
        for (bool selected : {false, true}) {
            SCOPED_TRACE(std::string(c.letters) + (selected ? " on the card" : " in the list"));
            Fixture f;
            f.people.people = {person("a1", c.name)};
            f.people.people[0].kivo_name = c.kivo_name;
            f.people.people[0].nickname = c.nickname;
            if (selected) f.v.person = "a1";
            build_rows(f.v, {0, 0, 1000, 700});
            int times = 0;
            for (const Fixture::Placed& d : f.placed) times += d.text == c.letters;
            EXPECT_EQ(times, selected ? 2 : 1);
        }
    }
}

TEST(PeopleView, DrawnPanel) {
    Fixture f;
    // No people at all: the empty card with its Add button.
    build_rows(f.v, {0, 0, 1000, 700});
    EXPECT_TRUE(f.drew("No friends yet"));
    EXPECT_TRUE(f.hit(hit_code(Hit::Add)));
    // The Add sheet on the Link tab without a link: "…" and no Copy link.
    f.people.people = {person("a1", "Bea", Person_State::Contact, Presence::Online)};
    f.v.person = "a1";
    press(f.v, hit_code(Hit::Add));
    f.drawn.clear(), f.hits.clear();
    build_rows(f.v, {0, 0, 1000, 700});
    EXPECT_TRUE(f.drew("…"));
    EXPECT_FALSE(f.hit(hit_code(Hit::Copy_Link)));
    EXPECT_TRUE(f.drew("Bea"));
    EXPECT_TRUE(f.drew("Online"));
    // With a link: Copy link, and the QR tab makes its code once per link.
    f.v.link = "https://kivo.example/add/Qx7Tn2";
    f.hits.clear();
    build_rows(f.v, {0, 0, 1000, 700});
    EXPECT_TRUE(f.hit(hit_code(Hit::Copy_Link)));
    press(f.v, hit_code(Hit::Tab, 2));
    build_rows(f.v, {0, 0, 1000, 700});
    EXPECT_EQ(f.v.qr_for, f.v.link);
    EXPECT_EQ(f.v.qr.version, 3);
    const uint8_t* before = f.v.qr.modules.data();
    render::ui_batch_reset(f.batch, 1000, 700);
    build_rows(f.v, {0, 0, 1000, 700});
    EXPECT_EQ(f.v.qr.modules.data(), before);
    // The dark modules are squares on whole pixels that meet their dark neighbours edge to edge:
    // two squares of one row (or column) either touch or stand a light module apart.
    const render::UI_Rgba8 ink = render::ui_pack_color({0.07f, 0.07f, 0.07f, 1});
    std::vector<std::array<float, 4>> squares;
    for (int64_t i = 0; i + 5 < f.batch.verts.len; i += 6) {
        const render::UI_Vertex& a = f.batch.verts[i];
        if (a.color.r == ink.r && a.color.g == ink.g && a.color.b == ink.b && a.color.a == 255)
            squares.push_back(
                {a.pos.x, a.pos.y, f.batch.verts[i + 2].pos.x, f.batch.verts[i + 2].pos.y});
    }
    ASSERT_GT(squares.size(), 100u);
    for (int axis : {0, 1}) {
        std::map<float, std::vector<std::pair<float, float>>> lines; // by the other axis' start
        for (const auto& q : squares) lines[q[1 - axis]].push_back({q[axis], q[axis + 2]});
        for (auto& [at, runs] : lines) {
            std::sort(runs.begin(), runs.end());
            for (size_t k = 1; k < runs.size(); ++k) {
                const float gap = runs[k].first - runs[k - 1].second;
                EXPECT_TRUE(gap == 0 || gap >= 3) << "axis " << axis << " at " << at << ": " << gap;
            }
        }
    }
    close(f.v);
    EXPECT_EQ(f.v.qr.size, 0);
    EXPECT_TRUE(f.v.link.empty());
}

// A contact's card lists what the host says the account shares with them, each item with its
// title, detail and right-hand text; with nothing shared it says so. A card too narrow for every
// button leaves out those that do not fit, not the list under them, and keeps "⋯" where it fits.
TEST(PeopleView, PersonCardListsWhatIsShared) {
    struct Case {
        float panel_w;
        bool start_group, more;
    } cases[] = {{1000, true, true}, {600, false, true}, {420, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel_w);
        Fixture f;
        f.people.people = {person("a1", "Bea")};
        f.v.person = "a1";
        build_rows(f.v, {0, 0, c.panel_w, 700});
        EXPECT_TRUE(f.drew("Message"));
        EXPECT_EQ(f.drew("Start a group"), c.start_group);
        EXPECT_EQ(f.hit(hit_code(Hit::More)), c.more);
        EXPECT_TRUE(f.drew("WHAT WE SHARE"));
        EXPECT_TRUE(f.drew("Nothing shared yet."));
    }
    Fixture f;
    f.people.people = {person("a1", "Bea")};
    f.v.person = "a1";
    f.v.host.shared_with = [](void*, std::string_view id, std::vector<Shared_Item>& out) {
        if (id != "a1") return;
        out.push_back({"Your chat", "· \"see you\"", "2 h"});
        out.push_back({"Family", "", ""});
    };
    f.drawn.clear();
    build_rows(f.v, {0, 0, 1000, 700});
    for (const char* t : {"Your chat", "· \"see you\"", "2 h", "Family"})
        EXPECT_TRUE(f.drew(t)) << t;
    EXPECT_FALSE(f.drew("Nothing shared yet."));
}

} // namespace
