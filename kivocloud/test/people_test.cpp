// People through the loopback service: a request both ways with the pending states, accepting,
// presence from the query and from events, a list answer that comes while a change is
// unanswered, dropping and blocking, invitations made as links and codes whose tokens survive
// a list, used as a whole link or a bare code, revoked; and the search and presence rules.
#include "kivocloud/people.h"

#include <gtest/gtest.h>

#include "kivocloud/test/side.h"

namespace kivocloud {
namespace {

using namespace test_home;

Person* of(Side& s, Side& other) { return person_find(&s.people, other.id()); }

TEST(PeopleTest, RequestsPresenceAndChanges) {
    Service svc;
    Side a(svc, "ann@example.org"), b(svc, "bob@example.org");
    a.join(svc);
    b.join(svc);
    ASSERT_TRUE(both(a, b, [&] { return a.people.loaded && b.people.loaded; }));

    people_request(&a.people, b.id(), "bob");
    ASSERT_NE(of(a, b), nullptr); // at once, before any answer
    EXPECT_EQ(of(a, b)->state, Person_State::Asked);
    people_request(&a.people, b.id(), "bob"); // sent again, listed once
    EXPECT_EQ(a.people.persons.size(), 1u);
    ASSERT_TRUE(both(a, b, [&] {
        return of(b, a) && a.people.pending == 0 && !a.people.fetching && !a.people.stale;
    }));
    EXPECT_EQ(of(b, a)->state, Person_State::Asked_You);
    EXPECT_EQ(of(a, b)->state, Person_State::Asked);
    EXPECT_TRUE(of(b, a)->has_pub);
    ASSERT_TRUE(b.pump([&] { return b.home.account.inbox.items.size() == 1; }));
    EXPECT_EQ(b.home.account.inbox.items[0].kind, "contact_request");

    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        svc.server.presence[b.id()] = "away";
    }
    contact_accept(&b.people, a.id());
    ASSERT_TRUE(both(a, b, [&] {
        return of(a, b)->state == Person_State::Contact && of(a, b)->presence == Presence::Away;
    }));
    EXPECT_EQ(a.people.presence_asked, 1);
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        testserver::tell(&svc.server, svc.server.accounts["ann@example.org"], nullptr, "presence",
                         "{\"account_id\":\"" + b.id() + "\",\"online\":true,\"status\":\"dnd\"}");
    }
    ASSERT_TRUE(a.pump([&] { return of(a, b)->presence == Presence::Busy; }));

    // A list asked for before a change is answered while the change is still on its way: it is
    // not applied, and the list is fetched again after the change's answer.
    size_t lists = requests_from(svc.server, "contact.list");
    a.people.stale = true;
    people_fetch(&a.people);
    contact_friend_set(&a.people, b.id(), true);
    people_nickname(&a.people, b.id(), "  Bobby  ");
    ASSERT_TRUE(
        a.pump([&] { return a.people.pending == 0 && !a.people.fetching && !a.people.stale; }));
    EXPECT_GE(requests_from(svc.server, "contact.list"), lists + 2);
    EXPECT_TRUE(of(a, b)->friend_);
    EXPECT_EQ(of(a, b)->nickname, "Bobby");
    EXPECT_EQ(person_name(*of(a, b)), "Bobby");
    people_nickname(&a.people, b.id(), std::string(65, 'n'));
    EXPECT_EQ(a.people.say, "too_long");
    people_nickname(&a.people, b.id(), "line\nbreak");
    EXPECT_EQ(of(a, b)->nickname, "Bobby");
    contact_mute(&a.people, b.id(), -1);
    ASSERT_TRUE(
        a.pump([&] { return a.people.pending == 0 && !a.people.fetching && !a.people.stale; }));
    EXPECT_EQ(of(a, b)->muted_until, -1);

