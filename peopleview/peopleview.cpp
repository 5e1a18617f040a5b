// The people view's state and actions: rows, presses, the person menu, sheets and undo.
// Drawing is draw.cpp. Covered by peopleview/test/peopleview_test.cpp.
#include "peopleview/peopleview.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "regex/unicode.h"

namespace peopleview {

// Turns numbered presses, menu keys and sheet buttons into changes of one People_View or into
// calls through the host's function pointers. rows_make, candidates and waiting_people build the
// lists that a press's index points into, so an index makes sense only against the same list in
// the same order. Menu choices act directly or go back through press, sheets finish in confirm or
// save, and mutes, blocks and member removals leave an entry that undo finds by id. The wordings
// are picked from this table by position, so inserting one in the middle shifts the index of those
// after it.
const char* const texts[114] = {
    "People",
    "Add someone",
    "New group",
    "Search people and groups",
    "You are %s",
    "All",
    "Online",
    "Groups",
    "Muted",
    "REQUESTS",
    "FRIENDS",
    "%d online",
    "GROUPS",
    "WAITING FOR AN ANSWER",
    "Accept",
    "Decline",
    "Block",
    "wants to be friends",
    "Online",
    "Away",
    "Busy",
    "Offline",
    "Last seen %s",
    "Last seen yesterday",
    "Last seen %s",
    "Not seen yet",
    "Message",
    "Share a file…",
    "Start a group",
    "Start a group with %s…",
    "More",
    "Change nickname…",
    "Add a nickname",
    "Verify safety number…",
    "Safety number",
    "Show what we share",
    "Friend",
    "WHAT WE SHARE",
    "Nothing shared yet.",
    "A group",
    "MEMBERS",
    "%d people",
    "made by you",
    "Message the group",
    "Share a file…",
    "Add people…",
    "Rename",
    "Leave group…",
    "Remove",
    "Add friend",
    "You",
    "TALK",
    "QUIET",
    "Mute for 1 hour",
    "Mute until tomorrow",
    "Mute always",
    "Unmute",
    "Remove from friends…",
    "%s is muted for an hour.",
    "%s is muted until tomorrow.",
    "%s is muted.",
    "%s can reach you again.",
    "%s is blocked. They can't reach you.",
    "%s is removed from %s.",
    "Remove %s from your friends?",
    "You'll stay in the groups you share. To be friends again, one of you sends a new request.",
    "Keep %s",
    "Leave %s?",
    "To come back, someone in it adds you again.",
    "Stay",
    "Add someone",
    "They become your friend at once when they use it.",
    "Link",
    "Code",
    "QR",
    "Kivo name",
    "Copy link",
    "New link",
    "Works once · ends %s",
    "Read it to them; they type it in Add someone.",
    "Ends in 10 minutes.",
    "Point a phone's camera at it.",
    "Their Kivo name",
    "Send request",
    "Got a link or a code?",
    "Paste a link or type a code",
    "Use",
    "Take back",
    "Link made %s",
    "Code made %s",
    "asked %s",
    "Link copied.",
    "Nobody is called %s. Check the spelling and try again.",
    "Asked %s.",
    "Nickname",
    "Only you see it",
    "Save",
    "Cancel",
    "Rename the group",
    "The group's name",
    "New group",
    "Name it now, or change it later",
    "Who is in it",
    "Make the group",
    "Add people",
    "Add",
    "Safety numbers",
    "Compare these with %s, in person or on a call. If they match, nobody is in between.",
    "%s's",
    "Yours",
    "Close",
    "No friends yet",
    "Add someone with a link, a code or their Kivo name.",
    "Nobody matches.",
};

// ---- the stores ----

std::string_view display_name(const Person& p) { return kivocloud::person_name(p); }

// The result points into the store's own list, so it holds only until that list changes; callers
// that go on to call the store copy the id first. A null store or an empty id gives null, which is
// how "nothing selected" reads, since the view keeps its selection as an id string.
Person* find_person(People* people, std::string_view id) {
    if (!people || id.empty()) return nullptr;
    for (Person& p : people->people)
        if (p.account_id == id) return &p;
    return nullptr;
}

Conversation* find_conv(Convs* convs, std::string_view id) {
    if (!convs || id.empty()) return nullptr;
    for (Conversation& c : convs->list)
        if (c.id == id) return &c;
    return nullptr;
}

// Looks among the keys kept with the conversations, not in Person::pub, so it can also answer for
// a group member who is not in the people list.
const Public_Key* find_pub(const Convs* convs, std::string_view id) {
    if (!convs) return nullptr;
    for (const Public_Key& k : convs->pubs)
        if (k.account_id == id) return &k;
    return nullptr;
}

// ---- texts ----

std::string fill(std::string_view format, std::string_view s) {
    // Replaces the first %s and leaves a later one alone, so a wording with two is filled by
    // nesting: the inner call sets who was removed, the outer one the group. A wording without %s
    // comes back unchanged.
    std::string out(format);
    if (size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, s);
    return out;
}

std::string fill_n(std::string_view format, int64_t n) {
    std::string out(format);
    if (size_t at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(n));
    return out;
}

namespace {

// Works a code point at a time, so letters outside ASCII fold too. Sorting and the group search
// compare the folded copies and the rows keep the spelling as it was.
std::string lower(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        i += d.len;
        base::utf8_append(out, (uint32_t)regex::simple_lower((int32_t)d.cp));
    }
    return out;
}

std::string upper(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        i += d.len;
        base::utf8_append(out, (uint32_t)regex::simple_upper((int32_t)d.cp));
    }
    return out;
}

