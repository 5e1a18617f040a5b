// The chat panel and command on a signed-in home against the loopback service: the command
// answers once the account is ready, `chat name` goes to the service and its answer reaches the
// status, its listings on the demo people, the Add sheet shows the link and code the service
// made, a text for a handle that is no contact is looked up, an invitation used says who the
// new friend is, and the offline line shows above the composer when the connection goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/utf8.h"
#include "kivocloud/conv.h"
#include "kivocloud/people.h"
#include "kivocloud/testserver/server.h"
#include "render/ui/text/ui_text.h"
#include "src/app/people/people.h"
#include "src/app/people/test/homes.h"

namespace {

using namespace app;
using kivo_test::both;
using kivo_test::Home;
using kivo_test::Service_Env;
using kivo_test::sign_up;

std::vector<std::string> hooked;

float fake_label(App&, render::UI_Batch&, float, float, float px, std::string_view text,
                 render::UI_Color) {
    return 0.5f * px * float(base::utf8_count(text));
}
void record_hook(void*, render::UI_Batch&, std::string_view text, float, float, float, float,
                 render::UI_Color) {
    hooked.emplace_back(text);
}

// Draws the home's chat panel with measured-free labels; true when one of them is `label`.
bool panel_says(Home& h, std::string_view label) {
    h.o.app.wins.view.label = fake_label;
    h.o.app.wins.view.label_width = [](App&, float px, std::string_view t) {
        return 0.5f * px * float(base::utf8_count(t));
    };
    render::Label_Host lh;
    lh.hook = record_hook;
    render::ui_label_host_set(lh);
    render::UI_Batch b;
    hooked.clear();
    render::ui_batch_reset(b, 900, 600);
    chat_panel_draw(h.o.app, *h.o.w, b, 900, 600);
    render::ui_label_host_set({});
    render::ui_batch_free(b);
    return std::find(hooked.begin(), hooked.end(), label) != hooked.end();
}

// The loopback service started, and the homes made after this pointed at it.
bool service_up(kivocloud::testserver::Server& server) {
    if (!kivocloud::testserver::server_start(&server)) return false;
    setenv("KIVOTERM_CLOUD_ADDR", kivocloud::testserver::server_address(&server).c_str(), 1);
    setenv("KIVOTERM_CLOUD_KEY", server.public_key_b64.c_str(), 1);
    return true;
}

// Two homes that became contacts: a message typed in A's chat panel reaches B's, B's panel
// marks it read when B opens the conversation, and A then learns how far B read.
TEST(PeopleLive, TwoHomesTalk) {
    Service_Env env;
    kivocloud::testserver::Server server;
    ASSERT_TRUE(service_up(server));
    Home a, b;
    sign_up(a, server, "ann@example.org");
    sign_up(b, server, "bob@example.org");
    std::string aid = a.account().keys.account_id, bid = b.account().keys.account_id;
    EXPECT_EQ(a.text({"chat", "name", "ann"}), "asked");
    ASSERT_TRUE(a.pump([&] { return people_state(a.o.app).chat.said == "named"; }));

    kivo_test::befriend(a, b);
    if (HasFatalFailure()) return;

    // Typed in A's chat panel and sent with Enter.
    chat_panel_open(a.o.app);
    select(a.o.app, bid);
    for (char c : std::string("Kites on Friday?")) chat_panel_char(a.o.app, (uint32_t)c);
    chat_panel_key(a.o.app, 257, 0);
    EXPECT_TRUE(people_state(a.o.app).chat.typed.empty());
    auto arrived = [&] {
        for (const peopleview::Conversation& c : people_state(b.o.app).convs.list)
            for (const peopleview::Message& m : c.messages)
                if (m.readable && m.text == "Kites on Friday?" && !m.mine) return true;
        return false;
    };
    // (How long it takes is app_people_chat_bench's figure, beside the 1 s goal.)
    ASSERT_TRUE(both(a, b, arrived));

    // B opens the conversation: it is read there, and "chat read" lists it.
    std::string conv_id;
    for (const peopleview::Conversation& c : people_state(b.o.app).convs.list)
        if (c.direct && c.peer == aid) conv_id = c.id;
    ASSERT_FALSE(conv_id.empty());
    chat_panel_open(b.o.app);
    select(b.o.app, aid);
    const peopleview::Conversation* seen =
        peopleview::find_conv(&people_state(b.o.app).convs, conv_id);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->read_seq, seen->last_seq);
    EXPECT_NE(b.text({"chat", "read", conv_id}).find("\tthem\t\tKites on Friday?\n"),
              std::string::npos);
    EXPECT_NE(a.text({"chat", "read", conv_id}).find("\tme\t\tKites on Friday?\n"),
              std::string::npos);

