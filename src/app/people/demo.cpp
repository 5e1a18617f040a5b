// The demo people and chats for demonstrations and screenshots without an account (KIVO_TEST
// and KIVOTERM_PEOPLE_FAKE), with the store operations of the demo: edits made in place.
// Covered by src/app/people/test/people_test.cpp.
#include <algorithm>

#include "kivocloud/account.h"
#include "kivocloud/crypto.h"
#include "src/app/account/account.h"
#include "src/app/core/app.h"
#include "src/app/people/people.h"
#include "src/app/people/people_internal.h"

namespace app {

namespace {

using peopleview::Person;
using peopleview::Person_State;
using peopleview::Presence;

// Builds an id of head, 29 zeros and last. With the two-letter heads used below it has 32
// characters, the length fake_seed gives own_id: "a1" and '1' make a1, 29 zeros and 1.
std::string demo_id(const char* head, char last) {
    std::string id = std::string(head) + std::string(29, '0') + last;
    return id;
}

// The operations get the app back as an untyped pointer. The cast holds because demo_ops puts the
// App's address in user.
People_State& demo_of(void* user) { return people_state(*static_cast<App*>(user)); }

// Ends the edits of people and groups. They call it even when the id matched nothing, so an
// unknown id costs a redraw and changes no entry.
void demo_changed(App& app) {
    People_State& ps = people_state(app);
    ps.store.changed = true;
    people_redraw(app);
}

} // namespace

// The lambdas capture nothing and reach the state through the user pointer, so the App must
// outlive the returned operations.
peopleview::Store_Ops demo_ops(App& app) {
    peopleview::Store_Ops o;
    o.user = &app;
    o.online = [](void*) { return true; };
    o.contact_accept = [](void* u, std::string_view id) {
        if (Person* p = peopleview::find_person(&demo_of(u).store, id))
            p->state = Person_State::Contact;
        demo_changed(*static_cast<App*>(u));
    };
    o.contact_drop = [](void* u, std::string_view id) {
        auto& list = demo_of(u).store.people;
        // Takes out every entry with this id. Groups list their members on their own, so the
        // person stays a member there.
        std::erase_if(list, [&](const Person& p) { return p.account_id == id; });
        demo_changed(*static_cast<App*>(u));
    };
    o.contact_mute = [](void* u, std::string_view id, int64_t until) {
        // The time is stored as given, without a check; fake_seed uses -1 in this field for one
        // person.
        if (Person* p = peopleview::find_person(&demo_of(u).store, id)) p->muted_until = until;
        demo_changed(*static_cast<App*>(u));
    };
    o.block_set = [](void* u, std::string_view id, bool on) {
        if (!on) return; // the service forgets the block; the person comes back with its next list
        auto& list = demo_of(u).store.people;
        // Blocking removes the entry just as contact_drop does, and no record of the block is kept
        // in the demo.
        std::erase_if(list, [&](const Person& p) { return p.account_id == id; });
        demo_changed(*static_cast<App*>(u));
    };
    o.friend_set = [](void* u, std::string_view id, bool on) {
        if (Person* p = peopleview::find_person(&demo_of(u).store, id)) p->friend_ = on;
        demo_changed(*static_cast<App*>(u));
    };
    o.nickname = [](void* u, std::string_view id, std::string_view nick) {
        if (Person* p = peopleview::find_person(&demo_of(u).store, id)) p->nickname = nick;
        demo_changed(*static_cast<App*>(u));
    };
    o.group_rename = [](void* u, std::string_view conv, std::string_view title) {
        if (peopleview::Conversation* c = peopleview::find_conv(&demo_of(u).convs, conv))
            c->title = title;
        demo_changed(*static_cast<App*>(u));
    };
    o.group_leave = [](void* u, std::string_view conv) {
        // A group that was left stays in the list and is only marked gone, while a dropped person
        // is erased.
        if (peopleview::Conversation* c = peopleview::find_conv(&demo_of(u).convs, conv))
            c->gone = true;
        demo_changed(*static_cast<App*>(u));
    };
    o.group_remove = [](void* u, std::string_view conv, std::string_view id) {
        if (peopleview::Conversation* c = peopleview::find_conv(&demo_of(u).convs, conv))
            std::erase_if(c->members,
                          [&](const peopleview::Member& m) { return m.account_id == id; });
        demo_changed(*static_cast<App*>(u));
    };
    o.group_add = [](void* u, std::string_view conv, const peopleview::Public_Key& k) {
        if (peopleview::Conversation* c = peopleview::find_conv(&demo_of(u).convs, conv)) {
            peopleview::Member m;
            // Only the account id is taken over from the key; the member's other fields keep their
            // defaults.
            m.account_id = k.account_id;
            c->members.push_back(m);
        }
        demo_changed(*static_cast<App*>(u));
    };
    // Invitations made here: a token of random letters, as the service would hand one out.
    o.invite_new = [](void* u, std::string_view kind) {
        People_State& ps = demo_of(u);
        // Exactly 32 characters, without I, O, 0 and 1, which are easily misread. A byte has 256
        // values, eight for each letter, so b % 32 favours none: 33 gives index 1, the B. Changing
        // the set's length means changing the 32 below.
        static const char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        uint8_t raw[12];
        // Without random bytes no invitation is made, and the view and the list stay as they were.
        if (!kivocloud::random_bytes(raw, sizeof raw)) return;
        std::string token;
        for (uint8_t b : raw) token += letters[b % 32];
        int64_t now = wall_seconds();
        peopleview::Invite inv;
        // Counted before the insertion, so the first invitation is i1 and the second i2.
        inv.id = "i" + std::to_string(ps.store.invites.size() + 1);
        inv.kind = kind;
        inv.token = token;
        inv.created = now;
        // A code runs for 600 seconds, ten minutes; any other kind for 7 * 86400 = 604800 seconds,
        // a week.
        inv.expires = kind == "code" ? now + 600 : now + 7 * 86400;
        // The view shows the first eight of the twelve letters in two groups, so ABCDEFGHJKLM
        // reads ABCD-EFGH; the invitation keeps the whole token.
        if (kind == "code") ps.view.code = token.substr(0, 4) + "-" + token.substr(4, 4);
        else ps.view.link = ps.view.host.link_prefix + token;
        // The newest invitation goes to the front.
        ps.store.invites.insert(ps.store.invites.begin(), inv);
        demo_changed(*static_cast<App*>(u));
    };
    // What is sent waits in the outbox: the demo has no service to take it.
    o.conv_send = [](void* u, std::string_view conv, std::string_view text) {
        peopleview::Convs& c = demo_of(u).convs;
        // Both views are copied into strings, so the item does not depend on the caller's text.
        // Only the conversations are marked changed here; no redraw is asked for.
        c.outbox.push_back({c.next_out_id++, std::string(conv), std::string(text), false, ""});
        c.changed = true;
    };
    o.out_retry = [](void* u, int64_t id) {
        // Only a failed item can be retried. It goes back to waiting with its error cleared, so a
        // second call for the same id finds it no longer failed and returns false.
        for (peopleview::Outbox_Item& it : demo_of(u).convs.outbox)
            if (it.id == id && it.failed) {
                it.failed = false;
                it.error.clear();
                demo_of(u).convs.changed = true;
                return true;
            }
        return false;
    };
    return o;
}

// Appends to the lists without clearing them, so it is meant for an empty store; ctl_panel_people
// checks for that before it calls.
void fake_seed(App& app) {
    People_State& ps = people_state(app);
    ps.demo = true;
    ps.convs.own_id = std::string(32, '0');
    ps.own_email = "you@example.test";
    int64_t now = wall_seconds();
    // Four contacts, each with a different presence, and one request waiting for an answer. The
    // offline contact was last seen 90000 seconds, or 25 hours, before now.
    struct Row {
        const char* name;
        const char* nickname;
        Person_State state;
        Presence presence;
        int64_t last_seen, muted_until;
    } rows[] = {
        {"Maria Lindqvist", "Mia", Person_State::Contact, Presence::Online, 0, 0},
        {"Jonas Berg", "", Person_State::Contact, Presence::Away, 0, 0},
        {"Aiko Tanaka", "", Person_State::Contact, Presence::Busy, 0, 0},
        {"Omar Haddad", "", Person_State::Contact, Presence::Offline, now - 90000, -1},
        {"Lena Fischer", "", Person_State::Asked_You, Presence::Offline, 0, 0},
    };
    // The bound must follow the number of rows above. The id's last character is a digit counted
    // from '1', which holds for up to nine rows.
    for (int i = 0; i < 5; i++) {
        const Row& r = rows[i];
        Person p;
        p.account_id = demo_id("a1", (char)('1' + i));
        p.name = r.name;
        p.nickname = r.nickname;
        // Whoever has a nickname is also a friend, which here is the first row alone.
        p.friend_ = !p.nickname.empty();
        p.state = r.state;
        p.presence = r.presence;
        p.last_seen = r.last_seen;
        p.muted_until = r.muted_until;
        // One byte, 1 to 5, tells the demo keys apart. The same byte goes into the entry in
        // convs.pubs below, so both places agree on a person's key.
        p.pub[0] = (uint8_t)(i + 1);
        p.has_pub = true;
        ps.convs.pubs.push_back({p.account_id, {}});
        ps.convs.pubs.back().key[0] = p.pub[0];
        // Moved last, since the lines above still read the id and the key from p.
        ps.store.people.push_back(std::move(p));
    }
    peopleview::Conversation g;
    g.id = demo_id("c1", '1');
    g.title = "Family";
    // You, the first and fourth seeded people, and an id ending in 9 that no seeded person has, so
    // that member carries its own names.
    g.members = {{ps.convs.own_id, "", "", true},
                 {demo_id("a1", '1'), "", "", false},
                 {demo_id("a1", '4'), "", "", false},
                 {demo_id("a1", '9'), "kalle", "Kalle Svensson", false}};
    g.key_held = true;
    ps.convs.list.push_back(std::move(g));
    // One message that is waiting and one that has failed, both in the group above, so both states
    // can be seen and out_retry has an item to work on.
    ps.convs.outbox.push_back(
        {ps.convs.next_out_id++, demo_id("c1", '1'), "See you all on Friday.", false, ""});
    ps.convs.outbox.push_back({ps.convs.next_out_id++, demo_id("c1", '1'),
                               "Who is bringing the kites?", true, "rate_limited"});
}

} // namespace app