std::string_view trim(std::string_view s) { return base::utf8_trim_white_space(s); }

// A host without the online procedure counts as offline.
bool online(const People_View& v) { return v.host.ops.online && v.host.ops.online(v.host.user); }

void changed(People_View& v) {
    if (v.host.on_changed) v.host.on_changed(v.host.user);
}

void say(People_View& v, std::string_view text, int64_t undo_id) {
    if (v.host.say) v.host.say(v.host.user, text, undo_id);
}

std::vector<Conversation*> groups(const People_View& v) {
    std::vector<Conversation*> out;
    if (!v.convs) return out;
    // Leaves out one-to-one talks, the user's own conversation and groups marked gone. The
    // pointers lead into the store's list, so the result is for use at once, not for keeping.
    for (Conversation& c : v.convs->list)
        if (!c.direct && !c.is_self && !c.gone) out.push_back(&c);
    return out;
}

void field_set(People_View& v, Field f, std::string_view text) { v.fields[(size_t)f].assign(text); }

// Brings the focus in line with the sheet now shown. Search is the one field outside a sheet, so
// its focus is dropped while a sheet is up, and a sheet field's focus is dropped once none is. The
// New_Group test comes last because it relies on that: a focus left on Search is dropped first and
// then moves to the title.
void focus_settle(People_View& v) {
    if (v.sheet == Sheet::None && v.field != Field::Search) v.focused = false;
    if (v.sheet != Sheet::None && v.field == Field::Search) v.focused = false;
    if (v.sheet == Sheet::New_Group && !v.focused) {
        v.field = Field::Group_Title;
        v.focused = true;
    }
}

} // namespace

// muted_until is -1 for a mute without end, otherwise the second at which it ends. 0 lies in the
// past and so means not muted, which is what the Unmute item stores.
bool muted(const Person& p, int64_t now) { return p.muted_until == -1 || p.muted_until > now; }

std::string status_text(const People_View& v, const Person& p) {
    switch (p.presence) {
    case Presence::Online: return texts[18];
    case Presence::Away: return texts[19];
    case Presence::Busy: return texts[20];
    case Presence::Offline: break;
    }
    // Without a known last_seen there is no age to tell, so the plain "Offline" is shown.
    if (p.last_seen <= 0) return texts[21];
    // Ages are in seconds and round down: 30 gives "1 min ago" through the floor of 1, 7300 gives
    // "2 h ago", 100000 falls in the second day and reads "yesterday", and 200000 gives "2 days
    // ago". A last_seen slightly ahead of the host's clock also ends up as 1 min.
    int64_t d = v.host.now - p.last_seen;
    if (d < 3600) return fill(texts[22], fill_n("%d min ago", std::max<int64_t>(d / 60, 1)));
    if (d < 86400) return fill(texts[22], fill_n("%d h ago", d / 3600));
    if (d < 172800) return texts[23];
    return fill(texts[24], fill_n("%d days ago", d / 86400));
}

// The people list comes first, so a member the user knows shows under the same name as in the
// friends rows. Others fall back to the name in the group and then to their Kivo name, and the
// result is empty if both are.
std::string member_name(const People_View& v, const Member& m) {
    if (const Person* p = find_person(v.people, m.account_id)) return std::string(display_name(*p));
    return m.name.empty() ? m.kivo_name : m.name;
}