    // The service tells A how far B read.
    EXPECT_TRUE(panel_says(a, "You"));
    auto read_in_a = [&] {
        const peopleview::Conversation* c =
            peopleview::find_conv(&people_state(a.o.app).convs, conv_id);
        if (!c) return false;
        for (const peopleview::Message& m : c->messages)
            if (m.mine && m.text == "Kites on Friday?")
                return std::any_of(c->members.begin(), c->members.end(),
                                   [&](const peopleview::Member& x) {
                                       return x.account_id == bid && x.read_seq >= m.seq;
                                   });
        return false;
    };
    ASSERT_TRUE(both(a, b, read_in_a));

    // B answers through the command, to A's handle: a contact's text goes into their
    // conversation.
    ASSERT_TRUE(both(a, b, [&] {
        const peopleview::Person* p = peopleview::find_person(&people_state(b.o.app).store, aid);
        return p && p->kivo_name == "ann";
    }));
    EXPECT_EQ(b.text({"chat", "send", "ann", "Yes, at ten."}), "asked");
    ASSERT_TRUE(both(a, b, [&] {
        return a.text({"chat", "read", conv_id}).find("\tthem\t\tYes, at ten.\n") !=
               std::string::npos;
    }));

    // B uses an invitation A made: the program says who the friend is now.
    kivocloud::People& ap = cloud_state(a.o.app).people;
    kivocloud::invite_new(&ap, "code");
    std::string token;
    ASSERT_TRUE(both(a, b, [&] {
        for (const kivocloud::Invite& i : ap.invites)
            if (!i.token.empty()) token = i.token;
        return !token.empty();
    }));
    kivocloud::invite_use(&cloud_state(b.o.app).people, token);
    ASSERT_TRUE(both(a, b, [&] { return !people_state(b.o.app).notice.empty(); }));
    EXPECT_EQ(people_state(b.o.app).notice, "You and ann are friends now.");
}

// The command's listings and answers on a signed-in home, with the demo people and chats in
// place (its outbox, group and request).
TEST(PeopleLive, ChatCommandOnTheDemo) {
    Service_Env env;
    kivocloud::testserver::Server server;
    ASSERT_TRUE(service_up(server));
    Home h;
    sign_up(h, server, "ann@example.org");
    if (HasFatalFailure()) return;
    kivo_test::Env_Scope fake("KIVOTERM_PEOPLE_FAKE", "1");
    people_open(h.o.app);
    ASSERT_TRUE(people_state(h.o.app).demo);
    const std::string usage =
        "chat name NAME | contacts [--json] | request NAME | accept ACCOUNT | send NAME TEXT | "
        "list [--json] | read CONV [--json] | status | outbox | retry ID | drop ID";
    std::string group = "c1" + std::string(29, '0') + "1";
    struct Row {
        std::vector<std::string> words;
        std::string want;
    } rows[] = {
        {{"chat"}, usage},
        {{"chat", "nothing"}, usage},
        {{"chat", "read"}, usage},
        {{"chat", "send", "kalle"}, usage},
        {{"chat", "retry", "x"}, usage},
        {{"chat", "status"}, "said \nerror \nname \nconversations 1\ncontacts 5"},
        {{"chat", "outbox"},
         "1\t" + group + "\tsending\t-\t22 bytes\n2\t" + group +
             "\tfailed\trate_limited\t26 bytes\n"},
        {{"chat", "list"}, group + "\t\tkey true\tgen 1\tmessages 0\n"},
        // --json is taken and the text form answered.
        {{"chat", "list", "--json"}, group + "\t\tkey true\tgen 1\tmessages 0\n"},
        {{"chat", "read", group}, ""},
        {{"chat", "read", group, "--json"}, ""},
        {{"chat", "read", "c9"}, "no such conversation"},
        {{"chat", "accept", ""}, "no such request"},
        {{"chat", "accept", "a1" + std::string(29, '0') + "5"}, "asked"},
        {{"chat", "retry", "1"}, "nothing to try again with that number"},
        {{"chat", "retry", "2"}, "ok"},
        {{"chat", "drop", "77"}, "ok"},
        {{"chat", "drop", "1"}, "ok"},
        {{"chat", "outbox"}, "2\t" + group + "\tsending\t-\t26 bytes\n"},
        {{"chat", "status"}, "said accepted\nerror \nname \nconversations 1\ncontacts 5"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.words.size() > 1 ? r.words[1] : "(none)");
        EXPECT_EQ(h.text(r.words), r.want);
    }
    std::string contacts = h.text({"chat", "contacts"});
    EXPECT_EQ(h.text({"chat", "contacts", "--json"}), contacts);
    EXPECT_EQ(std::count(contacts.begin(), contacts.end(), '\n'), 5);
    EXPECT_NE(contacts.find("a1" + std::string(29, '0') + "1\tcontact\t\tMaria Lindqvist\n"),
              std::string::npos);
    EXPECT_TRUE(people_state(h.o.app).store.want_list);
}