    // The connection drops and comes back: the list is fetched again, however short the gap.
    lists = requests_from(svc.server, "contact.list");
    auto accepted = [&] { // the acceptor thread counts under the lock
        std::lock_guard<std::mutex> g(svc.server.lock);
        return svc.server.accepts;
    };
    const int accepts = accepted();
    testserver::server_drop(&svc.server);
    // Offline, a change is neither made here nor sent.
    ASSERT_TRUE(a.pump([&] { return !connected(&a.home.account); }));
    contact_friend_set(&a.people, b.id(), false);
    EXPECT_TRUE(of(a, b)->friend_);
    EXPECT_EQ(a.people.pending, 0);
    // Both back (their handshakes done, not only their connections taken): a change asked for
    // before that is not made.
    auto back = [&] {
        return accepted() >= accepts + 2 && connected(&a.home.account) &&
               connected(&b.home.account);
    };
    for (int i = 0; i < 100 && !back(); ++i) {
        svc.advance(2); // past the back-off
        both(a, b, back, 100);
    }
    ASSERT_TRUE(back());
    ASSERT_TRUE(a.pump([&] { return requests_from(svc.server, "contact.list") > lists; }));

    // Unknown accounts change nothing and send nothing.
    size_t before = requests_from(svc.server, "contacts.set");
    contact_friend_set(&a.people, "nobody", true);
    contact_accept(&a.people, "");
    EXPECT_EQ(requests_from(svc.server, "contacts.set"), before);

    // Dropping: a contact is removed; then a request to b declined by b.
    contact_drop(&a.people, b.id());
    EXPECT_EQ(of(a, b), nullptr);
    ASSERT_TRUE(both(a, b, [&] { return !of(b, a) && !b.people.fetching && !b.people.stale; }));
    people_request(&a.people, b.id(), "bob");
    ASSERT_TRUE(both(a, b, [&] { return of(b, a) != nullptr; }));
    contact_drop(&b.people, a.id());
    ASSERT_TRUE(both(a, b, [&] { return !of(a, b) && !a.people.fetching && !a.people.stale; }));
    EXPECT_NE(last_op_text(svc, "contact.decline"), "");

    // A block removes at once; the blocked one's requests come to nothing.
    people_request(&a.people, b.id(), "bob");
    ASSERT_TRUE(both(a, b, [&] { return of(b, a) != nullptr; }));
    block_set(&b.people, a.id(), true);
    EXPECT_EQ(of(b, a), nullptr);
    ASSERT_TRUE(both(a, b, [&] { return b.people.pending == 0 && !of(a, b) && !a.people.stale; }));
    a.people.say.clear(); // what the frame does once it has shown it
    people_request(&a.people, b.id(), "bob");
    ASSERT_TRUE(both(a, b, [&] { return !a.people.say.empty(); }));
    EXPECT_EQ(a.people.say, "not_found");
}