// A group without a title is named after its other members: the user, Ann and Bo give "Ann, Bo".
// Members without any name are skipped, so no stray comma appears, and if nobody is left the label
// is "A group". The label is worked out anew at each call, so it follows nickname changes.
std::string group_label(const People_View& v, const Conversation& c) {
    if (!c.title.empty()) return c.title;
    std::string out;
    for (const Member& m : c.members) {
        if (v.convs && m.account_id == v.convs->own_id) continue;
        std::string n = member_name(v, m);
        if (n.empty()) continue;
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out.empty() ? texts[39] : out;
}

Conversation* selected_conv(const People_View& v) { return find_conv(v.convs, v.group); }
Person* selected_person(const People_View& v) { return find_person(v.people, v.person); }

void open(People_View& v) {
    v.open = true;
    v.menu_open = false;
}

// Drops the selection, the link and code, the QR, the picks, the menu and the rows. The filter,
// the typed fields and the undo entries are not touched, so they are still there when the view
// opens again.
void close(People_View& v) {
    v.person.clear();
    v.group.clear();
    v.link.clear();
    v.code.clear();
    qr::destroy(v.qr);
    v.qr_for.clear();
    clear_picked(v);
    uikit::menu_free(v.menu);
    v.menu_strs.clear();
    v.menu_open = false;
    v.scrolled_to.clear();
    v.rows.clear();
    v.sheet = Sheet::None;
    v.focused = false;
    v.open = false;
}

// Rebuilds the list in a fixed order: requests, friends, groups. All shows the three sections,
// Online and Muted narrow the friends, and Groups shows groups alone. Headings are rows too and
// take up an index, so a press code counts them; with one request, index 0 is the heading and
// index 1 the person.
void rows_make(People_View& v) {
    v.rows.clear();
    if (!v.people) return;
    const std::string& search = v.fields[(size_t)Field::Search];
    if (v.filter == Filter::All) {
        bool first = true;
        for (const Person& p : v.people->people) {
            if (p.state != Person_State::Asked_You || !kivocloud::people_match(p, search)) continue;
            // The heading goes in just before the first match, so a section the search empties
            // leaves no heading behind.
            if (first) v.rows.push_back({Row_Kind::Heading, "", texts[9]});
            first = false;
            v.rows.push_back({Row_Kind::Request, p.account_id, std::string(display_name(p))});
        }
    }
    if (v.filter != Filter::Groups) {
        std::vector<const Person*> friends;
        for (const Person& p : v.people->people) {
            if (p.state != Person_State::Contact || !kivocloud::people_match(p, search)) continue;
            // Online means not offline: people who are away or busy stay in the list.
            if (v.filter == Filter::Online && p.presence == Presence::Offline) continue;
            if (v.filter == Filter::Muted && !muted(p, v.host.now)) continue;
            friends.push_back(&p);
        }
        // Whoever is not offline comes first, then names in order without regard to case. The
        // stable sort keeps people with equal names in store order, so they don't swap places
        // between rebuilds.
        auto before = [](const Person* a, const Person* b) {
            bool ao = a->presence != Presence::Offline, bo = b->presence != Presence::Offline;
            if (ao != bo) return ao;
            return lower(display_name(*a)) < lower(display_name(*b));
        };
        std::stable_sort(friends.begin(), friends.end(), before);
        if (!friends.empty()) v.rows.push_back({Row_Kind::Heading, "", texts[10]});
        for (const Person* p : friends)
            v.rows.push_back({Row_Kind::Person, p->account_id, std::string(display_name(*p))});
    }
    if (v.filter == Filter::All || v.filter == Filter::Groups) {
        // An empty search is found at position 0 of any label, so it lets all groups through. The
        // label is what gets searched, so an untitled group is found by a member's name.
        std::string want = lower(trim(search));
        bool first = true;
        for (Conversation* c : groups(v)) {
            std::string label = group_label(v, *c);
            if (lower(label).find(want) == std::string::npos) continue;
            if (first) v.rows.push_back({Row_Kind::Heading, "", texts[12]});
            first = false;
            v.rows.push_back({Row_Kind::Group, c->id, label});
        }
    }
}

// The friends who can be put into a group. A key is required because both making a group and
// adding to one hand the member's public key to the store. On the Add_People sheet those already
// in the selected group are left out; for a new group g is null and nobody is. Hit::Pick indexes
// this very list, so whoever shows it must keep its order.
std::vector<const Person*> candidates(const People_View& v) {
    std::vector<const Person*> out;
    if (!v.people) return out;
    const Conversation* g = v.sheet == Sheet::Add_People ? selected_conv(v) : nullptr;
    for (const Person& p : v.people->people) {
        if (p.state != Person_State::Contact || !p.has_pub) continue;
        if (g && std::any_of(g->members.begin(), g->members.end(),
                             [&](const Member& m) { return m.account_id == p.account_id; }))
            continue;
        out.push_back(&p);
    }
    return out;
}

void clear_picked(People_View& v) { v.picked.clear(); }

// The view returned points into menu_strs and lasts until that list is cleared or grows past its
// reserved room, because moving a short string moves its characters too. menu_build makes two such
// texts and reserves two; a third needs a larger reserve.
std::string_view menu_str(People_View& v, std::string text) {
    v.menu_strs.push_back(std::move(text));
    return v.menu_strs.back();
}

std::vector<const Person*> waiting_people(const People_View& v);

// Counts at most 3 invites and at most 5 entries in all, so people fill what the invites leave. 7
// invites and 4 people asked give 3 + 2 = 5; no invites and 9 people also give 5.
int64_t waiting_count(const People_View& v) {
    int64_t n = v.people ? std::min<int64_t>((int64_t)v.people->invites.size(), 3) : 0;
    for (const Person* p : waiting_people(v)) {
        (void)p;
        if (n >= 5) break;
        n++;
    }
    return n;
}

// The people the user asked who have not answered: the requests waiting for their answer.
std::vector<const Person*> waiting_people(const People_View& v) {
    std::vector<const Person*> out;
    if (!v.people) return out;
    for (const Person& p : v.people->people)
        if (p.state == Person_State::Asked) out.push_back(&p);
    return out;
}

// Rounds down like the last-seen text but has no "yesterday" step: 90 seconds give "1 min ago",
// 7300 give "2 h ago" and 200000 give "2 days ago".
std::string invite_age(int64_t now, int64_t created) {
    int64_t s = now - created;
    if (s < 3600) return fill_n("%d min ago", std::max<int64_t>(1, s / 60));
    if (s < 86400) return fill_n("%d h ago", s / 3600);
    return fill_n("%d days ago", s / 86400);
}

std::string invite_ends(int64_t now, int64_t expires) {
    // Adding half a day before dividing rounds to the nearest day: with 561600 seconds left, six
    // and a half days, (561600 + 43200) / 86400 gives 7. Less than half a day left, or an end
    // already past, gives 0.
    int64_t d = (expires - now + 43200) / 86400;
    return fill_n("in %d days", d < 1 ? 0 : d);
}

// ---- presses ----

// A press on whatever the last drawing marked at that spot, one case a kind of target. The
// drawing names each target by code = kind * 100000 + index (the row, the invite, the member,
// the candidate), so a press needs no layout of its own and a stale code only finds nothing:
// every index is checked against the lists as they are now. The view changes only its own
// state here (the sheet shown, the field focused, the choices picked); whatever reaches the
// service or the program goes through the host's procedures (ops, act, copy_text), each
// optional, so a view without a service still answers presses. Removing a member can be undone,
// and the undo line says who left which group. The view is marked changed after every press.
void press(People_View& v, int64_t code) {
    // Code 300002, for example, splits into target 3 and index 2.
    int64_t target = code / 100000, index = code % 100000;
    // This test comes before the cast to Hit. A target of at least 1 also means the code is
    // positive, so index runs from 0 to 99999, and the cases below that test just the upper bound
    // rely on that.
    if (target < 1 || target > 34) return;
    Hit h = (Hit)target;
    const Store_Ops& ops = v.host.ops;
    void* u = ops.user;
    Person* sel = selected_person(v);
    bool row_ok = index >= 0 && index < (int64_t)v.rows.size();
    const Row* row = row_ok ? &v.rows[(size_t)index] : nullptr;
    switch (h) {
    case Hit::Add:
        v.sheet = Sheet::Add;
        v.add_tab = Add_Tab::Link;
        if (online(v) && ops.invites_list) ops.invites_list(u);
        break;
    case Hit::New_Group:
        clear_picked(v);
        field_set(v, Field::Group_Title, "");
        v.sheet = Sheet::New_Group;
        break;
    case Hit::Chip:
        // The clamp keeps the cast within the four filters. The scroll starts over because the new
        // filter's list may be shorter than the old position.
        v.filter = (Filter)std::clamp<int64_t>(index, 0, 3);
        v.scroll = 0;
        break;
    case Hit::Row:
        if (!row) break;
        // Selecting a person clears the group and the other way round, so a row press leaves just
        // one of them set. A heading matches neither branch and leaves the selection alone.
        if (row->kind == Row_Kind::Request || row->kind == Row_Kind::Person) {
            v.person = row->id;
            v.group.clear();
        } else if (row->kind == Row_Kind::Group) {
            v.group = row->id;
            v.person.clear();
        }
        break;
    case Hit::Accept:
        if (row && ops.contact_accept) ops.contact_accept(u, row->id);
        break;
    case Hit::Decline:
        if (row && ops.contact_drop) ops.contact_drop(u, row->id);
        break;
    case Hit::Take_Back: {
        // Rebuilt from the store as it is now, so if someone has answered since the drawing, the
        // index counts in the shorter list.
        std::vector<const Person*> w = waiting_people(v);
        if (index >= 0 && index < (int64_t)w.size() && ops.contact_drop)
            ops.contact_drop(u, std::string(w[(size_t)index]->account_id));
        break;
    }
    case Hit::Block_Request:
        if (row) block(v, std::string(row->id));
        break;
    case Hit::Message:
    case Hit::Share:
        // The host tells its actions apart by number: 0 messages and 1 shares a file with a
        // person, 2 and 3 do the same for a group, and 4, sent from the menu, shows what is
        // shared. Person actions fill the third argument, group actions the fourth.
        if (sel && v.host.act)
            v.host.act(v.host.user, h == Hit::Message ? 0 : 1, sel->account_id, "");
        break;
    case Hit::Start_Group:
        if (!sel) break;
        field_set(v, Field::Group_Title, "");
        v.picked.push_back(sel->account_id);
        v.sheet = Sheet::New_Group;
        break;
    case Hit::More:
        if (sel) {
            // The menu is built anew at each opening, so its name, friend mark and mute items
            // match the person at that moment.
            menu_build(v, *sel);
            menu_open(v, v.more_anchor);
        }
        break;
    case Hit::Nick_Edit:
        if (!sel) break;
        field_set(v, Field::Nickname, sel->nickname);
        v.sheet = Sheet::Nickname;
        v.field = Field::Nickname;
        v.focused = true;
        break;
    case Hit::Verify: v.sheet = Sheet::Verify; break;
    case Hit::Group_Message:
    case Hit::Group_Share:
        if (Conversation* c = selected_conv(v); c && v.host.act)
            v.host.act(v.host.user, h == Hit::Group_Message ? 2 : 3, "", c->id);
        break;
    case Hit::Group_Add:
        clear_picked(v);
        v.sheet = Sheet::Add_People;
        break;
    case Hit::Group_Rename:
        if (Conversation* c = selected_conv(v)) {
            field_set(v, Field::Group_Title, c->title);
            v.sheet = Sheet::Rename;
            v.field = Field::Group_Title;
            v.focused = true;
        }
        break;
    case Hit::Group_Leave: v.sheet = Sheet::Leave; break;
    case Hit::Member_Remove: {
        Conversation* c = selected_conv(v);
        if (!c || index >= (int64_t)c->members.size()) break;
        // The member, label and group id are copied before the store is called, because the notice
        // and the undo entry below need them and the call may change the list c points into.
        Member m = c->members[(size_t)index];
        std::string label = group_label(v, *c), conv_id = c->id;
        // Removing yourself is leaving: it goes to group_leave and returns before the undo entry,
        // since the undo for a removal adds someone back by key.
        if (m.account_id == (v.convs ? v.convs->own_id : std::string())) {
            if (ops.group_leave) ops.group_leave(u, conv_id);
            break;
        }
        if (ops.group_remove) ops.group_remove(u, conv_id, m.account_id);
        // Undo is offered only if the member's key is known, because undo has to hand that key to
        // group_add.
        if (find_pub(v.convs, m.account_id))
            push_undo(v, 2, m.account_id, 0, conv_id,
                      fill(fill(texts[63], member_name(v, m)), label));
        break;
    }
    case Hit::Member_Befriend: {
        Conversation* c = selected_conv(v);
        if (c && index < (int64_t)c->members.size() && ops.request)
            ops.request(u, c->members[(size_t)index].account_id,
                        c->members[(size_t)index].kivo_name);
        break;
    }
    case Hit::Sheet_Close:
    case Hit::No:
        v.sheet = Sheet::None;
        v.focused = false;
        break;
    case Hit::Tab:
        v.add_tab = (Add_Tab)std::clamp<int64_t>(index, 0, 3);
        // A code or link is asked for when its tab is pressed and none is held yet. Link and QR
        // share v.link, so once it is filled, moving between the two asks for no second one.
        if (v.add_tab == Add_Tab::Code && v.code.empty() && ops.invite_new)
            ops.invite_new(u, "code");
        if ((v.add_tab == Add_Tab::Link || v.add_tab == Add_Tab::QR) && v.link.empty() &&
            ops.invite_new)
            ops.invite_new(u, "link");
        if (v.add_tab == Add_Tab::Name) {
            v.field = Field::Kivo_Name;
            v.focused = true;
        }
        break;
    case Hit::Copy_Link:
        if (!v.link.empty() && v.host.copy_text) {
            v.host.copy_text(v.host.user, v.link);
            say(v, texts[91], 0);
        }
        break;
    case Hit::New_Link:
    case Hit::New_Code:
        (h == Hit::New_Link ? v.link : v.code).clear();
        if (ops.invite_new) ops.invite_new(u, h == Hit::New_Link ? "link" : "code");
        break;
    case Hit::Revoke:
        if (v.people && index < (int64_t)v.people->invites.size() && ops.invite_revoke)
            ops.invite_revoke(u, std::string(v.people->invites[(size_t)index].id));
        break;
    case Hit::Ask_Name: ask_by_name(v); break;
    case Hit::Use_Invite: {
        // A copy, since trim returns a view into the field that is cleared below.
        std::string t(trim(v.fields[(size_t)Field::Use_Invite]));
        if (!t.empty()) {
            if (ops.invite_use) ops.invite_use(u, t);
            field_set(v, Field::Use_Invite, "");
        }
        break;
    }
    case Hit::Yes: confirm(v); break;
    case Hit::Save: save(v); break;
    case Hit::Pick: {
        std::vector<const Person*> c = candidates(v);
        if (index >= (int64_t)c.size()) break;
        const std::string& id = c[(size_t)index]->account_id;
        // A second press on the same person takes the pick back, so picked holds no id twice
        // through this path.
        auto it = std::find(v.picked.begin(), v.picked.end(), id);
        if (it != v.picked.end()) v.picked.erase(it);
        else v.picked.push_back(id);
        break;
    }
    case Hit::Field_Focus:
        v.field = (Field)std::clamp<int64_t>(index, 0, 4);
        v.focused = true;
        break;
    default: break;
    }
    changed(v);
}

// ---- the person menu ----

void menu_build(People_View& v, const Person& p) {
    uikit::menu_free(v.menu);
    v.menu_strs.clear();
    v.menu_strs.reserve(2); // the texts the items point at stay put
    v.menu.always_headings = true;
    std::string_view name = display_name(p);
    auto item = [&](int64_t id, std::string label, bool checked = false, bool danger = false) {
        uikit::Menu_Item it;
        it.id = id;
        it.label = std::move(label);
        it.checked = checked;
        it.danger = danger;
        uikit::menu_item(v.menu, std::move(it));
    };
    uikit::menu_group(v.menu, texts[51]);
    item(1, texts[26]);
    if (!v.host.hide_share) item(2, texts[27]);
    item(3, std::string(menu_str(v, fill(texts[29], name))));
    uikit::menu_group(v.menu, std::string(menu_str(v, upper(name))));
    item(4, texts[35]);
    item(5, texts[31]);
    item(6, texts[33]);
    item(13, texts[36], p.friend_);
    uikit::menu_group(v.menu, texts[52]);
    // Shows either Unmute or the three lengths, so a muted person has to be unmuted before another
    // length can be picked.
    if (muted(p, v.host.now)) {
        item(10, texts[56]);
    } else {
        item(7, texts[53]);
        item(8, texts[54]);
        item(9, texts[55]);
    }
    item(11, texts[16]);
    uikit::menu_group(v.menu, "");
    item(12, texts[57], false, true);
}

// Needs menu_build to have run first, as the first selected row is taken from v.menu.
void menu_open(People_View& v, Rect anchor) {
    v.menu_open = true;
    v.menu_anchor = anchor;
    v.menu_selected = uikit::menu_first(uikit::menu_rows(v.menu));
}

void menu_key(People_View& v, int key) {
    constexpr int key_space = 32, key_escape = 256, key_enter = 257, key_down = 264, key_up = 265,
                  key_home = 268, key_end = 269, key_kp_enter = 335;
    std::vector<uikit::Menu_Row> rows = uikit::menu_rows(v.menu);
    switch (key) {
    case key_escape: v.menu_open = false; break;
    // Choosing returns at once because menu_choose closes the menu and marks the view itself when
    // it acts. Keys the menu doesn't use return too, so they cause no redraw.
    case key_enter:
    case key_kp_enter:
    case key_space: menu_choose(v, v.menu_selected); return;
    case key_down: v.menu_selected = uikit::menu_step(rows, v.menu_selected, 1); break;
    case key_up: v.menu_selected = uikit::menu_step(rows, v.menu_selected, -1); break;
    case key_home: v.menu_selected = uikit::menu_first(rows); break;
    case key_end: v.menu_selected = uikit::menu_last(rows); break;
    default: return;
    }
    changed(v);
}

// index is a place among the menu's rows, headings included, not an item id. The menu closes in
// any case; a heading, a disabled item, an index out of range or a selection that is gone just
// closes it.
void menu_choose(People_View& v, int64_t index) {
    std::vector<uikit::Menu_Row> rows = uikit::menu_rows(v.menu);
    v.menu_open = false;
    bool item = index >= 0 && index < (int64_t)rows.size() &&
                rows[(size_t)index].kind == uikit::Menu_Row_Kind::Item &&
                !rows[(size_t)index].item.disabled;
    Person* p = item ? selected_person(v) : nullptr;
    if (p) {
        std::string id = p->account_id;
        int64_t now = v.host.now;
        switch (rows[(size_t)index].item.id) {
        case 1:
            if (v.host.act) v.host.act(v.host.user, 0, id, "");
            break;
        case 2:
            if (v.host.act) v.host.act(v.host.user, 1, id, "");
            break;
        case 3: press(v, hit_code(Hit::Start_Group)); break;
        case 4:
            if (v.host.act) v.host.act(v.host.user, 4, id, "");
            break;
        case 5: press(v, hit_code(Hit::Nick_Edit)); break;
        case 6: v.sheet = Sheet::Verify; break;
        case 7: mute(v, now + 3600); break;
        // Drops the time of day and adds 30 hours, which lands six hours into the next day, with
        // days counted in UTC for a Unix clock. With now at 1000000, 11 whole days make 950400,
        // and the mute ends at 1058400. It lasts between 6 and 30 hours, so mute never takes it
        // for the one-hour choice.
        case 8: mute(v, now / 86400 * 86400 + 108000); break;
        case 9: mute(v, -1); break;
        case 10: mute(v, 0); break;
        case 11: block(v, id); break;
        case 12: v.sheet = Sheet::Remove; break;
        case 13:
            if (v.host.ops.friend_set) v.host.ops.friend_set(v.host.ops.user, id, !p->friend_);
            break;
        default: break;
        }
        changed(v);
    }
    // Runs after the choice so it sees the sheet just opened: Start_Group leaves the focus to this
    // call, which puts it on the group title.
    focus_settle(v);
}

// ---- mutes, blocks and undo ----

void mute(People_View& v, int64_t until) {
    Person* p = selected_person(v);
    if (!p) return;
    // Read before the store is called, since undo restores this value: a mute without end replaced
    // by one hour goes back to -1, not to unmuted.
    int64_t before = p->muted_until;
    std::string id = p->account_id, name(display_name(*p));
    if (v.host.ops.contact_mute) v.host.ops.contact_mute(v.host.ops.user, id, until);
    // The order matters: -1 is also below zero, so testing until <= 0 first would announce an
    // endless mute as an unmute.
    const char* t = until == -1                  ? texts[60]
                    : until <= 0                 ? texts[61]
                    : until <= v.host.now + 3600 ? texts[58]
                                                 : texts[59];
    push_undo(v, 0, id, before, "", fill(t, name));
}

void block(People_View& v, std::string_view account_id) {
    // An own copy, because the argument may be a view into v.person, which is cleared below while
    // the id is still needed.
    std::string id(account_id);
    const Person* p = find_person(v.people, id);
    std::string name = p ? std::string(display_name(*p)) : id;
    if (v.host.ops.block_set) v.host.ops.block_set(v.host.ops.user, id, true);
    if (v.person == id) v.person.clear();
    push_undo(v, 1, id, 0, "", fill(texts[62], name));
}

// Kind 0 is a mute and value holds the earlier muted_until, kind 1 is a block, and kind 2 is a
// member removed from group_id. Ids count up from undo_seq and are not reused when old entries
// drop out, so the id passed along with the notice can't match a different entry later. An undo_id
// of 0 marks a notice that has nothing to undo.
void push_undo(People_View& v, uint8_t kind, std::string_view account_id, int64_t value,
               std::string_view group_id, std::string_view notice) {
    Undo_Entry e;
    e.id = ++v.undo_seq;
    e.kind = kind;
    e.account_id = account_id;
    e.group_id = group_id;
    e.value = value;
    v.undo.push_back(std::move(e));
    if (v.undo.size() > undo_max) v.undo.erase(v.undo.begin());
    say(v, notice, v.undo_seq);
}

void undo(People_View& v) {
    if (v.undo_request < 1) return;
    const Store_Ops& ops = v.host.ops;
    // Found by id rather than taken from the end, so an older notice can be undone while newer
    // entries stay.
    auto it = std::find_if(v.undo.begin(), v.undo.end(),
                           [&](const Undo_Entry& e) { return e.id == v.undo_request; });
    if (it != v.undo.end()) {
        if (it->kind == 0 && ops.contact_mute)
            ops.contact_mute(ops.user, it->account_id, it->value);
        if (it->kind == 1 && online(v) && !it->account_id.empty() && ops.block_set)
            ops.block_set(ops.user, it->account_id, false);
        if (it->kind == 2) {
            // The entry keeps ids only, so the group and the key are looked up now, and the member
            // is added back only if both are still there.
            const Public_Key* k = find_pub(v.convs, it->account_id);
            if (find_conv(v.convs, it->group_id) && k && ops.group_add)
                ops.group_add(ops.user, it->group_id, *k);
        }
        v.undo.erase(it);
        changed(v);
    }
    // Cleared so that one request is carried out once, even if undo is called again.
    v.undo_request = 0;
    say(v, "Undone.", 0);
}

// ---- sheets ----

void confirm(People_View& v) {
    const Store_Ops& ops = v.host.ops;
    if (v.sheet == Sheet::Leave) {
        if (Conversation* c = selected_conv(v)) {
            std::string id = c->id;
            if (ops.group_leave) ops.group_leave(ops.user, id);
            v.group.clear();
        }
    } else if (v.sheet == Sheet::Remove) {
        if (Person* p = selected_person(v)) {
            std::string id = p->account_id;
            if (ops.contact_drop) ops.contact_drop(ops.user, id);
            v.person.clear();
        }
    }
    v.sheet = Sheet::None;
}

void save(People_View& v) {
    const Store_Ops& ops = v.host.ops;
    std::string title(trim(v.fields[(size_t)Field::Group_Title]));
    switch (v.sheet) {
    case Sheet::Nickname:
        if (Person* p = selected_person(v); p && ops.nickname)
            ops.nickname(ops.user, std::string(p->account_id), v.fields[(size_t)Field::Nickname]);
        break;
    case Sheet::New_Group: {
        // Returning here, and below when no picked person can be used, leaves the sheet open with
        // its title and picks.
        if (v.picked.empty()) return;
        std::vector<Public_Key> members;
        for (const std::string& id : v.picked) {
            const Person* p = find_person(v.people, id);
            // Picks are ids from earlier presses, so a person may have left the list since; those,
            // and people without a key, are passed over.
            if (!p || !p->has_pub) continue;
            Public_Key k;
            k.account_id = id;
            std::copy(p->pub, p->pub + 32, k.key);
            members.push_back(k);
        }
        if (members.empty()) return;
        // 255 picked members is the most that goes through. Title length is measured in UTF-8
        // bytes after trimming, so accented letters count more than once. An empty title is
        // allowed, and group_label then names the group by its members.
        if (members.size() >= 256) {
            if (v.convs) v.convs->error = "bad_request", v.convs->changed = true;
        } else if (title.size() > kivocloud::max_title_bytes) {
            if (v.convs) v.convs->error = "too_long", v.convs->changed = true;
        } else if (ops.group_make) {
            ops.group_make(ops.user, title, members);
        }
        break;
    }
    case Sheet::Rename:
        if (Conversation* c = selected_conv(v); c && ops.group_rename)
            ops.group_rename(ops.user, std::string(c->id), title);
        break;
    case Sheet::Add_People:
        if (Conversation* c = selected_conv(v)) {
            // Copied before the loop, as each group_add may change the list that c points into.
            // People are added with one call each.
            std::string cid = c->id;
            for (const std::string& id : v.picked) {
                const Person* p = find_person(v.people, id);
                if (!p || !p->has_pub || !ops.group_add) continue;
                Public_Key k;
                k.account_id = id;
                std::copy(p->pub, p->pub + 32, k.key);
                ops.group_add(ops.user, cid, k);
            }
        }
        break;
    default: break;
    }
    v.sheet = Sheet::None;
    v.focused = false;
}

namespace {

// Carries a name question until its answer comes. It owns a copy of the name, since the field may
// change meanwhile, but only points to the view, which must still exist when the answer arrives.
struct Name_Ask {
    People_View* v;
    std::string name;
};

// Frees the Name_Ask at the end, so it must be called exactly once for each question. An empty
// account id counts as not found even when ok is true. The typed name is cleared only on success,
// leaving a misspelled one in the field to be corrected.
void name_answer(void* data, bool ok, std::string_view account_id) {
    Name_Ask* a = static_cast<Name_Ask*>(data);
    People_View& v = *a->v;
    if (ok && !account_id.empty()) {
        if (v.host.ops.request) v.host.ops.request(v.host.ops.user, account_id, a->name);
        field_set(v, Field::Kivo_Name, "");
        say(v, fill(texts[93], a->name), 0);
        changed(v);
    } else {
        say(v, fill(texts[92], a->name), 0);
    }
    delete a;
}

} // namespace

void ask_by_name(People_View& v) {
    std::string name(trim(v.fields[(size_t)Field::Kivo_Name]));
    // Checked before the allocation below, because the Name_Ask is freed by name_answer and
    // without find_name no answer would come.
    if (name.empty() || !v.host.ops.find_name) return;
    v.host.ops.find_name(v.host.ops.user, name, name_answer, new Name_Ask{&v, name});
}

} // namespace peopleview