TEST(PeopleLive, ChatOnASignedInHome) {
    Service_Env env;
    kivocloud::testserver::Server server;
    ASSERT_TRUE(service_up(server));
    Home h;
    setenv("KIVOTERM_HOME", h.dir.path.c_str(), 1);
    EXPECT_EQ(h.text({"chat", "status"}), "not signed in");
    EXPECT_FALSE(people_available(h.o.app));

    sign_up(h, server, "ann@example.org");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(people_available(h.o.app));

    // The service's record of the account holds a handle ("ann", from the address), but none
    // was set in this run: the status names none.
    ASSERT_TRUE(h.pump([&] { return !h.account().kivo_name.empty(); }));
    EXPECT_EQ(h.text({"chat", "status"}), "said \nerror \nname \nconversations 0\ncontacts 0");
    EXPECT_EQ(h.text({"chat", "list"}), "");
    // The demo needs KIVO_TEST too: the chat panel opened through the control port on this
    // account, which has nobody yet, brings no made-up people.
    {
        kivo_test::Env_Scope test("KIVO_TEST", nullptr);
        kivo_test::Env_Scope fake("KIVOTERM_PEOPLE_FAKE", "1");
        EXPECT_EQ(h.text({"panel", "open", "chat"}), "ok");
        EXPECT_FALSE(people_state(h.o.app).demo);
        EXPECT_TRUE(people_state(h.o.app).store.people.empty());
        EXPECT_EQ(h.text({"panel", "close", "chat"}), "ok");
    }
    EXPECT_EQ(h.text({"chat", "name", "ann"}), "asked");
    // The service answers: with the handle it took, or with why not.
    People_State& ps = people_state(h.o.app);
    ASSERT_TRUE(h.pump([&] { return !ps.chat.said.empty(); }));
    EXPECT_EQ(ps.chat.said, "named");
    EXPECT_EQ(ps.own_handle, "ann");
    // A handle the service refuses: said is the service's error code, as chat status shows.
    ps.chat.said.clear();
    EXPECT_EQ(h.text({"chat", "name", "no spaces!"}), "asked");
    ASSERT_TRUE(h.pump([&] { return !ps.chat.said.empty(); }));
    EXPECT_EQ(ps.chat.said, "bad_request");
    EXPECT_EQ(h.text({"chat", "status"}).substr(0, 18), "said bad_request\ne");
    EXPECT_EQ(ps.own_handle, "ann");

    // Opening the panel asks for the conversation list; opened again while that ask is on
    // its way, it sends no second one and the list is asked for again once the answer is in.
    kivocloud::Convs& convs = cloud_state(h.o.app).convs;
    ASSERT_TRUE(h.pump([&] { return convs.list_done && !convs.list_in_flight; }));
    const int64_t pass = convs.list_pass;
    people_open(h.o.app);
    EXPECT_TRUE(convs.list_in_flight);
    EXPECT_EQ(convs.list_pass, pass + 1);
    people_close(h.o.app);
    people_open(h.o.app);
    EXPECT_EQ(convs.list_pass, pass + 1);
    EXPECT_TRUE(convs.list_again);
    ASSERT_TRUE(h.pump([&] { return !convs.list_in_flight && !convs.list_again; }));
    EXPECT_EQ(convs.list_pass, pass + 2);

    // The Add sheet opens on its Link tab, with no link until one is asked for; picking the
    // tab shows the link the service made, its Code tab the code made for it.
    people_press(h.o.app, peopleview::hit_code(peopleview::Hit::Add));
    EXPECT_TRUE(ps.view.link.empty());
    people_press(h.o.app, peopleview::hit_code(peopleview::Hit::Tab, 0));
    const std::string prefix = ps.view.host.link_prefix;
    ASSERT_TRUE(h.pump([&] { return ps.view.link.size() > prefix.size(); })) << ps.view.link;
    EXPECT_TRUE(ps.view.link.starts_with(prefix)) << ps.view.link;
    people_press(h.o.app, peopleview::hit_code(peopleview::Hit::Tab, 1));
    ASSERT_TRUE(h.pump([&] { return !ps.view.code.empty(); }));
    EXPECT_EQ(ps.view.code.size(), 9u) << ps.view.code;
    EXPECT_EQ(ps.view.code[4], '-') << ps.view.code;
    people_press(h.o.app, peopleview::hit_code(peopleview::Hit::Sheet_Close));

    // Look-ups of a handle: the service's refusal reaches the notice, nothing is sent after it.
    ps.chat.said.clear();
    EXPECT_EQ(h.text({"chat", "request", "bob"}), "asked");
    ASSERT_TRUE(h.pump([&] { return !ps.chat.said.empty(); }));
    EXPECT_TRUE(ps.chat.said == "unknown_op" || ps.chat.said == "asked" ||
                ps.chat.said == "not_found")
        << ps.chat.said;
    // A text refused at once is a failure with its reason, and nothing waits in the outbox.
    // The contact list counts as in once it came and no newer one is on its way (a request or
    // a reconnection asks for it again).
    const kivocloud::People& contacts = cloud_state(h.o.app).people;
    auto list_in = [&] { return contacts.loaded && !contacts.fetching && !contacts.stale; };
    ASSERT_TRUE(h.pump(list_in));
    struct Refusal {
        std::string text, answer;
    } refusals[] = {
        {std::string(kivocloud::max_text_bytes + 1, 'x'),
         "refused too_long: " + send_error_text("too_long")},
        {"", "refused empty: there is nothing to send"},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(h.text({"chat", "send", "bob", r.text}), r.answer) << r.text.size();
    // With the contact list in, a handle nobody there has, or one's own, is looked up: the
    // look-up's answer reaches the notice, and no text waits in the outbox.
    for (const char* to : {"bob", "ann"}) {
        SCOPED_TRACE(to);
        ASSERT_TRUE(h.pump(list_in));
        ps.chat.said.clear();
        EXPECT_EQ(h.text({"chat", "send", to, "hello"}), "asked");
        ASSERT_TRUE(h.pump([&] { return !ps.chat.said.empty(); }));
        EXPECT_NE(ps.chat.said, "asked");
    }
    EXPECT_EQ(h.text({"chat", "outbox"}), "");
    // A text still waiting for a handle to turn into a contact has no conversation yet: the
    // outbox's conversation column is empty for it.
    Cloud_State& cs = cloud_state(h.o.app);
    ASSERT_NE(kivocloud::out_add_for(&cs.convs, {}, nullptr, "carol", "hello"), nullptr);
    const std::string waiting = h.text({"chat", "outbox"});
    const size_t tab = waiting.find('\t');
    ASSERT_NE(tab, std::string::npos) << waiting;
    EXPECT_EQ(waiting.substr(tab, 2), "\t\t") << waiting;
    EXPECT_TRUE(waiting.ends_with("\t5 bytes\n")) << waiting;

    // A contact chosen in the chat panel while the connection is down: the offline line.
    peopleview::Person p;
    p.account_id = "b" + std::string(31, '0');
    p.name = "Bo";
    ps.store.people.push_back(p);
    const char* offline = "You're offline. Messages go when you're back.";
    EXPECT_FALSE(panel_says(h, offline));
    kivocloud::testserver::server_stop(&server);
    EXPECT_TRUE(h.pump([&] { return !kivocloud::connected(&h.account()); }));
    EXPECT_TRUE(panel_says(h, offline));
}

} // namespace