TEST(PeopleTest, InvitationsAsLinksAndCodes) {
    Service svc;
    std::vector<std::string> made, used; // outlive the sides' last answers
    Side a(svc, "cid@example.org"), b(svc, "dot@example.org"), c(svc, "eli@example.org");
    a.join(svc);
    b.join(svc);
    c.join(svc);
    a.people.hook_data = &made;
    a.people.on_invite_made = [](People*, const Invite& inv, void* d) {
        static_cast<std::vector<std::string>*>(d)->push_back(inv.kind + ":" + inv.token);
    };
    b.people.hook_data = &used;
    b.people.on_invite_used = [](People*, std::string_view id, std::string_view name, void* d) {
        static_cast<std::vector<std::string>*>(d)->push_back(std::string(name));
    };
    invite_new(&a.people, "link");
    invite_new(&a.people, "code");
    invite_new(&a.people, "Link"); // nothing
    ASSERT_TRUE(a.pump([&] { return a.people.invites.size() == 2; }));
    EXPECT_EQ(requests_from(svc.server, "contact.invite"), 2u);
    ASSERT_EQ(made.size(), 2u);
    std::string link = a.people.invites[0].token, code = a.people.invites[1].token;
    EXPECT_FALSE(link.empty());
    // The list carries no tokens; those made here are kept.
    people_invites_fetch(&a.people);
    ASSERT_TRUE(a.pump([&] { return requests_from(svc.server, "contact.invites") == 1; }));
    a.pump([] { return false; }, 200);
    ASSERT_EQ(a.people.invites.size(), 2u);
    EXPECT_EQ(a.people.invites[0].token, link);
    EXPECT_EQ(a.people.invites[1].token, code);

    // A whole link and the bare token are the same token.
    invite_use(&b.people, "  https://kivo.example/add/" + link + " ");
    ASSERT_TRUE(both(a, b, [&] { return of(a, b) && of(b, a) && !used.empty(); }));
    EXPECT_EQ(of(a, b)->state, Person_State::Contact);
    EXPECT_EQ(used[0], "cid");
    EXPECT_NE(last_op_text(svc, "contact.invite_use").find("\"token\":\"" + link + "\""),
              std::string::npos);
    invite_use(&b.people, "https://kivo.example/add/"); // nothing after the last "/"
    EXPECT_EQ(requests_from(svc.server, "contact.invite_use"), 1u);

    // Revoked: gone here at once, and refused when used.
    invite_revoke(&a.people, a.people.invites[1].id);
    EXPECT_EQ(a.people.invites.size(), 1u);
    invite_revoke(&a.people, "inv-404"); // not listed: still asked, silent answer
    ASSERT_TRUE(a.pump([&] {
        std::lock_guard<std::mutex> g(svc.server.lock);
        return svc.server.invites.empty();
    }));
    invite_use(&c.people, code);
    ASSERT_TRUE(c.pump([&] { return c.people.say == "not_found"; }));
    a.pump([] { return false; }, 200);
    EXPECT_TRUE(a.people.say.empty()) << a.people.say;
}

TEST(PeopleTest, SearchAndPresenceRules) {
    People p;
    Person anna;
    anna.account_id = "acct-berg";
    anna.name = "Anna";
    anna.email = "a.Berg@example.org";
    anna.nickname = "Ä-lag";
    p.persons.push_back(anna);
    struct Match {
        const char* search;
        bool hit;
    } matches[] = {{"   ", true},   {"ann BERG", true}, {"anna zed", false},
                   {"acct", false}, {"ä-LAG", true},    {"\u00c4", true}};
    for (const Match& m : matches) EXPECT_EQ(people_match(anna, m.search), m.hit) << m.search;

    struct Pres {
        const char* json;
        bool applied;
        Presence presence;
        int64_t last_seen;
    } cases[] = {
        {R"({"account_id":"acct-berg","online":true,"status":"dnd"})", true, Presence::Busy, 0},
        {R"({"account_id":"acct-berg","online":false,"status":"away"})", true, Presence::Offline,
         0},
        {R"({"account_id":"acct-berg","online":1})", true, Presence::Offline, 0},
        {R"({"account_id":"acct-berg","online":true,"last_seen":1700000000.9})", true,
         Presence::Online, 1700000000},
        {R"({"account_id":"acct-berg","online":true,"status":"away","last_seen":-5})", true,
         Presence::Away, 1700000000},
        {R"({"account_id":"someone else","online":true})", false, Presence::Away, 1700000000},
        {R"(["acct-berg"])", false, Presence::Away, 1700000000},
    };
    for (const Pres& c : cases) {
        SCOPED_TRACE(c.json);
        Json v;
        ASSERT_TRUE(json_parse(c.json, &v));
        EXPECT_EQ(presence_apply(&p, v), c.applied);
        EXPECT_EQ(p.persons[0].presence, c.presence);
        EXPECT_EQ(p.persons[0].last_seen, c.last_seen);
    }
}

} // namespace
} // namespace kivocloud
